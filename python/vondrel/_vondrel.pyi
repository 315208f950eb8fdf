"""The compiled part of vondrel, as the package calls it; use the package vondrel instead."""

from collections.abc import Mapping, Sequence
from typing import Any, Callable, Optional

import numpy as np
import numpy.typing as npt

_Float32Array = npt.NDArray[np.float32]
_Functions = Optional[Mapping[str, Callable[..., Any]]]
# (identifier, first message, first row from 1 or -1, count, rows from 1)
_WarningGroup = tuple[str, str, int, int, npt.NDArray[np.int64]]
# (identifier, message, cause or None, row or -1)
_Failure = tuple[str, str, Optional[BaseException], int]


class HostError(Exception):
    """Every error of the library: args are (identifier, message)."""


class System:
    """A loaded fuzzy inference system."""

    @staticmethod
    def from_file(path: str) -> System: ...
    @staticmethod
    def from_text(text: str, source_name: str) -> System: ...
    def to_dict(self) -> dict[str, Any]: ...
    def describe(self) -> str: ...
    def check(self) -> tuple[list[tuple[str, str, str]], list[_WarningGroup]]: ...


class PreparedSystem:
    """A system checked once and prepared for evaluation."""

    def __init__(self, system: System) -> None: ...
    @property
    def input_names(self) -> list[str]: ...
    @property
    def output_names(self) -> list[str]: ...
    def to_json(self) -> str: ...


def evaluate(system: PreparedSystem, inputs: npt.NDArray[np.float32], num_samples: float, out_of_range: str,
             no_rule_fired: str, empty_output: str, all_results: bool, functions: _Functions, threads: int,
             grouped: bool = True, cancelled: Optional[Callable[[], bool]] = None
             ) -> tuple[Optional[list[_Float32Array]], Any, Optional[_Failure]]: ...
class CallOptions:
    """The options of an evaluation, checked and converted once."""

    def __init__(self, num_samples: float, out_of_range: str, no_rule_fired: str, empty_output: str,
                 all_results: bool, threads: int) -> None: ...


def evaluate_into(system: PreparedSystem, inputs: npt.NDArray[np.float32], out: Optional[_Float32Array],
                  options: CallOptions, functions: _Functions
                  ) -> Any: ...
def match_columns(system: PreparedSystem, header: Optional[Sequence[str]], column_count: int) -> list[int]: ...
def built_in_names() -> dict[str, Sequence[str]]: ...

def membership(system: PreparedSystem, variable: str, term: str, points: npt.ArrayLike,
               functions: _Functions) -> tuple[Optional[_Float32Array], list[_WarningGroup], Optional[_Failure]]: ...
def grid_points(system: PreparedSystem, variable: str, count: int) -> _Float32Array: ...
def surface(system: PreparedSystem, input_a: str, input_b: str, points_a: npt.ArrayLike, points_b: npt.ArrayLike,
            fixed: Sequence[tuple[str, float]], num_samples: float, out_of_range: str, no_rule_fired: str,
            empty_output: str, functions: _Functions,
            threads: int) -> tuple[Optional[tuple[int, int, _Float32Array, _Float32Array, _Float32Array]],
                                   list[_WarningGroup], Optional[_Failure]]: ...
def explain(system: PreparedSystem, row: npt.ArrayLike, num_samples: float, out_of_range: str, no_rule_fired: str,
            empty_output: str,
            functions: _Functions) -> tuple[Optional[dict[str, _Float32Array]], list[_WarningGroup],
                                            Optional[_Failure]]: ...
def names(system: PreparedSystem) -> tuple[list[tuple[str, list[str]]], list[tuple[str, list[str]]]]: ...

def _live_allocations() -> int: ...
def _live_handles() -> int: ...
def _last_input_address() -> int: ...
def _gateway_running_without_gil() -> bool: ...
