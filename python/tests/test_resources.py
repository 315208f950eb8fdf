"""Resources across many evaluations: no Python object kept or lost (reference counts, weak
references), no module allocation or host handle left behind, on success and on failure."""

import gc
import sys
import weakref

import numpy as np
import pytest

import vondrel
from conftest import DATA, rows, system_dict

CALLS = 200


def custom_tipper():
    system = system_dict("tipper")
    system["orMethod"] = "mine"
    system["output"][0]["mf"][0]["type"] = "mymf"
    return system


def ramp(x, params):
    return x / np.float32(30)


def failing(d):
    raise RuntimeError("refused")


@pytest.mark.parametrize("functions, raises", [
    (None, None),
    ({"mine": lambda d: d.max(), "mymf": ramp}, None),
    ({"mine": failing, "mymf": ramp}, vondrel.EvaluationError),
], ids=["builtin", "callables", "raising-callable"])
def test_many_evaluations_keep_no_reference_and_leave_nothing_behind(functions, raises, no_leaks):
    system = custom_tipper() if functions else system_dict("tipper")
    inputs = np.asfortranarray(rows("tipper"))  # borrowed by every call
    watched = [inputs, system] + ([functions] + list(functions.values()) if functions else [])
    before = [sys.getrefcount(o) for o in watched]
    for _ in range(CALLS):
        try:
            vondrel.evaluate(system, inputs, results="all", functions=functions)
        except vondrel.EvaluationError:
            assert raises is vondrel.EvaluationError
    gc.collect()
    assert [sys.getrefcount(o) for o in watched] == before


def test_inputs_and_callables_are_released_after_the_call():
    inputs = np.asfortranarray(rows("tipper"))
    callables = {"mine": lambda d: d.max(), "mymf": ramp}
    references = [weakref.ref(inputs), weakref.ref(callables["mine"])]
    results = vondrel.evaluate(custom_tipper(), inputs, functions=callables, results="all")
    del inputs, callables
    gc.collect()
    assert [r() for r in references] == [None, None]
    assert results.crisp_outputs.shape == (5, 1)


def test_a_failed_call_releases_its_callable_with_the_exception():
    callables = {"mine": failing, "mymf": lambda x, params: ramp(x, params)}
    reference = weakref.ref(callables["mymf"])
    with pytest.raises(vondrel.EvaluationError) as raised:
        vondrel.evaluate(custom_tipper(), rows("tipper"), functions=callables)
    assert isinstance(raised.value.__cause__, RuntimeError)
    del callables, raised
    gc.collect()
    assert reference() is None


def test_results_of_a_borrowed_input_do_not_keep_the_input():
    inputs = np.asfortranarray(rows("sugeno"))
    reference = weakref.ref(inputs)
    results = vondrel.evaluate(DATA / "sugeno.json", inputs, results="all")
    del inputs
    gc.collect()
    assert reference() is None
    assert results.rule_output_levels.shape == (3, 2)
