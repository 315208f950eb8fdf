"""Systems from data: vondrel.fit (and System.tune) learns the membership functions, rule
outputs and weights of a system from examples; grid_system and cluster_system make a start from
them; perturb makes a disturbed copy of a system.

    system, history = vondrel.fit(df, "y", start="grid:2,gbellmf", validation=check_df, epochs=200)
    pandas.DataFrame(history)                 # one row per epoch: the errors, the step, the time

Every error reported is that of the system evaluated by the engine, so the system returned gives
exactly the predictions and errors of its history.
"""

from __future__ import annotations

import os
from collections.abc import Callable, Mapping, Sequence
from typing import Any, Literal, Optional, Union

import numpy as np
import numpy.typing as npt

from . import _vondrel
from ._errors import ArgumentError, _error
from ._inputs import _is_frame
from ._results import Fit
from ._system import System

# The examples vondrel.fit takes: a pandas DataFrame or a mapping of column names to arrays, or
# the path of a CSV (or .npy) file with a header, each with the target named by a column name;
# or a 2-D array of inputs with the target a 1-D array.
Examples = Union[Any, Mapping[str, npt.ArrayLike], str, "os.PathLike[str]", npt.ArrayLike]

_START_TEXTS = ("grid:", "cluster:", "subclust:")
# Errors of the data, the start or the options (the rest fail during a run).
_VALUE_ERROR_PREFIX = "vondrel:tune:"
_RUN_FAILURES = ("vondrel:tune:searchFailed",)


def _raise(exc):
    identifier, message = exc.args
    if identifier.startswith(_VALUE_ERROR_PREFIX) and identifier not in _RUN_FAILURES:
        raise ArgumentError(message, identifier) from None
    raise _error(identifier, message) from None


def _call(function, *args):
    try:
        return function(*args)
    except _vondrel.HostError as exc:
        _raise(exc)


def _table(data, target, inputs, role, default_names=None):
    """(inputs as a float32 2-D array, their names, the targets as float32, the target's name)."""
    if isinstance(target, str):
        if isinstance(data, (str, os.PathLike)):
            header, values = _call(_vondrel.read_table, os.fspath(data))
            if header is None:
                raise ValueError(f"{role}: {os.fspath(data)} has no header; the target and the inputs are "
                                 f"named by a first line of column names")
            columns = {name: values[:, k] for k, name in enumerate(header)}
        elif _is_frame(data):
            columns = {str(name): data[name].to_numpy() for name in data.columns}
        elif isinstance(data, Mapping):
            columns = {str(name): np.asarray(value) for name, value in data.items()}
        else:
            raise TypeError(f"{role}: with the target named by a column, expected a DataFrame, a mapping of "
                            f"columns or the path of a CSV file, found {type(data).__name__}")
        if target not in columns:
            raise ValueError(f"{role}: no column {target!r} (the target); its columns: {', '.join(map(repr, columns))}")
        names = list(inputs) if inputs is not None else [name for name in columns if name != target]
        for name in names:
            if name not in columns:
                raise ValueError(f"{role}: no column {name!r}; its columns: {', '.join(map(repr, columns))}")
        matrix = np.empty((len(columns[target]), len(names)), dtype=np.float32, order="F")
        for k, name in enumerate(names):
            matrix[:, k] = np.asarray(columns[name], dtype=np.float64)
        return matrix, names, np.asarray(columns[target], dtype=np.float32), target
    matrix = np.asarray(data, dtype=np.float32)
    if matrix.ndim != 2:
        raise ValueError(f"{role}: expected a 2-D array of inputs, one column per input, found {matrix.ndim}-D")
    values = np.asarray(target, dtype=np.float32)
    if values.ndim != 1 or len(values) != matrix.shape[0]:
        raise ValueError(f"{role}: expected one target per row ({matrix.shape[0]}), found shape {values.shape}")
    if inputs is not None:
        names = list(inputs)
    elif default_names is not None and len(default_names) == matrix.shape[1]:
        names = list(default_names)
    else:
        names = [f"x{k + 1}" for k in range(matrix.shape[1])]
    if len(names) != matrix.shape[1]:
        raise ValueError(f"{role}: {len(names)} input names for {matrix.shape[1]} columns")
    return np.asfortranarray(matrix), names, values, "output"


def _validation_table(validation, target, names):
    if validation is None:
        return None
    if isinstance(target, str):
        matrix, vnames, values, _ = _table(validation, target, names, "validation")
    else:
        if not isinstance(validation, (tuple, list)) or len(validation) != 2:
            raise TypeError("validation: with the target given as an array, expected (inputs, targets)")
        matrix, vnames, values, _ = _table(validation[0], validation[1], names, "validation")
    return matrix, vnames, values


def fit(
    data: Examples,
    target: Union[str, npt.ArrayLike],
    *,
    start: Any = "grid:2,gbellmf",
    inputs: Optional[Sequence[str]] = None,
    validation: Any = None,
    method: Literal["auto", "hybrid", "search"] = "auto",
    epochs: int = 100,
    patience: int = 0,
    goal: float = 0.0,
    step_size: float = 0.01,
    algorithm: Literal["bobyqa", "subplex", "neldermead", "cobyla"] = "bobyqa",
    evaluations_per_epoch: int = 0,
    search_step: float = 0.1,
    tune_inputs: bool = True,
    tune_outputs: bool = True,
    tune_weights: bool = False,
    seed: int = 0,
    threads: Optional[int] = None,
    num_samples: float = 101,
    progress: Optional[Callable[[dict], Any]] = None,
) -> Fit:
    """Learns a system from examples and returns a Fit (it unpacks as ``system, history``).

    data, target: a DataFrame, a mapping of columns or the path of a CSV file with a header, and
    the name of the target column (the inputs are the other columns, or those of `inputs`); or
    a 2-D array of inputs and a 1-D array of targets (the inputs named by `inputs`, else by the
    start system's input names, else x1, x2, ...).
    start: "grid:K,TYPE[,constant]", "cluster:N" or "subclust:R" (as ``vondrel tune --start``
    takes them: K terms of TYPE per input and every combination of them, fuzzy c-means with N
    clusters, subtractive clustering of radius R), or a system (a System, a dict, a file's path
    or JSON text) whose inputs are columns of the data.
    validation: rows in the form of data (with a target array: a tuple (inputs, targets)); the
    system returned is the epoch's with the lowest validation error, and `patience` stops the
    run once that many epochs have not lowered it.
    method: "hybrid" (Sugeno: least squares for the rule outputs, gradient steps for the
    membership functions), "search" (any system: a derivative-free NLopt algorithm) or "auto".
    epochs, goal: stop after that many epochs, or once the training error is at most goal.
    step_size: hybrid, the first gradient step as a fraction of each range.
    algorithm, evaluations_per_epoch, search_step: the search's algorithm, its evaluations per
    epoch (0: the parameters plus one) and its first step (a fraction of each range).
    tune_inputs, tune_outputs, tune_weights: what is tuned (weights by the search only).
    seed: the seed of everything random; the same seed gives the same result, bit for bit.
    threads: threads that evaluate the rows (None or 0: every core); the result is the same.
    progress: called after every epoch with a dict of its record; returning False ends the run.

    The GIL is released while the run works; Ctrl-C ends it between epochs.
    """
    start_is_text = isinstance(start, str) and start.startswith(_START_TEXTS)
    start_system = None if start_is_text else (start if isinstance(start, System) else System(start))
    matrix, names, values, target_name = _table(
        data, target, inputs, "data", None if start_system is None else start_system.input_names)
    checked = _validation_table(validation, target, names)
    if start_is_text:
        start_system = System(_call(_vondrel.start_system, start, matrix, names, values, target_name))
    options = {
        "method": method, "epochs": int(epochs), "patience": int(patience), "goal": float(goal), "seed": int(seed),
        "threads": 0 if threads is None else int(threads), "step_size": float(step_size), "algorithm": algorithm,
        "evaluations_per_epoch": int(evaluations_per_epoch), "search_step": float(search_step),
        "tune_inputs": bool(tune_inputs), "tune_outputs": bool(tune_outputs), "tune_weights": bool(tune_weights),
        "num_samples": float(num_samples),
    }
    result = _call(_vondrel.tune, start_system._prepared, matrix, names, values, target_name, checked, options,
                   progress)
    return Fit(result)


def grid_system(data: Examples, target: Union[str, npt.ArrayLike], *, terms: Union[int, Sequence[int]] = 2,
                type: str = "gbellmf", consequent: Literal["linear", "constant"] = "linear",
                rules: Optional[Sequence[Sequence[int]]] = None, inputs: Optional[Sequence[str]] = None):
    """A Sugeno system with `terms` terms of `type` per input (a count per input, 0 leaving an
    input out of the rules) spread over the data's ranges, one rule for every combination of
    terms (or each of `rules`: a term from 1 per input, 0 for none), its rule outputs fitted to
    the data by least squares."""
    matrix, names, values, target_name = _table(data, target, inputs, "data")
    counts = [int(terms)] if isinstance(terms, (int, np.integer)) else [int(t) for t in terms]
    return System(_call(_vondrel.grid_system, matrix, names, values, target_name, counts, type, consequent,
                        [list(map(int, r)) for r in (rules or [])]))


def cluster_system(data: Examples, target: Union[str, npt.ArrayLike], *, clusters: int = 4,
                   method: Literal["fcm", "subtractive"] = "fcm", radius: float = 0.5, exponent: float = 2.0,
                   iterations: int = 100, seed: int = 0, consequent: Literal["linear", "constant"] = "linear",
                   inputs: Optional[Sequence[str]] = None):
    """A Sugeno system with one rule per cluster of the examples: fuzzy c-means with `clusters`
    clusters (from `seed`), or subtractive clustering with clusters of `radius` (a fraction of
    each range); a Gaussian per input at each centre, the rule outputs fitted by least squares."""
    matrix, names, values, target_name = _table(data, target, inputs, "data")
    return System(_call(_vondrel.cluster_system, matrix, names, values, target_name, method, int(clusters),
                        float(radius), float(exponent), int(iterations), int(seed), consequent))


def perturb(system: Any, fraction: float, *, seed: int = 0):
    """The system with every membership parameter moved by up to `fraction` of its variable's
    range (slopes and bell exponents by that fraction of themselves), kept valid: a start from
    which to test how far tuning gets back."""
    prepared = system if isinstance(system, System) else System(system)
    return System(_call(_vondrel.perturb, prepared._prepared, float(fraction), int(seed)))
