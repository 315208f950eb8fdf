"""`python -m vondrel` and the `vondrel` command of a pip install: the command-line tool that was
built and installed with this package, run with the arguments given (the same program as
build/release/bin/vondrel). Its `vondrel plot` draws with this interpreter, which has this
package, unless VONDREL_PYTHON names another."""

from __future__ import annotations

import os
import pathlib
import sys
from typing import Optional, Sequence

# Exit status of a usage or file error, as the tool's.
_EXIT_USAGE = 2


def _tool() -> Optional[pathlib.Path]:
    """The tool installed with the package (vondrel/bin/vondrel), or in a build tree the one
    built beside it (<build>/bin/vondrel for <build>/python/vondrel); None when there is none."""
    package = pathlib.Path(__file__).resolve().parent
    for candidate in (package / "bin" / "vondrel", package.parent.parent / "bin" / "vondrel"):
        if candidate.is_file() and os.access(candidate, os.X_OK):
            return candidate
    return None


def main(argv: Optional[Sequence[str]] = None) -> int:
    """Runs the tool in place of this process; returns only when it cannot be run."""
    arguments = sys.argv[1:] if argv is None else list(argv)
    tool = _tool()
    if tool is None:
        sys.stderr.write("error: the vondrel command-line tool is not installed with this Python package "
                         f"({pathlib.Path(__file__).resolve().parent}); install the package with pip from vondrel's "
                         "source tree, which builds it (docs/python.md#installing) (vondrel:python:noTool)\n")
        return _EXIT_USAGE
    environment = dict(os.environ)
    environment.setdefault("VONDREL_PYTHON", sys.executable)
    sys.stdout.flush()
    sys.stderr.flush()
    try:
        os.execve(tool, ["vondrel", *arguments], environment)
    except OSError as error:
        sys.stderr.write(f"error: cannot run {tool}: {error.strerror or error} (vondrel:python:noTool)\n")
    return _EXIT_USAGE


if __name__ == "__main__":
    sys.exit(main())
