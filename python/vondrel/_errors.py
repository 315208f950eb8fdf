"""The package's exceptions and warnings, the turning of the extension's errors into them, and the
issuing of an evaluation's warnings."""

from __future__ import annotations

import re
import warnings
from typing import Optional

import numpy as np
import numpy.typing as npt

from . import _vondrel


# Identifier prefixes of the errors that say the system itself is wrong: the loader's (and the
# conversion's of an FLL or FCL file), the validation that runs before inference and the builder's.
_SYSTEM_ERROR_PREFIXES = ("vondrel:file:", "vondrel:system:", "vondrel:build:", "vondrel:convert:")


# Those of a name or value that a view of a system was given and the system does not have, and
# of a controller's name or sample count that to_c() refuses.
_ARGUMENT_ERROR_PREFIXES = ("vondrel:name:", "vondrel:surface:", "vondrel:explain:", "vondrel:export:")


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


class _BadResult(Exception):
    """A Python function's result of the wrong kind or size for its role; it ends the evaluation
    as EvaluationError "vondrel:python:badResult" with this message."""


# The identifiers of a membership function type or method that is neither built in nor given,
# and the name they quote.
_UNKNOWN_NAME_IDENTIFIERS = ("vondrel:system:unknownMembershipType", "vondrel:system:unknownMethod")
_UNKNOWN_NAME = re.compile(r'unknown [a-z ]*(?:type|method) "((?:[^"\\]|\\.)*)"')


def _with_hint(identifier, message):
    """A message of an evaluation refused for a name nobody defined, with how Python defines it."""
    found = _UNKNOWN_NAME.search(message) if identifier in _UNKNOWN_NAME_IDENTIFIERS else None
    if found is None:
        return message
    return f'{message} (give a Python function of that name with functions={{"{found.group(1)}": f}})'


def _raise_failure(error):
    # (identifier, message, cause), and from evaluate() the row too (from 1; -1 outside the rows).
    identifier, message, cause, *row = error
    message = _with_hint(identifier, message)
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
