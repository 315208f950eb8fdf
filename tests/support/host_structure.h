// The host structure "fis" that the plug-in's gateway takes, built from a description and read
// back into one with the gateway's shape checks.
#pragma once

#include <vector>

#include "include/vondrel/vondrel.h"
#include "runtime/runtime.h"

namespace vondrel::testing {

// The host structure "fis": a 1 x 1 structure with the ten fields "name", "type", "andMethod",
// "orMethod", "defuzzMethod", "impMethod", "aggMethod", "input", "output", "rule" in this order;
// texts are 1 x n char rows, "input" and "output" 1 x n structures ("name", "range" 1 x 2 single,
// "mf" 1 x n structure of "name", "type", "params" 1 x n single), "rule" a 1 x n structure
// ("antecedent", "consequent" 1 x n single, "weight", "connection" single scalars).
runtime::ValuePtr systemValue(const SystemDescription& system);

// Reads a host structure back into a description. Every shape the gateway would refuse (a
// missing or extra field, a field of the wrong class or size) is added to `problems`, and the
// affected part is left empty. Never reads outside a value.
SystemDescription describeValue(const runtime::Value& fis, std::vector<Problem>& problems);

}  // namespace vondrel::testing
