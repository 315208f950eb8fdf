"""Bit-exact single-precision fuzzy inference (Mamdani and Sugeno) from Python.

    import vondrel
    system = vondrel.System("tipper.json")          # checked once, evaluated many times
    y = system.evaluate([[3.0, 8.0]])               # float32 array, one row per input row
    r = system.evaluate(x, results="all")
    r.rule_firing_strengths                         # the intermediate results of the last row
    vondrel.evaluate("tipper.json", x)              # the same in one call

Systems are read by the same loader as the command-line tool (same defaults, same errors), and
every evaluation goes through the plug-in module's gateway, as the tool's does, so both give the
same bits.
"""

from __future__ import annotations

import collections
import json
import numbers
import os
import warnings
from collections.abc import Callable, Mapping, Sequence
from typing import Any, Literal, Optional, Union

import numpy as np
import numpy.typing as npt

from . import _vondrel
from ._version import __version__

__all__ = [
    "__version__",
    "load",
    "loads",
    "evaluate",
    "System",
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
]

# The types the public functions take and return.
# A system: a System, a dict as load() returns, the path of a system file or its JSON text.
SystemLike = Union["System", Mapping[str, Any], str, "os.PathLike[str]"]
# How a diagnostic is reported.
DiagnosticMode = Literal["off", "warn", "error"]
# Host functions by name: membership functions, methods, implication, aggregation, defuzzification.
HostFunctions = Optional[Mapping[str, Callable[..., Any]]]
_Float32Array = npt.NDArray[np.float32]

# Identifier prefixes of the errors that say the system itself is wrong: the loader's and the
# validation that runs before inference.
_SYSTEM_ERROR_PREFIXES = ("vondrel:file:", "vondrel:system:")
# Those of a name or value that a view of a system was given and the system does not have.
_ARGUMENT_ERROR_PREFIXES = ("vondrel:name:", "vondrel:surface:", "vondrel:explain:", "vondrel:export:")
# Points per axis of a surface, unless told otherwise.
_DEFAULT_GRID = 51
# Warnings of the views point at the caller of a System method or of the module-level function:
# past _issue, the view's body and the method (or the function), which both call the body.
_VIEW_STACKLEVEL = 4
_DIAGNOSTIC_MODES = ("off", "warn", "error")
_RESULT_CHOICES = ("crisp", "all")
# The name that stands for the file in the loader's messages about a system given as a dict.
_DICT_SOURCE_NAME = "<dict>"
_TEXT_SOURCE_NAME = "<string>"


class _Identified:
    """A message with the stable identifier of what it reports; pickles with both."""

    message: str
    identifier: str

    def __init__(self, message: str, identifier: str) -> None:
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


class ArgumentError(EvaluationError, ValueError):
    """A name or value that membership(), surface() or explain() was given and the system does
    not have: an unknown variable or term ("vondrel:name:unknownVariable",
    "vondrel:name:unknownTerm"; the message lists the valid names), an output where an input is
    needed, a grid without points, a row of the wrong length, a controller name that is no C
    identifier ("vondrel:export:badName")."""


class FuzzyWarning(_Identified, UserWarning):
    """The warnings of one identifier raised during one evaluation (inputs out of range, no rule
    fired, empty output sets, redundant parameters), issued once per identifier and call, so
    that the ``warnings`` filters and their deduplication work on them. ``identifier`` is the
    host's identifier, ``count`` how many were raised, ``rows`` a numpy int64 array of the input
    rows (counted from 1) that raised them, in order, and ``message`` the text: the first one,
    with its row, and the count of the rest."""

    count: int
    rows: npt.NDArray[np.int64]

    def __init__(self, message: str, identifier: str, count: int = 1, rows: Optional[npt.ArrayLike] = None) -> None:
        super().__init__(message, identifier)
        self.count = count
        self.rows = np.asarray(rows if rows is not None else [], dtype=np.int64)

    def __reduce__(self):
        return (type(self), (self.message, self.identifier, self.count, self.rows))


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

    def __str__(self) -> str:
        return f"{self.location or 'system'}: {self.message} ({self.identifier})"


def _error(identifier, message):
    if identifier.startswith(_ARGUMENT_ERROR_PREFIXES):
        return ArgumentError(message, identifier)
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
    defaults and checks), of the path of a system file or of its JSON text; a system loaded
    already is itself, and a System gives the system it was made from."""
    if isinstance(system, _vondrel.System):
        return system
    if isinstance(system, System):
        return system._loaded
    if isinstance(system, str) and _looks_like_json(system):
        return _read(_vondrel.System.from_text, system, _TEXT_SOURCE_NAME)
    if isinstance(system, Mapping):
        try:
            text = json.dumps(_json_value(system))
        except (TypeError, ValueError) as exc:
            raise TypeError(f"system: {exc}") from None
        return _read(_vondrel.System.from_text, text, _DICT_SOURCE_NAME)
    if isinstance(system, (str, os.PathLike)):
        return _read(_vondrel.System.from_file, os.fspath(system))
    raise TypeError(f"system: expected a System, a dict, the path of a system file or its JSON text, "
                    f"found {type(system).__name__}")


def load(path: Union[str, os.PathLike[str]]) -> dict[str, Any]:
    """Reads a system file and returns the system as a plain dict with the host structure's
    field names ("type", "andMethod", ..., "input", "output", "rule"), defaults filled in.
    Numbers are the file's single-precision values, as Python floats. Raises
    InvalidSystemError ("vondrel:file:notFound", "vondrel:file:parse", ...) for a file that
    cannot be read."""
    return _read(_vondrel.System.from_file, os.fspath(path)).to_dict()


def loads(text: Union[str, bytes, bytearray]) -> dict[str, Any]:
    """Reads a system from the JSON text of a system file; as load()."""
    if isinstance(text, (bytes, bytearray)):
        try:
            text = bytes(text).decode("utf-8")
        except UnicodeDecodeError as exc:
            raise InvalidSystemError(f"{_TEXT_SOURCE_NAME}: not UTF-8 text (byte 0x{text[exc.start]:02x} at offset "
                                     f"{exc.start}); decode it first or save it as UTF-8", "vondrel:file:encoding") from None
    return _read(_vondrel.System.from_text, text, _TEXT_SOURCE_NAME).to_dict()


def info(system: SystemLike) -> str:
    """The readable summary of a system (a dict or a path), as ``vondrel info`` prints it."""
    return _system(system).describe()


def check(system: SystemLike) -> list[Problem]:
    """Every problem that stops a system (a dict or a path) from being evaluated, as a list of
    Problem in the order of the structure, as ``vondrel check`` reports them; empty when the
    system is sound, which is then confirmed by evaluating one row (every input at the middle
    of its range). A system that cannot be read at all raises InvalidSystemError instead."""
    problems, raised = _system(system).check()
    _issue(raised)
    return [Problem(*p) for p in problems]


# How many rows a warning's text lists.
_ROWS_SHOWN = 5


def _warning_text(message, first_row, count, rows):
    text = f"row {first_row}: {message}" if first_row > 0 else message
    if count > 1:
        shown = ", ".join(str(r) for r in rows[:_ROWS_SHOWN]) + (", ..." if len(rows) > _ROWS_SHOWN else "")
        text += f" ({count} warnings like this" + (f", in rows {shown})" if len(rows) else ")")
    return text


def _issue(raised, stacklevel=3):
    # One warning per identifier; stacklevel 3: it points at the caller of the public function
    # that called this.
    for identifier, message, first_row, count, rows in raised:
        warnings.warn(FuzzyWarning(_warning_text(message, first_row, count, rows), identifier, count, rows),
                      stacklevel=stacklevel)


def _is_data_frame(value):
    # Without importing pandas: a DataFrame is known by its type's module and its columns.
    return type(value).__module__.split(".")[0] == "pandas" and hasattr(value, "columns") and hasattr(value, "iloc")


def _input_matrix(loaded, inputs):
    """inputs as the single-precision matrix the gateway takes, one column per system input: a
    DataFrame's columns are matched with the inputs by name (in any order), an array must have
    exactly one column per input. A 2-D, aligned float32 array in C or Fortran order is used as
    it is, without a copy; anything else is converted once."""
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
    if array.dtype == np.float32 and array.flags.aligned and (array.flags.c_contiguous or array.flags.f_contiguous):
        return array
    return np.require(array, dtype=np.float32, requirements=("F_CONTIGUOUS", "ALIGNED"))


# Above this many samples, single-precision sums over the samples lose accuracy.
_MANY_SAMPLES = 10**6


def _num_samples(num_samples):
    """num_samples as the double the gateway takes: a whole number from 2 to 2**31 - 1 (numpy
    integers and whole floats too); above 10**6 a FuzzyWarning says that the sums lose accuracy."""
    if isinstance(num_samples, bool) or not isinstance(num_samples, numbers.Real):
        raise TypeError(f"num_samples: expected a whole number, found {type(num_samples).__name__}")
    if not isinstance(num_samples, numbers.Integral) and not float(num_samples).is_integer():
        raise ValueError(f"num_samples: expected a whole number, found {num_samples}")
    if not 2 <= num_samples <= 2**31 - 1:
        raise ValueError(f"num_samples: expected a whole number from 2 to 2147483647, found {num_samples}")
    if num_samples > _MANY_SAMPLES:
        warnings.warn(FuzzyWarning(f"num_samples {num_samples} is above 1000000: single-precision sums over that "
                                   "many samples lose accuracy", "vondrel:option:manySamples"), stacklevel=3)
    return float(num_samples)


def _choice(name, value, choices):
    if not isinstance(value, str) or value not in choices:
        expected = ", ".join(repr(c) for c in choices)
        raise ValueError(f"{name}: expected one of {expected}, found {value!r}")
    return value


def _modes(out_of_range, no_rule_fired, empty_output):
    return [_choice(name, mode, _DIAGNOSTIC_MODES) for name, mode in (
        ("out_of_range", out_of_range), ("no_rule_fired", no_rule_fired), ("empty_output", empty_output))]


# Membership function types and method names that are built in: a system that names one always
# uses the built-in, so a callable given that name would never be called.
_BUILT_IN_NAMES = frozenset((
    "trimf", "trapmf", "gaussmf", "gauss2mf", "gbellmf", "sigmf", "dsigmf", "psigmf", "pimf", "smf", "zmf",
    "constant", "linear", "min", "max", "prod", "probor", "sum",
    "centroid", "bisector", "mom", "som", "lom", "wtaver", "wtsum"))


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
        if name in _BUILT_IN_NAMES:
            raise ValueError(f"functions: '{name}' is a built-in membership function or method, which a system "
                             "naming it always uses; this function would never be called, so give it another name")
    return dict(functions)


_FLOAT32 = np.dtype(np.float32)


def _looks_like_json(text):
    return text.lstrip().startswith("{")


class System:
    """A fuzzy inference system, checked once when made and prepared for evaluation.

    ``System(system)`` takes the path of a system file, a dict as load() returns, the JSON text
    of a system file, or another System. Every problem ``vondrel check`` would list raises one
    InvalidSystemError naming them all. A System never changes once made; one System may be
    evaluated from several threads at once, and those evaluations run in parallel. It pickles
    as its JSON text, so it can be sent to other processes.
    """

    __slots__ = ("_loaded", "_prepared", "_num_inputs")

    def __init__(self, system: SystemLike) -> None:
        loaded = _system(system)
        self._loaded = loaded
        self._prepared = _read(_vondrel.PreparedSystem, loaded)
        self._num_inputs = len(self._prepared.input_names)

    @property
    def input_names(self) -> tuple[str, ...]:
        """The names of the inputs, in order ("input1" for an unnamed one)."""
        return tuple(self._prepared.input_names)

    @property
    def output_names(self) -> tuple[str, ...]:
        """The names of the outputs, in order ("output1" for an unnamed one)."""
        return tuple(self._prepared.output_names)

    def to_dict(self) -> dict[str, Any]:
        """The system as a plain dict, as load() returns it."""
        return self._loaded.to_dict()

    def to_json(self) -> str:
        """The system as the JSON text of a system file; System(text) gives it back exactly."""
        return self._prepared.to_json()

    def to_c(self, name: str, *, num_samples: int = 101, firing_strengths: bool = False) -> tuple[str, str]:
        """The system as a standalone C99 controller: the texts of ``name``.h and ``name``.c, the
        files ``vondrel export-c`` writes (docs/export-c.md). ``name``_evaluate() gives, row by
        row, the bits evaluate() gives with ``num_samples`` (fixed in the code, 2 to 1000000);
        ``firing_strengths`` adds every rule's firing strength to its report. A name that is not a
        C identifier raises ArgumentError ("vondrel:export:badName")."""
        if not isinstance(name, str):
            raise TypeError(f"name: expected a str, found {type(name).__name__}")
        header, source = _read(self._prepared.to_c, name, _num_samples(num_samples), bool(firing_strengths))
        return header, source

    def __reduce__(self):
        return (System, (self.to_json(),))

    def __repr__(self) -> str:
        return f"vondrel.System(inputs={list(self.input_names)}, outputs={list(self.output_names)})"

    def evaluate(
        self,
        inputs: Any,
        *,
        num_samples: float = 101,
        out_of_range: DiagnosticMode = "warn",
        no_rule_fired: DiagnosticMode = "warn",
        empty_output: DiagnosticMode = "warn",
        results: Literal["crisp", "all"] = "crisp",
        functions: HostFunctions = None,
        threads: Optional[int] = None,
    ) -> Union[_Float32Array, Results]:
        """Evaluates the system on inputs.

        inputs: any 2-D array-like, one row per input vector, exactly one column per system
        input, or a pandas DataFrame whose column names are the input names (in any order). A
        float32 array in C or Fortran order is read without a copy; anything else is converted
        once.
        num_samples: the number of points at which each Mamdani output range is sampled.
        out_of_range, no_rule_fired, empty_output: how each diagnostic is reported: "off",
        "warn" (a FuzzyWarning) or "error" (an EvaluationError).
        results: "crisp" returns the crisp outputs, a float32 array of rows x outputs; "all"
        returns Results, the six results in the gateway's shapes.
        functions: a dict of names to callables evaluated by the host, as for evaluate(); they
        always run on the calling thread.
        threads: how many threads evaluate blocks of rows at once; None or 0 means every core,
        1 the calling thread only. The result is the same bits whatever the count.

        The GIL is released while the core runs (without functions). Warnings are issued as
        FuzzyWarning, in row order, after the evaluation returns (also when it ends in an error).
        """
        return self._evaluate(inputs, num_samples, out_of_range, no_rule_fired, empty_output, results, functions,
                              threads)

    def _evaluate(self, inputs, num_samples, out_of_range, no_rule_fired, empty_output, results, functions, threads):
        # Called by the public evaluate functions, whose callers the warnings point at. A float32
        # matrix of one column per input, and the default modes, are taken as they are: one row
        # per call is common, and their checks would cost as much as the evaluation.
        if (type(inputs) is np.ndarray and inputs.ndim == 2 and inputs.dtype == _FLOAT32
                and inputs.shape[1] == self._num_inputs and inputs.flags.aligned
                and (inputs.flags.c_contiguous or inputs.flags.f_contiguous)):
            matrix = inputs
        else:
            matrix = _input_matrix(self._loaded, inputs)
        samples = _num_samples(num_samples)
        if out_of_range == no_rule_fired == empty_output == "warn":
            modes = ("warn", "warn", "warn")
        else:
            modes = [_choice(name, mode, _DIAGNOSTIC_MODES) for name, mode in (
                ("out_of_range", out_of_range), ("no_rule_fired", no_rule_fired), ("empty_output", empty_output))]
        all_results = _choice("results", results, _RESULT_CHOICES) == "all"
        callables = _checked_functions(self._loaded, _functions(functions))
        values, raised, error = _vondrel.evaluate_prepared(
            self._prepared, matrix, samples, *modes, all_results, callables, _threads(threads))
        _issue(raised, stacklevel=4)
        if error is not None:
            _raise_failure(error)
        return Results(*values) if all_results else values[0]


    def membership(self, variable: str, term: str, points: npt.ArrayLike, *,
                   functions: HostFunctions = None) -> _Float32Array:
        """The degrees of one term of a variable at points, float32 in the shape of points.

        variable, term: their names (or "input2", "mf3" for unnamed ones); the variable is an
        input or an output of a Mamdani system. The degrees are the core's own: the bits with
        which an evaluation fuzzifies an input value with that term (a probe evaluation through
        the plug-in). Points outside the variable's range are evaluated as they are. functions:
        as for evaluate(), for host-evaluated membership types. Raises ArgumentError for an
        unknown variable or term (the message lists the valid ones) and for the output of a
        Sugeno system, whose terms are output levels. Warnings (surplus parameters) are issued
        once each."""
        return self._membership(variable, term, points, functions, _VIEW_STACKLEVEL)

    def _membership(self, variable, term, points, functions, stacklevel):
        array = _points("points", points)
        callables = _functions(functions)
        if callables:
            degrees, raised, error = _read(_vondrel.membership, self._loaded, variable, term, array.reshape(-1),
                                           callables)
        else:
            degrees, raised, error = _read(_vondrel.membership_prepared, self._prepared, variable, term,
                                           array.reshape(-1))
        _issue(raised, stacklevel=stacklevel)
        if error is not None:
            _raise_failure(error)
        return degrees.reshape(array.shape)

    def surface(
        self,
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
        """The crisp outputs over a grid of two inputs, the others held at fixed values: a
        Surface.

        grid: a count per axis (points from the lower bound of the range to exactly the upper
        one), a pair of counts, or a pair of 1-D arrays of points (counts and arrays may be
        mixed). fixed: {input name: value} for some of the other inputs; the rest are held at
        the middle of their ranges. The grid rows are evaluated as one batch on `threads`
        threads (every core by default), so the surface is what evaluate() gives for
        Surface.rows. Other options as for evaluate(); warnings are issued after it."""
        return self._surface(input_a, input_b, grid, fixed, num_samples, out_of_range, no_rule_fired, empty_output,
                             functions, threads, _VIEW_STACKLEVEL)

    def _surface(self, input_a, input_b, grid, fixed, num_samples, out_of_range, no_rule_fired, empty_output,
                 functions, threads, stacklevel):
        points_a, points_b = _grid_points(self._loaded, input_a, input_b, grid)
        held = _fixed_values(fixed)
        samples = _num_samples(num_samples)
        modes = _modes(out_of_range, no_rule_fired, empty_output)
        callables = _functions(functions)
        if callables:
            value, raised, error = _read(_vondrel.surface, self._loaded, input_a, input_b, points_a, points_b, held,
                                         samples, *modes, callables)
        else:
            value, raised, error = _read(_vondrel.surface_prepared, self._prepared, input_a, input_b, points_a,
                                         points_b, held, samples, *modes, _threads(threads))
        _issue(raised, stacklevel=stacklevel)
        if error is not None:
            _raise_failure(error)
        return _surface_of(self._loaded, points_a, points_b, value)

    def explain(self, row: npt.ArrayLike, *, num_samples: float = 101, out_of_range: DiagnosticMode = "warn",
                no_rule_fired: DiagnosticMode = "warn", empty_output: DiagnosticMode = "warn",
                functions: HostFunctions = None) -> Explanation:
        """Every intermediate result of one input row (one value per input): an Explanation,
        equal to the last-row results of evaluate(..., results="all") on any rows that end in
        this row, with the points at which each Mamdani output is sampled. Options as for
        evaluate(); a diagnostic in "error" mode raises, warnings are returned in
        Explanation.warnings, not issued."""
        return self._explain(row, num_samples, out_of_range, no_rule_fired, empty_output, functions,
                             _VIEW_STACKLEVEL)

    def _explain(self, row, num_samples, out_of_range, no_rule_fired, empty_output, functions, stacklevel):
        values = _points("row", row)
        if values.ndim != 1:
            raise ArgumentError(f"row: expected one value per input, found a {values.ndim}-D array",
                                "vondrel:explain:badRow")
        samples = _num_samples(num_samples)
        modes = _modes(out_of_range, no_rule_fired, empty_output)
        callables = _functions(functions)
        if callables:
            value, raised, error = _read(_vondrel.explain, self._loaded, values, samples, *modes, callables)
        else:
            value, raised, error = _read(_vondrel.explain_prepared, self._prepared, values, samples, *modes)
        if error is not None:
            _issue(raised, stacklevel=stacklevel)
            _raise_failure(error)
        return Explanation(**value, warnings=tuple(
            FuzzyWarning(_warning_text(message, -1, count, rows), identifier, count, rows)
            for identifier, message, _, count, rows in raised))


class _BadResult(Exception):
    """A Python function's result of the wrong kind or size for its role; it ends the evaluation
    as EvaluationError "vondrel:python:badResult" with this message."""


def _shape_text(shape):
    return "x".join(str(n) for n in ((1, shape[0]) if len(shape) == 1 else shape)) if shape else "1x1"


def _checked(name, role, function, expected_shape, count=True):
    """The function, refusing a result whose kind or (with count) number of values does not fit
    its role: expected_shape(*arguments) gives the shape the module expects. Without count the
    host checks the shape, naming the function as well."""
    def checked(*arguments):
        result = function(*arguments)
        expected = expected_shape(*arguments)
        if isinstance(result, (str, bytes)):
            # The host would take a text for its character codes.
            raise _BadResult(f'{role} "{name}" returned a {type(result).__name__}; expected a '
                             f"{_shape_text(expected)} array of numbers")
        if not count:
            return result
        shape = np.shape(result)
        if int(np.prod(shape)) != int(np.prod(expected)):
            raise _BadResult(f'{role} "{name}" returned a {_shape_text(shape)} array; expected {_shape_text(expected)}')
        return result
    return checked


def _checked_functions(loaded, callables):
    """The callables, wrapped so that a result of the wrong kind is refused naming the function:
    one the system uses as a membership function, implication or aggregation also when it has
    the wrong number of values; and, or and defuzzification methods leave the count to the
    host's check of their one value."""
    if not callables:
        return callables
    system = loaded.to_dict()
    roles = {}
    for variable in system["input"] + system["output"]:
        for mf in variable["mf"]:
            roles.setdefault(mf["type"], ("user membership function", lambda x, params: np.shape(x), True))
    roles.setdefault(system["impMethod"], ("implication method", lambda degrees, strength: np.shape(degrees), True))
    roles.setdefault(system["aggMethod"], ("aggregation method", lambda sets: (1, np.shape(sets)[1]), True))
    for field, role in (("andMethod", "and method"), ("orMethod", "or method"),
                        ("defuzzMethod", "defuzzification method")):
        roles.setdefault(system[field], (role, lambda *arguments: (1, 1), False))
    checked = {}
    for name, function in callables.items():
        role = roles.get(name)
        checked[name] = _checked(name, role[0], function, role[1], role[2]) if role else function
    return checked


def _raise_failure(error):
    # (identifier, message, cause), and from evaluate() the row too (from 1; -1 outside the rows).
    identifier, message, cause, *row = error
    if row and row[0] > 0:
        message = f"row {row[0]}: {message}"
    if isinstance(cause, _BadResult):
        where = f"row {row[0]}: " if row and row[0] > 0 else ""
        raise EvaluationError(where + str(cause), "vondrel:python:badResult") from None
    if cause is None:
        raise _error(identifier, message)
    if not isinstance(cause, Exception):
        raise cause  # KeyboardInterrupt, SystemExit: not turned into an evaluation error
    raise _error(identifier, message) from cause


def _threads(threads):
    if threads is None:
        return 0
    if isinstance(threads, bool) or not isinstance(threads, numbers.Integral) or threads < 0:
        raise ValueError(f"threads: expected a count of threads (0 or None for every core), found {threads!r}")
    return int(threads)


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
) -> Union[_Float32Array, Results]:
    """Evaluates a system (a System, a dict as load() returns, the path of a system file or its
    JSON text) on inputs: System(system).evaluate(inputs, ...), see System.evaluate.

    functions: a dict of names to callables, this call's own host functions: custom
    membership functions f(x, params) (x a 1 x 1 float32 array for inputs, a 1 x n row of sample
    points for outputs; params 1 x p) return the degree(s); and/or methods f(degrees) (inputs x
    1) return one degree; implication f(degrees, strength) (two num_samples x 1 columns) returns
    num_samples values; aggregation f(sets) (rules x num_samples) returns one row of num_samples
    values; defuzzification f(points, degrees) (Mamdani: 1 x n and n x 1) or f(sum, strength)
    (Sugeno: 1 x 1 each) returns one value. Arguments are read-only float32 arrays. A float
    result is a double, a numpy array keeps its dtype; the module converts it to single and
    checks its shape. An exception raised by a callable ends the evaluation: EvaluationError is
    raised from it.

    Warnings are issued after the evaluation returns (also when it ends in an error): one
    FuzzyWarning per identifier, in the order of each identifier's first warning, with its
    count and rows. An error raised while evaluating a row names the row ("row 3: ..."). Without functions the GIL is released while the core runs.
    """
    prepared = system if isinstance(system, System) else System(system)
    return prepared._evaluate(inputs, num_samples, out_of_range, no_rule_fired, empty_output, results, functions,
                              threads)


Surface = collections.namedtuple(
    "Surface", ["input_a", "input_b", "points_a", "points_b", "fixed", "rows", "crisp_outputs", "outputs"])
Surface.__doc__ = """A control surface: the crisp outputs over a grid of two inputs.

input_a, input_b: the names of the two inputs. points_a, points_b: float32, the grid's points
along each. fixed: {input name: float32 value} of the other inputs. rows: float32,
(len(points_b) * len(points_a)) x inputs, the grid rows evaluated as one batch; row
j * len(points_a) + i holds points_a[i] and points_b[j]. crisp_outputs: their crisp outputs,
one row per grid row. outputs: {output name: float32 array of len(points_b) x len(points_a)},
element [j, i] the output at (points_a[i], points_b[j]), as numpy.meshgrid(points_a, points_b)
lays a grid out."""

Explanation = collections.namedtuple("Explanation", ["row", *Results._fields, "output_sample_points", "warnings"])
Explanation.__doc__ = """Every intermediate result of one input row, float32 arrays in the gateway's
shapes (see Results), exactly those that evaluate(..., results="all") leaves for a last row
equal to this row.

row: the input values. crisp_outputs: 1 x outputs. fuzzified_inputs: rules x inputs.
rule_outputs, aggregated_outputs, rule_firing_strengths, rule_output_levels: as in Results.
output_sample_points: Mamdani: outputs x num_samples, row o the points at which the sets of
output o are sampled (the x of rule_outputs and aggregated_outputs); Sugeno: 1 x 1 holding 0.
warnings: the FuzzyWarning of this row's evaluation, in the order raised (they are returned,
not issued)."""


def _points(name, values):
    array = np.asarray(values)
    if array.dtype.kind not in "biuf":
        raise TypeError(f"{name}: expected real numbers, found dtype {array.dtype}")
    return array.astype(np.float32)


def _as_system(system: SystemLike) -> System:
    return system if isinstance(system, System) else System(system)


def membership(system: SystemLike, variable: str, term: str, points: npt.ArrayLike, *,
               functions: HostFunctions = None) -> _Float32Array:
    """System(system).membership(variable, term, points, ...): see System.membership."""
    return _as_system(system)._membership(variable, term, points, functions, _VIEW_STACKLEVEL)


def _axis(loaded, name, along):
    if isinstance(along, numbers.Integral) and not isinstance(along, bool):
        if along < 1:
            raise ArgumentError(f"grid: expected at least 1 point per axis, found {along}", "vondrel:surface:badGrid")
        return _read(_vondrel.grid_points, loaded, name, int(along))
    points = _points("grid", along)
    if points.ndim != 1 or points.size == 0:
        raise ArgumentError("grid: expected a count or a 1-D array of points per axis", "vondrel:surface:badGrid")
    return points


def _grid_points(loaded, input_a, input_b, grid):
    # A pair gives each axis its own count or points; anything else is for both axes.
    along_a, along_b = grid if isinstance(grid, (list, tuple)) and len(grid) == 2 else (grid, grid)
    return _axis(loaded, input_a, along_a), _axis(loaded, input_b, along_b)


def _fixed_values(fixed):
    if fixed is None:
        return []
    if not isinstance(fixed, Mapping):
        raise TypeError(f"fixed: expected a dict of input names to values, found {type(fixed).__name__}")
    return [(str(name), float(value)) for name, value in fixed.items()]


def _surface_of(loaded, points_a, points_b, value):
    a, b, fixed_values, rows, crisp = value
    inputs, outputs = _vondrel.names(loaded)
    shape = (points_b.size, points_a.size)
    # crisp is column-major: column o, reshaped in C order, has row j and column i.
    by_output = {name: crisp[:, o].reshape(shape) for o, (name, _) in enumerate(outputs)}
    others = {name: np.float32(fixed_values[k]) for k, (name, _) in enumerate(inputs) if k not in (a, b)}
    return Surface(inputs[a][0], inputs[b][0], points_a, points_b, others, rows, crisp, by_output)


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
