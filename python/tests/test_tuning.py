"""vondrel.fit and System.tune: the tuned System and a pandas-friendly history, the system's
predictions equal to the run's, every form of examples, progress and stopping, the refusals, the
starts made from data, and the tuning plots (also through `vondrel plot --fit --history`)."""

import re

import matplotlib
matplotlib.use("Agg")

import numpy as np
import pandas as pd
import pytest

import vondrel
import vondrel.plot
from conftest import REPOSITORY, assert_same_bits, run_tool

EXAMPLES = REPOSITORY / "examples"
TRAINING = EXAMPLES / "mackey-glass-training.csv"
CHECKING = EXAMPLES / "mackey-glass-checking.csv"
TARGET = "x_t_plus_6"


def frame(rows, seed):
    """Rows of x1, x2 in [0, 1] and a smooth target y."""
    rng = np.random.default_rng(seed)
    x = rng.random((rows, 2)).astype(np.float32)
    return pd.DataFrame({"x1": x[:, 0], "x2": x[:, 1], "y": np.sin(3 * x[:, 0]) + x[:, 1] ** 2})


def test_fit_returns_the_tuned_system_whose_predictions_the_run_reports():
    train, check = frame(400, 1), frame(200, 2)
    result = vondrel.fit(train, "y", start="grid:3,gaussmf", validation=check, epochs=20, threads=2)
    system, history = result
    assert isinstance(system, vondrel.System)
    table = pd.DataFrame(history)
    assert list(table.columns) == ["epoch", "training_error", "validation_error", "step_size", "evaluations",
                                   "seconds"]
    assert len(table) == 21 and table["epoch"].tolist() == list(range(21))
    assert result.method == "hybrid" and result.stop_reason == "epochs"
    assert result.validation_error == table["validation_error"].min()
    assert result.training_error < table["training_error"][0]
    assert_same_bits(system.evaluate(train[["x1", "x2"]], out_of_range="off").to_numpy()[:, 0],
                     result.training_predictions)
    assert_same_bits(system.evaluate(check[["x1", "x2"]], out_of_range="off").to_numpy()[:, 0],
                     result.validation_predictions)
    again = vondrel.fit(train, "y", start="grid:3,gaussmf", validation=check, epochs=20, threads=1)
    assert again.system.to_json() == system.to_json()
    assert np.array_equal(again.history["training_error"], history["training_error"])


@pytest.mark.parametrize("form", ["csv", "mapping", "arrays"])
def test_fit_takes_a_csv_file_a_mapping_or_arrays(form):
    table = pd.read_csv(TRAINING)
    inputs = table.drop(columns=TARGET)
    if form == "csv":
        result = vondrel.fit(TRAINING, TARGET, validation=CHECKING, epochs=2)
    elif form == "mapping":
        result = vondrel.fit({name: table[name].to_numpy() for name in table.columns}, TARGET, epochs=2)
    else:
        result = vondrel.fit(inputs.to_numpy(), table[TARGET].to_numpy(), inputs=list(inputs.columns), epochs=2)
    assert result.system.input_names == tuple(inputs.columns)
    assert result.parameters == 104


def test_system_tune_searches_a_mamdani_system_from_a_perturbed_start():
    truth = vondrel.System(EXAMPLES / "tipper.json")
    rng = np.random.default_rng(3)
    x = (rng.random((300, 2)) * 10).astype(np.float32)
    y = truth.evaluate(x)[:, 0]
    start = vondrel.perturb(truth, 0.1, seed=2)
    result = start.tune(x, y, epochs=20, tune_weights=True)
    assert result.method == "search"
    assert result.training_error < result.history["training_error"][0]
    assert start.input_names == result.system.input_names == ("service", "food")


def test_progress_is_called_every_epoch_and_can_stop_the_run():
    seen = []
    result = vondrel.fit(frame(100, 1), "y", epochs=50, progress=lambda r: seen.append(r["epoch"]) or r["epoch"] < 4)
    assert seen == [0, 1, 2, 3, 4]
    assert result.stop_reason == "stopped" and len(result.history["epoch"]) == 5

    def failing(record):
        raise KeyError("from the callback")

    with pytest.raises(KeyError, match="from the callback"):
        vondrel.fit(frame(100, 1), "y", epochs=50, progress=failing)


@pytest.mark.parametrize("call, error, words", [
    (lambda: vondrel.fit(frame(50, 1), "y", start="grid:2,smf"), vondrel.ArgumentError, "grid partition takes"),
    (lambda: vondrel.fit(frame(50, 1), "z"), ValueError, "no column 'z' (the target)"),
    (lambda: vondrel.fit(frame(50, 1), "y", method="hybrid", start=EXAMPLES / "tipper.json"), vondrel.ArgumentError,
     "no column \"service\""),
    (lambda: vondrel.fit(np.zeros((5, 2)), np.zeros(4)), ValueError, "one target per row"),
    (lambda: vondrel.fit(frame(50, 1), "y", method="newton"), ValueError, "method: expected"),
    (lambda: vondrel.fit([1, 2], "y"), TypeError, "expected a DataFrame"),
])
def test_refusals_say_what_is_wrong(call, error, words):
    with pytest.raises(error, match=re.escape(words)) as caught:
        call()
    if isinstance(caught.value, vondrel.ArgumentError):
        assert caught.value.identifier.startswith("vondrel:tune:")


def test_starts_made_from_data():
    data = frame(300, 4)
    grid = vondrel.grid_system(data, "y", terms=[3, 2], type="trimf", consequent="constant")
    assert [len(v["mf"]) for v in grid.to_dict()["input"]] == [3, 2] and len(grid.to_dict()["rule"]) == 6
    chosen = vondrel.grid_system(data, "y", terms=3, rules=[[1, 1], [3, 3]])
    assert len(chosen.to_dict()["rule"]) == 2
    clusters = vondrel.cluster_system(data, "y", clusters=5, seed=1)
    assert len(clusters.to_dict()["rule"]) == 5
    assert clusters.to_json() == vondrel.cluster_system(data, "y", clusters=5, seed=1).to_json()
    subtractive = vondrel.cluster_system(data, "y", method="subtractive", radius=0.4)
    assert len(subtractive.to_dict()["rule"]) >= 1


def test_the_history_and_fit_plots_draw_what_the_run_and_the_system_give():
    train = frame(200, 1)
    result = vondrel.fit(train, "y", validation=frame(100, 2), epochs=10)
    fig = vondrel.plot.history(result)
    lines = {line.get_gid(): line for line in fig.axes[0].get_lines()}
    assert np.array_equal(lines["history:training"].get_ydata(), result.history["training_error"])
    assert lines["history:best"].get_xdata()[0] == result.best_epoch
    fig = vondrel.plot.fit(result.system, train, "y")
    points = {line.get_gid(): line for line in fig.axes[0].get_lines()}["fit:points"]
    assert np.array_equal(points.get_ydata(), result.training_predictions)
    assert f"RMSE {result.training_error:.4g}" in fig.axes[0].get_title()


def test_the_tool_tunes_a_csv_and_plots_its_fit_and_history(tmp_path):
    tuned, history, figure = tmp_path / "tuned.json", tmp_path / "history.csv", tmp_path / "fit.png"
    done = run_tool("tune", TRAINING, "--target", TARGET, "--start", "grid:2,gbellmf", "--validation", CHECKING,
                    "--epochs", "5", "-o", tuned, "--history", history)
    assert done.returncode == 0, done.stderr
    done = run_tool("plot", tuned, "--fit", CHECKING, "--target", TARGET, "--history", history, "-o", figure)
    assert done.returncode == 0, done.stderr
    assert figure.read_bytes().startswith(b"\x89PNG")
    done = run_tool("plot", tuned, "--fit", CHECKING, "--target", "nope", "-o", figure)
    assert done.returncode == 2 and "(vondrel:plot:badData)" in done.stderr
