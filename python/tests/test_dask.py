"""vondrel.dask on a LocalCluster of four worker processes (loopback only): the bits of one local
call, diagnostics in row order with their rows, the first error in row order, a worker lost in
the middle, DataFrames matched by column name, explain, and the files read and written."""

import os
import pathlib
import time
import warnings

import numpy as np
import pytest

import dask
import dask.array as da
import dask.dataframe as dd
import pandas as pd
from distributed import Client, LocalCluster

import vondrel
import vondrel.dask as vdask
from conftest import REPOSITORY, assert_same_bits, interrupted_after

TIPPER = REPOSITORY / "examples" / "tipper.json"
MAMDANI_LARGE = REPOSITORY / "bench" / "systems" / "mamdani-large.json"
OUT_OF_RANGE = "vondrel:diagnostic:diagVondrel_OutOfRangeInput"
NO_RULE_FIRED = "vondrel:diagnostic:warnVondrel_NoRuleFired"
EMPTY_SET = "vondrel:diagnostic:warnVondrel_ZeroMembershipValue"
REDUNDANT = "fuzzy:general:warnShape_RedundantParamValues"

# One input whose only function covers [0, 4], one rule acting on no output: a value in (0, 4)
# leaves the output set empty, one in [4, 10] fires no rule, one above 10 is also out of range.
SPARSE = {
    "type": "mamdani",
    "input": [{"name": "x", "range": [0, 10], "mf": [{"type": "trimf", "params": [0, 2, 4]}]}],
    "output": [{"name": "y", "range": [0, 1], "mf": [{"type": "trimf", "params": [0, 0.5, 1]}]}],
    "rule": [{"antecedent": [1], "consequent": [0]}],
}


@pytest.fixture(scope="module")
def client():
    with LocalCluster(n_workers=4, threads_per_worker=1, processes=True, host="127.0.0.1",
                      dashboard_address="127.0.0.1:0", silence_logs=40) as cluster, Client(cluster) as client:
        yield client


def recording(compute):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = compute()
    assert all(w.category is vondrel.FuzzyWarning for w in caught), [(w.category, str(w.message)) for w in caught]
    return result, [w.message for w in caught]


def shipments(client):
    return client.run(lambda: __import__("vondrel.dask").dask._shipments_received)


def test_ten_million_rows_in_16_chunks_give_the_bits_of_one_local_call(client):
    x = da.random.RandomState(7).uniform(0, 10, size=(10_000_000, 2), chunks=(625_000, 2)).astype(np.float32)
    before = shipments(client)
    y = vdask.evaluate(TIPPER, x)
    assert isinstance(y, da.Array) and y.shape == (10_000_000, 1) and y.numblocks == (16, 1)
    outputs, raised = recording(y.compute)
    after = shipments(client)
    assert raised == []
    # The system went to every worker at most once for the 16 chunks.
    assert all(after[w] - before[w] <= 1 for w in after) and sum(after.values()) > sum(before.values())
    assert_same_bits(outputs, vondrel.evaluate(TIPPER, x.compute()))


@pytest.mark.parametrize("make, threads", [
    (lambda: vondrel.System(TIPPER), 3), (lambda: vondrel.load(TIPPER), 0), (lambda: TIPPER.read_text(), None)])
def test_any_form_of_system_and_threads_per_chunk_give_the_same_bits(client, make, threads):
    x = da.random.RandomState(3).uniform(-1, 11, size=(300_000, 2), chunks=(50_000, 2)).astype(np.float32)
    y = vdask.evaluate(make(), x, out_of_range="off", threads=threads)
    assert_same_bits(y.compute(), vondrel.evaluate(TIPPER, x.compute(), out_of_range="off"))


def sparse_rows():
    # Under SPARSE with empty_output off: 2 is quiet, 5 fires no rule, 11 and 12 are also out of
    # range. Reports in most of the 7 chunks of 3 rows, at chunk edges too; the last chunk is short.
    return np.array([[5], [2], [2], [11], [2], [5], [2], [2], [2], [2], [2], [5], [12], [2], [2],
                     [5], [2], [2], [5], [5]], dtype=np.float32)


def local_warnings(system, rows, **options):
    _, raised = recording(lambda: vondrel.evaluate(system, rows, **options))
    return [(w.identifier, str(w)) for w in raised]


@pytest.mark.parametrize("redundant", [False, True])
def test_warnings_come_back_in_row_order_with_their_rows(client, redundant):
    system = {**SPARSE, "output": [dict(SPARSE["output"][0])]}
    if redundant:  # a warning about the sampling of an output, once per call
        system["output"][0]["mf"] = [{"type": "gaussmf", "params": [0.2, 0.5, 99]}]
    rows = sparse_rows()
    y = vdask.evaluate(system, da.from_array(rows, chunks=(3, 1)), empty_output="off")
    outputs, raised = recording(y.compute)
    local, local_raised = recording(lambda: vondrel.evaluate(system, rows, empty_output="off"))
    assert_same_bits(outputs, local)
    assert [(w.identifier, str(w)) for w in raised] == [(w.identifier, str(w)) for w in local_raised]
    # One warning per identifier, with the rows (from 1) of every report in row order.
    values = rows[:, 0].tolist()
    expected = {NO_RULE_FIRED: [r + 1 for r, v in enumerate(values) if v >= 4],
                OUT_OF_RANGE: [r + 1 for r, v in enumerate(values) if v > 10]}
    if redundant:
        expected[REDUNDANT] = []
    assert {w.identifier: w.rows.tolist() for w in raised} == expected
    assert [w.count for w in raised] == [len(expected[w.identifier]) or 1 for w in raised]


def test_an_error_in_a_chunk_raises_the_first_error_in_row_order(client):
    rows = np.full((40, 1), 2, dtype=np.float32)
    rows[[9, 13, 25, 38], 0] = [8, 11, 12, 13]  # no rule fires from 9 on; out of range from 13
    data = da.from_array(rows, chunks=(5, 1))
    for options, row, identifier in [
        ({"out_of_range": "error"}, 14, OUT_OF_RANGE),
        ({"no_rule_fired": "error"}, 10, "vondrel:diagnostic:errVondrel_NoRuleFired"),
    ]:
        with warnings.catch_warnings(record=True) as caught:
            warnings.simplefilter("always")
            with pytest.raises(vondrel.EvaluationError) as raised:
                vdask.evaluate(SPARSE, data, empty_output="off", **options).compute()
        with pytest.raises(vondrel.EvaluationError) as local, warnings.catch_warnings():
            warnings.simplefilter("ignore")
            vondrel.evaluate(SPARSE, rows, empty_output="off", **options)
        assert (raised.value.row, raised.value.identifier) == (row, identifier)
        assert (raised.value.identifier, str(raised.value)) == (local.value.identifier, str(local.value))
        # The warnings of the rows before the error, as the local call issues them.
        assert [(w.message.identifier, str(w.message)) for w in caught] == \
            local_warnings(SPARSE, rows[:row - 1], empty_output="off")


def _die_once(block, marker):
    # Ends the worker process the first time it runs: the nanny starts a new worker and the
    # scheduler runs the lost tasks again.
    if block.size == 0:  # dask's look at the function's result type
        return block
    try:
        fd = os.open(marker, os.O_CREAT | os.O_EXCL | os.O_WRONLY)
    except FileExistsError:
        return block
    os.close(fd)
    os._exit(1)


def test_a_worker_killed_during_the_computation_is_recovered_with_the_same_bits(client, tmp_path):
    x = da.random.RandomState(11).uniform(-1, 11, size=(200_000, 2), chunks=(12_500, 2)).astype(np.float32)
    marker = str(tmp_path / "killed")
    killer = x.map_blocks(_die_once, marker, meta=np.empty((0, 2), dtype=np.float32))
    outputs, raised = recording(vdask.evaluate(TIPPER, killer, out_of_range="off").compute)
    assert os.path.exists(marker)
    assert_same_bits(outputs, vondrel.evaluate(TIPPER, x.compute(), out_of_range="off"))
    client.wait_for_workers(4, timeout=60)


def test_a_dataframe_is_matched_by_column_name(client):
    rng = np.random.default_rng(5)
    service, food = rng.uniform(0, 10, 1000).astype(np.float32), rng.uniform(0, 10, 1000).astype(np.float32)
    # Other named columns (an id) are left out, as vondrel.evaluate leaves them out.
    frame = pd.DataFrame({"food": food, "id": np.arange(1000), "service": service}, index=pd.RangeIndex(1000, 2000))
    y = vdask.evaluate(TIPPER, dd.from_pandas(frame, npartitions=7))
    assert isinstance(y, dd.DataFrame) and list(y.columns) == ["tip"]
    result, raised = recording(y.compute)
    assert raised == [] and list(result.columns) == ["tip"] and result.index.equals(frame.index)
    expected = vondrel.evaluate(TIPPER, np.column_stack([service, food]))
    assert_same_bits(result.to_numpy(), expected)
    assert_same_bits(vdask.evaluate(TIPPER, da.from_array(np.column_stack([service, food]), chunks=100)).compute(),
                     expected)


@pytest.mark.parametrize("columns, words", [
    (["service"], 'lacks input "food"'),
    (["Service", "food"], r'^data: the DataFrame lacks input "service" \(it has "Service"\); the system has 2 inputs: service, food$'),
])
def test_dataframe_columns_that_do_not_match_are_refused(columns, words):
    frame = dd.from_pandas(pd.DataFrame({c: [1.0] for c in columns}), npartitions=1)
    with pytest.raises(ValueError, match=words):
        vdask.evaluate(TIPPER, frame)


def test_explain_gives_every_intermediate_result_of_any_row(client):
    x = np.random.default_rng(2).uniform(0, 10, size=(100, 2)).astype(np.float32)
    y = vdask.evaluate(TIPPER, da.from_array(x, chunks=(30, 2)), num_samples=51)
    frame = vdask.evaluate(TIPPER, dd.from_pandas(pd.DataFrame(x[:, ::-1], columns=["food", "service"]),
                                                  npartitions=3), num_samples=51)
    for row in (0, 31, 99):
        expected = vondrel.evaluate(TIPPER, x[:row + 1], results="all", num_samples=51)
        points = vondrel.explain(TIPPER, x[row], num_samples=51).output_sample_points
        for result in (y.explain(row), frame.explain(row)):
            assert_same_bits(result.row, x[row])
            assert_same_bits(result.output_sample_points, points)
            assert_same_bits(result.crisp_outputs, expected.crisp_outputs[row:])
            for name in vondrel.Results._fields[1:]:  # the last row's intermediate results
                assert_same_bits(getattr(result, name), getattr(expected, name))
    with pytest.raises(IndexError, match="row 100 is outside the dataset's 100 rows"):
        y.explain(100)


@pytest.mark.parametrize("how", ["persisted", "threads of this process"])
def test_persisted_or_without_a_cluster_the_bits_and_the_diagnostics_are_the_same(client, how):
    rows = sparse_rows()
    y = vdask.evaluate(SPARSE, da.from_array(rows, chunks=(4, 1)))
    if how == "persisted":
        y = y.persist()
        compute = y.compute
    else:
        def compute():
            warnings.filterwarnings("ignore", "Running on a single-machine scheduler")
            return y.compute(scheduler="threads")
    outputs, raised = recording(compute)
    local, local_raised = recording(lambda: vondrel.evaluate(SPARSE, rows))
    assert_same_bits(outputs, local)
    assert [(w.identifier, str(w)) for w in raised] == [(w.identifier, str(w)) for w in local_raised]


@pytest.mark.parametrize("kind, read_as", [
    ("npy", "npy"), ("csv", "csv"), ("zarr", "npy"), ("npy", "csv without names")])
def test_files_read_and_written_round_trip(client, tmp_path, kind, read_as):
    x = np.random.default_rng(9).uniform(0, 10, size=(2500, 2)).astype(np.float32)
    inputs = tmp_path / "inputs"
    inputs.mkdir()
    for i, start in enumerate(range(0, 2500, 1000)):
        if read_as == "npy":
            np.save(inputs / f"{i}.npy", x[start:start + 1000])
        else:  # the shortest texts of the singles read back to the same singles
            np.savetxt(inputs / f"{i}.csv", x[start:start + 1000], fmt="%s", comments="",
                       delimiter="," if read_as == "csv" else " ",
                       header="service,food" if read_as == "csv" else "")
    data = vdask.read(inputs, chunk_rows=400)
    assert isinstance(data, dd.DataFrame if read_as == "csv" else da.Array)
    if kind == "zarr":
        data = data.rechunk({0: 500})
    target = tmp_path / ("out.zarr" if kind == "zarr" else "out")
    vdask.write(vdask.evaluate(TIPPER, data), target, format=kind)
    expected = vondrel.evaluate(TIPPER, x)
    if kind == "zarr":
        import zarr
        written = zarr.open_array(str(target), mode="r")[:]
    elif kind == "npy":
        written = vdask.read(target).compute()
    else:
        written = vdask.read(target).compute().to_numpy(dtype=np.float32)
    assert_same_bits(written, expected)


@pytest.mark.parametrize("first, second, words", [
    ("service,food\n1,2\n", "service,drink\n5,6\n",
     "b.csv has the header 'service,drink', but {a} has the header 'service,food'; every file must name"),
    ("service,food\n1,2\n", "5,6\n",
     "b.csv has no header (its first line is '5,6'), but {a} has the header 'service,food'; give every file"),
    ("1,2\n", "service,food\n5,6\n", "b.csv has the header 'service,food', but {a} has no header"),
    ("service,food\n1,2\n", "service food\n5 6\n",
     "b.csv has the header 'service,food' separated by blanks, but {a} has the header 'service,food' separated by "
     "commas"),
    ("1,2\n", "1,2,3\n", "b.csv has no header (its first line is '1,2,3') with 3 columns, but {a} has no header"),
])
def test_csv_files_that_start_unlike_the_first_are_refused_naming_the_file_and_its_header(tmp_path, first, second,
                                                                                         words):
    (tmp_path / "a.csv").write_text(first)
    (tmp_path / "b.csv").write_text(second)
    with pytest.raises(ValueError) as raised:
        vdask.read(tmp_path)
    assert words.format(a=tmp_path / "a.csv") in str(raised.value)


def test_csv_files_with_one_header_in_another_order_are_matched_by_name_in_every_block(tmp_path):
    # 60 lines in blocks of about 3 lines: the blocks after a file's first read its own header.
    (tmp_path / "a.csv").write_text("service,food\n" + "".join(f"{k},{k + 100}\n" for k in range(60)))
    (tmp_path / "b.csv").write_text("food,service\n" + "".join(f"{k + 200},{k}\n" for k in range(60)))
    data = vdask.read(tmp_path, chunk_rows=3)
    assert data.npartitions >= 10
    with warnings.catch_warnings():
        warnings.filterwarnings("ignore", "Running on a single-machine scheduler")
        frame = data.compute(scheduler="sync")
    assert list(frame.columns) == ["service", "food"]
    assert frame["service"].tolist() == [float(k) for k in range(60)] * 2
    assert frame["food"].tolist() == [float(k + 100) for k in range(60)] + [float(k + 200) for k in range(60)]


# The second file's line 31 (of 41) is bad; blocks of about 4 lines put it far from its block's start.
@pytest.mark.parametrize("header, line, words", [
    ("service,food\n", "7,x", "line 31: could not convert string to float: 'x'"),
    ("", "7,x", "line 31: could not convert string to float: 'x'"),
    ("service,food\n", "7,8,9", "line 31: expected 2 fields, found 3"),
    ("", "7 8", "line 31: could not convert string to float: '7 8'"),
])
def test_a_bad_line_found_when_a_block_is_read_names_its_file_and_line(client, tmp_path, header, line, words):
    good = "".join(f"{k},{k}\n" for k in range(40))
    (tmp_path / "a.csv").write_text(header + good)
    rows = [f"{k},{k}" for k in range(40)]
    rows.insert(30 - (1 if header else 0), line)
    rows = rows[:40 - (1 if header else 0)]
    (tmp_path / "b.csv").write_text(header + "\n".join(rows) + "\n")
    data = vdask.read([tmp_path / "a.csv", tmp_path / "b.csv"], chunk_rows=4)
    for compute in (data.compute, lambda: vdask.evaluate(TIPPER, data).compute()):
        with pytest.raises(ValueError) as raised:
            compute()
        assert str(raised.value) == f"{tmp_path / 'b.csv'}, {words}"


def test_a_write_that_fails_leaves_nothing_and_never_replaces(client, tmp_path):
    rows = sparse_rows()
    target = tmp_path / "out"
    with pytest.raises(vondrel.EvaluationError) as raised:
        vdask.write(vdask.evaluate(SPARSE, da.from_array(rows, chunks=(4, 1)), out_of_range="error",
                                   no_rule_fired="off", empty_output="off"), target)
    assert raised.value.row == 4
    assert list(tmp_path.iterdir()) == []
    target.mkdir()
    with pytest.raises(FileExistsError):
        vdask.write(vdask.evaluate(SPARSE, da.from_array(rows, chunks=(4, 1))), target)


@pytest.mark.parametrize("data, error, words", [
    (da.zeros((4, 3), chunks=2), ValueError, "3 columns, the system has 2 inputs: service, food"),
    (dd.from_pandas(pd.DataFrame(np.zeros((4, 2))), npartitions=1), ValueError, "must be named after"),
    (da.zeros((4,), chunks=2), ValueError, "expected a 2-D array"),
    (np.zeros((4, 2)), TypeError, "expected a dask array or a dask DataFrame"),
    (dd.from_pandas(pd.DataFrame({"food": ["a"], "service": [1.0]}), npartitions=1), TypeError,
     "column 'food' holds object"),
])
def test_data_of_the_wrong_shape_or_kind_is_refused(data, error, words):
    with pytest.raises(error, match=words):
        vdask.evaluate(TIPPER, data)


def test_the_type_hints_of_vondrel_dask_resolve():
    import typing
    for name in ("evaluate", "explain", "read", "write"):
        assert "return" in typing.get_type_hints(getattr(vdask, name)), name
    typing.get_type_hints(vdask.Evaluation.explain)
    typing.get_type_hints(vdask.FrameEvaluation.explain)


def test_a_cancelled_computation_stops_its_running_chunks(client):
    # Four chunks of many seconds each (a large system sampled at ten thousand points), one per
    # worker. Cancelling (what Ctrl-C on the client does to its futures) frees every worker within
    # a few blocks of rows, not when its chunk would have ended.
    x = da.random.RandomState(3).uniform(0, 1, size=(1_600_000, 4), chunks=(400_000, 4)).astype(np.float32)
    future = client.compute(vdask.evaluate(MAMDANI_LARGE, x, num_samples=10001))
    deadline = time.monotonic() + 60
    while sum(len(keys) for keys in client.processing().values()) < 4 and time.monotonic() < deadline:
        time.sleep(0.05)
    time.sleep(0.5)
    future.cancel()
    started = time.monotonic()
    workers = list(client.scheduler_info()["workers"])
    client.gather([client.submit(abs, -k, workers=[w], pure=False) for k, w in enumerate(workers)])
    assert time.monotonic() - started < 3.0


@pytest.mark.filterwarnings("ignore:Running on a single-machine scheduler")
def test_ctrl_c_interrupts_a_computation_on_the_local_scheduler():
    # The chunks already running finish (each in a fraction of a second), the rest are never
    # started. Two workers, so that the whole computation (16 chunks, 8 rounds) outlasts the
    # signal on a machine of any number of cores.
    x = da.random.RandomState(5).uniform(0, 1, size=(3_200_000, 4), chunks=(200_000, 4)).astype(np.float32)
    y = vdask.evaluate(MAMDANI_LARGE, x, num_samples=1001)
    with interrupted_after(0.2) as took:
        y.compute(scheduler="threads", num_workers=2)
    assert took[0] < 1.0


def dask_blocks():
    """Every Python block of the README and docs/dask.md that uses vondrel.dask."""
    import re
    blocks = []
    for page in ("README.md", "docs/dask.md"):
        for k, block in enumerate(re.findall(r"```python\n(.*?)```", (REPOSITORY / page).read_text(), re.S)):
            if "vondrel.dask" in block:
                blocks.append(pytest.param(block, id=f"{page}-{k}"))
    return blocks


@pytest.mark.parametrize("block", dask_blocks())
def test_a_dask_block_of_the_docs_runs_as_pasted_into_a_script(block, tmp_path):
    # A script's worker processes import it: a cluster started outside the main-module guard
    # would start again in every worker, for ever (the time limit turns that into a failure).
    import subprocess
    import sys
    script = tmp_path / "pasted.py"
    script.write_text(block)
    done = subprocess.run([sys.executable, str(script)], cwd=REPOSITORY, capture_output=True, text=True,
                          timeout=120, env=dict(os.environ, PYTHONPATH=str(pathlib.Path(vondrel.__file__).parents[1])))
    assert done.returncode == 0, done.stderr[-2000:]
    assert "Restarting worker" not in done.stderr
