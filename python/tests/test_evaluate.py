"""Evaluation from Python: the same bits as `vondrel eval`, the input matrix borrowed or converted
once, results as views in the gateway's shapes, evaluations from several threads at once, and the
refusal of meaningless arguments."""

import concurrent.futures
import pickle
import threading

import numpy as np
import pytest

import vondrel
from conftest import DATA, REPOSITORY, assert_same_bits, interrupted_after, rows, tool_results
from vondrel import _vondrel


def example_cases():
    """Each example system with its inputs (examples/NAME.json, NAME-inputs.csv)."""
    return [pytest.param(system, system.with_name(f"{system.stem}-inputs.csv"), [], {}, id=f"example-{system.stem}")
            for system in sorted((REPOSITORY / "examples").glob("*.json"))]


def read_csv(path):
    """A CSV matrix as float32, its first line skipped when it is a header of names."""
    lines = path.read_text().splitlines()
    try:
        [float(field) for field in lines[0].replace(",", " ").split()]
        header = 0
    except ValueError:
        header = 1
    return np.loadtxt(path, delimiter=",", dtype=np.float32, ndmin=2, skiprows=header)


@pytest.mark.parametrize("system, inputs, options, keywords", [
    pytest.param(DATA / "tipper.json", DATA / "tipper_rows.csv", [], {}, id="mamdani"),
    pytest.param(DATA / "tipper.json", DATA / "tipper_rows.csv", ["--num-samples", "7"],
                 {"num_samples": np.int32(7)}, id="mamdani-7-samples"),
    pytest.param(DATA / "sugeno.json", DATA / "sugeno_rows.csv", [], {}, id="sugeno"),
    *example_cases(),
])
def test_results_are_the_bits_of_vondrel_eval(system, inputs, options, keywords):
    expected, _ = tool_results(system, inputs, *options)
    matrix = read_csv(inputs)
    actual = vondrel.evaluate(system, matrix, results="all", **keywords)
    assert actual._fields == ("crisp_outputs", "fuzzified_inputs", "rule_outputs", "aggregated_outputs",
                              "rule_firing_strengths", "rule_output_levels")
    for a, e in zip(actual, expected):
        assert_same_bits(a, e)
    assert_same_bits(vondrel.evaluate(system, matrix, **keywords), expected[0])


@pytest.mark.parametrize("system", [case.values[0] for case in example_cases()],
                         ids=[case.id for case in example_cases()])
def test_the_examples_give_their_recorded_outputs(system):
    recorded = read_csv(system.with_name(f"{system.stem}-outputs.csv"))
    assert_same_bits(vondrel.evaluate(system, read_csv(system.with_name(f"{system.stem}-inputs.csv"))), recorded)


def test_a_fortran_ordered_float32_matrix_is_borrowed_without_a_copy():
    fortran = np.asfortranarray(rows("tipper"))
    fortran.setflags(write=False)
    expected = vondrel.evaluate(DATA / "tipper.json", fortran)
    assert _vondrel._last_input_address() == fortran.ctypes.data

    c_ordered = np.ascontiguousarray(rows("tipper"))
    assert_same_bits(vondrel.evaluate(DATA / "tipper.json", c_ordered), expected)
    assert _vondrel._last_input_address() == c_ordered.ctypes.data

    doubles = np.asfortranarray(rows("tipper"), dtype=np.float64)
    assert_same_bits(vondrel.evaluate(DATA / "tipper.json", doubles), expected)
    assert _vondrel._last_input_address() != doubles.ctypes.data


@pytest.mark.parametrize("convert", [
    lambda x: x.tolist(),
    lambda x: x.astype(np.float64),
    lambda x: x.astype(">f4"),
    lambda x: np.asfortranarray(np.repeat(x, 3, axis=1))[:, ::3],  # strided
    lambda x: np.asfortranarray(x[::-1])[::-1],                      # negative strides
], ids=["list", "float64", "big-endian", "strided", "reversed-view"])
def test_every_input_form_gives_the_bits_of_the_float32_matrix(convert):
    expected = vondrel.evaluate(DATA / "tipper.json", rows("tipper"))
    assert_same_bits(vondrel.evaluate(DATA / "tipper.json", convert(rows("tipper"))), expected)


def test_a_double_input_is_rounded_once_to_single():
    inputs = np.array([[2.0000001, 7.3000000001]])
    assert_same_bits(vondrel.evaluate(DATA / "tipper.json", inputs),
                     vondrel.evaluate(DATA / "tipper.json", inputs.astype(np.float32)))


@pytest.mark.parametrize("name, inputs, num_samples, shapes", [
    ("tipper", rows("tipper"), 11, [(5, 1), (3, 2), (11, 3), (11, 1), (3, 1), (1, 1)]),
    ("tipper", np.zeros((0, 2), np.float32), 11, [(0, 1), (3, 2), (11, 3), (11, 1), (3, 1), (1, 1)]),
    ("sugeno", rows("sugeno"), 101, [(5, 2), (3, 2), (3, 2), (1, 2), (3, 1), (3, 2)]),
])
def test_results_have_the_gateways_shapes_and_are_views(name, inputs, num_samples, shapes):
    results = vondrel.evaluate(DATA / f"{name}.json", inputs, num_samples=num_samples, results="all")
    assert [r.shape for r in results] == shapes
    for k, r in enumerate(results):
        assert r.dtype == np.float32 and r.flags.f_contiguous
        if r.size and k > 0:
            assert not r.flags.owndata  # over the result's own buffer, not copied
    # The crisp outputs are written straight into their array.
    if len(inputs) == 0:
        assert not any(r.any() for r in results)


def test_results_outlive_everything_else():
    results = vondrel.evaluate(DATA / "sugeno.json", rows("sugeno"), results="all")
    copies = [r.copy() for r in results]
    crisp = results.crisp_outputs
    del results
    import gc
    gc.collect()
    vondrel.evaluate(DATA / "tipper.json", rows("tipper"))  # reuses freed memory, if any was freed
    assert_same_bits(crisp, copies[0])


def test_evaluations_from_several_threads_give_the_serial_results():
    serial = {name: vondrel.evaluate(DATA / f"{name}.json", rows(name), results="all") for name in ("tipper", "sugeno")}

    def run(k):
        name = ("tipper", "sugeno")[k % 2]
        return name, vondrel.evaluate(DATA / f"{name}.json", rows(name), results="all")

    with concurrent.futures.ThreadPoolExecutor(max_workers=4) as pool:
        for name, results in pool.map(run, range(40)):
            for a, e in zip(results, serial[name]):
                assert_same_bits(a, e)


@pytest.mark.parametrize("inputs, keywords, error, message", [
    ([1.0, 2.0, 3.0], {}, ValueError,
     "inputs: one row \\(a 1-D array\\) holds one value per input; found 3 values, the system has 2 inputs"),
    (5.0, {}, ValueError, "inputs: expected a 2-D array .* found a single number"),
    # An id column or a split decimal comma would shift every value: one column per input.
    ([[1, 5, 5]], {}, ValueError, "inputs: row 1 has 3 columns, the system has 2 inputs: service, food"),
    ([[5]], {}, ValueError, "inputs: row 1 has 1 column, the system has 2 inputs: service, food"),
    (np.zeros((1, 2, 1)), {}, ValueError, "inputs: expected a 2-D array"),
    ([[1 + 2j, 0]], {}, TypeError, "inputs: expected real numbers"),
    ([["1", "2"]], {}, TypeError, "inputs: expected real numbers"),
    ([[1, 2]], {"out_of_range": "warning"}, ValueError, "out_of_range: expected one of 'off', 'warn', 'error'"),
    ([[1, 2]], {"empty_output": 2}, ValueError, "empty_output: expected one of"),
    ([[1, 2]], {"results": "crisp_outputs"}, ValueError, "results: expected one of 'crisp', 'all'"),
    ([[1, 2]], {"num_samples": "101"}, TypeError, "num_samples: expected a whole number"),
    ([[1, 2]], {"num_samples": True}, TypeError, "num_samples: expected a whole number"),
    ([[1, 2]], {"num_samples": 10.7}, ValueError, "num_samples: expected a whole number, found 10.7"),
    ([[1, 2]], {"num_samples": 1}, ValueError, "num_samples: expected a whole number from 2 to 2147483647, found 1"),
    ([[1, 2]], {"num_samples": 2**31}, ValueError, "num_samples: expected a whole number from 2"),
    ([[1, 2]], {"functions": [("f", abs)]}, TypeError, "functions: expected a dict"),
    ([[1, 2]], {"functions": {"f": 1}}, TypeError, "functions: 'f' is not callable"),
    ([[1, 2]], {"functions": {1: abs}}, TypeError, "functions: names must be str"),
    ([[1, 2]], {"functions": {"trimf": abs}}, ValueError, "functions: 'trimf' is a built-in membership function"),
    ([[1, 2]], {"functions": {"centroid": abs}}, ValueError, "functions: 'centroid' is a built-in"),
])
def test_meaningless_arguments_are_refused_before_the_call(inputs, keywords, error, message):
    with pytest.raises(error, match=f"^{message}"):
        vondrel.evaluate(DATA / "tipper.json", inputs, **keywords)


def test_a_system_that_is_neither_dict_nor_path_is_a_type_error():
    with pytest.raises(TypeError, match="^system: expected a System, a dict, the path"):
        vondrel.evaluate(42, [[1, 2]])


@pytest.mark.parametrize("inputs, keywords, identifier", [
    ([[11.0, 2.0]], {"out_of_range": "error"}, "vondrel:diagnostic:diagVondrel_OutOfRangeInput"),
])
def test_host_errors_raise_evaluation_error_with_their_identifier(inputs, keywords, identifier, no_leaks):
    with pytest.raises(vondrel.EvaluationError) as raised:
        vondrel.evaluate(DATA / "tipper.json", inputs, **keywords)
    assert raised.value.identifier == identifier
    assert not isinstance(raised.value, vondrel.InvalidSystemError)
    assert raised.value.message == str(raised.value) and raised.value.message


def test_the_gil_is_released_while_the_core_runs_without_callables():
    # This thread can only see the flag set if the evaluating thread let go of the GIL.
    inputs = np.asfortranarray(np.tile(rows("tipper"), (20000, 1)))
    seen_running = False
    worker = threading.Thread(target=vondrel.evaluate, args=(DATA / "tipper.json", inputs))
    worker.start()
    while worker.is_alive():
        seen_running = seen_running or _vondrel._gateway_running_without_gil()
    worker.join()
    assert seen_running


def test_errors_and_warnings_pickle_with_their_identifier():
    # They cross process boundaries (multiprocessing) whole.
    with pytest.raises(vondrel.EvaluationError) as raised:
        vondrel.evaluate(DATA / "tipper.json", [[11.0, 2.0]], out_of_range="error")
    for original in (raised.value, vondrel.InvalidSystemError("at rule 1", "vondrel:system:badAntecedent"),
                     vondrel.FuzzyWarning("input 1 is 11", "vondrel:diagnostic:diagVondrel_OutOfRangeInput")):
        copy = pickle.loads(pickle.dumps(original))
        assert (type(copy), str(copy), copy.identifier) == (type(original), str(original), original.identifier)


def test_more_than_a_million_samples_warn_that_the_sums_lose_accuracy():
    with pytest.warns(vondrel.FuzzyWarning, match="above 1000000") as caught:
        vondrel.evaluate(DATA / "sugeno.json", [[1.0, 2.0]], num_samples=10**6 + 1)
    assert "vondrel:option:manySamples" in [w.message.identifier for w in caught]


@pytest.mark.parametrize("threads", [1, 4])
def test_ctrl_c_stops_a_long_evaluation_between_blocks_leaving_nothing_of_it(threads):
    # Ten million rows at a thousand samples take many seconds; SIGINT a moment after the start
    # must end the call with KeyboardInterrupt long before, the outputs all NaN.
    system = vondrel.System(REPOSITORY / "bench" / "systems" / "mamdani-large.json")
    inputs = np.asfortranarray(np.tile(np.float32([0.3, 0.6, 0.2, 0.9]), (10**7, 1)))
    out = np.zeros((len(inputs), len(system.output_names)), np.float32, order="F")
    with interrupted_after(0.2) as took:
        system.evaluate(inputs, num_samples=1001, out=out, threads=threads)
    assert took[0] < 2.0
    assert np.isnan(out).all()
