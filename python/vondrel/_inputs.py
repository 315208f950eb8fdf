"""The inputs of an evaluation in the forms users write them, and the crisp outputs given back in
the matching form: a 2-D array as it is; a pandas DataFrame, its inputs found among its columns
by name, back as a DataFrame with the output names as columns and the input's index; one row as
a 1-D array or list (back as a 1-D array), a dict of input names to values (back as a dict of
output names to values) or a Series indexed by input name (back as a Series indexed by output
name)."""

from __future__ import annotations

import sys
from collections.abc import Mapping

import numpy as np


def _pandas():
    # A pandas object can only exist once pandas is imported; a user without pandas never pays
    # for importing it.
    return sys.modules.get("pandas")


def _is_frame(value):
    pandas = _pandas()
    return pandas is not None and isinstance(value, pandas.DataFrame)


def _is_series(value):
    pandas = _pandas()
    return pandas is not None and isinstance(value, pandas.Series)


def _quoted(names):
    return ", ".join(f'"{name}"' for name in names)


def _input_positions(input_names, labels, source, noun="columns"):
    """The position among `labels` of each input, found by name, for `source` ("inputs: the
    DataFrame", whose labels are its `noun`): every label must be a str, since an unnamed column
    may have been meant for an input; names the system does not have are left out; every input
    must be named exactly once."""
    unnamed = [label for label in labels if not isinstance(label, str)]
    if unnamed:
        raise ValueError(f"{source}'s {noun} must be named after the system's inputs "
                         f"({', '.join(input_names)}); other named {noun} are left out, but "
                         f"{', '.join(repr(label) for label in unnamed)} {'has' if len(unnamed) == 1 else 'have'} "
                         "no name")
    where = {}
    for position, label in enumerate(labels):
        if label in input_names:
            if label in where:
                raise ValueError(f'{source} names input "{label}" twice')
            where[label] = position
    missing = [name for name in input_names if name not in where]
    if missing:
        inputs = f"{len(input_names)} input{'s' if len(input_names) != 1 else ''}: {', '.join(input_names)}"
        # A name that differs in case only is the likely mistake.
        near = [label for label in labels if label not in input_names and label.casefold() in
                {name.casefold() for name in missing}]
        raise ValueError(f"{source} lacks input{'s' if len(missing) > 1 else ''} {_quoted(missing)}"
                         + (f" (it has {_quoted(near)})" if near else "") + f"; the system has {inputs}")
    return [where[name] for name in input_names]


def _real(values, source):
    array = np.asarray(values)
    if array.dtype.kind not in "biuf":
        raise TypeError(f"{source}: expected real numbers, found dtype {array.dtype}")
    return array


def _frame_rows(input_names, frame):
    positions = _input_positions(input_names, list(frame.columns), "inputs: the DataFrame")
    selected = frame.iloc[:, positions]
    for label, dtype in zip(input_names, selected.dtypes):
        if getattr(dtype, "kind", "O") not in "biuf":
            raise TypeError(f"inputs: column {label!r} of the DataFrame holds {dtype}, expected real numbers")
    return selected.to_numpy()


def _by_name(input_names, mapping, source):
    """The values of a dict or a Series, in the inputs' order."""
    if isinstance(mapping, Mapping):
        labels, values, noun = list(mapping.keys()), list(mapping.values()), "keys"
    else:
        labels, values, noun = list(mapping.index), list(mapping.to_numpy()), "index labels"
    return [values[p] for p in _input_positions(input_names, labels, source, noun)]


def _dict_rows(input_names, mapping):
    """A dict of one number per input (one row) or of one 1-D sequence per input, all of one
    length (one row per element), as a 2-D array; and whether it was one row."""
    values = [_real(v, f'inputs: "{name}"') for name, v in zip(input_names, _by_name(input_names, mapping,
                                                                                       "inputs: the dict"))]
    dims = {v.ndim for v in values}
    if dims == {0}:
        return np.array([values]), True
    lengths = {len(v) for v in values if v.ndim == 1}
    if dims == {1} and len(lengths) == 1:
        return np.column_stack(values), False
    raise ValueError("inputs: a dict holds one number per input (one row) or one 1-D sequence per input, all of "
                     "one length (one row per element)")


def _one_row(input_names, row, source):
    """A 1-D row as a 1 x inputs array, refusing a wrong count (a 1-D array is one row, never a
    column: that is how a one-input system's rows would be mistaken for one row)."""
    if row.shape[0] != len(input_names):
        hint = ("; for many rows of a one-input system give a column: x.reshape(-1, 1)"
                if len(input_names) == 1 else "")
        raise ValueError(f"{source}: one row (a 1-D array) holds one value per input; found {row.shape[0]} "
                         f"value{'s' if row.shape[0] != 1 else ''}, the system has {len(input_names)} "
                         f"input{'s' if len(input_names) != 1 else ''}: {', '.join(input_names)}{hint}")
    return row.reshape(1, -1)


class _Shape:
    """How the crisp outputs of an evaluation are given back for its inputs' form."""

    __slots__ = ("_kind", "_like")

    def __init__(self, kind, like=None):
        self._kind = kind  # "frame", "series", "dict", "columns" or "row"
        self._like = like

    def crisp(self, crisp, output_names):
        """The crisp outputs (rows x outputs, float32) in the inputs' form."""
        if self._kind == "frame":
            return _pandas().DataFrame(crisp, index=self._like.index, columns=list(output_names), copy=False)
        if self._kind == "series":
            return _pandas().Series(crisp[0], index=list(output_names), name=self._like.name)
        if self._kind == "dict":
            return dict(zip(output_names, crisp[0]))
        if self._kind == "columns":
            return {name: crisp[:, o] for o, name in enumerate(output_names)}
        return crisp[0]


def _rows(input_names, inputs):
    """inputs as an array-like of rows x inputs in the inputs' order, and the _Shape its crisp
    outputs are given back in (None: as the array they are)."""
    if _is_frame(inputs):
        return _frame_rows(input_names, inputs), _Shape("frame", inputs)
    if _is_series(inputs):
        row = _real(_by_name(input_names, inputs, "inputs: the Series"), "inputs: the Series")
        return row.reshape(1, -1), _Shape("series", inputs)
    if isinstance(inputs, Mapping):
        rows, one = _dict_rows(input_names, inputs)
        return rows, _Shape("dict" if one else "columns")
    array = np.asarray(inputs)
    if array.ndim == 1:
        return _one_row(input_names, _real(array, "inputs"), "inputs"), _Shape("row")
    if array.ndim != 2:
        found = "a single number" if array.ndim == 0 else f"a {array.ndim}-D array"
        raise ValueError(f"inputs: expected a 2-D array (one row per input vector), a DataFrame, or one row as a "
                         f"1-D array, a list, a dict or a Series; found {found}")
    return array, None


def _row_values(input_names, row, source):
    """One row given as a 1-D array or list, a dict or a Series, as one value per input."""
    if isinstance(row, Mapping) or _is_series(row):
        return _real(_by_name(input_names, row, f"{source}: the {'dict' if isinstance(row, Mapping) else 'Series'}"),
                     source)
    return row
