// The side-by-side benchmark: evaluates the benchmark systems through the core entry, the plug-in
// gateway and the command-line tool, and with the peer library on the same rows; checks that the
// answers agree before any figure counts, then reports rows per second and the ratios.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <span>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/agreement.h"
#include "bench/ceiling.h"
#include "bench/controllers.h"
#include "bench/machine.h"
#include "bench/program.h"
#include "bench/our_paths.h"
#include "bench/peer_system.h"
#include "bench/scaling.h"
#include "bench/systems/input_rows.h"
#include "bench/workload.h"
#include "formats/description.h"
#include "io/matrix_input.h"
#include "include/vondrel/vondrel.h"

namespace vondrel::bench {
namespace {

// The project's goals for the core entry against the peer, per system.
struct Goal {
  // Compared for equality with a case's label in goalFor, so the spelling must match the
  // workload's name exactly.
  std::string_view system;
  double ratio;
};
// Each ratio is held against the reference path's rate divided by the peer's, not the fast path's.
// For mamdani-small, a peer at 2,000 rows/s needs at least 30,000 rows/s from the reference path
// to count as met.
constexpr Goal kGoals[] = {{"mamdani-small", 15}, {"mamdani-large", 30}, {"sugeno-small", 3.5}, {"sugeno-large", 10}};

// The scaling series.
constexpr int64_t kRowSeries[] = {1000, 10000, 100000, 1000000};
// Doubles because the sample count is a double throughout. Labels and table heads cast these
// values to int, so a fractional entry would appear under a truncated name.
constexpr double kSampleSeries[] = {11, 101, 1001, 10001};
// The table looks the rule series up by these numbers, while run names the benchmarks after the
// generated system's actual rule count. The two must be equal for a figure to appear.
constexpr int kRuleSeries[] = {1, 10, 100, 1000};
// Rows of the sample and rule series (the peer's cost grows with both).
constexpr int64_t kSeriesRows = 10000;
// The system whose sample series the peer runs as well.
constexpr std::string_view kPeerSampleSystem = "mamdani-small";

// Filled once by takeOptions and read-only afterwards. The two special modes, latency and scaling,
// make run return before the full comparison, so series has no effect together with them.
struct Options {
  std::string systems;
  std::string tool;
  std::string markdown;
  std::vector<std::string> only;  // the systems to run; all four when empty
  double numSamples = kDefaultNumSamples;
  bool series = false;
  bool latency = false;          // one row per call: the controllers, the prepared system, the gateway, the peer
  std::string scaling;           // threads series of one call of this many rows (empty: none)
  std::string arguments;  // every argument but --markdown, as the results table's command shows them
};

// Also serves as the message of the exceptions takeOptions throws for a missing value or for
// --help, so it has to read well on its own.
const char* kUsage =
    "vondrel_bench [--systems DIR] [--system NAME]... [--tool PATH] [--num-samples N] [--series]\n"
    "              [--markdown FILE] [benchmark options]\n"
    "  --systems DIR    folder of the benchmark systems (default: $VONDREL_SYSTEMS_DIR, else\n"
    "                   bench/systems in the repository)\n"
    "  --system NAME    run this one of the four systems (repeatable; default all four)\n"
    "  --tool PATH      the vondrel command-line tool (default: the one beside this program)\n"
    "  --num-samples N  sample points per Mamdani output (default 101)\n"
    "  --series         also run the scaling series (rows, samples, rules)\n"
    "  --latency        only the latency of one row per call: the controllers export-c wrote,\n"
    "                   the prepared system (C++ API: evaluateInto and evaluate), Python's\n"
    "                   System.evaluate, the gateway with a ready host structure, fuzzylite and\n"
    "                   the reference path's own work per row\n"
    "  --scaling ROWS   only one call of ROWS rows (each system's rows tiled) through the prepared\n"
    "                   system on 1, 2, 4, 8 and 15 threads, beside the machine's ceiling: 15\n"
    "                   single-thread processes at once\n"
    "  --markdown FILE  write the results table as Markdown to FILE\n";

// Takes our options out of argv, leaving the benchmark library's.
Options takeOptions(int& argc, char** argv) {
  // Compacts argv in place. Arguments not recognised here are moved down to the next free slot,
  // and kept starts at 1 so the program name stays. Since kept never passes i, a slot is
  // overwritten only after it has been read.
  Options options;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    // Handled before the argument is recorded, because the file name must stay out of the command
    // shown in the results. It cannot use the value lambda below, which records what it reads.
    if (arg == "--markdown") {
      if (i + 1 >= argc) throw std::runtime_error(arg + " needs a value\n" + kUsage);
      options.markdown = argv[++i];
      continue;
    }
    // Each recorded argument is preceded by a space, so the tables can append the whole string
    // directly after the script's name.
    options.arguments += " " + arg;
    // Consumes the next argument by advancing i, so the loop does not see it again as an option.
    // It must be called at most once per option; a missing value throws with the usage text.
    const auto value = [&]() -> std::string {
      if (i + 1 >= argc) throw std::runtime_error(arg + " needs a value\n" + kUsage);
      options.arguments += std::string(" ") + argv[i + 1];
      return argv[++i];
    };
    // Anything that matches no branch falls to the last one and is left for the benchmark library,
    // which gets to reject it in run. std::stod throws when --num-samples is not a number.
    if (arg == "--systems") options.systems = value();
    else if (arg == "--system") options.only.push_back(value());
    else if (arg == "--tool") options.tool = value();
    else if (arg == "--num-samples") options.numSamples = std::stod(value());
    else if (arg == "--series") options.series = true;
    else if (arg == "--latency") options.latency = true;
    else if (arg == "--scaling") options.scaling = value();
    else if (arg == "--help" || arg == "-h") throw std::runtime_error(kUsage);
    else argv[kept++] = argv[i];
  }
  // The caller's count shrinks to the kept arguments, so benchmark::Initialize sees neither our
  // options nor their values.
  argc = kept;
  return options;
}

// One evaluation setting: a workload, its rows and its sample count.
struct Case {
  // Not owned. It points into a vector in run, which must be fully filled before cases are made
  // and must outlive the benchmarks, because the registered lambdas copy this pointer.
  const Workload* workload;
  // Either the workload's own rows or a tiled version of them, so the row count has to come from
  // here and not from the workload.
  runtime::ValuePtr inputs;
  double numSamples;
  std::string label;  // "mamdani-small", "mamdani-small/1001" (with its numSamples), "generated-100"
};

// The single source for the row count in checks, buffer sizes and rates, which keeps them
// consistent for tiled cases.
int64_t rowsOf(const Case& c) { return c.inputs->rows(); }

// The peer's crisp outputs, rows x outputs column-major.
std::vector<double> peerOutputs(const Case& c, PeerSystem& peer) {
  // The buffer is sized in full beforehand, as evaluatePeer receives a bare pointer. With 10,000
  // rows and 2 outputs it holds 20,000 doubles, the second output starting at index 10,000.
  std::vector<double> out(static_cast<size_t>(rowsOf(c) * outputCount(*c.workload)));
  evaluatePeer(peer, c.inputs->as<float>(), rowsOf(c), c.inputs->cols(), out.data());
  return out;
}

// The choice object is a named local made before the session, so the selected path stays in force
// for the whole evaluation. The last argument is true here, where the outputs are used; the timed
// loops pass false and ignore the result.
std::vector<float> coreOutputs(const Case& c, CorePath path) {
  const CorePathChoice choice(path);
  CoreSession session(c.workload->system);
  return session.evaluate(*c.inputs, c.numSamples, true);
}

// Copies all elements in storage order, so the column-major layout that checkSameBits compares is
// kept.
std::vector<float> singlesOf(const runtime::Value& v) { return {v.as<float>(), v.as<float>() + v.numel()}; }

// Checks one case before it is timed: every core path gives the reference path's bits, and so
// do the gateway and the tool (when asked, and when the workload has files); the peer agrees
// within the tolerance. Prints what it found.
void verify(const Case& c, bool ourPaths, bool peer, const Options& options) {
  const Workload& w = *c.workload;
  std::cout << "check " << c.label << " (" << rowsOf(c) << " rows, numSamples " << c.numSamples << "):";
  // Computed once and used as the yardstick for all the checks below, so a mismatch names the
  // other side as the one that differs.
  const std::vector<float> reference = coreOutputs(c, CorePath::reference);
  for (CorePath path : kCorePaths) {
    // Paths the machine cannot run are skipped here and are not registered in run either, so their
    // table cells show "-".
    if (path == CorePath::reference || !corePathAvailable(path)) continue;
    const std::string name = std::string("fast path (") + corePathName(path) + ")";
    // The temporary output vector lives until the end of this statement, so the pointer from
    // data() is valid throughout the comparison.
    checkSameBits(w, name, reference.data(), coreOutputs(c, path).data(), rowsOf(c));
    std::cout << " " << corePathName(path) << " = reference;";
  }
  // True for the systems themselves. The sample and rule series pass false, as they time neither
  // the gateway nor the tool.
  if (ourPaths) {
    const runtime::ValuePtr gateway = evaluateGateway(w, *c.inputs, c.numSamples);
    checkSameBits(w, "gateway", reference.data(), singlesOf(*gateway).data(), rowsOf(c));
    std::cout << " gateway = reference;";
    // A workload without an input file has nothing the tool could read, so this check is left out
    // for it.
    if (!w.inputPath.empty()) {
      // The process id in the name keeps two benchmark runs on the same machine from writing to
      // the same file.
      const std::filesystem::path out =
          std::filesystem::temp_directory_path() / ("vondrel-bench-" + w.name + "-" + std::to_string(getpid()) + ".csv");
      runTool(toolPath(options.tool), w.systemPath, w.inputPath, c.numSamples, out.string());
      std::ifstream text(out);
      const Matrix written = io::readCsvMatrix(text, out.string());
      std::filesystem::remove(out);
      // The shape must be checked before the bits: checkSameBits gets a pointer and a row count
      // but not the length of the data, so a smaller matrix would be read past its end.
      if (written.rows != rowsOf(c) || written.cols != outputCount(w))
        throw Disagreement("tool output of " + w.name + " has the wrong shape");
      checkSameBits(w, "tool", reference.data(), written.values.data(), rowsOf(c));
      std::cout << " tool = reference;";
    }
  }
  if (peer) {
    // The peer is built for this case's sample count, so a series needs a new peer for each of its
    // settings.
    PeerSystem system = buildPeerSystem(w.system, c.numSamples);
    const std::vector<double> theirs = peerOutputs(c, system);
    const AgreementReport report = checkAgreement(w, reference.data(), theirs.data(), rowsOf(c));
    // The report counts from 0 and the printed text from 1, as the Disagreement messages do, hence
    // the additions.
    std::cout << " fuzzylite agrees (largest difference " << report.largestShare << " of the range, row "
              << report.row + 1 << ", output " << report.output + 1 << ")";
  }
  std::cout << std::endl;
}

// The counter's flag multiplies the rows of one iteration by the iteration count and divides by
// the elapsed time: 100,000 rows, 50 iterations and 2 s give 2.5 million rows/s. RateCollector
// finds the figure by the name "rows/s", so the two must change together.
void setRate(benchmark::State& state, const Case& c) {
  state.counters["rows/s"] = benchmark::Counter(static_cast<double>(rowsOf(c)), benchmark::Counter::kIsIterationInvariantRate);
  state.SetLabel("rows " + std::to_string(rowsOf(c)) + ", numSamples " + std::to_string(static_cast<int64_t>(c.numSamples)));
}

// "<path>/<label>": the core entry on the case through one of its row loops.
void registerCore(const std::string& name, const Case& c, CorePath path) {
  // The case is captured by value because the lambda runs long after this function has returned.
  // That copy keeps the input rows alive but not the workload behind the pointer.
  benchmark::RegisterBenchmark(name.c_str(), [c, path](benchmark::State& state) {
    // Both objects are made before the loop, so choosing the path and preparing the session are
    // not part of the measured time. They are made inside the lambda so that each benchmark runs
    // with its own path.
    const CorePathChoice choice(path);
    CoreSession session(c.workload->system);
    for (auto _ : state) session.evaluate(*c.inputs, c.numSamples, false);
    setRate(state, c);
  })->UseRealTime()->Unit(benchmark::kMillisecond);
}

// "kernel-avx2/<label>" and "kernel-unrounded/<label>": the AVX2 kernel on one plan of a Sugeno
// system's rows, with exp and power correctly rounded or as their approximations alone.
void registerKernels(const Case& c) {
  // Registers the two variants as a pair under matching labels; resultsTable divides one rate by
  // the other to show the cost of correct rounding.
  for (const bool rounded : {true, false}) {
    const std::string name = std::string(rounded ? "kernel-avx2/" : "kernel-unrounded/") + c.label;
    benchmark::RegisterBenchmark(name.c_str(), [c, rounded](benchmark::State& state) {
      // Built anew for each run of the benchmark and outside the timed loop, so only the kernel
      // itself is measured.
      KernelSession session(c.workload->system, *c.inputs);
      for (auto _ : state) {
        if (rounded) {
          session.runAvx2();
        } else {
          session.runUnrounded();
        }
      }
      // Uses the session's own row count rather than rowsOf, because the kernel works on one plan
      // of the rows and not necessarily on the whole batch. setRate would overstate the rate
      // whenever the two differ.
      state.counters["rows/s"] =
          benchmark::Counter(static_cast<double>(session.rows()), benchmark::Counter::kIsIterationInvariantRate);
    })->UseRealTime()->Unit(benchmark::kMillisecond);
  }
}

void registerGateway(const std::string& name, const Case& c) {
  benchmark::RegisterBenchmark(name.c_str(), [c](benchmark::State& state) {
    // The result is handed to DoNotOptimize so the compiler cannot treat the evaluation as unused
    // work.
    for (auto _ : state) benchmark::DoNotOptimize(evaluateGateway(*c.workload, *c.inputs, c.numSamples));
    setRate(state, c);
  })->UseRealTime()->Unit(benchmark::kMillisecond);
}

void registerTool(const std::string& name, const Case& c, const std::string& tool) {
  benchmark::RegisterBenchmark(name.c_str(), [c, tool](benchmark::State& state) {
    // Each iteration is one complete run of the tool on the system and input files, so the figure
    // includes starting it and reading those files. It is therefore not comparable with the core
    // rates on small batches.
    for (auto _ : state) runTool(tool, c.workload->systemPath, c.workload->inputPath, c.numSamples, "");
    setRate(state, c);
  })->UseRealTime()->Unit(benchmark::kMillisecond);
}

void registerPeer(const std::string& name, const Case& c) {
  benchmark::RegisterBenchmark(name.c_str(), [c](benchmark::State& state) {
    // Building the peer and allocating its output buffer happen before the loop, matching the core
    // benchmarks, whose session is also made outside the timing.
    PeerSystem peer = buildPeerSystem(c.workload->system, c.numSamples);
    std::vector<double> out(static_cast<size_t>(rowsOf(c) * outputCount(*c.workload)));
    // The buffer is overwritten on each pass and never read, so ClobberMemory is needed to make
    // the compiler treat the writes as observed.
    for (auto _ : state) {
      evaluatePeer(peer, c.inputs->as<float>(), rowsOf(c), c.inputs->cols(), out.data());
      benchmark::ClobberMemory();
    }
    setRate(state, c);
  })->UseRealTime()->Unit(benchmark::kMillisecond);
}

// Keeps every benchmark's rows per second by name, and prints as the console does. With
// repetitions the median counts.
class RateCollector : public benchmark::ConsoleReporter {
 public:
  // Called by the library with batches of finished runs. With repetitions, the single runs arrive
  // before their aggregates, so the median overwrites the value stored by the last repetition;
  // mean and deviation rows are ignored.
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const bool median = run.run_type == Run::RT_Aggregate && run.aggregate_name == "median";
      if (const auto us = run.counters.find("us/eval"); us != run.counters.end() && !run.error_occurred &&
                                                         (run.run_type == Run::RT_Iteration || median)) {
        // The key is function_name, which holds the name as registered. The full run name also
        // carries suffixes such as the real-time mark, and lookups by the registered name would
        // then find nothing.
        latencies[run.run_name.function_name] = us->second.value;
      }
      const auto it = run.counters.find("rows/s");
      // Latency benchmarks have no "rows/s" counter and leave here, after their "us/eval" value
      // was stored above. Failed runs are left out too, so they appear as missing.
      if (it == run.counters.end() || run.error_occurred) continue;
      if (run.run_type == Run::RT_Iteration || median) rates[run.run_name.function_name] = it->second.value;
    }
    // The base class still prints the batch, so collecting the figures does not change the console
    // output.
    ConsoleReporter::ReportRuns(runs);
  }
  // An absent benchmark gives nullopt rather than 0, which lets the formatters print "-" instead
  // of a false figure.
  std::optional<double> rate(const std::string& name) const {
    const auto it = rates.find(name);
    if (it == rates.end()) return std::nullopt;
    return it->second;
  }
  // Microseconds per evaluation of a latency benchmark.
  std::optional<double> latency(const std::string& name) const {
    const auto it = latencies.find(name);
    if (it == latencies.end()) return std::nullopt;
    return it->second;
  }
  std::map<std::string, double> rates;
  std::map<std::string, double> latencies;
};

// Picks the unit by size: 2,500,000 becomes "2.50 M", 45,600 becomes "45.6 k" and 999 stays "999".
std::string formatRate(std::optional<double> rate) {
  if (!rate) return "-";
  char text[32];
  if (*rate >= 1e6) std::snprintf(text, sizeof text, "%.2f M", *rate / 1e6);
  else if (*rate >= 1e3) std::snprintf(text, sizeof text, "%.1f k", *rate / 1e3);
  else std::snprintf(text, sizeof text, "%.0f", *rate);
  return text;
}

std::string formatRatio(std::optional<double> ours, std::optional<double> theirs) {
  // A missing side or a peer rate of zero gives "-", which also keeps the division below from
  // producing infinity.
  if (!ours || !theirs || *theirs <= 0) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.1f×", *ours / *theirs);
  return text;
}

// A system without an entry gets 0, a goal that any measured ratio meets.
double goalFor(const std::string& system) {
  for (const Goal& g : kGoals)
    if (g.system == system) return g.ratio;
  return 0;
}

// One Markdown table row of a series: `cells` names the benchmarks, a missing one prints "-".
void seriesRow(std::ostringstream& t, const RateCollector& rates, const std::string& head,
               const std::vector<std::string>& cells) {
  // The number of cells must equal the number of columns given to seriesHeader, or the Markdown
  // table loses its alignment.
  t << "| " << head << " |";
  for (const std::string& name : cells) t << " " << formatRate(rates.rate(name)) << " |";
  t << "\n";
}

// Accepts a vector or a plain array, since it needs no more than iteration, std::size and elements
// that can be streamed.
template <class T>
void seriesHeader(std::ostringstream& t, const char* first, const T& columns) {
  t << "| " << first << " |";
  for (const auto& c : columns) t << " " << c << " |";
  t << "\n|---|";
  for (size_t i = 0; i < std::size(columns); ++i) t << "---|";
  t << "\n";
}

// The results as Markdown tables, with the machine, the build and the command that reproduces them.
std::string resultsTable(const RateCollector& rates, const std::vector<Case>& systems, const Options& options) {
  // The name of the best path available on this machine doubles as a prefix of benchmark names, so
  // the same string serves for headings and for lookups.
  const std::string fast = corePathName(bestFastPath());
  std::ostringstream t;
  t << "Machine: " << machineDescription() << "  \n";
  t << "Build: " << buildDescription() << "  \n";
  // The sentence can state that the answers were checked because run calls verify on each system,
  // and verify throws before anything is timed. The row count is fixed text and must be kept in
  // step with the systems' CSV files.
  t << "Batch: the 100,000 rows of each system's CSV in one call; numSamples " << options.numSamples
    << "; one thread. Before timing, every path's answers were checked: the fast path, the gateway and the tool "
    << "give the reference path's bits, and fuzzylite agrees within " << kAgreementShare
    << " of each output's range on every row.  \n";
  t << "Command: `scripts/bench.sh" << options.arguments << "`\n\n";
  t << "| system | reference path | fast path, portable | fast path, AVX2 | fast path, AVX2 with AVX-512 exp "
       "| gateway (plug-in) | `vondrel eval` process | fuzzylite 6 | reference / fuzzylite (goal) | fast / fuzzylite |\n"
    << "|---|---|---|---|---|---|---|---|---|---|\n";
  for (const Case& c : systems) {
    // The fastest path's figure is also shown in its own column; it is fetched again here for the
    // last column's ratio.
    const auto reference = rates.rate("reference/" + c.label), best = rates.rate(fast + "/" + c.label);
    const auto peer = rates.rate("fuzzylite/" + c.label);
    const double goal = goalFor(c.label);
    // A cell whose benchmark was filtered out or unavailable prints "-". The words "met" and "not
    // met" appear only when both the reference and the peer were measured, while the goal itself
    // is shown regardless.
    t << "| " << c.label << " | " << formatRate(reference) << " | " << formatRate(rates.rate("portable/" + c.label))
      << " | " << formatRate(rates.rate("avx2/" + c.label)) << " | " << formatRate(rates.rate("avx512/" + c.label))
      << " | " << formatRate(rates.rate("gateway/" + c.label))
      << " | " << formatRate(rates.rate("tool/" + c.label)) << " | " << formatRate(peer) << " | "
      << formatRatio(reference, peer) << " (≥ " << goal << "×"
      << (reference && peer ? (*reference / *peer >= goal ? ", met" : ", not met") : "") << ") | "
      << formatRatio(best, peer) << " |\n";
  }
  t << "\nFigures are rows per second. The gateway and the tool take the fast path, as every evaluation does by "
       "default.\n";
  bool sugeno = false;
  // Looks for measured kernel figures instead of the system's type, so the section also disappears
  // when AVX2 is unavailable or a filter excluded these benchmarks.
  for (const Case& c : systems) sugeno = sugeno || rates.rate("kernel-avx2/" + c.label).has_value();
  if (sugeno) {
    t << "\nThe cost of correct rounding: the AVX2 kernel alone on one plan of each Sugeno system's rows, with exp "
         "and power correctly rounded (the fast path's) and with their vector approximations rounded to float "
         "without the rounding test or the scalar functions (the same operations otherwise; not the reference "
         "bits), rows/s:\n\n"
      << "| system | kernel, correctly rounded | kernel, unrounded exp and power | share (goal ≥ 85%) |\n"
      << "|---|---|---|---|\n";
    for (const Case& c : systems) {
      const auto rounded = rates.rate("kernel-avx2/" + c.label), unrounded = rates.rate("kernel-unrounded/" + c.label);
      if (!rounded) continue;
      // Stays "-" when the rounded kernel was measured but the unrounded one was not.
      char share[48] = "-";
      if (unrounded && *unrounded > 0) {
        // The verdict uses the exact quotient and not the printed one: 8.46 M against 10 M prints
        // as 85% but is 0.846, below 0.85, and so reads "not met".
        std::snprintf(share, sizeof share, "%.0f%% (%s)", 100.0 * *rounded / *unrounded,
                      *rounded >= 0.85 * *unrounded ? "met" : "not met");
      }
      t << "| " << c.label << " | " << formatRate(rounded) << " | " << formatRate(unrounded) << " | " << share << " |\n";
    }
  }
  if (!options.series) return t.str();

  const std::vector<std::string> sides = {"reference", fast};
  t << "\nRows (core entry, the system's CSV tiled, rows/s):\n\n";
  // These strings are both the column heads and the last part of the benchmark names, so they must
  // be formed the same way as in run.
  std::vector<std::string> rowHeads;
  for (int64_t rows : kRowSeries) rowHeads.push_back(std::to_string(rows));
  seriesHeader(t, "system, path", rowHeads);
  for (const Case& c : systems)
    for (const std::string& side : sides) {
      std::vector<std::string> cells;
      // Must match the name registered in run character for character, for example
      // "reference-rows/mamdani-small/1000". A mismatch raises no error; the cell simply shows
      // "-".
      for (const std::string& rows : rowHeads) cells.push_back(side + "-rows/" + c.label + "/" + rows);
      seriesRow(t, rates, c.label + ", " + side, cells);
    }

  t << "\nnumSamples (" << kSeriesRows << " rows, rows/s; fuzzylite on " << kPeerSampleSystem << "):\n\n";
  std::vector<std::string> sampleHeads;
  for (double ns : kSampleSeries) sampleHeads.push_back(std::to_string(static_cast<int>(ns)));
  seriesHeader(t, "system, path", sampleHeads);
  for (const Case& c : systems) {
    // Sugeno systems have no sample cases in run, so a row for them would be empty.
    if (c.workload->system.type != formats::kMamdaniType) continue;
    std::vector<std::string> withPeer = sides;
    // The peer is registered for this system's sample series alone, so the others get no row for
    // it.
    if (c.label == kPeerSampleSystem) withPeer.push_back("fuzzylite");
    for (const std::string& side : withPeer) {
      std::vector<std::string> cells;
      // Here the sample count belongs to the case's label, as in "mamdani-small/1001", which gives
      // names like "reference-samples/mamdani-small/1001".
      for (const std::string& ns : sampleHeads) cells.push_back(side + "-samples/" + c.label + "/" + ns);
      seriesRow(t, rates, c.label + ", " + side, cells);
    }
  }

  t << "\nRules (generated Mamdani system: 4 inputs, 1 output; " << kSeriesRows << " rows, rows/s):\n\n"
    << "| rules | reference path | fast path, " << fast << " | fuzzylite 6 | reference / fuzzylite | fast / fuzzylite |\n"
    << "|---|---|---|---|---|---|\n";
  for (int n : kRuleSeries) {
    const std::string rules = std::to_string(n);
    const auto reference = rates.rate("reference-rules/" + rules), best = rates.rate(fast + "-rules/" + rules);
    const auto peer = rates.rate("fuzzylite-rules/" + rules);
    t << "| " << n << " | " << formatRate(reference) << " | " << formatRate(best) << " | " << formatRate(peer) << " | "
      << formatRatio(reference, peer) << " | " << formatRatio(best, peer) << " |\n";
  }
  return t.str();
}

// ---- Latency and thread scaling -----------------------------------------------------------------

// Rows a latency benchmark cycles through, one per call.
constexpr int64_t kLatencyRows = 1024;

// Row r of a column-major matrix.
std::vector<float> rowOf(const runtime::Value& m, int64_t r) {
  // Gathers one element from each column. With 100,000 rows, row 2 of column 3 is element 2 + 3 ×
  // 100,000 = 300,002. The column index is widened to 64 bits first so that the product cannot
  // overflow on large matrices.
  std::vector<float> row(static_cast<size_t>(m.cols()));
  for (int32_t j = 0; j < m.cols(); ++j) row[static_cast<size_t>(j)] = m.as<float>()[r + static_cast<int64_t>(j) * m.rows()];
  return row;
}

// Rate and invert together turn iterations into time per iteration: 2,000,000 iterations give 2,
// divided by 1 s is 2, and inverted is 0.5 µs. The loop must make exactly one evaluation per
// iteration for this to hold.
void setLatency(benchmark::State& state) {
  state.counters["us/eval"] = benchmark::Counter(static_cast<double>(state.iterations()) * 1e-6,
                                                 benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

void registerLatency(const Workload& w, double numSamples) {
  // Shared pointers let the lambdas below use one set of rows and one prepared system after this
  // function has returned. Each row is copied out beforehand, so gathering it from the columns is
  // not timed.
  auto rows = std::make_shared<std::vector<std::vector<float>>>();
  // Reads fixed row numbers without a bounds check, so the workload must have at least
  // kLatencyRows rows.
  for (int64_t r = 0; r < kLatencyRows; ++r) rows->push_back(rowOf(*w.inputs, r));
  auto system = std::make_shared<vondrel::System>(w.system);
  benchmark::RegisterBenchmark(("latency-into/" + w.name).c_str(), [rows, system, numSamples](benchmark::State& state) {
    vondrel::EvaluateOptions options;
    options.numSamples = numSamples;
    // Keeps the call on one thread, so the figure is comparable with the single-threaded sides.
    options.threads = 1;
    // One output buffer is reused for all calls, which is what sets this figure apart from the one
    // for evaluate below, where each call returns a result object.
    std::vector<float> outputs(system->numOutputs());
    size_t k = 0;
    for (auto _ : state) {
      // The index wraps around: with 1,024 rows, the 1,025th call takes row 0 again. Changing the
      // row on each call keeps the figure from describing a single input.
      benchmark::DoNotOptimize(system->evaluateInto((*rows)[k++ % rows->size()], outputs, options));
      benchmark::ClobberMemory();
    }
    setLatency(state);
  })->UseRealTime();
  benchmark::RegisterBenchmark(("latency-system/" + w.name).c_str(), [rows, system, numSamples](benchmark::State& state) {
    vondrel::EvaluateOptions options;
    options.numSamples = numSamples;
    options.threads = 1;
    size_t k = 0;
    for (auto _ : state) benchmark::DoNotOptimize(system->evaluate((*rows)[k++ % rows->size()], options));
    setLatency(state);
  })->UseRealTime();
  // The reference path's own work per row: a batch of every row of the system in one call.
  benchmark::RegisterBenchmark(("latency-reference/" + w.name).c_str(), [&w, numSamples](benchmark::State& state) {
    const CorePathChoice choice(CorePath::reference);
    CoreSession session(w.system);
    for (auto _ : state) session.evaluate(*w.inputs, numSamples, false);
    // One iteration evaluates the whole batch, so the rows are counted instead of the iterations.
    // 10 iterations of 100,000 rows give 1, divided by 0.5 s is 2, and inverted is 0.5 µs per row.
    // setLatency would report the time per batch.
    state.counters["us/eval"] = benchmark::Counter(static_cast<double>(state.iterations() * w.inputs->rows()) * 1e-6,
                                                   benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  })->UseRealTime()->Unit(benchmark::kMillisecond);
  // The workload is captured by reference, so the vector holding it in run must neither grow nor
  // be destroyed until the benchmarks have finished.
  benchmark::RegisterBenchmark(("latency-gateway/" + w.name).c_str(), [rows, &w, numSamples](benchmark::State& state) {
    // The host values are created before the loop, so the figure covers the gateway call and not
    // the making of its input.
    std::vector<runtime::ValuePtr> values;
    for (const auto& row : *rows) values.push_back(runtime::Value::singleMatrix(1, static_cast<int32_t>(row.size()), row));
    size_t k = 0;
    for (auto _ : state) benchmark::DoNotOptimize(evaluateGateway(w, *values[k++ % values.size()], numSamples));
    setLatency(state);
  })->UseRealTime();
  const Controller* controller = findController(w.name);
  // Without a controller for this system, or at another sample count than the controllers' own,
  // nothing is registered and the table shows "-". A comparison at differing sample counts would
  // not measure the same work.
  if (controller != nullptr && numSamples == kControllerNumSamples) {
    benchmark::RegisterBenchmark(("latency-controller/" + w.name).c_str(), [rows, controller](benchmark::State& state) {
      // The controller writes through a bare pointer, so the buffer must have room for all of its
      // outputs.
      std::vector<float> out(controller->outputs);
      size_t k = 0;
      for (auto _ : state) {
        benchmark::DoNotOptimize(controller->evaluate((*rows)[k++ % rows->size()].data(), out.data()));
        benchmark::ClobberMemory();
      }
      setLatency(state);
    })->UseRealTime();
  }
  benchmark::RegisterBenchmark(("latency-fuzzylite/" + w.name).c_str(), [rows, &w, numSamples](benchmark::State& state) {
    PeerSystem peer = buildPeerSystem(w.system, numSamples);
    std::vector<double> out(static_cast<size_t>(outputCount(w)));
    size_t k = 0;
    for (auto _ : state) {
      const std::vector<float>& row = (*rows)[k++ % rows->size()];
      // With a single row, the column-major layout is just the row's values in order, so the row
      // can be passed on unchanged.
      evaluatePeer(peer, row.data(), 1, static_cast<int64_t>(row.size()), out.data());
      benchmark::ClobberMemory();
    }
    setLatency(state);
  })->UseRealTime();
}

// The Python figures: bench/python_latency.py run with the binding built beside this program, on
// each system and its rows; none when the binding or the interpreter is missing.
std::map<std::string, double> pythonLatencies(const std::vector<Workload>& workloads, double numSamples) {
  // The path is taken from the running executable and not from the working directory. A program at
  // build/bench/vondrel_bench looks for the package in build/python.
  const std::filesystem::path bin = std::filesystem::read_symlink("/proc/self/exe").parent_path();
  const std::filesystem::path package = bin.parent_path() / "python";
  std::map<std::string, double> found;
  if (!std::filesystem::exists(package / "vondrel")) return found;
  // The child keeps this process's processors (a pinned benchmark pins it too).
  std::string command = "PYTHONPATH='" + package.string() + "' /usr/bin/python3 '" + VONDREL_SOURCE_DIR +
                        "/bench/python_latency.py'";
  // Streaming prints 101 as "101", whereas std::to_string on a double would give "101.000000".
  std::ostringstream samples;
  samples << numSamples;
  command += " --num-samples " + samples.str();
  // The files are passed in pairs, system first and then its rows. The single quotes keep a path
  // with spaces in one piece.
  for (const Workload& w : workloads) command += " '" + w.systemPath + "' '" + w.inputPath + "'";
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr) return found;
  // The width of 255 in the read below leaves room for the terminating zero. Reading stops at the
  // first output that is not a name followed by a number, and the pairs found so far are kept.
  char name[256];
  double us = 0;
  while (std::fscanf(pipe, "%255s %lf", name, &us) == 2) found[name] = us;
  // Waits for the child to end. Its exit status is not looked at, so a script that fails early
  // shows up as missing figures in the table.
  pclose(pipe);
  return found;
}

// How many of the latency rows the controller of a system gives other bits than the prepared
// system (any NaN equal to any other), or nothing without a controller.
std::optional<int64_t> controllerDifferences(const Workload& w, double numSamples) {
  const Controller* controller = findController(w.name);
  // The same condition as for registering the controller's benchmark, so the agreement line and
  // the latency column appear for the same systems.
  if (controller == nullptr || numSamples != kControllerNumSamples) return std::nullopt;
  vondrel::EvaluateOptions options;
  options.numSamples = numSamples;
  options.diagnostics = {vondrel::DiagnosticMode::off, vondrel::DiagnosticMode::off, vondrel::DiagnosticMode::off};
  const vondrel::System system(w.system);
  int64_t differ = 0;
  std::vector<float> out(controller->outputs);
  for (int64_t r = 0; r < kLatencyRows; ++r) {
    const std::vector<float> row = rowOf(*w.inputs, r);
    controller->evaluate(row.data(), out.data());
    const vondrel::Evaluation e = system.evaluate(row, options);
    // Once false it stays false for the row, so a row with several differing outputs counts once.
    bool same = true;
    for (size_t o = 0; o < controller->outputs; ++o) {
      const float y = e.crispOutputs()(0, static_cast<int32_t>(o));
      // memcmp compares the bits, so +0 and -0 count as different although == calls them equal.
      // Two NaNs are accepted whatever their bits, which a comparison by memcmp alone would not
      // do.
      same = same && ((std::isnan(y) && std::isnan(out[o])) || std::memcmp(&y, &out[o], sizeof y) == 0);
    }
    differ += same ? 0 : 1;
  }
  return differ;
}

std::string latencyTable(const RateCollector& collector, const std::vector<Workload>& workloads,
                         const std::map<std::string, double>& python, const Options& options) {
  std::ostringstream t;
  // Times are in microseconds: 0.25 prints as "250 ns", 3.456 as "3.46 µs" and 42.13 as "42.1 µs".
  const auto text = [](std::optional<double> r) -> std::string {
    if (!r) return "-";
    char out[32];
    if (*r < 1) {
      std::snprintf(out, sizeof out, "%.0f ns", *r * 1000);
    } else {
      std::snprintf(out, sizeof out, *r < 10 ? "%.2f µs" : "%.1f µs", *r);
    }
    return out;
  };
  // a / b against its goal; the controllers' ratios are small, so they keep a third decimal.
  const auto ratio = [](std::optional<double> a, std::optional<double> b, double goal, const char* format) -> std::string {
    // Here a smaller ratio is better, so the goal is an upper limit, the opposite of the goals in
    // resultsTable.
    if (!a || !b || *b <= 0) return "-";
    char out[48];
    // The format must take a double and then a string. For a controller at 0.3 µs, the peer at 4
    // µs and a goal of 0.1, the result is "0.075× (met)".
    std::snprintf(out, sizeof out, format, *a / *b, *a / *b <= goal ? "met" : "not met");
    return out;
  };
  t << "Machine: " << machineDescription() << "  \n";
  t << "Build: " << buildDescription() << "  \n";
  t << "One row per call, cycling through the first " << kLatencyRows << " rows of each system; numSamples "
    << options.numSamples << "; diagnostics as warnings (none raised); one thread. The reference path's own work "
    << "per row is one call of the core entry on every row of the system (" << kBenchmarkRowCount
    << "), the fast path off. Python is bench/python_latency.py in the same run.  \n";
  t << "Command: `scripts/bench.sh" << options.arguments << "`\n\n";
  t << "| system | export-c controller | `evaluateInto`, one row | `evaluate`, one row | Python `System.evaluate` | "
       "gateway, ready host structure | fuzzylite 6 | reference path per row | controller / fuzzylite (≤ 0.1×) | "
       "into / fuzzylite (≤ 0.5×) | into / reference (≤ 2×) | Python − C++ (≤ 1.5 µs) |\n"
    << "|---|---|---|---|---|---|---|---|---|---|---|---|\n";
  std::string agreement;
  for (const Workload& w : workloads) {
    const auto into = collector.latency("latency-into/" + w.name), peer = collector.latency("latency-fuzzylite/" + w.name);
    const auto reference = collector.latency("latency-reference/" + w.name);
    const auto controller = collector.latency("latency-controller/" + w.name);
    // Python's figures come from a separate process and not from the collector. They are matched
    // by the name the script printed, which must be the workload's name.
    std::optional<double> py;
    if (const auto it = python.find(w.name); it != python.end()) py = it->second;
    std::string gap = "-";
    // A difference and not a ratio, as it stands for the overhead added per call: 7.2 µs in Python
    // against 6.1 µs in C++ gives "1.10 µs (met)".
    if (py && into) {
      char out[48];
      std::snprintf(out, sizeof out, "%.2f µs (%s)", *py - *into, *py - *into <= 1.5 ? "met" : "not met");
      gap = out;
    }
    t << "| " << w.name << " | " << text(controller) << " | " << text(into) << " | "
      << text(collector.latency("latency-system/" + w.name)) << " | " << text(py) << " | "
      << text(collector.latency("latency-gateway/" + w.name)) << " | " << text(peer) << " | " << text(reference)
      << " | " << ratio(controller, peer, 0.1, "%.3f× (%s)") << " | " << ratio(into, peer, 0.5, "%.2f× (%s)") << " | "
      << ratio(into, reference, 2.0, "%.2f× (%s)") << " | " << gap << " |\n";
    // Runs after the benchmarks have finished, so this comparison does not disturb the timings. A
    // difference is reported in the text and does not stop the program.
    if (const auto differ = controllerDifferences(w, options.numSamples)) {
      agreement += (agreement.empty() ? "" : "; ") + w.name + " " +
                   (*differ == 0 ? std::string("every row the same")
                                 : std::to_string(*differ) + (*differ == 1 ? " row differs" : " rows differ"));
    }
  }
  if (!agreement.empty()) {
    t << "\nThe controllers (`vondrel export-c`, compiled as C99 with the build's flags) against the prepared "
      << "system's bits on the " << kLatencyRows << " rows: " << agreement << ".\n";
  }
  return t.str();
}

int run(int argc, char** argv) {
  // Our options must be removed first: the library's check two lines below rejects whatever it
  // does not know, and run then returns 2.
  const Options options = takeOptions(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 2;
  benchmark::AddCustomContext("build", buildDescription());
  benchmark::AddCustomContext("numSamples", std::to_string(options.numSamples));

  const std::string directory = systemsDirectory(options.systems);
  std::vector<Workload> workloads;
  // Walking the known names instead of the user's list keeps the tables in a fixed order and loads
  // a system once even when it was named twice.
  for (std::string_view name : kSystemNames)
    if (options.only.empty() || std::find(options.only.begin(), options.only.end(), name) != options.only.end())
      workloads.push_back(loadWorkload(directory, name));
  // Comes before everything that uses inputPath: the tool's check and benchmark, and the Python
  // script. From here on the vector must not grow, since cases and lambdas keep pointers and
  // references to its elements.
  for (Workload& w : workloads) writeInputFile(w);
  if (workloads.empty()) throw std::runtime_error(std::string("no such system; the systems are mamdani-small, ") +
                                                  "mamdani-large, sugeno-small, sugeno-large");
  // A separate mode that returns before the full comparison. With both options given, the latency
  // table comes first and the scaling table follows in the same output.
  if (options.latency || !options.scaling.empty()) {
    // Both answers were checked against the reference path and the peer by the full run; the
    // prepared system's bits are the gateway's (tests/api).
    std::string table;
    if (options.latency) {
      for (const Workload& w : workloads) registerLatency(w, options.numSamples);
      RateCollector collector;
      benchmark::RunSpecifiedBenchmarks(&collector);
      // The Python script is started while this call's arguments are evaluated, after all the C++
      // benchmarks have ended, so the two do not compete for the processor.
      table += latencyTable(collector, workloads, pythonLatencies(workloads, options.numSamples), options);
    }
    benchmark::Shutdown();
    if (!options.scaling.empty()) {
      ScalingOptions scaling;
      // std::stoll throws when the text does not start with a number, which ends the run before
      // any scaling work.
      scaling.rows = std::stoll(options.scaling);
      scaling.numSamples = options.numSamples;
      scaling.command = options.arguments;
      table += (table.empty() ? "" : "\n") + scalingTable(workloads, scaling);
    }
    std::cout << "\n" << table;
    if (!options.markdown.empty()) std::ofstream(options.markdown) << table;
    return 0;
  }
  // Declared outside the if and filled completely before ruleCases is built, because those cases
  // point at its elements and must stay valid until the benchmarks have run.
  std::vector<Workload> generated;
  if (options.series)
    for (int n : kRuleSeries) generated.push_back(generatedMamdani(n, kSeriesRows));

  std::vector<Case> systems;
  // The label is the plain system name, which goalFor and the main table's lookups depend on.
  for (const Workload& w : workloads) systems.push_back({&w, w.inputs, options.numSamples, w.name});
  std::vector<Case> sampleCases, ruleCases;
  if (options.series) {
    for (const Workload& w : workloads) {
      if (w.system.type != formats::kMamdaniType) continue;
      // Each sample count gets a case of its own on kSeriesRows tiled rows, labelled for instance
      // "mamdani-small/1001".
      for (double ns : kSampleSeries)
        sampleCases.push_back({&w, tileRows(*w.inputs, kSeriesRows), ns, w.name + "/" + std::to_string(static_cast<int>(ns))});
    }
    for (const Workload& w : generated) ruleCases.push_back({&w, w.inputs, options.numSamples, w.name});
  }

  // Nothing is timed until every answer was checked.
  for (const Case& c : systems) verify(c, true, true, options);
  // Gateway and tool are skipped, and the peer is checked just for the system on which its sample
  // series is timed.
  for (const Case& c : sampleCases) verify(c, false, c.workload->name == kPeerSampleSystem, options);
  for (const Case& c : ruleCases) verify(c, false, true, options);

  const std::string tool = toolPath(options.tool);
  for (const Case& c : systems) {
    // The names formed here, path/label, are the ones resultsTable looks up, so a change to either
    // side must be made on both.
    for (CorePath path : kCorePaths)
      if (corePathAvailable(path)) registerCore(std::string(corePathName(path)) + "/" + c.label, c, path);
    // The kernel pair is for Sugeno systems, and it calls AVX2 code directly, so the processor
    // must support it.
    if (c.workload->system.type != formats::kMamdaniType && corePathAvailable(CorePath::avx2)) registerKernels(c);
    registerGateway("gateway/" + c.label, c);
    registerTool("tool/" + c.label, c, tool);
    registerPeer("fuzzylite/" + c.label, c);
  }
  if (options.series) {
    // Two sides suffice for the series: the reference and the best fast path, the same pair as
    // resultsTable's sides.
    for (CorePath path : {CorePath::reference, bestFastPath()}) {
      const std::string side = corePathName(path);
      // The tiled rows are made at registration and held by the lambdas, so the matrices of the
      // whole series are in memory at once. The label stays the bare system name, as the row count
      // is already in the benchmark's name.
      for (const Case& c : systems)
        for (int64_t rows : kRowSeries)
          registerCore(side + "-rows/" + c.label + "/" + std::to_string(rows),
                       {c.workload, tileRows(*c.inputs, rows), c.numSamples, c.label}, path);
      for (const Case& c : sampleCases) registerCore(side + "-samples/" + c.label, c, path);
      for (const Case& c : ruleCases)
        registerCore(side + "-rules/" + std::to_string(c.workload->system.rule.size()), c, path);
    }
    // The label already ends in the sample count, so the name becomes
    // "fuzzylite-samples/mamdani-small/1001", the form the table asks for.
    for (const Case& c : sampleCases)
      if (c.workload->name == kPeerSampleSystem) registerPeer("fuzzylite-samples/" + c.label, c);
    for (const Case& c : ruleCases) registerPeer("fuzzylite-rules/" + std::to_string(c.workload->system.rule.size()), c);
  }

  // Passed to the library as its reporter, it must outlive the run and is then the table's source
  // of figures.
  RateCollector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();

  const std::string table = resultsTable(collector, systems, options);
  std::cout << "\n" << table;
  // Written only after the benchmarks are done, so a run that fails a check leaves an earlier
  // results file as it was.
  if (!options.markdown.empty()) std::ofstream(options.markdown) << table;
  return 0;
}

}  // namespace
}  // namespace vondrel::bench

// run signals bad options and failed checks by throwing, so it is handed to runProgram as a
// function instead of being called here.
int main(int argc, char** argv) { return vondrel::bench::runProgram(vondrel::bench::run, argc, argv); }
