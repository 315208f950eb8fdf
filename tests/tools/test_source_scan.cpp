// The build-time scan of module sources: which functions a source resolves, where, and with
// which counts; what it must not mistake for a call.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tools/build_properties/source_scan.h"

namespace vondrel::build {
namespace {

// One reference in a compact form: "function line name dominantType resolved rhs lhs".
std::string describe(const ResolvedReference& r) {
  // The expected strings depend on two quirks of this form. An empty dominantType leaves two
  // spaces in a row, as in "f 2 invoke  host:invoke 3 1", and a reference outside any function
  // starts with a space. The input count rhs comes before the output count lhs, the reverse of
  // hostCall's argument order: hostCall(ctx, 1, &out, 3, ...) ends in "3 1".
  return r.function + " " + std::to_string(r.line) + " " + r.name + " " + r.dominantType + " " + r.resolved + " " +
         std::to_string(r.rhs) + " " + std::to_string(r.lhs);
}

// Keeps the order scanSource returns and drops no repeats, so the comparisons below check order
// and number of references as well as their content.
std::vector<std::string> scan(const std::string& text) {
  std::vector<std::string> out;
  for (const ResolvedReference& r : scanSource(text)) out.push_back(describe(r));
  return out;
}

TEST(SourceScanTest, FindsHostCallsNamesHandedToTheHostAndMathRoutines) {
  const struct {
    const char* what;
    const char* source;
    std::vector<std::string> expected;
  } cases[] = {
      {"a host call with literal counts",
       "void f() {\n  hostCall(ctx, 1, &out, 3, inputs, \"invoke\", &kSite);\n}\n",
       {"f 2 invoke  host:invoke 3 1"}},
      {"counts the call does not spell",
       "void g(int n) { hostCall(ctx, n, outs, k + 1, in, \"transpose\", &site); }",
       {"g 1 transpose  host:transpose -1 -1"}},
      {"a name held by a constant of the file",
       "constexpr char kInvoke[] = \"invoke\";\nvoid h() {\n  hostCall(ctx, 0, nullptr, 2, in, kInvoke, &s);\n}\n",
       {"h 3 invoke  host:invoke 2 0"}},
      {"a name handed to invoke",
       "void report() {\n  args[0] = hostCreateString(ctx, \"throwWarning\");\n  hostCall(ctx, 0, nullptr, 4, args, "
       "\"invoke\", &s);\n}",
       {"report 2 throwWarning  host:throwWarning -1 -1", "report 3 invoke  host:invoke 4 0"}},
      {"math routines, std:: and C names",
       "float m(float x) {\n  return std::exp(x) + std::pow(x, 2.0f) + powf(x, x) + std::floor(1.5);\n}",
       {"m 2 exp single libm:expf 1 1", "m 2 pow single libm:powf 2 1", "m 2 powf single libm:powf 2 1",
        "m 2 floor double libm:floor 1 1"}},
      {"the outermost function encloses lambdas and blocks",
       "namespace a {\nstruct R { int v; };\nvoid outer() {\n  auto f = [&](float x) { if (x) { return "
       "std::fabs(x); } return 0.f; };\n}\n}  // namespace a\n",
       {"outer 4 fabs  libm:fabs 1 1"}},
      {"qualifiers after the parameter list", "float Q::get(float x) const noexcept { return std::isnan(x); }",
       {"get 1 isnan single libm:isnan 1 1"}},
      {"outside any function", "const float k = std::exp(1.0f);", {" 1 exp single libm:expf 1 1"}},
      {"the module's own routines",
       "float e(float x) {\n  return vondrel_expf(x) * vondrel_powf(x, 2.0f) + L::vondrel_expf(x);\n}",
       {"e 2 vondrel_expf single numerics/exact_math.h:vondrel_expf 1 1",
        "e 2 vondrel_powf single numerics/exact_math.h:vondrel_powf 2 1"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(scan(c.source), c.expected);
  }
}

TEST(SourceScanTest, IgnoresWhatOnlyLooksLikeACall) {
  // Several texts reuse names the test above resolves, such as invoke and exp, so their empty
  // result comes from the context and not from an unknown name.
  const struct {
    const char* what;
    const char* source;
  } cases[] = {
      {"comments", "// hostCall(ctx, 1, &o, 1, i, \"invoke\", &s);\n/* std::exp(x) \"sprintf\" */"},
      {"preprocessor lines", "#include \"invoke\"\n#define CALL(x) \\\n  std::exp(x)\n"},
      {"call-site records", "constexpr CallSite kSite = {52, 14, \"sprintf\", \"text\\\\sprintf\"};"},
      {"argument paths", "constexpr ArgumentPath kPath{\"invoke\", nullptr};"},
      {"a host call whose name is only known at run time", "void f() { hostCall(ctx, 1, &o, 1, in, name, &s); }"},
      {"the declaration of hostCall",
       "HostArray hostCall(HostContext ctx, int32_t nOut, HostArray* outSlots, int32_t nIn, HostArray* inputs,\n"
       "                   const char* functionName, const CallSite* site);"},
      {"member functions and other namespaces", "float f(V v) { return v.exp(1) + p->pow(2) + other::exp(3); }"},
      {"texts that merely contain a host name", "const char* t = \"invoker\"; const char* u = \"my invoke\";"},
      {"raw strings and character literals", "auto s = R\"x(hostCall(c, 1, o, 1, i, \"invoke\", s))x\"; char q = '\"';"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The vector type is spelled out because a bare {} cannot be passed through the macro to a
    // template parameter.
    EXPECT_EQ(scan(c.source), std::vector<std::string>{});
  }
}

TEST(SourceScanTest, LinesCountAcrossCommentsRawStringsAndContinuations) {
  const char* source =
      "/* one\n two */\n"
      "#define X \\\n  1\n"
      "auto s = R\"(a\nb)\";\n"
      "void f() { std::exp(1.0f); }\n";
  EXPECT_EQ(scan(source), std::vector<std::string>{"f 7 exp single libm:expf 1 1"});
}

TEST(SourceScanTest, TextCutAnywhereIsScannedWithoutReadingPastIt) {
  // Packs a record, a comment, a raw string with a delimiter, an escaped character literal and an
  // exponent into one text, so that some cuts end inside each of them.
  const std::string source =
      "constexpr CallSite k[] = {{1, 2, \"f\", \"p\"}};\n/* c */ auto r = R\"d(x)d\"; char q = '\\'';\n"
      "void f(int a) const { hostCall(ctx, 1, &o, 2, in, \"invoke\", &k[0]); return std::pow(1e-3f, a); }\n";
  // Both ends are included: n = 0 scans an empty view, the last n the whole text. The view has no
  // terminating zero, so the scanner has to stop by its size.
  for (size_t n = 0; n <= source.size(); ++n) {
    // A copy of exactly n characters, so that the sanitizer sees any read past it.
    const std::vector<char> cut(source.begin(), source.begin() + static_cast<std::ptrdiff_t>(n));
    (void)scanSource(std::string_view(cut.data(), cut.size()));
  }
  EXPECT_EQ(scan(source), (std::vector<std::string>{"f 3 invoke  host:invoke 2 1", "f 3 pow single libm:powf 2 1"}));
}

}  // namespace
}  // namespace vondrel::build
