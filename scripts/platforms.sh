#!/usr/bin/env bash
# The platform checks (part of scripts/test.sh): builds the platform driver (tests/platforms) with
# GCC and Clang for x86-64, GCC for aarch64 (run under qemu-user) and emscripten (WebAssembly, run
# under Node), evaluates its corpus on each (natively also through the portable kernel, the AVX2
# kernel with the AVX2 form of exp where the native run takes the AVX-512 form, and the reference
# path), and fails unless every result, warning and error is byte for byte the native
# build's. VONDREL_JOBS sets the build jobs (default: every core).
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=${VONDREL_JOBS:-$(nproc)}
out=build/platforms
mkdir -p "$out"
# emscripten's optimizer loads Debian's node-acorn from here, which a Node.js from elsewhere does
# not search by default.
export NODE_PATH=${NODE_PATH:-/usr/share/nodejs}

build() {
  local name=$1
  shift
  "$@" -S tests/platforms -B "$out/$name" -G Ninja >"$out/$name.configure.log" 2>&1 ||
    { cat "$out/$name.configure.log" >&2; exit 1; }
  cmake --build "$out/$name" -j "$jobs" >"$out/$name.build.log" 2>&1 || { tail -40 "$out/$name.build.log" >&2; exit 1; }
}

echo "platforms: building the driver with GCC, Clang, GCC for aarch64 and emscripten" >&2
build gcc cmake -DCMAKE_CXX_COMPILER=g++
build clang cmake -DCMAKE_CXX_COMPILER=clang++
build aarch64 cmake -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchains/aarch64-linux-gnu.cmake"
build wasm emcmake cmake

driver=vondrel_platform_driver
"$out/gcc/$driver" >"$out/native.txt"
VONDREL_FAST_KERNEL=portable "$out/gcc/$driver" >"$out/portable-kernel.txt"
VONDREL_FAST_KERNEL=avx2 "$out/gcc/$driver" >"$out/avx2-exp.txt"
VONDREL_REFERENCE_PATH=1 "$out/gcc/$driver" >"$out/reference-path.txt"
"$out/clang/$driver" >"$out/clang.txt"
qemu-aarch64 -L /usr/aarch64-linux-gnu "$out/aarch64/$driver" >"$out/aarch64.txt"
node "$out/wasm/$driver.js" >"$out/wasm.txt"

status=0
for result in portable-kernel avx2-exp reference-path clang aarch64 wasm; do
  if cmp -s "$out/native.txt" "$out/$result.txt"; then
    echo "platforms: $result gives the native bits" >&2
  else
    status=1
    first=$(diff "$out/native.txt" "$out/$result.txt" | sed -n 's/^< case \([0-9]*\) .*/\1/p' | head -1)
    echo "platforms: $result differs from the native build, first in case $first" \
         "($(diff "$out/native.txt" "$out/$result.txt" | grep -c '^<') cases);" \
         "compare '$out/gcc/$driver --dump $first' with the platform's" >&2
  fi
done
tail -1 "$out/native.txt" | sed 's/^/platforms: /' >&2
exit $status
