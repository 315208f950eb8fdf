#!/usr/bin/env bash
# The side-by-side benchmarks (not part of the test run): builds the release benchmark programs
# in build/bench and runs them on the benchmark systems.
#   scripts/bench.sh            core entry, gateway, tool process and fuzzylite on the four systems
#   scripts/bench.sh --series   also the scaling series in rows, numSamples and rules
#   scripts/bench.sh --memory   peak memory and allocation counts of 10^6-row batches instead
#   scripts/bench.sh --readers  the JSON, FLL and FCL readers over 10^3 to 10^6 rules, beside
#                               fuzzylite's FLL and FCL importers
#   scripts/bench.sh --latency  one row per call: the export-c controllers, the prepared system
#                               (evaluateInto, evaluate, Python), the gateway, fuzzylite and the
#                               reference path's own work per row
#   scripts/bench.sh --controllers   code size and stack use of the four systems' controllers
#   scripts/bench.sh --scaling 10000000   one call of that many rows on 1, 2, 4, 8, 15 threads and
#                               the machine's ceiling (15 single-thread processes at once)
#   scripts/bench.sh --tuning   the tuner's anchors (Mackey-Glass, the Mamdani recovery) and the
#                               speed of its objective beside fuzzylite's (--section NAME for one)
#   scripts/bench.sh --math     exp and power per value: the C library's, ours, the kernels' forms
# The systems are bench/systems/*.json (or --systems DIR, else $VONDREL_SYSTEMS_DIR), each over
# 100,000 input rows drawn from a fixed seed (build/bench/bin/vondrel_input_rows SYSTEM.json
# writes them; the benchmarks leave them in build/bench/bench/rows/); --system NAME runs one. Other options go to Google Benchmark
# (--benchmark_filter=core/, --benchmark_repetitions=1 ...).
# The Markdown results table is written to build/bench/RESULTS.md (or memory.md, controllers.md).
# VONDREL_JOBS=N sets the parallel jobs of the build (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh all
cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
# The Python binding too, for the Python column of --latency (built when Python's packages are there).
targets=(vondrel_bench vondrel_bench_memory vondrel_bench_tuning vondrel_bench_readers vondrel_bench_math)
if grep -q '^_vondrel' <(cmake --build build/bench --target help 2>/dev/null); then targets+=(_vondrel); fi
cmake --build build/bench --target "${targets[@]}" -j "${VONDREL_JOBS:-$(nproc)}"

if [ "${1:-}" = "--controllers" ]; then
  # GCC for this machine and the aarch64 cross compiler, as C99 at -O2 and at -Os.
  compilers=(--compiler "x86-64 GCC -O2" gcc size "-std=c99 -O2")
  if command -v aarch64-linux-gnu-gcc >/dev/null; then
    compilers+=(--compiler "aarch64 GCC -O2" aarch64-linux-gnu-gcc aarch64-linux-gnu-size "-std=c99 -O2"
                --compiler "aarch64 GCC -Os" aarch64-linux-gnu-gcc aarch64-linux-gnu-size "-std=c99 -Os")
  fi
  /usr/bin/python3 bench/controller_size.py build/bench/bench/controllers \
    mamdani_small mamdani_large sugeno_small sugeno_large "${compilers[@]}" | tee build/bench/controllers.md
  exit 0
fi

args=()
memory=0
tuning=0
readers=0
math=0
repetitions=0
for arg in "$@"; do
  case "$arg" in
    --memory) memory=1 ;;
    --tuning) tuning=1 ;;
    --readers) readers=1 ;;
    --math) math=1 ;;
    --benchmark_repetitions=*) repetitions=1; args+=("$arg") ;;
    *) args+=("$arg") ;;
  esac
done
# Other programs share the machine: three repetitions, interleaved so that a busy spell does not
# fall on one side of a comparison, and the median counts.
timing=()
if [ "$repetitions" -eq 0 ]; then
  timing=(--benchmark_repetitions=3 --benchmark_enable_random_interleaving=true
          --benchmark_report_aggregates_only=true)
fi

if [ "$readers" -eq 1 ]; then
  build/bench/bin/vondrel_bench_readers --benchmark_repetitions=1 "${args[@]}"
elif [ "$tuning" -eq 1 ]; then
  build/bench/bin/vondrel_bench_tuning "${args[@]}" | tee build/bench/tuning.md
elif [ "$math" -eq 1 ]; then
  build/bench/bin/vondrel_bench_math --markdown build/bench/math.md "${timing[@]}" "${args[@]}"
elif [ "$memory" -eq 1 ]; then
  build/bench/bin/vondrel_bench_memory "${args[@]}" | tee build/bench/memory.md
else
  build/bench/bin/vondrel_bench --markdown build/bench/RESULTS.md "${timing[@]}" "${args[@]}"
fi
