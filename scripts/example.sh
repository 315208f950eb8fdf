#!/usr/bin/env bash
# Builds the command-line tool and the plug-in module (build/release, nothing else: no tests,
# benchmarks or Python binding) and evaluates the example Mamdani system, a tipping controller,
# for the example inputs. Installs the Debian packages the build needs first, when missing.
# VONDREL_JOBS sets the number of parallel build jobs (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."

echo "== 1/3 Debian packages for building the tool (scripts/setup.sh build)" >&2
bash scripts/setup.sh build
echo "== 2/3 configuring and building the tool and the plug-in in build/release" >&2
cmake --preset tool >/dev/null
cmake --build --preset tool -j "${VONDREL_JOBS:-$(nproc)}"

echo "== 3/3 evaluating the example" >&2
echo "\$ build/release/bin/vondrel eval examples/tipper.json examples/tipper-inputs.csv" >&2
build/release/bin/vondrel eval examples/tipper.json examples/tipper-inputs.csv
