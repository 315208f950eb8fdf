"""The types the public functions take, and the checks of their options: the number of samples,
the diagnostic modes, the threads and the host functions (wrapped so that a result of the wrong
kind is refused naming the function)."""

from __future__ import annotations

import numbers
import os
import warnings
from collections.abc import Callable, Mapping
from typing import TYPE_CHECKING, Any, Literal, Optional, Union

import numpy as np
import numpy.typing as npt

from . import _vondrel
from ._errors import FuzzyWarning, _BadResult

if TYPE_CHECKING:
    from ._system import System


# The types the public functions take and return.
# A system: a System, a dict as load() returns, the path of a system file or its JSON text.
SystemLike = Union["System", Mapping[str, Any], str, "os.PathLike[str]"]


# How a diagnostic is reported.
DiagnosticMode = Literal["off", "warn", "error"]


# Host functions by name: membership functions, methods, implication, aggregation, defuzzification.
HostFunctions = Optional[Mapping[str, Callable[..., Any]]]
_Float32Array = npt.NDArray[np.float32]


# Points per axis of a surface, unless told otherwise.
_DEFAULT_GRID = 51


# Warnings of the views point at the caller of a System method or of the module-level function:
# past _issue, the view's body and the method (or the function), which both call the body.
_VIEW_STACKLEVEL = 4
_DIAGNOSTIC_MODES = ("off", "warn", "error")
_RESULT_CHOICES = ("crisp", "all")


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
_BUILT_IN_NAMES = frozenset(name for names in _vondrel.built_in_names().values() for name in names)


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


def _threads(threads):
    if threads is None:
        return 0
    if isinstance(threads, bool) or not isinstance(threads, numbers.Integral) or threads < 0:
        raise ValueError(f"threads: expected a count of threads (0 or None for every core), found {threads!r}")
    return int(threads)


def _points(name, values):
    array = np.asarray(values)
    if array.dtype.kind not in "biuf":
        raise TypeError(f"{name}: expected real numbers, found dtype {array.dtype}")
    return array.astype(np.float32)
