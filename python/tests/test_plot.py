"""Looking at a system: membership(), surface() and explain() give the core's own bits, the plots
draw exactly what they return and render headlessly, and `vondrel plot` and `vondrel surface`
work from the command line."""

import io
import json
import os
import pathlib

import matplotlib

matplotlib.use("Agg")

import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402
import pytest  # noqa: E402

import vondrel  # noqa: E402
import vondrel.plot  # noqa: E402
from conftest import DATA, REPOSITORY, assert_same_bits, run_tool  # noqa: E402

TIPPER = REPOSITORY / "examples" / "tipper.json"
BRAKE = REPOSITORY / "examples" / "sugeno.json"


@pytest.fixture(autouse=True)
def close_figures():
    yield
    plt.close("all")


def lines_by_gid(fig, prefix):
    """The lines of a figure whose gid starts with prefix."""
    return [line for ax in fig.axes for line in ax.get_lines() if line.get_gid() and line.get_gid().startswith(prefix)]


def test_membership_gives_the_fuzzified_inputs_of_an_evaluation():
    # Rules 1-3 of the example read service's poor, good and excellent, in that order.
    points = np.array([-1, 0, 1.5, 2.7, 5, 9.99, 10, 12, np.nan], dtype=np.float32)
    degrees = [vondrel.membership(TIPPER, "service", term, points) for term in ("poor", "good", "excellent")]
    for k, x in enumerate(points):
        r = vondrel.evaluate(TIPPER, [[x, 5.0]], results="all", out_of_range="off")
        for rule in range(3):
            assert_same_bits(degrees[rule][k:k + 1], r.fuzzified_inputs[rule, 0:1])
    assert vondrel.membership(TIPPER, "tip", "cheap", [[5.0, 7.5]]).shape == (1, 2)


def test_membership_of_a_host_evaluated_type_goes_through_the_given_function(no_leaks):
    system = vondrel.load(TIPPER)
    system["input"][0]["mf"][0] = {"name": "poor", "type": "ramp", "params": [10.0]}
    ramp = lambda x, params: 1 - x / params  # noqa: E731
    points = np.array([0.0, 2.5, 7.0], dtype=np.float32)
    degrees = vondrel.membership(system, "service", "poor", points, functions={"ramp": ramp})
    for k, x in enumerate(points):
        r = vondrel.evaluate(system, [[x, 5.0]], results="all", functions={"ramp": ramp})
        assert_same_bits(degrees[k:k + 1], r.fuzzified_inputs[0, 0:1])

    def broken(x, params):
        raise KeyError("no ramp today")

    with pytest.raises(vondrel.EvaluationError) as raised:
        vondrel.membership(system, "service", "poor", points, functions={"ramp": broken})
    assert raised.value.message.startswith('input "service", term "poor": ')
    assert isinstance(raised.value.__cause__, KeyError)


@pytest.mark.parametrize("call, identifier, words", [
    (lambda: vondrel.membership(TIPPER, "servic", "poor", [1.0]), "vondrel:name:unknownVariable",
     "(inputs: service, food; outputs: tip)"),
    (lambda: vondrel.membership(TIPPER, "food", "tasty", [1.0]), "vondrel:name:unknownTerm",
     "(terms: rancid, delicious)"),
    (lambda: vondrel.membership(BRAKE, "brake", "hard", [1.0]), "vondrel:name:noMembershipFunctions",
     "output levels"),
    (lambda: vondrel.plot.variable(TIPPER, "tips"), "vondrel:name:unknownVariable", "outputs: tip"),
    (lambda: vondrel.plot.surface(TIPPER, "service", "food", output="food"), "vondrel:name:notAnOutput",
     "(outputs: tip)"),
    (lambda: vondrel.surface(TIPPER, "service", "tip"), "vondrel:name:notAnInput", "(inputs: service, food)"),
    (lambda: vondrel.surface(TIPPER, "service", "service"), "vondrel:surface:sameInput", "two different inputs"),
    (lambda: vondrel.surface(TIPPER, "service", "food", grid=0), "vondrel:surface:badGrid", "at least 1"),
    (lambda: vondrel.surface(TIPPER, "service", "food", fixed={"sevice": 1}), "vondrel:name:unknownVariable",
     "inputs: service, food"),
    (lambda: vondrel.surface(TIPPER, "service", "food", fixed={"food": 1}), "vondrel:surface:fixedAxis",
     'input "food" is an axis of the surface'),
    (lambda: vondrel.explain(TIPPER, [1.0, 2.0, 3.0]), "vondrel:explain:badRow", "the system has 2 inputs"),
])
def test_unknown_names_and_bad_arguments_are_refused_with_the_valid_ones(call, identifier, words):
    with pytest.raises(vondrel.ArgumentError) as raised:
        call()
    assert raised.value.identifier == identifier
    assert words in raised.value.message


def test_a_prepared_system_gives_the_same_views_and_warns_at_its_caller():
    system = vondrel.System(TIPPER)
    points = np.linspace(-1, 11, 25, dtype=np.float32)
    assert_same_bits(system.membership("food", "rancid", points), vondrel.membership(TIPPER, "food", "rancid", points))
    one, every = (system.surface("service", "food", grid=9, threads=t) for t in (1, None))
    assert_same_bits(one.crisp_outputs, every.crisp_outputs)
    explained = system.explain([2.0, 3.0])
    assert_same_bits(explained.rule_outputs, vondrel.explain(TIPPER, [2.0, 3.0]).rule_outputs)
    overlong = vondrel.load(TIPPER)
    overlong["input"][0]["mf"][0]["params"] = [1.5, 0.0, 7.0]
    with pytest.warns(vondrel.FuzzyWarning) as raised:
        vondrel.System(overlong).membership("service", "poor", points)
        vondrel.membership(overlong, "service", "poor", points)
    assert [w.filename for w in raised] == [__file__, __file__]
    assert raised[0].message.identifier == "fuzzy:general:warnShape_RedundantParamValues"


@pytest.mark.parametrize("system, a, b", [(TIPPER, "food", "service"), (DATA / "sugeno.json", "x", "y")])
def test_a_surface_is_its_grid_rows_evaluated_as_one_batch(system, a, b):
    loaded = vondrel.load(system)
    b_range = next(v["range"] for v in loaded["input"] if v["name"] == b)
    along_b = [b_range[0] + (b_range[1] - b_range[0]) * f for f in (0.1, 0.25, 0.9)]
    s = vondrel.surface(system, a, b, grid=(7, along_b))
    assert s.rows.shape == (21, 2)
    assert_same_bits(s.crisp_outputs, vondrel.evaluate(system, s.rows))
    assert_same_bits(s.points_a, vondrel.surface(system, a, b, grid=7).points_a)
    assert s.points_a[0] == loaded["input"][0 if a in ("x", "service") else 1]["range"][0]
    first_output = next(iter(s.outputs))
    a_column = 0 if a in ("x", "service") else 1
    for j, y in enumerate(s.points_b):
        for i, x in enumerate(s.points_a):
            row = s.rows[j * len(s.points_a) + i]
            assert (row[a_column], row[1 - a_column]) == (x, y)
            assert s.outputs[first_output][j, i] == s.crisp_outputs[j * len(s.points_a) + i, 0]


def test_a_surface_holds_the_other_inputs_in_the_middle_unless_told():
    system = vondrel.load(DATA / "sugeno.json")
    system["input"].append(dict(system["input"][0], name="u", range=[2.0, 3.0]))
    for rule in system["rule"]:
        rule["antecedent"].append(0)
    for output in system["output"]:
        for mf in output["mf"]:
            if mf["type"] == "linear":
                mf["params"] = mf["params"][:-1] + [1.0] + mf["params"][-1:]
    middle = vondrel.surface(system, "x", "y", grid=3)
    assert middle.fixed == {"u": np.float32(2.5)}
    assert set(middle.rows[:, 2]) == {np.float32(2.5)}
    held = vondrel.surface(system, "y", "x", grid=3, fixed={"u": 2.25})
    assert set(held.rows[:, 2]) == {np.float32(2.25)}
    assert not np.array_equal(held.outputs["z"], middle.outputs["z"].T)


@pytest.mark.parametrize("system, rows", [
    (TIPPER, [[1.0, 2.0], [9.0, 9.5], [11.0, 4.25]]),
    (BRAKE, [[3.0, 2.0], [8.0, 0.5]]),
])
def test_explain_is_the_last_row_results_of_a_call_that_ends_in_that_row(system, rows):
    batch = vondrel.evaluate(system, rows, results="all", out_of_range="off")
    e = vondrel.explain(system, rows[-1], out_of_range="off")
    for name in vondrel.Results._fields[1:]:
        assert_same_bits(getattr(e, name), getattr(batch, name))
    assert_same_bits(e.crisp_outputs, batch.crisp_outputs[-1:])
    assert_same_bits(e.row, np.array(rows[-1], dtype=np.float32))


def test_explain_returns_the_rows_warnings():
    e = vondrel.explain(TIPPER, [11.0, 4.0])
    assert [w.identifier for w in e.warnings] == ["vondrel:diagnostic:diagVondrel_OutOfRangeInput"]
    with pytest.raises(vondrel.EvaluationError) as raised:
        vondrel.explain(TIPPER, [11.0, 4.0], out_of_range="error")
    assert raised.value.identifier == "vondrel:diagnostic:diagVondrel_OutOfRangeInput"


def test_plotted_curves_carry_exactly_the_degrees_membership_returns():
    fig = vondrel.plot.variable(TIPPER, "service")
    lines = lines_by_gid(fig, "term:")
    assert [line.get_label() for line in lines] == ["poor", "good", "excellent"]
    for line in lines:
        x, y = line.get_xdata(orig=True), line.get_ydata(orig=True)
        assert x.dtype == np.float32 and x[0] == 0 and x[-1] == 10
        assert_same_bits(y, vondrel.membership(TIPPER, "service", line.get_label(), x))
    # The corners of the trapezoids are among the points drawn.
    food = lines_by_gid(vondrel.plot.variable(TIPPER, "food"), "term:food:rancid")[0]
    assert {1.0, 3.0} <= set(food.get_xdata(orig=True).tolist())


def test_the_system_plot_has_one_panel_per_variable_with_its_terms():
    fig = vondrel.plot.system(TIPPER)
    assert [ax.get_title() for ax in fig.axes] == ["input service", "input food", "output tip"]
    assert [len(ax.get_lines()) for ax in fig.axes] == [3, 2, 3]
    assert [[t.get_text() for t in ax.get_legend().get_texts()] for ax in fig.axes][2] == \
        ["cheap", "average", "generous"]
    brake = vondrel.plot.system(BRAKE)
    assert len(brake.axes) == 3
    assert [c.get_gid() for c in brake.axes[2].collections] == ["level:brake:hard", "level:brake:none"]


def test_the_rule_view_draws_the_explained_row():
    row = [3.0, 8.0]
    e = vondrel.explain(TIPPER, row)
    fig = vondrel.plot.explain(TIPPER, row)
    # Rules 1, 3, 4 read both inputs, rule 2 only service: 7 antecedent curves; 4 implied sets.
    assert len(lines_by_gid(fig, "term:rule")) == 7
    implied = lines_by_gid(fig, "implied:")
    assert len(implied) == 4
    for r, line in enumerate(implied):
        assert line.get_gid() == f"implied:rule{r + 1}:tip"
        assert_same_bits(line.get_xdata(orig=True), e.output_sample_points[0])
        assert_same_bits(line.get_ydata(orig=True), e.rule_outputs[:, r])
    (aggregated,) = lines_by_gid(fig, "aggregated:tip")
    assert_same_bits(aggregated.get_ydata(orig=True), e.aggregated_outputs[:, 0])
    (crisp,) = lines_by_gid(fig, "crisp:tip")
    assert crisp.get_xdata()[0] == e.crisp_outputs[0, 0]
    degree = lines_by_gid(fig, "antecedent:rule4:food")[0]
    assert degree.get_ydata()[0] == e.fuzzified_inputs[3, 1]
    sugeno = vondrel.plot.explain(BRAKE, [3.0, 2.0])
    assert len([c for ax in sugeno.axes for c in ax.collections if (c.get_gid() or "").startswith("level:")]) == 3


@pytest.mark.parametrize("kind", ["heatmap", "3d"])
def test_the_surface_plot_draws_the_evaluated_surface(kind):
    fig = vondrel.plot.surface(TIPPER, "service", "food", kind=kind, grid=9)
    s = vondrel.surface(TIPPER, "service", "food", grid=9)
    (mesh,) = [c for ax in fig.axes for c in ax.collections if c.get_gid() == "surface:tip"]
    if kind == "heatmap":
        assert_same_bits(np.asarray(mesh.get_array()).reshape(9, 9), s.outputs["tip"])
    with pytest.raises(ValueError, match="projection"):
        vondrel.plot.surface(TIPPER, "service", "food", kind="3d", ax=plt.figure().add_subplot())


def test_plots_draw_into_a_given_axes():
    fig, (left, right) = plt.subplots(1, 2)
    assert vondrel.plot.variable(TIPPER, "tip", ax=left) is fig
    assert len(left.get_lines()) == 3
    assert vondrel.plot.system(TIPPER, ax=right) is fig
    assert len(fig.axes) == 4  # the left Axes and the three panels in the right one's place


@pytest.mark.parametrize("draw", [
    lambda: vondrel.plot.system(TIPPER),
    lambda: vondrel.plot.explain(TIPPER, [3.0, 8.0]),
])
def test_figures_render_headlessly_to_png_and_svg_with_their_lines(draw):
    fig = draw()
    png = io.BytesIO()
    fig.savefig(png, format="png")
    assert png.getvalue().startswith(b"\x89PNG\r\n\x1a\n")
    svg = io.BytesIO()
    fig.savefig(svg, format="svg")
    text = svg.getvalue().decode()
    gids = [line.get_gid() for line in lines_by_gid(fig, "")]
    assert gids and all(f'id="{gid}"' in text for gid in gids)


def test_the_plot_command_writes_each_format(tmp_path):
    for name, magic, view in [
        ("all.png", b"\x89PNG", []),
        ("service.svg", b"<?xml", ["--variable", "service"]),
        ("surface.pdf", b"%PDF", ["--surface", "service", "food", "--kind", "3d", "--grid", "5"]),
        ("row.png", b"\x89PNG", ["--explain", "2", REPOSITORY / "examples" / "tipper-inputs.csv"]),
    ]:
        done = run_tool("plot", TIPPER, *view, "-o", tmp_path / name)
        assert (done.returncode, done.stderr) == (0, "")
        assert (tmp_path / name).read_bytes().startswith(magic)
    assert sorted(p.name for p in tmp_path.iterdir()) == ["all.png", "row.png", "service.svg", "surface.pdf"]


@pytest.mark.parametrize("arguments, identifier, words", [
    (["--variable", "servic"], "vondrel:name:unknownVariable", "(inputs: service, food; outputs: tip)"),
    (["--surface", "service", "tip"], "vondrel:name:notAnInput", "expected an input"),
    (["--explain", "9", REPOSITORY / "examples" / "tipper-inputs.csv"], "vondrel:usage:badValue", "has 5 rows"),
    (["--variable", "food", "--surface", "service", "food"], "vondrel:usage:conflict", "one of"),
    (["--variable", "food", "--history", "h.csv"], "vondrel:usage:conflict", "one of"),
    (["--fit", "rows.csv"], "vondrel:usage:conflict", "--fit needs --target NAME"),
    (["--target", "tip"], "vondrel:usage:conflict", "--target applies to --fit only"),
])
def test_the_plot_command_refuses_before_drawing(tmp_path, arguments, identifier, words):
    done = run_tool("plot", TIPPER, *arguments, "-o", tmp_path / "x.png")
    assert done.returncode == 2
    assert f"({identifier})" in done.stderr and words in done.stderr
    assert not list(tmp_path.iterdir())


def test_the_plot_command_says_what_to_install_without_matplotlib(tmp_path):
    # A matplotlib that cannot be imported, ahead of the real one on the path.
    shadow = tmp_path / "shadow" / "matplotlib"
    shadow.mkdir(parents=True)
    (shadow / "__init__.py").write_text("raise ImportError('No module named matplotlib')\n")
    env = dict(os.environ, PYTHONPATH=f"{tmp_path / 'shadow'}:{os.environ.get('PYTHONPATH', '')}")
    import subprocess

    from conftest import TOOL
    done = subprocess.run([str(TOOL), "plot", str(TIPPER), "-o", str(tmp_path / "x.png")], env=env,
                          capture_output=True, text=True)
    assert done.returncode == 2
    assert "python3-matplotlib" in done.stderr and "(vondrel:plot:noMatplotlib)" in done.stderr
    missing = subprocess.run([str(TOOL), "plot", str(TIPPER), "-o", str(tmp_path / "x.png")],
                             env=dict(env, VONDREL_PYTHON=str(tmp_path / "no-python")), capture_output=True, text=True)
    assert missing.returncode == 2 and "(vondrel:plot:noPython)" in missing.stderr
    assert "python3-matplotlib" in missing.stderr


def test_the_surface_command_writes_the_grid_rows_with_their_outputs(tmp_path):
    done = run_tool("surface", TIPPER, "food", "service", "--grid", "4")
    assert done.returncode == 0, done.stderr
    lines = done.stdout.splitlines()
    assert lines[0] == "food,service,tip"
    table = np.array([[float(v) for v in line.split(",")] for line in lines[1:]]).astype(np.float32)
    s = vondrel.surface(TIPPER, "food", "service", grid=4)
    assert_same_bits(table[:, 2:], s.crisp_outputs)
    assert_same_bits(table[:, 0], s.rows[:, 1])
    done = run_tool("surface", TIPPER, "food", "service", "--grid", "4", "-o", tmp_path / "s.npy")
    assert done.returncode == 0, done.stderr
    assert_same_bits(np.load(tmp_path / "s.npy"), table)
    refused = run_tool("surface", TIPPER, "food", "tips")
    assert refused.returncode == 2 and "(vondrel:name:unknownVariable)" in refused.stderr
    # An axis held fixed would be silently unused: refused with the reason.
    axis = run_tool("surface", TIPPER, "food", "service", "--fixed", "service=3")
    assert axis.returncode == 2 and axis.stdout == ""
    assert axis.stderr == ('error: input "service" is an axis of the surface, so it cannot be held fixed; the grid '
                           'gives its values (vondrel:surface:fixedAxis)\n')


def test_the_rule_view_draws_what_each_rule_reads():
    row = [3.0, 8.0]
    e = vondrel.explain(TIPPER, row)
    fig = vondrel.plot.explain(TIPPER, row)
    # Rule 4 reads "not poor": the curve is the complement, and the marked degree lies on it.
    (not_poor,) = lines_by_gid(fig, "term:rule4:service:poor")
    poor = vondrel.membership(TIPPER, "service", "poor", not_poor.get_xdata(orig=True))
    assert_same_bits(not_poor.get_ydata(orig=True), np.float32(1) - poor)
    at = np.flatnonzero(not_poor.get_xdata(orig=True) == np.float32(3.0))
    assert not_poor.get_ydata(orig=True)[at[0]] == e.fuzzified_inputs[3, 0]
    # How each rule joins its conditions, and its weight, beside its degree.
    labels = [ax.get_ylabel() for ax in fig.axes if ax.get_ylabel().startswith("rule")]
    assert [label.splitlines()[:-1] for label in labels] == [
        ["rule 1 (or)"], ["rule 2"], ["rule 3 (or)"], ["rule 4 (and)", "weight 0.5"]]
    # The aggregated set has a scale of its own.
    aggregated = next(ax for ax in fig.axes if any(line.get_gid() == "aggregated:tip" for line in ax.get_lines()))
    assert aggregated.yaxis.get_major_ticks()[0].label1.get_visible()


def test_an_input_on_the_edge_of_its_range_is_drawn_inside_the_panel():
    fig = vondrel.plot.explain(TIPPER, [0.0, 10.0])
    service, food = fig.axes[0], fig.axes[1]
    assert service.get_xlim()[0] < 0 < service.get_xlim()[1]
    assert food.get_xlim()[0] < 10 < food.get_xlim()[1]
    outside = vondrel.plot.explain(TIPPER, [12.0, 5.0], out_of_range="off")
    assert outside.axes[0].get_xlim()[1] > 12


def test_legends_stand_beside_the_curves():
    fig = vondrel.plot.system(TIPPER)
    fig.canvas.draw()
    for ax in fig.axes:
        assert ax.get_legend().get_window_extent().x0 >= ax.get_window_extent().x1


def test_svg_figures_hold_their_text_as_text_and_a_heatmap_as_one_image(tmp_path):
    three = vondrel.load(TIPPER)
    three["input"].append({"name": "mood", "range": [0, 10], "mf": [{"name": "calm", "type": "trimf", "params": [0, 5, 10]}]})
    for rule in three["rule"]:
        rule["antecedent"].append(0)
    (tmp_path / "three.json").write_text(json.dumps(three))
    done = run_tool("plot", tmp_path / "three.json", "--surface", "service", "food", "--fixed", "mood=7", "--grid", "9",
                    "-o", tmp_path / "surface.svg")
    assert (done.returncode, done.stderr) == (0, "")
    svg = (tmp_path / "surface.svg").read_text()
    assert "(mood = 7)" in svg and "<text" in svg
    assert svg.count("<image") == 2  # the mesh and the colour bar, drawn without seams between cells
    refused = run_tool("plot", TIPPER, "--surface", "service", "food", "--fixed", "mood=7", "-o", tmp_path / "x.svg")
    assert refused.returncode == 2 and "(vondrel:name:unknownVariable)" in refused.stderr
    assert vondrel.plot.surface(TIPPER, "service", "food", grid=5).axes[0].collections[0].get_rasterized()
