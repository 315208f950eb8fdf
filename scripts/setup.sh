#!/usr/bin/env bash
# Installs the Debian packages that building and testing vondrel need, when they are missing.
# Idempotent; needs root (or sudo) only when something is missing.
set -euo pipefail

# One installer at a time: several builds of this tree may start together.
if [ -z "${VONDREL_SETUP_LOCKED:-}" ] && command -v flock >/dev/null 2>&1; then
  export VONDREL_SETUP_LOCKED=1
  exec flock "${TMPDIR:-/tmp}/vondrel-setup.lock" bash "$0" "$@"
fi

packages=(
  cmake ninja-build g++ pkg-config
  # liblapacke64-dev ships the 64-bit-integer library only; its header comes with liblapacke-dev.
  liblapacke64-dev liblapacke-dev zlib1g-dev nlohmann-json3-dev
  libgtest-dev libbenchmark-dev
  python3 python3-dev pybind11-dev python3-numpy python3-pytest
  libfuzzylite-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "installing: ${missing[*]}" >&2
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then sudo_cmd=(sudo); fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
