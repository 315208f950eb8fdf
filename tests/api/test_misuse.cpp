// The public API misused as an embedding program might misuse it: absurd sizes and counts, a
// System moved from. Every failure is a vondrel::Error with an identifier, never another
// exception or a crash.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <typeinfo>
#include <utility>
#include <vector>

#include <vondrel/vondrel.h>

namespace {

vondrel::System example(const char* name) {
  return vondrel::System::fromFile(std::string(VONDREL_EXAMPLES_DIR) + "/" + name);
}

// Sets just the two point counts and leaves the rest of the grid at its defaults.
vondrel::SurfaceGrid grid(size_t a, size_t b) {
  vondrel::SurfaceGrid g;
  g.countA = a;
  g.countB = b;
  return g;
}

// The sample count is a double, which is what lets the cases pass NaN, 1e300 and 2^31.
vondrel::EvaluateOptions samples(double n) {
  vondrel::EvaluateOptions o;
  o.numSamples = n;
  return o;
}

vondrel::EvaluateOptions threads(int n) {
  vondrel::EvaluateOptions o;
  o.threads = n;
  return o;
}

// Each case makes one call with a single absurd argument and compares the identifier; of the
// message it asks only that there is one.
TEST(Misuse, AbsurdSizesAndCountsAreErrorsWithAnIdentifier) {
  const vondrel::System s = example("tipper.json");
  // A valid row for the two inputs of the tipper, so a refusal comes from the sizes or options
  // given with it.
  const std::vector<float> row = {5.0f, 5.0f};
  // The largest size_t wraps when multiplied: times 2 columns it gives 2^64 - 2 in 64 bits, not
  // the true product.
  constexpr size_t kHuge = std::numeric_limits<size_t>::max();
  // Squared this is 2^66, which is 0 in 64 bits, and cut to 32 bits the value itself is 0. A check
  // made after multiplying or narrowing would therefore see a small, harmless number.
  constexpr size_t k2to33 = size_t{1} << 33;
  // Every ordered comparison with NaN is false, so a test of the form "below the minimum or above
  // the maximum" does not catch it.
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* what;
    // The calls capture the system, the row and the constants by reference, so they must run while
    // this test's locals are alive, as the loop below does.
    std::function<void()> call;
    const char* identifier;
  };
  const Case cases[] = {
      {"rows past 32 bits", [&] { (void)s.evaluate(row, kHuge, 2, vondrel::Layout::rowMajor); }, "vondrel:api:badInputs"},
      {"rows times columns past 64 bits",
       [&] { (void)s.evaluate(row, k2to33, k2to33, vondrel::Layout::rowMajor); }, "vondrel:api:badInputs"},
      {"named columns past 32 bits",
       [&] { (void)s.evaluate(row, kHuge, {"service", "food"}, vondrel::Layout::rowMajor); }, "vondrel:api:badInputs"},
      {"NaN samples", [&] { (void)s.evaluate(row, samples(kNaN)); }, "vondrel:evaluate:badNumSamples"},
      {"negative samples", [&] { (void)s.evaluate(row, samples(-1)); }, "vondrel:evaluate:badNumSamples"},
      {"2^31 samples", [&] { (void)s.evaluate(row, samples(2147483648.0)); }, "vondrel:evaluate:badNumSamples"},
      {"1e300 samples", [&] { (void)s.explain(row, samples(1e300)); }, "vondrel:evaluate:badNumSamples"},
      {"negative threads", [&] { (void)s.evaluate(row, threads(-1)); },
       "vondrel:api:badOptions"},
      {"an axis held fixed", [&] { (void)s.surface("service", "food", {}, {{"food", 1.0f}}); },
       "vondrel:surface:fixedAxis"},
      {"an empty axis", [&] { (void)s.surface("service", "food", grid(0, 5)); }, "vondrel:surface:badGrid"},
      {"a grid of 2^33 x 2^33", [&] { (void)s.surface("service", "food", grid(k2to33, k2to33)); },
       "vondrel:surface:badGrid"},
      {"a grid of 2^64-1 x 2", [&] { (void)s.surface("service", "food", grid(kHuge, 2)); }, "vondrel:surface:badGrid"},
      {"a grid of 2^31 x 1", [&] { (void)s.surface("service", "food", grid(size_t{1} << 31, 1)); },
       "vondrel:surface:badGrid"},
      {"grid points 2^64-1", [&] { (void)s.gridPoints("service", kHuge); }, "vondrel:surface:badGrid"},
      {"grid points 2^33", [&] { (void)s.gridPoints("service", k2to33); }, "vondrel:surface:badGrid"},
      {"input index 2^64-1", [&] { (void)s.inputRange(kHuge); }, "vondrel:api:noSuchVariable"},
      {"output index 2^64-1", [&] { (void)s.outputTermNames(kHuge); }, "vondrel:api:noSuchVariable"},
      {"an explained row of no values",
       [&] {
         // The span made from this has length 0, whatever data() returns for an empty vector.
         const std::vector<float> none;
         (void)s.explain(std::span<const float>(none.data(), 0), samples(101));
       },
       "vondrel:explain:badRow"},
      {"an array of 2^31 x 2^31 doubles",
       [] { (void)vondrel::Array::make(vondrel::ArrayClass::float64, std::vector<int32_t>{INT32_MAX, INT32_MAX}); },
       "vondrel:host:outOfMemory"},
      {"an array of negative extent",
       [] { (void)vondrel::Array::make(vondrel::ArrayClass::float32, std::vector<int32_t>{-1, 2}); },
       "vondrel:host:badDimensions"},
      {"an array element past its end", [] { (void)vondrel::Array::scalar(1.0).number(kHuge); },
       "vondrel:host:badArgument"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    try {
      c.call();
      // Reached only when the call returns normally; the loop then goes on to the next case.
      ADD_FAILURE() << "not refused";
    } catch (const vondrel::Error& e) {
      EXPECT_EQ(e.identifier(), c.identifier) << e.message();
      EXPECT_FALSE(e.message().empty());
    } catch (const std::exception& e) {
      // Handlers are tried in order, so this one gets what is not a vondrel::Error, such as
      // std::bad_alloc or std::length_error from an oversized allocation. The type name is printed
      // because what() alone may not tell which it was.
      ADD_FAILURE() << typeid(e).name() << ": " << e.what();
    }
  }
}

// Moving a System copies its shared prepared form: the one moved from is still the system.
TEST(Misuse, ASystemMovedFromIsStillTheSystem) {
  // Not const, because std::move on a const System could only copy it.
  vondrel::System original = example("tipper.json");
  const std::vector<float> row = {3.0f, 8.0f};
  // Taken before any move, as the value that every later evaluation has to repeat exactly.
  const float tip = original.evaluate(row).crispOutputs()(0, 0);
  const vondrel::System moved = std::move(original);
  EXPECT_EQ(moved.evaluate(row).crispOutputs()(0, 0), tip);
  EXPECT_EQ(original.evaluate(row).crispOutputs()(0, 0), tip);  // NOLINT(bugprone-use-after-move): the case itself
  EXPECT_EQ(original.numInputs(), 2u);
  // Starts as a different system, so getting the tipper's value afterwards shows that the
  // assignment replaced what it held.
  vondrel::System assigned = example("sugeno.json");
  // The second move from the same object: the first was a construction, this one is an assignment,
  // and original must still answer after both.
  assigned = std::move(original);
  EXPECT_EQ(assigned.evaluate(row).crispOutputs()(0, 0), tip);
  EXPECT_EQ(original.inputNames(), moved.inputNames());  // NOLINT(bugprone-use-after-move)
}

}  // namespace
