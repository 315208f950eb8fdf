"""The cost of warnings: each case is evaluated with its diagnostic off and in warn mode, through
vondrel.evaluate and the `vondrel eval` process, and the time with warnings is set beside the
time without them (the aim: at most 3x). The warnings are counted, not printed.

  PYTHONPATH=build/release/python python3 bench/warning_path.py [--repetitions N]

Cases (fixed seeds):
  out of range   examples/tipper.json, 10^6 rows, input 1 out of range in every other row
  no rule fired  a Sugeno system of 10^4 rules (two inputs of 100 narrow triangles over [0, 6]),
                 20,000 rows, 40% of them beyond 6 in input 1, where no rule fires
"""

import argparse
import json
import pathlib
import statistics
import subprocess
import tempfile
import time
import warnings

import numpy as np

import vondrel

REPOSITORY = pathlib.Path(__file__).resolve().parents[1]
TOOL = pathlib.Path(vondrel.__file__).resolve().parents[2] / "bin" / "vondrel"


def out_of_range_case(folder):
    x = np.random.default_rng(1).uniform(0, 10, size=(10**6, 2)).astype(np.float32)
    x[::2, 0] += 11
    np.save(folder / "out_of_range.npy", x)
    return REPOSITORY / "examples" / "tipper.json", x, "out_of_range", "--out-of-range"


def no_rule_fired_case(folder):
    terms = [{"name": f"t{i}", "type": "trimf", "params": [i * 0.06 - 0.06, i * 0.06, i * 0.06 + 0.06]}
             for i in range(100)]
    system = {
        "type": "sugeno",
        "input": [{"name": "a", "range": [0, 10], "mf": terms}, {"name": "b", "range": [0, 10], "mf": terms}],
        "output": [{"name": "y", "range": [0, 1],
                    "mf": [{"name": f"c{i}", "type": "constant", "params": [i / 100]} for i in range(100)]}],
        "rule": [{"antecedent": [i + 1, j + 1], "consequent": [(7 * i + j) % 100 + 1]}
                 for i in range(100) for j in range(100)],
    }
    path = folder / "rules10k.json"
    path.write_text(json.dumps(system))
    rng = np.random.default_rng(2)
    rows = 20_000
    x = np.empty((rows, 2), np.float32)
    x[:, 1] = rng.uniform(0, 5.9, rows)
    fires = rng.uniform(0, 1, rows) >= 0.4
    x[:, 0] = np.where(fires, rng.uniform(0, 5.9, rows), rng.uniform(6.1, 10, rows))
    np.save(folder / "no_rule_fired.npy", x)
    return path, x, "no_rule_fired", "--no-rule-fired"


def median_time(run, repetitions):
    times = []
    for _ in range(repetitions):
        start = time.perf_counter()
        run()
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--repetitions", type=int, default=3)
    repetitions = parser.parse_args().repetitions
    with tempfile.TemporaryDirectory() as temporary:
        folder = pathlib.Path(temporary)
        print(f"{'case':<15} {'path':<18} {'off':>9} {'warn':>9} {'ratio':>7} {'warnings':>9}")
        for make in (out_of_range_case, no_rule_fired_case):
            system_path, x, keyword, option = make(folder)
            system = vondrel.load(system_path)
            x = np.asfortranarray(x)
            name = keyword.replace("_", " ")
            counted = []

            def python(mode):
                with warnings.catch_warnings(record=True) as caught:
                    warnings.simplefilter("always")
                    vondrel.evaluate(system, x, **{keyword: mode})
                counted.append(sum(w.message.count for w in caught if isinstance(w.message, vondrel.FuzzyWarning)))

            def tool(mode):
                subprocess.run([TOOL, "eval", system_path, folder / f"{keyword}.npy", option, mode,
                                "-o", folder / "out.npy"], check=True, stderr=subprocess.DEVNULL)

            for label, run in (("vondrel.evaluate", python), ("vondrel eval", tool)):
                off = median_time(lambda: run("off"), repetitions)
                warn = median_time(lambda: run("warn"), repetitions)
                count = counted[-1] if label == "vondrel.evaluate" else ""
                print(f"{name:<15} {label:<18} {off:>8.3f}s {warn:>8.3f}s {warn / off:>6.1f}x {count:>9}")


if __name__ == "__main__":
    main()
