#!/usr/bin/env bash
# Builds the fuzzing harnesses with clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer into build/fuzz, and runs each harness for a number of seconds.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#
# SECONDS defaults to 60; TARGET is one or more of system_file, csv_matrix, npy_matrix,
# serialized_value, serialized_array, evaluate (default: all, run side by side). Each harness
# starts from its seed corpus in fuzz/corpus/TARGET and keeps what it finds in
# build/fuzz/corpus/TARGET; the crashing inputs of the latest run land in
# build/fuzz/artifacts/TARGET/, and its log in build/fuzz/logs/TARGET.log. A crash worth
# keeping is minimised with
#   build/fuzz/bin/fuzz_TARGET -minimize_crash=1 -runs=100000 CRASH
# and committed under fuzz/regressions/TARGET/, where the test suite replays it. FUZZ_FLAGS
# adds libFuzzer options to every run; "-fork=1 -ignore_crashes=1", for one, goes on past a
# crash that is already known. The exit status is 1 when any harness found a crash or failed
# to run.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
if [ $# -gt 0 ]; then shift; fi
all_targets=(system_file csv_matrix npy_matrix serialized_value serialized_array evaluate)
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then targets=("${all_targets[@]}"); fi

build=build/fuzz
cmake -S . -B "$build" -G Ninja \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
  -DVONDREL_SANITIZE=ON -DVONDREL_LIBFUZZER=ON \
  -DVONDREL_BUILD_TESTS=OFF -DVONDREL_BUILD_PYTHON=OFF -DVONDREL_BUILD_BENCH=OFF >/dev/null
build_targets=()
for t in "${targets[@]}"; do build_targets+=("fuzz_$t"); done
cmake --build "$build" --target "${build_targets[@]}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# Text inputs get the words of system files and CSV files; binary inputs are bounded in size.
options_for() {
  case "$1" in
    system_file|evaluate) echo "-dict=fuzz/dictionaries/system_file.dict -max_len=4096" ;;
    csv_matrix) echo "-dict=fuzz/dictionaries/csv_matrix.dict -max_len=2048" ;;
    npy_matrix) echo "-dict=fuzz/dictionaries/npy_matrix.dict -max_len=2048" ;;
    *) echo "-max_len=4096" ;;
  esac
}

pids=()
for t in "${targets[@]}"; do
  rm -rf "$build/artifacts/$t"
  mkdir -p "$build/corpus/$t" "$build/artifacts/$t" "$build/logs"
  # shellcheck disable=SC2046
  "$build/bin/fuzz_$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=4096 -print_final_stats=1 \
    -artifact_prefix="$build/artifacts/$t/" $(options_for "$t") ${FUZZ_FLAGS:-} \
    "$build/corpus/$t" "fuzz/corpus/$t" >"$build/logs/$t.log" 2>&1 &
  pids+=($!)
done

status=0
for i in "${!targets[@]}"; do
  t=${targets[$i]}
  code=0
  wait "${pids[$i]}" || code=$?
  if compgen -G "$build/artifacts/$t/*" >/dev/null; then
    result=CRASH
    status=1
  elif [ "$code" -ne 0 ]; then
    result="FAILED (exit $code)"
    status=1
  else
    result=ok
  fi
  stats=$(grep -E '^#[0-9]+' "$build/logs/$t.log" | tail -1 | sed -E 's/^#([0-9]+)[^c]*cov: ([0-9]+) ft: ([0-9]+).*/runs \1, cov \2, ft \3/' || true)
  echo "$t: $result ($stats); log $build/logs/$t.log"
  for crash in "$build/artifacts/$t"/*; do
    [ -e "$crash" ] && echo "  $crash"
  done
done
exit $status
