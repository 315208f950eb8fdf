"""Rows per second of vondrel.dask on a LocalCluster of 1, 2 and 4 worker processes against one
local call with the same total threads, and the cost of each chunk.

    cmake --preset release && cmake --build --preset release
    PYTHONPATH=build/release/python /usr/bin/python3 bench/dask_cluster.py [--rows N] [--markdown FILE]

The input rows are drawn on the workers from a fixed seed (uniformly over the inputs' ranges) and
kept there (persisted) before timing, so each figure counts the evaluation of every chunk, the
return of the outputs to the caller (or their writing by the workers to a temporary folder of
.npy chunks) and the gathering of the diagnostics, not the making of the data. Every result is checked against the local call's bits before it is timed. Each figure is
the median of --repeat runs (default 3), interleaved across the configurations.
"""

import argparse
import os
import pathlib
import platform
import statistics
import tempfile
import sys
import time
import uuid

import numpy as np

import dask.array as da
from distributed import Client, LocalCluster

import vondrel
import vondrel.dask as vdask

SYSTEMS = pathlib.Path(__file__).resolve().parent / "systems"


def system_reader(name):
    path = SYSTEMS / f"{name}.json"
    return path, vondrel.load(path)


def local_evaluator(path, threads):
    """One local call with this many threads."""
    system = vondrel.System(path)
    return lambda x: system.evaluate(x, threads=threads, out_of_range="off")


def inputs(client, loaded, rows, chunk_rows):
    ranges = [v["range"] for v in loaded["input"]]
    state = da.random.RandomState(2026)
    columns = [state.uniform(lo, hi, size=(rows, 1), chunks=(chunk_rows, 1)) for lo, hi in ranges]
    x = da.concatenate(columns, axis=1).astype(np.float32).rechunk((chunk_rows, len(ranges)))
    return client.persist(x)


def fresh(path, x, threads=1):
    """A new evaluation of x under keys never computed before: the scheduler may still hold the
    results of a computation just finished, and would hand them back instead of evaluating."""
    renamed = x.map_blocks(lambda block: block, name=f"bench-rows-{uuid.uuid4().hex}", dtype=x.dtype)
    return vdask.evaluate(path, renamed, out_of_range="off", threads=threads)


def processor():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return platform.processor() or platform.machine()


def timed(run):
    start = time.perf_counter()
    result = run()
    return time.perf_counter() - start, result


def same_bits(a, b):
    a, b = np.asarray(a), np.asarray(b)
    return a.shape == b.shape and bool(np.all((a.view(np.uint32) == b.view(np.uint32)) | (np.isnan(a) & np.isnan(b))))


def rate(rows, seconds):
    for unit, scale in (("M", 1e6), ("k", 1e3)):
        if rows / seconds >= scale:
            return f"{rows / seconds / scale:.2f} {unit}"
    return f"{rows / seconds:.0f}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rows", type=int, default=8_000_000)
    parser.add_argument("--chunks", type=int, default=16)
    parser.add_argument("--repeat", type=int, default=3)
    parser.add_argument("--systems", default="mamdani-small,mamdani-large")
    parser.add_argument("--markdown")
    args = parser.parse_args()
    lines = []
    one_thread_row_seconds = {}  # system: seconds a row in one local call of one thread

    def say(line=""):
        print(line, flush=True)
        lines.append(line)

    load = os.getloadavg()
    say(f"Machine: {processor()}, {os.cpu_count()} processors, load average "
        f"{load[0]:.1f} at the start")
    say(f"Rows: {args.rows:,} per run in {args.chunks} chunks, drawn on the workers and persisted; "
        f"median of {args.repeat}")
    say()
    say("| system | workers x threads per chunk | cluster, computed to the caller, rows/s | cluster, "
        "written as .npy chunks by the workers, rows/s | one local call, same total threads, rows/s | "
        "computed / local |")
    say("|---|---|---|---|---|---|")
    for name in args.systems.split(","):
        path, loaded = system_reader(name)
        rows = args.rows if "small" in name else args.rows // 8
        chunk_rows = -(-rows // args.chunks)
        # Workers x threads per worker: dask's threads on the left, each chunk's own on the right.
        for workers, threads in ((1, 1), (2, 1), (4, 1), (1, 4)):
            with LocalCluster(n_workers=workers, threads_per_worker=1, processes=True, host="127.0.0.1",
                              dashboard_address="127.0.0.1:0", silence_logs=40) as cluster, Client(cluster) as client:
                x = inputs(client, loaded, rows, chunk_rows)
                local_x = x.compute()
                local = local_evaluator(path, workers * threads)
                expected = local_evaluator(path, 1)(local_x)
                assert same_bits(fresh(path, x, threads).compute(), expected), \
                    "the cluster's result differs from the local call's"
                cluster_times, written_times, local_times = [], [], []
                for _ in range(args.repeat):
                    y = fresh(path, x, threads)
                    cluster_times.append(timed(y.compute)[0])
                    with tempfile.TemporaryDirectory() as folder:
                        y = fresh(path, x, threads)
                        written_times.append(timed(lambda: vdask.write(y, os.path.join(folder, "out")))[0])
                    seconds, got = timed(lambda: local(local_x))
                    assert same_bits(got, expected)
                    local_times.append(seconds)
                c, lt = statistics.median(cluster_times), statistics.median(local_times)
                w = statistics.median(written_times)
                if workers * threads == 1:
                    one_thread_row_seconds[name] = lt / rows
                say(f"| {name} | {workers} x {threads} | {rate(rows, c)} | {rate(rows, w)} | {rate(rows, lt)} | "
                    f"{lt / c:.2f} |")

    # The cost of a chunk: one worker, one thread, a fixed number of rows in more and more chunks;
    # the time grows by the same amount for every chunk added.
    say()
    path, loaded = system_reader("mamdani-small")
    rows = args.rows // 4
    counts = (1, 8, 32, 128, 512)
    say(f"Cost of a chunk (mamdani-small, {rows:,} rows, one worker x 1 thread):")
    say()
    say("| chunks | rows per chunk | seconds | rows/s |")
    say("|---|---|---|---|")
    with LocalCluster(n_workers=1, threads_per_worker=1, processes=True, host="127.0.0.1",
                      dashboard_address="127.0.0.1:0", silence_logs=40) as cluster, Client(cluster) as client:
        local_x = None
        measured = []
        for count in counts:
            x = inputs(client, loaded, rows, -(-rows // count))
            if local_x is None:
                local_x = x.compute()
                one = local_evaluator(path, 1)
                local_seconds = statistics.median(timed(lambda: one(local_x))[0] for _ in range(args.repeat))
            fresh(path, x).compute()
            seconds = statistics.median(timed(fresh(path, x).compute)[0] for _ in range(max(args.repeat, 5)))
            measured.append((count, seconds))
            say(f"| {count} | {-(-rows // count):,} | {seconds:.3f} | {rate(rows, seconds)} |")
    ks = np.array([m[0] for m in measured], dtype=float)
    ts = np.array([m[1] for m in measured])
    per_chunk, fixed = np.polyfit(ks, ts, 1)
    row_seconds = local_seconds / rows
    # Overhead share of a chunk of s rows: per_chunk / (per_chunk + s * row_seconds) < 5%.
    under_5 = per_chunk * 19 / row_seconds
    say()
    say(f"Overhead per chunk (slope of the fit): {per_chunk * 1e3:.2f} ms; fixed cost per computation "
        f"{fixed * 1e3:.1f} ms; one local call: {rate(rows, local_seconds)} rows/s "
        f"({row_seconds * 1e9:.0f} ns a row).")
    say(f"The overhead falls under 5% of a chunk's time from about {under_5:,.0f} rows per chunk "
        f"on mamdani-small; at the one-thread rates of the table above: " + ", ".join(
            f"{name} {per_chunk * 19 / seconds:,.0f}" for name, seconds in one_thread_row_seconds.items()) + ".")
    say(f"Load average at the end: {os.getloadavg()[0]:.1f}")
    if args.markdown:
        pathlib.Path(args.markdown).write_text("\n".join(lines) + "\n")


if __name__ == "__main__":
    sys.exit(main())
