#!/usr/bin/env bash
# Builds the command-line tool (release preset, build/release) and evaluates the example Mamdani
# system, a tipping controller, for the example inputs. Installs missing Debian packages first.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target vondrel_cli -j "$(nproc)" >/dev/null

echo "\$ build/release/bin/vondrel eval examples/tipper.json examples/tipper-inputs.csv" >&2
build/release/bin/vondrel eval examples/tipper.json examples/tipper-inputs.csv
