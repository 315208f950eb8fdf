"""Systems built in code: the System a SystemBuilder builds is the one its system file makes, bit
for bit, and what cannot be part of a system is refused as it is added, naming it."""

import re

import numpy as np
import pytest

import vondrel
from conftest import REPOSITORY, assert_same_bits

TIPPER = REPOSITORY / "examples" / "tipper.json"


def tipper():
    b = vondrel.SystemBuilder("mamdani", name="tipper")
    b.add_input("service", (0, 10), terms={"poor": ("gaussmf", [1.5, 0]), "good": ("gaussmf", [1.5, 5]),
                                           "excellent": ("gaussmf", [1.5, 10])})
    b.add_input("food", (0, 10)).add_term("food", "rancid", "trapmf", [0, 0, 1, 3])
    b.add_term("food", "delicious", "trapmf", np.array([7, 9, 10, 10]))
    b.add_output("tip", (0, 30), terms={"cheap": ("trimf", [0, 5, 10]), "average": ("trimf", [10, 15, 20]),
                                        "generous": ("trimf", [20, 25, 30])})
    return b


def test_a_built_system_is_the_system_its_file_makes():
    b = tipper()
    for text in ["if service is poor or food is rancid then tip is cheap",
                 "if service is good then tip is average",
                 "if service is excellent or food is delicious then tip is generous",
                 "if service is not poor and food is not rancid then tip is average with 0.5"]:
        b.add_rule(text)
    system = b.build()
    assert isinstance(system, vondrel.System)
    assert system.to_json() == vondrel.System(TIPPER).to_json()
    assert b.to_dict() == vondrel.load(TIPPER)
    x = np.random.default_rng(3).uniform(0, 10, size=(200, 2))
    assert_same_bits(system.evaluate(x), vondrel.evaluate(TIPPER, x))

    # A term of a Python function, and a Sugeno system with its methods by name.
    ramp = vondrel.SystemBuilder("sugeno", defuzz_method="wtsum")
    ramp.add_input("x", (0, 1)).add_term("x", "up", "myramp", [0, 1])
    ramp.add_output("y", (0, 2)).add_term("y", "two", "constant", [2]).add_rule("if x is up then y is two")
    built = ramp.build()
    assert built.to_dict()["defuzzMethod"] == "wtsum"
    y = built.evaluate([[0.25], [0.5]], functions={"myramp": lambda x, p: (x - p[0]) / (p[1] - p[0])})
    assert_same_bits(y, [[0.5], [1.0]])


@pytest.mark.parametrize("add, error, identifier, message", [
    (lambda b: b.add_input("service", (0, 1)), vondrel.InvalidSystemError, "vondrel:build:duplicateName",
     'the system has a variable named "service" already'),
    (lambda b: b.add_input("food quality", (0, 10)), vondrel.InvalidSystemError, "vondrel:build:badName",
     'input "food quality": a name that rules can name has no blank or parenthesis'),
    (lambda b: b.add_output("tip", (30, 0)), vondrel.InvalidSystemError, "vondrel:build:badRange",
     'output "tip": range [30 0] must be finite, its lower end below its upper one'),
    (lambda b: b.add_term("food", "rancid", "trapmf", [0, 0, 1, 3]), vondrel.ArgumentError,
     "vondrel:name:unknownVariable", 'the system has no variable "food" (inputs: service; outputs: none)'),
    (lambda b: b.add_term("service", "fair", "trimf", [0, 5]), vondrel.InvalidSystemError,
     "vondrel:build:badParameters", 'input "service", term "fair": trimf takes 3 parameters, found 2'),
    (lambda b: b.add_rule("if service is great then tip is high"), vondrel.InvalidSystemError,
     "vondrel:build:badRule", 'rule 1: input "service" has no term "great" (terms: poor), at character 15 of '
                              '"if service is great then tip is high"'),
    (lambda b: vondrel.SystemBuilder("fuzzy"), vondrel.InvalidSystemError, "vondrel:build:badType",
     'a system\'s type is "mamdani" or "sugeno", found "fuzzy"'),
])
def test_what_cannot_be_part_of_a_system_is_refused_as_it_is_added(add, error, identifier, message):
    b = vondrel.SystemBuilder().add_input("service", (0, 10)).add_term("service", "poor", "gaussmf", [1.5, 0])
    with pytest.raises(error) as raised:
        add(b)
    assert raised.value.identifier == identifier
    assert raised.value.message.startswith(message)
    assert b.to_dict()["input"][0]["name"] == "service" and len(b.to_dict()["input"]) == 1


@pytest.mark.parametrize("add, message", [
    (lambda b: b.add_input("x", 10), "input \"x\": expected a range (lo, hi), found 10"),
    (lambda b: b.add_input(3, (0, 1)), "input name: expected str, found int"),
    (lambda b: b.add_term("service", "fair", "trimf", ["a", "b", "c"]), 'term "fair": expected a list of numbers'),
    (lambda b: b.add_input("x", (0, 1), terms=[("a", "trimf")]), "terms: expected a dict of term names"),
])
def test_arguments_of_the_wrong_kind_are_type_errors(add, message):
    with pytest.raises(TypeError, match=f"^{re.escape(message)}"):
        add(vondrel.SystemBuilder().add_input("service", (0, 10)))


def test_building_an_unsound_system_names_every_problem():
    b = vondrel.SystemBuilder().add_input("x", (0, 1)).add_output("y", (0, 1))
    with pytest.raises(vondrel.InvalidSystemError) as raised:
        b.build()
    assert raised.value.identifier.startswith("vondrel:system:")
    assert "rule" in str(raised.value)
