"""The pieces of a surface: the points of its axes, the inputs held fixed, and the Surface of an
evaluated grid."""

from __future__ import annotations

import numbers
from collections.abc import Mapping

import numpy as np

from . import _vondrel
from ._errors import ArgumentError, _read
from ._options import _points
from ._results import Surface


def _axis(prepared, name, along):
    if isinstance(along, numbers.Integral) and not isinstance(along, bool):
        if along < 1:
            raise ArgumentError(f"grid: expected at least 1 point per axis, found {along}", "vondrel:surface:badGrid")
        return _read(_vondrel.grid_points, prepared, name, int(along))
    points = _points("grid", along)
    if points.ndim != 1 or points.size == 0:
        raise ArgumentError("grid: expected a count or a 1-D array of points per axis", "vondrel:surface:badGrid")
    return points


def _grid_points(prepared, input_a, input_b, grid):
    # A pair gives each axis its own count or points; anything else is for both axes.
    along_a, along_b = grid if isinstance(grid, (list, tuple)) and len(grid) == 2 else (grid, grid)
    return _axis(prepared, input_a, along_a), _axis(prepared, input_b, along_b)


def _fixed_values(fixed):
    if fixed is None:
        return []
    if not isinstance(fixed, Mapping):
        raise TypeError(f"fixed: expected a dict of input names to values, found {type(fixed).__name__}")
    return [(str(name), float(value)) for name, value in fixed.items()]


def _surface_of(prepared, points_a, points_b, value):
    a, b, fixed_values, rows, crisp = value
    inputs, outputs = _vondrel.names(prepared)
    shape = (points_b.size, points_a.size)
    # crisp is column-major: column o, reshaped in C order, has row j and column i.
    by_output = {name: crisp[:, o].reshape(shape) for o, (name, _) in enumerate(outputs)}
    others = {name: np.float32(fixed_values[k]) for k, (name, _) in enumerate(inputs) if k not in (a, b)}
    return Surface(inputs[a][0], inputs[b][0], points_a, points_b, others, rows, crisp, by_output)
