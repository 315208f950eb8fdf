# SPDX-License-Identifier: Apache-2.0
"""Builds the vondrel Python package with CMake.

    python3 -m pip install --no-build-isolation .

configures a release build of the binding in build/python-package/cmake (no tests, benchmarks
or fuzzing), builds the extension, the plug-in module and the command-line tool, and installs
CMake's "python" component (the package, the extension, the runtime library, the plug-in
module and the tool in vondrel/bin, each finding the next from its own place) into the wheel,
with the `vondrel` command that runs the tool. With VONDREL_CMAKE_BUILD_DIR naming an
existing build tree configured with the binding (build/release, say), that tree is built and
installed from instead of configuring a new one.
"""

import os
import pathlib
import re
import shutil
import subprocess
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

ROOT = pathlib.Path(__file__).resolve().parent
BUILD_BASE = ROOT / "build" / "python-package"


def cmake_cache_value(build_dir, name):
    cache = build_dir / "CMakeCache.txt"
    if not cache.exists():
        return None
    match = re.search(rf"^{re.escape(name)}:[A-Z]+=(.*)$", cache.read_text(), re.MULTILINE)
    return match.group(1) if match else None


class CMakeBuild(build_ext):
    """Builds and installs the package through CMake instead of compiling sources itself."""

    def run(self):
        given = os.environ.get("VONDREL_CMAKE_BUILD_DIR")
        if given:
            build_dir = pathlib.Path(given).resolve()
            if cmake_cache_value(build_dir, "VONDREL_BUILD_PYTHON") != "ON":
                sys.exit(f"error: VONDREL_CMAKE_BUILD_DIR={given} is not a CMake build tree of vondrel "
                         "configured with VONDREL_BUILD_PYTHON=ON")
        else:
            build_dir = BUILD_BASE / "cmake"
            generator = ["-G", "Ninja"] if shutil.which("ninja") else []
            self.spawn(["cmake", "-S", str(ROOT), "-B", str(build_dir), *generator,
                        "-DCMAKE_BUILD_TYPE=Release", "-DVONDREL_BUILD_PYTHON=ON", "-DVONDREL_BUILD_TESTS=OFF",
                        "-DVONDREL_BUILD_BENCH=OFF", "-DVONDREL_BUILD_FUZZ=OFF",
                        f"-DPython3_EXECUTABLE={sys.executable}"])
        # The extension must be built for the interpreter that installs it.
        configured = cmake_cache_value(build_dir, "Python3_EXECUTABLE")
        if configured and os.path.realpath(configured) != os.path.realpath(sys.executable):
            sys.exit(f"error: {build_dir} builds the binding for {configured}, not for {sys.executable}")
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL") or str(os.cpu_count() or 1)
        self.spawn(["cmake", "--build", str(build_dir), "--target", "_vondrel", "vondrel_plugin", "vondrel_cli",
                    "--parallel", jobs])
        prefix = pathlib.Path(self.build_lib).resolve()
        self.spawn(["cmake", "--install", str(build_dir), "--component", "python", "--prefix", str(prefix)])
        # A wheel holds no symbolic links: each library is kept once, under its soname (the
        # name the loader looks for), instead of twice.
        for link in (prefix / "vondrel").glob("lib*.so*"):
            if link.is_symlink():
                real = link.resolve()
                link.unlink()
                real.rename(link)


BUILD_BASE.mkdir(parents=True, exist_ok=True)
setup(
    # The package's files all come from CMake's install; nothing is compiled or copied here.
    packages=[],
    ext_modules=[Extension("vondrel._vondrel", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
    options={"build": {"build_base": str(BUILD_BASE)}, "egg_info": {"egg_base": str(BUILD_BASE)}},
    zip_safe=False,
)
