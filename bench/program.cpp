// The outer frame of the benchmark programs.
#include "bench/program.h"

#include <iostream>

#include "bench/agreement.h"
#include "runtime/runtime.h"

namespace vondrel::bench {

// Runs the body inside one try block; the handlers for specific types stand before std::exception
// because they are tried in order, and each one prints its message and then falls through to the
// shared return of 1.
int runProgram(int (*body)(int argc, char** argv), int argc, char** argv) {
  try {
    return body(argc, argv);
  } catch (const Disagreement& e) {
    std::cerr << "\nFAILED, no figure counts: " << e.what() << std::endl;
  } catch (const Error& e) {
    std::cerr << "\nFAILED: " << e.identifier() << ": " << e.message() << std::endl;
  } catch (const runtime::HostError& e) {
    std::cerr << "\nFAILED: " << e.identifier() << ": " << e.message() << std::endl;
  } catch (const std::exception& e) {
    std::cerr << "\nFAILED: " << e.what() << std::endl;
  }
  return 1;
}

}  // namespace vondrel::bench
