// "vondrel tune" run as a separate program: the tuned system file, the history and the table it
// writes (the errors they report are those of the written system, evaluated afterwards), the
// system-file start tuned by search, and the refusals with their identifiers and exit statuses
// (those of the options with the words every command's parser uses).
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <vondrel/tune.h>

namespace {

namespace fs = std::filesystem;

struct Outcome {
  int status = -1;
  std::string out, err;
};

std::string slurp(const fs::path& p) {
  std::ifstream in(p);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string example(const std::string& name) { return std::string(VONDREL_EXAMPLES_DIR) + "/" + name; }
std::string testData(const std::string& name) { return std::string(VONDREL_TEST_DATA_DIR) + "/" + name; }

class TuneCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vondrel-tune-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string path(const std::string& name) const { return (dir_ / name).string(); }

  // The tool with `args` (no argument holds a quote), its standard output and error to files.
  Outcome run(const std::vector<std::string>& args) const {
    std::string command = std::string("'") + VONDREL_TOOL_PATH + "'";
    for (const std::string& a : args) command += " '" + a + "'";
    command += " >'" + path("out") + "' 2>'" + path("err") + "' </dev/null";
    const int status = std::system(command.c_str());
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, slurp(path("out")), slurp(path("err"))};
  }

  fs::path dir_;
};

std::vector<std::vector<std::string>> csvRows(const std::string& text) {
  std::vector<std::vector<std::string>> rows;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> fields;
    std::istringstream f(line);
    for (std::string field; std::getline(f, field, ',');) fields.push_back(field);
    if (!line.empty() && line.back() == ',') fields.emplace_back();
    rows.push_back(fields);
  }
  return rows;
}

// The examples of a CSV file with a header, the target named.
vondrel::Dataset readExamples(const std::string& file, const std::string& target) {
  const auto rows = csvRows(slurp(file));
  vondrel::Dataset d;
  d.targetName = target;
  const std::vector<std::string>& header = rows[0];
  const size_t n = rows.size() - 1;
  d.inputs.rows = static_cast<int32_t>(n);
  for (size_t c = 0; c < header.size(); ++c) {
    std::vector<float> column;
    for (size_t r = 1; r < rows.size(); ++r) column.push_back(std::strtof(rows[r][c].c_str(), nullptr));
    if (header[c] == target) {
      d.target = column;
    } else {
      d.inputNames.push_back(header[c]);
      d.inputs.values.insert(d.inputs.values.end(), column.begin(), column.end());
    }
  }
  d.inputs.cols = static_cast<int32_t>(d.inputNames.size());
  return d;
}

double rmseOf(const vondrel::System& system, const vondrel::Dataset& d) {
  vondrel::EvaluateOptions o;
  o.diagnostics = {vondrel::DiagnosticMode::off, vondrel::DiagnosticMode::off, vondrel::DiagnosticMode::off};
  const vondrel::Evaluation e = system.evaluate(d.inputs.values, static_cast<size_t>(d.inputs.rows), d.inputNames,
                                                vondrel::Layout::columnMajor, o);
  return vondrel::rootMeanSquareError(e.crispOutputs().values, d.target);
}

// The worked example of the documentation, shortened: the tuned file's errors, evaluated
// afterwards, are exactly the history's at the kept epoch, and the table says what was done.
TEST_F(TuneCommand, WritesTheTunedSystemItsHistoryAndTable) {
  const std::string training = example("mackey-glass-training.csv"), checking = example("mackey-glass-checking.csv");
  const Outcome o = run({"tune", training, "--target", "x_t_plus_6", "--start", "grid:2,gbellmf", "--validation",
                         checking, "--epochs", "15", "-o", path("tuned.json"), "--history", path("history.csv")});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  EXPECT_NE(o.out.find("training RMSE"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("validation RMSE"), std::string::npos) << o.out;
  EXPECT_NE(o.out.find("hybrid, 104 parameters, 15 epochs"), std::string::npos) << o.out;

  const auto history = csvRows(slurp(path("history.csv")));
  ASSERT_EQ(history.size(), 17u);  // the header, the start and 15 epochs
  EXPECT_EQ(history[0], (std::vector<std::string>{"epoch", "training_rmse", "validation_rmse", "step_size",
                                                  "evaluations", "seconds"}));
  size_t best = 1;
  for (size_t r = 1; r < history.size(); ++r)
    if (std::stod(history[r][2]) < std::stod(history[best][2])) best = r;
  const vondrel::System tuned = vondrel::System::fromFile(path("tuned.json"));
  EXPECT_EQ(rmseOf(tuned, readExamples(training, "x_t_plus_6")), std::stod(history[best][1]));
  EXPECT_EQ(rmseOf(tuned, readExamples(checking, "x_t_plus_6")), std::stod(history[best][2]));
  EXPECT_NE(o.out.find("tuned (epoch " + history[best][0] + ")"), std::string::npos) << o.out;
}

// A system file as the start, its inputs taken from the header by name (in another order and
// among other columns), tuned by search.
TEST_F(TuneCommand, TunesASystemFileBySearch) {
  std::ofstream(path("rows.csv")) << "food,id,service,tip\n"
                                     "1,1,2,8\n8,2,3,14\n5,3,9,22\n2,4,7,16\n9,5,9,25\n4,6,1,7\n";
  const Outcome o = run({"tune", path("rows.csv"), "--target", "tip", "--start", example("tipper.json"), "--epochs",
                         "3", "-o", path("tuned.json")});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.out.find("search, "), std::string::npos) << o.out;
  EXPECT_EQ(vondrel::System::fromFile(path("tuned.json")).inputNames(),
            vondrel::System::fromFile(example("tipper.json")).inputNames());
}

TEST_F(TuneCommand, RefusesWithIdentifiersAndStatuses) {
  std::ofstream(path("bare.csv")) << "1,2\n3,4\n";
  std::ofstream(path("rows.csv")) << "a,b,y\n1,2,3\n2,3,5\n";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string words;
  };
  const std::string rows = path("rows.csv"), out = path("out.json");
  const Case cases[] = {
      {{"tune", rows, "--target", "z", "--start", "grid:2,gaussmf", "-o", out}, 2,
       "has no column \"z\" (--target); its columns: \"a\", \"b\", \"y\" (vondrel:file:columnNames)"},
      {{"tune", path("bare.csv"), "--target", "y", "--start", "grid:2,gaussmf", "-o", out}, 2, "(vondrel:file:noHeader)"},
      {{"tune", rows, "--target", "y", "--start", "grid:2,smf", "-o", out}, 2, "(vondrel:tune:badStart)"},
      {{"tune", rows, "--target", "y", "--start", "grid:2,gaussmf", "--method", "hybrid", "--epochs", "-1", "-o", out}, 2,
       "--epochs: expected a whole number from 0 to 2147483647, found \"-1\" (vondrel:usage:badValue)"},
      {{"tune", rows, "--target", "y", "--start", "grid:2,gaussmf", "--step", "0", "-o", out}, 2,
       "--step: expected a positive number, found \"0\" (vondrel:usage:badValue)"},
      {{"tune", rows, "--target", "y", "--start", "grid:2,gaussmf", "--tune-weights=yes", "-o", out}, 2,
       "--tune-weights takes no value (vondrel:usage:badValue)"},
      {{"tune", rows, rows, "--target", "y", "--start", "grid:2,gaussmf", "-o", out}, 2,
       "(vondrel:usage:extraArgument)"},
      // A start system with problems is refused with every one of them, as check lists them.
      {{"tune", rows, "--target", "y", "--start", testData("problems.json"), "-o", out}, 1,
       "rule 2: the antecedent has 0 entries"},
      {{"tune", rows, "--target", "y", "--start", example("tipper.json"), "-o", out}, 2,
       "the training data has no column \"service\" for input 1 of the system (its columns: a, b) "
       "(vondrel:tune:missingInput)"},
      {{"tune", rows, "--target", "y", "--start", "grid:2,gaussmf"}, 2, "-o FILE is required"},
      {{"tune", rows, "--target", "y", "--start", "grid:2,gaussmf", "-o", rows}, 2, "(vondrel:usage:outputIsInput)"},
      // The system and the history are two files, or neither is written.
      {{"tune", rows, "--target", "y", "--start", "grid:2,gaussmf", "-o", out, "--history", out}, 2,
       "--history " + out + ": that is -o " + out + ", which is written too"},
      {{"tune", rows, "--target", "y", "--start", "grid:2,gaussmf", "--frobnicate", "-o", out}, 2,
       "unknown option \"--frobnicate\" (vondrel:usage:unknownOption)\nrun \"vondrel tune --help\" for usage"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.words);
    const Outcome o = run(c.args);
    EXPECT_EQ(o.status, c.status);
    EXPECT_NE(o.err.find(c.words), std::string::npos) << o.err;
  }
  EXPECT_FALSE(fs::exists(out)) << "a refused run wrote a system";
}

}  // namespace
