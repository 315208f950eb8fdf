"""vondrel.System: made once from a path, a dict, JSON text or another System, the same bits as
the module-level evaluate and the tool, pickled as its JSON text, and evaluated from several
threads at once with the bits of one thread."""

import concurrent.futures
import pickle
import warnings

import numpy as np
import pytest

import vondrel
from conftest import DATA, REPOSITORY, assert_same_bits, rows, system_dict, tool_results


@pytest.mark.parametrize("make", [
    lambda: vondrel.System(DATA / "tipper.json"),
    lambda: vondrel.System(str(DATA / "tipper.json")),
    lambda: vondrel.System(system_dict("tipper")),
    lambda: vondrel.System((DATA / "tipper.json").read_text()),
    lambda: vondrel.System(vondrel.System(DATA / "tipper.json")),
    lambda: pickle.loads(pickle.dumps(vondrel.System(DATA / "tipper.json"))),
], ids=["path", "str-path", "dict", "json-text", "system", "pickled"])
def test_every_way_of_making_a_system_gives_the_tools_bits(make):
    system = make()
    expected, _ = tool_results(DATA / "tipper.json", DATA / "tipper_rows.csv", "--num-samples", "11")
    results = system.evaluate(rows("tipper"), num_samples=11, results="all")
    for actual, wanted in zip(results, expected):
        assert_same_bits(actual, wanted)
    assert system.input_names == ("service", "food")
    assert system.output_names == ("tip",)


def test_its_json_text_gives_back_the_same_system_bit_for_bit():
    system = vondrel.System(REPOSITORY / "bench" / "systems" / "sugeno-small.json")
    again = vondrel.System(system.to_json())
    assert again.to_json() == system.to_json()
    assert again.to_dict() == system.to_dict()


def test_a_system_evaluated_from_threads_at_once_gives_the_bits_of_one_thread():
    system = vondrel.System(REPOSITORY / "bench" / "systems" / "mamdani-small.json")
    x = np.random.default_rng(5).uniform(0, 1, size=(4000, 2)).astype(np.float32)
    with warnings.catch_warnings():
        warnings.simplefilter("ignore", vondrel.FuzzyWarning)
        expected = system.evaluate(x, threads=1)
        with concurrent.futures.ThreadPoolExecutor(max_workers=8) as pool:
            results = list(pool.map(lambda k: system.evaluate(x, threads=1 + k % 3), range(16)))
    for r in results:
        assert_same_bits(r, expected)


@pytest.mark.parametrize("threads", [-1, 1.5, True, "2"])
def test_a_thread_count_that_is_not_a_count_is_refused(threads):
    with pytest.raises(ValueError, match="^threads: "):
        vondrel.System(DATA / "tipper.json").evaluate(rows("tipper"), threads=threads)
