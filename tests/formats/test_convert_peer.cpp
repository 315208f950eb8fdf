// fuzzylite reads what `vondrel convert` writes and agrees with vondrel, and vondrel reads what
// fuzzylite ships and agrees with it: each example, each benchmark system and generated systems
// of every membership function type are written as FLL and as FCL, read by fuzzylite 6 through
// its importers and its program and evaluated by both; fuzzylite's own examples (read where
// Debian installs them) are converted and evaluated by both on 2,000 rows; and every term class
// of one variable gives fuzzylite's degrees at its break points and between them.
//
// The two integrate a Mamdani output differently: vondrel samples the range at numSamples points
// from end to end, fuzzylite at the midpoints of as many rectangles. The FLL vondrel writes has
// each output range half a sample step wider at both ends, so that fuzzylite integrates at
// vondrel's sample points: the answers agree within the benchmark's tolerance. FCL has no
// resolution, and fuzzylite integrates it over the range as written: the answers agree within
// one sampling step. A file of fuzzylite's agrees within one sampling step as read, and within
// the tolerance when its ranges are read at fuzzylite's integration points (--fuzzylite-points)
// and evaluated with the file's resolution as the number of samples.
#include <gtest/gtest.h>

#include <fl/Headers.h>

#include <cmath>
#include <cstdlib>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <random>
#include <string>

#include "bench/agreement.h"
#include "formats/convert.h"
#include "formats/fcl.h"
#include "formats/fll.h"
#include "formats/system_file.h"
#include "include/vondrel/vondrel.h"
#include "tests/formats/convert_systems.h"

namespace vondrel::formats {
namespace {


constexpr int kSamples = 201;
constexpr int32_t kRows = 6;

std::vector<SystemDescription> systems() {
  const std::string root = VONDREL_SOURCE_DIR;
  std::vector<SystemDescription> out;
  for (const char* file : {"/examples/tipper.json", "/examples/sugeno.json", "/bench/systems/mamdani-small.json",
                           "/bench/systems/mamdani-large.json", "/bench/systems/sugeno-small.json",
                           "/bench/systems/sugeno-large.json"})
    out.push_back(loadSystemFile(root + file));
  // fuzzylite's other integral defuzzifiers pick samples differently; the centroid and the
  // weighted ones are compared.
  for (const SystemDescription& s : testing::generatedSystems())
    if (s.defuzzMethod == "centroid" || s.type == "sugeno") out.push_back(s);
  out.push_back(testing::generatedSystem(true, {"prod", "sum", "prod", "sum", "centroid"}));
  out.push_back(testing::generatedSystem(true, {"min", "probor", "min", "probor", "centroid"}));
  return out;
}

// Rows spread over every input's range, a different spread for each input.
std::vector<float> rowsByColumn(const SystemDescription& s) {
  constexpr float kShares[kRows] = {0.07f, 0.23f, 0.41f, 0.58f, 0.76f, 0.94f};
  std::vector<float> values;
  for (size_t k = 0; k < s.input.size(); ++k)
    for (int32_t r = 0; r < kRows; ++r) {
      const float lo = s.input[k].range[0], hi = s.input[k].range[1];
      values.push_back(lo + kShares[(static_cast<size_t>(r) + 2 * k) % kRows] * (hi - lo));
    }
  return values;
}

// Moves fuzzylite's integration points of every Mamdani output onto vondrel's sample points.
void sampleAtVondrelsPoints(const SystemDescription& s, fl::Engine& engine) {
  for (size_t o = 0; o < s.output.size(); ++o) {
    fl::OutputVariable* v = engine.getOutputVariable(o);
    auto* integral = dynamic_cast<fl::IntegralDefuzzifier*>(v->getDefuzzifier());
    if (integral == nullptr) continue;
    const double lo = s.output[o].range[0], hi = s.output[o].range[1];
    const double halfStep = (hi - lo) / (kSamples - 1) / 2;
    v->setRange(lo - halfStep, hi + halfStep);
    integral->setResolution(kSamples);
  }
}

// The crisp outputs of rows given column by column (kRows unless told), with kSamples samples
// (unless told) and no diagnostics.
Matrix evaluated(const SystemDescription& s, const std::vector<float>& inputs, size_t rows = kRows,
                 int samples = kSamples) {
  EvaluateOptions options;
  options.numSamples = samples;
  options.diagnostics = {DiagnosticMode::off, DiagnosticMode::off, DiagnosticMode::off};
  return System(s).evaluate(inputs, rows, s.input.size(), Layout::columnMajor, options).crispOutputs();
}

void expectAgreement(const SystemDescription& s, fl::Engine& engine, const std::vector<float>& inputs,
                     const Matrix& ours, const std::string& format, double share) {
  ASSERT_EQ(engine.numberOfInputVariables(), s.input.size());
  ASSERT_EQ(engine.numberOfOutputVariables(), s.output.size());
  const float* crisp = ours.values.data();
  for (int32_t r = 0; r < kRows; ++r) {
    for (size_t k = 0; k < s.input.size(); ++k)
      engine.getInputVariable(k)->setValue(inputs[k * kRows + static_cast<size_t>(r)]);
    engine.process();
    for (size_t o = 0; o < s.output.size(); ++o) {
      const double theirs = engine.getOutputVariable(o)->getValue();
      const double mine = crisp[static_cast<size_t>(r) + o * kRows];
      const double span = static_cast<double>(s.output[o].range[1]) - s.output[o].range[0];
      EXPECT_LE(std::fabs(mine - theirs), share * span)
          << s.name << " as " << format << ", row " << r + 1 << ", output " << o + 1 << ": vondrel " << mine
          << ", fuzzylite " << theirs;
    }
  }
}

TEST(ConvertPeer, FuzzyliteReadsTheWrittenFllAndFclAndAgrees) {
  for (const SystemDescription& s : systems()) {
    SCOPED_TRACE(s.name + " " + s.defuzzMethod);
    const std::vector<float> inputs = rowsByColumn(s);
    const Matrix ours = evaluated(s, inputs);

    ConversionNotes notes;
    const double oneStep = 1.0 / (kSamples - 1);
    std::unique_ptr<fl::Engine> fll(fl::FllImporter().fromString(writeFll(s, kSamples, notes)));
    expectAgreement(s, *fll, inputs, ours, "FLL", bench::kAgreementShare);

    std::unique_ptr<fl::Engine> fcl(fl::FclImporter().fromString(writeFcl(s, notes)));
    // FCL has no resolution; fuzzylite reads it with its own, which is set to the FLL's here.
    for (size_t o = 0; o < fcl->numberOfOutputVariables(); ++o)
      if (auto* integral = dynamic_cast<fl::IntegralDefuzzifier*>(fcl->getOutputVariable(o)->getDefuzzifier()))
        integral->setResolution(kSamples);
    expectAgreement(s, *fcl, inputs, ours, "FCL", oneStep);
    sampleAtVondrelsPoints(s, *fcl);
    expectAgreement(s, *fcl, inputs, ours, "FCL sampled at vondrel's points", bench::kAgreementShare);
  }
}

// The fuzzylite program, as a user runs it, reads the files too: it evaluates the examples written
// as FLL and as FCL on rows given in its own data format, and agrees within the tolerance for FLL
// and within one sampling step for FCL (of the 100 rectangles it integrates with when a file gives
// no resolution).
TEST(ConvertPeer, TheFuzzyliteProgramReadsTheWrittenFiles) {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("vondrel-peer-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  for (const SystemDescription& s : {systems()[0], systems()[1]}) {
    const std::vector<float> inputs = rowsByColumn(s);
    {
      std::ofstream rows(dir / "rows.fld");
      for (int32_t r = 0; r < kRows; ++r) {
        for (size_t k = 0; k < s.input.size(); ++k) rows << (k ? " " : "") << inputs[k * kRows + static_cast<size_t>(r)];
        rows << "\n";
      }
    }
    const Matrix ours = evaluated(s, inputs);
    ConversionNotes notes;
    for (const char* format : {"fll", "fcl"}) {
      SCOPED_TRACE(s.name + " as " + format);
      const std::filesystem::path file = dir / (std::string("system.") + format), out = dir / "out.fld";
      std::ofstream(file) << (std::string(format) == "fll" ? writeFll(s, kSamples, notes) : writeFcl(s, notes));
      std::filesystem::remove(out);
      const std::string command = std::string(VONDREL_FUZZYLITE_PROGRAM) + " -i " + file.string() + " -if " + format +
                                  " -o " + out.string() + " -of fld -d " + (dir / "rows.fld").string() +
                                  " -decimals 9 -dheader false -dinputs false > /dev/null 2>&1";
      ASSERT_EQ(std::system(command.c_str()), 0) << command;
      std::ifstream in(out);
      const double share = std::string(format) == "fll" ? bench::kAgreementShare : 1.0 / 100;
      for (int32_t r = 0; r < kRows; ++r)
        for (size_t o = 0; o < s.output.size(); ++o) {
          double theirs = 0;
          ASSERT_TRUE(in >> theirs) << "row " << r + 1;
          const double mine = ours.values.data()[static_cast<size_t>(r) + o * kRows];
          const double span = static_cast<double>(s.output[o].range[1]) - s.output[o].range[0];
          EXPECT_LE(std::fabs(mine - theirs), share * span) << "row " << r + 1 << ": vondrel " << mine << ", fuzzylite " << theirs;
        }
    }
  }
  std::filesystem::remove_all(dir);
}


// ---- fuzzylite's files, and its term classes -----------------------------------------------------

// Runs the fuzzylite program on a system file and rows of its data format, returning its outputs
// row by row.
std::vector<std::vector<double>> peerOutputs(const std::filesystem::path& file, const std::filesystem::path& rows,
                                             const std::filesystem::path& out) {
  std::filesystem::remove(out);
  const std::string format = file.extension() == ".fcl" ? "fcl" : "fll";
  const std::string command = std::string(VONDREL_FUZZYLITE_PROGRAM) + " -i " + file.string() + " -if " + format +
                              " -o " + out.string() + " -of fld -d " + rows.string() +
                              " -decimals 12 -dheader false -dinputs false > /dev/null 2>&1";
  EXPECT_EQ(std::system(command.c_str()), 0) << command;
  std::vector<std::vector<double>> lines;
  std::ifstream in(out);
  for (std::string line; std::getline(in, line);) {
    std::istringstream values(line);
    std::vector<double> row;
    for (std::string v; values >> v;) row.push_back(v == "nan" || v == "-nan" ? std::nan("") : std::stod(v));
    lines.push_back(row);
  }
  return lines;
}

// 2,000 rows spread over every input's range, each value a single written with all the digits of
// its double, so that both programs read the same numbers.
std::vector<float> spreadRows(const SystemDescription& s, size_t rows, const std::filesystem::path& file) {
  std::mt19937 generator(27);
  std::vector<float> values(rows * s.input.size());
  for (size_t k = 0; k < s.input.size(); ++k)
    for (size_t r = 0; r < rows; ++r) {
      const float lo = s.input[k].range[0], hi = s.input[k].range[1];
      values[k * rows + r] = lo + (hi - lo) * (static_cast<float>(generator() % 4096) / 4096.0f);
    }
  std::ofstream out(file);
  out.precision(17);
  for (size_t r = 0; r < rows; ++r) {
    for (size_t k = 0; k < s.input.size(); ++k) out << (k ? " " : "") << static_cast<double>(values[k * rows + r]);
    out << "\n";
  }
  return values;
}

// The largest difference between vondrel's outputs and fuzzylite's, as a share of each output's
// range, over the rows where fuzzylite's is a number (it gives nan where no rule fires).
double largestShare(const SystemDescription& s, const Matrix& ours, const std::vector<std::vector<double>>& theirs) {
  double largest = 0;
  EXPECT_EQ(theirs.size(), static_cast<size_t>(ours.rows));
  for (size_t r = 0; r < theirs.size() && r < static_cast<size_t>(ours.rows); ++r)
    for (size_t o = 0; o < s.output.size(); ++o) {
      if (std::isnan(theirs[r][o])) continue;
      const double span = static_cast<double>(s.output[o].range[1]) - s.output[o].range[0];
      largest = std::max(largest, std::fabs(ours(static_cast<int32_t>(r), static_cast<int32_t>(o)) - theirs[r][o]) / span);
    }
  return largest;
}

// Where Debian installs fuzzylite's examples; those of one variable's terms convert, those that
// read an output in a rule or use a Function term are refused.
constexpr const char* kShippedExamples = "/usr/share/doc/fuzzylite/examples";
struct ShippedExample {
  const char* system;
  bool converts;
};
constexpr ShippedExample kShipped[] = {
    {"mamdani/AllTerms", true},         {"mamdani/Laundry", false},
    {"mamdani/ObstacleAvoidance", true}, {"mamdani/SimpleDimmer", true},
    {"mamdani/SimpleDimmerChained", false}, {"mamdani/SimpleDimmerInverse", false},
    {"takagi-sugeno/ObstacleAvoidance", true}, {"takagi-sugeno/SimpleDimmer", true},
    {"takagi-sugeno/approximation", false},
};

// The rectangles fuzzylite integrates the first Mamdani output of a file with (100 for FCL).
int peerResolution(const std::filesystem::path& file) {
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  std::unique_ptr<fl::Engine> engine(file.extension() == ".fcl" ? fl::FclImporter().fromString(text.str())
                                                                 : fl::FllImporter().fromString(text.str()));
  auto* integral = dynamic_cast<fl::IntegralDefuzzifier*>(engine->getOutputVariable(0)->getDefuzzifier());
  return integral != nullptr ? integral->getResolution() : 0;
}

// Each of fuzzylite's shipped Mamdani and Takagi-Sugeno files present: converted, evaluated on
// 2,000 rows by vondrel and by the fuzzylite program; within one sampling step as read, within the
// tolerance at fuzzylite's integration points; the others refused.
TEST(ConvertPeer, FuzzylitesShippedExamplesConvertAndAgree) {
  constexpr size_t kShippedRows = 2000;
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("vondrel-shipped-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  size_t present = 0;
  for (const ShippedExample& example : kShipped)
    for (const char* extension : {".fll", ".fcl"}) {
      const std::filesystem::path file = std::string(kShippedExamples) + "/" + example.system + extension;
      if (!std::filesystem::exists(file)) continue;
      ++present;
      SCOPED_TRACE(file.string());
      std::ifstream in(file);
      std::stringstream text;
      text << in.rdbuf();
      const SystemFormat format = std::string(extension) == ".fll" ? SystemFormat::fll : SystemFormat::fcl;
      ConversionNotes notes;
      if (!example.converts) {
        EXPECT_THROW(readSystemText(text.str(), file.string(), format, notes), SystemError);
        continue;
      }
      const SystemDescription read = readSystemText(text.str(), file.string(), format, notes);
      const std::vector<float> rows = spreadRows(read, kShippedRows, dir / "rows.fld");
      const std::vector<std::vector<double>> theirs = peerOutputs(file, dir / "rows.fld", dir / "out.fld");
      EXPECT_LE(largestShare(read, evaluated(read, rows, kShippedRows, 101), theirs), 1.0 / 100);
      if (read.type != "mamdani") continue;
      const SystemDescription atPoints = readSystemText(text.str(), file.string(), format, notes, true);
      const Matrix ours = evaluated(atPoints, rows, kShippedRows, peerResolution(file));
      EXPECT_LE(largestShare(atPoints, ours, theirs), bench::kAgreementShare);
    }
  std::filesystem::remove_all(dir);
  if (present == 0) GTEST_SKIP() << "fuzzylite's examples are not installed in " << kShippedExamples;
}

// Every term class of one variable, at its break points and between them, gives fuzzylite's
// degrees (fuzzylite computes in double precision, vondrel in single). The parameters and the
// points are dyadic, so that both read the same numbers.
TEST(ConvertPeer, EveryTermClassGivesFuzzylitesDegrees) {
  const char* terms[] = {
      "Triangle 0 0 1", "Triangle 0 1 1", "Triangle 0.5 0.5 0.5", "Triangle 0 0.5 1", "Triangle 0 0.5 1 0.5",
      "Trapezoid 0 0 0.5 1", "Trapezoid 0 0.5 1 1", "Trapezoid 0.5 0.5 0.5 0.5", "Trapezoid -inf -inf 0.25 0.75",
      "Trapezoid 0.25 0.75 inf inf", "Trapezoid 0 0.25 0.5 1 0.25", "Rectangle 0.25 0.75", "Rectangle 0.75 0.25",
      "Ramp 0.25 0.75", "Ramp 0.75 0.25", "Ramp 0.5 0.5", "Ramp 0.25 0.75 0.5", "Ramp 0.75 0.25 0.5",
      "Gaussian 0.5 0.125", "GaussianProduct 0.5 0.125 0.25 0.25", "Bell 0.5 0.25 3", "Bell 0.5 0.25 0",
      "Sigmoid 0.5 -20", "Sigmoid 0.5 0", "SigmoidDifference 0.25 16 32 0.75", "SigmoidProduct 0.25 16 -8 0.75",
      "PiShape 0 0.5 0.5 1", "SShape 0.25 0.75", "ZShape 0.25 0.75", "ZShape 0.5 0.5", "Binary 0.5 inf",
      "Binary 0.5 -inf", "Binary 0.5 0.5", "Binary 0.5 1 0.25", "Concave 0.875 0.25", "Concave 0.25 0.875",
      "Concave 0.5 0.5", "Concave 0 1 0.5", "Cosine 0.5 0.625", "Cosine 0.5 0.625 0.5", "Cosine 0.5 -1",
      "Spike 0.5 0.375", "Spike 0.5 0.375 0.25", "Discrete 0 0 0.25 1 0.5 0.5 0.75 1 1 0",
      "Discrete 0 0.25 0.5 0.25 0.5 1 1 0.5", "Discrete 0.375 0.75", "Discrete 0 0 1 1 0.25",
  };
  std::vector<float> points;
  for (int i = -32; i <= 96; ++i) points.push_back(static_cast<float>(i) / 64.0f);
  for (const char* term : terms) {
    SCOPED_TRACE(term);
    const std::string fll = std::string("Engine: e\nInputVariable: x\n  range: 0 1\n  term: t ") + term +
                            "\nOutputVariable: y\n  range: 0 1\n  aggregation: Maximum\n  defuzzifier: Centroid 100\n"
                            "  term: p Triangle 0 0.5 1\nRuleBlock:\n  rule: if x is t then y is p\n";
    ConversionNotes notes;
    const Degrees ours = System(readFll(fll, "t.fll", notes)).membership("x", "t", points);
    const std::string_view line(term);
    const size_t blank = line.find(' ');
    std::unique_ptr<fl::Term> theirs(fl::FactoryManager::instance()->term()->constructObject(std::string(line.substr(0, blank))));
    theirs->configure(std::string(line.substr(blank + 1)));
    for (size_t k = 0; k < points.size(); ++k) {
      const double expected = theirs->membership(points[k]);
      if (std::isnan(expected)) EXPECT_TRUE(std::isnan(ours.values[k])) << "x = " << points[k];
      else EXPECT_NEAR(ours.values[k], expected, 1e-6) << "x = " << points[k];
    }
  }
}

}  // namespace
}  // namespace vondrel::formats
