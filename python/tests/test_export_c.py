"""System.to_c: the texts of the controller `vondrel export-c` writes, which compiled and run
give the bits System.evaluate gives, and the refusal of a name that is not a C identifier."""

import subprocess

import numpy as np
import pytest

import vondrel
from conftest import REPOSITORY, run_tool

SPEED = REPOSITORY / "examples" / "embedded" / "speed.json"


def test_to_c_gives_the_files_export_c_writes(tmp_path):
    header, source = vondrel.System(SPEED).to_c("speed", num_samples=51, firing_strengths=True)
    run_tool("export-c", str(SPEED), "-o", str(tmp_path), "--num-samples", "51", "--firing-strengths")
    # The command names its system file in the opening comments; the rest is the same.
    for file, text in (("speed.h", header), ("speed.c", source)):
        assert (tmp_path / file).read_text().replace("\n * from speed.json.", ".") == text
    assert "float firing_strengths[speed_RULES];" in header


def test_the_controller_gives_the_bits_evaluate_gives(tmp_path):
    system = vondrel.System(SPEED)
    header, source = system.to_c("ctl", num_samples=33)
    (tmp_path / "ctl.h").write_text(header)
    (tmp_path / "ctl.c").write_text(source)
    (tmp_path / "main.c").write_text(
        '#include <stdio.h>\n#include "ctl.h"\n'
        "int main(void) { float x[2], y[1];\n"
        '  while (scanf("%a %a", &x[0], &x[1]) == 2) { ctl_evaluate(x, y, NULL); printf("%a\\n", (double) y[0]); }\n'
        "  return 0; }\n")
    subprocess.run(["cc", "-std=c99", "-O2", "-o", str(tmp_path / "ctl"), str(tmp_path / "ctl.c"),
                    str(tmp_path / "main.c")], check=True)
    x = np.random.default_rng(7).uniform([-120, -12], [120, 12], size=(500, 2)).astype(np.float32)
    lines = "".join(f"{a.hex()} {b.hex()}\n" for a, b in x.astype(np.float64))
    out = subprocess.run([str(tmp_path / "ctl")], input=lines, capture_output=True, text=True, check=True).stdout
    controller = np.array([float.fromhex(v) for v in out.split()], dtype=np.float32)
    with pytest.warns(vondrel.FuzzyWarning):
        expected = system.evaluate(x, num_samples=33)[:, 0]
    assert np.array_equal(controller.view(np.uint32), expected.view(np.uint32))


@pytest.mark.parametrize("name", ["2fast", "my-controller", "", "stdint"])
def test_a_name_that_is_no_c_identifier_is_refused(name):
    with pytest.raises(vondrel.ArgumentError) as caught:
        vondrel.System(SPEED).to_c(name)
    assert caught.value.identifier == "vondrel:export:badName"
