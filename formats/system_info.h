// A system described in words, as `vondrel info` prints it.
#pragma once

#include <string>

#include "include/vondrel/vondrel.h"

namespace vondrel::formats {

// A readable summary: the type and methods, every input and output with its range and its
// membership functions (type and parameters), and every rule in words
// ("1. if service is poor or food is rancid then tip is cheap (weight 1)", "is not" for a
// complement). Unnamed variables and functions are shown as "input1", "output1", "mf2".
std::string describeSystem(const SystemDescription& system);

}  // namespace vondrel::formats
