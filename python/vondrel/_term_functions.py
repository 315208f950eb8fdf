"""Python membership functions called once per term with every point it is needed at.

The core asks a membership function that is not built in for one degree at a time: for every
row, each input's terms at that row's value. A Python function given in functions= is instead
called as f(x, params) with x a 1-D float32 array of points and params the term's parameters as
a 1-D float32 array, and returns one degree per point. Before an evaluation, each term's function
is called once with the distinct values of its input (ascending, NaN last), and the core's calls
for one value are answered from that table; a value the table lacks (an input a view holds
fixed) is computed by one more call with that point and kept. A Mamdani output's term is asked
for all its sample points at once, which is passed through as one call. The degrees are those the
function gives, in the type it gives them, so the core converts each to single precision as it
would a degree returned for that one point."""

from __future__ import annotations

import collections

import numpy as np

from . import _vondrel
from ._errors import EvaluationError, _BadResult

_BUILT_IN_TYPES = frozenset(_vondrel.built_in_names()["membership_types"])


# A term the host evaluates. type: the function's name; params: float32, 1-D; input: the position
# of its input, or None for an output's; place: (is output, variable, term); where: the term as
# messages name it ('input "service", term "poor"').
_Term = collections.namedtuple("_Term", ["type", "params", "input", "place", "where"])


def _host_terms(system, names):
    """The _Term of every term of a system (a dict as to_dict() gives it, with the shown names
    of its variables and terms as _vondrel.names gives them) whose type is not built in; those
    of the outputs for a Mamdani system only, since a Sugeno system's are output levels."""
    terms = []
    kinds = [(False, system["input"], names[0])]
    if system["type"] == "mamdani":
        kinds.append((True, system["output"], names[1]))
    for is_output, variables, shown in kinds:
        for k, variable in enumerate(variables):
            for m, mf in enumerate(variable["mf"]):
                if mf["type"] not in _BUILT_IN_TYPES:
                    params = np.array(mf["params"], dtype=np.float32).reshape(-1)
                    params.setflags(write=False)
                    where = f'{"output" if is_output else "input"} "{shown[k][0]}", term "{shown[k][1][m]}"'
                    terms.append(_Term(mf["type"], params, None if is_output else k, (is_output, k, m), where))
    return terms


def _read_only(values):
    values.setflags(write=False)
    return values


def _distinct(values):
    """The distinct float32 values (by their bits, so 0 and -0 and every NaN are kept apart), in
    ascending order, NaN last."""
    bits = np.unique(np.ascontiguousarray(values, dtype=np.float32).reshape(-1).view(np.uint32))
    points = bits.view(np.float32)
    return points[np.argsort(points, kind="stable")]


class _Tables:
    """The degrees computed so far, per function and term: {(name, params bytes): {point bytes:
    degree}}."""

    def __init__(self, callables):
        self._callables = callables
        self._tables = {}

    def degrees(self, name, points, params):
        """The function's degrees at points (1-D float32), as a 1-D array of the type returned;
        _BadResult for a result that is not one real number per point."""
        result = self._callables[name](_read_only(points), params)
        if isinstance(result, (str, bytes)):
            raise _BadResult(f'user membership function "{name}" returned a {type(result).__name__}; expected one '
                             "degree per point")
        try:
            array = np.asarray(result)
        except (TypeError, ValueError) as exc:
            raise _BadResult(f'user membership function "{name}" returned a {type(result).__name__} that is not an '
                             f"array of numbers ({exc})") from None
        if array.dtype.kind not in "biuf":
            raise _BadResult(f'user membership function "{name}" returned an array of {array.dtype}; expected real '
                             "numbers")
        if array.size != points.size:
            raise _BadResult(f'user membership function "{name}" returned {array.size} value'
                             f"{'s' if array.size != 1 else ''} for {points.size} point{'s' if points.size != 1 else ''}; "
                             "expected one degree per point (it is called once per term with all of its points)")
        return array.reshape(-1)

    def fill(self, term, values):
        """Computes, in one call, the degrees of a _Term at those of `values` not yet known.
        Raises EvaluationError naming the term for a call that fails or returns the wrong kind of
        result."""
        name, params = term.type, term.params
        table = self._tables.setdefault((name, params.tobytes()), {})
        points = _distinct(values)
        if table:
            points = np.array([p for p in points if p.tobytes() not in table], dtype=np.float32)
        if points.size == 0:
            return
        try:
            degrees = self.degrees(name, points, params)
        except _BadResult as bad:
            raise EvaluationError(f"{term.where}: {bad}", "vondrel:python:badResult") from None
        except Exception as exc:
            text = str(exc)
            raise EvaluationError(f"{term.where}: custom function '{name}' raised {type(exc).__name__}"
                                  + (f": {text}" if text else ""), "vondrel:host:functionFailed") from exc
        raw = points.tobytes()
        table.update(zip((raw[k:k + 4] for k in range(0, len(raw), 4)), degrees))

    def responder(self, name):
        """What the core calls for the function: one degree at a point from the table (computed
        and kept when missing), or the degrees at an output's sample points."""
        tables = self._tables

        def respond(x, params):
            if x.size != 1:
                return self.degrees(name, x.reshape(-1), params.reshape(-1))
            table = tables.setdefault((name, params.tobytes()), {})
            point = x.tobytes()
            degree = table.get(point)
            if degree is None:
                degree = table[point] = self.degrees(name, x.reshape(-1), params.reshape(-1))[0]
            return degree
        return respond


def _term_functions(terms, callables, checked, points):
    """`checked` (the callables as the package wraps them) with every membership function that
    `terms` use answering from a table. points(term) gives the values at which the term will be
    asked (or None when they are not known); its function is called for them before the
    evaluation."""
    used = {term.type for term in terms if term.type in callables}
    if not used:
        return checked
    tables = _Tables(callables)
    for term in terms:
        if term.type in used:
            values = points(term)
            if values is not None:
                tables.fill(term, values)
    answered = dict(checked)
    for name in used:
        answered[name] = tables.responder(name)
    return answered
