// What a figure was measured on: the processor and the build.
#pragma once

#include <string>

namespace vondrel::bench {

// "AMD EPYC, 15 cores": the first processor model name the system reports, and the number of
// processors available to this process.
std::string machineDescription();

// "GCC 12.2.0, Release, -O3 -DNDEBUG -ffp-contract=off -fno-fast-math": the compiler and the
// flags the benchmark's build compiled with.
std::string buildDescription();

}  // namespace vondrel::bench
