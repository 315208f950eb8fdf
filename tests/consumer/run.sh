#!/usr/bin/env bash
# Uses vondrel as another project would, in one of three ways, and checks that the program built
# that way evaluates the example system to the bits the tool prints:
#   run.sh find-package   BUILD SOURCE CXX   install BUILD into a temporary prefix, move the prefix
#                                            (nothing may hold its first path), find_package it
#   run.sh pkg-config     BUILD SOURCE CXX   the same prefix through vondrel.pc and a plain
#                                            compiler command line
#   run.sh add-subdirectory BUILD SOURCE CXX add_subdirectory of the source tree (built in
#                                            BUILD/tests/consumer/subdirectory, kept between runs)
set -euo pipefail
mode=$1 build=$(cd "$2" && pwd) source=$(cd "$3" && pwd) cxx=$4
project="$source/tests/consumer/project"
version=$(head -n 1 "$source/VERSION")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

system="$source/examples/tipper.json"
rows="$source/examples/tipper-inputs.csv"
expected="$work/expected.csv"
"$build/bin/vondrel" eval "$system" "$rows" >"$expected"

install_prefix() {
  cmake --install "$build" --prefix "$work/staging" >/dev/null
  mv "$work/staging" "$work/prefix"
  prefix="$work/prefix"
}

# Runs the program from another folder with no help from the environment; its outputs for the
# example rows (the first line of names dropped) must be the tool's, byte for byte.
check() {
  local program=$1
  (cd "$work" && env -u LD_LIBRARY_PATH "$program" --version) | grep -qx "vondrel $version" ||
    { echo "$program does not report version $version" >&2; exit 1; }
  tail -n +2 "$rows" | tr ',' ' ' | (cd "$work" && env -u LD_LIBRARY_PATH "$program" "$system") >"$work/got.csv"
  diff -u "$expected" "$work/got.csv"
}

case "$mode" in
  find-package)
    install_prefix
    "$prefix/bin/vondrel" eval "$system" "$rows" | diff -u "$expected" -
    # The manual, the examples and the manual page are installed, and the help names them where
    # they are now.
    doc="$prefix/share/doc/vondrel"
    for file in docs/system-file.md docs/cli.md examples/tipper.json examples/tipper-rule-view.png; do
      [ -f "$doc/$file" ] || { echo "$doc/$file is not installed" >&2; exit 1; }
    done
    "$prefix/bin/vondrel" --help | grep -qx "  $doc/docs/system-file.md" ||
      { echo "vondrel --help does not name $doc/docs/system-file.md" >&2; exit 1; }
    page="$prefix/share/man/man1/vondrel.1"
    grep -q '^\.SH "VONDREL eval"' "$page" || { echo "$page lacks the help of vondrel eval" >&2; exit 1; }
    if command -v man >/dev/null; then
      warnings=$(MANWIDTH=100 man --warnings -l "$page" 2>&1 >/dev/null)
      [ -z "$warnings" ] || { echo "$page: $warnings" >&2; exit 1; }
    fi
    cmake -S "$project" -B "$work/cmake" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE=Release \
      -DCMAKE_PREFIX_PATH="$prefix" -DVONDREL_VERSION_WANTED="$version" >/dev/null
    cmake --build "$work/cmake" >/dev/null
    check "$work/cmake/consumer"
    ;;
  pkg-config)
    install_prefix
    pc=$(find "$prefix" -name vondrel.pc)
    export PKG_CONFIG_PATH=$(dirname "$pc")
    [ "$(pkg-config --modversion vondrel)" = "$version" ] || { echo "vondrel.pc is not version $version" >&2; exit 1; }
    # Every library of the installed tree that libvondrel needs is named by --libs.
    libdir=$(pkg-config --variable=libdir vondrel)
    libs=" $(pkg-config --libs vondrel) "
    for needed in $(readelf -d "$libdir/libvondrel.so" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p'); do
      [ -e "$libdir/$needed" ] || continue
      name=${needed#lib}
      name=${name%%.so*}
      case "$libs" in
        *" -l$name "*) ;;
        *) echo "pkg-config --libs vondrel lacks -l$name, which libvondrel needs" >&2; exit 1 ;;
      esac
    done
    # A prefix outside the loader's paths: the program records the library folder itself.
    # shellcheck disable=SC2046
    "$cxx" -std=c++20 -O1 "$project/main.cpp" -o "$work/consumer" $(pkg-config --cflags --libs vondrel) \
      -Wl,-rpath,"$(pkg-config --variable=libdir vondrel)"
    check "$work/consumer"
    ;;
  add-subdirectory)
    tree="$build/tests/consumer/subdirectory"
    # Built without optimisation: this compiles the module a second time, and the bits must not
    # depend on the optimisation level anyway.
    cmake -S "$project" -B "$tree" -G Ninja -DCMAKE_CXX_COMPILER="$cxx" -DCMAKE_BUILD_TYPE= \
      -DVONDREL_SOURCE_DIR="$source" >/dev/null
    cmake --build "$tree" >/dev/null
    check "$tree/consumer"
    ;;
  *)
    echo "usage: run.sh find-package|pkg-config|add-subdirectory BUILD SOURCE CXX" >&2
    exit 2
    ;;
esac
