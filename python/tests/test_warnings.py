"""Diagnostics and other host warnings as FuzzyWarning, one per identifier and call: their
identifiers, counts, rows and order, the three modes, and the warnings raised before an
evaluation error."""

import warnings

import numpy as np
import pytest

import vondrel
from conftest import DATA, rows, system_dict, tool_results

OUT_OF_RANGE = "vondrel:diagnostic:diagVondrel_OutOfRangeInput"
NO_RULE_FIRED = "vondrel:diagnostic:warnVondrel_NoRuleFired"
EMPTY_SET = "vondrel:diagnostic:warnVondrel_ZeroMembershipValue"

# One input whose only function covers [0, 4], and one rule acting on no output: a row that
# fires it leaves the output set empty, a row beyond 4 fires nothing.
SPARSE = {
    "type": "mamdani",
    "input": [{"range": [0, 10], "mf": [{"type": "trimf", "params": [0, 2, 4]}]}],
    "output": [{"range": [0, 1], "mf": [{"type": "trimf", "params": [0, 0.5, 1]}]}],
    "rule": [{"antecedent": [1], "consequent": [0]}],
}
# Rows: empty set; no rule fired; out of range and no rule fired; empty set.
SPARSE_ROWS = [[2], [8], [11], [3]]


def evaluate_recording(*arguments, **keywords):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        result = vondrel.evaluate(*arguments, **keywords)
    assert all(w.category is vondrel.FuzzyWarning for w in caught)
    return result, [w.message for w in caught]


def test_the_warnings_are_those_of_vondrel_eval_grouped_by_identifier():
    _, expected = tool_results(DATA / "sugeno.json", DATA / "tipper_rows.csv")
    _, raised = evaluate_recording(DATA / "sugeno.json", rows("tipper"))
    groups = {}
    for w in expected:
        groups.setdefault(w["identifier"], []).append(w)
    assert [w.identifier for w in raised] == list(groups)
    for w in raised:
        group = groups[w.identifier]
        assert w.count == len(group)
        assert w.rows.tolist() == [g["row"] for g in group]
        assert str(w).startswith(f"row {group[0]['row']}: {group[0]['message']}")


@pytest.mark.parametrize("modes, identifiers, counts", [
    ({}, [EMPTY_SET, NO_RULE_FIRED, OUT_OF_RANGE], {EMPTY_SET: [1, 4], NO_RULE_FIRED: [2, 3], OUT_OF_RANGE: [3]}),
    ({"out_of_range": "off"}, [EMPTY_SET, NO_RULE_FIRED], {EMPTY_SET: [1, 4], NO_RULE_FIRED: [2, 3]}),
    ({"no_rule_fired": "off"}, [EMPTY_SET, OUT_OF_RANGE], {EMPTY_SET: [1, 4], OUT_OF_RANGE: [3]}),
    ({"empty_output": "off"}, [NO_RULE_FIRED, OUT_OF_RANGE], {NO_RULE_FIRED: [2, 3], OUT_OF_RANGE: [3]}),
    ({"out_of_range": "off", "no_rule_fired": "off", "empty_output": "off"}, [], {}),
])
def test_each_diagnostic_warns_once_per_identifier_with_its_rows_unless_off(modes, identifiers, counts):
    crisp, raised = evaluate_recording(SPARSE, SPARSE_ROWS, **modes)
    assert [w.identifier for w in raised] == identifiers
    for w in raised:
        assert w.rows.dtype == np.int64
        assert w.rows.tolist() == counts[w.identifier]
        assert w.count == len(counts[w.identifier])
    assert crisp.tolist() == [[0.5]] * 4  # the midpoint, whether warned or not


def test_many_warnings_are_one_warning_with_a_count():
    x = np.full((1000, 1), 11.0, np.float32)
    x[::2] = 8.0
    _, raised = evaluate_recording(SPARSE, x, no_rule_fired="off")
    [w] = raised
    assert (w.identifier, w.count) == (OUT_OF_RANGE, 500)
    assert w.rows.tolist() == list(range(2, 1001, 2))
    assert str(w) == ("row 2: input 1 is 11, outside its range [0 10]; evaluating at 11 "
                      "(500 warnings like this, in rows 2, 4, 6, 8, 10, ...)")
    # The default filter shows one warning per place: a second identical call adds nothing.
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("default")
        for _ in range(2):
            vondrel.evaluate(SPARSE, x, no_rule_fired="off")
    assert len(caught) == 1


@pytest.mark.parametrize("modes, warned, identifier, row", [
    ({"no_rule_fired": "error"}, [EMPTY_SET], "vondrel:diagnostic:errVondrel_NoRuleFired", 2),
    ({"out_of_range": "error"}, [EMPTY_SET, NO_RULE_FIRED], OUT_OF_RANGE, 3),
    ({"empty_output": "error"}, [], "vondrel:diagnostic:errVondrel_ZeroMembershipValue", 1),
])
def test_an_error_mode_ends_the_evaluation_after_issuing_the_earlier_warnings(modes, warned, identifier, row,
                                                                              no_leaks):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        with pytest.raises(vondrel.EvaluationError) as raised:
            vondrel.evaluate(SPARSE, SPARSE_ROWS, **modes)
    assert [w.message.identifier for w in caught] == warned
    assert raised.value.identifier == identifier
    assert str(raised.value).startswith(f"row {row}: ")


def test_a_fuzzy_warning_is_a_user_warning_pointing_at_the_caller():
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        vondrel.evaluate(SPARSE, [[8]])
    [w] = caught
    assert issubclass(w.category, UserWarning)
    assert w.filename == __file__
    assert w.message.identifier == NO_RULE_FIRED
    assert str(w.message) == "row 1: no rule fired for output 1; the output is the midpoint of its range, 0.5"
    assert (w.message.count, w.message.rows.tolist()) == (1, [1])


def test_fuzzy_warnings_follow_the_warning_filters():
    with warnings.catch_warnings():
        warnings.simplefilter("error", vondrel.FuzzyWarning)
        with pytest.raises(vondrel.FuzzyWarning) as raised:
            vondrel.evaluate(SPARSE, [[8]])
    assert raised.value.identifier == NO_RULE_FIRED
    with warnings.catch_warnings():
        warnings.simplefilter("error")
        warnings.filterwarnings("ignore", category=vondrel.FuzzyWarning)
        assert vondrel.evaluate(SPARSE, [[8]]).shape == (1, 1)


def test_redundant_parameters_warn_once_per_evaluation_of_the_function():
    system = system_dict("tipper")
    system["input"][0]["mf"][0]["params"] = [1.5, 0, 99]    # evaluated once per row
    system["output"][0]["mf"][0]["type"] = "gaussmf"
    system["output"][0]["mf"][0]["params"] = [2, 5, 99]     # sampled once per call, before the rows
    _, raised = evaluate_recording(system, np.asarray(rows("tipper"))[:3])
    [w] = raised
    assert w.count == 1 + 3
    assert w.rows.tolist() == [1, 2, 3]
    assert "Gaussian" in str(w)


def test_check_issues_the_warnings_of_its_one_row():
    system = system_dict("tipper")
    system["input"][0]["mf"][0]["params"] = [1.5, 0, 99]
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        assert vondrel.check(system) == []
    assert len(caught) == 1 and caught[0].category is vondrel.FuzzyWarning


def test_warnings_and_errors_name_the_variables_they_number():
    named = dict(SPARSE, input=[dict(SPARSE["input"][0], name="level")], output=[dict(SPARSE["output"][0], name="valve")])
    _, raised = evaluate_recording(named, [[11]], no_rule_fired="warn")
    assert [str(w) for w in raised] == [
        'row 1: input 1 ("level") is 11, outside its range [0 10]; evaluating at 11',
        'row 1: no rule fired for output 1 ("valve"); the output is the midpoint of its range, 0.5']
    with pytest.raises(vondrel.EvaluationError) as error:
        vondrel.evaluate(named, [[11]], out_of_range="error")
    assert str(error.value) == 'row 1: input 1 ("level") is 11, outside its range [0 10]'
