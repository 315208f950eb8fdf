// The thread series and the machine's ceiling, in rounds.
#include "bench/scaling.h"

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>

#include "bench/machine.h"

namespace vondrel::bench {

namespace {

// Measures how evaluation speed grows with the thread count and compares it with what separate
// single-threaded processes reach together. scalingTable makes one Series per workload, warms it
// up with a call whose figures are discarded, then in each round runs timedCall for every thread
// count and ceiling once for every system. Samples collect per system and count, and their medians
// fill the Markdown table. Inputs and outputs are allocated before the rounds and reused, so the
// timed calls do not include making them.
constexpr int kThreadSeries[] = {1, 2, 4, 8, 15};
// Must be one of the counts in kThreadSeries, since the table looks up its rates under this key;
// the column titles also spell out 15.
constexpr int kMostThreads = 15;

// User plus system time summed over all threads of this process; the ceiling's child processes are
// not included.
double processSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) * 1e-6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

std::string loadAverage() {
  std::ifstream in("/proc/loadavg");
  // The zeros are what gets printed if the file cannot be read.
  double one = 0, five = 0, fifteen = 0;
  in >> one >> five >> fifteen;
  char text[64];
  std::snprintf(text, sizeof text, "%.1f, %.1f, %.1f", one, five, fifteen);
  return text;
}

// One timed call: rows per second, and the processors it kept busy (this process's processor
// time over the wall time).
struct Run {
  double rate = 0;
  double cores = 0;
};

struct Series {
  std::shared_ptr<System> system;
  runtime::ValuePtr inputs;
  // Sized once to rows times outputs, and overwritten by every call.
  std::vector<float> outputs;
};

Run timedCall(Series& s, int threads, double numSamples) {
  EvaluateOptions options;
  options.numSamples = numSamples;
  options.threads = threads;
  const auto n = static_cast<size_t>(s.inputs->rows());
  const std::span<const float> values(s.inputs->as<float>(), s.inputs->numel());
  const double cpu0 = processSeconds();
  const auto start = std::chrono::steady_clock::now();
  (void)s.system->evaluateInto(values, n, static_cast<size_t>(s.inputs->cols()), Layout::columnMajor, s.outputs,
                               options);
  const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // For example, 1,000,000 rows in 0.5 s of wall time with 6 s of processor time give a rate of
  // 2,000,000 and 12 busy cores.
  return {static_cast<double>(n) / wall, (processSeconds() - cpu0) / wall};
}

// `processes` processes, each a copy of this one evaluating the rows once on one thread, started
// together: the sum of their rows per second.
double ceiling(Series& s, int processes, double numSamples) {
  int go[2], results[2];
  if (pipe(go) != 0 || pipe(results) != 0) throw std::runtime_error("cannot make the ceiling's pipes");
  std::vector<pid_t> children;
  for (int p = 0; p < processes; ++p) {
    // The child gets its own copy of the inputs and outputs, but of the threads only the one that
    // called fork; it then evaluates with a thread count of 1.
    const pid_t child = fork();
    if (child < 0) throw std::runtime_error("cannot start the ceiling's processes");
    if (child == 0) {
      char byte = 0;
      // Blocks until the parent has forked every child, so that the evaluations overlap; each
      // child takes exactly one byte.
      if (read(go[0], &byte, 1) != 1) _exit(1);
      const double rate = timedCall(s, 1, numSamples).rate;
      // _exit skips the exit handlers and stdio buffers inherited from the parent. A double is far
      // below PIPE_BUF, so writes from several children never interleave.
      _exit(write(results[1], &rate, sizeof rate) == sizeof rate ? 0 : 1);
    }
    children.push_back(child);
  }
  const std::string start(static_cast<size_t>(processes), 'g');
  if (write(go[1], start.data(), start.size()) != static_cast<ssize_t>(start.size()))
    throw std::runtime_error("cannot start the ceiling's processes");
  double sum = 0;
  for (int p = 0; p < processes; ++p) {
    double rate = 0;
    // Rates arrive in the order the children finish, which does not matter for a sum.
    if (read(results[0], &rate, sizeof rate) != sizeof rate) throw std::runtime_error("a ceiling process failed");
    sum += rate;
  }
  for (pid_t child : children) waitpid(child, nullptr, 0);
  for (int fd : {go[0], go[1], results[0], results[1]}) close(fd);
  return sum;
}

// Takes a copy, so sorting leaves the caller's samples in order. An even count gives the upper
// middle: {1, 2, 3, 4} gives 3. No samples give 0.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v.empty() ? 0 : v[v.size() / 2];
}

std::string rateText(double rate) {
  char text[32];
  // 2,500,000 becomes "2.50 M" and 45,600 becomes "45.6 k".
  std::snprintf(text, sizeof text, rate >= 1e6 ? "%.2f M" : "%.1f k", rate >= 1e6 ? rate / 1e6 : rate / 1e3);
  return text;
}

std::string ratioText(double a, double b) {
  char text[32];
  // A zero divisor, as from an empty median, prints "0.0×" instead of dividing.
  std::snprintf(text, sizeof text, "%.1f×", b > 0 ? a / b : 0);
  return text;
}

std::string shareText(double a, double b) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f%%", b > 0 ? 100 * a / b : 0);
  return text;
}

}  // namespace

std::string scalingTable(const std::vector<Workload>& workloads, const ScalingOptions& options) {
  std::vector<Series> series;
  for (const Workload& w : workloads) {
    Series s{std::make_shared<System>(w.system), tileRows(*w.inputs, options.rows), {}};
    s.outputs.resize(static_cast<size_t>(options.rows) * w.system.output.size());
    (void)timedCall(s, kMostThreads, options.numSamples);  // the pool's threads and every workspace made
    series.push_back(std::move(s));
  }
  const std::string loadBefore = loadAverage();
  // rates[system][count], count 0 standing for the ceiling.
  std::vector<std::map<int, std::vector<double>>> rates(series.size());
  std::vector<std::vector<double>> cores(series.size());
  // Every count and system takes its turn within a round, so a slow drift of the machine's load
  // spreads over all columns instead of falling on one.
  for (int round = 0; round < options.repetitions; ++round) {
    for (size_t k = 0; k < series.size(); ++k) {
      for (int threads : kThreadSeries) {
        const Run run = timedCall(series[k], threads, options.numSamples);
        rates[k][threads].push_back(run.rate);
        if (threads == kMostThreads) cores[k].push_back(run.cores);
      }
      rates[k][0].push_back(ceiling(series[k], kMostThreads, options.numSamples));
      // Progress goes to standard error and stays out of the returned table.
      std::fprintf(stderr, "round %d, %s done\n", round + 1, workloads[k].name.c_str());
    }
  }
  std::ostringstream t;
  t << "Machine: " << machineDescription() << "  \n";
  t << "Build: " << buildDescription() << "  \n";
  t << "One call of " << options.rows << " rows (each system's rows tiled), column-major, through the prepared "
    << "system into caller-owned outputs; numSamples " << options.numSamples << "; the ceiling is " << kMostThreads
    << " processes evaluating the same rows on one thread each, started together, their rows per second summed; "
    << "medians of " << options.repetitions << " rounds, each round every count and the ceiling of every system in "
    << "turn; load average " << loadBefore << " before and " << loadAverage() << " after.  \n";
  // The command is appended directly after the script name, so it must bring its own leading
  // space.
  t << "Command: `scripts/bench.sh" << options.command << "`\n\n";
  t << "| system |";
  for (int threads : kThreadSeries) t << " " << threads << (threads == 1 ? " thread" : " threads") << " |";
  t << " ceiling (" << kMostThreads << " processes) | 15 / 1 | 15 / ceiling | processors busy at 15 |\n|---|";
  // The first cell is already written; with five thread counts this adds nine more, matching the
  // ten columns of the header.
  for (size_t i = 0; i < std::size(kThreadSeries) + 4; ++i) t << "---|";
  t << "\n";
  for (size_t k = 0; k < series.size(); ++k) {
    t << "| " << workloads[k].name << " |";
    for (int threads : kThreadSeries) t << " " << rateText(median(rates[k][threads])) << " |";
    const double one = median(rates[k][1]), all = median(rates[k][kMostThreads]), top = median(rates[k][0]);
    char busy[32];
    std::snprintf(busy, sizeof busy, "%.1f", median(cores[k]));
    t << " " << rateText(top) << " | " << ratioText(all, one) << " | " << shareText(all, top) << " | " << busy << " |\n";
  }
  t << "\nFigures are rows per second.\n";
  return t.str();
}

}  // namespace vondrel::bench
