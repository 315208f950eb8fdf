// Shared pieces of the fuzzing harnesses: invariant failures, clean-error and leak checks,
// float comparison and the in-memory file.
#include "include/vondrel/vondrel.h"
#include "fuzz/fuzz_support.h"

#include <sys/mman.h>
#include <unistd.h>

#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "runtime/runtime.h"

namespace vondrel::fuzz {

// Ends the process on the first broken rule, so that the fuzzing engine keeps the input that
// caused it. The require checks and the in-memory file report through this function, which does
// not return, so code after a failed check never runs. The comparisons only return a bool and
// leave the failing to their caller. System comparison is built on bit equality of floats, not on
// ==.
void fail(const std::string& what) {
  std::fprintf(stderr, "fuzz invariant broken: %s\n", what.c_str());
  std::fflush(stderr);
  std::abort();
}

// The part after the last colon must not be empty: with prefix "vondrel:convert:", an identifier
// of exactly that text has its last colon at 15 and size 16, so it fails although the prefix
// matches.
void requireCleanError(std::string_view step, const std::string& identifier, const std::string& message,
                       std::string_view prefix) {
  const size_t lastColon = identifier.rfind(':');
  if (!identifier.starts_with(prefix) || lastColon == std::string::npos || lastColon + 1 == identifier.size()) {
    fail(std::string(step) + ": error identifier \"" + identifier + "\" does not start with \"" +
         std::string(prefix) + "\" or has no name (message: " + message + ")");
  }
  if (message.empty()) fail(std::string(step) + ": error " + identifier + " has no message");
}

// The counts belong to the one Host instance, so call this after the step's context is destroyed,
// as deserializeInCall does.
void requireNothingLeft(std::string_view step) {
  const runtime::Host& host = runtime::Host::instance();
  if (host.liveAllocations() != 0 || host.liveHandles() != 0)
    fail(std::string(step) + ": " + std::to_string(host.liveAllocations()) + " module allocations and " +
         std::to_string(host.liveHandles()) + " host handles outlive the call");
}

// Unlike ==, this tells 0.0 from -0.0 and finds a NaN equal to itself when the payloads match.
bool sameBits(float a, float b) { return std::bit_cast<uint32_t>(a) == std::bit_cast<uint32_t>(b); }

// Accepts two NaNs of different payload, but still keeps 0.0 and -0.0 apart.
bool sameValue(float a, float b) { return sameBits(a, b) || (std::isnan(a) && std::isnan(b)); }

MemoryFile::MemoryFile(const char* name) {
  fd_ = memfd_create(name, 0);
  if (fd_ < 0) fail(std::string("memfd_create: ") + std::strerror(errno));
  // The path resolves only while fd_ stays open.
  path_ = "/proc/self/fd/" + std::to_string(fd_);
}

void MemoryFile::write(std::span<const uint8_t> bytes) {
  // Without this, 10 bytes written after 100 would leave 90 old bytes at the end. Empty input just
  // leaves the file empty.
  if (ftruncate(fd_, 0) != 0) fail(std::string("ftruncate: ") + std::strerror(errno));
  size_t done = 0;
  while (done < bytes.size()) {
    // A write may be partial, so each pass resumes at done; a result of 0 counts as failure, which
    // keeps the loop from spinning.
    const ssize_t n = pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(done));
    if (n <= 0) fail(std::string("pwrite: ") + std::strerror(errno));
    done += static_cast<size_t>(n);
  }
}

void MemoryFile::write(std::string_view text) {
  write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(text.data()), text.size()));
}

namespace {

bool sameNumbers(const std::vector<float>& a, const std::vector<float>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (!sameBits(a[i], b[i])) return false;
  return true;
}

bool sameVariables(const std::vector<VariableDescription>& a, const std::vector<VariableDescription>& b) {
  if (a.size() != b.size()) return false;
  for (size_t k = 0; k < a.size(); ++k) {
    // Equal mf counts are established here, before the inner loop indexes b by a's count.
    if (a[k].name != b[k].name || !sameBits(a[k].range[0], b[k].range[0]) ||
        !sameBits(a[k].range[1], b[k].range[1]) || a[k].mf.size() != b[k].mf.size())
      return false;
    for (size_t m = 0; m < a[k].mf.size(); ++m) {
      const MembershipDescription &x = a[k].mf[m], &y = b[k].mf[m];
      if (x.name != y.name || x.type != y.type || !sameNumbers(x.params, y.params)) return false;
    }
  }
  return true;
}

}  // namespace

// Order counts: the same rules or variables listed differently make another system.
bool sameSystem(const SystemDescription& a, const SystemDescription& b) {
  if (a.name != b.name || a.type != b.type || a.andMethod != b.andMethod || a.orMethod != b.orMethod ||
      a.defuzzMethod != b.defuzzMethod || a.impMethod != b.impMethod || a.aggMethod != b.aggMethod ||
      !sameVariables(a.input, b.input) || !sameVariables(a.output, b.output) || a.rule.size() != b.rule.size())
    return false;
  for (size_t r = 0; r < a.rule.size(); ++r) {
    const RuleDescription &x = a.rule[r], &y = b.rule[r];
    if (!sameNumbers(x.antecedent, y.antecedent) || !sameNumbers(x.consequent, y.consequent) ||
        !sameBits(x.weight, y.weight) || !sameBits(x.connection, y.connection))
      return false;
  }
  return true;
}

}  // namespace vondrel::fuzz
