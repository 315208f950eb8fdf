"""SystemBuilder: a system built in code, one variable, term and rule at a time."""

from __future__ import annotations

import numbers
from collections.abc import Mapping, Sequence
from typing import Any, Optional

import numpy as np

from . import _vondrel
from ._errors import _read
from ._system import System


def _text(what, value):
    if not isinstance(value, str):
        raise TypeError(f"{what}: expected str, found {type(value).__name__}")
    return value


def _bounds(name, value):
    """A range as the pair (lo, hi) of real numbers."""
    try:
        lo, hi = value
    except (TypeError, ValueError):
        raise TypeError(f"{name}: expected a range (lo, hi), found {value!r}") from None
    for end in (lo, hi):
        if isinstance(end, bool) or not isinstance(end, numbers.Real):
            raise TypeError(f"{name}: expected a range (lo, hi) of numbers, found {value!r}")
    return float(lo), float(hi)


def _parameters(where, params):
    array = np.asarray(params)
    if array.ndim > 1 or array.dtype.kind not in "biuf":
        raise TypeError(f"{where}: expected a list of numbers as the parameters, found {params!r}")
    return [float(p) for p in array.reshape(-1)]


class SystemBuilder:
    """A fuzzy inference system built in code: each variable, term and rule is checked as it is
    added, and build() gives an ordinary System.

    ``SystemBuilder(type="mamdani", name="", and_method=..., or_method=..., imp_method=...,
    agg_method=..., defuzz_method=...)``: type "mamdani" or "sugeno"; the methods default to the
    type's, as in a system file. Every add_ method returns the builder, so calls chain:

        b = vondrel.SystemBuilder("mamdani")
        b.add_input("service", (0, 10)).add_term("service", "poor", "gaussmf", [1.5, 0])
        b.add_output("tip", (0, 30), terms={"cheap": ("trimf", [0, 5, 10])})
        b.add_rule("if service is poor then tip is cheap")
        system = b.build()

    A refusal raises InvalidSystemError ("vondrel:build:badName", "vondrel:build:duplicateName",
    "vondrel:build:badRange", "vondrel:build:badType", "vondrel:build:badParameters",
    "vondrel:build:badRule") or, for a term of a variable not added, ArgumentError
    ("vondrel:name:unknownVariable"); what was refused is not added.
    """

    __slots__ = ("_builder",)

    def __init__(self, type: str = "mamdani", *, name: str = "", and_method: Optional[str] = None,
                 or_method: Optional[str] = None, imp_method: Optional[str] = None,
                 agg_method: Optional[str] = None, defuzz_method: Optional[str] = None) -> None:
        self._builder = _read(_vondrel.SystemBuilder, _text("type", type), _text("name", name))
        given = {"andMethod": and_method, "orMethod": or_method, "impMethod": imp_method, "aggMethod": agg_method,
                 "defuzzMethod": defuzz_method}
        if any(v is not None for v in given.values()):
            current = self._builder.description().to_dict()
            _read(self._builder.set_methods,
                  *(current[f] if v is None else _text(f, v) for f, v in given.items()))

    def add_input(self, name: str, range: Sequence[float],
                  terms: Optional[Mapping[str, tuple[str, Sequence[float]]]] = None) -> SystemBuilder:
        """Adds an input over range (lo, hi), and terms {name: (type, params)} when given."""
        lo, hi = _bounds(f'input "{name}"', range)
        _read(self._builder.add_input, _text("input name", name), lo, hi)
        return self._add_terms(name, terms)

    def add_output(self, name: str, range: Sequence[float],
                   terms: Optional[Mapping[str, tuple[str, Sequence[float]]]] = None) -> SystemBuilder:
        """Adds an output over range (lo, hi), and terms {name: (type, params)} when given."""
        lo, hi = _bounds(f'output "{name}"', range)
        _read(self._builder.add_output, _text("output name", name), lo, hi)
        return self._add_terms(name, terms)

    def add_term(self, variable: str, name: str, type: str, params: Sequence[float]) -> SystemBuilder:
        """Adds a term to the input or output named variable: a membership function of a
        built-in type ("trimf", [a, b, c]) or of a Python function given when evaluating
        (functions=); for a Sugeno output an output level, "constant" [c] or "linear"
        [a1, ..., an, c]."""
        _read(self._builder.add_term, _text("variable", variable), _text("term name", name), _text("type", type),
              _parameters(f'term "{name}"', params))
        return self

    def add_rule(self, text: str) -> SystemBuilder:
        """Adds a rule written as in a system file, on the variables and terms added so far:
        "if service is poor or food is rancid then tip is cheap with 0.5"."""
        _read(self._builder.add_rule, _text("rule", text))
        return self

    def to_dict(self) -> dict[str, Any]:
        """The system so far as a plain dict, as vondrel.load() returns it."""
        return self._builder.description().to_dict()

    def build(self) -> System:
        """The System; InvalidSystemError names every problem of a system that cannot be
        evaluated (a Mamdani system without rules, a linear level with too few parameters, ...)."""
        return System(self._builder.description())

    def _add_terms(self, variable, terms):
        if terms is None:
            return self
        if not isinstance(terms, Mapping):
            raise TypeError(f"terms: expected a dict of term names to (type, params), found {type(terms).__name__}")
        for name, term in terms.items():
            try:
                kind, params = term
            except (TypeError, ValueError):
                raise TypeError(f'term "{name}": expected (type, params), found {term!r}') from None
            self.add_term(variable, name, kind, params)
        return self
