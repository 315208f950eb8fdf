// System::toC and `vondrel export-c` beyond the corpus: what is refused, the declarations of
// host-evaluated names, names that are no C carried safely, constants without a literal and
// strengths that overflow, the firing strengths of the report, the command's files and errors,
// and the committed example controller kept current.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

#include <vondrel/vondrel.h>

namespace {

namespace fs = std::filesystem;
using vondrel::CExportOptions;
using vondrel::MembershipDescription;
using vondrel::RuleDescription;
using vondrel::SystemDescription;
using vondrel::VariableDescription;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison and not as an exception.
std::string readWhole(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Ran {
  // The exit status of the command, or -1 when it did not end normally, for example when a signal
  // stopped it.
  int status;
  std::string out, err;
};

// Each test works in a temporary folder of its own that is removed afterwards. The helpers write
// files there, run the compiler or the command through the shell, and hand back what was printed.
class ExportC : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process number and the test's name make the folder unique, so tests running in parallel
    // processes do not touch each other's files.
    dir_ = fs::temp_directory_path() /
           ("vondrel-export-" + std::to_string(::getpid()) + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears what an earlier run with the same process number may have left after ending before
    // TearDown.
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path path(const std::string& name) const { return dir_ / name; }
  // The temporary stream is closed at the end of the statement, so the file is complete before the
  // next command reads it.
  void write(const std::string& name, const std::string& text) const { std::ofstream(path(name), std::ios::binary) << text; }

  // Runs a command line through the shell, standard output and error captured.
  Ran shell(const std::string& command) const {
    // The files out and err are overwritten by each call, which is why Ran holds their contents
    // and not their paths. The single quotes keep paths with spaces in one piece.
    const std::string line = command + " >'" + path("out").string() + "' 2>'" + path("err").string() + "'";
    const int status = std::system(line.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, readWhole(path("out")), readWhole(path("err"))};
  }
  Ran tool(const std::string& args) const { return shell(std::string("'") + VONDREL_TOOL_PATH + "' " + args); }

  // Writes the controller `name` and compiles it with a driver that evaluates `rows` and prints,
  // per row, the outputs' bits (any NaN as 7fc00000), the report's words and what it returned;
  // the strict flags must give no warning. Returns the lines printed.
  std::vector<std::string> compileAndRun(const vondrel::CFiles& files, const std::string& name, size_t inputs,
                                         const std::vector<float>& rows, const std::string& extra = "") {
    write(name + ".h", files.header);
    write(name + ".c", files.source);
    std::ostringstream driver;
    driver << "#include <stdio.h>\n#include <string.h>\n#include \"" << name << ".h\"\n" << extra
           << "static const unsigned rows[] = {";
    // The rows are written as the integers of their bits, so NaN, infinities and -0 arrive
    // exactly, which decimal text could not ensure: 1.0f becomes 1065353216u.
    for (float v : rows) {
      uint32_t b;
      std::memcpy(&b, &v, sizeof b);
      driver << b << "u,";
    }
    // The closing 0u keeps the array from being empty and is left out by the - 1 in the loop's
    // bound. With two inputs and 12 values the array has 13 elements and i runs from 0 to 10. The
    // printed words must keep the order that engineLines builds.
    driver << "0u};\nstatic void word(unsigned w) { printf(\"%08x \", w); }\n"
           << "int main(void) {\n  size_t i, k;\n  for (i = 0; i + " << inputs << " <= sizeof rows / sizeof rows[0] - 1; i += "
           << inputs << ") {\n    float in[" << inputs << "], out[" << name << "_OUTPUTS];\n    " << name << "_report r;\n"
           << "    int ret;\n    memcpy(in, rows + i, sizeof in);\n    ret = " << name << "_evaluate(in, out, &r);\n"
           << "    for (k = 0; k < " << name << "_OUTPUTS; ++k) { unsigned b; memcpy(&b, &out[k], sizeof b); "
           << "word(out[k] != out[k] ? 0x7fc00000u : b); }\n"
           << "    for (k = 0; k < " << name << "_INPUTS; ++k) word(r.out_of_range[k]);\n"
           << "    word(r.no_rule_fired);\n    for (k = 0; k < " << name << "_OUTPUTS; ++k) word(r.empty_output[k]);\n"
           << "    word((unsigned) ret);\n    printf(\"\\n\");\n  }\n  return 0;\n}\n";
    write("main.c", driver.str());
    // The strict flags apply to the controller alone. The driver is compiled by the second command
    // without them, so helpers that a test passes in extra may stay unused.
    const std::string strict = " -std=c99 -pedantic -Wall -Wextra -Wconversion -Werror -O2 ";
    const Ran built = shell(std::string(VONDREL_C_COMPILER) + strict + "-c '" + path(name + ".c").string() + "' -o '" +
                            path(name + ".o").string() + "' && " + VONDREL_C_COMPILER + " -O2 -ffp-contract=off -I'" +
                            dir_.string() + "' '" + path("main.c").string() + "' '" + path(name + ".o").string() +
                            "' -o '" + path("main").string() + "'");
    // EXPECT and not ASSERT, because the fatal form can only be used in functions that return
    // nothing, and this one returns the lines.
    EXPECT_EQ(built.status, 0) << built.err;
    const Ran ran = shell("'" + path("main").string() + "'");
    EXPECT_EQ(ran.status, 0) << ran.err;
    std::vector<std::string> lines;
    std::istringstream in(ran.out);
    // Each line keeps the blank after its last word; engineLines ends its lines the same way.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  fs::path dir_;
};

// The lines compileAndRun prints, as the engine gives them row by row.
std::vector<std::string> engineLines(const vondrel::System& system, const std::vector<float>& rows, double numSamples) {
  // The values are row-major, so their number must be a multiple of the input count; a remainder
  // would be dropped.
  const size_t nIn = system.numInputs(), nOut = system.numOutputs(), count = rows.size() / nIn;
  std::vector<std::string> lines;
  for (size_t r = 0; r < count; ++r) {
    vondrel::EvaluateOptions options;
    options.numSamples = numSamples;
    // Each row is evaluated by itself, so its warnings can only concern that row and their row
    // number need not be looked at.
    const vondrel::Evaluation e = system.evaluate(std::span<const float>(rows.data() + r * nIn, nIn), options);
    std::vector<unsigned> oor(nIn, 0), empty(nOut, 0);
    unsigned noRule = 0;
    for (const vondrel::Warning& w : e.warnings()) {
      // Reads the number behind the given phrase, counted from 1: "input 2" sets oor[1]. The
      // phrase has to occur in the message.
      const auto number = [&](const std::string& word) { return std::stoul(w.message.substr(w.message.find(word) + word.size())); };
      if (w.identifier.ends_with("OutOfRangeInput")) oor[number("input ") - 1] = 1;
      if (w.identifier.ends_with("NoRuleFired")) noRule = 1;
      if (w.identifier.ends_with("ZeroMembershipValue")) empty[number("output ") - 1] = 1;
    }
    std::string line;
    char word[16];
    const auto add = [&](unsigned v) {
      std::snprintf(word, sizeof word, "%08x ", v);
      line += word;
    };
    unsigned ret = 0;
    for (size_t o = 0; o < nOut; ++o) {
      const float y = e.crispOutputs()(0, static_cast<int32_t>(o));
      uint32_t b;
      std::memcpy(&b, &y, sizeof b);
      add(std::isnan(y) ? 0x7fc00000u : b);
    }
    for (unsigned f : oor) {
      add(f);
      // A flag is 1 and so is the bit for an input out of range, so the flag can be merged
      // directly.
      ret |= f;
    }
    add(noRule);
    for (unsigned f : empty) {
      add(f);
      if (f) ret |= 4;
    }
    // The return value combines 1 for an input out of range, 2 for no rule fired and 4 for an
    // empty output set. A row with the last two gives 6.
    add(ret | (noRule ? 2 : 0));
    lines.push_back(line);
  }
  return lines;
}

// The system most tests start from and then alter. Rule 1 reads "x is low and y is small" with
// weight 1; rule 2 reads "x is high or y is not small" with weight 0.5, the negative index being
// the "not". At x = 5 and y = 0.5 all degrees are 0.5, so the rules fire with 0.5 and 0.25.
SystemDescription twoInputMamdani() {
  SystemDescription d;
  d.name = "fixture";
  d.type = "mamdani";
  d.andMethod = "min";
  d.orMethod = "max";
  d.defuzzMethod = "centroid";
  d.impMethod = "min";
  d.aggMethod = "max";
  d.input = {{"x", {0.0f, 10.0f}, {{"low", "trimf", {0.0f, 0.0f, 10.0f}}, {"high", "trimf", {0.0f, 10.0f, 10.0f}}}},
             {"y", {0.0f, 1.0f}, {{"small", "zmf", {0.0f, 1.0f}}, {"big", "smf", {0.0f, 1.0f}}}}};
  d.output = {{"z", {0.0f, 1.0f}, {{"off", "trapmf", {0.0f, 0.0f, 0.2f, 0.6f}}, {"on", "trimf", {0.3f, 1.0f, 1.0f}}}}};
  d.rule = {{{1.0f, 1.0f}, {1.0f}, 1.0f, 1.0f}, {{2.0f, -1.0f}, {2.0f}, 0.5f, 2.0f}};
  return d;
}

// ---- What is refused ---------------------------------------------------------------------------

TEST_F(ExportC, RefusesWhatNoControllerCanBe) {
  const vondrel::System system(twoInputMamdani());
  // A null identifier marks a case that must be accepted. Two such cases stand among the refusals,
  // so a check that refused everything would fail as well: "vondrel" is allowed, for instance,
  // while "vondrel_em" is not.
  struct Case {
    std::string name;
    double numSamples;
    const char* identifier;
  } cases[] = {
      {"fixture", 101, nullptr},   {"9lives", 101, "vondrel:export:badName"},
      {"_hidden", 101, "vondrel:export:badName"}, {"my-controller", 101, "vondrel:export:badName"},
      {"", 101, "vondrel:export:badName"},        {"stdint", 101, "vondrel:export:badName"},
      {"String", 101, "vondrel:export:badName"},  {"vondrel_em", 101, "vondrel:export:badName"},
      {"vondrel", 101, nullptr},                  {"fixture", 1, "vondrel:export:badNumSamples"},
      {"fixture", 10.5, "vondrel:export:badNumSamples"}, {"fixture", 2e6, "vondrel:export:badNumSamples"},
      {"fixture", kNaN, "vondrel:export:badNumSamples"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name + " " + std::to_string(c.numSamples));
    CExportOptions options;
    options.numSamples = c.numSamples;
    // Both ways out are checked: returning normally requires a null identifier and throwing
    // requires one that is set. The ASSERT has to come before the comparison, which would
    // otherwise read a null string.
    try {
      (void)system.toC(c.name, options);
      EXPECT_EQ(c.identifier, nullptr);
    } catch (const vondrel::Error& e) {
      ASSERT_NE(c.identifier, nullptr) << e.message();
      EXPECT_EQ(e.identifier(), c.identifier);
    }
  }
  // The consequents are emptied along with the outputs so that the rules still fit the system.
  // Construction then succeeds, and the refusal tested is the export's own.
  SystemDescription noOutputs = twoInputMamdani();
  noOutputs.type = "sugeno";
  noOutputs.output.clear();
  for (RuleDescription& r : noOutputs.rule) r.consequent.clear();
  try {
    (void)vondrel::System(noOutputs).toC("fixture");
    ADD_FAILURE() << "a system without outputs was written";
  } catch (const vondrel::Error& e) {
    EXPECT_EQ(e.identifier(), "vondrel:export:noOutputs");
    EXPECT_EQ(e.message(), "the system has no outputs, so a controller would compute nothing");
  }
  // Sample points beyond single precision at the controller's count, as eval refuses them at its.
  SystemDescription wide = twoInputMamdani();
  // With 2 points there is one step and with 12 there are 11; 11 * 3e37 = 3.3e38 still lies below
  // the largest float, about 3.4e38. With 101 points, 100 * 3e37 = 3e39 does not fit.
  wide.output[0].range[1] = 3e37f;
  for (const double numSamples : {2.0, 12.0, 101.0}) {
    SCOPED_TRACE(numSamples);
    CExportOptions options;
    options.numSamples = numSamples;
    try {
      (void)vondrel::System(wide).toC("fixture", options);
      // Reached only if nothing was thrown, which is right for 2 and 12 points; the handler below
      // accepts nothing but 101.
      EXPECT_LT(numSamples, 101.0);
    } catch (const vondrel::Error& e) {
      EXPECT_EQ(numSamples, 101.0);
      EXPECT_EQ(e.identifier(), "vondrel:system:rangeOverflow");
      EXPECT_TRUE(e.message().starts_with("output 1: the range [0 3e+37] sampled at 101 points overflows")) << e.message();
    }
  }
}

// ---- Host-evaluated names ----------------------------------------------------------------------

TEST_F(ExportC, HostEvaluatedNamesBecomeDeclarationsOfTheHostsShapes) {
  SystemDescription d = twoInputMamdani();
  // The hyphen cannot stand in a C name, so the declaration expected below has my_bell. The same
  // type is used by an input and an output term.
  d.input[0].mf[1].type = "my-bell";
  d.output[0].mf[0].type = "my-bell";
  d.andMethod = "myand";
  d.impMethod = "myimp";
  d.aggMethod = "myagg";
  d.defuzzMethod = "mydefuzz";
  const vondrel::CFiles files = vondrel::System(d).toC("ctl");
  for (const char* declaration :
       {"void ctl_mf_my_bell(const float points[], size_t count, const float params[], size_t param_count, float degrees[]);",
        "float ctl_and_myand(const float degrees[], size_t count);",
        "void ctl_imp_myimp(const float degrees[], const float strengths[], size_t count, float result[]);",
        "void ctl_agg_myagg(const float sets[], size_t rules, size_t samples, float result[]);",
        "float ctl_defuzz_mydefuzz(const float points[], const float degrees[], size_t count);"}) {
    // The search asks only that the text occurs; the message names the declaration that is absent.
    EXPECT_NE(files.header.find(declaration), std::string::npos) << declaration;
  }
  // Only and-rules join with and here: rule 2 joins with or, whose method is built in.
  EXPECT_EQ(files.header.find("ctl_or_"), std::string::npos);

  // The system is turned into a Sugeno one in place, so impMethod and aggMethod still name host
  // functions. The last check shows that the implication is not declared for a kind that does not
  // use it.
  d.type = "sugeno";
  d.defuzzMethod = "mydefuzz";
  // The linear term has three parameters: one for each of the two inputs and a constant.
  d.output[0].mf = {{"c", "constant", {0.5f}}, {"l", "linear", {1.0f, 2.0f, 3.0f}}};
  for (RuleDescription& r : d.rule) r.consequent = {1.0f};
  const vondrel::CFiles sugeno = vondrel::System(d).toC("ctl");
  EXPECT_NE(sugeno.header.find("float ctl_defuzz_mydefuzz(float sum, float strength);"), std::string::npos);
  EXPECT_EQ(sugeno.header.find("ctl_imp_"), std::string::npos);
}

// ---- Names -------------------------------------------------------------------------------------

TEST_F(ExportC, NamesThatAreNoCAreCarriedSafely) {
  SystemDescription d = twoInputMamdani();
  d.name = "ends a comment */ here";
  // The literal is split because a hexadecimal escape takes as many hex digits as follow, and the
  // C after \xB0 would become part of it.
  d.input[0].name = "temp\xC2\xB0" "C";          // not ASCII
  d.input[1].name = "speed";
  // Split as well, so that the test's own source does not contain the trigraph that the name is
  // meant to have.
  d.input[1].mf[0].name = "slow?" "?=/*";  // a trigraph, a comment's start
  d.output[0].name = "x\"\\\n";          // quote, backslash, line break
  const vondrel::CFiles files = vondrel::System(d).toC("names");
  // The macro gives the index counted from 0, so the second input is 1. The next check shows that
  // a name that cannot be an identifier gets no such macro.
  EXPECT_NE(files.header.find("#define names_IN_speed 1"), std::string::npos);
  EXPECT_EQ(files.header.find("#define names_IN_temp"), std::string::npos);
  EXPECT_EQ(files.header.find("*/ here"), std::string::npos);
  const std::vector<float> rows = {5.0f, 0.5f};
  const std::string extra =
      "static const char *const in[] = names_INPUT_NAMES, *const out[] = names_OUTPUT_NAMES;\n"
      "static void names(void) { printf(\"[%s][%s][%s]\\n\", in[0], in[1], out[0]); }\n";
  // This run proves that the controller compiles under the strict flags in spite of its names. The
  // function names() is not called here, so only the one line for the single row comes back.
  const std::vector<std::string> lines = compileAndRun(files, "names", 2, rows, extra);
  ASSERT_EQ(lines.size(), 1u);
  // The names print as they are: call names() from a second program.
  write("print.c", "#include <stdio.h>\n#include \"names.h\"\n" + extra + "int main(void) { names(); return 0; }\n");
  // With -std=c99 the compiler replaces trigraphs, so one carried over unchanged could alter the
  // program.
  const Ran printed = shell(std::string(VONDREL_C_COMPILER) + " -std=c99 -pedantic -Wall -Werror '" +
                            path("print.c").string() + "' -o '" + path("print").string() + "' && '" +
                            path("print").string() + "'");
  ASSERT_EQ(printed.status, 0) << printed.err;
  // The last name ends in a line break of its own, so the closing bracket stands on a second line.
  EXPECT_EQ(printed.out, "[temp\xC2\xB0" "C][speed][x\"\\\n]\n");
}

// ---- Values without a literal, and strengths that overflow -------------------------------------

TEST_F(ExportC, InfiniteAndNaNConstantsAndOverflowingStrengthsGiveTheEnginesBits) {
  SystemDescription d = twoInputMamdani();
  // A shoulder open to the left: the degree is 1 up to x = 2 and falls to 0 at x = 4, so x = 3
  // gives 0.5.
  d.input[0].mf.push_back({"wide", "trapmf", {-kInf, -kInf, 2.0f, 4.0f}});
  d.input[1].mf.push_back({"odd", "trimf", {kNaN, 0.5f, 1.0f}});
  // Products and a sum let the large weights below pass through; with min, a set's height would be
  // limited by its term's degree.
  d.andMethod = "prod";
  d.impMethod = "prod";
  d.aggMethod = "sum";
  d.rule.push_back({{3.0f, 3.0f}, {1.0f}, 3e38f, 1.0f});    // a strength up to 3e38
  d.rule.push_back({{3.0f, 0.0f}, {-2.0f}, 3e38f, 2.0f});   // sums to +inf where both act
  d.rule.push_back({{0.0f, 3.0f}, {2.0f}, -3e38f, 1.0f});   // and to inf - inf = NaN
  std::vector<float> rows;
  // Seven values of x with six of y give 42 rows, among them NaN for x and an infinity for y.
  for (float x : {-1.0f, 0.0f, 1.0f, 3.0f, 5.0f, 10.0f, kNaN})
    for (float y : {0.0f, 0.25f, 0.5f, 0.75f, 1.0f, kInf}) rows.insert(rows.end(), {x, y});
  // All seven built-in defuzzification names are run on this Mamdani system, because each of them
  // treats infinite and NaN sets in its own way.
  for (const char* method : {"centroid", "bisector", "mom", "som", "lom", "wtaver", "wtsum"}) {
    SCOPED_TRACE(method);
    d.defuzzMethod = method;
    const vondrel::System system(d);
    const vondrel::CFiles files = system.toC("extreme");
    EXPECT_NE(files.source.find("#define extreme_INF (FLT_MAX * 2.0f)"), std::string::npos);
    EXPECT_NE(files.source.find("#define extreme_NAN (extreme_INF - extreme_INF)"), std::string::npos);
    // toC is called without options here, so its default sample count has to be the 101 that is
    // passed to the engine.
    EXPECT_EQ(compileAndRun(files, "extreme", 2, rows), engineLines(system, rows, 101));
  }
}

// ---- A sum over more than one block ------------------------------------------------------------

// The "sum" or-method is the blocked sum of a rule's degrees: with more than 1024 inputs the second
// block is summed on its own and added after the first.
TEST_F(ExportC, AnOrSumOverMoreThan1024InputsIsSummedInBlocks) {
  SystemDescription d;
  d.type = "sugeno";
  d.andMethod = "prod";
  d.orMethod = "sum";
  d.defuzzMethod = "wtsum";
  d.impMethod = "prod";
  d.aggMethod = "sum";
  // 1024 inputs fill the first block and leave 6 for the second.
  const size_t n = 1030;
  // The triangle rises from 0 at 0 to 1 at 1, so within the range an input's degree is the input
  // itself and the rows below directly set the terms of the sum.
  for (size_t k = 0; k < n; ++k) d.input.push_back({"", {0.0f, 1.0f}, {{"", "trimf", {0.0f, 1.0f, 2.0f}}}});
  d.output = {{"y", {0.0f, 1.0f}, {{"c", "constant", {1.0f}}}}};
  // One rule joins all inputs with or. Its consequent is the constant 1, and wtsum does not divide
  // by the strength, so the output is the sum itself.
  d.rule = {{std::vector<float>(n, 1.0f), {1.0f}, 1.0f, 2.0f}};
  const vondrel::System system(d);
  std::vector<float> rows;
  // The values make rounding depend on the grouping. In the first row 1024 terms of 1e-8 precede
  // six ones, and each would vanish if added singly to 1, where neighbouring floats lie about
  // 1.2e-7 apart. In the other two rows 1/3 has no exact form, so each addition may round.
  for (size_t r = 0; r < 3; ++r)
    for (size_t k = 0; k < n; ++k) rows.push_back(k < 1024 ? (r == 0 ? 1e-8f : 1.0f / 3.0f) : (r == 2 ? 0.75f : 1.0f));
  EXPECT_EQ(compileAndRun(system.toC("wide"), "wide", n, rows), engineLines(system, rows, 101));
}

// ---- The report's firing strengths -------------------------------------------------------------

TEST_F(ExportC, TheReportCarriesTheFiringStrengthsWhenAsked) {
  const vondrel::System system(twoInputMamdani());
  CExportOptions options;
  options.firingStrengths = true;
  const vondrel::CFiles files = system.toC("fs", options);
  // Without the option the report must not have the field at all, which keeps the controller's
  // interface small by default.
  EXPECT_EQ(system.toC("fs").header.find("firing_strengths"), std::string::npos);
  write("fs.h", files.header);
  write("fs.c", files.source);
  // The %a format prints a float's exact value, so equal text means equal strengths and no
  // tolerance is needed.
  write("main.c",
        "#include <stdio.h>\n#include \"fs.h\"\n"
        "int main(void) { float x[2] = {3.0f, 0.25f}, y[1]; fs_report r; fs_evaluate(x, y, &r);\n"
        "  printf(\"%a %a\\n\", (double) r.firing_strengths[0], (double) r.firing_strengths[1]); return 0; }\n");
  const Ran ran = shell(std::string(VONDREL_C_COMPILER) + " -std=c99 -Werror -Wall -I'" + dir_.string() + "' '" +
                        path("main.c").string() + "' '" + path("fs.c").string() + "' -o '" + path("main").string() +
                        "' && '" + path("main").string() + "'");
  ASSERT_EQ(ran.status, 0) << ran.err;
  vondrel::EvaluateOptions evaluate;
  evaluate.intermediates = vondrel::ResultKind::ruleFiringStrengths;
  // At x = 3 and y = 0.25 the terms low and small give 0.7 and 0.875, so rule 1 fires with 0.7.
  // Rule 2 takes the larger of 0.3 and 1 - 0.875 = 0.125 and halves it, which gives 0.15.
  const vondrel::Evaluation e = system.evaluate(std::vector<float>{3.0f, 0.25f}, evaluate);
  const vondrel::Matrix& w = e.result(vondrel::ResultKind::ruleFiringStrengths);
  char expected[80];
  std::snprintf(expected, sizeof expected, "%a %a\n", static_cast<double>(w.values[0]), static_cast<double>(w.values[1]));
  EXPECT_EQ(ran.out, expected);
}

// ---- The command -------------------------------------------------------------------------------

TEST_F(ExportC, TheCommandWritesTheTwoFilesFromAnyFormatTheToolReads) {
  const std::string speed = std::string(VONDREL_EXAMPLES_DIR) + "/embedded/speed.json";
  // The folder ctl does not exist yet, so the command has to create it.
  const Ran wrote = tool("export-c '" + speed + "' -o '" + path("ctl").string() + "'");
  ASSERT_EQ(wrote.status, 0) << wrote.err;
  EXPECT_EQ(wrote.out, "wrote " + path("ctl/speed.h").string() + " and " + path("ctl/speed.c").string() + "\n");
  // The options in braces are the sample count, the firing strengths and the source name. Only the
  // file's own name is expected in the text, although the command was given its full path.
  EXPECT_EQ(readWhole(path("ctl/speed.c")), vondrel::System::fromFile(speed).toC("speed", {101, false, "speed.json"}).source);

  // A system whose own name a controller may not take gets another.
  SystemDescription math = vondrel::System::fromFile(speed).description();
  math.name = "math";
  write("math.json", vondrel::System(math).toJson());
  // No --name is given, so the name is taken from the system. A prefix of math would produce a
  // math.h beside the standard one, hence the expected math_fis.
  ASSERT_EQ(tool("export-c '" + path("math.json").string() + "' -o '" + dir_.string() + "'").status, 0);
  EXPECT_TRUE(fs::exists(path("math_fis.h")));

  // FLL, converted by the tool, under a name of one's own.
  ASSERT_EQ(tool("convert '" + speed + "' '" + path("speed.fll").string() + "'").status, 0);
  const Ran fll = tool("export-c '" + path("speed.fll").string() + "' -o '" + dir_.string() + "' --name tip --num-samples 51");
  ASSERT_EQ(fll.status, 0) << fll.err;
  // Finding 51 in the header shows that both the chosen name and the sample count reached the
  // export.
  EXPECT_NE(readWhole(path("tip.h")).find("#define tip_NUM_SAMPLES 51"), std::string::npos);
}

TEST_F(ExportC, TheCommandsErrorsNameTheProblem) {
  const std::string speed = std::string(VONDREL_EXAMPLES_DIR) + "/embedded/speed.json";
  // Each row has the arguments after export-c, the exit status and the beginning of the error
  // text. All of them are refused before anything is written, so the folder x is only a
  // placeholder.
  struct Case {
    std::string args;
    int status;
    std::string err;  // the start of standard error
  } cases[] = {
      {"'" + speed + "'", 2, "error: export-c needs -o DIR, the folder to write to (vondrel:usage:missingArgument)"},
      {"-o x", 2, "error: export-c needs a system file (vondrel:usage:missingArgument)"},
      {"'" + speed + "' -o x --num-samples 1", 2,
       "error: --num-samples: expected a whole number from 2 to 1000000, found \"1\" (vondrel:usage:badValue)"},
      {"'" + speed + "' -o x --frob", 2, "error: unknown option \"--frob\" (vondrel:usage:unknownOption)"},
      {"'" + speed + "' -o x --name 2fast", 2,
       "error: the controller name \"2fast\" is not a C identifier of 1 to 63 letters, digits and underscores that "
       "starts with a letter (vondrel:export:badName)"},
      {"missing.json -o x", 2, "error: missing.json: cannot open the system file (vondrel:file:notFound)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const Ran r = tool("export-c " + c.args);
    EXPECT_EQ(r.status, c.status);
    // Only as much text as the case gives is compared, so the command may print more after it.
    EXPECT_EQ(r.err.substr(0, c.err.size()), c.err);
  }
  // An unsound system: every problem, as check words it.
  write("bad.json", R"({"type": "sugeno", "input": [{"name": "x", "range": [0, 1], "mf": [{"type": "trimf", "params": [0, 1]}]}],
    "output": [{"name": "y", "range": [0, 1], "mf": [{"type": "constant", "params": [1]}]}], "rule": [{"antecedent": [2], "consequent": [1]}]})");
  // The file has two faults, a rule that refers to a term that is not there and a triangle with
  // two parameters. The whole error text is compared, so both must be reported, and in this order.
  const Ran bad = tool("export-c '" + path("bad.json").string() + "' -o '" + dir_.string() + "'");
  // An unsound system ends with status 1, while the usage and file errors in this test end with 2.
  EXPECT_EQ(bad.status, 1);
  EXPECT_EQ(bad.err,
            "error: rule 1, input 1: antecedent 2 refers to membership function 2, but input 1 has 1 "
            "(vondrel:system:badAntecedent)\n"
            "error: input 1, membership function 1: the type \"trimf\" reads 3 parameters, but the row holds 2 "
            "(vondrel:system:tooFewParameters)\n");
  EXPECT_FALSE(fs::exists(path("fis_bad.c")));

  // Both files or neither: NAME.c is not written when NAME.h cannot be.
  fs::create_directories(path("blocked/speed.h"));
  // A folder stands where the header should go, so the header cannot be written whatever rights
  // the user has.
  const Ran blocked = tool("export-c '" + speed + "' -o '" + path("blocked").string() + "'");
  EXPECT_EQ(blocked.status, 2);
  EXPECT_NE(blocked.err.find("(vondrel:file:write)"), std::string::npos) << blocked.err;
  EXPECT_FALSE(fs::exists(path("blocked/speed.c")));
}

// The committed example is what export-c writes today, and its outputs what vondrel eval prints.
TEST_F(ExportC, TheExampleControllerIsCurrent) {
  const std::string dir = std::string(VONDREL_EXAMPLES_DIR) + "/embedded/";
  // The options must be the ones the committed files were made with; a different source name alone
  // would change the text and fail the comparison.
  const vondrel::CFiles files = vondrel::System::fromFile(dir + "speed.json").toC("speed", {101, false, "speed.json"});
  EXPECT_EQ(readWhole(dir + "speed.h"), files.header) << "regenerate: make -C examples/embedded regenerate";
  EXPECT_EQ(readWhole(dir + "speed.c"), files.source) << "regenerate: make -C examples/embedded regenerate";
  const Ran eval = tool("eval '" + dir + "speed.json' '" + dir + "speed-inputs.csv'");
  ASSERT_EQ(eval.status, 0) << eval.err;
  // The output is compared as text, so a change in how eval formats numbers fails here just as a
  // changed result does.
  EXPECT_EQ(eval.out, readWhole(dir + "speed-outputs.csv"));
}

}  // namespace
