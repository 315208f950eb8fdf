"""Bit-exact single-precision fuzzy inference (Mamdani and Sugeno) from Python.

    import vondrel
    system = vondrel.load("tipper.json")            # a plain dict, the host structure's fields
    y = vondrel.evaluate(system, [[3.0, 8.0]])      # float32 array, one row per input row
    r = vondrel.evaluate("tipper.json", x, results="all")
    r.rule_firing_strengths                         # the intermediate results of the last row

Systems are read by the same loader as the command-line tool (same defaults, same errors), and
every evaluation goes through the plug-in module's gateway, as the tool's does, so both give the
same bits.
"""

import collections
import json
import numbers
import os
import warnings
from collections.abc import Mapping

import numpy as np

from . import _vondrel
from ._version import __version__

__all__ = [
    "__version__",
    "load",
    "loads",
    "evaluate",
    "info",
    "check",
    "Results",
    "Problem",
    "EvaluationError",
    "InvalidSystemError",
    "FuzzyWarning",
]

# Identifier prefixes of the errors that say the system itself is wrong: the loader's and the
# validation that runs before inference.
_SYSTEM_ERROR_PREFIXES = ("vondrel:file:", "vondrel:system:")
_DIAGNOSTIC_MODES = ("off", "warn", "error")
_RESULT_CHOICES = ("crisp", "all")
# The name that stands for the file in the loader's messages about a system given as a dict.
_DICT_SOURCE_NAME = "<dict>"
_TEXT_SOURCE_NAME = "<string>"


class _Identified:
    """A message with the stable identifier of what it reports; pickles with both."""

    def __init__(self, message, identifier):
        super().__init__(message)
        self.message = message
        self.identifier = identifier

    def __reduce__(self):
        return (type(self), (self.message, self.identifier))


class EvaluationError(_Identified, Exception):
    """An evaluation that failed: ``identifier`` is stable ("vondrel:host:functionFailed"),
    ``message`` names the place and what was expected. Host errors (an argument refused, a
    diagnostic in error mode, a custom function that failed or returned a value of the wrong
    class or shape) are raised as this; when a custom function raised, its exception is the
    ``__cause__``."""


class InvalidSystemError(EvaluationError, ValueError):
    """A system that cannot be read or that the core refuses to evaluate; the message gives the
    location ("input 2, membership function 3, params: ...", "rule 3, input 2: ..."). An EvaluationError too, so
    that one except clause catches every way an evaluation can fail."""


class FuzzyWarning(_Identified, UserWarning):
    """A warning raised during an evaluation (an input out of range, no rule fired, an empty
    output set, redundant parameters); ``identifier`` is the host's identifier of it."""


Results = collections.namedtuple(
    "Results",
    [
        "crisp_outputs",
        "fuzzified_inputs",
        "rule_outputs",
        "aggregated_outputs",
        "rule_firing_strengths",
        "rule_output_levels",
    ],
)
Results.__doc__ = """The six results of an evaluation, float32 arrays in the gateway's shapes.

crisp_outputs: rows x outputs, the crisp outputs of every input row. The other five describe
the last input row (zeros when there are no rows):
fuzzified_inputs: rules x inputs, the antecedent degree of each rule for each input.
rule_outputs: Mamdani: num_samples x (rules * outputs), column o * rules + r the implicated
    output set of rule r for output o; Sugeno: rules x outputs, firing strength times level.
aggregated_outputs: Mamdani: num_samples x outputs, the aggregated set of each output;
    Sugeno: 1 x outputs, the sum of the rule outputs.
rule_firing_strengths: rules x 1, the firing strength of each rule.
rule_output_levels: Sugeno: rules x outputs, the output level each rule selects; Mamdani: 1 x 1
    holding 0."""


class Problem(collections.namedtuple("Problem", ["identifier", "location", "message"])):
    """One problem that stops a system from being evaluated: ``location`` ("rule 3, input 2";
    empty for the system as a whole) and ``message`` say where and what."""

    __slots__ = ()

    def __str__(self):
        return f"{self.location or 'system'}: {self.message} ({self.identifier})"


def _error(identifier, message):
    if identifier.startswith(_SYSTEM_ERROR_PREFIXES):
        return InvalidSystemError(message, identifier)
    return EvaluationError(message, identifier)


def _read(reader, *args):
    try:
        return reader(*args)
    except _vondrel.HostError as exc:
        identifier, message = exc.args
        raise _error(identifier, message) from None


def _json_value(value):
    # numpy arrays and scalars become lists and Python numbers; everything else is left for
    # json and the loader to accept or refuse.
    if isinstance(value, Mapping):
        return {key: _json_value(item) for key, item in value.items()}
    if isinstance(value, np.ndarray):
        return _json_value(value.tolist())
    if isinstance(value, (list, tuple)):
        return [_json_value(item) for item in value]
    if isinstance(value, np.generic):
        return value.item()
    return value


def _system(system):
    """The loaded system of a dict (read as the JSON text of a system file, so with the file's
    defaults and checks) or of the path of a system file."""
    if isinstance(system, Mapping):
        try:
            text = json.dumps(_json_value(system))
        except (TypeError, ValueError) as exc:
            raise TypeError(f"system: {exc}") from None
        return _read(_vondrel.System.from_text, text, _DICT_SOURCE_NAME)
    if isinstance(system, (str, os.PathLike)):
        return _read(_vondrel.System.from_file, os.fspath(system))
    raise TypeError(f"system: expected a dict or the path of a system file, found {type(system).__name__}")


def load(path):
    """Reads a system file and returns the system as a plain dict with the host structure's
    field names ("type", "andMethod", ..., "input", "output", "rule"), defaults filled in.
    Numbers are the file's single-precision values, as Python floats. Raises
    InvalidSystemError ("vondrel:file:notFound", "vondrel:file:parse", ...) for a file that
    cannot be read."""
    return _read(_vondrel.System.from_file, os.fspath(path)).to_dict()


def loads(text):
    """Reads a system from the JSON text of a system file; as load()."""
    if isinstance(text, (bytes, bytearray)):
        text = text.decode("utf-8")
    return _read(_vondrel.System.from_text, text, _TEXT_SOURCE_NAME).to_dict()


def info(system):
    """The readable summary of a system (a dict or a path), as ``vondrel info`` prints it."""
    return _system(system).describe()


def check(system):
    """Every problem that stops a system (a dict or a path) from being evaluated, as a list of
    Problem in the order of the structure, as ``vondrel check`` reports them; empty when the
    system is sound, which is then confirmed by evaluating one row (every input at the middle
    of its range). A system that cannot be read at all raises InvalidSystemError instead."""
    problems, raised = _system(system).check()
    _issue(raised)
    return [Problem(*p) for p in problems]


def _issue(raised):
    # stacklevel 3: the warning points at the caller of the public function.
    for identifier, message in raised:
        warnings.warn(FuzzyWarning(message, identifier), stacklevel=3)


def _is_data_frame(value):
    # Without importing pandas: a DataFrame is known by its type's module and its columns.
    return type(value).__module__.split(".")[0] == "pandas" and hasattr(value, "columns") and hasattr(value, "iloc")


def _input_matrix(loaded, inputs):
    """inputs as the single-precision matrix the gateway takes, one column per system input: a
    DataFrame's columns are matched with the inputs by name (in any order), an array must have
    exactly one column per input. A 2-D, aligned, Fortran-ordered float32 array is used as it is,
    without a copy; anything else is converted once."""
    if _is_data_frame(inputs):
        labels = list(inputs.columns)
        if not all(isinstance(label, str) for label in labels):
            found = ", ".join(repr(label) for label in labels)
            raise ValueError(f"inputs: a DataFrame's columns must be named after the system's inputs, found {found}")
        try:
            order = _vondrel.match_columns(loaded, labels, len(labels))
        except _vondrel.HostError as exc:
            raise ValueError(exc.args[1]) from None
        inputs = inputs.iloc[:, order].to_numpy()
    array = np.asarray(inputs)
    if array.ndim != 2:
        raise ValueError(f"inputs: expected a 2-D array (one row per input vector), found {array.ndim}-D")
    if array.dtype.kind not in "biuf":
        raise TypeError(f"inputs: expected real numbers, found dtype {array.dtype}")
    try:
        _vondrel.match_columns(loaded, None, array.shape[1])
    except _vondrel.HostError as exc:
        raise ValueError(exc.args[1]) from None
    return np.require(array, dtype=np.float32, requirements=("F_CONTIGUOUS", "ALIGNED"))


def _num_samples(num_samples):
    if isinstance(num_samples, bool) or not isinstance(num_samples, numbers.Real):
        raise TypeError(f"num_samples: expected a number, found {type(num_samples).__name__}")
    return float(num_samples)


def _choice(name, value, choices):
    if not isinstance(value, str) or value not in choices:
        expected = ", ".join(repr(c) for c in choices)
        raise ValueError(f"{name}: expected one of {expected}, found {value!r}")
    return value


def _functions(functions):
    if functions is None:
        return None
    if not isinstance(functions, Mapping):
        raise TypeError(f"functions: expected a dict of names to callables, found {type(functions).__name__}")
    for name, function in functions.items():
        if not isinstance(name, str):
            raise TypeError(f"functions: names must be str, found {type(name).__name__}")
        if not callable(function):
            raise TypeError(f"functions: '{name}' is not callable")
    return dict(functions)


def evaluate(
    system,
    inputs,
    *,
    num_samples=101,
    out_of_range="warn",
    no_rule_fired="warn",
    empty_output="warn",
    results="crisp",
    functions=None,
):
    """Evaluates a system (a dict as load() returns, or the path of a system file) on inputs.

    inputs: any 2-D array-like, one row per input vector, exactly one column per system input, or
    a pandas DataFrame whose column names are the input names (in any order). A float32
    array in Fortran (column-major) order is used without a copy; anything else is converted
    once, as np.asfortranarray(inputs, dtype=np.float32) would.
    num_samples: the number of points at which each Mamdani output range is sampled.
    out_of_range, no_rule_fired, empty_output: how each diagnostic is reported: "off", "warn"
    (a FuzzyWarning) or "error" (an EvaluationError).
    results: "crisp" returns the crisp outputs, a float32 array of rows x outputs; "all"
    returns Results, the six results in the gateway's shapes.
    functions: a dict of names to callables, registered as host functions for this call: custom
    membership functions f(x, params) (x a 1 x 1 float32 array for inputs, a 1 x n row of sample
    points for outputs; params 1 x p) return the degree(s); and/or methods f(degrees) (inputs x
    1) return one degree; implication f(degrees, strength) (two num_samples x 1 columns) returns
    num_samples values; aggregation f(sets) (rules x num_samples) returns one row of num_samples
    values; defuzzification f(points, degrees) (Mamdani: 1 x n and n x 1) or f(sum, strength)
    (Sugeno: 1 x 1 each) returns one value. Arguments are read-only float32 arrays. A float
    result is a double, a numpy array keeps its dtype; the module converts it to single and
    checks its shape. An exception raised by a callable ends the evaluation: EvaluationError is
    raised from it.

    Warnings are issued as FuzzyWarning, in the order raised, after the evaluation returns
    (also when it ends in an error). Without functions the GIL is released while the core runs.
    """
    loaded = _system(system)
    matrix = _input_matrix(loaded, inputs)
    samples = _num_samples(num_samples)
    modes = [_choice(name, mode, _DIAGNOSTIC_MODES) for name, mode in (
        ("out_of_range", out_of_range), ("no_rule_fired", no_rule_fired), ("empty_output", empty_output))]
    all_results = _choice("results", results, _RESULT_CHOICES) == "all"
    callables = _functions(functions)

    values, raised, error = _vondrel.evaluate(loaded, matrix, samples, *modes, all_results, callables)
    _issue(raised)
    if error is not None:
        identifier, message, cause = error
        if cause is None:
            raise _error(identifier, message)
        if not isinstance(cause, Exception):
            raise cause  # KeyboardInterrupt, SystemExit: not turned into an evaluation error
        raise _error(identifier, message) from cause
    return Results(*values) if all_results else values[0]
