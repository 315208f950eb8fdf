"""Pictures of a fuzzy inference system, on matplotlib.

    import vondrel.plot
    fig = vondrel.plot.variable("tipper.json", "service")   # every term of one variable
    fig = vondrel.plot.system("tipper.json")                # every variable, one panel each
    fig = vondrel.plot.surface("tipper.json", "service", "food", output="tip", kind="3d")
    fig = vondrel.plot.explain("tipper.json", [3.0, 8.0])   # the rule view of one row
    fig = vondrel.plot.history(result.history)             # the errors of a tuning run, epoch by epoch
    fig = vondrel.plot.fit(system, "check.csv", "y")       # predictions against targets
    fig.savefig("tipper.png")

Each function takes a system (a vondrel.System, a dict as vondrel.load() returns, or the path of
a system file), returns the matplotlib Figure it drew on, and draws into ``ax`` when one is
given (a panel layout takes the place of that Axes). Every degree, output set and crisp value
drawn is what the evaluations System.membership(), System.surface() and System.explain() return,
as float32; the one value computed here is a complemented term's curve in the rule view, 1 - degree
in single precision, as the core computes it. An SVG keeps its text as text with matplotlib's
``svg.fonttype = "none"`` (as `vondrel plot` sets it). Lines carry a gid that says what they show ("term:service:poor",
"implied:rule2:tip", "aggregated:tip", "crisp:tip"), so that they can be found again.
"""

from __future__ import annotations

import numbers
import warnings
from collections.abc import Mapping, Sequence
from typing import TYPE_CHECKING, Literal, Optional, Union

import numpy as np
import numpy.typing as npt

import vondrel
from . import _errors, _vondrel

if TYPE_CHECKING:
    from matplotlib.axes import Axes
    from matplotlib.figure import Figure

__all__ = ["variable", "system", "surface", "explain", "history", "fit"]

# Points at which a membership function is drawn, besides its parameters inside the range.
_CURVE_POINTS = 401
_SURFACE_KINDS = ("heatmap", "3d")
_DEGREE_LABEL = "degree of membership"


def _ticker():
    import matplotlib.ticker as ticker

    return ticker


def _pyplot():
    import matplotlib.pyplot as plt  # imported when first drawing, so that a backend can be chosen first

    return plt


class _View:
    """One loaded system and what the drawings ask of it."""

    def __init__(self, system, functions):
        self.system = system if isinstance(system, vondrel.System) else vondrel.System(system)
        self.loaded = self.system._loaded
        self.functions = functions
        self.description = self.loaded.to_dict()
        self.inputs, self.outputs = _vondrel.names(self.system._prepared)
        self.mamdani = self.description["type"] == "mamdani"

    def variables(self):
        """(kind, index, name, terms, description) of every input, then every output."""
        for kind, names, described in (("input", self.inputs, self.description["input"]),
                                       ("output", self.outputs, self.description["output"])):
            for index, ((name, terms), variable) in enumerate(zip(names, described)):
                yield kind, index, name, terms, variable

    def find(self, name):
        for entry in self.variables():
            if entry[2] == name:
                return entry
        # The evaluations' own refusal, which lists the variables.
        _errors._read(_vondrel.grid_points, self.system._prepared, name, 1)
        raise AssertionError(f"variable {name!r} found by the evaluations but not in the system's names")

    def has_membership(self, kind):
        return kind == "input" or self.mamdani

    def membership(self, name, term, points):
        return self.system.membership(name, term, points, functions=self.functions)

    def curve_points(self, name, variable, count):
        """The points at which the terms of a variable are drawn: `count` over the range, and
        every parameter that lies inside it, so that corners are drawn where they are."""
        grid = _errors._read(_vondrel.grid_points, self.system._prepared, name, count)
        lo, hi = variable["range"]
        params = np.array([p for mf in variable["mf"] for p in mf["params"]], dtype=np.float32)
        inside = params[(params >= np.float32(lo)) & (params <= np.float32(hi))]
        return np.unique(np.concatenate([grid, inside])).astype(np.float32)


def _figure_and_axes(ax, **figure_options):
    if ax is not None:
        return ax.figure, ax
    fig = _pyplot().figure(**figure_options)
    return fig, fig.add_subplot()


def _panel_grid(ax, rows, columns, figsize, layout=None, **grid_options):
    """A figure and a grid of rows x columns panel places: in a new figure (with the layout
    engine `layout`), or in the place of `ax`, which is removed."""
    if ax is None:
        fig = _pyplot().figure(figsize=figsize, layout=layout)
        return fig, fig.add_gridspec(rows, columns, **grid_options)
    fig = ax.figure
    place = ax.get_subplotspec()
    if place is None:
        raise ValueError("ax: a panel layout needs an Axes placed on a grid (fig.add_subplot, plt.subplots)")
    ax.remove()
    return fig, place.subgridspec(rows, columns, **grid_options)


def _set_range(ax, variable, value=None, margin=0.0):
    """The x range of a variable's panel: its range, widened to show `value` (an input outside
    it), with a margin of that fraction on each side so that a line at a bound stays in sight."""
    lo, hi = (float(v) for v in variable["range"])
    if value is not None and np.isfinite(value):
        lo, hi = min(lo, float(value)), max(hi, float(value))
    if np.isfinite(lo) and np.isfinite(hi) and lo < hi:
        pad = margin * (hi - lo)
        ax.set_xlim(lo - pad, hi + pad)


def _legend_beside(ax, **options):
    """The legend to the right of the panel, where it covers no curve."""
    ax.legend(loc="upper left", bbox_to_anchor=(1.02, 1.0), borderaxespad=0.0, fontsize="small", **options)


def _draw_terms(view, ax, kind, name, terms, variable, points):
    if view.has_membership(kind):
        x = view.curve_points(name, variable, points)
        for term in terms:
            (line,) = ax.plot(x, view.membership(name, term, x), label=term)
            line.set_gid(f"term:{name}:{term}")
        ax.set_ylabel(_DEGREE_LABEL)
        _set_range(ax, variable)
    else:
        _draw_levels(ax, name, terms, variable)
    ax.set_xlabel(name)
    ax.set_title(f"{kind} {name}")
    if terms and ax.get_legend_handles_labels()[0]:
        _legend_beside(ax)


def _level_range(ax, variable, levels):
    """An x range over the output's range and every level drawn, with a margin, so that a level
    at a bound stays in sight."""
    lo, hi = (float(v) for v in variable["range"])
    shown = [v for v in (lo, hi, *(float(x) for x in levels)) if np.isfinite(v)]
    if shown:
        left, right = min(shown), max(shown)
        margin = 0.05 * (right - left) if right > left else 0.5
        ax.set_xlim(left - margin, right + margin)


def _draw_levels(ax, name, terms, variable):
    """A Sugeno output: its constant levels as stems; linear levels depend on the inputs and are
    listed."""
    linear, levels = [], []
    for term, mf in zip(terms, variable["mf"]):
        if mf["type"] == "constant" and mf["params"]:
            level = np.float32(mf["params"][0])
            levels.append(level)
            colour = f"C{len(levels) - 1}"
            ax.vlines([level], 0, 1, colors=colour, lw=2).set_gid(f"level:{name}:{term}")
            ax.plot([level], [1], "o", color=colour, label=f"{term} = {level}")
        else:
            coefficients = ", ".join(str(np.float32(p)) for p in mf["params"])
            linear.append(f"{term}: {mf['type']} [{coefficients}]")
    if linear:
        ax.text(0.02, 0.03, "\n".join(["set by the inputs:"] + linear), transform=ax.transAxes, va="bottom",
                fontsize="small")
    ax.set_ylim(0, 1.15)
    ax.set_yticks([])
    ax.set_ylabel("output levels")
    _level_range(ax, variable, levels)


def variable(system: vondrel.SystemLike, name: str, *, ax: Optional[Axes] = None, points: int = _CURVE_POINTS,
             functions: vondrel.HostFunctions = None) -> Figure:
    """Every term of one variable over its range, labelled, on one Axes: a line of degrees per
    term for an input or a Mamdani output (the degrees vondrel.membership() gives at the drawn
    points), the output levels of a Sugeno output. Returns the Figure."""
    view = _View(system, functions)
    kind, _, shown, terms, described = view.find(name)
    fig, ax = _figure_and_axes(ax, layout="constrained")  # which makes room for the legend beside the panel
    _draw_terms(view, ax, kind, shown, terms, described, points)
    return fig


def system(system: vondrel.SystemLike, *, ax: Optional[Axes] = None, points: int = _CURVE_POINTS,
           functions: vondrel.HostFunctions = None) -> Figure:
    """Every variable of a system, inputs first, one panel each as variable() draws it.
    Returns the Figure."""
    view = _View(system, functions)
    entries = list(view.variables())
    columns = min(3, max(1, len(entries)))
    rows = max(1, -(-len(entries) // columns))
    fig, grid = _panel_grid(ax, rows, columns, (4.6 * columns, 3.4 * rows), layout="constrained")
    for k, (kind, _, name, terms, described) in enumerate(entries):
        _draw_terms(view, fig.add_subplot(grid[k // columns, k % columns]), kind, name, terms, described, points)
    title = view.description.get("name") or ""
    if title and ax is None:
        fig.suptitle(title)
    return fig


def surface(system: vondrel.SystemLike, input_a: str, input_b: str, *, output: Optional[str] = None,
            kind: Literal["heatmap", "3d"] = "heatmap",
            grid: Union[int, npt.ArrayLike, Sequence[Union[int, npt.ArrayLike]]] = 51,
            fixed: Optional[Mapping[str, float]] = None, ax: Optional[Axes] = None, num_samples: float = 101,
            out_of_range: vondrel.DiagnosticMode = "warn", no_rule_fired: vondrel.DiagnosticMode = "warn",
            empty_output: vondrel.DiagnosticMode = "warn", functions: vondrel.HostFunctions = None) -> Figure:
    """The control surface of one output over two inputs, the others held at `fixed` (default:
    the middle of their ranges), as vondrel.surface() evaluates it: kind "heatmap" (a colour
    mesh with a colour bar) or "3d" (a surface; ``ax`` must then have projection "3d").
    output: its name; the first output when None. Returns the Figure."""
    if kind not in _SURFACE_KINDS:
        raise ValueError(f"kind: expected 'heatmap' or '3d', found {kind!r}")
    view = _View(system, functions)
    if output is None:
        if not view.outputs:
            raise vondrel.ArgumentError("the system has no outputs", "vondrel:name:notAnOutput")
        output = view.outputs[0][0]
    elif output not in [name for name, _ in view.outputs]:
        kind_of = view.find(output)[0]  # refuses an unknown name, listing them all
        raise vondrel.ArgumentError(
            f'"{output}" is an {kind_of}; expected an output (outputs: {", ".join(n for n, _ in view.outputs)})',
            "vondrel:name:notAnOutput")
    result = view.system.surface(input_a, input_b, grid=grid, fixed=fixed, num_samples=num_samples,
                                 out_of_range=out_of_range, no_rule_fired=no_rule_fired, empty_output=empty_output,
                                 functions=functions)
    values = result.outputs[output]
    held = ", ".join(f"{name} = {value:g}" for name, value in result.fixed.items())
    if kind == "3d":
        if ax is None:
            fig = _pyplot().figure()
            ax = fig.add_subplot(projection="3d")
        elif getattr(ax, "name", "") != "3d":
            raise ValueError("ax: kind '3d' draws on an Axes made with projection='3d'")
        fig = ax.figure
        x, y = np.meshgrid(result.points_a, result.points_b)
        mesh = ax.plot_surface(x, y, values, cmap="viridis", edgecolor="none")
        ax.set_zlabel(output)
    else:
        fig, ax = _figure_and_axes(ax)
        # One image in vector formats too: cells drawn as separate shapes show seams between them.
        mesh = ax.pcolormesh(result.points_a, result.points_b, values, shading="nearest", cmap="viridis",
                             antialiased=False, rasterized=True)
        fig.colorbar(mesh, ax=ax, label=output)
    mesh.set_gid(f"surface:{output}")
    ax.set_xlabel(result.input_a)
    ax.set_ylabel(result.input_b)
    ax.set_title(f"{output} over {result.input_a} and {result.input_b}" + (f"\n({held})" if held else ""),
                 fontsize="medium")
    return fig


def _antecedent_term(terms, entry):
    """The term an antecedent or consequent entry names, and whether it is complemented; None
    for an entry that leaves the variable out."""
    if not isinstance(entry, numbers.Real) or not np.isfinite(entry) or abs(entry) < 1:
        return None
    m = int(abs(entry))
    return (terms[m - 1], entry < 0) if m <= len(terms) else None


def explain(system: vondrel.SystemLike, row: npt.ArrayLike, *, ax: Optional[Axes] = None, num_samples: float = 101,
            points: int = 201, out_of_range: vondrel.DiagnosticMode = "warn",
            no_rule_fired: vondrel.DiagnosticMode = "warn", empty_output: vondrel.DiagnosticMode = "warn",
            functions: vondrel.HostFunctions = None) -> Figure:
    """The rule view of one input row: one line of panels per rule, one column per input and
    per output, each rule named with how it joins its conditions and its weight. An input panel
    shows the term the rule reads (its degrees, or their complement for "not"), the input value
    (vertical line) and the rule's antecedent degree for it (horizontal line); an output panel
    shows the rule's implied output set (Mamdani) or its output level with the firing strength
    as its height (Sugeno). The last line shows each output's aggregated set with the crisp
    output marked. Every value is the one vondrel.explain() returns for the row. Returns the
    Figure."""
    view = _View(system, functions)
    e = view.system.explain(row, num_samples=num_samples, out_of_range=out_of_range, no_rule_fired=no_rule_fired,
                            empty_output=empty_output, functions=functions)
    for raised in e.warnings:
        warnings.warn(raised, stacklevel=2)
    rules = view.description["rule"]
    inputs, outputs = view.inputs, view.outputs
    described_inputs, described_outputs = view.description["input"], view.description["output"]
    columns = len(inputs) + len(outputs)
    fig, grid = _panel_grid(ax, len(rules) + 1, max(1, columns), (2.3 * max(1, columns), 1.0 * (len(rules) + 1) + 1.2),
                            hspace=0.15, wspace=0.12)
    curves = {}  # (input, term) -> (points, degrees), evaluated once

    def curve(k, term):
        name = inputs[k][0]
        if (k, term) not in curves:
            x = view.curve_points(name, described_inputs[k], points)
            curves[k, term] = (x, view.membership(name, term, x))
        return curves[k, term]

    def panel(r, c):
        a = fig.add_subplot(grid[r, c])
        a.tick_params(labelsize="x-small")
        # Inputs show their scale under the last rule, outputs under their aggregated sets.
        if r < len(rules) - (c < len(inputs)):
            a.tick_params(labelbottom=False)
        if c > 0:
            a.tick_params(labelleft=False)
        return a

    strengths = e.rule_firing_strengths.reshape(-1)
    for r, rule in enumerate(rules):
        for k, (name, terms) in enumerate(inputs):
            a = panel(r, k)
            # Room above the degrees for the term's name, which then covers no curve.
            a.set_ylim(-0.05, 1.35)
            a.set_yticks([0.0, 0.5, 1.0])
            _set_range(a, described_inputs[k], e.row[k], margin=0.04)
            a.xaxis.set_major_locator(_ticker().MaxNLocator(nbins=5, steps=[1, 2, 5, 10]))
            if r == 0:
                a.set_title(f"{name} = {e.row[k]:g}", fontsize="small")
            if k == 0:
                a.set_ylabel("\n".join(_rule_label(r, rule, len(inputs)) + [f"fires {strengths[r]:.3g}"]),
                             fontsize="small", rotation=0, ha="right", va="center")
            named = _antecedent_term(terms, rule["antecedent"][k] if k < len(rule["antecedent"]) else 0)
            if named is None:
                continue
            term, complemented = named
            x, degrees = curve(k, term)
            if complemented:
                # The complement the rule reads, 1 - degree in single precision as the core takes it.
                degrees = np.float32(1.0) - degrees
            (line,) = a.plot(x, degrees, color="C0", lw=1)
            line.set_gid(f"term:rule{r + 1}:{name}:{term}")
            a.text(0.02, 0.97, ("not " if complemented else "") + term, transform=a.transAxes, fontsize="x-small",
                   va="top")
            a.axvline(e.row[k], color="C3", lw=0.8)
            a.axhline(e.fuzzified_inputs[r, k], color="C2", lw=0.8, ls="--").set_gid(f"antecedent:rule{r + 1}:{name}")
        for o, (name, terms) in enumerate(outputs):
            a = panel(r, len(inputs) + o)
            _output_range(view, e, a, o, described_outputs[o])
            if r == 0:
                a.set_title(name, fontsize="small")
            if _antecedent_term(terms, rule["consequent"][o] if o < len(rule["consequent"]) else 0) is None:
                continue
            _draw_rule_output(view, e, a, r, o, name, len(rules))
    for o, (name, _) in enumerate(outputs):
        a = panel(len(rules), len(inputs) + o)
        a.tick_params(labelleft=True)  # the aggregated set's own scale
        _output_range(view, e, a, o, described_outputs[o])
        _draw_aggregate(view, e, a, o, name, len(rules))
    for k, (name, _) in enumerate(inputs):
        a = panel(len(rules), k)
        a.set_axis_off()
        if k == 0:
            a.text(0.0, 0.5, "aggregated", transform=a.transAxes, fontsize="small", va="center", ha="right")
    if ax is None:
        values = ", ".join(f"{name} = {e.row[k]:g}" for k, (name, _) in enumerate(inputs))
        title = view.description.get("name") or "rule view"
        fig.suptitle(f"{title}: {values}", fontsize="medium")
        fig.text(0.01, 0.01, "red: input values and crisp outputs; dashed: each rule's degree for an input; "
                 + ("shaded: each rule's output set and their aggregate" if view.mamdani
                    else "stems: each rule's output level, as high as its firing strength"),
                 fontsize="x-small", color="0.3")
        # About 1.2 inches on the left for the rule labels, whatever the figure's width.
        fig.subplots_adjust(left=min(0.4, 1.2 / fig.get_figwidth()), right=0.97, top=0.9, bottom=0.1)
    return fig


def _rule_label(r, rule, input_count):
    """The lines that name a rule: "rule 2 (or)" (how it joins its conditions, when it has more
    than one), then "weight 0.5" when its weight is not 1."""
    antecedent = rule["antecedent"]
    conditions = sum(1 for k in range(min(input_count, len(antecedent))) if _is_term_entry(antecedent[k]))
    label = [f"rule {r + 1}" + ((" (and)" if rule["connection"] == 1 else " (or)") if conditions > 1 else "")]
    if rule["weight"] != 1:
        label.append(f"weight {rule['weight']:g}")
    return label


def _is_term_entry(entry):
    return isinstance(entry, numbers.Real) and np.isfinite(entry) and abs(entry) >= 1


def _output_range(view, e, a, o, variable):
    if view.mamdani:
        _set_range(a, variable)
    else:
        _level_range(a, variable, e.rule_output_levels[:, o])


def _draw_rule_output(view, e, a, r, o, name, rule_count):
    if view.mamdani:
        x = e.output_sample_points[o]
        implied = e.rule_outputs[:, o * rule_count + r]
        a.fill_between(x, implied, color="C1", alpha=0.35, lw=0)
        (line,) = a.plot(x, implied, color="C1", lw=1)
        line.set_gid(f"implied:rule{r + 1}:{name}")
        a.set_ylim(-0.05, 1.1)
    else:
        level = e.rule_output_levels[r, o]
        strength = e.rule_firing_strengths[r, 0]
        a.vlines([level], 0, [strength], color="C1", lw=2).set_gid(f"level:rule{r + 1}:{name}")
        a.plot([level], [strength], "o", color="C1", ms=3)
        a.set_ylim(-0.05, 1.1)


def _draw_aggregate(view, e, a, o, name, rule_count):
    crisp = e.crisp_outputs[0, o]
    if view.mamdani:
        x = e.output_sample_points[o]
        aggregated = e.aggregated_outputs[:, o]
        a.fill_between(x, aggregated, color="C4", alpha=0.35, lw=0)
        (line,) = a.plot(x, aggregated, color="C4", lw=1)
        line.set_gid(f"aggregated:{name}")
    else:
        levels = e.rule_output_levels[:, o]
        a.vlines(levels, 0, e.rule_firing_strengths[:, 0], color="C4", lw=2).set_gid(f"aggregated:{name}")
    a.set_ylim(-0.05, 1.1)
    a.axvline(crisp, color="C3", lw=1.2).set_gid(f"crisp:{name}")
    a.set_xlabel(f"{name} = {crisp:.5g}", fontsize="small")


# ---- Tuning runs -------------------------------------------------------------------------------

def _history_columns(history):
    """The history of a tuning run as a dict of float arrays: from a Fit, its history dict, a
    DataFrame of it, or the path of the CSV file ``vondrel tune --history`` writes."""
    import os
    if isinstance(history, vondrel.Fit):
        history = history.history
    if isinstance(history, (str, os.PathLike)):
        import csv
        with open(history, newline="") as f:
            rows = list(csv.DictReader(f))
        if not rows:
            raise ValueError(f"{os.fspath(history)}: no epochs")
        # vondrel tune names the errors training_rmse and validation_rmse.
        names = {"training_rmse": "training_error", "validation_rmse": "validation_error"}
        return {names.get(key, key): np.array([float(r[key]) if r[key] else np.nan for r in rows])
                for key in rows[0]}
    if hasattr(history, "to_dict") and hasattr(history, "columns"):
        return {str(k): np.asarray(history[k], dtype=float) for k in history.columns}
    return {str(k): np.asarray(v, dtype=float) for k, v in dict(history).items()}


def history(history, *, ax: Optional[Axes] = None, log: bool = True) -> Figure:
    """The training and validation errors (RMSE) of a tuning run, epoch by epoch, from a
    vondrel.Fit, its history, a DataFrame of it or the CSV file ``vondrel tune --history``
    writes; the epoch whose system the run kept (the lowest validation error, else training
    error) is marked. log: a logarithmic error axis. Returns the Figure."""
    columns = _history_columns(history)
    epochs = columns["epoch"]
    training, validation = columns["training_error"], columns.get("validation_error")
    has_validation = validation is not None and np.isfinite(validation).any()
    fig, ax = _figure_and_axes(ax, layout="constrained")
    ax.plot(epochs, training, label="training", gid="history:training")
    if has_validation:
        ax.plot(epochs, validation, label="validation", gid="history:validation")
    kept = validation if has_validation else training
    best = int(np.nanargmin(kept))
    ax.axvline(epochs[best], color="0.5", linestyle=":", gid="history:best")
    ax.plot([epochs[best]], [kept[best]], "o", color="0.3")
    ax.annotate(f"epoch {int(epochs[best])}: {kept[best]:.4g}", (epochs[best], kept[best]),
                textcoords="offset points", xytext=(6, 8), fontsize="small")
    if log and np.all(training[np.isfinite(training)] > 0):
        ax.set_yscale("log")
    ax.set_xlabel("epoch")
    ax.set_ylabel("RMSE")
    ax.legend()
    ax.set_title("tuning history", fontsize="medium")
    return fig


def fit(system: vondrel.SystemLike, data, target, *, inputs: Optional[Sequence[str]] = None,
        ax: Optional[Axes] = None, num_samples: float = 101) -> Figure:
    """The system's predictions against the targets of examples, one point per row, with the
    line of exact predictions and the RMSE in the title. data, target: as vondrel.fit takes
    them (a DataFrame, a mapping of columns or a CSV file's path with the target's column name,
    or a 2-D array of inputs with an array of targets). Inputs outside their ranges are
    evaluated without a warning. Returns the Figure."""
    from ._tuning import _table
    prepared = system if isinstance(system, vondrel.System) else vondrel.System(system)
    matrix, names, targets, target_name = _table(data, target, inputs, "data", prepared.input_names)
    missing = [name for name in prepared.input_names if name not in names]
    if missing:
        raise ValueError(f"data: no column for the input(s) {', '.join(map(repr, missing))}")
    ordered = np.asfortranarray(matrix[:, [names.index(name) for name in prepared.input_names]])
    predicted = prepared.evaluate(ordered, num_samples=num_samples, out_of_range="off")[:, 0]
    rmse = float(np.sqrt(np.mean((predicted.astype(np.float64) - targets.astype(np.float64)) ** 2)))
    fig, ax = _figure_and_axes(ax, layout="constrained")
    ax.plot(targets, predicted, ".", markersize=3, gid="fit:points")
    low = float(min(np.min(targets), np.min(predicted)))
    high = float(max(np.max(targets), np.max(predicted)))
    ax.plot([low, high], [low, high], color="0.5", linewidth=1, gid="fit:exact")
    output = prepared.output_names[0]
    ax.set_xlabel(f"target ({target_name})" if isinstance(target, str) else "target")
    ax.set_ylabel(f"prediction ({output})")
    ax.set_aspect("equal", adjustable="datalim")
    ax.set_title(f"{len(targets)} rows, RMSE {rmse:.4g}", fontsize="medium")
    return fig
