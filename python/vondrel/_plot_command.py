"""The drawing half of `vondrel plot`: the command-line tool checks the arguments, then runs

    python3 -c <bootstrap> SYSTEM [--from FORMAT] [--variable NAME | --surface A B [--output NAME]
        [--kind heatmap|3d] [--grid N] [--fixed NAME=VALUE]... | --explain-row V1,V2,... |
        [--fit DATA.csv --target NAME] [--history HISTORY.csv]] [--num-samples N] -o FILE --figure-fd N

which calls main(). The figure, in the format FILE's name gives, is written to the open file
descriptor N, a pipe that the tool reads and moves into place as FILE: nothing here writes a
file. Messages and exit statuses are the tool's: "error: MESSAGE (IDENTIFIER)" and 2 for a usage
or file error, 1 for a failed evaluation; warnings as "warning: MESSAGE (IDENTIFIER)"; the notes
of a system converted from FLL or FCL as "note: MESSAGE"."""

import argparse
import os
import sys
import warnings

# Formats by the output file's extension.
FORMATS = {".svg": "svg", ".png": "png", ".pdf": "pdf"}
NO_MATPLOTLIB = ("vondrel plot draws with matplotlib, which this Python cannot import; install it "
                 "(Debian: apt-get install python3-matplotlib)")
EXIT_FAILURE = 1
EXIT_USAGE = 2
# Resolution of a PNG.
PNG_DPI = 120


def _fail(message, identifier, status):
    sys.stderr.write(f"error: {message} ({identifier})\n")
    return status


class _Parser(argparse.ArgumentParser):
    def error(self, message):
        sys.exit(_fail(message, "vondrel:usage:badArgument", EXIT_USAGE))


def _arguments(argv):
    parser = _Parser(prog="vondrel plot", add_help=False)
    parser.add_argument("system")
    parser.add_argument("--from", dest="system_format")
    parser.add_argument("--variable")
    parser.add_argument("--surface", nargs=2)
    parser.add_argument("--output")
    parser.add_argument("--kind", default="heatmap", choices=("heatmap", "3d"))
    parser.add_argument("--grid", type=int, default=51)
    parser.add_argument("--fixed", action="append", default=[])
    parser.add_argument("--explain-row")
    parser.add_argument("--fit")
    parser.add_argument("--target")
    parser.add_argument("--history")
    parser.add_argument("--num-samples", type=float, default=101)
    parser.add_argument("-o", dest="file", required=True)
    parser.add_argument("--figure-fd", type=int, required=True)
    return parser.parse_args(argv)


def _save(fig, path, fd):
    """Writes the figure, in the format of `path`'s extension, to the descriptor `fd`."""
    extension = os.path.splitext(path)[1].lower()
    with os.fdopen(fd, "wb") as out:
        fig.savefig(out, format=FORMATS[extension], dpi=PNG_DPI if extension == ".png" else None)


def _tuning_figure(plot, args):
    """The predictions against the targets of --fit, the history of --history, or both side by
    side."""
    import matplotlib.pyplot as plt
    panels = [p for p in ("history", "fit") if getattr(args, p) is not None]
    fig, axes = plt.subplots(1, len(panels), figsize=(6.4 * len(panels), 4.8), layout="constrained", squeeze=False)
    for ax, panel in zip(axes[0], panels):
        if panel == "history":
            plot.history(args.history, ax=ax)
        else:
            plot.fit(args.system, args.fit, args.target, ax=ax, num_samples=args.num_samples)
    return fig


def main(argv):
    try:
        import matplotlib
    except ImportError:
        return _fail(NO_MATPLOTLIB, "vondrel:plot:noMatplotlib", EXIT_USAGE)
    matplotlib.use("Agg")  # files only: no display is needed or used
    matplotlib.rcParams["svg.fonttype"] = "none"  # text in an SVG as text, which can be selected and searched

    import numpy as np

    import vondrel
    from vondrel import plot

    args = _arguments(argv)
    if os.path.splitext(args.file)[1].lower() not in FORMATS:
        return _fail(f"-o {args.file}: expected a file name ending in .svg, .png or .pdf", "vondrel:usage:badValue",
                     EXIT_USAGE)
    with warnings.catch_warnings(record=True) as raised:
        warnings.simplefilter("always", vondrel.FuzzyWarning)
        try:
            system = vondrel.System(args.system, format=args.system_format)
            if args.variable is not None:
                fig = plot.variable(system, args.variable)
            elif args.surface is not None:
                fixed = {name: float(value) for name, _, value in (f.rpartition("=") for f in args.fixed)}
                fig = plot.surface(system, *args.surface, output=args.output, kind=args.kind, grid=args.grid,
                                   fixed=fixed, num_samples=args.num_samples)
            elif args.fit is not None or args.history is not None:
                fig = _tuning_figure(plot, args)
            elif args.explain_row is not None:
                row = np.array([float(v) for v in args.explain_row.split(",")], dtype=np.float32)
                fig = plot.explain(system, row, num_samples=args.num_samples)
            else:
                fig = plot.system(system)
        except (vondrel.InvalidSystemError, vondrel.ArgumentError) as error:
            return _fail(error.message, error.identifier, EXIT_USAGE)
        except (ValueError, OSError) as error:
            # A data or history file that cannot be read or does not fit the system.
            return _fail(str(error), "vondrel:plot:badData", EXIT_USAGE)
        except vondrel.EvaluationError as error:
            return _fail(error.message, error.identifier, EXIT_FAILURE)
        finally:
            for w in raised:
                if isinstance(w.message, vondrel.FuzzyWarning) and w.message.identifier == "vondrel:convert:note":
                    sys.stderr.write(f"note: {w.message.message}\n")
                elif isinstance(w.message, vondrel.FuzzyWarning):
                    sys.stderr.write(f"warning: {w.message.message} ({w.message.identifier})\n")
    try:
        _save(fig, args.file, args.figure_fd)
    except OSError as error:
        return _fail(f"cannot write {args.file}: {error.strerror or error}", "vondrel:file:write", EXIT_USAGE)
    return 0
