#!/usr/bin/env bash
# Installs the Debian packages vondrel needs, when they are missing.
#   scripts/setup.sh build   what building and running the tool and the plug-in needs
#   scripts/setup.sh         everything: also the tests, the benchmarks and the Python binding
# Idempotent; needs root (or sudo) only when something is missing.
set -euo pipefail

set_name=${1:-all}
case "$set_name" in
  build|all) ;;
  *) echo "usage: scripts/setup.sh [build|all]" >&2; exit 2 ;;
esac

# One installer at a time: several builds of this tree may start together.
if [ -z "${VONDREL_SETUP_LOCKED:-}" ] && command -v flock >/dev/null 2>&1; then
  export VONDREL_SETUP_LOCKED=1
  exec flock "${TMPDIR:-/tmp}/vondrel-setup.lock" bash "$0" "$@"
fi

build_packages=(
  cmake ninja-build g++ pkg-config zlib1g-dev nlohmann-json3-dev
  # the tuner in libvondrel: Eigen's least squares, NLopt's derivative-free search
  libeigen3-dev libnlopt-dev
)
test_packages=(
  libgtest-dev libbenchmark-dev
  # the correctly rounded exp and power are checked against MPFR
  libmpfr-dev
  # the least-squares division is compared with LAPACK's pivoted QR; liblapacke64-dev ships the
  # 64-bit-integer library only, its header comes with liblapacke-dev
  liblapacke64-dev liblapacke-dev
  # scripts/platforms.sh: the same bits from Clang, from GCC for aarch64 under qemu-user, and
  # from emscripten's WebAssembly under Node.js
  clang g++-aarch64-linux-gnu qemu-user emscripten nodejs
  python3 python3-dev pybind11-dev python3-numpy python3-pytest python3-pandas
  # vondrel.plot and `vondrel plot` draw with matplotlib.
  python3-matplotlib
  # pip install of the package, offline, with Debian's build backend.
  python3-pip python3-setuptools python3-wheel
  libfuzzylite-dev
  # the controllers vondrel export-c writes, compiled by the tests with GCC, Clang (above) and
  # the aarch64 C cross compiler and run under qemu-user (above); the example controller's Makefile
  gcc-aarch64-linux-gnu make
  # the fuzzylite program, which the tests run on the files vondrel convert writes
  fuzzylite
  # vondrel.dask and its tests: a LocalCluster, DataFrames, zarr stores.
  python3-dask python3-distributed python3-pandas python3-zarr
)
packages=("${build_packages[@]}")
if [ "$set_name" = all ]; then packages+=("${test_packages[@]}"); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "installing ${#missing[@]} Debian packages: ${missing[*]}" >&2
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
