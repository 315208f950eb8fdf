"""Systems: reading them (load, loads), describing and checking them (info, check), and the
prepared System with its evaluation and its views."""

from __future__ import annotations

import json
import os
import warnings
from collections.abc import Mapping, Sequence
from typing import Any, Literal, Optional, Union

import numpy as np
import numpy.typing as npt

from . import _vondrel
from ._errors import ArgumentError, FuzzyWarning, InvalidSystemError, _issue, _raise_failure, _read, _warning_text
from ._options import (_DEFAULT_GRID, _MANY_SAMPLES, _RESULT_CHOICES, _VIEW_STACKLEVEL, DiagnosticMode,
                       HostFunctions, SystemLike, _checked_functions, _choice, _Float32Array, _functions, _modes,
                       _num_samples, _points, _threads)
from ._inputs import _row_values, _rows
from ._results import Explanation, Fit, Problem, Results, Surface
from ._term_functions import _host_terms, _term_functions
from ._views import _fixed_values, _grid_points, _surface_of


# The name that stands for the file in the loader's messages about a system given as a dict.
_DICT_SOURCE_NAME = "<dict>"
_TEXT_SOURCE_NAME = "<string>"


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


# The formats a system file may be in; "format" names one when the extension does not.
_FORMATS = ("json", "fll", "fcl")


def _read_file(path, format, stacklevel):
    """The system of a file in any format, the notes of an FLL or FCL conversion issued as
    FuzzyWarning ("vondrel:convert:note") at `stacklevel` counted from here."""
    if format is not None:
        format = _choice("format", format.lower() if isinstance(format, str) else format, _FORMATS)
    loaded, notes = _read(_vondrel.System.read_file, os.fspath(path), format)
    for note in notes:
        warnings.warn(FuzzyWarning(note, "vondrel:convert:note"), stacklevel=stacklevel)
    return loaded


def _system(system, format=None, stacklevel=4):
    """The loaded system of a dict (read as the JSON text of a system file, so with the file's
    defaults and checks), of the path of a system file (JSON, FLL or FCL, by its extension or
    `format`) or of its JSON text; a system loaded already is itself, and a System gives the
    system it was made from."""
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
        # The notes point at the caller of the public function that called this.
        return _read_file(system, format, stacklevel)
    raise TypeError(f"system: expected a System, a dict, the path of a system file or its JSON text, "
                    f"found {type(system).__name__}")


def load(path: Union[str, os.PathLike[str]], *, format: Optional[str] = None) -> dict[str, Any]:
    """Reads a system file and returns the system as a plain dict with the host structure's
    field names ("type", "andMethod", ..., "input", "output", "rule"), defaults filled in.
    Numbers are the file's single-precision values, as Python floats. The file is JSON, or FLL
    or FCL (by its extension .fll or .fcl, or format="fll" or "fcl"), converted on the way in
    with the conversion's notes issued as FuzzyWarning ("vondrel:convert:note"). Raises
    InvalidSystemError ("vondrel:file:notFound", "vondrel:file:parse", "vondrel:convert:...")
    for a file that cannot be read."""
    return _read_file(path, format, 3).to_dict()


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


def _input_matrix(prepared, inputs):
    """inputs (a 2-D array-like, one row per input vector) as the single-precision matrix the
    gateway takes: it must have exactly one column per input. A 2-D, aligned float32 array in C
    or Fortran order is used as it is, without a copy; anything else is converted once."""
    array = np.asarray(inputs)
    if array.dtype.kind not in "biuf":
        raise TypeError(f"inputs: expected real numbers, found dtype {array.dtype}")
    try:
        _vondrel.match_columns(prepared, None, array.shape[1])
    except _vondrel.HostError as exc:
        raise ValueError(exc.args[1]) from None
    if array.dtype == np.float32 and array.flags.aligned and (array.flags.c_contiguous or array.flags.f_contiguous):
        return array
    return np.require(array, dtype=np.float32, requirements=("F_CONTIGUOUS", "ALIGNED"))


_FLOAT32 = np.dtype(np.float32)

# The converted options of System.evaluate per set of keywords (with the types of the numbers, so
# that each is checked as what it is): most programs evaluate with one or two sets.
_CALL_OPTIONS: dict[tuple, Any] = {}
_CALL_OPTIONS_KEPT = 64


def _keep_options(key, options, samples):
    # A count of samples that warns is checked, and warns, on every call.
    if key is None or samples > _MANY_SAMPLES:
        return
    if len(_CALL_OPTIONS) >= _CALL_OPTIONS_KEPT:
        _CALL_OPTIONS.clear()
    _CALL_OPTIONS[key] = options


def _looks_like_json(text):
    return text.lstrip().startswith("{")


class System:
    """A fuzzy inference system, checked once when made and prepared for evaluation.

    ``System(system)`` takes the path of a system file (JSON, or FLL or FCL by the extension or
    ``format``, converted as load() converts it), a dict as load() returns, the JSON text of a
    system file, or another System. Every problem ``vondrel check`` would list raises one
    InvalidSystemError naming them all. A System never changes once made; one System may be
    evaluated from several threads at once, and those evaluations run in parallel. It pickles
    as its JSON text, so it can be sent to other processes. What the system holds that is
    likely a mistake but does not stop its evaluation (a Sugeno output term of a type other
    than "constant" or "linear", evaluated as a linear level) is issued as a FuzzyWarning when
    it is made.
    """

    __slots__ = ("_loaded", "_prepared", "_num_inputs", "_terms")

    def __init__(self, system: SystemLike, *, format: Optional[str] = None) -> None:
        loaded = _system(system, format)
        self._loaded = loaded
        self._prepared = _read(_vondrel.PreparedSystem, loaded)
        self._num_inputs = len(self._prepared.input_names)
        for identifier, message in self._prepared.warnings:
            warnings.warn(FuzzyWarning(message, identifier), stacklevel=2)
        self._terms = None

    def _place(self, variable, term):
        """(is output, variable, term) of a term named as the views name it, or None."""
        for is_output, variables in enumerate(_vondrel.names(self._prepared)):
            for k, (name, terms) in enumerate(variables):
                if name == variable and term in terms:
                    return (bool(is_output), k, terms.index(term))
        return None

    def _callables(self, functions, points=lambda term: None):
        """The callables of functions= as the gateway is given them: checked, and the membership
        functions answering from tables filled by one call per term at points(term)."""
        callables = _functions(functions)
        if not callables:
            return callables
        if self._terms is None:
            self._terms = _host_terms(self._loaded.to_dict(), _vondrel.names(self._prepared))
        return _term_functions(self._terms, callables, _checked_functions(self._loaded, callables), points)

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
        out: Optional[_Float32Array] = None,
    ) -> Union[_Float32Array, Results]:
        """Evaluates the system on inputs.

        inputs: any 2-D array-like, one row per input vector, exactly one column per system
        input; a pandas DataFrame, its inputs found among its columns by name (other named
        columns are left out, an unnamed one is refused), which gives a DataFrame of the crisp
        outputs with the output names as columns and its index; or one row: a 1-D array or list
        of one value per input (giving a 1-D array of one value per output), a dict of input
        names to numbers (giving a dict of output names to numbers; a dict of equal-length 1-D
        sequences gives a dict of output names to arrays) or a Series indexed by input name
        (giving a Series indexed by output name). A float32 array in C or Fortran order is read
        without a copy; anything else is converted once.
        num_samples: the number of points at which each Mamdani output range is sampled.
        out_of_range, no_rule_fired, empty_output: how each diagnostic is reported: "off",
        "warn" (a FuzzyWarning) or "error" (an EvaluationError).
        results: "crisp" returns the crisp outputs, a float32 array of rows x outputs (or the
        form of the inputs, above); "all" returns Results, the six results in the gateway's
        shapes, crisp_outputs in that form.
        functions: a dict of names to callables evaluated by the host, as for evaluate(); they
        always run on the calling thread.
        threads: how many threads evaluate blocks of rows at once; None or 0 means every core,
        1 the calling thread only. The result is the same bits whatever the count.
        out: a writable float32 array of rows x outputs (C or Fortran order) that the crisp
        outputs are written into, and that is returned (or is the crisp outputs of Results);
        without it a new Fortran-ordered array is made. When the evaluation fails, every element
        of out is NaN.

        The GIL is released while the core runs on many rows (without functions); Ctrl-C stops
        such an evaluation between two blocks of rows with KeyboardInterrupt, returning nothing.
        Warnings are issued as FuzzyWarning, in row order, after the evaluation returns (also
        when it ends in an error).
        """
        return self._evaluate(inputs, num_samples, out_of_range, no_rule_fired, empty_output, results, functions,
                              threads, out)

    def _evaluate(self, inputs, num_samples, out_of_range, no_rule_fired, empty_output, results, functions, threads,
                  out=None):
        # Called by the public evaluate functions, whose callers the warnings point at. A float32
        # matrix of one column per input is taken as it is, and the options are checked once per
        # set of keywords: one row per call is common, and their checks would cost as much as the
        # evaluation.
        shape = None
        if (type(inputs) is np.ndarray and inputs.ndim == 2 and inputs.dtype == _FLOAT32
                and inputs.shape[1] == self._num_inputs and inputs.flags.aligned
                and (inputs.flags.c_contiguous or inputs.flags.f_contiguous)):
            matrix = inputs
        else:
            rows, shape = _rows(self.input_names, inputs)
            matrix = _input_matrix(self._prepared, rows)
        key = (num_samples, type(num_samples), out_of_range, no_rule_fired, empty_output, results, threads,
               type(threads))
        try:
            options = _CALL_OPTIONS.get(key)
        except TypeError:  # a keyword that cannot be a key is refused by its check below
            key, options = None, None
        if options is None:
            samples = _num_samples(num_samples)
            options = _vondrel.CallOptions(samples, *_modes(out_of_range, no_rule_fired, empty_output),
                                           _choice("results", results, _RESULT_CHOICES) == "all", _threads(threads))
            _keep_options(key, options, samples)
        callables = None if functions is None else self._callables(
            functions, lambda term: None if term.input is None else matrix[:, term.input])
        got = _vondrel.evaluate_into(self._prepared, matrix, out, options, callables)
        if type(got) is np.ndarray:  # nothing warned or failed
            return got if shape is None else shape.crisp(got, self.output_names)
        values, raised, error = got
        _issue(raised, stacklevel=4)
        if error is not None:
            _raise_failure(error)
        if shape is not None:
            values[0] = shape.crisp(values[0], self.output_names)
        return Results(*values) if results == "all" else values[0]

    def tune(self, data: Any, target: Any, **options: Any) -> Fit:
        """Tunes a copy of this system to the examples: vondrel.fit(data, target, start=self,
        **options), which says what the options are. Returns a Fit (``system, history``)."""
        from ._tuning import fit
        return fit(data, target, start=self, **options)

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
        place = self._place(variable, term) if functions else None
        callables = self._callables(functions, lambda term: array if term.place == place else None)
        degrees, raised, error = _read(_vondrel.membership, self._prepared, variable, term, array.reshape(-1),
                                       callables)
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
        points_a, points_b = _grid_points(self._prepared, input_a, input_b, grid)
        held = _fixed_values(fixed)
        samples = _num_samples(num_samples)
        modes = _modes(out_of_range, no_rule_fired, empty_output)
        axes = {name: points for name, points in ((input_a, points_a), (input_b, points_b)) if name in self.input_names}
        callables = self._callables(
            functions, lambda term: None if term.input is None else axes.get(self.input_names[term.input]))
        value, raised, error = _read(_vondrel.surface, self._prepared, input_a, input_b, points_a, points_b, held,
                                     samples, *modes, callables, _threads(threads))
        _issue(raised, stacklevel=stacklevel)
        if error is not None:
            _raise_failure(error)
        return _surface_of(self._prepared, points_a, points_b, value)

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
        values = _points("row", _row_values(self.input_names, row, "row"))
        if values.ndim != 1:
            raise ArgumentError(f"row: expected one value per input, found a {values.ndim}-D array",
                                "vondrel:explain:badRow")
        samples = _num_samples(num_samples)
        modes = _modes(out_of_range, no_rule_fired, empty_output)
        callables = self._callables(
            functions,
            lambda term: None if term.input is None or values.size != self._num_inputs else values[term.input:term.input + 1])
        value, raised, error = _read(_vondrel.explain, self._prepared, values, samples, *modes, callables)
        if error is not None:
            _issue(raised, stacklevel=stacklevel)
            _raise_failure(error)
        return Explanation(**value, warnings=tuple(
            FuzzyWarning(_warning_text(message, -1, count, rows), identifier, count, rows)
            for identifier, message, _, count, rows in raised))
