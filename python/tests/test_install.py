"""The package as `pip install .` installs it: built from the source tree, installed into a
folder of its own, imported from another folder with nothing of the build tree in reach."""

import json
import os
import subprocess
import sys
import textwrap

import numpy as np

from conftest import BUILD, DATA, REPOSITORY

import vondrel

# Runs in a fresh interpreter: where the package came from, its version, one evaluation (the
# bits as hex) and the files beside the package.
PROBE = textwrap.dedent("""
    import json, pathlib, sys
    import numpy as np
    import vondrel
    y = vondrel.evaluate(sys.argv[1], np.loadtxt(sys.argv[2], delimiter=",", ndmin=2))
    package = pathlib.Path(vondrel.__file__).parent
    print(json.dumps({"file": vondrel.__file__, "version": vondrel.__version__,
                      "bits": y.view(np.uint32).tolist(),
                      "files": sorted(p.name for p in package.iterdir())}))
""")


def test_pip_installs_a_package_that_imports_from_any_folder(tmp_path):
    target = tmp_path / "site"
    elsewhere = tmp_path / "elsewhere"
    elsewhere.mkdir()
    # The release build the tests run from is built and installed from, not configured anew.
    env = dict(os.environ, VONDREL_CMAKE_BUILD_DIR=str(BUILD))
    env.pop("PYTHONPATH", None)
    done = subprocess.run(
        [sys.executable, "-m", "pip", "install", "--quiet", "--disable-pip-version-check", "--no-build-isolation",
         "--no-index", "--no-deps", "--target", str(target), str(REPOSITORY)],
        capture_output=True, text=True, env=env, cwd=elsewhere)
    assert done.returncode == 0, done.stdout + done.stderr

    system = DATA / "tipper.json"
    rows = DATA / "tipper_rows.csv"
    env = {k: v for k, v in os.environ.items() if not k.startswith(("PYTHON", "LD_", "VONDREL_"))}
    env["PYTHONPATH"] = str(target)
    probe = subprocess.run([sys.executable, "-c", PROBE, str(system), str(rows)],
                           capture_output=True, text=True, env=env, cwd=elsewhere)
    assert probe.returncode == 0, probe.stderr
    found = json.loads(probe.stdout)
    assert found["file"] == str(target / "vondrel" / "__init__.py")
    assert found["version"] == (REPOSITORY / "VERSION").read_text().strip() == vondrel.__version__
    # The same bits as the build tree's package gives.
    expected = vondrel.evaluate(str(system), np.loadtxt(rows, delimiter=",", ndmin=2))
    assert found["bits"] == expected.view(np.uint32).tolist()
    # The plug-in module and the libraries travel with the package; typing tools find the marker.
    files = set(found["files"])
    assert {"vondrel.qeb", "py.typed", "__init__.py", "_version.py"} <= files
    assert any(f.startswith("_vondrel.") and f.endswith(".so") for f in files)
    assert any(f.startswith("libvondrel_runtime.so") for f in files)

    # The `vondrel` command and `python -m vondrel` run the tool installed with the package, the
    # same program as the build's; its plot draws with this package, found beside its plug-in.
    version = (REPOSITORY / "VERSION").read_text().strip()
    command = target / "bin" / "vondrel"
    for tool in ([str(command)], [sys.executable, "-m", "vondrel"]):
        done = subprocess.run([*tool, "--version"], capture_output=True, text=True, env=env, cwd=elsewhere)
        assert (done.returncode, done.stdout) == (0, f"vondrel {version}\n"), done.stderr
    done = subprocess.run([str(command), "eval", str(system), str(rows)], capture_output=True, text=True, env=env,
                          cwd=elsewhere)
    built = subprocess.run([str(BUILD / "bin" / "vondrel"), "eval", str(system), str(rows)], capture_output=True,
                           text=True)
    assert (done.returncode, done.stdout) == (0, built.stdout), done.stderr
    done = subprocess.run([str(command), "plot", str(system), "--variable", "service", "-o", "service.svg"],
                          capture_output=True, text=True, env=env, cwd=elsewhere)
    assert done.returncode == 0, done.stderr
    assert (elsewhere / "service.svg").read_text().lstrip().startswith("<?xml")


def test_an_installed_plot_without_the_python_package_says_what_to_install(tmp_path):
    prefix = tmp_path / "prefix"
    done = subprocess.run(["cmake", "--install", str(BUILD), "--prefix", str(prefix)], capture_output=True, text=True)
    assert done.returncode == 0, done.stdout + done.stderr
    # An interpreter without site-packages: whatever this machine has installed, no vondrel.
    bare = tmp_path / "bare-python"
    bare.write_text(f'#!/bin/sh\nexec {sys.executable} -S "$@"\n')
    bare.chmod(0o755)
    env = {k: v for k, v in os.environ.items() if not k.startswith(("PYTHON", "LD_", "VONDREL_"))}
    env["VONDREL_PYTHON"] = str(bare)
    done = subprocess.run([str(prefix / "bin" / "vondrel"), "plot", str(DATA / "tipper.json"), "-o",
                           str(tmp_path / "x.svg")], capture_output=True, text=True, env=env)
    assert done.returncode == 2
    assert "install the Python package: python3 -m pip install --no-build-isolation . in vondrel's source tree" \
        in done.stderr
    assert "(vondrel:plot:noPackage)" in done.stderr and "build it" not in done.stderr
