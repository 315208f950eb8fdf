#!/usr/bin/env bash
# The whole test suite: installs what is missing, builds the release and the sanitizer presets
# with warnings as errors, runs every test of both (the Python tests with the release build), and
# checks that Clang, aarch64 and WebAssembly builds give the native bits (scripts/platforms.sh).
# VONDREL_JOBS sets the number of parallel build and test jobs (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh all
jobs=${VONDREL_JOBS:-$(nproc)}

for preset in release sanitize; do
  # Warnings are errors here, so that the tree stays free of them.
  cmake --preset "$preset" -DVONDREL_WERROR=ON >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs"
done

if [ -d python/tests ] && ls python/tests/test_*.py >/dev/null 2>&1; then
  PYTHONPATH="$PWD/build/release/python" /usr/bin/python3 -m pytest -q python/tests
fi

VONDREL_JOBS=$jobs bash scripts/platforms.sh
