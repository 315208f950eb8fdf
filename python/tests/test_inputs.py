"""Inputs as users write them: a pandas DataFrame (its inputs found by name among its columns)
gives a DataFrame with the output names as columns and its index; one row as a 1-D array, a
list, a dict or a Series gives one result in the matching form; all with the bits of the same
rows as a 2-D array."""

import numpy as np
import pandas as pd
import pytest

import vondrel
from conftest import DATA, assert_same_bits, rows

TIPPER = DATA / "tipper.json"


def test_a_data_frame_gives_a_data_frame_of_the_outputs_with_its_index():
    x = rows("tipper")
    expected = vondrel.evaluate(TIPPER, x, results="all")
    # The inputs in another order among columns the system does not have (an id, a note).
    frame = pd.DataFrame({"id": [f"t{k}" for k in range(len(x))], "food": x[:, 1], "note": "late",
                          "service": x[:, 0].astype(np.float64)},
                         index=pd.Index([50, 10, 40, 20, 30], name="order"))
    y = vondrel.evaluate(TIPPER, frame)
    assert isinstance(y, pd.DataFrame) and list(y.columns) == ["tip"] and y.index.equals(frame.index)
    assert_same_bits(y["tip"].to_numpy(), expected.crisp_outputs[:, 0])

    # With every result, the crisp outputs are that DataFrame; the others (of the last row) arrays.
    r = vondrel.System(TIPPER).evaluate(frame, results="all")
    assert isinstance(r.crisp_outputs, pd.DataFrame) and r.crisp_outputs.index.equals(frame.index)
    for name in r._fields[1:]:
        assert_same_bits(getattr(r, name), getattr(expected, name))


@pytest.mark.parametrize("frame, error, message", [
    (pd.DataFrame({"service": [1.0]}), ValueError,
     '^inputs: the DataFrame lacks input "food"; the system has 2 inputs: service, food$'),
    (pd.DataFrame(np.ones((2, 2))), ValueError,
     "^inputs: the DataFrame's columns must be named after the system's inputs \\(service, food\\); other named "
     "columns are left out, but 0, 1 have no name$"),
    # An unnamed column beside the named ones may have been meant for an input.
    (pd.DataFrame({"service": [1.0], "food": [2.0], 7: [3.0]}), ValueError, "but 7 has no name$"),
    (pd.DataFrame([[1.0, 2.0, 3.0]], columns=["service", "food", "service"]), ValueError,
     '^inputs: the DataFrame names input "service" twice$'),
    (pd.DataFrame({"service": ["poor"], "food": [2.0]}), TypeError,
     "^inputs: column 'service' of the DataFrame holds object, expected real numbers$"),
])
def test_a_data_frame_without_every_input_named_once_is_refused(frame, error, message):
    with pytest.raises(error, match=message):
        vondrel.evaluate(TIPPER, frame)


def test_one_row_gives_one_result_in_the_form_it_was_given():
    system = vondrel.System(TIPPER)
    [expected] = system.evaluate([[3.0, 8.0]])
    for row in ([3.0, 8.0], (3, 8), np.array([3.0, 8.0])):
        y = system.evaluate(row)
        assert y.shape == (1,)
        assert_same_bits(y, expected)
    assert_same_bits(system.evaluate([3.0, 8.0], results="all").crisp_outputs, expected)

    # By name: a dict (other keys left out) gives a dict, a Series a Series, both by output name.
    by_name = system.evaluate({"food": 8.0, "service": 3.0, "table": 12})
    assert list(by_name) == ["tip"]
    assert_same_bits(by_name["tip"], expected[0])
    series = system.evaluate(pd.Series({"food": 8.0, "service": 3.0}, name="guest 4"))
    assert list(series.index) == ["tip"] and series.name == "guest 4"
    assert_same_bits(series.to_numpy(), expected)

    # A dict of columns gives a dict of columns; explain takes a row by name as well.
    columns = system.evaluate({"service": [3.0, 7.5], "food": np.array([8.0, 2.0])})
    assert_same_bits(columns["tip"], system.evaluate([[3.0, 8.0], [7.5, 2.0]])[:, 0])
    assert_same_bits(system.explain({"food": 8.0, "service": 3.0}).crisp_outputs, system.explain([3, 8]).crisp_outputs)


@pytest.mark.parametrize("row, message", [
    ([3.0], "^inputs: one row \\(a 1-D array\\) holds one value per input; found 1 value, the system has 2 inputs: "
            "service, food$"),
    ({"service": 3.0}, '^inputs: the dict lacks input "food"'),
    ({"service": 3.0, "food": [1.0, 2.0]}, "^inputs: a dict holds one number per input \\(one row\\) or one 1-D"),
    (pd.Series([3.0, 8.0]), "^inputs: the Series's index labels must be named after the system's inputs"),
])
def test_one_row_that_does_not_name_or_count_every_input_is_refused(row, message):
    with pytest.raises(ValueError, match=message):
        vondrel.evaluate(TIPPER, row)


def test_a_one_input_systems_rows_are_a_column_never_a_1d_array():
    one = vondrel.System({
        "type": "sugeno",
        "input": [{"name": "x", "range": [0, 10], "mf": [{"type": "trimf", "params": [0, 5, 10]}]}],
        "output": [{"name": "y", "range": [0, 1], "mf": [{"type": "constant", "params": [1]}]}],
        "rule": [{"antecedent": [1], "consequent": [1]}]})
    with pytest.raises(ValueError, match="for many rows of a one-input system give a column: x.reshape\\(-1, 1\\)$"):
        one.evaluate([1.0, 2.0, 3.0])
    assert_same_bits(one.evaluate([2.0]), one.evaluate([[2.0]])[0])
