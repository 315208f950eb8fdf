"""Python callables as host functions: custom membership functions (scalar and vector forms) and
custom and, or, implication, aggregation and defuzzification methods, what each receives, how
its result is converted, what happens when one fails, and evaluations started from one.

Every wait in the tests of evaluations at once has a time limit: an evaluation that waited for
another would fail them instead of hanging."""

import concurrent.futures
import functools
import threading

import numpy as np
import pytest

import vondrel
from conftest import DATA, assert_same_bits, rows, system_dict


def custom(name, changes):
    """data/<name>.json with the given fields replaced."""
    system = system_dict(name)
    system.update(changes)
    return system


def evaluate_all(system, name, **keywords):
    return vondrel.evaluate(system, rows(name), num_samples=11, results="all", **keywords)


def probor(sets):
    return functools.reduce(lambda y, t: (y + t) - (y * t), sets)


@pytest.mark.parametrize("name, field, builtin, function", [
    ("tipper", "andMethod", "min", lambda d: d.min()),
    ("tipper", "andMethod", "prod", lambda d: d[0, 0] * d[1, 0]),
    ("tipper", "orMethod", "max", lambda d: d.max()),
    ("tipper", "impMethod", "min", lambda mu, w: np.minimum(mu, w)),
    ("tipper", "impMethod", "prod", lambda mu, w: w * mu),
    ("tipper", "aggMethod", "max", lambda sets: sets.max(axis=0)),
    ("tipper", "aggMethod", "sum", lambda sets: functools.reduce(np.add, sets)),
    ("tipper", "aggMethod", "probor", probor),
    ("tipper", "defuzzMethod", "wtsum", lambda x, mu: x[0, 0]),
    ("sugeno", "defuzzMethod", "wtaver", lambda s, w: (np.float32(1) / w) * s),
    ("sugeno", "defuzzMethod", "wtsum", lambda s, w: s),
    ("sugeno", "andMethod", "prod", lambda d: d[0, 0] * d[1, 0]),
    ("sugeno", "orMethod", "probor", lambda d: probor(d[:, 0])),
], ids=lambda v: v if isinstance(v, str) else "")
def test_a_custom_method_computing_a_builtin_gives_its_bits(name, field, builtin, function):
    expected = evaluate_all(custom(name, {field: builtin}), name)
    actual = evaluate_all(custom(name, {field: "mine"}), name, functions={"mine": function})
    for a, e in zip(actual, expected):
        assert_same_bits(a, e)


def test_a_membership_function_is_called_once_per_term_with_all_its_points_and_gives_per_row_bits():
    calls = {"input": [], "output": []}

    def ramp(kind):
        def function(x, p):
            calls[kind].append((x.copy(), p.copy(), x.flags.writeable, p.flags.writeable))
            return np.clip((x - p[0]) / (p[1] - p[0]), 0, 1)  # float64 degrees, rounded by the module
        return function

    system = system_dict("tipper")
    system["input"][0]["mf"][1].update(type="in_ramp", params=[2.5, 7.5])   # "good", rule 2 alone
    system["output"][0]["mf"][1].update(type="out_ramp", params=[10, 20])   # "average", rule 2's consequent
    functions = {"in_ramp": ramp("input"), "out_ramp": ramp("output")}
    x = np.random.default_rng(7).uniform(0, 10, size=(300, 2)).astype(np.float32)
    x[:50, 0] = x[50:100, 0]                                                # values that repeat
    x[100, 0], x[101, 0] = 0.0, -0.0
    results = vondrel.evaluate(system, x, num_samples=11, results="all", functions=functions)

    # One call per term: the input's distinct values, ascending (0 and -0 apart), and the
    # parameters as a 1-D row, both read-only float32; the output's 11 sample points.
    [(points, params, *writable)] = calls["input"]
    assert points.dtype == params.dtype == np.float32 and writable == [False, False]
    assert_same_bits(points, np.unique(x[:, 0].view(np.uint32)).view(np.float32)[np.argsort(
        np.unique(x[:, 0].view(np.uint32)).view(np.float32), kind="stable")])
    assert_same_bits(params, [2.5, 7.5])
    [(samples, _, _, _)] = calls["output"]
    assert samples.shape == (11,) and (samples[0], samples[-1]) == (0, 30)

    # The bits of one row at a time, whatever the batch: each degree is the function's at that point.
    for k in (0, 100, 101, 299):
        one = vondrel.evaluate(system, x[k:k + 1], num_samples=11, results="all", functions=functions)
        assert_same_bits(results.crisp_outputs[k], one.crisp_outputs[0])
    assert_same_bits(results.fuzzified_inputs[1, 0], np.float32(np.clip((x[-1, 0] - 2.5) / 5.0, 0, 1)))


def test_the_views_call_a_membership_function_once_per_term():
    system = system_dict("tipper")
    system["input"][0]["mf"][1].update(type="in_ramp", params=[2.5, 7.5])
    system["input"][1]["mf"][0].update(type="in_ramp", params=[0, 5])
    counted = []

    def in_ramp(x, p):
        counted.append(x.size)
        return np.clip((x - p[0]) / (p[1] - p[0]), 0, 1)

    functions = {"in_ramp": in_ramp}
    surface = vondrel.surface(system, "service", "food", grid=(7, 5), functions=functions)
    assert sorted(counted) == [5, 7]
    assert_same_bits(surface.crisp_outputs, vondrel.evaluate(system, surface.rows, functions=functions))
    counted.clear()
    vondrel.membership(system, "service", "good", np.linspace(0, 10, 40), functions=functions)
    assert counted == [40]
    counted.clear()
    vondrel.explain(system, {"food": 3.0, "service": 6.0}, functions=functions)
    assert counted == [1, 1]


def test_a_term_function_written_for_one_point_is_refused_naming_the_term():
    system = system_dict("tipper")
    system["input"][0]["mf"][1]["type"] = "scalar_only"
    with pytest.raises(vondrel.EvaluationError) as raised:
        vondrel.evaluate(system, rows("tipper"), functions={"scalar_only": lambda x, p: float(x[0] > p[0])})
    assert raised.value.identifier == "vondrel:python:badResult"
    assert str(raised.value) == ('input "service", term "good": user membership function "scalar_only" returned 1 '
                                 "value for 5 points; expected one degree per point (it is called once per term "
                                 "with all of its points)")


@pytest.mark.parametrize("name, field, shapes, reply", [
    ("tipper", "andMethod", [(2, 1)], lambda d: d.min()),
    ("tipper", "orMethod", [(2, 1)], lambda d: d.max()),
    ("tipper", "impMethod", [(11, 1), (11, 1)], lambda mu, w: mu),
    ("tipper", "aggMethod", [(3, 11)], lambda sets: sets[0]),
    ("tipper", "defuzzMethod", [(1, 11), (11, 1)], lambda x, mu: 1.0),
    ("sugeno", "defuzzMethod", [(1, 1), (1, 1)], lambda s, w: s),
], ids=lambda v: v if isinstance(v, str) else "")
def test_each_method_receives_read_only_float32_arrays_in_the_hosts_shapes(name, field, shapes, reply):
    received = []

    def method(*arguments):
        received.append(arguments)
        for a in arguments:
            with pytest.raises(ValueError):
                a[0, 0] = 1
        return reply(*arguments)

    evaluate_all(custom(name, {field: "mine"}), name, functions={"mine": method})
    assert received
    for arguments in received:
        assert [a.shape for a in arguments] == shapes
        assert all(a.dtype == np.float32 for a in arguments)
    if field == "impMethod":
        # the second column repeats the rule's firing strength
        assert all(len(set(strength[:, 0].tolist())) == 1 for _, strength in received)


@pytest.mark.parametrize("returned, degree", [
    (0.25, 0.25),
    (np.float32(0.1), np.float32(0.1)),
    (0.1, np.float32(0.1)),                       # a double, rounded once by the module
    (np.array([[0.1]]), np.float32(0.1)),
    (np.array([0.1], dtype=np.float16), np.float32(np.float16(0.1))),
    (np.array(3, dtype=np.int32), 3),
    (np.uint8(7), 7),
    (2, 2),
    (True, 1),
    ([0.5], 0.5),
    ((0.5,), 0.5),
])
def test_a_result_is_converted_as_the_host_converts_it(returned, degree):
    # Rule 2 of the tipper ("if service is good then tip is average", weight 1) is an and-rule.
    results = evaluate_all(custom("tipper", {"andMethod": "mine"}), "tipper", functions={"mine": lambda d: returned})
    assert_same_bits(results.rule_firing_strengths[1, 0], np.float32(degree))
    assert_same_bits(results.rule_firing_strengths[2, 0], np.float32(0.75) * np.float32(degree))


@pytest.mark.parametrize("returned, identifier", [
    (np.array([0.1, 0.2]), "vondrel:host:wrongSize"),
    (np.zeros((0, 0)), "vondrel:host:wrongSize"),
    (None, "vondrel:host:tooFewResults"),
    ({"degree": 1}, "vondrel:python:badResult"),
    (1 + 2j, "vondrel:python:badResult"),
    (np.array([[0.5j]]), "vondrel:python:badResult"),
    (np.array(["0.5"]), "vondrel:python:badResult"),
    (10 ** 400, "vondrel:python:badResult"),
    ([[0.1], [0.1, 0.2]], "vondrel:python:badResult"),
])
def test_a_result_of_the_wrong_class_or_shape_ends_the_evaluation(returned, identifier, no_leaks):
    with pytest.raises(vondrel.EvaluationError) as raised:
        evaluate_all(custom("tipper", {"andMethod": "mine"}), "tipper", functions={"mine": lambda d: returned})
    assert raised.value.identifier == identifier
    assert raised.value.__cause__ is None


# Where a failing callable sits: the field it replaces, and its path in the system.
STAGES = {
    "input membership": ("tipper", lambda s: s["input"][1]["mf"][0].update(type="mine")),
    "output membership": ("tipper", lambda s: s["output"][0]["mf"][2].update(type="mine")),
    "and": ("tipper", lambda s: s.update(andMethod="mine")),
    "or": ("tipper", lambda s: s.update(orMethod="mine")),
    "implication": ("tipper", lambda s: s.update(impMethod="mine")),
    "aggregation": ("tipper", lambda s: s.update(aggMethod="mine")),
    "mamdani defuzzification": ("tipper", lambda s: s.update(defuzzMethod="mine")),
    "sugeno defuzzification": ("sugeno", lambda s: s.update(defuzzMethod="mine")),
}


def failing_system(stage):
    name, change = STAGES[stage]
    system = system_dict(name)
    change(system)
    return name, system


@pytest.mark.parametrize("stage", STAGES)
def test_a_raising_callable_ends_the_evaluation_cleanly_with_its_exception_as_cause(stage, no_leaks):
    name, system = failing_system(stage)
    failure = ZeroDivisionError("no degree today")

    def mine(*arguments):
        raise failure

    with pytest.raises(vondrel.EvaluationError) as raised:
        evaluate_all(system, name, functions={"mine": mine})
    assert raised.value.identifier == "vondrel:host:functionFailed"
    assert raised.value.__cause__ is failure
    assert "'mine'" in str(raised.value)
    # The function was given to that call only: without it, the name is unknown.
    with pytest.raises(vondrel.InvalidSystemError) as again:
        evaluate_all(system, name)
    assert again.value.identifier == ("vondrel:system:unknownMembershipType" if "membership" in stage
                                      else "vondrel:system:unknownMethod")


def test_keyboard_interrupt_in_a_callable_is_not_turned_into_an_evaluation_error(no_leaks):
    def interrupted(d):
        raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        evaluate_all(custom("tipper", {"orMethod": "mine"}), "tipper", functions={"mine": interrupted})


@pytest.mark.parametrize("name", ["invoke", "sprintf", "throwError"])
def test_the_hosts_own_functions_cannot_be_replaced(name):
    with pytest.raises(vondrel.EvaluationError) as raised:
        vondrel.evaluate(DATA / "tipper.json", rows("tipper"), functions={"mine": abs, name: abs})
    assert raised.value.identifier == "vondrel:python:reservedName"
    # Nothing was registered, and the host's functions still work.
    assert vondrel.evaluate(custom("tipper", {"orMethod": "mine"}), rows("tipper"),
                            functions={"mine": lambda d: d.max()}).shape == (5, 1)
    with pytest.raises(vondrel.InvalidSystemError, match='unknown or method "mine"'):
        vondrel.evaluate(custom("tipper", {"orMethod": "mine"}), rows("tipper"))


def test_an_evaluation_started_from_a_callable_is_refused(no_leaks):
    def nested(d):
        vondrel.evaluate(DATA / "tipper.json", rows("tipper"))

    with pytest.raises(vondrel.EvaluationError) as raised:
        vondrel.evaluate(custom("tipper", {"orMethod": "mine"}), rows("tipper"), functions={"mine": nested})
    assert raised.value.identifier == "vondrel:host:functionFailed"
    assert isinstance(raised.value.__cause__, vondrel.EvaluationError)
    assert raised.value.__cause__.identifier == "vondrel:python:reentrantCall"


def max_or(d):
    return d.max()


def probor_or(d):
    return probor(d[:, 0])


def tipper_outputs():
    return vondrel.evaluate(DATA / "tipper.json", rows("tipper"))  # its or-method is max


@pytest.mark.parametrize("inner, expected", [
    (lambda: vondrel.System(DATA / "tipper.json").evaluate(rows("tipper")), tipper_outputs),
    # through the gateway, without functions and with a function of its own under the outer one's name
    (lambda: vondrel.check(DATA / "tipper.json"), list),
    (lambda: vondrel.evaluate(custom("tipper", {"orMethod": "mine"}), rows("tipper"), functions={"mine": max_or}),
     tipper_outputs),
], ids=["prepared system", "check", "own function of the same name"])
def test_an_evaluation_started_from_a_callable_on_another_thread_runs_beside_it(inner, expected, no_leaks):
    got = []
    with concurrent.futures.ThreadPoolExecutor(1) as pool:
        def mine(d):
            if not got:
                got.append(pool.submit(inner).result(timeout=10))
            return probor_or(d)

        outer = vondrel.evaluate(custom("tipper", {"orMethod": "mine"}), rows("tipper"), functions={"mine": mine})
    assert_same_bits(outer, vondrel.evaluate(custom("tipper", {"orMethod": "probor"}), rows("tipper")))
    if isinstance(got[0], list):
        assert got[0] == expected()
    else:
        assert_same_bits(got[0], expected())


def test_two_evaluations_at_once_call_each_its_own_function_of_one_name_and_keep_their_warnings(no_leaks):
    system = vondrel.System(custom("tipper", {"orMethod": "mine"}))
    both_running = threading.Barrier(2, timeout=10)

    def waiting(combine):
        waited = []

        def mine(d):
            if not waited:
                waited.append(both_running.wait())  # returns once the other evaluation is inside too
            return combine(d)
        return mine

    cases = [([11.0, 5.0], max_or, "max"), ([3.0, 8.0], probor_or, "probor")]  # the first is out of range
    with concurrent.futures.ThreadPoolExecutor(2) as pool:
        futures = [pool.submit(system.explain, row, functions={"mine": waiting(combine)}) for row, combine, _ in cases]
        explanations = [f.result(timeout=30) for f in futures]
    for explanation, (row, _, builtin) in zip(explanations, cases):
        expected = vondrel.System(custom("tipper", {"orMethod": builtin})).explain(row)
        for name in ("crisp_outputs", "rule_firing_strengths", "aggregated_outputs"):
            assert_same_bits(getattr(explanation, name), getattr(expected, name))
        assert [w.identifier for w in explanation.warnings] == [w.identifier for w in expected.warnings]
    assert [len(e.warnings) for e in explanations] == [1, 0]


@pytest.mark.parametrize("functions", [None, {"other": abs}])
def test_a_type_nobody_defined_is_refused_as_check_refuses_it(functions, no_leaks):
    system = system_dict("tipper")
    system["input"][0]["mf"][0]["type"] = "myramp"
    [problem] = vondrel.check(system)
    with pytest.raises(vondrel.InvalidSystemError) as raised:
        vondrel.evaluate(system, rows("tipper"), functions=functions)
    assert raised.value.identifier == problem.identifier == "vondrel:system:unknownMembershipType"
    assert str(raised.value) == (f"{problem.location}: {problem.message} "
                                 '(give a Python function of that name with functions={"myramp": f})')
    assert problem.location == 'input "service", term "poor"'
    assert problem.message.startswith('unknown membership function type "myramp"; built-in types are trimf')


@pytest.mark.parametrize("changes, name, result, message", [
    ({"input": 0}, "mybell", lambda x, p: np.ones((1, 3)),
     'input "service", term "poor": user membership function "mybell" returned 3 values for 1 point; expected one '
     "degree per point (it is called once per term with all of its points)"),
    ({"input": 0}, "mybell", lambda x, p: "0.5",
     'input "service", term "poor": user membership function "mybell" returned a str; expected one degree per '
     "point"),
    ({"input": 0}, "mybell", lambda x, p: np.array(["0.5"]),
     'input "service", term "poor": user membership function "mybell" returned an array of <U3; expected real '
     "numbers"),
    ({"impMethod": "myimp"}, "myimp", lambda degrees, strength: np.ones(3),
     'row 1: implication method "myimp" returned a 1x3 array; expected 101x1'),
    # The module would take a short aggregated set and keep the samples beyond it as they were.
    ({"aggMethod": "myagg"}, "myagg", lambda sets: np.ones(3),
     'row 1: aggregation method "myagg" returned a 1x3 array; expected 1x101'),
])
def test_a_result_of_the_wrong_kind_or_length_is_refused_naming_the_function(changes, name, result, message):
    system = vondrel.load(DATA / "tipper.json")
    if "input" in changes:
        system["input"][changes.pop("input")]["mf"][0]["type"] = name
    system.update(changes)
    with pytest.raises(vondrel.EvaluationError) as raised:
        vondrel.evaluate(system, [[5.0, 5.0]], functions={name: result})
    assert (raised.value.identifier, str(raised.value)) == ("vondrel:python:badResult", message)


@pytest.mark.parametrize("field, result, identifier, message", [
    ("andMethod", lambda d: np.ones(3), "vondrel:host:wrongSize", 'row 1: and method "mine" returned a 1x3 array; expected 1x1'),
    ("defuzzMethod", lambda x, mu: np.ones((2, 2)), "vondrel:host:wrongSize",
     'row 1: defuzzification method "mine" returned a 2x2 array; expected 1x1'),
    # The host would read a text as its character codes: "7" as 55.
    ("orMethod", lambda d: "7", "vondrel:python:badResult",
     'row 1: or method "mine" returned a str; expected a 1x1 array of numbers'),
])
def test_a_methods_result_of_the_wrong_kind_or_size_names_the_method(field, result, identifier, message, no_leaks):
    with pytest.raises(vondrel.EvaluationError) as raised:
        vondrel.evaluate(custom("tipper", {field: "mine"}), [[5.0, 5.0]], functions={"mine": result})
    assert (raised.value.identifier, str(raised.value)) == (identifier, message)
