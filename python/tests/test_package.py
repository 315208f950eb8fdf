"""The package as users install it: its version, the one the command-line tool reports."""

import pathlib

from conftest import REPOSITORY, run_tool

import vondrel


def test_the_version_is_the_projects_and_the_tools():
    version = (REPOSITORY / "VERSION").read_text().strip()
    assert vondrel.__version__ == version
    done = run_tool("--version")
    assert (done.returncode, done.stdout, done.stderr) == (0, f"vondrel {version}\n", "")


def test_python_m_vondrel_runs_the_tool_built_beside_the_package():
    import subprocess
    import sys

    version = (REPOSITORY / "VERSION").read_text().strip()
    done = subprocess.run([sys.executable, "-m", "vondrel", "--version"], capture_output=True, text=True)
    assert (done.returncode, done.stdout) == (0, f"vondrel {version}\n"), done.stderr
    done = subprocess.run([sys.executable, "-m", "vondrel", "nosuchcommand"], capture_output=True, text=True)
    assert done.returncode == 2 and "nosuchcommand" in done.stderr


def test_the_public_functions_type_hints_resolve():
    # The package is marked typed (py.typed): every annotation of its public API must name
    # something that exists, or typing.get_type_hints (and the tools built on it) fail.
    import inspect
    import typing

    assert (pathlib.Path(vondrel.__file__).parent / "py.typed").exists()
    checked = []
    for name in vondrel.__all__:
        value = getattr(vondrel, name)
        members = [value]
        if inspect.isclass(value) and value.__module__ == "vondrel":
            members += [m for _, m in inspect.getmembers(value) if inspect.isfunction(m)]
        for member in members:
            if inspect.isfunction(member):
                hints = typing.get_type_hints(member)
                if member.__name__ in ("load", "loads", "evaluate", "info", "check", "membership"):
                    assert "return" in hints, member.__name__
                checked.append(member.__qualname__)
    assert {"load", "evaluate", "System.evaluate", "surface"} <= set(checked)


def test_the_extension_stub_names_exactly_what_the_extension_has():
    # py.typed promises types for the compiled part too: its stub must name every function and
    # class of the extension, and nothing it does not have.
    import ast

    from vondrel import _vondrel

    stub = pathlib.Path(vondrel.__file__).parent / "_vondrel.pyi"
    tree = ast.parse(stub.read_text())
    stubbed = {node.name for node in tree.body if isinstance(node, (ast.FunctionDef, ast.ClassDef))}
    compiled = {name for name in dir(_vondrel) if not name.startswith("__")}
    assert stubbed == compiled
    for cls in ("System", "PreparedSystem"):
        methods = {n.name for n in next(c for c in tree.body if getattr(c, "name", None) == cls).body
                   if isinstance(n, ast.FunctionDef) and not n.name.startswith("__")}
        assert methods == {m for m in dir(getattr(_vondrel, cls)) if not m.startswith("_")}, cls
