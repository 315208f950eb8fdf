#!/usr/bin/env bash
# Builds the fuzzing harnesses with clang's libFuzzer, AddressSanitizer and
# UndefinedBehaviorSanitizer into build/fuzz, and runs each harness for a number of seconds.
#
#   scripts/fuzz.sh [SECONDS] [TARGET...]
#   scripts/fuzz.sh --coverage [TARGET...]
#
# SECONDS defaults to 60; TARGET is one or more of float_text, system_file, csv_matrix,
# npy_matrix, serialized_value, serialized_array, interchange, evaluate (default: all, run side by
# side). Each harness
# starts from its seed corpus in fuzz/corpus/TARGET and keeps what it finds in
# build/fuzz/corpus/TARGET; the crashing inputs of the latest run land in
# build/fuzz/artifacts/TARGET/, and its log in build/fuzz/logs/TARGET.log. A crash worth
# keeping is minimised with
#   build/fuzz/bin/fuzz_TARGET -minimize_crash=1 -runs=100000 CRASH
# and committed under fuzz/regressions/TARGET/, where the test suite replays it. FUZZ_FLAGS
# adds libFuzzer options to every run; "-fork=1 -ignore_crashes=1", for one, goes on past a
# crash that is already known. The exit status is 1 when any harness found a crash or failed
# to run.
#
# --coverage builds the harnesses with clang's source-based coverage into build/fuzz/coverage,
# replays each one's corpora (build/fuzz/corpus/TARGET and fuzz/corpus/TARGET) and prints the
# line coverage of the project's sources that the replay reached.
set -euo pipefail
cd "$(dirname "$0")/.."

coverage=false
if [ "${1:-}" = "--coverage" ]; then
  coverage=true
  shift
else
  seconds=${1:-60}
  if [ $# -gt 0 ]; then shift; fi
fi
all_targets=(float_text system_file csv_matrix npy_matrix serialized_value serialized_array interchange evaluate)
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then targets=("${all_targets[@]}"); fi
build_targets=()
for t in "${targets[@]}"; do build_targets+=("fuzz_$t"); done

if $coverage; then
  cov=build/fuzz/coverage
  flags="-fprofile-instr-generate -fcoverage-mapping"
  cmake -S . -B "$cov" -G Ninja \
    -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS="$flags" -DCMAKE_SHARED_LINKER_FLAGS="$flags" -DCMAKE_MODULE_LINKER_FLAGS="$flags" \
    -DVONDREL_BUILD_TESTS=OFF -DVONDREL_BUILD_PYTHON=OFF -DVONDREL_BUILD_BENCH=OFF >/dev/null
  cmake --build "$cov" --target "${build_targets[@]}"
  for t in "${targets[@]}"; do
    rm -rf "$cov/profiles/$t"
    mkdir -p "$cov/profiles/$t"
    corpora=("fuzz/corpus/$t")
    if [ -d "build/fuzz/corpus/$t" ] && [ -n "$(ls -A "build/fuzz/corpus/$t")" ]; then corpora+=("build/fuzz/corpus/$t"); fi
    LLVM_PROFILE_FILE="$cov/profiles/$t/%p.profraw" "$cov/bin/fuzz_$t" "${corpora[@]}" 2>/dev/null
    llvm-profdata merge -sparse -o "$cov/profiles/$t.profdata" "$cov/profiles/$t"/*.profraw
    objects=(-object "$cov/lib/libvondrel_runtime.so" -object "$cov/lib/libvondrel.so")
    if [ "$t" = evaluate ]; then objects+=(-object "$cov/lib/vondrel.qeb"); fi
    echo "== $t (corpora: ${corpora[*]})"
    llvm-cov report "$cov/bin/fuzz_$t" "${objects[@]}" -instr-profile="$cov/profiles/$t.profdata" \
      -ignore-filename-regex="^/usr/|^$PWD/fuzz/|build_properties" |
      awk 'NR <= 2 || $10 != "0.00%" || /^TOTAL/' | cut -c1-200
  done
  exit 0
fi

build=build/fuzz
cmake -S . -B "$build" -G Ninja \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_FLAGS=-fsanitize=fuzzer-no-link -DCMAKE_CXX_FLAGS=-fsanitize=fuzzer-no-link \
  -DVONDREL_SANITIZE=ON -DVONDREL_LIBFUZZER=ON \
  -DVONDREL_BUILD_TESTS=OFF -DVONDREL_BUILD_PYTHON=OFF -DVONDREL_BUILD_BENCH=OFF >/dev/null
cmake --build "$build" --target "${build_targets[@]}"

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}

# Text inputs get the words of system files, FLL and FCL files and CSV files; binary inputs are
# bounded in size.
options_for() {
  case "$1" in
    float_text) echo "-dict=fuzz/dictionaries/csv_matrix.dict -max_len=256" ;;
    system_file|evaluate) echo "-dict=fuzz/dictionaries/system_file.dict -max_len=4096" ;;
    csv_matrix) echo "-dict=fuzz/dictionaries/csv_matrix.dict -max_len=2048" ;;
    interchange) echo "-dict=fuzz/dictionaries/interchange.dict -max_len=4096" ;;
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
  stats=$(grep -a -E '^#[0-9]+' "$build/logs/$t.log" | tail -1 | sed -E 's/^#([0-9]+)[^c]*cov: ([0-9]+) ft: ([0-9]+).*/runs \1, cov \2, ft \3/' || true)
  echo "$t: $result ($stats); log $build/logs/$t.log"
  crashes=$(find "$build/artifacts/$t" -type f | wc -l)
  if [ "$crashes" -gt 0 ]; then
    echo "  $crashes crashing inputs in $build/artifacts/$t/, for instance:"
    find "$build/artifacts/$t" -type f | head -3 | sed 's/^/    /'
  fi
done
exit $status
