// Tests of the standalone host: cleanup on errors, scopes, checks, conversion, calls by name,
// messages and warnings, "sprintf", and the live counts.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "runtime/host_state.h"
#include "runtime/number_text.h"
#include "runtime/runtime.h"

namespace vondrel::runtime {
namespace {

// Exercises the host operations a module calls through a context, and the process-wide host behind
// them, checking results, error identifiers, message texts and live counts. Most tests run in a
// fixture that opens a context from this record before the test and destroys it afterwards, then
// compares the counts. Host functions registered by a test work on values while module-side calls
// work on handles, so the fixture's helpers turn handles back into plain C++ data. Operations
// meant to fail go through expectError, which hands the error back for further checks. The record
// is shared by these tests, so one that needs a changed record copies it first.
RuntimeContextRecord testRecord = {1, 0, kHostReleaseCode, nullptr, "runtimeTest", nullptr, 0, {1, 2, 3, 4}, nullptr};

// Opens a context of its own around each test and checks that nothing of the host's leaked.
class RuntimeTest : public ::testing::Test {
 protected:
  // The counts are read before the context is made, so whatever the context itself adds must also
  // be gone at the end. Taking the warnings here throws away those an earlier test left, because
  // some tests expect an exact number of them.
  void SetUp() override {
    allocations_ = Host::instance().liveAllocations();
    handles_ = Host::instance().liveHandles();
    Host::instance().takeWarnings();
    hostCreateContext(&ctx, &testRecord, 0, 1);
  }
  // The context goes first, since destroying it frees the handles it still owns; a test may
  // therefore leave handles open, but a buffer it allocated has to be freed or handed over before
  // this point. The registered names are removed last because the host outlives the fixture.
  void TearDown() override {
    hostDestroyContext(&ctx);
    EXPECT_EQ(ctx, nullptr);
    EXPECT_EQ(Host::instance().liveAllocations(), allocations_) << "module allocations leaked";
    EXPECT_EQ(Host::instance().liveHandles(), handles_) << "handles leaked";
    for (const std::string& name : registered_) Host::instance().unregisterFunction(name);
  }
  // The name is remembered so that TearDown can take the function out of the host again. Without
  // that, a function registered by one test would still answer to its name in the next.
  void registerFunction(const std::string& name, HostFunction fn) {
    Host::instance().registerFunction(name, std::move(fn));
    registered_.push_back(name);
  }
  // The value behind a handle, read through the host operations.
  std::vector<float> singles(HostArray a) {
    // Coercing first lets the helper read a result of another numeric class, such as the double
    // that "twice" returns. The handle it yields is not destroyed here; it goes with the context.
    const HostArray s = hostCoerceToClass(ctx, a, HostClass::Single);
    // A bound of -1 sets no limit on that extent, so this check accepts a matrix of any size. It
    // is called for what it writes to dims, which must be known before the buffer for the import
    // can be sized.
    const int32_t bounds[] = {-1, -1};
    const bool variable[] = {true, true};
    int32_t dims[2];
    hostCheckVarSize(ctx, nullptr, s, HostClass::Single, 2, bounds, variable, dims);
    // Each extent is widened before the multiplication, so the product is computed in size_t and
    // not in 32 bits.
    std::vector<float> out(static_cast<size_t>(dims[0]) * static_cast<size_t>(dims[1]));
    hostImportArray(ctx, s, out.data(), sizeof(float));
    return out;
  }
  // Reads a char row only: the first extent is fixed at 1, so a char column fails the check with a
  // host error. The import then copies one byte for each element into a string already sized to
  // the second extent.
  std::string text(HostArray a) {
    const int32_t bounds[] = {1, -1};
    const bool variable[] = {false, true};
    int32_t dims[2];
    hostCheckVarSize(ctx, nullptr, a, HostClass::Char, 2, bounds, variable, dims);
    std::string out(static_cast<size_t>(dims[1]), '\0');
    hostImportArray(ctx, a, out.data(), 1);
    return out;
  }
  // Calls a host function by name with values, asking for nOut results; returns them as values.
  HostArray call(const char* name, std::vector<HostArray> inputs, int32_t nOut = 1) {
    // At least one slot is kept even when no result is asked for, so the pointer passed on refers
    // to real storage. Filling with null removes the handles of the previous call. Nested calls
    // work because the inner one has returned its handle by value before the outer one resets the
    // slots.
    out_.assign(static_cast<size_t>(std::max(nOut, 1)), nullptr);
    return hostCall(ctx, nOut, out_.data(), static_cast<int32_t>(inputs.size()), inputs.data(), name, &site_);
  }

  HostContext ctx = nullptr;
  // The place the calls claim to come from. The host puts it in the text of an undefined-function
  // error, so changing these values changes the message that AnUnknownFunctionFailsCleanly
  // expects.
  CallSite site_{39, 20, "evaluateAndMethod", "engine"};
  std::vector<HostArray> out_;

 private:
  int64_t allocations_ = 0;
  int64_t handles_ = 0;
  std::vector<std::string> registered_;
};

// Runs fn, which must throw a HostError with the given identifier, and returns that error so the
// caller can look at its message or cause. If fn returns normally, a failure is recorded and an
// empty error comes back, so the test goes on. Exceptions of other types are not caught here and
// reach the test framework.
HostError expectError(const std::function<void()>& fn, const std::string& identifier) {
  try {
    fn();
  } catch (const HostError& e) {
    EXPECT_EQ(e.identifier(), identifier) << e.message();
    return e;
  }
  ADD_FAILURE() << "expected host error " << identifier;
  return HostError("", "");
}

// Each cleanup records the slot it was given, then frees and nulls it as the module's do.
std::vector<void*> cleanupLog;
// A cleanup gets the address of the variable that holds the buffer, not the buffer itself, so it
// sees the value the variable has when the error happens. The slot is logged before the null test,
// which is why an unfilled slot shows up in the log too.
void freeBufferSlot(void* slot) {
  cleanupLog.push_back(slot);
  void** buffer = static_cast<void**>(slot);
  if (*buffer == nullptr) return;
  // A cleanup is given no context, so the buffer is freed with a null one. Nulling the slot
  // afterwards turns a second run on the same slot into a no-op.
  hostFree(nullptr, *buffer);
  *buffer = nullptr;
}

// ---- Cleanup and scopes --------------------------------------------------------------------

TEST_F(RuntimeTest, AnErrorRunsEveryPendingCleanupOnceInnermostFirst) {
  // The log is a global shared by the tests, so each test that reads it starts by clearing it.
  cleanupLog.clear();
  void* outer = nullptr;
  void* inner1 = nullptr;
  void* inner2 = nullptr;
  void* empty = nullptr;  // a slot that was never filled
  // Two scopes are opened and neither is left, so the error has to unwind both. The outer one
  // holds the cleanups of outer and empty, the inner one those of inner1 and inner2.
  hostEnterScope(ctx);
  outer = hostAlloc(ctx, 16);
  hostPushCleanup(ctx, &outer, freeBufferSlot);
  hostPushCleanup(ctx, &empty, freeBufferSlot);
  hostEnterScope(ctx);
  inner1 = hostAllocZeroed(ctx, 4, 8);
  hostPushCleanup(ctx, &inner1, freeBufferSlot);
  // A request for zero bytes takes the same route as the others: its slot must be logged, and the
  // count compared in TearDown must not keep a trace of it.
  inner2 = hostAlloc(ctx, 0);
  hostPushCleanup(ctx, &inner2, freeBufferSlot);
  // The arguments fill the message of the catalogue entry for this identifier, the count first and
  // the function name second, which gives "vondrel takes 4 arguments".
  const char* args[] = {"4", "vondrel"};
  const HostError e = expectError([&] { hostRaiseError(ctx, "ZELKO:runTime:WrongNumberOfInputs", 2, args); },
                                  "ZELKO:runTime:WrongNumberOfInputs");
  EXPECT_EQ(e.message(), "vondrel takes 4 arguments");
  // The pushes were outer, empty, inner1, inner2, and the run is their exact reverse across both
  // scopes. Later cleanups may depend on things set up earlier, so the order is part of the
  // contract.
  EXPECT_EQ(cleanupLog, (std::vector<void*>{&inner2, &inner1, &empty, &outer}));
  EXPECT_EQ(outer, nullptr);
  EXPECT_EQ(inner1, nullptr);
  // The scopes are empty now: a second error runs nothing again.
  cleanupLog.clear();
  expectError([&] { hostRaiseError(ctx, "my:own:error", 0, nullptr); }, "my:own:error");
  EXPECT_TRUE(cleanupLog.empty());
}

// Leaving a scope is the normal way out of a module function, which has by then dealt with its own
// buffers. The pending entries are only forgotten, so the caller still owns what they pointed to.
TEST_F(RuntimeTest, LeavingAScopeDropsItsCleanupsWithoutRunningThem) {
  cleanupLog.clear();
  void* kept = hostAlloc(ctx, 8);
  void* dropped = hostAlloc(ctx, 8);
  hostEnterScope(ctx);
  hostPushCleanup(ctx, &kept, freeBufferSlot);
  hostEnterScope(ctx);
  hostPushCleanup(ctx, &dropped, freeBufferSlot);
  hostLeaveScope(ctx);
  EXPECT_TRUE(cleanupLog.empty());
  // The scope no longer knows this buffer, so it has to be freed by hand, or the fixture would
  // report a leaked allocation. The buffer in kept is left to the cleanup that the next error
  // runs.
  hostFree(ctx, dropped);
  expectError([&] { hostRaiseError(ctx, "x:y", 0, nullptr); }, "x:y");
  EXPECT_EQ(cleanupLog, std::vector<void*>{&kept});
  // No scope is open any more.
  expectError([&] { hostLeaveScope(ctx); }, kBadScope);
}

TEST_F(RuntimeTest, AFailingOperationRunsTheCleanupsBeforeItsErrorLeaves) {
  cleanupLog.clear();
  void* buffer = hostAlloc(ctx, 8);
  hostEnterScope(ctx);
  hostPushCleanup(ctx, &buffer, freeBufferSlot);
  const HostArray d = hostCreateDoubleScalar(ctx, 1.0);
  const ArgumentPath root{"numSamples", nullptr};
  // Zero dimensions with no extents ask for a 1x1 value. The size fits here, so the double fails
  // on its class alone, and the check itself has to run the pending cleanup before its error
  // reaches this test.
  expectError([&] { hostCheckBuiltIn(ctx, &root, d, HostClass::Single, 0, nullptr); }, kWrongClass);
  EXPECT_EQ(cleanupLog, std::vector<void*>{&buffer});
  EXPECT_EQ(buffer, nullptr);
}

TEST_F(RuntimeTest, DestroyingAContextFreesItsHandles) {
  const int64_t before = Host::instance().liveHandles();
  HostContext other = nullptr;
  hostCreateContext(&other, &testRecord, 0, 1);
  HostArray s = hostCreateStructMatrix(other, 1, 1, 1, std::vector<const char*>{"a"}.data());
  hostSetField(other, s, 0, "a", hostCreateString(other, "text"));
  hostGetField(other, s, 0, 0, "a");  // lent: the host keeps it
  hostAlias(other, s);
  // The three handles are the structure, the one lent for the field and the alias. The string's
  // own handle is not among them, because setting the field passed it to the structure.
  EXPECT_EQ(Host::instance().liveHandles(), before + 3);
  hostDestroyContext(&other);
  EXPECT_EQ(other, nullptr);
  EXPECT_EQ(Host::instance().liveHandles(), before);
}

TEST_F(RuntimeTest, ARecordOfAnotherReleaseIsRefused) {
  RuntimeContextRecord old = testRecord;
  // The record is copied before it is changed, since the shared one must keep the release code
  // that the fixture's contexts need. A code that is lower by one is enough to be refused, and the
  // slot stays null.
  old.version = kHostReleaseCode - 1;
  HostContext other = nullptr;
  expectError([&] { hostCreateContext(&other, &old, 0, 1); }, kBadContext);
  EXPECT_EQ(other, nullptr);
}

// ---- Checks --------------------------------------------------------------------------------

TEST_F(RuntimeTest, FailedChecksNameThePathAndSayWhatWasExpected) {
  // Each path element points to its parent, so a message is put together from the leaf up to the
  // root: params, mf, input, fis prints as "fis.input.mf.params". The elements must live as long
  // as the checks that use them.
  const ArgumentPath fis{"fis", nullptr};
  const ArgumentPath input{"input", &fis};
  const ArgumentPath range{"range", &input};
  const ArgumentPath mf{"mf", &input};
  const ArgumentPath params{"params", &mf};
  const ArgumentPath inputs{"inputs", nullptr};
  const int32_t oneByTwo[] = {1, 2};
  // A bound of 1 that is not variable fixes the extent, and -1 with a variable flag leaves it
  // open. The messages print this pair as "1xn".
  const int32_t rowBounds[] = {1, -1};
  const bool rowVariable[] = {false, true};
  const int32_t anyBounds[] = {-1, -1};
  const bool anyVariable[] = {true, true};
  const char* systemFields[] = {"name", "rule"};
  const char* ruleFields[] = {"antecedent", "weight"};

  // Values are real; the "real" rule is reached only by a value made complex on purpose.
  registerFunction("makeComplex", [](int, std::span<const ValuePtr> in) {
    // The flag is set on the value itself and not on a handle, so every handle to that value sees
    // it.
    in[0]->setComplex(true);
    return std::vector<ValuePtr>{};
  });
  // The call is given an alias, and the function marks the value that both handles name. The
  // original handle is therefore complex afterwards and remains available for the check in the
  // table.
  HostArray complexInputs = hostCreateNumericMatrix(ctx, 2, 2, HostClass::Single);
  HostArray alias = hostAlias(ctx, complexInputs);
  hostCall(ctx, 0, nullptr, 1, &alias, "makeComplex", nullptr);
  struct Case {
    std::function<void()> check;
    const char* identifier;
    const char* message;
  };
  // Some rows break two rules to pin down which is reported. A 1x3 double checked against a 1x2
  // single has both the wrong class and the wrong size, and the class wins. For structures, the
  // names are compared before the order, so the order is mentioned only when the same set of
  // fields is present.
  const Case cases[] = {
      {[&] { hostCheckBuiltIn(ctx, &range, hostCreateNumericMatrix(ctx, 1, 3, HostClass::Double), HostClass::Single, 2, oneByTwo); },
       kWrongClass, "fis.input.range: expected a 1x2 single array, found a 1x3 double array"},
      {[&] { hostCheckBuiltIn(ctx, &range, hostCreateNumericMatrix(ctx, 1, 3, HostClass::Single), HostClass::Single, 2, oneByTwo); },
       kWrongSize, "fis.input.range: expected a 1x2 single array, found a 1x3 single array"},
      {[&] { hostCheckVarSize(ctx, &params, hostCreateNumericMatrix(ctx, 2, 3, HostClass::Single), HostClass::Single, 2, rowBounds, rowVariable, nullptr); },
       kWrongSize, "fis.input.mf.params: expected a 1xn single array, found a 2x3 single array"},
      {[&] { hostCheckBuiltIn(ctx, &fis, hostCreateDoubleScalar(ctx, 1), HostClass::Single, 0, nullptr); },
       kWrongClass, "fis: expected a 1x1 single array, found a 1x1 double array"},
      {[&] { hostCheckVarSize(ctx, &inputs, complexInputs, HostClass::Single, 2, anyBounds, anyVariable, nullptr); },
       kComplexValue, "inputs: expected a real single array, found a complex single array"},
      {[&] { hostCheckStruct(ctx, &fis, hostCreateStructMatrix(ctx, 1, 1, 2, std::vector<const char*>{"name", "antecedant"}.data()), 2, systemFields); },
       kWrongFields, "fis: expected a structure with fields name, rule; found extra field 'antecedant', missing field 'rule'"},
      {[&] { hostCheckStruct(ctx, &fis, hostCreateStructMatrix(ctx, 1, 1, 1, systemFields), 2, systemFields); },
       kWrongFields, "fis: expected a structure with fields name, rule; missing field 'rule'"},
      {[&] { hostCheckStruct(ctx, &fis, hostCreateStructMatrix(ctx, 1, 1, 2, std::vector<const char*>{"rule", "name"}.data()), 2, systemFields); },
       kWrongFields, "fis: expected a structure with fields name, rule; found the fields in the order 'rule', 'name'"},
      {[&] { hostCheckStruct(ctx, &fis, hostCreateStructMatrix(ctx, 2, 1, 2, systemFields), 2, systemFields); },
       kWrongSize, "fis: expected a 1x1 structure, found a 2x1 struct array"},
      {[&] { hostCheckStruct(ctx, &fis, hostCreateString(ctx, "fis"), 2, systemFields); },
       kWrongClass, "fis: expected a 1x1 structure, found a 1x3 char array"},
      {[&] { hostCheckVarSizeStruct(ctx, &input, hostCreateStructMatrix(ctx, 2, 1, 2, ruleFields), 2, ruleFields, 2, rowBounds, rowVariable, nullptr); },
       kWrongSize, "fis.input: expected a 1xn structure, found a 2x1 struct array"},
  };
  // The arrays are created inside the lambdas, so they come into being here, one row at a time.
  // The context has to stay usable after each refused check for the next row to work.
  for (const Case& c : cases) {
    const HostError e = expectError(c.check, c.identifier);
    EXPECT_EQ(e.message(), c.message);
  }
}

TEST_F(RuntimeTest, PassingChecksReportTheExtents) {
  const int32_t rowBounds[] = {1, -1};
  const bool rowVariable[] = {false, true};
  const int32_t vectorBound[] = {-1};
  const bool vectorVariable[] = {true};
  const int32_t bounded[] = {3, 4};
  const bool boundedVariable[] = {true, true};
  struct Case {
    int32_t m, n;
    int32_t nDims;
    const int32_t* bounds;
    const bool* variable;
    std::vector<int32_t> expected;
  };
  // With two dimensions, a 0x0 value passes for a row and is reported as 1x0. With one dimension,
  // a 5x1 and a 1x5 value both report the single extent 5, so orientation does not matter. With
  // variable bounds 3 and 4, the bounds are upper limits that may be reached: 3x4 passes.
  const Case cases[] = {
      {0, 0, 2, rowBounds, rowVariable, {1, 0}},  // an empty value stands for an empty row
      {1, 0, 2, rowBounds, rowVariable, {1, 0}},
      {1, 7, 2, rowBounds, rowVariable, {1, 7}},
      {5, 1, 1, vectorBound, vectorVariable, {5}},
      {1, 5, 1, vectorBound, vectorVariable, {5}},
      {0, 0, 1, vectorBound, vectorVariable, {0}},
      {3, 4, 2, bounded, boundedVariable, {3, 4}},
      {2, 0, 2, bounded, boundedVariable, {2, 0}},
  };
  for (const Case& c : cases) {
    HostArray a = hostCreateNumericMatrix(ctx, c.m, c.n, HostClass::Single);
    // The vector is filled with -7, which no extent can be, so an extent the check fails to write
    // shows up in the comparison.
    std::vector<int32_t> dims(c.expected.size(), -7);
    hostCheckVarSize(ctx, nullptr, a, HostClass::Single, c.nDims, c.bounds, c.variable, dims.data());
    EXPECT_EQ(dims, c.expected) << c.m << "x" << c.n;
    hostDestroyArray(ctx, &a);
  }
  // The first extent meets its limit of 3, but the second is 5 against a limit of 4, so going over
  // in one direction is enough to be refused.
  HostArray tooBig = hostCreateNumericMatrix(ctx, 3, 5, HostClass::Single);
  expectError([&] { hostCheckVarSize(ctx, nullptr, tooBig, HostClass::Single, 2, bounded, boundedVariable, nullptr); },
              kWrongSize);
}

// ---- Conversion ----------------------------------------------------------------------------

TEST_F(RuntimeTest, CoercionFollowsTheOrdinaryConversionRules) {
  struct Case {
    HostClass from;
    double value;
    HostClass to;
    double expected;
  };
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // Conversions to integers round and then clamp to the range: 254.5 becomes 255 in UInt8, and so
  // does 300, while -3 becomes 0. Logical asks only whether the value is nonzero, so -0.25 gives
  // 1. The integer 16777217 is 2^24 + 1, which single precision cannot hold; it lies halfway
  // between two singles and goes to the even one, 16777216.
  const Case cases[] = {
      {HostClass::Double, 0.1, HostClass::Single, static_cast<double>(0x1.99999ap-4f)},  // round to nearest
      {HostClass::Double, 1e300, HostClass::Single, std::numeric_limits<double>::infinity()},
      {HostClass::Double, 2.5, HostClass::Int32, 3},  // half away from zero
      {HostClass::Double, -2.5, HostClass::Int32, -3},
      {HostClass::Double, 1e12, HostClass::Int32, 2147483647},
      {HostClass::Double, -1e12, HostClass::Int32, -2147483648.0},
      {HostClass::Double, nan, HostClass::Int32, 0},
      {HostClass::Double, 254.5, HostClass::UInt8, 255},
      {HostClass::Double, -3, HostClass::UInt8, 0},
      {HostClass::Double, 300, HostClass::UInt8, 255},
      {HostClass::Double, -0.25, HostClass::Logical, 1},
      {HostClass::Double, 0, HostClass::Logical, 0},
      {HostClass::Double, 65.4, HostClass::Char, 65},
      {HostClass::Char, 'z', HostClass::Double, 122},
      {HostClass::Int32, 16777217, HostClass::Single, 16777216},
      {HostClass::Logical, 1, HostClass::Single, 1},
  };
  for (const Case& c : cases) {
    HostArray in = hostCreateNumericMatrix(ctx, 1, 1, HostClass::Double);
    *static_cast<double*>(hostGetData(ctx, in)) = c.value;
    // The value is first written as a double and then converted to the class the row starts from,
    // so one table can cover char, integer and logical sources. Rows that start from Double pass
    // this step unchanged.
    HostArray typed = hostCoerceToClass(ctx, in, c.from);
    HostArray out = hostCoerceToClass(ctx, typed, c.to);
    // Converting the result back to double gives one type to compare. This step loses nothing, as
    // double holds the values of these target classes exactly.
    HostArray back = hostCoerceToClass(ctx, out, HostClass::Double);
    const double got = *static_cast<double*>(hostGetData(ctx, back));
    EXPECT_EQ(got, c.expected) << className(c.from) << " " << c.value << " to " << className(c.to);
    for (HostArray* h : {&in, &typed, &out, &back}) hostDestroyArray(ctx, h);
  }
}

TEST_F(RuntimeTest, ImpossibleConversionsAreRefused) {
  // A NaN is neither true nor false, so it has no logical value and is refused. This differs from
  // the integer classes, where a NaN quietly becomes 0.
  HostArray nan = hostCreateDoubleScalar(ctx, hostNaN());
  expectError([&] { hostCoerceToClass(ctx, nan, HostClass::Logical); }, kBadConversion);
  HostArray s = hostCreateStructMatrix(ctx, 1, 1, 0, nullptr);
  const HostError e = expectError([&] { hostCoerceToClass(ctx, s, HostClass::Single); }, kBadConversion);
  EXPECT_EQ(e.message(), "cannot convert a struct array to class single");
}

// ---- Calls by name -------------------------------------------------------------------------

TEST_F(RuntimeTest, InvokeRunsTheNamedFunctionOnTheRest) {
  // The function gets the number of results asked for and the argument values, and returns new
  // values. It always makes a double whatever class comes in, keeping the extents of its input.
  registerFunction("twice", [](int, std::span<const ValuePtr> in) {
    ValuePtr out = Value::make(HostClass::Double, in[0]->dims());
    for (size_t i = 0; i < in[0]->numel(); ++i) out->as<double>()[i] = 2 * in[0]->number(i);
    return std::vector<ValuePtr>{out};
  });
  // "invoke" takes the name of the function from its first argument and passes on the others, so
  // "twice" sees the 21 as its argument 0.
  HostArray r = call("invoke", {hostCreateString(ctx, "twice"), hostCreateDoubleScalar(ctx, 21)});
  EXPECT_EQ(singles(r), std::vector<float>{42});
  // With one result asked for, the handle returned by the call is the same one that was written to
  // the first output slot, not a second handle.
  EXPECT_EQ(out_[0], r);
}

TEST_F(RuntimeTest, TransposeSwapsTheExtents) {
  HostArray m = hostCreateNumericMatrix(ctx, 2, 3, HostClass::Single);
  // Elements are stored column by column, so the columns (1,4), (2,5) and (3,6) follow each other.
  // The transposed 3x2 value has the columns (1,2,3) and (4,5,6), which is why its data reads 1 to
  // 6 in order.
  const float columnMajor[] = {1, 4, 2, 5, 3, 6};  // [1 2 3; 4 5 6]
  std::memcpy(hostGetData(ctx, m), columnMajor, sizeof columnMajor);
  HostArray t = call("transpose", {m});
  const int32_t threeByTwo[] = {3, 2};
  hostCheckBuiltIn(ctx, nullptr, t, HostClass::Single, 2, threeByTwo);
  EXPECT_EQ(singles(t), (std::vector<float>{1, 2, 3, 4, 5, 6}));
  // One transpose turns the 1x3 text into a 3x1 column, which text() would refuse. The second one
  // makes it a row again, and this also shows that classes other than single are handled.
  EXPECT_EQ(text(call("transpose", {call("transpose", {hostCreateString(ctx, "abc")})})), "abc");
}

TEST_F(RuntimeTest, AnUnknownFunctionFailsCleanly) {
  cleanupLog.clear();
  void* buffer = hostAlloc(ctx, 8);
  hostEnterScope(ctx);
  hostPushCleanup(ctx, &buffer, freeBufferSlot);
  const HostError e = expectError([&] { call("invoke", {hostCreateString(ctx, "mymf"), hostCreateDoubleScalar(ctx, 1)}); },
                                  kUndefinedFunction);
  // The message names the function that "invoke" was asked to run, not "invoke" itself, and ends
  // with the fixture's call site.
  EXPECT_EQ(e.message(), "undefined function 'mymf' (in evaluateAndMethod, line 39, column 20)");
  EXPECT_EQ(cleanupLog, std::vector<void*>{&buffer});
}

TEST_F(RuntimeTest, ARegisteredFunctionsHostErrorPassesUnchanged) {
  // A HostError raised inside a registered function crosses the call with its identifier and text
  // untouched, and no call site is added. Code that looks for its own identifiers depends on this.
  registerFunction("failing", [](int, std::span<const ValuePtr>) -> std::vector<ValuePtr> {
    raiseError("user:own:failure", "it did not work");
  });
  const HostError e = expectError([&] { call("failing", {}); }, "user:own:failure");
  EXPECT_EQ(e.message(), "it did not work");
}

TEST_F(RuntimeTest, AForeignExceptionBecomesFunctionFailedKeepingItsCause) {
  registerFunction("throwing", [](int, std::span<const ValuePtr>) -> std::vector<ValuePtr> {
    throw std::runtime_error("python said no");
  });
  cleanupLog.clear();
  void* buffer = hostAlloc(ctx, 8);
  hostEnterScope(ctx);
  hostPushCleanup(ctx, &buffer, freeBufferSlot);
  const HostError e = expectError([&] { call("invoke", {hostCreateString(ctx, "throwing")}); }, kFunctionFailed);
  // The error names "invoke", the function called by the module, even though "throwing" is the one
  // that failed. The text of the foreign exception is kept inside the message.
  EXPECT_NE(e.message().find("'invoke'"), std::string::npos) << e.message();
  EXPECT_NE(e.message().find("python said no"), std::string::npos) << e.message();
  // This must stop the test when there is no cause, because rethrowing a null exception pointer is
  // undefined. Rethrowing shows that the original type survives and not only its text.
  ASSERT_TRUE(e.cause());
  EXPECT_THROW(std::rethrow_exception(e.cause()), std::runtime_error);
  EXPECT_EQ(cleanupLog, std::vector<void*>{&buffer});
}

TEST_F(RuntimeTest, AFunctionReturningTooLittleIsRefused) {
  registerFunction("nothing", [](int, std::span<const ValuePtr>) { return std::vector<ValuePtr>{}; });
  // Whether a result is missing depends on what was asked for: the same function returning nothing
  // fails when one result is wanted and succeeds when none is.
  expectError([&] { call("nothing", {}, 1); }, kTooFewResults);
  EXPECT_EQ(call("nothing", {}, 0), nullptr);  // nothing asked, nothing returned
}

TEST_F(RuntimeTest, CountsGoBackToZeroAfterAFailingCall) {
  HostContext other = nullptr;
  const int64_t handles = Host::instance().liveHandles();
  const int64_t allocations = Host::instance().liveAllocations();
  hostCreateContext(&other, &testRecord, 0, 1);
  hostEnterScope(other);
  void* buffer = hostAlloc(other, 100);
  hostPushCleanup(other, &buffer, freeBufferSlot);
  HostArray inputs[] = {hostCreateString(other, "mymf"), hostCreateNumericMatrix(other, 1, 5, HostClass::Single)};
  HostArray out = nullptr;
  expectError([&] { hostCall(other, 1, &out, 2, inputs, "invoke", nullptr); }, kUndefinedFunction);
  // The allocation count is already back here, with the context still open, because the error ran
  // the cleanup. The handles of the two inputs go only with the context, so their count is
  // compared after it is destroyed.
  EXPECT_EQ(Host::instance().liveAllocations(), allocations);
  hostDestroyContext(&other);
  EXPECT_EQ(Host::instance().liveHandles(), handles);
}

// ---- Messages, warnings and diagnostic reports ---------------------------------------------

TEST_F(RuntimeTest, MessageAndWarningReachTheHandler) {
  std::vector<Warning> handled;
  // The handler holds a reference to a local vector, so it has to be taken out again before the
  // test returns.
  Host::instance().setWarningHandler([&](const Warning& w) { handled.push_back(w); });
  const int32_t idDims[] = {1, 44};
  // The identifier is made as a 1x44 char array, with its 44 characters counted separately; the
  // two must agree or the array is refused. "message" only builds a value from the identifier and
  // its arguments, and "warning" then raises it.
  HostArray message = call("message", {hostCreateCharArray(ctx, 2, idDims, 44, "fuzzy:general:warnShape_RedundantParamValues"),
                                       hostCreateString(ctx, "Two sided Gaussian"), hostCreateDoubleScalar(ctx, 4)});
  call("warning", {message}, 0);
  call("warning", {call("message", {hostCreateString(ctx, "my:own:id"), hostCreateString(ctx, "value"),
                                    hostCreateDoubleScalar(ctx, 1.5)})},
       0);
  Host::instance().setWarningHandler(nullptr);
  const std::vector<Warning> expected = {
      {"fuzzy:general:warnShape_RedundantParamValues",
       "Two sided Gaussian membership function takes 4 parameters; the values after the first 4 are ignored"},
      {"my:own:id", "value 1.5"},  // not in the catalogue: the arguments joined
  };
  ASSERT_EQ(handled.size(), expected.size());
  // The warnings are kept for takeWarnings even though a handler has already received them, so
  // both lists must match. Taking empties the host's list, which the last check confirms.
  const std::vector<Warning> taken = Host::instance().takeWarnings();
  ASSERT_EQ(taken.size(), expected.size());
  for (size_t k = 0; k < expected.size(); ++k) {
    EXPECT_EQ(handled[k].identifier, expected[k].identifier);
    EXPECT_EQ(handled[k].message, expected[k].message);
    EXPECT_EQ(taken[k].message, expected[k].message);
  }
  EXPECT_TRUE(Host::instance().takeWarnings().empty());
}

TEST_F(RuntimeTest, DiagnosticReportsWarnOrFailWithTheCatalogueText) {
  struct Case {
    const char* function;
    const char* shortId;
    std::vector<const char*> texts;  // after the number
    const char* message;
  };
  const Case cases[] = {
      {"throwWarning", "diagVondrel_OutOfRangeInput", {"[0 10]", "12"},
       "input 2 is 12, outside its range [0 10]; evaluating at 12"},
      {"throwError", "diagVondrel_OutOfRangeInput", {"[0 10]", "12"}, "input 2 is 12, outside its range [0 10]"},
      {"throwWarning", "warnVondrel_NoRuleFired", {"5"}, "no rule fired for output 2; the output is the midpoint of its range, 5"},
      {"throwError", "errVondrel_NoRuleFired", {}, "no rule fired for output 2"},
      {"throwWarning", "warnVondrel_ZeroMembershipValue", {"15"},
       "the aggregated fuzzy set of output 2 is empty; centroid gives the midpoint of the range, 15"},
      {"throwError", "errVondrel_ZeroMembershipValue", {}, "the aggregated fuzzy set of output 2 is empty; centroid has no value"},
  };
  for (const Case& c : cases) {
    const bool emptySet = std::string(c.shortId).find("ZeroMembership") != std::string::npos;
    // The argument order of a report is the function name, a structure, the short identifier, then
    // for the empty-set reports the method name, then the number, then the texts. The arguments
    // are placed into the catalogue message by position, so a method name missing or put elsewhere
    // would shift the others.
    std::vector<HostArray> in = {hostCreateString(ctx, c.function), hostCreateStructMatrix(ctx, 1, 1, 0, nullptr),
                                 hostCreateString(ctx, c.shortId)};
    if (emptySet) in.push_back(hostCreateString(ctx, "centroid"));
    in.push_back(hostCreateDoubleScalar(ctx, 2));
    for (const char* t : c.texts) in.push_back(hostCreateString(ctx, t));
    const std::string identifier = std::string("vondrel:diagnostic:") + c.shortId;
    // The two functions share this argument layout but end differently: "throwError" raises the
    // report and must leave no warning behind, while "throwWarning" returns and must leave exactly
    // one.
    if (std::string(c.function) == "throwError") {
      const HostError e = expectError([&] { call("invoke", in, 0); }, identifier);
      EXPECT_EQ(e.message(), c.message);
      EXPECT_TRUE(Host::instance().takeWarnings().empty());
    } else {
      call("invoke", in, 0);
      const std::vector<Warning> w = Host::instance().takeWarnings();
      ASSERT_EQ(w.size(), 1u) << c.shortId;
      EXPECT_EQ(w[0].identifier, identifier);
      EXPECT_EQ(w[0].message, c.message);
    }
  }
}

TEST(WarningList, KeepsReportsUnformedAndJoinsListsInRowOrder) {
  const std::vector<ValuePtr> outOfRange = {Value::doubleScalar(1), Value::charRow("[0 10]"), Value::charRow("12")};
  // A row of several numbers is one argument and is written out with spaces between them, so these
  // levels appear in the message as "5 0.25".
  const float levels[] = {5.0f, 0.25f};
  const std::vector<ValuePtr> noRule = {Value::doubleScalar(2), Value::singleRow(levels)};
  WarningList first;
  first.push_back({"my:own:id", "formed before", -1});
  first.addReport("throwWarning", kDiagnosticPrefix, "diagVondrel_OutOfRangeInput", outOfRange, 0);
  first.addReport("throwWarning", kDiagnosticPrefix, "warnVondrel_NoRuleFired", noRule, 3);
  const std::vector<ValuePtr> withStruct = {Value::doubleScalar(1), Value::structure({1, 1}, {"a"})};
  // A structure cannot be kept as a report argument. The refusal comes while adding, not later
  // when the text is formed, and it leaves the list at the three warnings it had.
  EXPECT_THROW(first.addReport("throwWarning", kDiagnosticPrefix, "warnVondrel_NoRuleFired", withStruct, 4), HostError);
  ASSERT_EQ(first.size(), 3u);
  // A second block: its identifiers in another order, one warning outside the rows.
  WarningList second;
  second.addReport("throwWarning", kDiagnosticPrefix, "warnVondrel_NoRuleFired", noRule, 0);
  second.push_back({"my:own:id", "outside the rows", -1});
  // The 10 is added to each row of the second list, so row 0 becomes 10. The flag leaves out
  // warnings with row -1, so "outside the rows" is dropped and the total is 4.
  first.append(second, 10, true);

  const std::vector<Warning> expected = {
      {"my:own:id", "formed before", -1},
      {"vondrel:diagnostic:diagVondrel_OutOfRangeInput", "input 1 is 12, outside its range [0 10]; evaluating at 12", 0},
      {"vondrel:diagnostic:warnVondrel_NoRuleFired", "no rule fired for output 2; the output is the midpoint of its range, 5 0.25", 3},
      {"vondrel:diagnostic:warnVondrel_NoRuleFired", "no rule fired for output 2; the output is the midpoint of its range, 5 0.25", 10},
  };
  ASSERT_EQ(first.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(first[i].identifier, expected[i].identifier) << i;
    EXPECT_EQ(first[i].message, expected[i].message) << i;
    EXPECT_EQ(first[i].row, expected[i].row) << i;
  }
  // The argument limits how many positions each group lists in first; count and rows still cover
  // the whole group. The third group has warnings at positions 2 and 3, so first is {2}, count is
  // 2 and rows is {3, 10}. A group raised only outside the rows has no rows at all.
  const std::vector<WarningList::Group> groups = first.groups(1);
  ASSERT_EQ(groups.size(), 3u);
  EXPECT_EQ(groups[2].identifier, expected[2].identifier);
  EXPECT_EQ(groups[2].count, 2u);
  EXPECT_EQ(groups[2].first, std::vector<size_t>{2});
  EXPECT_EQ(groups[2].rows, (std::vector<int64_t>{3, 10}));
  EXPECT_TRUE(groups[0].rows.empty());
  first.forgetRows();
  EXPECT_EQ(first.row(3), -1);

  // Many identifiers (found by hash past the first few), each raised twice.
  WarningList many;
  for (int pass = 0; pass < 2; ++pass)
    for (int k = 0; k < 40; ++k) many.push_back({"my:id" + std::to_string(k), "m", pass * 40 + k});
  // The groups come in the order in which their identifiers first appeared. Identifier k was
  // raised at rows k and 40 + k, so the second pass must find the existing group each time and not
  // open a new one.
  const std::vector<WarningList::Group> manyGroups = many.groups(1);
  ASSERT_EQ(manyGroups.size(), 40u);
  for (int k = 0; k < 40; ++k) {
    EXPECT_EQ(manyGroups[k].identifier, "my:id" + std::to_string(k));
    EXPECT_EQ(manyGroups[k].rows, (std::vector<int64_t>{k, 40 + k}));
  }
}

// Blocks joined by taking their lists over read as the same warnings as blocks joined by copying:
// rows moved, identifiers renumbered, warnings outside the rows left out, a block with none left
// and an empty one skipped; reports added after the join, and a joined list copied onto another.
TEST(WarningList, TakingListsOverReadsAsCopyingThem) {
  const std::vector<ValuePtr> outOfRange = {Value::doubleScalar(1), Value::charRow("[0 10]"), Value::charRow("12")};
  const float levels[] = {5.0f};
  const std::vector<ValuePtr> noRule = {Value::doubleScalar(2), Value::singleRow(levels)};
  // Builds the five lists anew on each call, because joining by taking empties them. Identifiers
  // are first used in a different order in each block, so positions that are valid in one list's
  // identifiers are wrong in another's.
  const auto blocks = [&] {
    std::vector<WarningList> b(5);
    b[0].push_back({"my:own:id", "before the rows", -1});
    b[0].addReport("throwWarning", kDiagnosticPrefix, "diagVondrel_OutOfRangeInput", outOfRange, 1);
    b[1].addReport("throwWarning", kDiagnosticPrefix, "warnVondrel_NoRuleFired", noRule, 0);
    b[1].push_back({"my:own:id", "before the rows", -1});
    b[1].addReport("throwWarning", kDiagnosticPrefix, "diagVondrel_OutOfRangeInput", outOfRange, 2);
    b[2].push_back({"my:own:id", "before the rows", -1});  // nothing left of it
    // b[3] is empty
    for (int r = 0; r < 3; ++r) b[4].push_back({"my:other:id", "m" + std::to_string(r), r});
    return b;
  };
  const auto join = [&](bool take) {
    std::vector<WarningList> b = blocks();
    WarningList joined;
    for (size_t k = 0; k < b.size(); ++k) {
      // The first block is moved in whole in both modes, so its warning outside the rows survives
      // and its rows stay unshifted. Later blocks are moved by 10 times their index, which makes
      // row 2 of block 1 into row 12.
      if (k == 0) joined = std::move(b[0]);
      else if (take) joined.append(std::move(b[k]), static_cast<int64_t>(10 * k), true);
      else joined.append(b[k], static_cast<int64_t>(10 * k), true);
      if (take) {
        // A list that was taken over must read as empty, even when everything in it was left out
        // of the join.
        EXPECT_TRUE(b[k].empty()) << k;
      }
    }
    // This identifier came in with a block, so the joined list must match it to the entry it
    // already has; otherwise the groups below would split.
    joined.addReport("throwWarning", kDiagnosticPrefix, "warnVondrel_NoRuleFired", noRule, 99);
    return joined;
  };
  const auto read = [](const WarningList& list) {
    std::vector<std::tuple<std::string, std::string, int64_t>> out;
    for (const Warning& w : list) out.emplace_back(w.identifier, w.message, w.row);
    return out;
  };
  const WarningList copied = join(false);
  const WarningList taken = join(true);
  // The eight are two from block 0, two from block 1, none from blocks 2 and 3, three from block 4
  // and the report added last.
  ASSERT_EQ(copied.size(), 8u);
  EXPECT_EQ(taken.size(), copied.size());
  EXPECT_EQ(read(taken), read(copied));
  // The texts were compared above; this compares the identifiers as looked up by position, without
  // forming a warning.
  for (size_t i = 0; i < taken.size(); ++i) EXPECT_EQ(taken.identifier(i), copied.identifier(i)) << i;
  EXPECT_EQ(taken.row(7), 99);
  EXPECT_EQ(std::get<2>(read(taken)[2]), 10);
  const std::vector<WarningList::Group> a = taken.groups(2), b = copied.groups(2);
  ASSERT_EQ(a.size(), 4u);
  ASSERT_EQ(a.size(), b.size());
  for (size_t g = 0; g < a.size(); ++g) {
    EXPECT_EQ(a[g].identifier, b[g].identifier);
    EXPECT_EQ(a[g].count, b[g].count);
    EXPECT_EQ(a[g].first, b[g].first);
    EXPECT_EQ(a[g].rows, b[g].rows);
  }
  EXPECT_EQ(a[3].rows, (std::vector<int64_t>{40, 41, 42}));
  // The groups of the warnings raised in rows only: the one outside them is not counted.
  const std::vector<WarningList::Group> inRows = taken.groups(1, true);
  ASSERT_EQ(inRows.size(), 3u);
  EXPECT_EQ(inRows[0].identifier, "vondrel:diagnostic:diagVondrel_OutOfRangeInput");
  EXPECT_EQ(inRows[0].first, std::vector<size_t>{1});
  EXPECT_EQ(inRows[0].rows, (std::vector<int64_t>{1, 12}));
  EXPECT_EQ(inRows[1].rows, (std::vector<int64_t>{10, 99}));
  EXPECT_EQ(inRows[2].count, 3u);
  // The joined list, held in segments, copied and taken onto lists that hold warnings already.
  WarningList onto;
  onto.push_back({"my:other:id", "first", -1});
  // Copied before anything is appended, so both targets start out the same and can differ only by
  // how the join was done.
  WarningList ontoTaken = onto;
  // Without the flag, the warning outside the rows is kept, and its -1 is not shifted. That makes
  // 1 + 8 = 9 warnings, with the last one at row 99 + 100 = 199.
  onto.append(taken, 100);
  WarningList again = join(true);
  ontoTaken.append(std::move(again), 100);
  EXPECT_EQ(read(ontoTaken), read(onto));
  EXPECT_EQ(onto.size(), 9u);
  EXPECT_EQ(onto.row(8), 199);
  EXPECT_EQ(onto.row(1), -1);
}

TEST_F(RuntimeTest, CountErrorsOfTheGatewayUseTheCatalogue) {
  const char* name[] = {"vondrel"};
  const HostError e = expectError([&] { hostRaiseError(ctx, "ZELKO:runTime:TooManyOutputArguments", 1, name); },
                                  "ZELKO:runTime:TooManyOutputArguments");
  // The one argument passed is the function name; the limit of 6 in the text comes from the
  // catalogue entry.
  EXPECT_EQ(e.message(), "vondrel returns at most 6 results");
}

// ---- sprintf -------------------------------------------------------------------------------

TEST_F(RuntimeTest, SprintfFormatsSingleValuesWidenedToDouble) {
  struct Case {
    const char* format;
    std::vector<float> values;
    const char* expected;
  };
  // Values are widened to double before formatting, which is why ten digits of 0.1f show
  // 0.1000000015 while the default six show 0.1. A value that is not whole under %d is written in
  // exponent form instead of being cut to an integer. Text without conversions needs no values.
  const Case cases[] = {
      {"%g", {0.1f}, "0.1"},
      {"%.10g", {0.1f}, "0.1000000015"},  // the single's own digits, not 0.1's
      {"[%g %g]", {-1.5f, 2e-5f}, "[-1.5 2e-05]"},
      {"%g", {123456789.0f}, "1.23457e+08"},
      {"%g", {16777217.0f}, "1.67772e+07"},
      {"%5.2f|%-6e|%+.1e", {3.14159f, 1.0f, -0.5f}, " 3.14|1.000000e+00|-5.0e-01"},
      {"%d items, %03d", {42.0f, 7.0f}, "42 items, 007"},
      {"%d", {2.5f}, "2.500000e+00"},  // not a whole number
      {"100%%", {}, "100%"},
      {"no conversions", {}, "no conversions"},
  };
  for (const Case& c : cases) {
    // As the diagnostics call it: through "invoke", each value a 1x1 single.
    std::vector<HostArray> in = {hostCreateString(ctx, "sprintf"), hostCreateString(ctx, c.format)};
    for (float v : c.values) {
      HostArray s = hostCreateNumericMatrix(ctx, 1, 1, HostClass::Single);
      *static_cast<float*>(hostGetData(ctx, s)) = v;
      in.push_back(s);
    }
    EXPECT_EQ(text(call("invoke", in)), c.expected) << c.format;
  }
}

// formatG against the C library's "%g" of the same double.
void expectPrintfG(double v) {
  char expected[64];
  std::snprintf(expected, sizeof expected, "%g", v);
  char text[kMaxNumberText];
  // The length comes from the return value and the string is built from it, so nothing here relies
  // on a terminating zero. A failure prints the value in hexadecimal, which shows its exact bits.
  const size_t n = formatG(v, text);
  ASSERT_EQ(std::string(text, n), expected) << std::hexfloat << v;
}

TEST(NumberText, GIsPrintfsOnSpecialAndRandomValues) {
  // The ties are exact in binary, so the rounding rule decides them: at six digits, 100000.5 gives
  // 100000 but 100001.5 gives 100002. Rounding can also add a digit, as 999999.5 becomes 1e+06 and
  // changes notation.
  const double specials[] = {
      0.0, -0.0, std::numeric_limits<double>::infinity(), -std::numeric_limits<double>::infinity(),
      std::numeric_limits<double>::quiet_NaN(), -std::numeric_limits<double>::quiet_NaN(),
      std::numeric_limits<double>::denorm_min(), -std::numeric_limits<double>::denorm_min(),
      std::numeric_limits<double>::min(), std::numeric_limits<double>::max(), std::numeric_limits<float>::denorm_min(),
      std::numeric_limits<float>::min(), std::numeric_limits<float>::max(), -std::numeric_limits<float>::max(),
      1e-17, 1.5e-17, 1e38, 9e37,                   // the edges of the integer path
      100000.5, 100001.5, 999999.5, 1234565, 1.171875,  // ties: to even
      999999.4, 9999995, 0.0001, 0.00001, 9.999995e-5, 99999.95, 123456, 1234567, 0.5, 16.1182f, 10,
  };
  for (const double v : specials) expectPrintfG(v);
  // Random bit patterns, as doubles and as singles widened (what the diagnostics format).
  std::mt19937_64 random(20261219);
  for (int k = 0; k < 200000; ++k) {
    const uint64_t bits = random();
    double d;
    // The bits are copied, not cast through a pointer, which would break the aliasing rules.
    std::memcpy(&d, &bits, sizeof d);
    expectPrintfG(d);
    const auto low = static_cast<uint32_t>(bits);
    float f;
    std::memcpy(&f, &low, sizeof f);
    expectPrintfG(f);
  }
}

TEST_F(RuntimeTest, SprintfOfPlainGConversionsIsTheGeneralPathsText) {
  // "[%g %g]" takes the plain path, "[%1g %1g]" the general one (a width of 1 changes no text).
  std::mt19937 random(7);
  std::uniform_int_distribution<uint32_t> bits;
  for (int k = 0; k < 2000; ++k) {
    float v[2];
    for (float& x : v) {
      const uint32_t b = bits(random);
      std::memcpy(&x, &b, sizeof x);
    }
    std::string texts[2];
    const char* formats[] = {"[%g %g]", "[%1g %1g]"};
    for (int f = 0; f < 2; ++f) {
      // The two values as a 1x2 single, then as a single and a double.
      HostArray pair = hostCreateNumericMatrix(ctx, 1, 2, HostClass::Single);
      std::memcpy(hostGetData(ctx, pair), v, sizeof v);
      // One 1x2 array supplies both conversions, element by element. The call below passes the
      // same numbers as two arguments of different classes and must give the same text, since
      // widening a single to double changes nothing.
      texts[f] = text(call("sprintf", {hostCreateString(ctx, formats[f]), pair}));
      HostArray one = hostCreateNumericMatrix(ctx, 1, 1, HostClass::Single);
      *static_cast<float*>(hostGetData(ctx, one)) = v[0];
      EXPECT_EQ(text(call("sprintf", {hostCreateString(ctx, formats[f]), one, hostCreateDoubleScalar(ctx, v[1])})),
                texts[f]);
    }
    // If the two formats ever give different text, one of the two paths has changed.
    EXPECT_EQ(texts[0], texts[1]);
  }
}

TEST_F(RuntimeTest, SprintfRefusesWhatItCannotFormat) {
  struct Case {
    const char* format;
    int values;
  };
  const Case cases[] = {
      {"%s", 1},        // only numbers are formatted
      {"%g %g", 1},     // more conversions than values: nothing is read past them
      {"%g", 0},
      {"%g", 2},        // values left over
      {"%x", 1},
      {"%*d", 1},
      {"%5000g", 1},
      {"ends in %", 0},
      {"%#d", 1},
  };
  for (const Case& c : cases) {
    std::vector<HostArray> in = {hostCreateString(ctx, c.format)};
    // The values are plain ones, so a refusal can only come from the format or from the number of
    // values.
    for (int k = 0; k < c.values; ++k) in.push_back(hostCreateDoubleScalar(ctx, 1));
    const HostError e = expectError([&] { call("sprintf", in); }, kBadFormat);
    // Searching backwards from position 0 can match only at the start, so this checks that the
    // message begins with the function's name.
    EXPECT_EQ(e.message().rfind("sprintf: ", 0), 0u) << e.message();
  }
}

// ---- Memory, handles, results --------------------------------------------------------------

TEST_F(RuntimeTest, ABufferGivenToAValueLeavesTheAllocationCount) {
  const int64_t before = Host::instance().liveAllocations();
  float* buffer = static_cast<float*>(hostAllocZeroed(ctx, 6, sizeof(float)));
  buffer[5] = 2.5f;
  EXPECT_EQ(Host::instance().liveAllocations(), before + 1);
  const int32_t empty[] = {0, 0};
  // The array starts out 0x0 and gets its buffer and then its extents. Giving the buffer passes
  // ownership to the value, so it leaves the count and must not be freed with hostFree afterwards.
  HostArray a = hostCreateNumericArray(ctx, 2, empty, HostClass::Single);
  hostSetData(ctx, a, buffer);
  EXPECT_EQ(Host::instance().liveAllocations(), before);
  const int32_t twoByThree[] = {2, 3};
  // The extents make 2 x 3 = 6 elements, exactly what the buffer was allocated for. The 2.5 put in
  // its last element then shows that the whole buffer is visible.
  hostSetDimensions(ctx, a, twoByThree, 2);
  EXPECT_EQ(singles(a).back(), 2.5f);
  // The same address comes back, so the buffer was taken over and not copied.
  EXPECT_EQ(hostGetData(ctx, a), buffer);
  // More elements than the buffer holds, or a buffer the host did not allocate, are refused.
  const int32_t threeByThree[] = {3, 3};
  expectError([&] { hostSetDimensions(ctx, a, threeByThree, 2); }, kBadDimensions);
  float local[4];
  expectError([&] { hostSetData(ctx, a, local); }, kBadBuffer);
  expectError([&] { hostFree(ctx, local); }, kBadBuffer);
}

// A call that holds many buffers (a system of many rules) frees them first to last or in any
// order; each is found, and a buffer freed twice is refused.
TEST_F(RuntimeTest, ManyLiveBuffersAreFreedInAnyOrder) {
  const int64_t before = Host::instance().liveAllocations();
  std::vector<void*> buffers;
  for (int i = 0; i < 3000; ++i) buffers.push_back(hostAlloc(ctx, 8));
  EXPECT_EQ(Host::instance().liveAllocations(), before + 3000);
  for (size_t i = 0; i < 1000; ++i) hostFree(ctx, buffers[i]);           // first to last
  // The index i runs from 1999 down to 1000, so this frees buffers 2999 to 2000. The decrement
  // sits in the condition because an unsigned index cannot go below zero to end the loop.
  for (size_t i = 2000; i-- > 1000;) hostFree(ctx, buffers[i + 1000]);  // last to first
  for (size_t i = 1000; i < 2000; i += 2) hostFree(ctx, buffers[i]);    // every other one
  // No buffer has been allocated since this one was freed, so its address cannot have been handed
  // out again and must be unknown to the host.
  expectError([&] { hostFree(ctx, buffers[0]); }, kBadBuffer);
  for (size_t i = 1001; i < 2000; i += 2) hostFree(ctx, buffers[i]);
  EXPECT_EQ(Host::instance().liveAllocations(), before);
}

// A context can still be made while a thread's own objects are being destroyed (an at-exit hook
// run from a static destructor does this): nothing of the thread's destroyed state is used.
TEST(RuntimeTeardown, AContextMadeDuringThreadTeardownWorks) {
  struct Late {
    bool armed = false;
    // Runs while the thread is ending. It does nothing unless the thread armed it, and uses a
    // context of its own because the one opened by the thread's function is already gone.
    ~Late() {
      if (!armed) return;
      HostContext late = nullptr;
      hostCreateContext(&late, &testRecord, 0, 1);
      for (int i = 0; i < 100; ++i) hostFree(late, hostAlloc(late, 16));
      hostDestroyContext(&late);
    }
  };
  const int64_t before = Host::instance().liveAllocations();
  std::thread([] {
    // Made first, so destroyed after the host's thread-local objects.
    static thread_local Late late;
    // Reached before the first host operation on this thread. Thread-local objects are destroyed
    // in the reverse order of their construction, so moving this below the context would make the
    // test miss the case it covers.
    late.armed = true;
    HostContext first = nullptr;
    hostCreateContext(&first, &testRecord, 0, 1);
    // The buffers are all held at once here, unlike in the destructor, where each is freed before
    // the next is made. The lists the host keeps for this thread therefore have real content to
    // give up.
    std::vector<void*> kept;
    for (int i = 0; i < 100; ++i) kept.push_back(hostAlloc(first, 16));
    for (void* p : kept) hostFree(first, p);
    hostDestroyContext(&first);
  }).join();
  // Joining waits for the thread's thread-local destructors as well, so the count is read after
  // the late context has finished.
  EXPECT_EQ(Host::instance().liveAllocations(), before);
}

TEST_F(RuntimeTest, AllocationsThatCannotBeMadeRaiseOutOfMemory) {
  // The count times the element size does not fit in size_t. The product has to be checked before
  // it is used, or a wrapped value could pass for an ordinary request.
  expectError([&] { hostAllocZeroed(ctx, std::numeric_limits<size_t>::max() / 2, 4); }, kOutOfMemory);
  expectError([&] { hostAlloc(ctx, std::numeric_limits<size_t>::max()); }, kOutOfMemory);
  const int32_t huge[] = {2147483647, 2147483647, 2147483647};
  expectError([&] { hostCreateNumericArray(ctx, 3, huge, HostClass::Double); }, kOutOfMemory);
  // A negative extent is reported as a bad dimension and not as lack of memory, so it has to be
  // found before the sizes are multiplied.
  const int32_t negative[] = {2, -1};
  expectError([&] { hostCreateNumericArray(ctx, 2, negative, HostClass::Double); }, kBadDimensions);
}

TEST_F(RuntimeTest, ImportCopiesElementsOfTheClassSize) {
  HostArray a = hostCreateNumericMatrix(ctx, 1, 3, HostClass::Int32);
  const int32_t v[] = {-1, 0, 7};
  std::memcpy(hostGetData(ctx, a), v, sizeof v);
  int32_t out[3] = {};
  hostImportArray(ctx, a, out, sizeof(int32_t));
  EXPECT_EQ(std::vector<int32_t>(out, out + 3), std::vector<int32_t>(v, v + 3));
  double wrong[3];
  // The caller states the element size, and it must equal that of the array's class: 8 bytes
  // against the 4 of Int32 is refused instead of converted.
  expectError([&] { hostImportArray(ctx, a, wrong, sizeof(double)); }, kBadArgument);
  const int32_t row[] = {1, 2};
  // The extents 1x2 hold two characters, but three are announced, so the array is refused.
  expectError([&] { hostCreateCharArray(ctx, 2, row, 3, "abc"); }, kBadDimensions);
}

TEST_F(RuntimeTest, FieldsAreLentAndGiven) {
  const char* names[] = {"name", "params"};
  HostArray s = hostCreateStructMatrix(ctx, 1, 2, 2, names);
  const int64_t before = Host::instance().liveHandles();
  hostSetField(ctx, s, 1, "name", hostCreateString(ctx, "low"));
  EXPECT_EQ(Host::instance().liveHandles(), before);  // the value passed to the structure
  EXPECT_EQ(text(hostGetField(ctx, s, 1, 0, "name")), "low");
  // A field that holds no value reads as an empty double array.
  const int32_t empty[] = {0, 0};
  // The two numbers are the element and the position of the field in the list of names, so
  // "params" goes with 1. Nothing was stored in element 0, and reading it still gives a usable
  // handle.
  hostCheckBuiltIn(ctx, nullptr, hostGetField(ctx, s, 0, 1, "params"), HostClass::Double, 2, empty);
  // The structure has two elements, so index 2 lies past the end; it gets the same identifier as a
  // field name that does not exist.
  expectError([&] { hostGetField(ctx, s, 2, 0, "name"); }, kNoSuchField);
  expectError([&] { hostSetField(ctx, s, 0, "nmae", hostCreateDoubleScalar(ctx, 1)); }, kNoSuchField);
  expectError([&] { hostSetField(ctx, s, 0, "name", hostAlias(ctx, s)); }, kBadArgument);  // no cycles
}

TEST_F(RuntimeTest, HandlesAreCheckedBeforeUse) {
  HostArray a = hostCreateDoubleScalar(ctx, 1);
  // Destroying an array nulls only the slot it is given. This copy keeps the old handle, as a
  // forgotten variable in a module would.
  HostArray copy = a;
  hostDestroyArray(ctx, &a);
  EXPECT_EQ(a, nullptr);
  expectError([&] { hostGetData(ctx, copy); }, kBadHandle);
  expectError([&] { hostDestroyArray(ctx, &copy); }, kBadHandle);
  hostDestroyArray(ctx, &a);  // a null slot is skipped
  // A handle made after the destroyed one (which may take its place in the table) does not
  // make the old handle live again.
  HostArray next = hostCreateDoubleScalar(ctx, 3);
  expectError([&] { hostGetData(ctx, copy); }, kBadHandle);
  EXPECT_EQ(*static_cast<double*>(hostGetData(ctx, next)), 3.0);
  hostDestroyArray(ctx, &next);
  // Made-up handles are refused without being followed.
  for (const uintptr_t madeUp : {uintptr_t{1}, uintptr_t{0xdeadbeef}, ~uintptr_t{0}, reinterpret_cast<uintptr_t>(&copy)})
    expectError([&] { hostGetData(ctx, reinterpret_cast<HostArray>(madeUp)); }, kBadHandle);
  HostContext other = nullptr;
  hostCreateContext(&other, &testRecord, 0, 1);
  HostArray foreign = hostCreateDoubleScalar(other, 2);
  // A handle belongs to the context that made it. Using it through another one is refused even
  // while both contexts are open.
  expectError([&] { hostAlias(ctx, foreign); }, kBadHandle);
  hostDestroyContext(&other);
  // Nor is a destroyed context's handle live in a context made after it.
  hostCreateContext(&other, &testRecord, 0, 1);
  expectError([&] { hostGetData(other, foreign); }, kBadHandle);
  hostDestroyContext(&other);
}

TEST_F(RuntimeTest, ReturnedArraysOutliveTheContext) {
  const int64_t before = Host::instance().liveHandles();
  HostContext other = nullptr;
  hostCreateContext(&other, &testRecord, 0, 1);
  HostArray out = hostCreateString(other, "out");
  // An array returned twice goes to both slots as one host-owned handle.
  HostArray results[3] = {out, nullptr, out};
  HostArray hostSlots[3] = {};
  hostReturnArrays(other, 3, hostSlots, results);
  hostCreateDoubleScalar(other, 0);  // freed with the context
  hostDestroyContext(&other);
  // Only the returned array survives the context, and it counts once although two slots hold it.
  // The scalar made after the return is gone.
  EXPECT_EQ(Host::instance().liveHandles(), before + 1);
  EXPECT_EQ(hostSlots[1], nullptr);
  EXPECT_EQ(hostSlots[2], hostSlots[0]);
  // A null context looks the handle up among those owned by the host, where the returned array now
  // belongs.
  EXPECT_EQ(handleValue(nullptr, hostSlots[0])->text(), "out");
  releaseHostHandle(hostSlots[0]);
  releaseHostHandle(hostSlots[2]);  // already let go: ignored
  EXPECT_EQ(Host::instance().liveHandles(), before);
}

TEST_F(RuntimeTest, AHostOwnedArgumentReleasedByTheModuleStaysUntilTheHostLetsGo) {
  const int64_t before = Host::instance().liveHandles();
  // Made with a null context, the handle belongs to the host and not to a module's context. The
  // host keeps its own copy of the handle while the module works through slot.
  HostArray argument = newHandle(nullptr, Value::doubleScalar(4));
  HostArray slot = argument;
  hostDestroyArray(ctx, &slot);  // the module consumes its argument
  // The count drops as soon as the module destroys the array, before the host has let go. The
  // handle is dead for the module from here on, yet the host may still release it, so its entry
  // cannot be given to another array in between.
  EXPECT_EQ(Host::instance().liveHandles(), before);
  expectError([&] { hostGetData(ctx, argument); }, kBadHandle);
  releaseHostHandle(argument);
  releaseHostHandle(argument);  // a second release is ignored
  EXPECT_EQ(Host::instance().liveHandles(), before);
}

TEST_F(RuntimeTest, WrappedMemoryIsBorrowedNotCopied) {
  auto storage = std::make_shared<std::vector<float>>(std::vector<float>{1, 2, 3, 4, 5, 6});
  std::weak_ptr<std::vector<float>> watch = storage;
  // The shared pointer given last is held by the value, so the memory lives as long as the value
  // does, even after the caller has dropped its own pointer.
  ValuePtr v = Value::wrap(HostClass::Single, {3, 2}, storage->data(), storage);
  float* data = storage->data();
  storage.reset();
  EXPECT_FALSE(watch.expired());  // the value keeps its owner alive
  HostArray h = newHandle(ctx, v);
  EXPECT_EQ(hostGetData(ctx, h), data);
  hostDestroyArray(ctx, &h);
  // Both the handle and this pointer keep the value alive, so the memory is released only when the
  // second of them goes.
  v.reset();
  EXPECT_TRUE(watch.expired());
}

// ---- Contexts and at-exit hooks ------------------------------------------------------------

int hookRuns = 0;
void countingHook() { ++hookRuns; }

TEST_F(RuntimeTest, AtExitHooksRunOnceEach) {
  hookRuns = 0;
  // Registering the same hook twice gives one entry, and running the hooks uses the entries up. If
  // either rule failed, the count at the end would be above 1.
  hostAtExit(countingHook);
  hostAtExit(countingHook);
  Host::instance().runAtExitHooks();
  Host::instance().runAtExitHooks();
  EXPECT_EQ(hookRuns, 1);
}

TEST_F(RuntimeTest, ContextBookkeeping) {
  static RuntimeContextRecord fresh = testRecord;
  HostContext a = nullptr;
  hostCreateContext(&a, &fresh, 0, 1);
  EXPECT_TRUE(hostFirstTime(a));
  // Entering and leaving must balance. The extra leave that follows has nothing to match and is
  // refused.
  hostEnterStack(a);
  hostLeaveStack(a);
  expectError([&] { hostLeaveStack(a); }, kBadContext);
  // A context left in its slot by a failed call is freed when the slot takes a new one.
  hostCreateDoubleScalar(a, 1);
  const int64_t handles = Host::instance().liveHandles();
  hostCreateContext(&a, &fresh, 0, 1);
  // The difference of one is the scalar left in the old context: making a context in an occupied
  // slot destroys the one already there.
  EXPECT_EQ(Host::instance().liveHandles(), handles - 1);
  EXPECT_FALSE(hostFirstTime(a));
  const uint64_t mark = contextMark();
  HostContext b = nullptr;
  hostCreateContext(&b, &fresh, 0, 1);
  // Only contexts made after the mark are destroyed, and their slots are nulled. The older context
  // in a is not touched.
  destroyContextsSince(mark);
  EXPECT_EQ(b, nullptr);
  EXPECT_NE(a, nullptr);
  const HostContext stale = a;  // kept past its destruction
  hostDestroyContext(&a);
  expectError([&] { hostEnterScope(a); }, kBadContext);
  expectError([&] { hostEnterScope(stale); }, kBadContext);
  // An address that never named a context is refused without being read.
  int local = 0;
  expectError([&] { hostEnterScope(reinterpret_cast<HostContext>(&local)); }, kBadContext);
  expectError([&] { hostEnterScope(reinterpret_cast<HostContext>(uintptr_t{8})); }, kBadContext);
}

// The list of a context's live allocations against a plain map, through adds and takes in a
// random order that cross the size from which it keeps an index, both ways.
TEST(AllocationLists, FindEveryBufferAndOnlyThose) {
  std::mt19937_64 random(5);
  AllocationList list;
  std::map<void*, size_t> expected;
  for (int step = 0; step < 8000; ++step) {
    // Grows to about a thousand, then shrinks to empty, twice.
    const bool growing = (step / 2000) % 2 == 0;
    // In a growing phase three draws out of four add and one takes, a net gain of about half an
    // entry a step, or roughly 1000 over 2000 steps. The shrinking phases turn the odds around. An
    // empty list can only be added to.
    if (expected.empty() || random() % 4 < (growing ? 3u : 1u)) {
      // The addresses are made up and not followed; the list only compares them. They are nonzero
      // multiples of 16.
      auto* buffer = reinterpret_cast<void*>((random() % 1000000 + 1) * 16);
      // A live address cannot be allocated a second time, so a repeat is skipped rather than given
      // to the list.
      if (expected.count(buffer) != 0) continue;
      const size_t bytes = random() % 1000;
      list.add(buffer, bytes);
      expected[buffer] = bytes;
    } else {
      auto it = expected.begin();
      std::advance(it, static_cast<long>(random() % expected.size()));
      size_t bytes = 0;
      // The size must come back with the buffer, and the test stops at the first miss, since the
      // list and the map no longer agree after it.
      ASSERT_TRUE(list.take(it->first, bytes)) << "step " << step;
      EXPECT_EQ(bytes, it->second);
      expected.erase(it);
      // The address 8 is not a multiple of 16, so it cannot have been added, and a lookup that
      // matches too loosely would show here.
      ASSERT_FALSE(list.take(reinterpret_cast<void*>(8), bytes));  // never added
    }
    ASSERT_EQ(list.size(), expected.size());
  }
}

TEST(Values, AZeroExtentMakesAnEmptyArrayWhateverTheOtherExtents) {
  // The first three extents multiply to about 2^93, more than 64 bits hold, so the zero has to be
  // noticed before an overflow is reported. cols() is 0 although the second extent is large, so it
  // takes the later extents into account.
  const ValuePtr empty = Value::make(HostClass::Single, {2147483647, 2147483647, 2147483647, 0});
  EXPECT_EQ(empty->numel(), 0u);
  EXPECT_EQ(empty->cols(), 0);
  // With 2 in place of the zero, the same extents describe a real array that is too large, and it
  // is refused.
  EXPECT_THROW(Value::make(HostClass::Single, {2147483647, 2147483647, 2147483647, 2}), HostError);
}

}  // namespace
}  // namespace vondrel::runtime
