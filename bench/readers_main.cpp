// The system readers over growing rule counts, side by side with fuzzylite's importers: a system
// of four inputs of seven terms and one output, with 10^3 to 10^6 rules of four conditions each,
// written by vondrel as a JSON system file (rule texts), as FLL and as FCL, and read back from
// memory. Bytes per second is the file's size over the time to read it; a reader linear in its
// input keeps the same rate for every rule count.
#include <benchmark/benchmark.h>

#include <fl/Headers.h>

#include <map>
#include <memory>
#include <string>
#include <utility>

#include "formats/convert.h"
#include "include/vondrel/vondrel.h"

namespace vondrel::bench {
namespace {

constexpr size_t kInputs = 4;
constexpr size_t kTerms = 7;

std::vector<MembershipDescription> terms() {
  std::vector<MembershipDescription> out;
  for (size_t j = 0; j < kTerms; ++j) {
    const float a = static_cast<float>(j) / kTerms;
    std::string name = "t";
    name += std::to_string(j);
    out.push_back({name, "trimf", {a, a + 0.5f / kTerms, a + 1.0f / kTerms}});
  }
  return out;
}

// The system of `rules` rules, the conditions and conclusions drawn from a fixed sequence.
SystemDescription system(size_t rules) {
  SystemDescription s{"readers", "mamdani", "min", "max", "centroid", "min", "max", {}, {}, {}};
  for (size_t k = 0; k < kInputs; ++k) {
    std::string name = "x";
    name += std::to_string(k);
    s.input.push_back({name, {0.0f, 1.0f}, terms()});
  }
  s.output.push_back({"y", {0.0f, 1.0f}, terms()});
  uint64_t state = 7;
  const auto next = [&state] {
    state = state * 6364136223846793005u + 1442695040888963407u;
    return static_cast<float>((state >> 33) % kTerms + 1);
  };
  for (size_t r = 0; r < rules; ++r) {
    RuleDescription rule;
    for (size_t k = 0; k < kInputs; ++k) rule.antecedent.push_back(next());
    rule.consequent.push_back(next());
    s.rule.push_back(rule);
  }
  return s;
}

// The text of the system of `rules` rules in a format, written once per run.
const std::string& text(size_t rules, formats::SystemFormat format) {
  static std::map<std::pair<size_t, formats::SystemFormat>, std::string> texts;
  auto [at, inserted] = texts.try_emplace({rules, format});
  if (inserted) {
    formats::ConversionNotes notes;
    at->second = formats::writeSystemText(system(rules), format, 101, notes);
  }
  return at->second;
}

void ours(benchmark::State& state, formats::SystemFormat format) {
  const size_t rules = static_cast<size_t>(state.range(0));
  const std::string& t = text(rules, format);
  for (auto _ : state) {
    formats::ConversionNotes notes;
    const SystemDescription s = formats::readSystemText(t, "bench", format, notes);
    if (s.rule.size() != rules) state.SkipWithError("a rule was lost");
    benchmark::DoNotOptimize(s.rule.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(t.size()));
  state.counters["MB"] = static_cast<double>(t.size()) / 1e6;
}

void peer(benchmark::State& state, formats::SystemFormat format) {
  const size_t rules = static_cast<size_t>(state.range(0));
  const std::string& t = text(rules, format);
  for (auto _ : state) {
    std::unique_ptr<fl::Engine> engine(format == formats::SystemFormat::fll ? fl::FllImporter().fromString(t)
                                                                            : fl::FclImporter().fromString(t));
    if (engine->getRuleBlock(0)->numberOfRules() != rules) state.SkipWithError("a rule was lost");
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(t.size()));
  state.counters["MB"] = static_cast<double>(t.size()) / 1e6;
}

void rulesFrom1000To1000000(benchmark::internal::Benchmark* b) {
  b->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK_CAPTURE(ours, json, formats::SystemFormat::json)->Apply(rulesFrom1000To1000000);
BENCHMARK_CAPTURE(ours, fll, formats::SystemFormat::fll)->Apply(rulesFrom1000To1000000);
BENCHMARK_CAPTURE(peer, fll, formats::SystemFormat::fll)->Apply(rulesFrom1000To1000000);
BENCHMARK_CAPTURE(ours, fcl, formats::SystemFormat::fcl)->Apply(rulesFrom1000To1000000);
BENCHMARK_CAPTURE(peer, fcl, formats::SystemFormat::fcl)->Apply(rulesFrom1000To1000000);

}  // namespace
}  // namespace vondrel::bench

BENCHMARK_MAIN();
