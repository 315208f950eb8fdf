// A program that embeds vondrel as its users do, through the installed headers and library only:
// it evaluates a system given as text in memory and checks the exact answer, the same with a
// membership function of its own (<vondrel/functions.h>), checks that a bad system is refused
// with an identified error, then evaluates the system file named on its
// command line for the rows on standard input and prints the crisp outputs as `vondrel eval`
// prints them (CSV, each number the shortest text of its single).
//
//   consumer SYSTEM.json < ROWS     (rows of numbers separated by blanks)
//   consumer --version
#include <vondrel/functions.h>
#include <vondrel/version.h>
#include <vondrel/vondrel.h>

// The library's targets give a user's program its public headers alone: the rooms behind them
// (formats/, api/, the host's runtime/) are not on the include path, even with the source tree
// taken in.
#if __has_include("formats/system_file.h") || __has_include("api/prepared.h") || __has_include("runtime/runtime.h")
#error "the library's targets expose more than its public headers"
#endif

#include <charconv>
#include <cstdio>
#include <iostream>
#include <span>
#include <string>
#include <vector>

namespace {

// One input, one constant output, one rule that fires fully anywhere in the range: the weighted
// average of the rule outputs is exactly the constant.
constexpr const char* kSystemText = R"({
  "type": "sugeno",
  "input": [{"name": "x", "range": [0, 1], "mf": [{"name": "all", "type": "trapmf", "params": [-1, 0, 1, 2]}]}],
  "output": [{"name": "y", "range": [0, 10], "mf": [{"name": "c", "type": "constant", "params": [7.5]}]}],
  "rule": [{"antecedent": [1], "consequent": [1]}]
})";

// The same system with its only term a function of the program's own, of degree one anywhere.
std::string withOwnTerm() {
  std::string text = kSystemText;
  text.replace(text.find("\"trapmf\""), 8, "\"everywheremf\"");
  return text;
}

int fail(const std::string& what) {
  std::cerr << "consumer: " << what << "\n";
  return 1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return fail("usage: consumer SYSTEM.json < ROWS");
  if (std::string(argv[1]) == "--version") {
    std::cout << "vondrel " << VONDREL_VERSION << "\n";
    return 0;
  }
  try {
    const vondrel::System inMemory = vondrel::System::fromJson(kSystemText, "<memory>");
    const float x = 0.25f;
    const vondrel::Evaluation e = inMemory.evaluate(std::vector<float>{x});
    if (e.crispOutputs().rows != 1 || e.crispOutputs()(0, 0) != 7.5f) return fail("the system in memory did not give 7.5");
    const vondrel::FunctionScope functions({{"everywheremf", [](std::span<const vondrel::Array>, int) {
                                               return std::vector<vondrel::Array>{vondrel::Array::scalar(1.0)};
                                             }}});
    const vondrel::Evaluation own = vondrel::System::fromJson(withOwnTerm(), "<memory>").evaluate(std::vector<float>{x});
    if (own.crispOutputs()(0, 0) != 7.5f) return fail("the system with a function of its own did not give 7.5");
  } catch (const vondrel::Error& e) {
    return fail("the system in memory was refused: " + e.message() + " (" + e.identifier() + ")");
  }

  // Errors cross the library boundary as vondrel::Error with their identifiers.
  try {
    (void)vondrel::System::fromJson("{\"type\": ", "<broken>");
    return fail("a broken system text was accepted");
  } catch (const vondrel::Error& e) {
    if (e.identifier().rfind("vondrel:", 0) != 0) return fail("an error without an identifier: " + e.message());
  }

  try {
    const vondrel::System system = vondrel::System::fromFile(argv[1]);
    const size_t cols = system.numInputs();
    std::vector<float> values;
    for (float v; std::cin >> v;) values.push_back(v);
    if (cols == 0 || values.size() % cols != 0) return fail("the rows on standard input do not fit the system");
    const size_t rows = values.size() / cols;
    const vondrel::Evaluation e = system.evaluate(values, rows, cols, vondrel::Layout::rowMajor);
    const vondrel::Matrix& y = e.crispOutputs();
    char text[64];
    for (int32_t r = 0; r < y.rows; ++r) {
      std::string line;
      for (int32_t c = 0; c < y.cols; ++c) {
        if (c > 0) line += ',';
        line.append(text, std::to_chars(text, text + sizeof text, y(r, c)).ptr);
      }
      std::cout << line << "\n";
    }
  } catch (const vondrel::Error& e) {
    return fail(e.message() + " (" + e.identifier() + ")");
  }
  return 0;
}
