"""The package as users install it: its version, the one the command-line tool reports."""

from conftest import REPOSITORY, run_tool

import vondrel


def test_the_version_is_the_projects_and_the_tools():
    version = (REPOSITORY / "VERSION").read_text().strip()
    assert vondrel.__version__ == version
    done = run_tool("--version")
    assert (done.returncode, done.stdout, done.stderr) == (0, f"vondrel {version}\n", "")
