"""Bit-exact single-precision fuzzy inference (Mamdani and Sugeno) from Python.

    import vondrel
    system = vondrel.System("tipper.json")          # checked once, evaluated many times
    y = system.evaluate([[3.0, 8.0]])               # float32 array, one row per input row
    r = system.evaluate(x, results="all")
    r.rule_firing_strengths                         # the intermediate results of the last row
    vondrel.evaluate("tipper.json", x)              # the same in one call
    system.evaluate(frame)                          # a DataFrame in, a DataFrame of the outputs out
    system.evaluate({"service": 3, "food": 8})      # one row by name: {"tip": ...}
    vondrel.SystemBuilder("mamdani").add_input(...) # a system built in code; .build() gives a System
    system, history = vondrel.fit(df, "y", start="grid:2,gbellmf")   # a system learnt from data

Systems are read by the same loader as the command-line tool (same defaults, same errors), and
every evaluation runs the plug-in module's core entry through the C++ API, as the tool's does, so
both give the same bits. The package's code lies in private modules (_system, _calls, _errors,
_options, _results, _views, _tuning, _inputs, _term_functions, _builder); this module names what
is public. `python -m vondrel` runs the command-line tool installed with the package.
"""

from __future__ import annotations

from . import _vondrel
from ._builder import SystemBuilder
from ._calls import evaluate, explain, membership, surface
from ._errors import ArgumentError, EvaluationError, FuzzyWarning, InvalidSystemError
from ._options import DiagnosticMode, HostFunctions, SystemLike
from ._results import Explanation, Fit, Problem, Results, Surface
from ._system import System, check, info, load, loads
from ._tuning import cluster_system, fit, grid_system, perturb
from ._version import __version__

__all__ = [
    "__version__",
    "load",
    "loads",
    "evaluate",
    "System",
    "SystemBuilder",
    "info",
    "check",
    "membership",
    "surface",
    "explain",
    "Results",
    "Problem",
    "Surface",
    "Explanation",
    "EvaluationError",
    "InvalidSystemError",
    "ArgumentError",
    "FuzzyWarning",
    "SystemLike",
    "DiagnosticMode",
    "HostFunctions",
    "fit",
    "Fit",
    "grid_system",
    "cluster_system",
    "perturb",
]

# The public names are the package's own: their reprs, their pickles and the documentation name
# them vondrel.System, not the private module that defines them.
for _name in __all__:
    _value = globals()[_name]
    if getattr(_value, "__module__", "").startswith("vondrel._"):
        try:
            _value.__module__ = __name__
        except (AttributeError, TypeError):
            pass
del _name, _value
