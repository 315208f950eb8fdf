"""Evaluating a dataset on a Dask cluster with the bits of one local call.

    import dask.array as da, vondrel.dask
    from distributed import Client, LocalCluster

    client = Client(LocalCluster(n_workers=4, threads_per_worker=1))
    x = vondrel.dask.read("inputs/")                    # a folder of .npy or CSV files, or one file
    y = vondrel.dask.evaluate("tipper.json", x)         # lazy: a dask array of crisp outputs
    y.compute()                                         # float32, rows x outputs
    vondrel.dask.write(y, "outputs.zarr")               # or a folder of .npy / CSV chunks
    y.explain(12345)                                    # every intermediate result of one row

Each chunk of the data is one evaluation of the system on a worker, so every output has the bits
one call of vondrel.evaluate on the whole dataset gives. The system travels to each worker once
(it is one value of the task graph that every chunk depends on) and is prepared there once.

Diagnostics come back with the results: computing an evaluation (its .compute(), dask.compute or
write()) issues the warnings of every chunk on the calling side as one call on the whole dataset
would issue them: one FuzzyWarning per identifier with its count and its rows in row order; in
error mode the first error in row order is raised and nothing is returned. Those rows are counted
from 1 over the whole dataset, as vondrel.evaluate counts them; explain() takes a position from 0,
as x[row] does.
Other computations built on an evaluation (a slice of it, da.store, its sum) are plain dask
arrays: they give the same bits, but their diagnostics stay on the workers.
"""

import glob
import hashlib
import io
import numbers
import os
import pickle
import shutil
import sys
import threading
import uuid
import warnings
from collections.abc import Sequence
from typing import Any, Literal, Optional

import numpy as np

import dask
import dask.array as da
from dask.base import tokenize
from dask.core import flatten, get_dependencies
from dask.utils import ensure_dict
from dask.highlevelgraph import HighLevelGraph, MaterializedLayer

import vondrel
from vondrel import _errors, _options, _system
from vondrel import System  # noqa: F401  (the name vondrel.SystemLike refers to, for type hints)
from vondrel._inputs import _input_positions

__all__ = ["evaluate", "explain", "read", "write", "Evaluation", "FrameEvaluation"]

_SYSTEM_PREFIX = "vondrel-system-"
_OUTPUTS_PREFIX = "vondrel-outputs-"



# ---------------------------------------------------------------------------------------------
# The system as it travels to the workers.

class _Shipment:
    """The system as one value of the task graph: its JSON text, with a digest.
    Unpickled once on each worker that runs a chunk; the prepared system is kept per worker
    process under the digest, so several evaluations of one system prepare it once."""

    def __init__(self, text):
        self.text = text
        self.digest = hashlib.sha256(text.encode("utf-8")).hexdigest()[:32]

    def __getstate__(self):
        return {"text": self.text, "digest": self.digest}

    def __setstate__(self, state):
        self.__dict__.update(state)
        global _shipments_received
        with _prepared_lock:
            _shipments_received += 1

    def prepared(self):
        with _prepared_lock:
            found = _prepared.get(self.digest)
            if found is None:
                if len(_prepared) >= _PREPARED_KEPT:
                    _prepared.pop(next(iter(_prepared)))
                found = _prepared[self.digest] = _ChunkEvaluator(self.text)
            return found


# Per worker process: the prepared systems by digest (a few, oldest dropped first) and how many
# shipments arrived (read by the tests through Client.run).
_PREPARED_KEPT = 8
_prepared = {}
_prepared_lock = threading.Lock()
_shipments_received = 0


class _ChunkEvaluator:
    """Evaluates one chunk of rows with the system prepared once (a vondrel.System), giving
    every warning and the error with the row the host names."""

    def __init__(self, text):
        self._system = vondrel.System(text)

    def evaluate(self, matrix, options):
        """(crisp outputs or None, warnings, error as (row within the chunk from 0, identifier,
        message) or None). The warnings are (outside, grouped): those about the call as a whole
        as [(identifier, message)] in order, and those of the rows per identifier as
        [(identifier, first message, int64 array of the rows within the chunk from 0)], in the
        order of each identifier's first one."""
        matrix = _system._input_matrix(self._system._prepared, matrix)
        values, raised, error = vondrel._vondrel.evaluate(
            self._system._prepared, matrix, options.num_samples, *options.modes, False, None,
            options.threads, False, _cancellation())
        if error is None:
            return values[0], raised, None
        identifier, message, _, row = error
        return None, raised, (row if row >= 0 else 0, identifier, message)


def _cancellation():
    """What tells a chunk's evaluation, between its blocks of rows, that its scheduler cancelled
    its task: on a distributed worker, the task's key released (its result is wanted no more, as
    when the computation was interrupted), and the evaluation stops; None elsewhere (the local
    schedulers stop handing out chunks, and a chunk already running finishes)."""
    try:
        from distributed.worker import thread_state
        worker, key = thread_state.execution_state["worker"], thread_state.key
    except (ImportError, AttributeError, KeyError):
        return None

    def cancelled():
        task = worker.state.tasks.get(key)
        return task is None or task.state in ("cancelled", "released", "forgotten")
    return cancelled


class _Options:
    """The evaluation options every chunk is evaluated with; hashable into the graph's names."""

    def __init__(self, num_samples, out_of_range, no_rule_fired, empty_output, threads):
        self.num_samples = _options._num_samples(num_samples)
        self.modes = tuple(_options._choice(name, mode, _options._DIAGNOSTIC_MODES) for name, mode in (
            ("out_of_range", out_of_range), ("no_rule_fired", no_rule_fired),
            ("empty_output", empty_output)))
        # One thread per chunk unless asked: the workers' own threads run chunks side by side.
        self.threads = 1 if threads is None else _options._threads(threads)

    def keywords(self):
        return dict(num_samples=self.num_samples, out_of_range=self.modes[0],
                    no_rule_fired=self.modes[1], empty_output=self.modes[2], threads=self.threads)

    def __dask_tokenize__(self):
        return (self.num_samples, self.modes, self.threads)


# ---------------------------------------------------------------------------------------------
# One chunk on a worker.

class _Chunk:
    """What one chunk's evaluation gives: the crisp outputs (a float32 array, or a pandas frame
    with the output names as columns), the number of rows, its warnings and its error (rows
    counted within the chunk)."""

    __slots__ = ("outputs", "rows", "warnings", "error")

    def __init__(self, outputs, rows, warnings, error):
        self.outputs, self.rows, self.warnings, self.error = outputs, rows, warnings, error

    def __getstate__(self):
        return (self.outputs, self.rows, self.warnings, self.error)

    def __setstate__(self, state):
        self.outputs, self.rows, self.warnings, self.error = state


def _register_transport():
    """Chunks travel between processes with their outputs as frames of their own, as dask sends
    a bare array, rather than inside one pickle."""
    try:
        from distributed.protocol import dask_deserialize, dask_serialize, deserialize, serialize
    except ImportError:  # dask without distributed: chunks never leave the process
        return

    @dask_serialize.register(_Chunk)
    def _serialize_chunk(chunk):
        header, frames = serialize(chunk.outputs, on_error="raise")
        return {"outputs": header, "rest": pickle.dumps((chunk.rows, chunk.warnings, chunk.error))}, frames

    @dask_deserialize.register(_Chunk)
    def _deserialize_chunk(header, frames):
        return _Chunk(deserialize(header["outputs"], frames), *pickle.loads(header["rest"]))


_register_transport()


def _evaluate_block(shipment, block, options):
    if isinstance(block, _Chunk):  # the outputs of another evaluation computed alongside
        block = _outputs_of(block)
    crisp, found, error = shipment.prepared().evaluate(np.asarray(block), options)
    return _Chunk(crisp, block.shape[0], found, error)


def _evaluate_partition(shipment, frame, names, output_names, options):
    import pandas as pd
    if isinstance(frame, _Chunk):
        frame = _outputs_of(frame)
    crisp, found, error = shipment.prepared().evaluate(frame[list(names)].to_numpy(), options)
    outputs = None
    if error is None:
        outputs = pd.DataFrame(crisp, index=frame.index, columns=list(output_names), copy=False)
    return _Chunk(outputs, len(frame), found, error)


def _outputs_of(chunk):
    """The outputs of a chunk for computations built on an evaluation, or its error (without a
    row: where the chunk lies in the dataset is not known here)."""
    if chunk.error is not None:
        row, identifier, message = chunk.error
        error = _errors._error(identifier, message)
        error.row = None
        raise error
    return chunk.outputs


def _keep_chunk(chunk):
    return chunk


# ---------------------------------------------------------------------------------------------
# Gathering the chunks on the calling side.

def _diagnose(chunks):
    """Issues the warnings of the chunks as one call on the whole dataset would: one
    FuzzyWarning per identifier, in the order of each identifier's first warning, with its count
    and rows (counted from 1), also when an error ends the evaluation; then raises the first
    error in row order, with its row (``.row``, counted from 1 as the rows of the warnings)
    in front of its message."""
    offset = 0
    issued_per_call = False
    # identifier: [first message, first row from 0 or None, count, arrays of rows from 1]
    groups = {}

    def add(identifier, message, row, count, rows=None):
        group = groups.setdefault(identifier, [message, row, 0, []])
        group[2] += count
        if rows is not None:
            group[3].append(rows)

    try:
        for chunk in chunks:
            per_call, grouped = chunk.warnings
            if not issued_per_call:
                # The warnings of a call as a whole come once, as from one call.
                for identifier, message in per_call:
                    add(identifier, message, None, 1)
            issued_per_call = issued_per_call or bool(per_call)
            for identifier, message, rows in grouped:
                add(identifier, message, offset + int(rows[0]), len(rows), rows + (offset + 1))
            if chunk.error is not None:
                row, identifier, message = chunk.error
                error = _errors._error(identifier, f"row {offset + row + 1}: {message}")
                error.row = offset + row + 1
                raise error
            offset += chunk.rows
    finally:
        for identifier, (message, row, count, arrays) in groups.items():
            rows = np.concatenate(arrays) if arrays else np.empty(0, np.int64)
            _warn(identifier, _errors._warning_text(message, -1 if row is None else row + 1, count, rows),
                  count, rows)


def _warn(identifier, message, count, rows):
    warning = vondrel.FuzzyWarning(message, identifier, count, rows)
    warnings.warn(warning, stacklevel=_caller_level())


_LIBRARY_MODULES = ("vondrel", "dask", "distributed", "tornado", "asyncio", "concurrent", "threading")


def _caller_level():
    """The stack level of the first caller outside vondrel and dask's compute machinery, so that
    a warning points at the line that asked for the result."""
    frame, level = sys._getframe(2), 2
    while frame is not None:
        module = frame.f_globals.get("__name__", "")
        if module.split(".")[0] not in _LIBRARY_MODULES:
            return level
        frame, level = frame.f_back, level + 1
    return 2


def _finalize_array(results):
    chunks = [row[0] for row in results]
    if chunks and not isinstance(chunks[0], _Chunk):  # computed without our optimisation
        return np.concatenate(chunks, axis=0)
    _diagnose(chunks)
    return np.concatenate([c.outputs for c in chunks], axis=0)


def _finalize_frame(results):
    import pandas as pd
    if results and not isinstance(results[0], _Chunk):
        return pd.concat(results)
    _diagnose(results)
    return pd.concat([c.outputs for c in results])


def _rewrite_outputs(dsk, keys):
    """The graph with the tasks of the wanted output keys of evaluations giving the whole chunk
    (outputs and diagnostics) instead of the outputs alone."""
    wanted = set(flatten(keys))

    def whole(task):
        inner = task[1]  # the chunk's evaluation, or the key of a persisted chunk
        return inner if isinstance(inner, tuple) and inner and callable(inner[0]) else (_keep_chunk, inner)

    def rewrite(layer):
        return {key: whole(task) if key in wanted and isinstance(task, tuple) and task
                and task[0] is _outputs_of else task for key, task in layer.items()}

    if isinstance(dsk, HighLevelGraph):
        layers = {name: MaterializedLayer(rewrite(layer)) if name.startswith(_OUTPUTS_PREFIX) else layer
                  for name, layer in dsk.layers.items()}
        return HighLevelGraph(layers, dsk.dependencies)
    return rewrite(dict(dsk))


def _fuse_inputs(dsk, keys):
    """The graph with each chunk's input task run inside the chunk's evaluation when nothing
    else needs it, as dask fuses a linear chain: the chunks depend on the system as well, which
    keeps dask's own fusion from taking them."""
    dsk = dict(ensure_dict(dsk))
    wanted = set(flatten(keys))
    dependents = {}
    for key, task in dsk.items():
        for dependency in get_dependencies(dsk, task=task):
            dependents[dependency] = dependents.get(dependency, 0) + 1
    for key in wanted:
        task = dsk.get(key)
        if not (isinstance(task, tuple) and task and task[0] in (_evaluate_block, _evaluate_partition)):
            continue
        source = task[2]
        if isinstance(source, list) or source in wanted or dependents.get(source) != 1:
            continue
        inner = dsk.get(source)
        if isinstance(inner, tuple) and inner and callable(inner[0]):
            dsk[key] = task[:2] + (inner,) + task[3:]
            del dsk[source]
    return dsk


def _optimize_array(dsk, keys, **kwargs):
    from dask.array.optimization import optimize
    return _fuse_inputs(optimize(_rewrite_outputs(dsk, keys), keys, **kwargs), keys)


def _optimize_frame(dsk, keys, **kwargs):
    from dask.dataframe.optimize import optimize
    return _fuse_inputs(optimize(_rewrite_outputs(dsk, keys), keys, **kwargs), keys)


def _graph(data, name, system_key, shipment, tasks):
    """The graph of an evaluation: the data's, the system as one value, and one task per chunk
    (the chunk's evaluation inside the taking of its outputs, so that a chunk is one task)."""
    layers = dict(data.dask.layers)
    dependencies = dict(data.dask.dependencies)
    layers[system_key] = MaterializedLayer({system_key: shipment})
    dependencies[system_key] = set()
    layers[name] = MaterializedLayer({key: (_outputs_of, task) for key, task in tasks.items()})
    dependencies[name] = {data._name if hasattr(data, "_name") else data.name, system_key}
    return HighLevelGraph(layers, dependencies)


class Evaluation(da.Array):
    """The crisp outputs of an evaluation, a dask array (rows x outputs, float32) computed chunk
    by chunk on the workers. Computing it issues the diagnostics of every chunk in row order
    (compute(optimize_graph=False) gives the outputs alone: the diagnostics are gathered by this
    type's graph optimisation); explain(row) gives every intermediate result of one row."""

    def __new__(cls, graph, name, chunks, meta, source):
        self = super().__new__(cls, graph, name, chunks, dtype=np.float32, meta=meta)
        self._vondrel_source = source
        return self

    __dask_optimize__ = staticmethod(_optimize_array)

    def __dask_postcompute__(self):
        return _finalize_array, ()

    def __dask_postpersist__(self):
        return _rebuild_array, (self.name, self.chunks, self._meta, self._vondrel_source)

    def explain(self, row: int) -> vondrel.Explanation:
        """Every intermediate result of the row at this position of the dataset, counted from 0
        as x[row] is (a warning's row r, counted from 1, is explain(r - 1)): the
        vondrel.Explanation that System.explain gives for that row, under the evaluation's
        options."""
        return self._vondrel_source.explain(row)


def _rebuild_array(dsk, name, chunks, meta, source, rename=None):
    # The persisted keys hold whole chunks: a new layer takes their outputs.
    if rename:
        name = rename.get(name, name)
    new_name = _OUTPUTS_PREFIX + tokenize(name, "persisted")
    keys = [(name, i, 0) for i in range(len(chunks[0]))]
    layer = {(new_name, i, 0): (_outputs_of, key) for i, key in enumerate(keys)}
    graph = HighLevelGraph({name: MaterializedLayer(dict(dsk)), new_name: MaterializedLayer(layer)},
                           {name: set(), new_name: {name}})
    return Evaluation(graph, new_name, chunks, meta, source)


try:
    import dask.dataframe as _dd
except ImportError:  # pandas missing: arrays only
    _dd = None

if _dd is not None:
    class FrameEvaluation(_dd.DataFrame):
        """The crisp outputs of an evaluation of a dask DataFrame: a dask DataFrame with the
        output names as columns and the input's index, computed partition by partition on the
        workers. Computing it issues the diagnostics of every partition in row order;
        explain(row) gives the six results of one row (its position, counted from 0)."""

        def __init__(self, graph, name, meta, divisions, source):
            super().__init__(graph, name, meta, divisions)
            self._vondrel_source = source

        __dask_optimize__ = staticmethod(_optimize_frame)

        def __dask_postcompute__(self):
            return _finalize_frame, ()

        def __dask_postpersist__(self):
            return _rebuild_frame, (self._name, self._meta, self.divisions, self._vondrel_source)

        def explain(self, row: int) -> vondrel.Explanation:
            """Every intermediate result (a vondrel.Explanation) of the row at this position of
            the dataset, counted from 0, as Evaluation.explain."""
            return self._vondrel_source.explain(row)

    def _rebuild_frame(dsk, name, meta, divisions, source, rename=None):
        if rename:
            name = rename.get(name, name)
        new_name = _OUTPUTS_PREFIX + tokenize(name, "persisted")
        layer = {(new_name, i): (_outputs_of, (name, i)) for i in range(len(divisions) - 1)}
        graph = HighLevelGraph({name: MaterializedLayer(dict(dsk)), new_name: MaterializedLayer(layer)},
                               {name: set(), new_name: {name}})
        return FrameEvaluation(graph, new_name, meta, divisions, source)
else:
    FrameEvaluation = None


# ---------------------------------------------------------------------------------------------
# Building an evaluation.

class _Source:
    """What explain() needs: the system, the data and the options."""

    def __init__(self, system, data, names, output_names, options):
        self.system, self.data, self.names, self.options = system, data, names, options
        self.output_names = output_names

    def explain(self, row):
        if isinstance(row, bool) or not isinstance(row, numbers.Integral):
            raise TypeError(f"row: expected a whole number, found {type(row).__name__}")
        row = int(row)
        if self.names is None:
            data = self.data
            if any(np.isnan(n) for n in data.chunks[0]):
                data = data.compute_chunk_sizes()
            total = data.shape[0]
            if not 0 <= row < total:
                raise IndexError(f"row {row} is outside the dataset's {total} rows (positions from 0)")
            values = np.asarray(data[row:row + 1].compute())
        else:
            lengths = self.data.map_partitions(len).compute().tolist()
            if not 0 <= row < sum(lengths):
                raise IndexError(f"row {row} is outside the dataset's {sum(lengths)} rows (positions from 0)")
            part = 0
            start = 0
            while row >= start + lengths[part]:
                start += lengths[part]
                part += 1
            frame = self.data.get_partition(part).compute()
            values = frame[list(self.names)].iloc[row - start:row - start + 1].to_numpy()
        keywords = self.options.keywords()
        del keywords["threads"]
        return self.system.explain(values[0], **keywords)




def _columns(prepared, labels, count):
    """The column of each input, matched as vondrel.evaluate matches a DataFrame's columns
    (labels: found by name, other named columns left out) or an array's (None)."""
    if labels is not None:
        return _input_positions(list(prepared.input_names), labels, "data: the DataFrame")
    try:
        return vondrel._vondrel.match_columns(prepared, labels, count)
    except vondrel._vondrel.HostError as exc:
        raise ValueError(exc.args[1]) from None


def evaluate(system: vondrel.SystemLike, data: "da.Array | _dd.DataFrame", *, num_samples: float = 101,
             out_of_range: vondrel.DiagnosticMode = "warn", no_rule_fired: vondrel.DiagnosticMode = "warn",
             empty_output: vondrel.DiagnosticMode = "warn",
             threads: Optional[int] = None) -> "Evaluation | FrameEvaluation":
    """Evaluates a system (a vondrel.System, or what makes one: the path of a system file, a dict
    as vondrel.load() returns or JSON text) on a
    dask array (rows x inputs, any real dtype, converted to float32 chunk by chunk as
    vondrel.evaluate converts) or a dask DataFrame (its columns matched to the system's input
    names, in any order). Returns lazily an Evaluation (a dask array of rows x outputs, float32,
    chunked as the data's rows) or a FrameEvaluation (a dask DataFrame with the output names as
    columns and the data's index).

    num_samples, out_of_range, no_rule_fired, empty_output: as for vondrel.evaluate, for every
    chunk. threads: how many threads evaluate each chunk (default 1, since the workers' own
    threads evaluate chunks side by side; 0 for every core of the worker's machine).

    Computing the result issues the warnings of every chunk as one vondrel.evaluate call on the
    whole dataset would: one vondrel.FuzzyWarning per identifier, with .count and .rows (counted
    from 1 over the dataset, in row order; a warning about the system as a whole counts once and
    has no row). With a diagnostic in "error" mode the first error in row order is raised as
    vondrel.EvaluationError with .row (from 1, also in its message), after the warnings of the
    rows before it, and nothing is returned.
    """
    options = _Options(num_samples, out_of_range, no_rule_fired, empty_output, threads)
    # Made here, so that a system that cannot be evaluated is refused before any chunk runs.
    system = vondrel.System(system)
    prepared = system._prepared
    output_names = list(system.output_names)
    shipment = _Shipment(system.to_json())
    system_key = _SYSTEM_PREFIX + shipment.digest

    if _dd is not None and isinstance(data, _dd.DataFrame):
        labels = list(data.columns)
        names = [labels[column] for column in _columns(prepared, labels, len(labels))]
        for label in names:
            if data.dtypes[label].kind not in "biuf":
                raise TypeError(f"data: column {label!r} holds {data.dtypes[label]}, expected real numbers")
        token = tokenize(shipment.digest, data._name, options)
        name = _OUTPUTS_PREFIX + token
        tasks = {(name, i): (_evaluate_partition, system_key, (data._name, i), tuple(names),
                             tuple(output_names), options) for i in range(data.npartitions)}
        import pandas as pd
        meta = pd.DataFrame({n: np.zeros(0, dtype=np.float32) for n in output_names},
                            index=data._meta.index, columns=output_names)
        return FrameEvaluation(_graph(data, name, system_key, shipment, tasks), name, meta, data.divisions,
                               _Source(system, data, names, output_names, options))

    if not isinstance(data, da.Array):
        raise TypeError(f"data: expected a dask array or a dask DataFrame, found {type(data).__name__}")
    if data.ndim != 2:
        raise ValueError(f"data: expected a 2-D array (one row per input vector), found {data.ndim}-D")
    if data.dtype.kind not in "biuf":
        raise TypeError(f"data: expected real numbers, found dtype {data.dtype}")
    _columns(prepared, None, data.shape[1])
    if data.numblocks[1] != 1:
        data = data.rechunk({1: -1})
    token = tokenize(shipment.digest, data.name, options)
    name = _OUTPUTS_PREFIX + token
    tasks = {(name, i, 0): (_evaluate_block, system_key, (data.name, i, 0), options)
             for i in range(data.numblocks[0])}
    chunks = (data.chunks[0], (len(output_names),))
    return Evaluation(_graph(data, name, system_key, shipment, tasks), name, chunks,
                      np.zeros((0, len(output_names)), dtype=np.float32),
                      _Source(system, data, None, output_names, options))


def explain(system: vondrel.SystemLike, data: "da.Array | _dd.DataFrame", row: int,
            **options: Any) -> vondrel.Explanation:
    """Every intermediate result (a vondrel.Explanation) of one row of a dataset (a dask array
    or DataFrame as evaluate() takes), at its position counted from 0; options as for
    evaluate()."""
    return evaluate(system, data, **options).explain(row)


# ---------------------------------------------------------------------------------------------
# Reading and writing.

_DEFAULT_CHUNK_ROWS = 1_000_000


def _files(path):
    """The files a path names: a folder's .npy or .csv files in name order, the matches of a
    pattern, a list of paths, or one file."""
    if isinstance(path, (list, tuple)):
        files = [os.fspath(p) for p in path]
    else:
        path = os.fspath(path)
        if os.path.isdir(path):
            found = {ext: sorted(glob.glob(os.path.join(glob.escape(path), "*" + ext)))
                     for ext in (".npy", ".csv")}
            if found[".npy"] and found[".csv"]:
                raise ValueError(f"{path}: the folder holds both .npy and .csv files; name the ones to read")
            files = found[".npy"] or found[".csv"]
            if not files:
                raise FileNotFoundError(f"{path}: the folder holds no .npy or .csv file")
        elif glob.has_magic(path):
            files = sorted(glob.glob(path))
            if not files:
                raise FileNotFoundError(f"{path}: no file matches")
        else:
            files = [path]
    kinds = {os.path.splitext(f)[1].lower() for f in files}
    if not files or len(kinds) != 1 or not kinds <= {".npy", ".csv"}:
        raise ValueError(f"expected .npy files or .csv files, one kind, found {sorted(kinds) or 'none'}")
    for f in files:
        if not os.path.isfile(f):
            raise FileNotFoundError(f"{f}: no such file")
    return files, kinds.pop()


def _npy_rows(path, start, stop):
    return np.array(np.load(path, mmap_mode="r", allow_pickle=False)[start:stop])


def _read_npy(files, chunk_rows):
    shapes, dtypes = [], []
    for f in files:
        header = np.load(f, mmap_mode="r", allow_pickle=False)
        if header.ndim != 2:
            raise ValueError(f"{f}: expected a 2-D array (rows x inputs), found {header.ndim}-D")
        if header.dtype.kind not in "biuf":
            raise TypeError(f"{f}: expected real numbers, found dtype {header.dtype}")
        shapes.append(header.shape)
        dtypes.append(header.dtype)
    columns = {s[1] for s in shapes}
    if len(columns) != 1:
        raise ValueError(f"the files have different numbers of columns: {sorted(columns)}")
    dtype = np.result_type(*dtypes)
    name = "vondrel-read-npy-" + tokenize(files, [os.path.getmtime(f) for f in files], chunk_rows)
    layer, chunks = {}, []
    for f, (rows, _) in zip(files, shapes):
        for start in range(0, rows, chunk_rows) if rows else [0]:
            stop = min(start + chunk_rows, rows)
            layer[(name, len(chunks), 0)] = (_npy_rows, os.path.abspath(f), start, stop)
            chunks.append(stop - start)
    graph = HighLevelGraph.from_collections(name, layer, dependencies=())
    array = da.Array(graph, name, (tuple(chunks), (columns.pop(),)), dtype=dtype)
    return array if array.dtype == dtype else array.astype(dtype)


def _csv_layout(path):
    """(separator, fields of the first line, whether they are names) of a file: numbers
    separated by commas or by blanks, and a first line of names skipped, as the command-line
    tool reads CSV."""
    with open(path, encoding="utf-8") as f:
        first = f.readline().strip()
    separator = "," if "," in first else r"\s+"
    fields = [field.strip() for field in (first.split(",") if separator == "," else first.split())]

    def number(text):
        try:
            float(text)
            return True
        except ValueError:
            return False

    return separator, fields, bool(fields) and not all(number(t) for t in fields)


def _shown_header(fields, named):
    return f"the header {','.join(fields)!r}" if named else f"no header (its first line is {','.join(fields)!r})"


def _check_same_layout(files):
    """Refuses a file whose first line is not laid out as the first file's: another header (the
    same names in another order are matched by name), a header where the first has none or
    none where it has one, another separator or number of columns. Every refusal names the
    file and its header, and the first file and its header."""
    layouts = [_csv_layout(f) for f in files]
    separator, fields, named = layouts[0]
    expected = f"{files[0]} has {_shown_header(fields, named)}"
    for f, (other_separator, other_fields, other_named) in zip(files[1:], layouts[1:]):
        found = f"{f} has {_shown_header(other_fields, other_named)}"
        if other_named != named:
            raise ValueError(f"{found}, but {expected}; give every file the same header, or none")
        if named and sorted(other_fields) != sorted(fields):
            raise ValueError(f"{found}, but {expected}; every file must name the same columns")
        if other_separator != separator:
            raise ValueError(f"{found} separated by {'commas' if other_separator == ',' else 'blanks'}, but "
                             f"{expected} separated by {'commas' if separator == ',' else 'blanks'}")
        if len(other_fields) != len(fields):
            raise ValueError(f"{found} with {len(other_fields)} columns, but {expected} with {len(fields)}")
    return separator, named


def _header_names(path, separator):
    """The column names of a file's first line, as pandas reads a header (quotes removed)."""
    import pandas as pd
    with open(path, "rb") as f:
        first = f.readline()
    return [str(name) for name in pd.read_csv(io.BytesIO(first), sep=separator, skipinitialspace=True,
                                              nrows=0).columns]


def _block_lines(path, start, stop, skip_header):
    """(bytes, offset) of the lines of a file that start at a byte in [start, stop), and the
    offset of the first of them; a line that starts in the block ends it whole, so the blocks of
    a file hold each of its lines once."""
    with open(path, "rb") as f:
        if start > 0:
            f.seek(start - 1)
            f.readline()  # the end of the line that the block before holds
        elif skip_header:
            f.readline()
        begin = f.tell()
        data = f.read(max(stop - begin, 0))
        if data and not data.endswith(b"\n"):
            data += f.readline()
    return data, begin


def _line_of(path, offset):
    """The number, from 1, of the line of a file that starts at byte `offset`."""
    count = 0
    with open(path, "rb") as f:
        while offset > 0:
            piece = f.read(min(offset, 1 << 20))
            if not piece:
                break
            count += piece.count(b"\n")
            offset -= len(piece)
    return count + 1


def _first_line(data):
    """The first line of `data` that is not blank, or b""."""
    start = 0
    while start < len(data):
        end = data.find(b"\n", start)
        end = len(data) if end < 0 else end
        if data[start:end].strip():
            return data[start:end]
        start = end + 1
    return b""


def _parse_lines(data, separator, width):
    """The numbers of CSV lines as a float64 frame with `width` columns named 0, 1, ...;
    ValueError when a field is not a number or a line holds more fields (a line with fewer has
    NaN for the fields it lacks, as pandas reads it)."""
    import pandas as pd
    first = _first_line(data)
    if not first:
        return pd.DataFrame({k: np.zeros(0, np.float64) for k in range(width)})
    # Pandas would take one field more in the first line as the index, or drop it: refused.
    fields = pd.read_csv(io.BytesIO(first), sep=separator, header=None, skipinitialspace=True, dtype=str).shape[1]
    if fields > width:
        raise ValueError(f"expected {width} fields, found {fields}")
    # Under a header of `width` names, as the lines of a file are read under its own header.
    header = (b"," if separator == "," else b" ").join(b"c%d" % k for k in range(width)) + b"\n"
    frame = pd.read_csv(io.BytesIO(header + data), sep=separator, header=0, dtype=np.float64, skipinitialspace=True)
    frame.columns = list(range(width))
    return frame


def _first_bad_line(lines, separator, width):
    """(index, message) of the first of `lines` that _parse_lines refuses on its own, found by
    halving a run that fails, or None when no one line fails alone."""
    def problem(run):
        try:
            _parse_lines(b"\n".join(run), separator, width)
        except ValueError as exc:
            return str(exc).strip()
        return None

    lo, hi = 0, len(lines)
    while hi - lo > 1:
        mid = (lo + hi) // 2
        if problem(lines[lo:mid]) is not None:
            hi = mid
        elif problem(lines[mid:hi]) is not None:
            lo = mid
        else:
            return None
    message = problem(lines[lo:hi]) if hi > lo else None
    return None if message is None else (lo, message)


def _csv_block(part, separator, columns):
    """One block of a CSV file (its absolute path, the bytes its lines start in, its header's
    names or None, and the path as given) as a float64 frame with `columns`, which each file's
    own header names in its own order; a line it cannot read is refused as ValueError naming the
    file as given and the line's number."""
    path, start, stop, names, shown = part
    data, begin = _block_lines(path, start, stop, names is not None)
    width = len(columns)
    try:
        frame = _parse_lines(data, separator, width)
    except ValueError as exc:
        found = _first_bad_line(data.split(b"\n"), separator, width)
        if found is None:
            raise ValueError(f"{shown}: {str(exc).strip()}") from None
        index, message = found
        raise ValueError(f"{shown}, line {_line_of(path, begin) + index}: {message}") from None
    if names is None:
        return frame
    frame.columns = names
    return frame[list(columns)]


def _read_csv(files, chunk_rows):
    """The CSV files as one dask DataFrame (first lines of names) or array, in blocks of about
    chunk_rows lines; each worker reads its blocks, each of them with its own file's header."""
    import dask.dataframe as dd
    import pandas as pd
    separator, named = _check_same_layout(files)
    headers = [_header_names(f, separator) for f in files] if named else [None] * len(files)
    columns = headers[0] if named else list(range(len(_csv_layout(files[0])[1])))
    for f, names in zip(files[1:], headers[1:]):
        if named and sorted(names) != sorted(columns):
            raise ValueError(f"{f} has the header {','.join(names)!r}, but {files[0]} has the header "
                             f"{','.join(columns)!r}; every file must name the same columns")
    blocksize = max(chunk_rows, 1) * 24
    parts = []
    for f, names in zip(files, headers):
        size = os.path.getsize(f)
        for start in range(0, size, blocksize) if size else [0]:
            parts.append((os.path.abspath(f), start, min(start + blocksize, size),
                          None if names is None else tuple(names), f))
    meta = pd.DataFrame({name: np.zeros(0, np.float64) for name in columns}, columns=columns)
    token = tokenize(parts, [os.path.getmtime(f) for f in files], separator, tuple(columns))
    frame = dd.from_map(_csv_block, parts, args=(separator, tuple(columns)), meta=meta,
                        label="vondrel-read-csv", token=token, enforce_metadata=False)
    return frame if named else frame.to_dask_array()


def read(path: "str | os.PathLike[str] | Sequence[str | os.PathLike[str]]", *,
         chunk_rows: Optional[int] = None) -> "da.Array | _dd.DataFrame":
    """Input rows from files, lazily: a folder of .npy or CSV files (read in name order), a
    pattern ("logs/*.csv"), a list of files or one file. .npy files (2-D, any real dtype) give
    a dask array of chunks of at most chunk_rows rows (default 1,000,000), read by the workers
    through a memory map. CSV files (numbers separated by commas or blanks; nan, inf and -inf
    allowed) give a dask DataFrame when their first line holds names, which evaluate() matches
    to the system's inputs, and a dask array otherwise; the workers read them in blocks of
    about chunk_rows lines, each block under its own file's header. Every CSV file must start
    as the first does: the same header (its names in any order) or none, the same separator and
    number of columns; a file that does not is refused, naming it and its header. A line found
    bad when its block is computed (a field that is no number, more fields than the header) is
    refused as ValueError naming the file and the line. Every worker must see the files at the
    same path."""
    if chunk_rows is None:
        chunk_rows = _DEFAULT_CHUNK_ROWS
    if isinstance(chunk_rows, bool) or not isinstance(chunk_rows, numbers.Integral) or chunk_rows < 1:
        raise ValueError(f"chunk_rows: expected a whole number of at least 1, found {chunk_rows!r}")
    files, kind = _files(path)
    return _read_npy(files, int(chunk_rows)) if kind == ".npy" else _read_csv(files, int(chunk_rows))


def _format_numbers(values):
    """Each single as the shortest text that reads back to it; NaN and the infinities as the
    command-line tool prints them."""
    texts = values.astype(str).astype(object)
    texts[np.isnan(values)] = "NaN"
    texts[np.isposinf(values)] = "Inf"
    texts[np.isneginf(values)] = "-Inf"
    return texts


def _write_chunk(chunk, folder, index, width, kind, names, zarr_start):
    if chunk.error is None:
        outputs = chunk.outputs
        values = np.asarray(outputs.to_numpy() if hasattr(outputs, "to_numpy") else outputs,
                            dtype=np.float32)
        if kind == "zarr":
            import zarr
            if values.shape[0]:
                zarr.open_array(folder, mode="r+")[zarr_start:zarr_start + values.shape[0]] = values
        else:
            target = os.path.join(folder, f"part-{index:0{width}d}.{kind}")
            if kind == "npy":
                np.save(target, values)
            else:
                texts = _format_numbers(values)
                with open(target, "w", encoding="utf-8") as f:
                    f.write(",".join(names) + "\n")
                    f.writelines(",".join(row) + "\n" for row in texts)
    return _Chunk(None, chunk.rows, chunk.warnings, chunk.error)


def _gather(*summaries):
    return list(summaries)


def write(result: "Evaluation | FrameEvaluation", path: "str | os.PathLike[str]", *,
          format: Optional[Literal["npy", "csv", "zarr"]] = None) -> None:
    """Computes an evaluation and writes its crisp outputs: format "npy" (a folder of .npy
    files part-00000.npy, ... one per chunk, float32), "csv" (a folder of CSV files, one per
    chunk, a first line of the output names, every number the shortest text that reads back to
    the same single) or "zarr" (one zarr store, rows x outputs float32, chunked as the
    evaluation's rows, which must then be of one size but the last). The format defaults to
    "zarr" for a path ending in .zarr, else "npy". The path must not exist; everything is
    written beside it first and put in place when every chunk succeeded, so an error (raised as
    compute() raises it, first in row order) leaves nothing behind. Warnings are issued as
    compute() issues them. The workers write, so they must see the path."""
    if not isinstance(result, (Evaluation,) + ((FrameEvaluation,) if FrameEvaluation else ())):
        raise TypeError(f"result: expected what vondrel.dask.evaluate returns, found {type(result).__name__}")
    path = os.path.abspath(os.fspath(path))
    if format is None:
        format = "zarr" if path.endswith(".zarr") else "npy"
    kind = _options._choice("format", format, ("npy", "csv", "zarr"))
    if os.path.lexists(path):
        raise FileExistsError(f"{path}: already exists; writing never replaces a file or folder")
    parent = os.path.dirname(path)
    if not os.path.isdir(parent):
        raise FileNotFoundError(f"{parent}: no such folder")

    is_frame = not isinstance(result, Evaluation)
    layer = result.dask.layers[result._name]
    keys = sorted(layer.keys(), key=lambda k: k[1])
    chunk_tasks = [layer[k][1] for k in keys]  # each chunk's evaluation (or its persisted key)
    names = list(result.columns) if is_frame else None
    if names is None:
        names = _output_names(result)
    starts = [None] * len(keys)
    temporary = os.path.join(parent, f".{os.path.basename(path)}.partial-{uuid.uuid4().hex[:12]}")
    if kind == "zarr":
        import zarr
        rows = list(result.chunks[0]) if not is_frame else \
            result._vondrel_source.data.map_partitions(len).compute().tolist()
        if any(np.isnan(r) for r in rows):
            raise ValueError("format zarr: the number of rows of every chunk must be known; "
                             "read .npy files or use data.to_dask_array(lengths=True)")
        rows = [int(r) for r in rows]
        size = max(rows) if rows else 1
        if any(r != size for r in rows[:-1]):
            raise ValueError(f"format zarr: the chunks must hold one number of rows but the last, "
                             f"found {rows[:8]}{'...' if len(rows) > 8 else ''}; rechunk the data "
                             f"(data.rechunk({{0: {size}}}) or data.repartition)")
        store = zarr.open_array(temporary, mode="w", shape=(sum(rows), len(names)),
                                chunks=(max(size, 1), max(len(names), 1)), dtype="f4")
        store.attrs["columns"] = names
        starts = np.concatenate([[0], np.cumsum(rows)[:-1]]).astype(int).tolist() if rows else []
    else:
        os.mkdir(temporary)
    width = max(5, len(str(max(len(keys) - 1, 0))))
    token = tokenize(result._name, path, kind)
    write_name = "vondrel-write-" + token
    write_layer = {(write_name, i): (_write_chunk, task, temporary, i, width, kind, tuple(names), starts[i])
                   for i, task in enumerate(chunk_tasks)}
    final = "vondrel-written-" + token
    layers = dict(result.dask.layers)
    dependencies = dict(result.dask.dependencies)
    layers[write_name] = MaterializedLayer(write_layer)
    dependencies[write_name] = set(dependencies[result._name])
    layers[final] = MaterializedLayer({final: (_gather,) + tuple((write_name, i) for i in range(len(keys)))})
    dependencies[final] = {write_name}
    from dask.delayed import Delayed
    try:
        summaries, = dask.compute(Delayed(final, HighLevelGraph(layers, dependencies)))
        _diagnose(summaries)
    except BaseException:
        shutil.rmtree(temporary, ignore_errors=True)
        raise
    os.rename(temporary, path)


def _output_names(result):
    return list(result._vondrel_source.output_names)
