// fuzzylite reads what `vondrel convert` writes and agrees with vondrel: each example, each
// benchmark system and generated systems of every membership function type are written as FLL
// and as FCL, read by fuzzylite 6 through its importers and evaluated by both on a few rows.
//
// The two integrate a Mamdani output differently: vondrel samples the range at numSamples points
// from end to end, fuzzylite at the midpoints of as many rectangles. As read, the answers agree
// within one sampling step of the range. With fuzzylite's rectangles moved onto vondrel's sample
// points (the range widened by half a step at each end, as the benchmark configures it), they
// agree within the benchmark's tolerance.
#include <gtest/gtest.h>

#include <fl/Headers.h>

#include <cmath>
#include <cstdlib>
#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>

#include "bench/agreement.h"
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

// The crisp outputs of kRows rows given column by column, with kSamples samples and no diagnostics.
Matrix evaluated(const SystemDescription& s, const std::vector<float>& inputs) {
  EvaluateOptions options;
  options.numSamples = kSamples;
  options.diagnostics = {DiagnosticMode::off, DiagnosticMode::off, DiagnosticMode::off};
  return System(s).evaluate(inputs, kRows, s.input.size(), Layout::columnMajor, options).crispOutputs();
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
    expectAgreement(s, *fll, inputs, ours, "FLL", oneStep);
    sampleAtVondrelsPoints(s, *fll);
    expectAgreement(s, *fll, inputs, ours, "FLL sampled at vondrel's points", bench::kAgreementShare);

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
// as FLL and as FCL on rows given in its own data format, and agrees within one sampling step
// (for FCL, of the 100 rectangles it integrates with when a file gives no resolution).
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
      const double share = std::string(format) == "fll" ? 1.0 / (kSamples - 1) : 1.0 / 100;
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

}  // namespace
}  // namespace vondrel::formats
