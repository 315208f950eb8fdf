"""What evaluations, the views of a system and tuning return: Results, Problem, Surface,
Explanation, Fit."""

from __future__ import annotations

import collections
from collections.abc import Mapping
from typing import Any


Results = collections.namedtuple(
    "Results",
    [
        "crisp_outputs",
        "fuzzified_inputs",
        "rule_outputs",
        "aggregated_outputs",
        "rule_firing_strengths",
        "rule_output_levels",
    ],
)
Results.__doc__ = """The six results of an evaluation, float32 arrays in the gateway's shapes.

crisp_outputs: rows x outputs, the crisp outputs of every input row. The other five describe
the last input row (zeros when there are no rows):
fuzzified_inputs: rules x inputs, the antecedent degree of each rule for each input.
rule_outputs: Mamdani: num_samples x (rules * outputs), column o * rules + r the implicated
    output set of rule r for output o; Sugeno: rules x outputs, firing strength times level.
aggregated_outputs: Mamdani: num_samples x outputs, the aggregated set of each output;
    Sugeno: 1 x outputs, the sum of the rule outputs.
rule_firing_strengths: rules x 1, the firing strength of each rule.
rule_output_levels: Sugeno: rules x outputs, the output level each rule selects; Mamdani: 1 x 1
    holding 0."""


class Problem(collections.namedtuple("Problem", ["identifier", "location", "message"])):
    """One problem that stops a system from being evaluated: ``location`` ("rule 3, input 2";
    empty for the system as a whole) and ``message`` say where and what."""

    __slots__ = ()

    def __str__(self) -> str:
        return f"{self.location or 'system'}: {self.message} ({self.identifier})"


Surface = collections.namedtuple(
    "Surface", ["input_a", "input_b", "points_a", "points_b", "fixed", "rows", "crisp_outputs", "outputs"])
Surface.__doc__ = """A control surface: the crisp outputs over a grid of two inputs.

input_a, input_b: the names of the two inputs. points_a, points_b: float32, the grid's points
along each. fixed: {input name: float32 value} of the other inputs. rows: float32,
(len(points_b) * len(points_a)) x inputs, the grid rows evaluated as one batch; row
j * len(points_a) + i holds points_a[i] and points_b[j]. crisp_outputs: their crisp outputs,
one row per grid row. outputs: {output name: float32 array of len(points_b) x len(points_a)},
element [j, i] the output at (points_a[i], points_b[j]), as numpy.meshgrid(points_a, points_b)
lays a grid out."""

Explanation = collections.namedtuple("Explanation", ["row", *Results._fields, "output_sample_points", "warnings"])
Explanation.__doc__ = """Every intermediate result of one input row, float32 arrays in the gateway's
shapes (see Results), exactly those that evaluate(..., results="all") leaves for a last row
equal to this row.

row: the input values. crisp_outputs: 1 x outputs. fuzzified_inputs: rules x inputs.
rule_outputs, aggregated_outputs, rule_firing_strengths, rule_output_levels: as in Results.
output_sample_points: Mamdani: outputs x num_samples, row o the points at which the sets of
output o are sampled (the x of rule_outputs and aggregated_outputs); Sugeno: 1 x 1 holding 0.
warnings: the FuzzyWarning of this row's evaluation, in the order raised (they are returned,
not issued)."""


class Fit:
    """What fit() returns: the tuned System and its history, and how the run went.

    It unpacks as ``system, history = vondrel.fit(...)``. history is a dict of equal-length
    numpy arrays, one element per epoch (epoch 0 is the start): "epoch", "training_error",
    "validation_error" (NaN without validation rows), "step_size", "evaluations", "seconds";
    ``pandas.DataFrame(history)`` makes a table of it. The errors are RMSE.
    """

    __slots__ = ("system", "history", "best_epoch", "method", "parameters", "stop_reason", "training_error",
                 "validation_error", "training_predictions", "validation_predictions")

    def __init__(self, result: Mapping[str, Any]) -> None:
        from ._system import System  # which returns a Fit from System.tune
        self.system = System(result["system"])
        self.history = dict(result["history"])
        self.best_epoch = int(result["best_epoch"])
        self.method = result["method"]
        self.parameters = int(result["parameters"])
        self.stop_reason = result["stop_reason"]
        self.training_error = float(result["training_error"])
        self.validation_error = float(result["validation_error"])
        # The engine's predictions of `system` for the training and validation rows.
        self.training_predictions = result["training_predictions"]
        self.validation_predictions = result["validation_predictions"]

    def __iter__(self):
        return iter((self.system, self.history))

    def __repr__(self) -> str:
        return (f"vondrel.Fit(method={self.method!r}, parameters={self.parameters}, best_epoch={self.best_epoch}, "
                f"training_error={self.training_error:.6g}, validation_error={self.validation_error:.6g}, "
                f"stop_reason={self.stop_reason!r})")
