// Command-line tests: the built tool is run as a separate program and its output, exit status
// and error text are compared.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>

#include <algorithm>
#include <csignal>
#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "io/matrix_input.h"
#include "io/matrix_output.h"
#include "io/output_file.h"

// Declared at global scope, because inside the namespace it would name a different variable from
// the C library's. The tool is started with this environment, and the plot test copies it to
// change one entry.
extern char** environ;

namespace vondrel::io {
namespace {

// The status is -1 only when the tool could not be started. Otherwise it is the exit status, or
// 128 plus the signal number when a signal ended the tool.
struct RunResult {
  int status = -1;
  std::string out;
  std::string err;
};

// A file that cannot be opened gives an empty string, not an error. The plot test relies on this
// while it waits for a process number to be written; elsewhere an empty result can mean a missing
// file as well as an empty one.
std::string readWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string dataPath(const std::string& name) { return std::string(VONDREL_TEST_DATA_DIR) + "/" + name; }
std::string examplePath(const std::string& name) { return std::string(VONDREL_EXAMPLES_DIR) + "/" + name; }

// Gives each test a folder of its own in which every run leaves its three streams as files. A
// later run overwrites them, so RunResult holds copies of their text and several results can be
// compared with each other.
class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The process number and the test's name together keep tests that run at the same time in
    // different processes apart. A folder left by an earlier process with the same number is
    // cleared first, since some tests count the files in it.
    dir_ = std::filesystem::temp_directory_path() /
           ("vondrel-tool-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string path(const std::string& name) const { return (dir_ / name).string(); }
  void write(const std::string& name, const std::string& content) const {
    // The stream is a temporary that closes at the end of this statement, so the content is
    // complete before the tool starts. Binary mode keeps carriage returns and NUL bytes as given.
    std::ofstream(path(name), std::ios::binary) << content;
  }

  // Runs the tool with `args`, standard input from `input`.
  RunResult run(const std::vector<std::string>& args, const std::string& input = "") const {
    // Standard input is always a regular file, so the tool never waits for typing. With the
    // default empty text it meets the end of input at once.
    write("stdin", input);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The call copies the path, so the temporary string behind c_str() may end with the statement.
    // The files are opened in the child in the order added, and the two outputs are truncated so
    // that nothing of an earlier run remains.
    posix_spawn_file_actions_addopen(&actions, 0, path("stdin").c_str(), O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 1, path("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_addopen(&actions, 2, path("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    std::vector<std::string> all = {VONDREL_TOOL_PATH};
    all.insert(all.end(), args.begin(), args.end());
    // The pointers refer into the strings of `all`, which must not grow or change from here until
    // the tool has been started. The null pointer at the end is how the new program finds the end
    // of its arguments.
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    RunResult result;
    // posix_spawn returns its error number instead of setting errno, which is why the message
    // below is made from `spawned`.
    const int spawned = posix_spawn(&pid, VONDREL_TOOL_PATH, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
      ADD_FAILURE() << "cannot start the tool: " << std::strerror(spawned);
      return result;
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Follows the shell's convention: a tool ended by signal 11 gives 139, which cannot be taken
    // for the statuses 0, 1 and 2 that the tests expect.
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    result.out = readWhole(path("stdout"));
    result.err = readWhole(path("stderr"));
    return result;
  }

  // Also holds the files named stdin, stdout and stderr that run() makes, so tests that list the
  // folder have to allow for them.
  std::filesystem::path dir_;
};

// The lines of a text.
std::vector<std::string> lines(const std::string& text) {
  // A newline at the end adds no empty line, a blank line in the middle is kept as an empty
  // string, and an empty text gives no lines. Callers that need a certain line of possibly missing
  // output use at(), which throws instead of reading past the end.
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) out.push_back(line);
  return out;
}

// Reads the printed decimals back with readCsvMatrix, so equal patterns mean that the text names
// exactly the same floats, not merely close ones.
std::vector<uint32_t> bitsOfCsv(const std::string& csv) {
  std::istringstream in(csv);
  const Matrix m = readCsvMatrix(in, "output");
  std::vector<uint32_t> out;
  for (const float v : m.values) out.push_back(std::bit_cast<uint32_t>(v));
  return out;
}

// --- usage and exit status ----------------------------------------------------------------------

TEST_F(ToolTest, HelpAndUsageErrors) {
  const RunResult help = run({"--help"});
  // Help that was asked for is a success on standard output, unlike the usage errors below, which
  // give status 2 and leave standard output empty.
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("usage: vondrel <command>")) << help.out;
  const RunResult evalHelp = run({"eval", "--help"});
  EXPECT_EQ(evalHelp.status, 0);
  EXPECT_TRUE(evalHelp.out.starts_with("usage: vondrel eval SYSTEM.json [INPUTS] [options]")) << evalHelp.out;
  EXPECT_NE(evalHelp.out.find("--num-samples N"), std::string::npos);
  // check has no help of its own and prints the general one; the same split decides the hint
  // expected after each usage error.
  EXPECT_EQ(run({"check", "--help"}).out, help.out);

  struct Case {
    std::vector<std::string> args;
    const char* error;
  };
  const std::string tipper = dataPath("tipper.json");
  // The sample counts test both ends of the accepted range: 0 and 1 lie just below 2, and
  // 2147483648 is one more than the largest 32-bit signed integer. Options appear both as
  // "--name=value" and as "--name value", so both spellings must lead to the same refusal.
  const Case cases[] = {
      {{"frobnicate"}, "error: unknown command \"frobnicate\" (vondrel:usage:unknownCommand)"},
      {{"eval"}, "error: eval needs a system file (vondrel:usage:missingArgument)"},
      {{"eval", tipper, "-", "extra"}, "error: unexpected argument \"extra\" (vondrel:usage:extraArgument)"},
      {{"eval", tipper, "--speed"}, "error: unknown option \"--speed\" (vondrel:usage:unknownOption)"},
      {{"eval", tipper, "--out-of-range", "loud"},
       "error: --out-of-range: expected off, warn or error, found \"loud\" (vondrel:usage:badValue)"},
      {{"eval", tipper, "--num-samples=0"},
       "error: --num-samples: expected a whole number from 2 to 2147483647, found \"0\" (vondrel:usage:badValue)"},
      {{"eval", tipper, "--num-samples", "many"},
       "error: --num-samples: expected a whole number from 2 to 2147483647, found \"many\" (vondrel:usage:badValue)"},
      {{"eval", tipper, "--num-samples", "1"},
       "error: --num-samples: expected a whole number from 2 to 2147483647, found \"1\" (vondrel:usage:badValue)"},
      {{"eval", tipper, "--num-samples", "10.5"},
       "error: --num-samples: expected a whole number from 2 to 2147483647, found \"10.5\" (vondrel:usage:badValue)"},
      {{"eval", tipper, "--num-samples", "2147483648"},
       "error: --num-samples: expected a whole number from 2 to 2147483647, found \"2147483648\" (vondrel:usage:badValue)"},
      {{"eval", tipper, "--format"}, "error: --format needs a value (vondrel:usage:missingValue)"},
      {{"eval", tipper, "--results", "all", "--format", "csv"},
       "error: --results all is written as JSON; --format csv writes the crisp outputs only (vondrel:usage:conflict)"},
      {{"eval", tipper, "--header", "--format", "json"},
       "error: --header names the columns of CSV output; the output is JSON (vondrel:usage:conflict)"},
      {{"eval", tipper, "--keep-columns", "1", "-o", "out.npy"},
       "error: --keep-columns writes columns beside CSV output; -o out.npy writes .npy (vondrel:usage:conflict)"},
      {{"eval", tipper, "--header=yes"}, "error: --header takes no value (vondrel:usage:badValue)"},
      {{"eval", tipper, "-o", "out.npy", "--format", "json"},
       "error: -o out.npy writes .npy; --format does not apply (vondrel:usage:conflict)"},
      {{"info"}, "error: info needs a system file (vondrel:usage:missingArgument)"},
      {{"check", tipper, "--verbose"}, "error: unknown option \"--verbose\" (vondrel:usage:unknownOption)"},
  };
  for (const Case& c : cases) {
    // The input row is a valid one for the two-input tipper, so a refusal can only come from the
    // arguments.
    const RunResult r = run(c.args, "1,2\n");
    EXPECT_EQ(r.status, 2) << c.error;
    EXPECT_EQ(lines(r.err).at(0), c.error);
    EXPECT_EQ(r.out, "");
    // The hint names the help of the command given when it has one of its own.
    const std::string hint = c.args[0] == "eval" ? "run \"vondrel eval --help\" for usage" : "run \"vondrel --help\" for usage";
    EXPECT_EQ(lines(r.err).at(1), hint) << c.error;
  }
  // No command at all is a usage error as well, not a request for help.
  EXPECT_EQ(run({}).status, 2);
}

// --- evaluation -------------------------------------------------------------------------------------

TEST_F(ToolTest, EvaluatesEveryRowWithTheDefaults) {
  const RunResult r = run({"eval", dataPath("tipper.json"), dataPath("inputs.csv")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(lines(r.out).size(), 4u) << r.out;  // the header and the blank line are skipped

  // The defaults written out give the same output; so does standard input, named or not.
  const RunResult explicitDefaults =
      run({"eval", dataPath("tipper.json"), dataPath("inputs.csv"), "--num-samples", "101", "--out-of-range", "warn",
           "--no-rule-fired=warn", "--empty-output", "warn", "--results", "crisp", "--format", "csv"});
  // Every option is given its default value here, so a changed default shows as a difference in
  // the output.
  EXPECT_EQ(explicitDefaults.out, r.out);
  const std::string csv = readWhole(dataPath("inputs.csv"));
  EXPECT_EQ(run({"eval", dataPath("tipper.json"), "-"}, csv).out, r.out);
  EXPECT_EQ(run({"eval", dataPath("tipper.json")}, csv).out, r.out);
  // Another sample count changes a Mamdani result.
  EXPECT_NE(run({"eval", dataPath("tipper.json"), dataPath("inputs.csv"), "--num-samples", "11"}).out, r.out);

  // "-o -" and "-o /dev/stdout" are standard output (here a file the test reads back).
  EXPECT_EQ(run({"eval", dataPath("tipper.json"), dataPath("inputs.csv"), "-o", "-"}).out, r.out);
  EXPECT_EQ(run({"eval", dataPath("tipper.json"), dataPath("inputs.csv"), "-o", "/dev/stdout"}).out, r.out);

  // An input without rows gives no output.
  const RunResult empty = run({"eval", dataPath("tipper.json")}, "service,food\n");
  // A header without rows is a success with no output. Input with no text at all is an error
  // instead, as the catalogue of bad inputs checks.
  EXPECT_EQ(empty.status, 0) << empty.err;
  EXPECT_EQ(empty.out, "");
}

TEST_F(ToolTest, EveryResultKeepsItsShapeThroughJson) {
  struct Case {
    const char* system;
    // The strings include indentation and the trailing comma, so the layout of the JSON is checked
    // together with its numbers.
    std::vector<const char*> expected;  // one line per result, as printed
  };
  // Row "10,0" comes last; the five intermediate results describe it.
  const Case cases[] = {
      {"sugeno.json",
       {"  \"fuzzifiedInputs\": [[0.003865921,1],[1,0.003865921],[0.003865921,0.003865921]],",
        "  \"ruleOutputs\": [[0.038659208,0.038659208],[0.038659208,0],[0,0.077168964]],",
        "  \"aggregatedOutputs\": [[0.077318415,0.11582817]],",
        "  \"ruleFiringStrengths\": [0.003865921,0.003865921,0.0077168965],",
        "  \"ruleOutputLevels\": [[10,10],[10,0],[0,10]],"}},
  };
  // The recorded values can be followed by hand. The third rule's two degrees are both
  // 0.003865921, and a + b - a * b gives its strength 0.0077168965. Its level of 10 for the second
  // output then contributes 0.077168964, and adding the first rule's 0.038659208 gives the
  // aggregated 0.11582817.
  for (const Case& c : cases) {
    // The file's header names the tipper's inputs; --columns takes them for this system's.
    const RunResult csv = run({"eval", dataPath(c.system), dataPath("inputs.csv"), "--columns", "service,food"});
    const RunResult json = run({"eval", dataPath(c.system), dataPath("inputs.csv"), "--columns", "service,food",
                                "--format", "json", "--results", "all"});
    ASSERT_EQ(json.status, 0) << json.err;
    const std::vector<std::string> got = lines(json.out);
    // One line per result: the opening brace, the crisp outputs, the five intermediate results,
    // the warnings and the closing brace. This is why the intermediate results start at index 2
    // and the warnings are at index 7.
    ASSERT_EQ(got.size(), 9u) << json.out;
    // The crisp outputs print as in CSV, row by row.
    std::string crisp = "  \"crispOutputs\": [";
    // The last character tells whether a row has been added yet: after the opening "[" the first
    // row follows directly, after a "]" a comma comes first. The rows "1,2" and "3,4" become
    // [[1,2],[3,4], and the comparison below adds the final bracket.
    for (const std::string& row : lines(csv.out)) crisp += (crisp.back() == '[' ? "[" : ",[") + row + "]";
    EXPECT_EQ(got[1], crisp + "],");
    for (size_t k = 0; k < c.expected.size(); ++k) EXPECT_EQ(got[2 + k], c.expected[k]);
    EXPECT_EQ(got[7], "  \"warnings\": []");
  }

  // Mamdani shapes: ns x (rules x outputs) implicated sets, ns x outputs aggregated sets, a
  // numRules list of firing strengths, and a 1 x 1 zero for the Sugeno levels.
  const RunResult m = run({"eval", dataPath("tipper.json"), "--num-samples", "5", "--format", "json", "--results", "all"},
                          "4,6\n");
  ASSERT_EQ(m.status, 0) << m.err;
  // The ordered kind of JSON object keeps the keys as they were written; the plain one would sort
  // them, and the comparison of the key order below would mean nothing.
  const nlohmann::ordered_json j = nlohmann::ordered_json::parse(m.out);
  std::vector<std::string> keys;
  for (const auto& item : j.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"crispOutputs", "fuzzifiedInputs", "ruleOutputs", "aggregatedOutputs",
                                            "ruleFiringStrengths", "ruleOutputLevels", "warnings"}));
  // Gives the number of rows and the length of the first one. The second number is 0 for a flat
  // list, which tells a list of four numbers from a matrix of four rows.
  auto shape = [&](const char* key) {
    const nlohmann::ordered_json& rows = j.at(key);
    return std::vector<size_t>{rows.size(), rows.empty() || !rows[0].is_array() ? 0 : rows[0].size()};
  };
  EXPECT_EQ(shape("crispOutputs"), (std::vector<size_t>{1, 1}));
  EXPECT_EQ(shape("fuzzifiedInputs"), (std::vector<size_t>{4, 2}));
  // Five samples in each of four columns, as the tipper has four rules and one output. Aggregation
  // then leaves one column per output.
  EXPECT_EQ(shape("ruleOutputs"), (std::vector<size_t>{5, 4}));
  EXPECT_EQ(shape("aggregatedOutputs"), (std::vector<size_t>{5, 1}));
  EXPECT_EQ(shape("ruleFiringStrengths"), (std::vector<size_t>{4, 0}));  // a flat list
  // The same order of lines as above puts this result at index 6. The Mamdani system still has the
  // key, so a reader of the JSON finds the same keys for both types of system.
  EXPECT_EQ(lines(m.out)[6], "  \"ruleOutputLevels\": [[0]],");
}

TEST_F(ToolTest, CsvJsonAndNpyCarryTheSameBits) {
  const std::string tipper = dataPath("tipper.json");
  const RunResult csv = run({"eval", tipper, dataPath("inputs.csv")});
  ASSERT_EQ(csv.status, 0) << csv.err;
  // The CSV run is the reference; the other formats are compared with the bits its text stands
  // for.
  const std::vector<uint32_t> expected = bitsOfCsv(csv.out);

  // .npy out, read back.
  const RunResult npy = run({"eval", tipper, dataPath("inputs.csv"), "-o", path("out.npy")});
  ASSERT_EQ(npy.status, 0) << npy.err;
  // With a file named by -o, standard output stays empty.
  EXPECT_EQ(npy.out, "");
  const Matrix back = readNpyMatrix(path("out.npy"));
  ASSERT_EQ(back.values.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(std::bit_cast<uint32_t>(back.values[i]), expected[i]);

  // .npy in (float32 as the tool writes it) gives the same rows; so does -o with CSV.
  std::istringstream inputs(readWhole(dataPath("inputs.csv")));
  // The same rows are parsed here and written as an array, so that the tool gets the numbers
  // without reading them from text.
  const Matrix matrix = readCsvMatrix(inputs, "inputs.csv");
  writeOutputFile(path("in.npy"), {}, [&](std::ostream& out) { writeNpyMatrix(out, matrix); });
  EXPECT_EQ(run({"eval", tipper, path("in.npy")}).out, csv.out);
  ASSERT_EQ(run({"eval", tipper, path("in.npy"), "-o", path("out.csv")}).status, 0);
  // A file named by -o receives byte for byte what standard output would have received.
  EXPECT_EQ(readWhole(path("out.csv")), csv.out);
  ASSERT_EQ(run({"eval", tipper, "-o", path("out.json"), "--format", "json"}, readWhole(dataPath("inputs.csv"))).status, 0);
  EXPECT_TRUE(readWhole(path("out.json")).starts_with("{\n  \"crispOutputs\": [[")) << readWhole(path("out.json"));
}

TEST_F(ToolTest, WarningsGoToStandardErrorAndIntoJson) {
  // Input 1 is out of range in two rows.
  const std::string rows = "11,5\n5,5\n-1,5\n";
  // Rows 1 and 3 lie outside the range and row 2 inside, so the numbers in the messages must count
  // the rows read, not the warnings.
  const RunResult r = run({"eval", dataPath("tipper.json")}, rows);
  EXPECT_EQ(r.status, 0);
  const std::vector<std::string> warnings = lines(r.err);
  ASSERT_EQ(warnings.size(), 2u) << r.err;
  // The line number is left out because it equals the row number: there is no header and no blank
  // line before the row.
  EXPECT_EQ(warnings[0], "warning: row 1: input 1 (\"service\") is 11, outside its range [0 10]; evaluating at 11 "
                         "(vondrel:diagnostic:diagVondrel_OutOfRangeInput)");
  EXPECT_EQ(warnings[1], "warning: row 3: input 1 (\"service\") is -1, outside its range [0 10]; evaluating at -1 "
                         "(vondrel:diagnostic:diagVondrel_OutOfRangeInput)");
  EXPECT_EQ(lines(r.out).size(), 3u);  // every row is still evaluated

  const RunResult json = run({"eval", dataPath("tipper.json"), "--format", "json"}, rows);
  // Asking for JSON does not move the warnings: they are still printed, and they stand in the
  // output as well. There the row is a field of its own and not part of the message.
  EXPECT_EQ(json.err, r.err);
  EXPECT_NE(json.out.find("  \"warnings\": [\n    {\"identifier\": \"vondrel:diagnostic:diagVondrel_OutOfRangeInput\", "
                          "\"message\": \"input 1 (\\\"service\\\") is 11, outside its range [0 10]; evaluating at 11\", \"row\": 1},\n"),
            std::string::npos)
      << json.out;

  const RunResult quiet = run({"eval", dataPath("tipper.json"), "--out-of-range", "off"}, rows);
  EXPECT_EQ(quiet.err, "");
  // Turning the report off changes no result: the value outside the range is used as it is in both
  // runs.
  EXPECT_EQ(quiet.out, r.out);
}

// On the example system: rows are counted from 1 in the file's data rows (the header and blank
// lines do not count, and the line is named when it differs); the summary shows the first three
// of each identifier and counts the rest; --warnings all and JSON give every one with its row.
TEST_F(ToolTest, WarningsAreSummarisedPerIdentifierWithTheirRows) {
  std::string input = "service,food\n";
  for (int i = 0; i < 10; ++i) input += (i % 2 == 0 ? "11," : "5,") + std::to_string(i % 10) + "\n";
  input += "\n5,20\n";  // after a blank line: row 11, line 13
  const RunResult r = run({"eval", examplePath("tipper.json")}, input);
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> summary = lines(r.err);
  const std::string oor = " (vondrel:diagnostic:diagVondrel_OutOfRangeInput)";
  // Six rows are out of range in all: the five above and the one after the blank line. Three are
  // shown, and the fourth line stands for the other three.
  ASSERT_EQ(summary.size(), 4u) << r.err;
  EXPECT_EQ(summary[0], "warning: row 1 (line 2): input 1 (\"service\") is 11, outside its range [0 10]; evaluating at 11" + oor);
  EXPECT_EQ(summary[1], "warning: row 3 (line 4): input 1 (\"service\") is 11, outside its range [0 10]; evaluating at 11" + oor);
  EXPECT_EQ(summary[2], "warning: row 5 (line 6): input 1 (\"service\") is 11, outside its range [0 10]; evaluating at 11" + oor);
  EXPECT_EQ(summary[3], "warning: 3 more like these (vondrel:diagnostic:diagVondrel_OutOfRangeInput, 6 in all; "
                        "--warnings all prints every one)");

  // The summary shortens only what is printed. Both forms come from the same warnings, so the
  // results on standard output must be equal.
  const RunResult all = run({"eval", examplePath("tipper.json"), "--warnings", "all"}, input);
  ASSERT_EQ(lines(all.err).size(), 6u) << all.err;
  EXPECT_TRUE(lines(all.err)[4].starts_with("warning: row 9 (line 10): ")) << all.err;
  EXPECT_EQ(lines(all.err)[5], "warning: row 11 (line 13): input 2 (\"food\") is 20, outside its range [0 10]; evaluating at 20" + oor);
  EXPECT_EQ(all.out, r.out);

  // The JSON lists every warning even though the summary is the default on standard error.
  const nlohmann::json json = nlohmann::json::parse(run({"eval", examplePath("tipper.json"), "--format", "json"}, input).out);
  std::vector<int> rows;
  for (const auto& w : json["warnings"]) rows.push_back(w["row"].get<int>());
  EXPECT_EQ(rows, (std::vector<int>{1, 3, 5, 7, 9, 11}));

  // An error names its row too.
  const RunResult error = run({"eval", examplePath("tipper.json"), "--out-of-range", "error"}, "5,5\n5,5\n5,11\n");
  // Status 1 is for a system or an evaluation that fails; a usage error or a file that cannot be
  // read gives 2.
  EXPECT_EQ(error.status, 1);
  // The whole text is compared, which also shows that nothing follows the error and that no
  // "evaluating at" is claimed for a value that was refused.
  EXPECT_EQ(error.err, "error: row 3: input 2 (\"food\") is 11, outside its range [0 10] (vondrel:diagnostic:diagVondrel_OutOfRangeInput)\n");
}

TEST_F(ToolTest, AnEvaluationErrorWritesNoResults) {
  // The file exists beforehand, so the test can tell a file left alone from one emptied or partly
  // written when the second row fails.
  write("out.csv", "earlier results\n");
  const RunResult r =
      run({"eval", dataPath("tipper.json"), "--out-of-range", "error", "-o", path("out.csv")}, "5,5\n11,5\n5,5\n");
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  ASSERT_EQ(lines(r.err).size(), 1u) << r.err;
  EXPECT_TRUE(r.err.starts_with("error: ")) << r.err;
  EXPECT_TRUE(r.err.ends_with(" (vondrel:diagnostic:diagVondrel_OutOfRangeInput)\n")) << r.err;
  EXPECT_EQ(readWhole(path("out.csv")), "earlier results\n");
  // Four entries mean that no temporary output remains beside the old file.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), std::filesystem::directory_iterator()), 4)
      << "only stdin, stdout, stderr and out.csv";

  // Warnings raised before the error are still reported: both inputs are out of range, then no
  // rule fires.
  const RunResult late = run({"eval", dataPath("sugeno.json"), "--no-rule-fired", "error", "--format", "json"},
                             "5,5\n1000,1000\n");
  EXPECT_EQ(late.status, 1);
  EXPECT_EQ(late.out, "");
  const std::vector<std::string> reported = lines(late.err);
  // Both warnings belong to the row that then fails, and they come before the error, in the order
  // in which they arose.
  ASSERT_EQ(reported.size(), 3u) << late.err;
  EXPECT_TRUE(reported[0].ends_with("(vondrel:diagnostic:diagVondrel_OutOfRangeInput)")) << reported[0];
  EXPECT_TRUE(reported[1].ends_with("(vondrel:diagnostic:diagVondrel_OutOfRangeInput)")) << reported[1];
  EXPECT_TRUE(reported[2].starts_with("error: ")) << reported[2];
  EXPECT_TRUE(reported[2].ends_with("(vondrel:diagnostic:errVondrel_NoRuleFired)")) << reported[2];

  // A name that is neither built in nor registered is refused before the evaluation, with its place.
  const RunResult failing = run({"eval", dataPath("host-type.json")}, "0.5\n");
  // A system that can be read but names an unknown function gives status 1, unlike the unreadable
  // files of the next test.
  EXPECT_EQ(failing.status, 1);
  EXPECT_EQ(failing.out, "");
  EXPECT_EQ(failing.err, "error: input \"x\", term \"odd\": unknown membership function type \"nosuchmf\"; built-in "
                         "types are trimf, trapmf, gaussmf, gbellmf, sigmf, smf, zmf, gauss2mf, dsigmf, psigmf, pimf, binarymf, concavemf, cosinemf, discretemf, spikemf "
                         "(vondrel:system:unknownMembershipType)\n");
}

// --- file errors --------------------------------------------------------------------------------------

TEST_F(ToolTest, FileErrorsNameTheFileAndTheLocation) {
  // Each error is compared whole, with the path as it was given on the command line.
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const Case cases[] = {
      {{"eval", dataPath("bad-syntax.json")},
       "error: " + dataPath("bad-syntax.json") +
           ":4:25: invalid JSON: syntax error while parsing object - unexpected string literal; expected '}' "
           "(vondrel:file:parse)"},
      {{"info", dataPath("unknown-field.json")},
       "error: " + dataPath("unknown-field.json") +
           ": rule 1: unknown field \"antecedant\" (expected one of antecedent, consequent, weight, connection) "
           "(vondrel:file:unknownField)"},
      {{"check", dataPath("wrong-params.json")},
       "error: " + dataPath("wrong-params.json") +
           ": input 2, membership function 3, params: expected an array of numbers, found a string (vondrel:file:badValue)"},
      {{"eval", dataPath("no-such.json")},
       "error: " + dataPath("no-such.json") + ": cannot open the system file (vondrel:file:notFound)"},
      {{"eval", dataPath("tipper.json"), dataPath("no-such.csv")},
       "error: " + dataPath("no-such.csv") + ": cannot open the input file (vondrel:file:notFound)"},
      {{"eval", dataPath("tipper.json"), dataPath("malformed.csv")},
       "error: " + dataPath("malformed.csv") + ", line 3: field 2 \"six\" is not a number (vondrel:file:badCsv)"},
      {{"eval", dataPath("tipper.json"), "-"}, "error: standard input: row 1 has 1 column, the system has 2 inputs: service, food (vondrel:file:columnCount)"},
  };
  for (const Case& c : cases) {
    // Only the case that reads "-" gets as far as this input, and its single column then meets a
    // system with two inputs. The other cases fail on a file before any row from here matters.
    const RunResult r = run(c.args, "1\n2\n");
    EXPECT_EQ(r.status, 2) << c.error;
    // One line and nothing more: the hint to read the help belongs to usage errors only.
    EXPECT_EQ(r.err, c.error + "\n");
    EXPECT_EQ(r.out, "");
  }
}

// --- bad inputs ------------------------------------------------------------------------------

// A catalogue of inputs a careless or hostile user gives: each must fail with its exit status
// and identifier, say what is wrong in words a user recognises, write nothing to standard
// output, and leave the -o file as it was with no temporary file beside it.
TEST_F(ToolTest, BadInputsFailWithTheirIdentifierAndLeaveTheOutputAlone) {
  // Describes one run completely, including the files it needs, so that a new bad input takes one
  // entry and no code.
  struct Case {
    std::vector<std::string> args;  // after "eval"; "@name" is a file of the test's folder
    std::string stdinText;
    std::vector<std::pair<std::string, std::string>> files;  // written before the run
    int status;
    std::string identifier;
    // Parts of the message, not the whole of it, so its wording may change around them. The
    // identifier is checked separately.
    std::vector<std::string> keyWords;
  };
  const std::string tipper = dataPath("tipper.json");
  // Blanks and commas both separate fields, so "1,5 2,5" with decimal commas splits into 1, 5, 2
  // and 5 and is refused for its four columns. The UTF-16 text contains NUL bytes, so its length
  // of 8 is given explicitly; without it the string would end after the first character.
  const Case cases[] = {
      // Columns are matched, never guessed.
      {{tipper}, "1,5,5\n2,6,6\n", {}, 2, "vondrel:file:columnCount",
       {"row 1 has 3 columns, the system has 2 inputs: service, food"}},
      {{tipper}, "1,5 2,5\n", {}, 2, "vondrel:file:columnCount", {"row 1 has 4 columns"}},  // decimal commas
      {{tipper}, "5\n", {}, 2, "vondrel:file:columnCount", {"row 1 has 1 column", "service, food"}},
      {{tipper}, "id,service,food\n1,5,5\n", {}, 2, "vondrel:file:columnNames", {"\"id\"", "service, food"}},
      {{tipper}, "service,drink\n5,5\n", {}, 2, "vondrel:file:columnNames", {"\"drink\"", "lacks input \"food\""}},
      {{tipper}, "service,service\n5,5\n", {}, 2, "vondrel:file:columnNames", {"input \"service\" twice"}},
      // A control character in a name is shown escaped, never written out.
      {{tipper}, "serv\x1b[2Jice,food\n5,5\n", {}, 2, "vondrel:file:columnNames", {"(\"serv\\x1b[2Jice\")"}},
      {{tipper, "--columns", "service"}, "service,food\n5,5\n", {}, 2, "vondrel:usage:badValue",
       {"1 column chosen, the system has 2 inputs"}},
      {{tipper, "--columns", "service,tip"}, "service,food\n5,5\n", {}, 2, "vondrel:usage:badValue",
       {"no column \"tip\""}},
      {{tipper, "--columns", "1,4"}, "5,5,5\n", {}, 2, "vondrel:usage:badValue", {"column 4 does not exist"}},
      {{tipper, "--columns", "a,b"}, "5,5,5\n", {}, 2, "vondrel:usage:badValue", {"no header line"}},
      {{tipper, "--columns", "1,1"}, "5,5\n", {}, 2, "vondrel:usage:badValue", {"chosen twice"}},
      {{tipper, "--columns", "1,"}, "5,5\n", {}, 2, "vondrel:usage:badValue", {"empty column name"}},
      {{tipper}, "service,food\n5,5,5\n", {}, 2, "vondrel:file:badCsv", {"line 2", "the header names 2"}},
      // Old line ends are line ends: three rows of one column, not one row of three.
      {{tipper}, "5\r6\r7\r", {}, 2, "vondrel:file:columnCount", {"row 1 has 1 column"}},
      // Nothing on standard input is an error, not an empty success.
      {{tipper}, "", {}, 2, "vondrel:file:noInput", {"standard input", "no input rows"}},
      {{tipper, "-"}, "\n\n", {}, 2, "vondrel:file:noInput", {"no input rows"}},
      // The output never replaces what is being read, nor a directory.
      {{"@sys.json", "-", "-o", "@sys.json"}, "5,5\n", {{"sys.json", readWhole(tipper)}}, 2,
       "vondrel:usage:outputIsInput", {"sys.json, which is being read"}},
      {{tipper, "@in.csv", "-o", "@in.csv"}, "", {{"in.csv", "5,5\n"}}, 2, "vondrel:usage:outputIsInput",
       {"in.csv, which is being read"}},
      {{tipper, "-o", "@"}, "5,5\n", {}, 2, "vondrel:file:write", {"it is a directory"}},
      // A folder, another encoding: said so, not a syntax error at the first character.
      {{"@"}, "5,5\n", {}, 2, "vondrel:file:notFound", {"is a directory, not a system file"}},
      {{tipper, "@"}, "", {}, 2, "vondrel:file:notFound", {"is a directory, not an input file"}},
      {{"@bom.json"}, "5,5\n", {{"bom.json", "\xEF\xBB\xBF{}"}}, 2, "vondrel:file:encoding",
       {"UTF-8 with a byte-order mark"}},
      {{tipper, "@utf16.csv"}, "", {{"utf16.csv", std::string("5\0,\0005\0\n\0", 8)}}, 2, "vondrel:file:encoding",
       {"UTF-16 (little-endian)"}},
      // The system type is spelled exactly.
      {{"@mixed-case.json"}, "5,5\n", {{"mixed-case.json", R"({"type": "Mamdani", "input": [], "output": [], "rule": []})"}},
       2, "vondrel:file:badType", {"did you mean \"mamdani\"?"}},
  };
  for (const Case& c : cases) {
    // The arguments and the input name the failing case, since all of them share the checks below.
    std::string trace;
    for (const std::string& a : c.args) trace += a + " ";
    SCOPED_TRACE(trace + "<<< " + c.stdinText);
    for (const auto& [name, content] : c.files) write(name, content);
    // Written again for every case, so that each starts from the same earlier results.
    write("out.csv", "earlier results\n");
    std::vector<std::string> args = {"eval"};
    // "@in.csv" becomes a path in the test's folder. A lone "@" leaves an empty name and so gives
    // the folder itself, which is how the cases hand the tool a directory.
    for (const std::string& a : c.args) args.push_back(a.starts_with("@") ? path(a.substr(1)) : a);
    // A case that tests -o names its own target. The others write to out.csv, so every case can
    // check that a failure leaves the file alone.
    if (std::find(args.begin(), args.end(), "-o") == args.end()) {
      args.push_back("-o");
      args.push_back(path("out.csv"));
    }
    const RunResult r = run(args, c.stdinText);
    EXPECT_EQ(r.status, c.status) << r.err;
    EXPECT_TRUE(r.err.starts_with("error: ")) << r.err;
    EXPECT_NE(r.err.find("(" + c.identifier + ")"), std::string::npos) << r.err;
    for (const std::string& word : c.keyWords) EXPECT_NE(r.err.find(word), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(readWhole(path("out.csv")), "earlier results\n");
    // Any name that is neither one of the usual four nor a file of this case fails the test,
    // whatever a leftover file is called.
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      const std::string name = entry.path().filename().string();
      bool expected = name == "stdin" || name == "stdout" || name == "stderr" || name == "out.csv";
      for (const auto& file : c.files) expected = expected || name == file.first;
      EXPECT_TRUE(expected) << "left behind: " << name;
    }
    // The files the tool read must be as they were. They are then removed, because the listing of
    // the next case would report them as left behind.
    for (const auto& [name, content] : c.files) {
      EXPECT_EQ(readWhole(path(name)), content) << name << " was changed";
      std::filesystem::remove(path(name));
    }
  }
}

// Columns found by name in any order, chosen by name or number, quoted numbers as data and old
// line ends all give the same rows as the plain file.
TEST_F(ToolTest, ColumnsAreMatchedByNameOrChosen) {
  const std::string tipper = dataPath("tipper.json");
  // The expected text comes from the tool itself, so the cases test only how columns are found,
  // not the values computed.
  const std::string expected = run({"eval", tipper}, "2,3\n8,9\n").out;
  ASSERT_EQ(lines(expected).size(), 2u);
  struct Case {
    std::vector<std::string> extra;
    std::string input;
  };
  // All cases describe the same two rows, service 2 with food 3 and service 8 with food 9. Columns
  // are numbered from 1 and chosen in the order of the system's inputs: "3,2" takes service from
  // the third column and food from the second.
  const Case cases[] = {
      {{}, "food,service\n3,2\n9,8\n"},
      {{}, "\"service\",\"food\"\n2,3\n8,9\n"},
      {{}, "\"2\",\"3\"\n\"8\",\"9\"\n"},  // quoted numbers are a row, not a header
      {{}, "2,3\r8,9\r"},
      {{"--columns", "service,food"}, "id,food,service\n1,3,2\n2,9,8\n"},
      {{"--columns", "3,2"}, "1,3,2\n2,9,8\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    std::vector<std::string> args = {"eval", tipper};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    const RunResult r = run(args, c.input);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, expected);
  }
}

// --keep-columns carries columns of the input through, as written, before the outputs; they need
// not be numbers and take no part in the matching unless named after an input; --header names
// the columns written.
TEST_F(ToolTest, KeptColumnsAndAHeaderFrameTheOutputs) {
  const std::string tipper = dataPath("tipper.json");
  // The outputs without any option, one per row. The cases build their expected lines around them,
  // so no computed number is written down here.
  const std::vector<std::string> tips = lines(run({"eval", tipper}, "3,8\n7,2\n").out);
  ASSERT_EQ(tips.size(), 2u);
  struct Case {
    std::vector<std::string> options;
    std::string input;
    std::vector<std::string> expected;
  };
  // In "17,3,8" the kept first column is one more than the two inputs need, so the remaining two
  // feed them. In "3,8" there is nothing to spare, and the kept column feeds its input as well.
  // Kept text comes out in the order asked for and with its quotes, as "B 2" shows.
  const Case cases[] = {
      {{"--header"}, "3,8\n7,2\n", {"tip", tips[0], tips[1]}},
      {{"--keep-columns", "id", "--header"}, "id,service,food\nA17,3,8\n\"B 2\",7,2\n",
       {"id,tip", "A17," + tips[0], "\"B 2\"," + tips[1]}},
      {{"--keep-columns", "service,id"}, "id,food,service\nA17,8,3\nB,2,7\n", {"3,A17," + tips[0], "7,B," + tips[1]}},
      {{"--keep-columns", "1", "--header"}, "17,3,8\n18,7,2\n", {"column1,tip", "17," + tips[0], "18," + tips[1]}},
      {{"--keep-columns", "2"}, "3,8\n7,2\n", {"8," + tips[0], "2," + tips[1]}},  // one column per input: all feed them
      {{"--keep-columns", "3", "--columns", "2,1"}, "8,3,x\n2,7,y\n", {"x," + tips[0], "y," + tips[1]}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.input);
    std::vector<std::string> args = {"eval", tipper};
    args.insert(args.end(), c.options.begin(), c.options.end());
    // The rows must come out in the same order with the same kept text, whether one thread
    // evaluates them or three do.
    for (const std::string threads : {"1", "3"}) {
      std::vector<std::string> withThreads = args;
      withThreads.insert(withThreads.end(), {"--threads", threads});
      const RunResult r = run(withThreads, c.input);
      EXPECT_EQ(r.status, 0) << r.err;
      EXPECT_EQ(lines(r.out), c.expected);
    }
  }
  // A kept column that feeds an input must hold numbers; one of another file is refused by name.
  const RunResult text = run({"eval", tipper, "--keep-columns", "service"}, "service,food\n3,8\nx,2\n");
  EXPECT_EQ(text.err, "error: standard input, line 3: field 1 \"x\" is not a number (vondrel:file:badCsv)\n");
  const RunResult unknown = run({"eval", tipper, "--keep-columns", "idx"}, "id,service,food\n1,3,8\n");
  // The message lists the columns the input does have, including the ones that feed no input.
  EXPECT_EQ(lines(unknown.err).at(0), "error: --keep-columns: standard input has no column \"idx\" (its columns are "
                                      "id, service, food) (vondrel:usage:badValue)");
  std::istringstream rows("3,8\n");
  // An array holds numbers and no text, so there is nothing to keep as written, and the option is
  // refused instead of printing the numbers anew.
  writeOutputFile(path("in.npy"), {}, [&](std::ostream& out) { writeNpyMatrix(out, readCsvMatrix(rows, "rows")); });
  EXPECT_EQ(lines(run({"eval", tipper, path("in.npy"), "--keep-columns", "1"}).err).at(0),
            "error: --keep-columns keeps columns of a CSV input as text; " + path("in.npy") +
                " is a .npy array (vondrel:usage:conflict)");
  // Without --keep-columns an id column is still refused rather than shifting the inputs.
  EXPECT_EQ(run({"eval", tipper}, "17,3,8\n").status, 2);
}

// --results all alone writes JSON and says so; a semicolon-separated line is named as such.
TEST_F(ToolTest, CommonSlipsAreMetWithAHint) {
  const std::string tipper = dataPath("tipper.json");
  const RunResult all = run({"eval", tipper, "--results", "all"}, "3,8\n");
  EXPECT_EQ(all.status, 0) << all.err;
  // Leaving out the format gives exactly the output that --format json gives.
  EXPECT_EQ(all.out, run({"eval", tipper, "--results", "all", "--format", "json"}, "3,8\n").out);
  // A note, not an error: the status is 0 and the results are written.
  EXPECT_EQ(all.err, "note: --results all writes JSON (as --format json does); CSV holds the crisp outputs only\n");

  const RunResult semicolons = run({"eval", tipper}, "50;20\n");
  // Both numbers form a single field, because a semicolon separates nothing, and the message
  // explains this instead of only rejecting the field.
  EXPECT_EQ(semicolons.err,
            "error: standard input, line 1: field 1 \"50;20\" is not a number; the line looks separated by semicolons: "
            "separate the numbers with commas or blanks, and write decimals with a point (vondrel:file:badCsv)\n");
}

// A terminal on standard input is told what is read from it; a pipe or a file is not.
TEST_F(ToolTest, ReadingFromATerminalSaysSo) {
  // Opens the controlling side of a pseudo-terminal. O_NOCTTY keeps it from becoming the terminal
  // of the test program itself.
  const int master = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  // Access has to be granted and the lock released before the other side can be opened by its
  // name.
  ASSERT_EQ(grantpt(master), 0);
  ASSERT_EQ(unlockpt(master), 0);
  // Copied at once, because ptsname returns a buffer that a later call may overwrite.
  const std::string terminal = ptsname(master);
  // Started by hand because run() always connects standard input to a file. Here descriptor 0 is
  // the terminal, while the two outputs are files as usual.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, terminal.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, path("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, path("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::vector<std::string> all = {VONDREL_TOOL_PATH, "eval", dataPath("tipper.json")};
  std::vector<char*> argv;
  for (std::string& a : all) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = 0;
  ASSERT_EQ(posix_spawn(&pid, VONDREL_TOOL_PATH, &actions, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&actions);
  // One row, then the end of input (Ctrl-D at the start of a line).
  const std::string typed = "3 8\n\x04";
  // The terminal works line by line: the newline hands over the row, and the control character at
  // the start of the next line is read as the end of input. It does not reach the tool as a byte.
  ASSERT_EQ(::write(master, typed.data(), typed.size()), static_cast<ssize_t>(typed.size()));
  int status = 0;
  // The test's side of the terminal stays open until the tool has ended; closing it earlier would
  // hang up the terminal while the tool may still be reading.
  waitpid(pid, &status, 0);
  ::close(master);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string out = readWhole(path("stdout")), err = readWhole(path("stderr"));
  // The terminal changes only the note, not the result. The row is separated by a blank here,
  // which counts as a comma does.
  EXPECT_EQ(out, run({"eval", dataPath("tipper.json")}, "3 8\n").out);
  EXPECT_EQ(err, "note: reading input rows from the terminal: type one row per line (service food), "
                                       "then Ctrl-D; or give an input file\n");
  // The same row from a file brings no note, so scripts see an empty standard error.
  EXPECT_EQ(run({"eval", dataPath("tipper.json")}, "3 8\n").err, "");
}

// A Sugeno term typed like a Mamdani one is evaluated as a linear level; eval and surface say so
// before the results, as check does.
TEST_F(ToolTest, ASugenoTermOfAMamdaniTypeIsNamedWhenTheSystemIsLoaded) {
  write("power.json", R"({"type": "sugeno",
    "input": [{"name": "load", "range": [0, 10], "mf": [{"name": "any", "type": "trimf", "params": [-10, 0, 10]}]},
              {"name": "speed", "range": [0, 10], "mf": [{"name": "any", "type": "trimf", "params": [-10, 0, 10]}]}],
    "output": [{"name": "power", "range": [0, 100], "mf": [{"name": "half", "type": "trimf", "params": [40, 50, 60]}]}],
    "rule": ["if load is any then power is half"]})");
  const std::string warning = "warning: output \"power\", term \"half\": type \"trimf\" is not a Sugeno output type "
                              "(\"constant\" or \"linear\"); it is evaluated as a linear level: 40*load + 50*speed + 60 "
                              "(vondrel:lint:type)\n";
  const RunResult eval = run({"eval", path("power.json")}, "5 15\n");
  EXPECT_EQ(eval.status, 0);
  // The parameters 40, 50, 60 are taken as 40 * 5 + 50 * 15 + 60 = 1010. The output's range of [0
  // 100] does not limit the result.
  EXPECT_EQ(eval.out, "1010\n");
  // The warning about the system comes first and the one about the row follows, so a surprising
  // result is preceded by its explanation.
  EXPECT_EQ(eval.err, warning + "warning: row 1: input 2 (\"speed\") is 15, outside its range [0 10]; evaluating at 15 "
                                "(vondrel:diagnostic:diagVondrel_OutOfRangeInput)\n");
  const RunResult surface = run({"surface", path("power.json"), "load", "speed", "--grid", "2"});
  EXPECT_EQ(surface.status, 0);
  EXPECT_TRUE(surface.err.starts_with(warning)) << surface.err;
  // The first nine characters, "warning: ", are dropped, so the rest of the sentence is looked for
  // in the output of check, which goes to standard output.
  EXPECT_NE(run({"check", path("power.json")}).out.find(warning.substr(9)), std::string::npos);
}

// --- info and check -------------------------------------------------------------------------------------

TEST_F(ToolTest, InfoShowsRulesInWords) {
  const RunResult r = run({"info", dataPath("tipper.json")});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::vector<std::string> got = lines(r.out);
  // The rules are the last thing printed, one per line, so the final four lines are the tipper's
  // four rules.
  const std::vector<std::string> rules(got.end() - 4, got.end());
  EXPECT_EQ(rules, (std::vector<std::string>{
                       "  1. if service is poor or food is rancid then tip is cheap",
                       "  2. if service is good then tip is average",
                       "  3. if service is excellent or food is delicious then tip is generous",
                       "  4. if service is not poor and food is not rancid then tip is average with 0.5"}));
  // Terms are numbered from 1, as the entries of a rule refer to them.
  EXPECT_NE(r.out.find("       3. generous: trimf [20 25 30]\n"), std::string::npos) << r.out;
}

// Names are the file's own text: a control character in one is shown escaped, so that a name
// can neither clear the terminal nor break a line of the description.
TEST_F(ToolTest, InfoEscapesControlCharactersInNames) {
  // The escapes stand inside a raw string, so the file holds them as JSON escapes and only the
  // reader turns them into real control characters.
  write("names.json", R"({"name": "tip\u001b[2J", "type": "mamdani", "input": [{"name": "serv\nice", "range": [0, 1],
      "mf": [{"name": "po\u0007or", "type": "trimf", "params": [0, 0, 1]}]}],
    "output": [{"name": "tip", "range": [0, 1], "mf": [{"name": "low", "type": "trimf", "params": [0, 0, 1]}]}],
    "rule": [{"antecedent": [1], "consequent": [1]}]})");
  const RunResult r = run({"info", path("names.json")});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_TRUE(r.out.starts_with("system \"tip\\x1b[2J\", type mamdani")) << r.out;
  EXPECT_NE(r.out.find("serv\\nice"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("po\\x07or"), std::string::npos) << r.out;
  // The conversion to unsigned matters for bytes of 0x80 and above: as a signed char they would be
  // negative and count as control characters.
  for (const char c : r.out) EXPECT_TRUE(c == '\n' || static_cast<unsigned char>(c) >= 0x20) << static_cast<int>(c);
}

TEST_F(ToolTest, CheckListsEveryProblemAtOnce) {
  const RunResult sound = run({"check", dataPath("tipper.json")});
  EXPECT_EQ(sound.status, 0) << sound.err;
  // An accepted system is also tried on one row, so "ok" says more than that its structure was
  // found sound.
  EXPECT_EQ(sound.out, "ok: no problems found, and one row evaluated\n");

  const RunResult r = run({"check", dataPath("problems.json")});
  EXPECT_EQ(r.status, 1);
  // The problems come first and the warning after them, and the final count of four leaves the
  // warning out. An entry of 0.5 is cut to 0 before it is looked up, which is why the message
  // speaks of membership function 0.
  EXPECT_EQ(r.out,
            "rule 1, input 1: antecedent 3 refers to membership function 3, but input 1 has 2 "
            "(vondrel:system:badAntecedent)\n"
            "rule 2: the antecedent has 0 entries, but the system has 1 input; one entry per input is needed "
            "(vondrel:system:shortAntecedent)\n"
            "rule 3, output 1: consequent 0.5 refers to membership function 0, but membership functions are numbered "
            "from 1 (vondrel:system:badConsequent)\n"
            "input 1, membership function 1: the type \"trimf\" reads 3 parameters, but the row holds 2 "
            "(vondrel:system:tooFewParameters)\n"
            "warning: input \"speed\", term \"fast\": no rule uses this term (vondrel:lint:unusedTerm)\n"
            "4 problems found\n");

  // A name that nothing evaluates is a problem, with the closest built-in name when one is close.
  write("names.json", R"({"type": "mamdani", "andMethod": "minimum", "defuzzMethod": "Centroid",
    "input": [{"name": "food", "range": [0, 10], "mf": [{"name": "rancid", "type": "triangle", "params": [0, 0, 5]}]}],
    "output": [{"name": "tip", "range": [0, 30], "mf": [{"name": "cheap", "type": "trimf", "params": [0, 5, 10]}]}],
    "rule": ["if food is rancid then tip is cheap"]})");
  const RunResult host = run({"check", path("names.json")});
  EXPECT_EQ(host.status, 1);
  // Method names are compared exactly, so "Centroid" with a capital letter is unknown, yet near
  // enough for a suggestion. All three names are reported in one run, not just the first.
  EXPECT_EQ(host.out,
            "input \"food\", term \"rancid\": unknown membership function type \"triangle\"; built-in types are trimf, "
            "trapmf, gaussmf, gbellmf, sigmf, smf, zmf, gauss2mf, dsigmf, psigmf, pimf, binarymf, concavemf, cosinemf, discretemf, spikemf; did you mean \"trimf\"? "
            "(vondrel:system:unknownMembershipType)\n"
            "andMethod: unknown and method \"minimum\"; built-in and methods are min, prod; did you mean \"min\"? "
            "(vondrel:system:unknownMethod)\n"
            "defuzzMethod: unknown defuzzification method \"Centroid\"; built-in defuzzification methods are centroid, "
            "bisector, mom, som, lom, wtaver, wtsum; did you mean \"centroid\"? (vondrel:system:unknownMethod)\n"
            "3 problems found\n");
}

// Likely mistakes are warnings after the problems, each at its place in the file's own terms;
// the system is still sound, so check succeeds.
TEST_F(ToolTest, CheckWarnsAboutLikelyMistakes) {
  write("lint.json", R"({"type": "mamdani",
    "input": [
      {"name": "angle", "range": [10, -10], "mf": [
        {"name": "NB", "type": "trimf", "params": [0, -5, 5]},
        {"name": "NB", "type": "trapmf", "params": [0, 1, 2, 3, 4]},
        {"name": "Z", "type": "gauss2mf", "params": [1, 2, 1, -2]}]},
      {"name": "rate", "range": [0, 0], "mf": [{"type": "smf", "params": [1, 0]}]},
      {"name": "angle", "range": [0, 1], "mf": [{"name": "a", "type": "zmf", "params": [0, 1]}]}],
    "output": [
      {"name": "force", "range": [0, 1], "mf": [
        {"name": "low", "type": "trimf", "params": [0, 0.5, 1]},
        {"name": "high", "type": "pimf", "params": [0, 0.5, 0.4, 1]}]},
      {"name": "unused", "range": [0, 1], "mf": [{"name": "u", "type": "trimf", "params": [0, 0.5, 1]}]}],
    "rule": [
      {"antecedent": [1.5, 0, 0], "consequent": [1, 0], "weight": 1.5},
      {"antecedent": [-2, 0, 1], "consequent": [2.25, 0], "connection": 3},
      {"antecedent": [1, 0, 1], "consequent": [1, 0], "weight": -0.5, "connection": 2}]})");
  const RunResult r = run({"check", path("lint.json")});
  // Warnings alone leave the status at 0, so a script that tests the status stops only for real
  // problems.
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  // Inputs come first, each with its terms, then outputs, then rules. Entries are cut toward 0 and
  // their sign is ignored when uses are counted: for "angle" the entries 1.5, -2 and 1 use terms
  // 1, 2 and 1, so only "Z" is unused. A second variable or term of the same name is given by its
  // number, since its name would not tell the two apart.
  EXPECT_EQ(r.out,
            "warning: input \"angle\": range [10 -10] is reversed: the lower end is above the upper (vondrel:lint:range)\n"
            "warning: input \"angle\", term \"NB\": trimf parameters [0 -5 5] are out of their natural order a <= b <= c "
            "(left foot, peak, right foot) (vondrel:lint:parameterOrder)\n"
            "warning: input \"angle\", term 2: is named \"NB\", as term 1 is (vondrel:lint:duplicateName)\n"
            "warning: input \"angle\", term \"NB\": 5 parameters, but trapmf reads 4; the rest are ignored "
            "(vondrel:lint:extraParameters)\n"
            "warning: input \"angle\", term \"Z\": gauss2mf parameters [1 2 1 -2] are out of their natural order c1 <= c2 "
            "(the centre of the left flank, then of the right) (vondrel:lint:parameterOrder)\n"
            "warning: input \"angle\", term \"Z\": no rule uses this term (vondrel:lint:unusedTerm)\n"
            "warning: input \"rate\": range [0 0] has zero width (vondrel:lint:range)\n"
            "warning: input \"rate\", term 1: smf parameters [1 0] are out of their natural order a <= b (foot, shoulder) "
            "(vondrel:lint:parameterOrder)\n"
            "warning: input \"rate\": no rule reads this input (vondrel:lint:unusedInput)\n"
            "warning: input 3: is named \"angle\", as input 1 is (vondrel:lint:duplicateName)\n"
            "warning: output \"force\", term \"high\": pimf parameters [0 0.5 0.4 1] are out of their natural order a <= b "
            "<= c <= d (the rising side's foot and shoulder, the falling side's shoulder and foot) "
            "(vondrel:lint:parameterOrder)\n"
            "warning: output \"unused\": no rule sets this output (vondrel:lint:unusedOutput)\n"
            "warning: rule 1: weight 1.5 is outside [0, 1] (vondrel:lint:weight)\n"
            "warning: rule 1, input \"angle\": antecedent entry 1.5 is not a whole number; it is taken as term 1 "
            "(vondrel:lint:fractionalEntry)\n"
            "warning: rule 2: connection 3 is neither 1 (and) nor 2 (or); the conditions are combined with orMethod "
            "(vondrel:lint:connection)\n"
            "warning: rule 2, output \"force\": consequent entry 2.25 is not a whole number; it is taken as term 2 "
            "(vondrel:lint:fractionalEntry)\n"
            "warning: rule 3: weight -0.5 is outside [0, 1] (vondrel:lint:weight)\n"
            "ok: no problems found, and one row evaluated\n");
}

// Every kind of refusal, each in a system with that one problem: `check` lists it with the very
// words `eval` refuses the system with, because both read the one table of rules.
TEST_F(ToolTest, CheckAndEvalGiveTheSameWordsForEveryRefusal) {
  // One input and one output with two functions each; the cases replace parts of it.
  const auto system = [](const std::string& type, const std::string& inputs, const std::string& outputMfs,
                         const std::string& rules) {
    // The arguments are pieces of JSON inserted as they are, so an empty string gives an empty
    // list. The output has no name, which makes the messages refer to it by its number.
    return R"({"type": ")" + type + R"(", "input": [)" + inputs + R"(], "output": [{"range": [0, 1], "mf": [)" +
           outputMfs + R"(]}], "rule": [)" + rules + "]}";
  };
  const std::string input = R"({"range": [0, 1], "mf": [{"type": "trimf", "params": [0, 0, 1]},
                                                      {"type": "trimf", "params": [0, 1, 1]}]})";
  const std::string mamdaniMfs = R"({"type": "trimf", "params": [0, 0, 1]}, {"type": "trimf", "params": [0, 1, 1]})";
  // For a system with one input a linear level needs two parameters, a coefficient and the
  // constant, so [2, 3] is just long enough.
  const std::string sugenoMfs = R"({"type": "constant", "params": [1]}, {"type": "linear", "params": [2, 3]})";
  // Takes the entries as text, so that a case can write something other than a plain number, such
  // as NaN or 1e6.
  const auto rule = [](const std::string& antecedent, const std::string& consequent) {
    return R"({"antecedent": [)" + antecedent + R"(], "consequent": [)" + consequent + "]}";
  };
  // Varies the range of the output and keeps everything else sound, so that the range is the only
  // thing to refuse.
  const auto ranged = [&](const std::string& type, const std::string& range, const std::string& outputMfs) {
    return R"({"type": ")" + type + R"(", "input": [)" + input + R"(], "output": [{"range": )" + range +
           R"(, "mf": [)" + outputMfs + R"(]}], "rule": [)" + rule("1", "1") + "]}";
  };
  struct Case {
    std::string system;
    const char* identifier;
    // One text serves both commands, so wording that changed in only one of them would fail the
    // test.
    const char* words;  // as check prints the problem, without the identifier
  };
  // Entries are cut toward 0 after the sign is set aside: 0.3 becomes 0 and -3.7 becomes 3, both
  // without a function to refer to. The ranges overflow in two ways. For [2e38, 3e38] the sum 5e38
  // is too large for a single; for [-3e38, 3e38] the sum is 0, but the width 6e38 is too large.
  const Case cases[] = {
      {system("mamdani", "", mamdaniMfs, rule("", "1")), "vondrel:system:noInputs",
       "system: the system has no inputs; at least one is needed"},
      {system("mamdani", input, mamdaniMfs, ""), "vondrel:system:noRules",
       "system: a Mamdani system needs at least one rule, but this one has none"},
      {system("mamdani", input, mamdaniMfs, rule("", "1")), "vondrel:system:shortAntecedent",
       "rule 1: the antecedent has 0 entries, but the system has 1 input; one entry per input is needed"},
      {system("mamdani", input, mamdaniMfs, rule("1", "")), "vondrel:system:shortConsequent",
       "rule 1: the consequent has 0 entries, but the system has 1 output; one entry per output is needed"},
      {system("mamdani", input, mamdaniMfs, rule("0.3", "1")), "vondrel:system:badAntecedent",
       "rule 1, input 1: antecedent 0.3 refers to membership function 0, but membership functions are numbered "
       "from 1"},
      {system("mamdani", input, mamdaniMfs, rule("-3.7", "1")), "vondrel:system:badAntecedent",
       "rule 1, input 1: antecedent -3.7 refers to membership function 3, but input 1 has 2"},
      {system("mamdani", input, mamdaniMfs, rule("NaN", "1")), "vondrel:system:badAntecedent",
       "rule 1, input 1: antecedent NaN does not name a membership function"},
      {system("mamdani", input, mamdaniMfs, rule("1", "1e6")), "vondrel:system:badConsequent",
       "rule 1, output 1: consequent 1e+06 refers to membership function 1e+06, but output 1 has 2"},
      {system("sugeno", input, sugenoMfs, rule("1", "-1")), "vondrel:system:badConsequent",
       "rule 1, output 1: consequent -1 is negative; a Sugeno rule names a membership function by its number from "
       "1, or takes no part with 0"},
      {system("mamdani", input, R"({"type": "gauss2mf", "params": [1, 2, 3]})", rule("1", "1")),
       "vondrel:system:tooFewParameters",
       "output 1, membership function 1: the type \"gauss2mf\" reads 4 parameters, but the row holds 3"},
      {system("sugeno", input, R"({"type": "constant", "params": []})", rule("1", "1")),
       "vondrel:system:tooFewParameters",
       "output 1, membership function 1: the type \"constant\" reads 1 parameter, but the row holds 0"},
      {system("sugeno", input, R"({"type": "linear", "params": [2]})", rule("1", "1")),
       "vondrel:system:tooFewParameters",
       "output 1, membership function 1: the type \"linear\" reads 2 parameters, but the row holds 1"},
      // A control character in the name is escaped on both sides (eval's message would otherwise end
      // at a NUL).
      {system("sugeno", input, R"({"type": "l\u0000in\u0007", "params": [2]})", rule("1", "1")),
       "vondrel:system:tooFewParameters",
       "output 1, membership function 1: the type \"l\\x00in\\x07\" reads 2 parameters, but the row holds 1"},
      // Names that are neither built in nor given to the tool as host functions.
      {system("mamdani", input, R"({"type": "trimff", "params": [0, 1, 1]})", rule("1", "1")),
       "vondrel:system:unknownMembershipType",
       "output 1, term 1: unknown membership function type \"trimff\"; built-in types are trimf, trapmf, gaussmf, "
       "gbellmf, sigmf, smf, zmf, gauss2mf, dsigmf, psigmf, pimf, binarymf, concavemf, cosinemf, discretemf, spikemf; did you mean \"trimf\"?"},
      {R"({"type": "mamdani", "defuzzMethod": "centriod", "input": [)" + input + R"(], "output": [{"range": [0, 1],
          "mf": [)" + mamdaniMfs + R"(]}], "rule": [)" + rule("1", "1") + "]}",
       "vondrel:system:unknownMethod",
       "defuzzMethod: unknown defuzzification method \"centriod\"; built-in defuzzification methods are centroid, "
       "bisector, mom, som, lom, wtaver, wtsum; did you mean \"centroid\"?"},
      // Ranges whose middle, the output of a row in which no rule fires, or width overflows.
      {ranged("sugeno", "[2e38, 3e38]", sugenoMfs), "vondrel:system:rangeOverflow",
       "output 1: the range [2e+38 3e+38] has bounds whose sum overflows single precision (the largest single is "
       "3.40282e+38): a row in which no rule fires takes the middle (lo + hi) / 2 of the range, which would be Inf; "
       "narrow the range or move it toward 0"},
      {ranged("mamdani", "[-1.71e38, -1.7e38]", mamdaniMfs), "vondrel:system:rangeOverflow",
       "output 1: the range [-1.71e+38 -1.7e+38] has bounds whose sum overflows single precision (the largest "
       "single is 3.40282e+38): a row in which no rule fires takes the middle (lo + hi) / 2 of the range, which "
       "would be -Inf; narrow the range or move it toward 0"},
      {ranged("mamdani", "[-3e38, 3e38]", mamdaniMfs), "vondrel:system:rangeOverflow",
       "output 1: the range [-3e+38 3e+38] is wider than single precision holds: its width overflows (the largest "
       "single is 3.40282e+38); narrow the range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    write("system.json", c.system);
    const std::string suffix = std::string(" (") + c.identifier + ")";
    const RunResult check = run({"check", path("system.json")});
    EXPECT_EQ(check.status, 1);
    // The warnings about likely mistakes (unused terms in these small systems) come after it.
    std::string problems;
    // Whatever is not a warning is kept, including the closing count, so the comparison below also
    // shows that no second problem was reported.
    for (const std::string& line : lines(check.out))
      if (!line.starts_with("warning: ")) problems += line + "\n";
    EXPECT_EQ(problems, c.words + suffix + "\n1 problem found\n");
    // eval names no place for a problem of the system as a whole.
    std::string words = c.words;
    // check gives every problem a place, and for the system as a whole that place is "system: ",
    // which is removed to get the words of eval.
    if (words.starts_with("system: ")) words.erase(0, std::string("system: ").size());
    // The row suits the one input of these systems, so the refusal comes from the system and not
    // from the row.
    const RunResult eval = run({"eval", path("system.json")}, "0.5\n");
    EXPECT_EQ(eval.status, 1);
    EXPECT_EQ(eval.out, "");
    EXPECT_EQ(eval.err, "error: " + words + suffix + "\n");
  }
}

// --- examples ------------------------------------------------------------------------------------------

TEST_F(ToolTest, ExamplesGiveTheirRecordedOutputs) {
  struct Case {
    const char* system;
    const char* inputs;
    const char* outputs;
  };
  const Case cases[] = {{"tipper.json", "tipper-inputs.csv", "tipper-outputs.csv"},
                        {"sugeno.json", "sugeno-inputs.csv", "sugeno-outputs.csv"}};
  for (const Case& c : cases) {
    const RunResult r = run({"eval", examplePath(c.system), examplePath(c.inputs)});
    EXPECT_EQ(r.status, 0) << r.err;
    // Compared byte for byte, so a change in the printed digits shows as well as a change in the
    // values. Recorded files have to be renewed together with such a change.
    EXPECT_EQ(r.out, readWhole(examplePath(c.outputs))) << c.system;
  }
}

// --- convert ------------------------------------------------------------------------------------

// Every command that reads a system reads FLL and FCL too, by the extension or --from, with the
// conversion's notes on standard error.
TEST_F(ToolTest, EveryCommandReadsFllAndFclFiles) {
  // Both files are made from the example by the tool itself, so the test needs no further files
  // and covers writing and reading at once.
  ASSERT_EQ(run({"convert", examplePath("tipper.json"), path("tipper.fll")}).status, 0);
  ASSERT_EQ(run({"convert", examplePath("tipper.json"), path("tipper.fcl")}).status, 0);
  // The recorded outputs of the JSON system are also expected from the converted ones: the formats
  // must carry every number closely enough to print the same digits.
  const std::string expected = readWhole(examplePath("tipper-outputs.csv"));
  for (const char* file : {"tipper.fll", "tipper.fcl"}) {
    SCOPED_TRACE(file);
    const RunResult eval = run({"eval", path(file), examplePath("tipper-inputs.csv")});
    EXPECT_EQ(eval.status, 0) << eval.err;
    EXPECT_EQ(eval.out, expected);
    EXPECT_EQ(eval.err, "");
    EXPECT_TRUE(run({"info", path(file)}).out.starts_with("system \"tipper\", type mamdani"));
    EXPECT_EQ(run({"check", path(file)}).status, 0);
    EXPECT_EQ(run({"surface", path(file), "service", "food", "--grid", "3"}).status, 0);
  }
  // A name that does not tell the format: --from, or a refusal that says so.
  write("tipper.txt", readWhole(path("tipper.fll")));
  EXPECT_EQ(run({"eval", path("tipper.txt"), examplePath("tipper-inputs.csv"), "--from", "fll"}).out, expected);
  const RunResult unnamed = run({"check", path("tipper.txt")});
  EXPECT_EQ(unnamed.status, 2);
  // The reader recognises the content but does not act on its guess; it names the two ways to
  // state the format.
  EXPECT_NE(unnamed.err.find("; the file reads like FLL: name it .fll or give --from fll (vondrel:file:parse)"),
            std::string::npos) << unnamed.err;
  // A format the tool does not know is refused with the status of a usage error.
  EXPECT_EQ(run({"info", path("tipper.txt"), "--from", "fis"}).status, 2);
  // A file of fuzzylite's, with its notes.
  write("dimmer.fll", "Engine: dimmer\nInputVariable: a\n  range: 0 1\n  term: dark Ramp 0.5 0\n"
                      "  term: bright Cosine 1 1\nOutputVariable: p\n  range: 0 1\n  aggregation: Maximum\n"
                      "  defuzzifier: Centroid 200\n  default: nan\n  term: low Triangle 0 0.25 0.5\n"
                      "  term: high Discrete 0.5 0 0.75 1 1 0.5\nRuleBlock:\n  rule: if a is dark then p is high\n"
                      "  rule: if a is bright then p is low\n");
  const RunResult dimmer = run({"eval", path("dimmer.fll")}, "0.2\n0.9\n");
  EXPECT_EQ(dimmer.status, 0) << dimmer.err;
  // The notes tell where results may differ from fuzzylite's, each with the line it concerns, and
  // the status stays 0. The 0.5 is the middle of the range from 0 to 1.
  EXPECT_EQ(dimmer.err, "note: output \"p\" (line 9): fuzzylite integrates the defuzzifier over 200 rectangles, at "
                        "their midpoints; vondrel samples the range from end to end at the --num-samples points of "
                        "eval (101 unless given)\nnote: output \"p\" (line 10): fuzzylite gives nan when no rule "
                        "fires; vondrel gives the middle of the range, 0.5, and reports that no rule fired\n");
  const RunResult points = run({"convert", path("dimmer.fll"), path("dimmer.json"), "--fuzzylite-points"});
  EXPECT_EQ(points.status, 0) << points.err;
  // 200 rectangles over [0, 1] are 0.005 wide, so their midpoints run from 0.0025 to 0.9975.
  // Sampling that span from end to end at 200 points gives steps of 0.995 / 199 = 0.005 and so
  // meets exactly those midpoints.
  EXPECT_NE(points.err.find("is read as [0.0025 0.9975], the span of the midpoints of fuzzylite's 200 rectangles: "
                            "evaluate with --num-samples 200"), std::string::npos) << points.err;
}

// convert writes no system that check refuses, unless told to; then the status says so.
TEST_F(ToolTest, ConvertWritesNoSystemThatCheckRefuses) {
  write("unsound.fll", "Engine: e\nInputVariable: x\n  range: 0 1\n  term: a Triangle 0 0.5 1\n"
                       "OutputVariable: y\n  range: 0 1\n  aggregation: Maximum\n  defuzzifier: Centroid 100\n"
                       "  term: p Triangle 0 0.5 1\nRuleBlock:\n  rule: if x is a then y is p\n");
  // Has two independent problems, no inputs and no rules, so the test also shows that convert
  // lists both before it gives up.
  write("unsound.json", R"({"type": "mamdani", "input": [], "output": [{"range": [0, 1], "mf": []}], "rule": []})");
  const RunResult refused = run({"convert", path("unsound.json"), path("out.fll")});
  EXPECT_EQ(refused.status, 1);
  // The last line says that no file was made and names the option that would write it.
  EXPECT_EQ(refused.err, "error: the system has no inputs; at least one is needed (vondrel:system:noInputs)\n"
                         "error: a Mamdani system needs at least one rule, but this one has none (vondrel:system:noRules)\n"
                         "nothing written: vondrel check refuses this system (--allow-problems writes it anyway)\n");
  EXPECT_FALSE(std::filesystem::exists(path("out.fll")));
  const RunResult allowed = run({"convert", path("unsound.json"), path("out.json"), "--allow-problems"});
  // The file is written, but the status stays 1, so a script still learns that the system has
  // problems.
  EXPECT_EQ(allowed.status, 1);
  EXPECT_NE(allowed.err.find("(vondrel:system:noInputs)"), std::string::npos);
  EXPECT_TRUE(std::filesystem::exists(path("out.json")));
  // The FLL system has an input, an output and a rule that joins them, so it is converted without
  // the option and the status is 0.
  EXPECT_EQ(run({"convert", path("unsound.fll"), path("sound.json")}).status, 0);
}


TEST_F(ToolTest, ConvertGoesThroughFllAndFclAndBackToTheSameResults) {
  const RunResult help = run({"convert", "--help"});
  EXPECT_EQ(help.status, 0);
  EXPECT_TRUE(help.out.starts_with("usage: vondrel convert IN OUT")) << help.out;

  // Here the extension .fll gives the format of the output, and .json that of the input.
  const RunResult toFll = run({"convert", examplePath("tipper.json"), path("tipper.fll")});
  EXPECT_EQ(toFll.status, 0) << toFll.err;
  EXPECT_EQ(toFll.err, "");
  // The name .txt tells no format, so --to gives it. The option stands between the two file names,
  // which are still taken in their order.
  const RunResult toFcl = run({"convert", path("tipper.fll"), "--to", "fcl", path("tipper.txt")});
  EXPECT_EQ(toFcl.status, 0) << toFcl.err;
  EXPECT_EQ(toFcl.err, "");
  EXPECT_TRUE(readWhole(path("tipper.txt")).starts_with("FUNCTION_BLOCK tipper\n"));
  // The way back has to be told the input's format for the same reason, this time in the
  // "--from=fcl" spelling.
  const RunResult back = run({"convert", "--from=fcl", path("tipper.txt"), path("tipper.json")});
  EXPECT_EQ(back.status, 0) << back.err;
  const RunResult original = run({"eval", examplePath("tipper.json"), examplePath("tipper-inputs.csv")});
  const RunResult converted = run({"eval", path("tipper.json"), examplePath("tipper-inputs.csv")});
  // After going from JSON through FLL and FCL back to JSON, the system must still print the same
  // digits for every example row.
  EXPECT_EQ(converted.out, original.out);
  // Standard output, with the format named.
  const RunResult out = run({"convert", examplePath("sugeno.json"), "-", "--to", "fll"});
  EXPECT_EQ(out.status, 0);
  EXPECT_TRUE(out.out.starts_with("Engine: brake\n")) << out.out;

  // Every refusal at once, each with its line.
  write("bad.fcl", "FUNCTION_BLOCK b\nVAR_INPUT\n  x: REAL;\nEND_VAR\nFUZZIFY x\n  RANGE := (0 .. 1);\n"
                   "  TERM a := Ramp 0 inf;\n  TERM b := Function x;\nEND_FUZZIFY\n");
  const RunResult refused = run({"convert", path("bad.fcl"), path("b.json")});
  EXPECT_EQ(refused.status, 2);
  // The reader goes on after a refused term, so both terms and the missing end of the block are
  // reported in one run. The file has nine lines, and the missing end is placed at the last of
  // them.
  EXPECT_EQ(refused.err, "error: " + path("bad.fcl") + ":7: term \"a\" of input \"x\": a Ramp with an end that is not "
                         "finite: fuzzylite's formula differs from the shoulder's there (vondrel:convert:unsupported)\n"
                         "error: " + path("bad.fcl") + ":8: term \"b\" of input \"x\": a Function term computes a "
                         "formula of the variables, which no membership function or Sugeno level here does: for an "
                         "input or a Mamdani output, evaluate the formula in a function of your own (Python "
                         "functions=, C++ FunctionScope) named as the term's type in a JSON system; a Sugeno output's "
                         "levels are Constant or Linear (vondrel:convert:unsupported)\n"
                         "error: " + path("bad.fcl") + ":9: the file ends inside FUNCTION_BLOCK (line 1): "
                         "END_FUNCTION_BLOCK is missing (is the file cut short?) (vondrel:convert:syntax)\n");
  // Refusals found while reading leave no output file, not even an empty one.
  EXPECT_FALSE(std::filesystem::exists(path("b.json")));
  const RunResult unknown = run({"convert", path("bad.fcl"), path("b.txt")});
  EXPECT_EQ(unknown.status, 2);
  // An output name without a known extension and without --to is refused, and the message lists
  // the formats to choose from.
  EXPECT_NE(unknown.err.find("give --to json, fll or fcl (vondrel:usage:unknownFormat)"), std::string::npos);
}

// --- the files every command writes --------------------------------------------------------------

// A command that writes a file, as the tests below run it.
struct WritingCommand {
  // Lets the tests below treat all commands alike: they supply the paths, and `args` puts them
  // where the command expects them.
  std::string name;
  std::string extension;  // of the output's name
  // A plain function pointer, so the lambdas given for it cannot capture anything. Each gets all
  // three paths and ignores those its command does not read.
  std::vector<std::string> (*args)(const std::string& system, const std::string& inputs, const std::string& out);
  // The tests go through these names as the files that must not be overwritten, so a file missing
  // here would go untested for its command.
  std::vector<std::string> readFiles;  // names in the test's folder that it reads
};

bool plotCanDraw() {
  // The Python package is built beside the tool in the builds with Python.
  const std::filesystem::path tool(VONDREL_TOOL_PATH);
  // Goes up two levels from the tool: for a tool at build/bin/vondrel it looks for
  // build/python/vondrel/__init__.py.
  return std::filesystem::exists(tool.parent_path().parent_path() / "python" / "vondrel" / "__init__.py");
}

std::vector<WritingCommand> writingCommands() {
  // The names sys.json and in.csv must be the ones the tests write. tune reads only the rows,
  // since it makes a system, while surface and convert read only the system.
  std::vector<WritingCommand> commands = {
      {"eval", ".csv",
       [](const std::string& s, const std::string& in, const std::string& out) {
         return std::vector<std::string>{"eval", s, in, "-o", out};
       },
       {"sys.json", "in.csv"}},
      {"surface", ".csv",
       [](const std::string& s, const std::string&, const std::string& out) {
         return std::vector<std::string>{"surface", s, "service", "food", "--grid", "3", "-o", out};
       },
       {"sys.json"}},
      {"convert", ".fll",
       [](const std::string& s, const std::string&, const std::string& out) {
         return std::vector<std::string>{"convert", s, out, "--to", "fll"};
       },
       {"sys.json"}},
      {"tune", ".json",
       [](const std::string&, const std::string& in, const std::string& out) {
         return std::vector<std::string>{"tune", in, "--target", "food", "--start", "grid:2,gaussmf", "-o", out};
       },
       {"in.csv"}},
  };
  // Without the Python package the command is left out, so that the shared tests still run for all
  // the others.
  if (plotCanDraw()) {
    commands.push_back({"plot", ".png",
                        [](const std::string& s, const std::string& in, const std::string& out) {
                          return std::vector<std::string>{"plot", s, "--explain", "1", in, "-o", out};
                        },
                        {"sys.json", "in.csv"}});
  }
  return commands;
}

// Files of the folder whose names start with ".vondrel": temporary files left behind.
std::vector<std::string> temporaryFiles(const std::filesystem::path& dir) {
  // Looks only at the folder itself, which is where a temporary file beside the output would be.
  // An empty result means that none was left.
  std::vector<std::string> found;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.path().filename().string().starts_with(".vondrel")) found.push_back(entry.path().string());
  return found;
}

// No command writes over a file it reads, whatever name reaches it: the same path, a symbolic
// link, a hard link.
TEST_F(ToolTest, NoCommandWritesOverAFileItReads) {
  const std::string system = readWhole(dataPath("tipper.json")), inputs = "service,food\n5,5\n";
  for (const WritingCommand& command : writingCommands()) {
    for (const std::string& read : command.readFiles) {
      for (const std::string way : {"same path", "symbolic link", "hard link"}) {
        SCOPED_TRACE(command.name + ": " + read + " by its " + way);
        // Written again for each round, so that a round that did damage a file cannot spoil the
        // next one.
        write("sys.json", system);
        write("in.csv", inputs);
        std::string out = path(read);
        if (way != "same path") {
          out = path("out" + command.extension);
          // A link cannot be made over an existing name, and the round before has left one there.
          std::filesystem::remove(out);
          // A symbolic link stores its target as text, and the bare name is looked up in the
          // link's own folder. A hard link is made to the file itself and needs its full path.
          if (way == "symbolic link") std::filesystem::create_symlink(read, out);
          else std::filesystem::create_hard_link(path(read), out);
        } else if (!read.ends_with(command.extension)) {
          // Of the rounds with the same path only eval with in.csv is left, because no other
          // command reads a file with the extension it writes. The links take the right extension,
          // so they cover the other pairs.
          continue;  // plot refuses the name before it looks at the file
        }
        const RunResult r = run(command.args(path("sys.json"), path("in.csv"), out));
        EXPECT_EQ(r.status, 2) << r.err;
        // The message names the file being read, even when the output was given under the name of
        // a link to it.
        EXPECT_NE(r.err.find(read + ", which is being read"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find("(vondrel:usage:outputIsInput)"), std::string::npos) << r.err;
        EXPECT_EQ(readWhole(path("sys.json")), system);
        EXPECT_EQ(readWhole(path("in.csv")), inputs);
        EXPECT_EQ(temporaryFiles(dir_), std::vector<std::string>{});
      }
    }
  }
}

// Every command replaces a regular file whole, keeping its mode, and writes through a pipe and a
// device, which stay what they were.
TEST_F(ToolTest, EveryCommandReplacesAFileWholeAndWritesThroughPipesAndDevices) {
  write("sys.json", readWhole(dataPath("tipper.json")));
  write("in.csv", "service,food\n5,5\n");
  for (const WritingCommand& command : writingCommands()) {
    SCOPED_TRACE(command.name);
    const std::string out = path("out" + command.extension);
    // Only the target changes between the runs of a command, so what they write can be compared.
    const auto args = [&](const std::string& target) { return command.args(path("sys.json"), path("in.csv"), target); };
    // The written bytes, to compare with the ones written elsewhere.
    const RunResult plain = run(args(path("plain" + command.extension)));
    ASSERT_EQ(plain.status, 0) << plain.err;
    const std::string written = readWhole(path("plain" + command.extension));
    ASSERT_FALSE(written.empty());

    // write() takes a name within the folder, so the folder's path and the slash after it are cut
    // off. The file gets old content, which must be gone afterwards.
    write(out.substr(dir_.string().size() + 1), "earlier\n");
    // 0600 differs from the 0644 that a new file often gets, so a file replaced without keeping
    // its mode would be noticed.
    ASSERT_EQ(::chmod(out.c_str(), 0600), 0);
    EXPECT_EQ(run(args(out)).status, 0);
    // Compared inside EXPECT_TRUE, so that a failure does not print both contents, which for plot
    // are binary images.
    EXPECT_TRUE(readWhole(out) == written);
    // The word struct is needed because the function stat has the same name and hides the type.
    struct stat st {};
    ASSERT_EQ(::stat(out.c_str(), &st), 0);
    // The mask drops the bits for the type of file and keeps the permissions.
    EXPECT_EQ(st.st_mode & 07777, 0600u);
    std::filesystem::remove(out);

    ASSERT_EQ(::mkfifo(out.c_str(), 0600), 0);
    // Opening a pipe for writing waits until someone opens it for reading, and run() returns only
    // when the tool has ended. So another process has to be reading before the tool is started.
    const pid_t reader = ::fork();
    ASSERT_GE(reader, 0);
    if (reader == 0) {
      std::ifstream in(out, std::ios::binary);
      // Copies until the tool closes its end of the pipe. The output stream is a temporary that
      // closes with this statement, so its bytes are written before `_exit`, which runs no
      // destructors.
      std::ofstream(path("from-fifo"), std::ios::binary) << in.rdbuf();
      ::_exit(0);
    }
    EXPECT_EQ(run(args(out)).status, 0);
    ::waitpid(reader, nullptr, 0);
    // lstat looks at the name itself and does not follow links. A tool that put a finished file in
    // the place of its target would leave a regular file here instead of the pipe.
    ASSERT_EQ(::lstat(out.c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
    // The reader has been waited for, so its copy is complete when it is compared.
    EXPECT_TRUE(readWhole(path("from-fifo")) == written);
    std::filesystem::remove(out);

    std::filesystem::create_symlink("/dev/null", out);
    EXPECT_EQ(run(args(out)).status, 0);
    // The link has to remain a link and its target a device: the tool must write through both
    // instead of replacing either.
    EXPECT_TRUE(std::filesystem::is_symlink(out));
    EXPECT_TRUE(std::filesystem::is_character_file("/dev/null"));
    std::filesystem::remove(out);
    EXPECT_EQ(temporaryFiles(dir_), std::vector<std::string>{});
  }
}

// Interrupted or killed while Python draws, plot leaves no file and no temporary file, and its
// Python ends with it: no figure appears later.
TEST_F(ToolTest, PlotsPythonEndsWithTheToolAndLeavesNoFile) {
  if (!plotCanDraw()) GTEST_SKIP() << "this build has no Python package";
  write("sys.json", readWhole(dataPath("tipper.json")));
  // An interpreter that says who it is, then is Python.
  write("python", "#!/bin/sh\necho $$ > " + path("python.pid") + "\nexec /usr/bin/python3 \"$@\"\n");
  // The tool starts this script as its interpreter, so it must be executable. The script's exec
  // keeps the process number, so the number it has just written is also that of Python.
  ASSERT_EQ(::chmod(path("python").c_str(), 0755), 0);
  // The first three signals can be handled by the tool, but SIGKILL cannot, so in that round
  // nothing the tool does on its way out can end Python or remove a file.
  for (const int signal : {SIGTERM, SIGINT, SIGHUP, SIGKILL}) {
    SCOPED_TRACE(signal);
    // Otherwise the number from the round before would be read, and the test would watch a process
    // that has already ended.
    std::filesystem::remove(path("python.pid"));
    const std::string out = path("surface.png"), python = "VONDREL_PYTHON=" + path("python");
    std::vector<std::string> all = {VONDREL_TOOL_PATH, "plot", path("sys.json"), "--surface", "service", "food",
                                    "--grid", "3000", "-o", out};
    std::vector<char*> argv;
    for (std::string& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    // The changed entry is put in and an inherited one of the same name is left out, so the tool
    // sees exactly one value for the variable.
    std::vector<std::string> env = {python};
    for (char** e = environ; *e != nullptr; ++e)
      if (!std::string_view(*e).starts_with("VONDREL_PYTHON=")) env.emplace_back(*e);
    std::vector<char*> envp;
    // As with the arguments, the pointers refer into the strings of `env`, which is complete by
    // now and does not change before the start.
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t tool = 0;
    // run() cannot be used because it waits for the tool to end, and this test has to send a
    // signal while the tool is working.
    ASSERT_EQ(posix_spawn(&tool, VONDREL_TOOL_PATH, nullptr, nullptr, argv.data(), envp.data()), 0);
    // Python has started (and is still importing or drawing) when the tool is signalled.
    for (int k = 0; k < 500 && readWhole(path("python.pid")).empty(); ++k) ::usleep(10'000);
    ::usleep(200'000);
    const std::string pidText = readWhole(path("python.pid"));
    // The wait above lasts at most 500 * 10 ms, about five seconds. An empty text after that means
    // Python never started, and there would be no process to watch.
    ASSERT_FALSE(pidText.empty());
    const pid_t child = static_cast<pid_t>(std::stol(pidText));
    ::kill(tool, signal);
    int status = 0;
    ::waitpid(tool, &status, 0);
    // The tool must end by the signal itself, not by an ordinary exit with a status of its own, so
    // that whoever started it can see it was interrupted.
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << status;
    // The child ends (a zombie is ended; its new parent may be slow to reap it).
    auto alive = [child] {
      // Reads the state from Linux's /proc. A missing file or an empty line means that the process
      // is gone.
      std::ifstream stat("/proc/" + std::to_string(child) + "/stat");
      std::string line;
      if (!std::getline(stat, line)) return false;
      // The program's name stands in parentheses and may contain some itself, so the last closing
      // one is taken. The state follows after a blank: in "123 (python3) S 1" the parenthesis is
      // at index 12 and the state at 14.
      const size_t close = line.rfind(')');
      return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
    };
    // Gives the child up to about five seconds to end, since it need not be gone at the moment the
    // tool is.
    for (int k = 0; k < 500 && alive(); ++k) ::usleep(10'000);
    EXPECT_FALSE(alive());
    // Checked after the child has ended, when it can no longer write a figure.
    EXPECT_FALSE(std::filesystem::exists(out));
    EXPECT_EQ(temporaryFiles(dir_), std::vector<std::string>{});
  }
}

}  // namespace
}  // namespace vondrel::io

// A system file too large for the memory the tool may take is a file error with its own
// identifier, not a crash. The address space is limited with setrlimit, which the sanitizers'
// shadow memory does not fit in, so the case runs in the plain builds.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VONDREL_TOOL_TEST_ASAN 1
#endif
#endif
#if !defined(__SANITIZE_ADDRESS__) && !defined(VONDREL_TOOL_TEST_ASAN)
namespace vondrel::io {
namespace {

// The tool may take 96 MiB of address space (it starts in about 25). 25 million one-digit
// parameters (50 MB of text, 100 MB of floats) cannot be read: a file error. 11 million can be
// read, but the system's values cannot all be made after it: a failure after reading, exit 1.
TEST_F(ToolTest, RunningOutOfMemoryIsAFileErrorWhileReadingAndAFailureAfter) {
  struct Case {
    size_t count;
    int status;
    // Only a part of the standard error text, so it can leave out the folder in front of the
    // file's name.
    std::string message;
  };
  const Case cases[] = {
      {25'000'000, 2, "large.json: not enough memory to read the system file (vondrel:file:outOfMemory)"},
      {11'000'000, 1, "(vondrel:host:outOfMemory)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    std::string text = R"({"type": "sugeno", "input": [{"range": [0, 1], "mf": [{"type": "trimf", "params": [0, 0.5, 1]}]}],
"output": [{"range": [0, 1], "mf": [{"type": "linear", "params": [)";
    // Each parameter takes two bytes, a digit and a comma, and the extra 64 hold the closing text.
    // Reserving at once avoids copying the large string while it grows.
    text.reserve(text.size() + 2 * c.count + 64);
    for (size_t i = 0; i < c.count; ++i) text += i == 0 ? "1" : ",1";
    text += R"(]}]}], "rule": [{"antecedent": [1], "consequent": [1]}]})";
    write("large.json", text);
    text = std::string();

    // Forked by hand because the limit has to be set in the new process before the tool replaces
    // it; set in the test program, it would restrict the test itself.
    const pid_t pid = fork();
    ASSERT_NE(pid, -1);
    if (pid == 0) {
      // 96 shifted left by 20 is 96 * 1048576 = 100663296 bytes. It is both the soft and the hard
      // limit, and it stays in force across execl.
      constexpr rlim_t kLimit = rlim_t{96} << 20;
      const rlimit limit{kLimit, kLimit};
      setrlimit(RLIMIT_AS, &limit);
      const int out = open(path("stdout").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      const int err = open(path("stderr").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      // Descriptors 1 and 2 now refer to the files, and they stay open in the tool because execl
      // keeps them.
      dup2(out, 1);
      dup2(err, 2);
      const std::string file = path("large.json");
      // The path appears twice because the second one is the program's own first argument. The end
      // marker needs the cast, since in a variable argument list a bare nullptr does not have the
      // type char*.
      execl(VONDREL_TOOL_PATH, VONDREL_TOOL_PATH, "check", file.c_str(), static_cast<char*>(nullptr));
      // Reached only if the tool could not be started. 127 is neither of the expected statuses, so
      // such a failure cannot pass for a result.
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // Being ended by a signal would be the crash that this test rules out; only after this check
    // does the exit status have a meaning.
    ASSERT_TRUE(WIFEXITED(status)) << "the tool ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), c.status);
    const std::string err = readWhole(path("stderr"));
    EXPECT_NE(err.find(c.message), std::string::npos) << err;
    // Nothing may reach standard output, not even the beginning of a report that memory did not
    // suffice to finish.
    EXPECT_EQ(readWhole(path("stdout")), "");
  }
}

}  // namespace
}  // namespace vondrel::io
#endif
