// The tuner's anchors and speed: Mackey-Glass prediction with 16 rules and with other structures
// of at most 104 parameters (hybrid learning), the recovery of a Mamdani benchmark system from a
// perturbed copy (search), and the evaluations per second of the tuner's objective beside the
// same evaluations through the peer library's API, after checking that both give the same error.
#include <fl/Headers.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/agreement.h"
#include "bench/machine.h"
#include "bench/peer_system.h"
#include "bench/program.h"
#include "bench/systems/input_rows.h"
#include "bench/tuning/mackey_glass.h"
#include "bench/workload.h"
#include "include/vondrel/tune.h"
#include "tune/tuning.h"

namespace vondrel::bench {
namespace {

constexpr const char* kUsage =
    "usage: vondrel_bench_tuning [--section mackey-glass|structures|windows|recovery|speed]... [--systems DIR]\n"
    "Runs the tuner's benchmarks and prints their tables (Markdown). Pin it to the cores it may\n"
    "use (taskset): the tuner evaluates on every core it is given.\n";

// The Mackey-Glass runs: the paper's epoch count.
constexpr int kMackeyGlassEpochs = 500;
// The recovery problem: rows of the benchmark system, perturbed starts, the search's epochs.
constexpr const char* kRecoverySystem = "mamdani-small";
constexpr int kRecoveryRows = 1000;
constexpr double kPerturbation = 0.2;
constexpr uint64_t kRecoverySeeds[] = {1, 2, 3, 4, 5};
constexpr int kRecoveryEpochs = 1000;
// The speed comparison: evaluations timed for each side, at least this long.
constexpr double kSpeedSeconds = 1.0;

// The clock is monotonic with an arbitrary origin, so only the difference of two readings means
// anything.
double seconds() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Divides by n, not n - 1, so that RMSE divided by it is 1 for a predictor that returns the mean.
// The values 1 and 3 give 1. The vector must not be empty.
double standardDeviation(const std::vector<float>& v) {
  double mean = 0;
  for (float x : v) mean += x;
  mean /= static_cast<double>(v.size());
  double sum = 0;
  for (float x : v) sum += (x - mean) * (x - mean);
  return std::sqrt(sum / static_cast<double>(v.size()));
}

std::string fixed(double v, int digits) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.*f", digits, v);
  return buffer;
}

// Three significant digits, for errors that span several orders of magnitude: 0.0123456 becomes
// 0.0123 and 0.0000123456 becomes 1.23e-05.
std::string general(double v) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.3g", v);
  return buffer;
}

// 1234567 becomes "1.23 M", 45600 becomes "45.6 k" and 730 stays "730".
std::string rate(double perSecond) {
  char buffer[64];
  if (perSecond >= 1e6) std::snprintf(buffer, sizeof buffer, "%.2f M", perSecond / 1e6);
  else if (perSecond >= 1e3) std::snprintf(buffer, sizeof buffer, "%.1f k", perSecond / 1e3);
  else std::snprintf(buffer, sizeof buffer, "%.0f", perSecond);
  return buffer;
}

// ---- Mackey-Glass ------------------------------------------------------------------------------

struct MackeyGlass {
  // Two adjoining halves of 500 pairs from `first` on: 118 gives 118 to 617 for training and 618
  // to 1117 for checking. mackeyGlassPairs throws for a `first` below 18.
  explicit MackeyGlass(int first = kMackeyGlassFirst)
      : training(mackeyGlassPairs(first, kMackeyGlassHalf)),
        checking(mackeyGlassPairs(first + kMackeyGlassHalf, kMackeyGlassHalf)),
        sd(standardDeviation(checking.target)) {}
  // Members are initialised in the order of declaration, and sd is computed from checking.target,
  // so sd has to stay declared after checking.
  Dataset training, checking;
  double sd;
};

// One hybrid run from `start`; with `select`, the checking rows are the validation rows that
// choose the epoch kept, else the epoch of the lowest training error is kept and the checking
// rows are only evaluated at the end.
struct MackeyGlassRun {
  size_t parameters = 0;
  int bestEpoch = 0;
  // The errors are divided by the standard deviation of the checking targets, the training error
  // too, so the columns share one scale. finalCheckingNdei belongs to the last epoch whichever
  // epoch is kept, and shows how far training went past the best one.
  double trainingNdei = 0, checkingNdei = 0, finalCheckingNdei = 0, seconds = 0;
};

MackeyGlassRun runMackeyGlass(const MackeyGlass& mg, const SystemDescription& start, bool select, int threads,
                              int epochs = kMackeyGlassEpochs) {
  TuneOptions o;
  o.epochs = epochs;
  o.threads = threads;
  // The checking rows are passed in both modes, because the history must carry their error for the
  // kept epoch and the last one. `select` therefore changes nothing in the training itself, just
  // which epoch is reported below.
  o.validation = &mg.checking;
  const TuneResult r = tune(start, mg.training, o);
  MackeyGlassRun run;
  run.parameters = r.parameters;
  // The time comes from the last record, so it covers the whole run even when an early epoch is
  // kept.
  run.seconds = r.history.back().seconds;
  run.finalCheckingNdei = r.history.back().validationError / mg.sd;
  if (select) {
    run.bestEpoch = r.bestEpoch;
    run.trainingNdei = r.trainingError / mg.sd;
    run.checkingNdei = r.validationError / mg.sd;
    return run;
  }
  // On a tie min_element returns the first record, so the earliest epoch with the lowest training
  // error is reported. The checking error is then read from that same record, not from the lowest
  // checking error.
  const auto best = std::min_element(r.history.begin(), r.history.end(),
                                     [](const EpochRecord& a, const EpochRecord& b) { return a.trainingError < b.trainingError; });
  run.bestEpoch = best->epoch;
  run.trainingNdei = best->trainingError / mg.sd;
  run.checkingNdei = best->validationError / mg.sd;
  return run;
}

std::string mackeyGlassTable() {
  const MackeyGlass mg;
  // Two terms on each of four inputs make 2^4 = 16 rules. The 8 bell terms have 3 parameters each
  // and the 16 linear outputs 5 each, so 24 + 80 = 104, the limit structuresTable compares
  // against.
  const SystemDescription start = gridSystem(mg.training, {.terms = {2}, .type = "gbellmf"});
  std::ostringstream out;
  out << "Mackey-Glass, 16 rules (grid:2,gbellmf, linear rule outputs), hybrid learning, " << kMackeyGlassEpochs
      << " epochs; NDEI = RMSE / standard deviation of the checking targets (" << fixed(mg.sd, 4) << ").\n\n"
      << "| epoch kept by | threads | parameters | epoch kept | training NDEI | checking NDEI | checking NDEI, last epoch | time |\n"
      << "|---|---|---|---|---|---|---|---|\n";
  // Four separate runs from the same start. A thread count of 0 asks for every core, so the two
  // rows of a pair show the gain in time and whether the errors depend on the thread count.
  for (const bool select : {true, false})
    for (const int threads : {0, 1}) {
      const MackeyGlassRun r = runMackeyGlass(mg, start, select, threads);
      out << "| " << (select ? "checking error" : "training error") << " | " << (threads == 0 ? "all" : "1") << " | "
          << r.parameters << " | " << r.bestEpoch << " | " << fixed(r.trainingNdei, 4) << " | "
          << fixed(r.checkingNdei, 4) << " | " << fixed(r.finalCheckingNdei, 4) << " | " << fixed(r.seconds, 2)
          << " s |\n";
    }
  return out.str();
}

std::string structuresTable() {
  const MackeyGlass mg;
  struct Structure {
    std::string name;
    SystemDescription start;
  };
  std::vector<Structure> structures;
  for (const char* type : {"gbellmf", "gaussmf", "trimf", "trapmf", "gauss2mf", "psigmf"})
    structures.push_back({std::string("grid:2,") + type, gridSystem(mg.training, {.terms = {2}, .type = type})});
  // Finer grids stay small because each rule has one constant instead of five linear coefficients:
  // 3x3x2x2 with gbellmf has 36 rules and 10 terms, so 36 + 30 = 66 parameters.
  for (const char* terms : {"3", "3x3x2x2", "2x3x3x3", "2x2x3x3"}) {
    std::vector<int> counts;
    // Reads one digit per count, so "3x3x2x2" becomes 3, 3, 2, 2 and "3" a single count for every
    // input. A count of 10 or more does not fit this notation.
    for (const char* c = terms; *c != '\0'; ++c)
      if (*c != 'x') counts.push_back(*c - '0');
    for (const char* type : {"gbellmf", "gaussmf"}) {
      const SystemDescription s =
          gridSystem(mg.training, {.terms = counts, .type = type, .consequent = ConsequentKind::constant});
      structures.push_back({std::string("grid:") + terms + "," + type + ",constant", s});
    }
  }
  for (const char* terms : {"2x2x2x0", "2x2x0x2", "0x2x2x2", "3x0x0x3", "0x3x0x3"})
    structures.push_back({std::string("grid:") + terms + ",gaussmf", startSystem(std::string("grid:") + terms + ",gaussmf", mg.training)});
  for (int clusters : {4, 6, 8}) structures.push_back({"cluster:" + std::to_string(clusters), clusterSystem(mg.training, {.clusters = clusters})});
  for (double radius : {0.5, 0.6, 0.8})
    structures.push_back({"subclust:" + fixed(radius, 1),
                          clusterSystem(mg.training, {.method = ClusterMethod::subtractive, .radius = radius})});

  std::ostringstream out;
  out << "Mackey-Glass, other structures of at most 104 parameters, hybrid learning, " << kMackeyGlassEpochs
      << " epochs, the epoch kept by the checking error (as above), every core:\n\n"
      << "| start | rules | parameters | epoch kept | training NDEI | checking NDEI | time |\n|---|---|---|---|---|---|---|\n";
  for (const Structure& s : structures) {
    // The parameter count is taken from the result of the run, so a structure is trained in full
    // before the limit is applied.
    const MackeyGlassRun r = runMackeyGlass(mg, s.start, true, 0);
    // Drops larger structures from the table without a message. A "3" grid with gaussmf, for
    // instance, counts 81 constants and 12 terms of 2 parameters, 105 in total, one too many.
    if (r.parameters > 104) continue;
    out << "| `" << s.name << "` | " << s.start.rule.size() << " | " << r.parameters << " | " << r.bestEpoch << " | "
        << fixed(r.trainingNdei, 4) << " | " << fixed(r.checkingNdei, 4) << " | " << fixed(r.seconds, 2) << " s |\n";
  }
  return out.str();
}

// The same 16-rule run on later windows of the same series: how much of the checking error is
// the window's (states of the checking half that the training half never visits).
std::string windowsTable() {
  std::ostringstream out;
  out << "Mackey-Glass, 16 rules as above on other windows of the same series (training t = T ... T+499, checking "
         "the next 500), the epoch kept by the checking error:\n\n"
      << "| T | training NDEI | checking NDEI | checking NDEI, last epoch |\n|---|---|---|---|\n";
  // Each window integrates the series again from t = 0, so all of them lie on one trajectory. The
  // second window trains on the rows the first one checks on. The last needs the series up to 5118
  // + 999 + 6 = 6123.
  for (const int first : {118, 618, 1118, 2118, 3118, 5118}) {
    const MackeyGlass mg(first);
    // The start grid is built from the window's own training half and the errors are scaled by its
    // own checking half, so nothing carries over from one window to the next.
    const MackeyGlassRun r = runMackeyGlass(mg, gridSystem(mg.training, {.terms = {2}, .type = "gbellmf"}), true, 0);
    out << "| " << first << " | " << fixed(r.trainingNdei, 4) << " | " << fixed(r.checkingNdei, 4) << " | "
        << fixed(r.finalCheckingNdei, 4) << " |\n";
  }
  return out.str();
}

// ---- The Mamdani recovery ----------------------------------------------------------------------

// Rows [first, first + count) of the benchmark rows of `system`, with the engine's outputs as
// targets.
Dataset benchmarkRows(const System& system, int64_t first, int64_t count) {
  const std::vector<InputRange> ranges = inputRanges(system.description());
  // The generator can only be run forward, so the rows before `first` are drawn too and then
  // skipped. This makes the rows 0 to 999 and 1000 to 1999 disjoint parts of one sequence, the
  // same one the other benchmarks use.
  const std::vector<float> all = inputRows(ranges, first + count);
  const size_t n = ranges.size();
  Dataset d;
  d.inputNames = system.inputNames();
  d.targetName = system.outputNames()[0];
  d.inputs.rows = static_cast<int32_t>(count);
  d.inputs.cols = static_cast<int32_t>(n);
  d.inputs.values.resize(static_cast<size_t>(count) * n);
  // Turns the row-major draws into the dataset's column-major order. With first = 1000, count =
  // 1000 and n = 2, row 0 of input 1 is read from index 2001 and stored at index 1000.
  for (int64_t r = 0; r < count; ++r)
    for (size_t k = 0; k < n; ++k)
      d.inputs.values[static_cast<size_t>(r) + k * static_cast<size_t>(count)] = all[static_cast<size_t>(first + r) * n + k];
  EvaluateOptions o;
  o.diagnostics = {DiagnosticMode::off, DiagnosticMode::off, DiagnosticMode::off};
  const Evaluation e = system.evaluate(d.inputs.values, static_cast<size_t>(count), n, Layout::columnMajor, o);
  // The outputs are requested column by column, so the first `count` values are those of output 0,
  // the one targetName names. Further outputs are left out.
  d.target.assign(e.crispOutputs().values.begin(), e.crispOutputs().values.begin() + count);
  return d;
}

std::string recoveryTable(const std::string& directory) {
  const System truth = System::fromFile(directory + "/" + kRecoverySystem + ".json");
  // The targets are the system's own outputs, so its unperturbed parameters fit them and the error
  // that remains measures how far the search is from recovering them.
  const Dataset training = benchmarkRows(truth, 0, kRecoveryRows);
  const Dataset heldOut = benchmarkRows(truth, kRecoveryRows, kRecoveryRows);
  const std::array<float, 2> range = truth.outputRange(0);
  // Widened before the subtraction, so the width is not rounded to single. An RMSE of 0.05 on an
  // output range of 0 to 10 is shown as 0.005.
  const double span = static_cast<double>(range[1]) - range[0];
  std::ostringstream out;
  out << kRecoverySystem << " (" << truth.numInputs() << " inputs, " << truth.numRules()
      << " rules, centroid of 101 samples): " << kRecoveryRows << " training rows and " << kRecoveryRows
      << " held-out rows of the benchmark rows, the targets its own outputs; every membership parameter moved by "
         "a uniform draw from ±"
      << kPerturbation * 100 << "% of its variable's range; search (BOBYQA), " << kRecoveryEpochs
      << " epochs at most, the epoch kept by the held-out error, every core. RMSE as a share of the output range:\n\n"
      << "| seed | parameters | start | tuned | epochs run | evaluations | stopped | time |\n|---|---|---|---|---|---|---|---|\n";
  for (const uint64_t seed : kRecoverySeeds) {
    // The perturbation starts from the true system for each seed, not from the previous result, so
    // the rows of the table are independent and can be repeated.
    const SystemDescription start = perturb(truth.description(), kPerturbation, seed);
    TuneOptions o;
    o.method = TuneMethod::search;
    o.epochs = kRecoveryEpochs;
    o.validation = &heldOut;
    const TuneResult r = tune(start, training, o);
    // Record 0 of the history is the start before any epoch. It supplies the error of the
    // perturbed system, and it is why the number of epochs run is the size less one.
    out << "| " << seed << " | " << r.parameters << " | " << general(r.history[0].validationError / span) << " | "
        << general(r.validationError / span) << " | " << r.history.size() - 1 << " | " << r.history.back().evaluations
        << " | " << r.stopReason << " | " << fixed(r.history.back().seconds, 2) << " s |\n";
  }
  return out.str();
}

// ---- Evaluations per second --------------------------------------------------------------------

// Writes the parameters of `system` into the peer's terms, as a tuner on the peer's API would
// between evaluations.
void setPeerParameters(PeerSystem& peer, const SystemDescription& system) {
  // Finds the term's class by casts and hands over the parameters by position, so p must hold the
  // full list in the order used here: a Gaussian takes its deviation before its mean, a bell its
  // width, slope and center.
  const auto setTerm = [](fl::Term* term, const std::vector<float>& p) {
    if (auto* t = dynamic_cast<fl::Triangle*>(term)) {
      t->setVertexA(p[0]);
      t->setVertexB(p[1]);
      t->setVertexC(p[2]);
    } else if (auto* z = dynamic_cast<fl::Trapezoid*>(term)) {
      z->setVertexA(p[0]);
      z->setVertexB(p[1]);
      z->setVertexC(p[2]);
      z->setVertexD(p[3]);
    } else if (auto* g = dynamic_cast<fl::Gaussian*>(term)) {
      g->setStandardDeviation(p[0]);
      g->setMean(p[1]);
    } else if (auto* b = dynamic_cast<fl::Bell*>(term)) {
      b->setWidth(p[0]);
      b->setSlope(p[1]);
      b->setCenter(p[2]);
    } else if (auto* l = dynamic_cast<fl::Linear*>(term)) {
      // The coefficients are copied in order. fuzzylite multiplies them with the inputs in turn
      // and adds the one after the last input as the constant, so the constant must be last in p.
      l->setCoefficients(std::vector<fl::scalar>(p.begin(), p.end()));
    } else if (auto* c = dynamic_cast<fl::Constant*>(term)) {
      c->setValue(p[0]);
    } else {
      // Skipping an unknown type would leave the previous point's parameters in the peer, and the
      // two sides would then be evaluating different systems.
      throw std::runtime_error("no peer setter for term " + term->getName());
    }
  };
  // Terms are matched by index, not by name, so the peer must have been built with its variables
  // and terms in the order of the description. Rules are not touched, as they stay the same from
  // point to point.
  for (size_t k = 0; k < system.input.size(); ++k)
    for (size_t m = 0; m < system.input[k].mf.size(); ++m) setTerm(peer.inputs[k]->getTerm(m), system.input[k].mf[m].params);
  for (size_t o = 0; o < system.output.size(); ++o)
    for (size_t m = 0; m < system.output[o].mf.size(); ++m) setTerm(peer.outputs[o]->getTerm(m), system.output[o].mf[m].params);
}

struct Speed {
  std::string name;
  // Evaluations per second, where one evaluation is the whole objective over all rows of the data,
  // not a single row. Rates of different row counts are therefore not directly comparable.
  double ours1 = 0, oursAll = 0, peer = 0;
  double largestDifference = 0;  // of the RMSE, as a share of the output range
};

// Times the objective of the search on `count` points of the box around `system`: for ours, the
// parameters written into a copy of the system, the system prepared and the rows evaluated by
// the engine (on 1 thread and on every core) and the RMSE taken; for the peer, the parameters
// written into its terms, every row processed and the RMSE taken. The errors of both must agree.
Speed objectiveSpeed(const std::string& name, const SystemDescription& system, const Dataset& data) {
  // Used for the input names and the output range alone. The evaluations below prepare a new
  // System for each point.
  const System prepared(system);
  const tuning::Examples ex = tuning::matchExamples(data, prepared.inputNames(), "the rows");
  const tuning::ParameterSpace space(system, {true, true, false});
  const std::array<float, 2> range = prepared.outputRange(0);
  const double span = static_cast<double>(range[1]) - range[0];
  // Points of the box: the start moved by up to 2% of each coordinate's scale.
  std::vector<std::vector<double>> points;
  // A fixed state gives the same 64 points in every run, and the check and the three timings share
  // them.
  uint64_t state = 12345;
  for (int i = 0; i < 64; ++i) {
    std::vector<double> q = space.values();
    for (size_t j = 0; j < q.size(); ++j) {
      // Unsigned overflow wraps modulo 2^64, which this linear congruential step relies on. Its
      // low bits repeat after short periods, so the next line uses the high ones.
      state = state * 6364136223846793005ull + 1442695040888963407ull;
      // The upper 53 bits are what a double holds exactly, so u lies in [0, 1) without rounding up
      // to 1. With u = 0.75 and a scale of 10 the coordinate moves by 0.5 * 0.02 * 10 = 0.1.
      const double u = static_cast<double>(state >> 11) * 0x1.0p-53;
      q[j] += (2 * u - 1) * 0.02 * space.coordinates()[j].scale;
    }
    // A start close to a bound can be moved past it. Clamping before the point is stored gives
    // both sides the same admissible parameters.
    tuning::clampToBox(space.coordinates(), q);
    points.push_back(std::move(q));
  }

  Speed s;
  s.name = name;
  PeerSystem peer = buildPeerSystem(system, kDefaultNumSamples);
  std::vector<double> peerOut(ex.rows);
  // Reused for all points: they hold full coordinate values, not steps from the start, so applying
  // one replaces the one before it.
  SystemDescription work = system;
  // The checks before the timing: the same error from both on every point.
  {
    // The pool is declared before the rows that use it, so it is destroyed after them. The
    // enclosing block ends both before a timing creates its own pool.
    tuning::RowPool pool(1);
    const tuning::EngineRows rows(ex, pool, kDefaultNumSamples);
    for (const std::vector<double>& q : points) {
      space.apply(q, work);
      const double ours = rootMeanSquareError(rows.predict(System(work)), ex.target);
      // Taken from `work` after apply, not from q, so the peer receives the same single-precision
      // values that the engine has just evaluated.
      setPeerParameters(peer, work);
      evaluatePeer(peer, ex.values.data(), static_cast<int64_t>(ex.rows), static_cast<int64_t>(ex.inputs), peerOut.data());
      double sum = 0;
      for (size_t r = 0; r < ex.rows; ++r) sum += (peerOut[r] - ex.target[r]) * (peerOut[r] - ex.target[r]);
      const double theirs = std::sqrt(sum / static_cast<double>(ex.rows));
      s.largestDifference = std::max(s.largestDifference, std::fabs(ours - theirs) / span);
    }
    // The differences are already shares of the output range, and ten times the agreement share is
    // tolerated. A larger one throws here, before anything is timed.
    if (!(s.largestDifference <= kAgreementShare * 10))
      throw std::runtime_error(name + ": the errors of ours and the peer's differ by " + general(s.largestDifference) +
                               " of the output range");
  }
  // Building the pool and the rows stays outside the timed loop, while writing the parameters and
  // preparing the system are inside it, since a search repeats those for each evaluation.
  const auto timeOurs = [&](int threads) {
    tuning::RowPool pool(threads);
    const tuning::EngineRows rows(ex, pool, kDefaultNumSamples);
    size_t n = 0;
    const double t0 = seconds();
    double sink = 0;
    while (seconds() - t0 < kSpeedSeconds) {
      space.apply(points[n++ % points.size()], work);
      sink += rootMeanSquareError(rows.predict(System(work)), ex.target);
    }
    // Reading the sum gives the evaluated errors a use, so that the optimizer has no ground to
    // drop the work being timed.
    if (std::isnan(sink)) std::cerr << "";
    // Divides by the time that really passed, since the last evaluation may run over the limit.
    // Evaluations of 0.4 s end after three, at 1.2 s, and give 2.5 per second, not 3.
    return static_cast<double>(n) / (seconds() - t0);
  };
  s.ours1 = timeOurs(1);
  s.oursAll = timeOurs(0);
  size_t n = 0;
  const double t0 = seconds();
  // The same loop as for ours, over the same points in the same order. The peer is built once and
  // only its terms are rewritten, which is how its API lets a tuner avoid rebuilding it.
  while (seconds() - t0 < kSpeedSeconds) {
    space.apply(points[n++ % points.size()], work);
    setPeerParameters(peer, work);
    evaluatePeer(peer, ex.values.data(), static_cast<int64_t>(ex.rows), static_cast<int64_t>(ex.inputs), peerOut.data());
    double sum = 0;
    for (size_t r = 0; r < ex.rows; ++r) sum += (peerOut[r] - ex.target[r]) * (peerOut[r] - ex.target[r]);
    if (std::isnan(sum)) std::cerr << "";
  }
  s.peer = static_cast<double>(n) / (seconds() - t0);
  return s;
}

std::string speedTable(const std::string& directory) {
  const MackeyGlass mg;
  const System truth = System::fromFile(directory + "/" + kRecoverySystem + ".json");
  std::vector<Speed> rows;
  rows.push_back(objectiveSpeed("Mackey-Glass, 16 rules (Sugeno), 500 rows",
                                gridSystem(mg.training, {.terms = {2}, .type = "gbellmf"}), mg.training));
  // Both counts use the start perturbed with seed 1, and the 1000 rows are the first of the 20000,
  // so the two results differ by the amount of data alone.
  for (const int64_t count : {int64_t{1000}, int64_t{20000}})
    rows.push_back(objectiveSpeed(std::string(kRecoverySystem) + " (Mamdani), " + std::to_string(count) + " rows",
                                  perturb(truth.description(), kPerturbation, 1), benchmarkRows(truth, 0, count)));
  std::ostringstream out;
  out << "Evaluations per second of the search's objective (parameters written, system prepared, every row "
         "evaluated, RMSE taken) beside the same through fuzzylite's API (parameters set on its terms, every row "
         "processed, RMSE taken), in one run, after checking that both give the same RMSE on 64 points (largest "
         "difference shown, as a share of the output range):\n\n"
      << "| objective | ours, 1 thread | ours, every core | fuzzylite | ours 1 thread / fuzzylite | every core / fuzzylite | RMSE difference |\n"
      << "|---|---|---|---|---|---|---|\n";
  for (const Speed& s : rows)
    out << "| " << s.name << " | " << rate(s.ours1) << " | " << rate(s.oursAll) << " | " << rate(s.peer) << " | "
        << fixed(s.ours1 / s.peer, 1) << "× | " << fixed(s.oursAll / s.peer, 1) << "× | " << general(s.largestDifference)
        << " |\n";
  return out.str();
}

int run(int argc, char** argv) {
  std::vector<std::string> sections;
  std::string systems;
  // Arguments are handled from left to right: repeated sections are collected in the order given,
  // and may repeat, while the last --systems wins.
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--help") {
      std::cout << kUsage;
      return 0;
    }
    // The bound on i keeps an option at the end of the line from reading past argv. Without its
    // value it falls through to the usage text and status 2.
    if ((a == "--section" || a == "--systems") && i + 1 < argc) {
      (a == "--section" ? sections.emplace_back(argv[++i]) : systems = argv[++i]);
      continue;
    }
    std::cerr << kUsage;
    return 2;
  }
  if (sections.empty()) sections = {"mackey-glass", "structures", "windows", "recovery", "speed"};
  const std::string directory = systemsDirectory(systems);
  std::cout << "Machine: " << machineDescription() << " (" << tuning::usableCores() << " usable by this run)  \nBuild: "
            << buildDescription() << "  \n\n";
  // A name is compared when its turn comes, so the tables of the sections before an unknown one
  // have already been printed when 2 is returned.
  for (const std::string& s : sections) {
    if (s == "mackey-glass") std::cout << mackeyGlassTable() << "\n";
    else if (s == "structures") std::cout << structuresTable() << "\n";
    else if (s == "windows") std::cout << windowsTable() << "\n";
    else if (s == "recovery") std::cout << recoveryTable(directory) << "\n";
    else if (s == "speed") std::cout << speedTable(directory) << "\n";
    else {
      std::cerr << "unknown section \"" << s << "\"\n" << kUsage;
      return 2;
    }
    // A section can run for a long time, so its table is pushed out before the next begins and is
    // not lost in the buffer if that one is interrupted.
    std::cout.flush();
  }
  return 0;
}

}  // namespace
}  // namespace vondrel::bench

int main(int argc, char** argv) { return vondrel::bench::runProgram(vondrel::bench::run, argc, argv); }
