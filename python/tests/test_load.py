"""Reading systems from files, texts and dicts: the loader's defaults and errors, single-precision
numbers, and the summary and checks of `vondrel info` and `vondrel check`."""

import json
import warnings

import numpy as np
import pytest

import vondrel
from conftest import DATA, REPOSITORY, assert_same_bits, rows, run_tool, system_dict


def minimal(system_type):
    return {"type": system_type,
            "input": [{"range": [0, 1], "mf": [{"type": "trimf", "params": [0, 0.5, 1]}]}],
            "output": [{"range": [0, 1], "mf": [{"type": "constant", "params": [1]}]}],
            "rule": [{"antecedent": [1], "consequent": [1]}]}


@pytest.mark.parametrize("system_type, methods", [
    ("mamdani", ["min", "max", "centroid", "min", "max"]),
    ("sugeno", ["prod", "probor", "wtaver", "prod", "sum"]),
])
def test_loads_fills_in_the_defaults_of_the_system_type(system_type, methods):
    system = vondrel.loads(json.dumps(minimal(system_type)))
    assert list(system) == ["name", "type", "andMethod", "orMethod", "defuzzMethod", "impMethod",
                            "aggMethod", "input", "output", "rule"]
    assert [system[f] for f in ("andMethod", "orMethod", "defuzzMethod", "impMethod", "aggMethod")] == methods
    assert system["name"] == "" and system["input"][0]["name"] == "" and system["input"][0]["mf"][0]["name"] == ""
    assert system["rule"] == [{"antecedent": [1.0], "consequent": [1.0], "weight": 1.0, "connection": 1.0}]


def test_numbers_are_read_once_to_single_precision():
    text = json.dumps(minimal("sugeno")).replace("[0, 0.5, 1]", "[0.1, 1.0000000596046447753906250000000001, NaN]")
    params = vondrel.loads(text)["input"][0]["mf"][0]["params"]
    assert params[:2] == [float.fromhex("0x1.99999ap-4"), float.fromhex("0x1.000002p+0")]
    assert np.isnan(params[2])


def test_load_matches_loads_of_the_same_text():
    path = DATA / "tipper.json"
    assert vondrel.load(path) == vondrel.loads(path.read_text()) == vondrel.load(str(path))


@pytest.mark.parametrize("name", ["tipper", "sugeno"])
def test_a_loaded_dict_evaluates_to_the_bits_of_its_file(name):
    from_file = vondrel.evaluate(DATA / f"{name}.json", rows(name), results="all")
    from_dict = vondrel.evaluate(vondrel.load(DATA / f"{name}.json"), rows(name), results="all")
    for a, b in zip(from_dict, from_file):
        assert_same_bits(a, b)


def test_a_dict_may_hold_numpy_arrays_and_scalars():
    plain = system_dict("tipper")
    with_numpy = system_dict("tipper")
    with_numpy["input"][0]["range"] = np.array([0, 10], dtype=np.float32)
    with_numpy["output"][0]["mf"][1]["params"] = np.array([10.0, 15.0, 20.0])
    with_numpy["rule"][2]["weight"] = np.float32(0.75)
    assert_same_bits(vondrel.evaluate(with_numpy, rows("tipper")), vondrel.evaluate(plain, rows("tipper")))


@pytest.mark.parametrize("change, identifier, where", [
    (lambda s: s["rule"][1].update(antecedant=[1, 1]), "vondrel:file:unknownField", 'rule 2: unknown field "antecedant"'),
    (lambda s: s.pop("rule"), "vondrel:file:missingField", 'missing field "rule"'),
    (lambda s: s["input"][1]["mf"][0].update(params="abc"), "vondrel:file:badValue",
     "input 2, membership function 1, params: expected an array of numbers, found a string"),
])
def test_a_bad_dict_is_refused_with_the_loaders_location(change, identifier, where):
    system = system_dict("tipper")
    change(system)
    for call in (lambda: vondrel.evaluate(system, rows("tipper")), lambda: vondrel.check(system),
                 lambda: vondrel.info(system)):
        with pytest.raises(vondrel.InvalidSystemError) as raised:
            call()
        assert raised.value.identifier == identifier
        assert str(raised.value).startswith(f"<dict>: {where}")
        assert isinstance(raised.value, ValueError) and isinstance(raised.value, vondrel.EvaluationError)


@pytest.mark.parametrize("read, identifier, message", [
    (lambda: vondrel.load("no-such-system.json"), "vondrel:file:notFound", "no-such-system.json: cannot open"),
    (lambda: vondrel.loads('{"type": "mamdani",\n "input": [}'), "vondrel:file:parse", "<string>:2:12: "),
    (lambda: vondrel.evaluate("no-such-system.json", [[1.0]]), "vondrel:file:notFound", "no-such-system.json"),
])
def test_unreadable_systems_raise_invalid_system_error(read, identifier, message):
    with pytest.raises(vondrel.InvalidSystemError) as raised:
        read()
    assert raised.value.identifier == identifier
    assert str(raised.value).startswith(message)


def test_a_dict_with_a_value_json_cannot_hold_is_a_type_error():
    system = system_dict("tipper")
    system["rule"][0]["weight"] = object()
    with pytest.raises(TypeError, match="^system: "):
        vondrel.evaluate(system, rows("tipper"))


def test_info_is_the_text_of_vondrel_info():
    path = DATA / "tipper.json"
    printed = run_tool("info", path)
    assert printed.returncode == 0
    assert vondrel.info(path) == vondrel.info(system_dict("tipper")) == printed.stdout
    assert "if service is excellent and food is not rancid then tip is generous with 0.75" in printed.stdout


def test_check_of_a_sound_system_is_empty():
    assert vondrel.check(DATA / "sugeno.json") == []
    assert vondrel.check(system_dict("tipper")) == []


def test_check_lists_every_problem_as_vondrel_check_does(tmp_path):
    system = system_dict("tipper")
    system["rule"][0]["antecedent"] = [4, 1]    # input 1 has three functions
    system["rule"][2]["consequent"] = [0.5]     # magnitude below 1
    system["output"][0]["mf"][0]["params"] = [0, 5]  # trimf reads three
    path = tmp_path / "broken.json"
    path.write_text(json.dumps(system))

    problems = vondrel.check(system)
    assert len(problems) == 3
    assert all(p.identifier.startswith("vondrel:system:") and p.location and p.message for p in problems)
    printed = run_tool("check", path)
    assert printed.returncode == 1
    assert printed.stdout.splitlines()[:3] == [str(p) for p in problems]


@pytest.mark.parametrize("change", [
    lambda s: s["rule"][0].update(antecedent=[4, 1]),
    lambda s: (s["rule"][2].update(consequent=[0.5]), s["output"][0]["mf"][0].update(params=[0, 5])),
    lambda s: s.update(input=[], rule=[]),
])
def test_evaluating_a_refused_system_raises_every_problem_check_reports(change, no_leaks):
    system = system_dict("tipper")
    change(system)
    problems = vondrel.check(system)
    with pytest.raises(vondrel.InvalidSystemError) as raised:
        vondrel.evaluate(system, rows("tipper"))
    assert raised.value.identifier == problems[0].identifier
    assert str(raised.value).splitlines() == [f"{p.location}: {p.message}" if p.location else p.message
                                              for p in problems]


def test_rule_texts_and_named_terms_load_as_their_numeric_rules():
    numeric = system_dict("tipper")
    texts = system_dict("tipper")
    texts["rule"] = [
        "if service is poor or food is rancid then tip is cheap",
        "IF service IS good THEN tip IS average",
        {"antecedent": ["excellent", "not rancid"], "consequent": ["generous"], "weight": 0.75},
    ]
    assert vondrel.loads(json.dumps(texts)) == vondrel.loads(json.dumps(numeric))
    assert_same_bits(vondrel.evaluate(texts, rows("tipper")), vondrel.evaluate(numeric, rows("tipper")))
    texts["rule"][1] = "if service is very good then tip is average"
    with pytest.raises(vondrel.InvalidSystemError) as raised:
        vondrel.evaluate(texts, rows("tipper"))
    assert raised.value.identifier == "vondrel:file:badRule"
    assert raised.value.message.startswith("<dict>:1:")
    assert 'rule 2: "very" is a hedge' in raised.value.message


@pytest.mark.parametrize("text, words", [
    (b'{"type": "sugeno", "name": "caf\xe9"}', r"not UTF-8 text \(byte 0xe9 at offset 31\)"),
    ("\ufeff{}".encode("utf-8"), "UTF-8 with a byte-order mark"),
    ('{"type": "sugeno"}'.encode("utf-16-le"), r"UTF-16 \(little-endian\)"),
])
def test_loads_names_an_encoding_that_is_not_plain_utf8(text, words):
    with pytest.raises(vondrel.InvalidSystemError, match=words) as raised:
        vondrel.loads(text)
    assert raised.value.identifier == "vondrel:file:encoding"


def test_a_sugeno_term_of_a_mamdani_type_is_named_when_the_system_is_made():
    d = system_dict("sugeno")
    d["output"][0]["mf"][1] = {"name": "ten", "type": "trimf", "params": [10, 0, 0]}
    with pytest.warns(vondrel.FuzzyWarning) as raised:
        system = vondrel.System(d)
    (warning,) = raised
    assert warning.message.identifier == "vondrel:lint:type"
    assert warning.message.message == ('output "z", term "ten": type "trimf" is not a Sugeno output type ("constant" '
                                       'or "linear"); it is evaluated as a linear level: 10*x + 0*y + 0')
    assert warning.filename == __file__
    assert system.evaluate([[2.0, 0.5]]).shape == (1, 2)
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        vondrel.System(system_dict("sugeno"))


DIMMER = REPOSITORY / "tests" / "data" / "dimmer.fll"


def test_fll_and_fcl_files_are_converted_with_their_notes_as_warnings(tmp_path):
    with pytest.warns(vondrel.FuzzyWarning) as raised:
        system = vondrel.System(DIMMER)
    notes = [w.message for w in raised if w.message.identifier == "vondrel:convert:note"]
    assert len(notes) == 2 and notes[0].message.startswith('output "power" (line 15): fuzzylite integrates')
    assert system.input_names == ("ambient",)
    (tmp_path / "dimmer.txt").write_text(DIMMER.read_text())
    with pytest.warns(vondrel.FuzzyWarning):
        loaded = vondrel.load(tmp_path / "dimmer.txt", format="FLL")
    assert loaded["input"][0]["mf"][1] == {"name": "medium", "type": "cosinemf", "params": [0.5, pytest.approx(0.6)]}
    with pytest.raises(vondrel.InvalidSystemError, match="the file reads like FLL: name it .fll or give --from fll"):
        vondrel.System(tmp_path / "dimmer.txt")
    with pytest.raises(ValueError, match="format"):
        vondrel.System(tmp_path / "dimmer.txt", format="fis")
    (tmp_path / "cut.fll").write_text("Engine: cut\nInputVariable: x\n  term: a Function x\n")
    with pytest.raises(vondrel.InvalidSystemError) as refused:
        vondrel.System(tmp_path / "cut.fll")
    assert refused.value.identifier.startswith("vondrel:convert:")
    assert "cut.fll:3: term \"a\" of input \"x\": a Function term" in refused.value.message
    assert "cut.fll:3: the file ends without a \"RuleBlock:\" section" in refused.value.message
