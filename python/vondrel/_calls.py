"""The module-level functions, each a call of a System made for it."""

from __future__ import annotations

import os  # noqa: F401  (the type hints' vondrel.SystemLike names os.PathLike)
from collections.abc import Mapping, Sequence
from typing import Any, Literal, Optional, Union

import numpy.typing as npt

from ._options import _DEFAULT_GRID, _VIEW_STACKLEVEL, DiagnosticMode, HostFunctions, SystemLike, _Float32Array
from ._results import Explanation, Results, Surface
from ._system import System


def evaluate(
    system: SystemLike,
    inputs: Any,
    *,
    num_samples: float = 101,
    out_of_range: DiagnosticMode = "warn",
    no_rule_fired: DiagnosticMode = "warn",
    empty_output: DiagnosticMode = "warn",
    results: Literal["crisp", "all"] = "crisp",
    functions: HostFunctions = None,
    threads: Optional[int] = None,
    out: Optional[_Float32Array] = None,
) -> Union[_Float32Array, Results]:
    """Evaluates a system (a System, a dict as load() returns, the path of a system file or its
    JSON text) on inputs: System(system).evaluate(inputs, ...), see System.evaluate (also for
    out, an array the crisp outputs are written into).

    functions: a dict of names to callables, this call's own host functions. A membership
    function f(x, params) is called once per term: x a 1-D float32 array of the points at which
    the term is needed (an input's distinct values over the rows, ascending, NaN last; a Mamdani
    output's sample points), params the term's parameters as a 1-D float32 array; it returns one
    degree per point, each used as a degree returned for that point alone would be. Methods are
    called as the core needs them: and/or f(degrees) (inputs x 1) return one degree;
    implication f(degrees, strength) (two num_samples x 1 columns) returns num_samples values;
    aggregation f(sets) (rules x num_samples) returns one row of num_samples values;
    defuzzification f(points, degrees) (Mamdani: 1 x n and n x 1) or f(sum, strength) (Sugeno:
    1 x 1 each) returns one value. Arguments are read-only float32 arrays. A float result is a
    double, a numpy array keeps its dtype; the module converts it to single and checks its
    shape. An exception raised by a callable ends the evaluation: EvaluationError is raised
    from it. A membership type or method that is neither built in nor given is refused as check
    refuses it (InvalidSystemError "vondrel:system:unknownMembershipType" or
    "vondrel:system:unknownMethod").

    Warnings are issued after the evaluation returns (also when it ends in an error): one
    FuzzyWarning per identifier, in the order of each identifier's first warning, with its
    count and rows. An error raised while evaluating a row names the row ("row 3: ..."). Without functions the GIL is released while the core runs.
    """
    prepared = system if isinstance(system, System) else System(system)
    return prepared._evaluate(inputs, num_samples, out_of_range, no_rule_fired, empty_output, results, functions,
                              threads, out)


def _as_system(system: SystemLike) -> System:
    return system if isinstance(system, System) else System(system)


def membership(system: SystemLike, variable: str, term: str, points: npt.ArrayLike, *,
               functions: HostFunctions = None) -> _Float32Array:
    """System(system).membership(variable, term, points, ...): see System.membership."""
    return _as_system(system)._membership(variable, term, points, functions, _VIEW_STACKLEVEL)


def surface(
    system: SystemLike,
    input_a: str,
    input_b: str,
    *,
    grid: Union[int, npt.ArrayLike, Sequence[Union[int, npt.ArrayLike]]] = _DEFAULT_GRID,
    fixed: Optional[Mapping[str, float]] = None,
    num_samples: float = 101,
    out_of_range: DiagnosticMode = "warn",
    no_rule_fired: DiagnosticMode = "warn",
    empty_output: DiagnosticMode = "warn",
    functions: HostFunctions = None,
    threads: Optional[int] = None,
) -> Surface:
    """System(system).surface(input_a, input_b, ...): see System.surface."""
    return _as_system(system)._surface(input_a, input_b, grid, fixed, num_samples, out_of_range, no_rule_fired,
                                       empty_output, functions, threads, _VIEW_STACKLEVEL)


def explain(
    system: SystemLike,
    row: npt.ArrayLike,
    *,
    num_samples: float = 101,
    out_of_range: DiagnosticMode = "warn",
    no_rule_fired: DiagnosticMode = "warn",
    empty_output: DiagnosticMode = "warn",
    functions: HostFunctions = None,
) -> Explanation:
    """System(system).explain(row, ...): see System.explain."""
    return _as_system(system)._explain(row, num_samples, out_of_range, no_rule_fired, empty_output, functions,
                                       _VIEW_STACKLEVEL)
