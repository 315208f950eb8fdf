"""One row per call through vondrel.System.evaluate, for the latency table of vondrel_bench,
which runs this beside its own benchmarks: each system evaluated on the first 1024 rows of its
benchmark CSV, one row (a 1 x inputs float32 array) per call, numSamples 101, one thread; prints
one line per system, its name and the median of five timeit rounds in microseconds."""

import argparse
import pathlib
import statistics
import timeit

import numpy as np

import vondrel

ROWS = 1024


def latency(system_path, rows_path, num_samples):
    system = vondrel.System(system_path)
    table = np.loadtxt(rows_path, delimiter=",", dtype=np.float32, ndmin=2, max_rows=ROWS)
    rows = [np.ascontiguousarray(table[k:k + 1]) for k in range(len(table))]
    count = iter(range(1 << 62))

    def call():
        return system.evaluate(rows[next(count) % len(rows)], num_samples=num_samples, threads=1)

    calls = 20000
    call()
    return statistics.median(timeit.repeat(call, number=calls, repeat=5)) / calls * 1e6


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("cases", nargs="+", help="SYSTEM.json ROWS.csv pairs")
    parser.add_argument("--num-samples", type=float, default=101)
    args = parser.parse_args()
    pairs = zip(args.cases[0::2], args.cases[1::2])
    for system_path, rows_path in pairs:
        print(pathlib.Path(system_path).stem, f"{latency(system_path, rows_path, args.num_samples):.4f}", flush=True)


if __name__ == "__main__":
    main()
