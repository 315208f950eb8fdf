"""Shared fixtures of the binding's tests: the small systems in data/, the repository's examples,
the built command-line tool, and a bit-for-bit comparison of float32 arrays."""

import contextlib
import gc
import json
import os
import pathlib
import signal
import subprocess
import threading
import time

import numpy as np
import pytest

import vondrel
from vondrel import _vondrel

DATA = pathlib.Path(__file__).resolve().parent / "data"
REPOSITORY = pathlib.Path(__file__).resolve().parents[2]
# The package lies in <build>/python/vondrel; the tool in <build>/bin.
BUILD = pathlib.Path(vondrel.__file__).resolve().parents[2]
TOOL = BUILD / "bin" / "vondrel"

RESULT_NAMES = ("crispOutputs", "fuzzifiedInputs", "ruleOutputs", "aggregatedOutputs",
                "ruleFiringStrengths", "ruleOutputLevels")


def system_dict(name):
    """A fresh dict of the system file data/<name>.json, read as plain JSON."""
    return json.loads((DATA / f"{name}.json").read_text())


def rows(name):
    """The input rows data/<name>_rows.csv as a C-ordered float32 array."""
    return np.loadtxt(DATA / f"{name}_rows.csv", delimiter=",", dtype=np.float32, ndmin=2)


def run_tool(*arguments):
    if not TOOL.exists():
        pytest.fail(f"the command-line tool is not built beside the package ({TOOL.name} in {TOOL.parent})")
    return subprocess.run([str(TOOL), *map(str, arguments)], capture_output=True, text=True)


def tool_results(system_path, inputs_path, *options):
    """The six results `vondrel eval --format json --results all` prints, as float32 arrays in
    the gateway's shapes (the numbers are the shortest texts of singles, so they read back
    exactly)."""
    done = run_tool("eval", system_path, inputs_path, "--format", "json", "--results", "all", *options)
    assert done.returncode == 0, done.stderr
    printed = json.loads(done.stdout)
    results = []
    for name in RESULT_NAMES:
        array = np.array(printed[name], dtype=np.float64).astype(np.float32)
        results.append(array.reshape(-1, 1) if name == "ruleFiringStrengths" else array)
    return results, printed["warnings"]


def assert_same_bits(actual, expected):
    """actual and expected are float32 arrays of one shape with the same bits, every NaN
    matching a NaN."""
    actual = np.asarray(actual)
    expected = np.asarray(expected, dtype=np.float32)
    assert actual.dtype == np.float32
    assert actual.shape == expected.shape
    both_nan = np.isnan(actual) & np.isnan(expected)
    differ = (actual.view(np.uint32) != expected.view(np.uint32)) & ~both_nan
    assert not differ.any(), f"differ at {np.argwhere(differ).tolist()}: {actual[differ]} vs {expected[differ]}"


@pytest.fixture
def no_leaks():
    """Checks that a test leaves no module allocation and no host handle behind. A System keeps
    what it prepares for its evaluations until it is gone, so the systems the test made are
    collected first (an exception caught by the test can keep one in a reference cycle)."""
    gc.collect()
    allocations, handles = _vondrel._live_allocations(), _vondrel._live_handles()
    yield
    gc.collect()
    assert (_vondrel._live_allocations(), _vondrel._live_handles()) == (allocations, handles)


@contextlib.contextmanager
def interrupted_after(seconds):
    """SIGINT to this process `seconds` after entering (as Ctrl-C would), expected to end the
    block with KeyboardInterrupt; yields a list that then holds the seconds from the signal to
    the end of the block."""
    sent, took = [], []

    def interrupt():
        sent.append(time.monotonic())
        os.kill(os.getpid(), signal.SIGINT)

    timer = threading.Timer(seconds, interrupt)
    timer.start()
    try:
        with pytest.raises(KeyboardInterrupt):
            yield took
        took.append(time.monotonic() - sent[0])
    finally:
        timer.join()
