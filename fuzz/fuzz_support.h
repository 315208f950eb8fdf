// Shared pieces of the fuzzing harnesses: the entry every harness defines, the report of a
// broken invariant, the checks on the errors that bad input may end in and on what a call
// leaves behind, exact float comparison, and an in-memory file for the readers that take a
// path.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "include/vondrel/vondrel.h"



// The entry libFuzzer (or the standalone driver) calls with each input. Returns 0.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size);

namespace vondrel::fuzz {

// Prints "fuzz invariant broken: WHAT" and aborts, so that libFuzzer records the input as a
// crash and the smoke test fails.
[[noreturn]] void fail(const std::string& what);

// Aborts unless an error raised for bad input is a clean one: an identifier that starts with
// `prefix` and has a non-empty last part, and a non-empty message. `what` names the step.
void requireCleanError(std::string_view step, const std::string& identifier, const std::string& message,
                       std::string_view prefix);

// Aborts unless every module allocation is freed and every host handle released: what a call
// leaves once it is over, however it ended. `step` names the call.
void requireNothingLeft(std::string_view step);

// True when both are the same bits (so -0 differs from 0 and NaNs compare by payload).
bool sameBits(float a, float b);
// Aborts unless every module allocation is freed and every host handle released: what a call
// leaves once it is over, however it ended. `step` names the call.
void requireNothingLeft(std::string_view step);

// True when both are the same bits, or both are NaN (of any sign or payload).
bool sameValue(float a, float b);

// True when two descriptions are the same field for field, every number the same bits.
bool sameSystem(const SystemDescription& a, const SystemDescription& b);

inline std::string_view asText(const uint8_t* data, size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

// A file that lives only in memory, for readers that open a path; rewritten for every input.
// The path stays valid for the process.
class MemoryFile {
 public:
  explicit MemoryFile(const char* name);
  MemoryFile(const MemoryFile&) = delete;
  MemoryFile& operator=(const MemoryFile&) = delete;
  // Replaces the content with these bytes.
  void write(std::span<const uint8_t> bytes);
  void write(std::string_view text);
  const std::string& path() const { return path_; }

 private:
  int fd_ = -1;
  std::string path_;
};

}  // namespace vondrel::fuzz
