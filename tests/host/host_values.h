// Host values for the gateway's four arguments, built from the same compact descriptions the
// module's own tests use, and small edits of structures.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "runtime/runtime.h"
#include "tests/support/module_test.h"

namespace vondrel::testing {

// The "fis" structure of a description, with the ten fields in order.
runtime::ValuePtr fisValue(const SystemDescription& blueprint);
// The "diagnostics" structure: the six fields in order, Model and Block as empty uint8 rows.
runtime::ValuePtr diagnosticsValue(uint8_t outOfRange = 0, uint8_t noRuleFired = 0, uint8_t emptyOutput = 0);
// A rows x cols single matrix from row-major values.
runtime::ValuePtr inputsValue(int32_t rows, int32_t cols, const std::vector<float>& rowMajor);

// The four arguments of one gateway call.
struct GatewayArguments {
  runtime::ValuePtr inputs;
  runtime::ValuePtr fis;
  runtime::ValuePtr diagnostics;
  runtime::ValuePtr numSamples;
  std::vector<runtime::ValuePtr> list() const { return {inputs, fis, diagnostics, numSamples}; }
};
// A small valid Mamdani call: the system of smallMamdani(), two rows, 101 samples.
GatewayArguments validArguments();
// One input [0 10] with two triangles, one output [0 10] with two triangles, two rules.
SystemDescription smallMamdani();

// The structure without one field (the others keep their order and values).
runtime::ValuePtr withoutField(const runtime::Value& structure, const std::string& name);
// The structure with the same fields as a rows x cols array, every element a copy of element 0.
runtime::ValuePtr reshaped(const runtime::Value& structure, int32_t rows, int32_t cols);

}  // namespace vondrel::testing
