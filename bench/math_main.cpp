// exp and power per value: the C library's expf and powf beside the correctly rounded scalar
// functions (numerics/exact_math.h) and the fast-path kernels' vector forms, in one run, over the
// same arguments: the exponents of Gaussian and sigmoid terms and the squares and slopes of bell
// terms. Before timing, every form's results are checked to be the scalar function's bits.
//
//   vondrel_bench_math [--markdown FILE] [benchmark options]
#include <benchmark/benchmark.h>
#include <math.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "bench/machine.h"
#include "engine/fast_path/fast_path.h"
#include "numerics/exact_math.h"

namespace {

constexpr int32_t kValues = 4096;

// Arguments like those of the benchmark systems' terms: e^x for x in [-20, 5], t^b for t in [0, 30]
// (a bell's squared distance) and b in [0.5, 6] (or one b for the kernels, which take one b).
struct Arguments {
  std::vector<float> x, t, b;
  float kernelB = 2.5f;
  Arguments() : x(kValues), t(kValues), b(kValues) {
    std::mt19937 rng(20250101);
    std::uniform_real_distribution<float> ux(-20.0f, 5.0f), ut(0.0f, 30.0f), ub(0.5f, 6.0f);
    for (int32_t i = 0; i < kValues; ++i) {
      x[static_cast<size_t>(i)] = ux(rng);
      t[static_cast<size_t>(i)] = ut(rng);
      b[static_cast<size_t>(i)] = ub(rng);
    }
  }
};

const Arguments& arguments() {
  static const Arguments a;
  return a;
}

template <class F>
void perValue(benchmark::State& state, F f) {
  std::vector<float> y(kValues);
  for (auto _ : state) {
    f(y.data());
    benchmark::DoNotOptimize(y.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(state.iterations() * kValues);
}

template <class F>
void scalarExp(float* __restrict y, F f) {
  const float* __restrict x = arguments().x.data();
  for (int32_t i = 0; i < kValues; ++i) y[i] = f(x[i]);
}

template <class F>
void scalarPow(float* __restrict y, F f) {
  const float* __restrict t = arguments().t.data();
  const float* __restrict b = arguments().b.data();
  for (int32_t i = 0; i < kValues; ++i) y[i] = f(t[i], b[i]);
}

// Each called as a program calls it: the C library's through the library, ours inline from its
// header.
constexpr auto libraryExp = [](float x) { return expf(x); };
constexpr auto libraryPow = [](float t, float b) { return powf(t, b); };
constexpr auto ourExp = [](float x) { return vondrel_expf(x); };
constexpr auto ourPow = [](float t, float b) { return vondrel_powf(t, b); };

// Every form gives the scalar function's bits on the arguments (the C library's aside).
bool formsAgree() {
  const Arguments& a = arguments();
  std::vector<float> y(kValues);
  for (const vondrel::FastPathKernel kernel :
       {vondrel::FastPathKernel::portable, vondrel::FastPathKernel::avx2, vondrel::FastPathKernel::avx512}) {
    if (!vondrel::fastPathKernelAvailable(kernel)) continue;
    vondrel::fastExpValues(kernel, a.x.data(), kValues, y.data());
    for (int32_t i = 0; i < kValues; ++i) {
      if (vondrel_em_float_bits(y[static_cast<size_t>(i)]) != vondrel_em_float_bits(ourExp(a.x[static_cast<size_t>(i)]))) return false;
    }
    vondrel::fastPowValues(kernel, a.t.data(), kValues, a.kernelB, y.data());
    for (int32_t i = 0; i < kValues; ++i) {
      if (vondrel_em_float_bits(y[static_cast<size_t>(i)]) !=
          vondrel_em_float_bits(ourPow(a.t[static_cast<size_t>(i)], a.kernelB))) {
        return false;
      }
    }
  }
  return true;
}

// Nanoseconds per value of each benchmark, from the reports.
class Collector : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> nanoseconds;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      if (run.run_type != Run::RT_Aggregate || run.aggregate_name == "median") {
        const auto items = run.counters.find("items_per_second");
        if (items != run.counters.end() && items->second.value > 0) {
          std::string name = run.benchmark_name();
          name = name.substr(0, name.find("_median"));
          nanoseconds[name] = 1e9 / items->second.value;
        }
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  std::string markdown;
  std::vector<char*> rest = {argv[0]};
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--markdown") == 0 && i + 1 < argc) {
      markdown = argv[++i];
    } else {
      rest.push_back(argv[i]);
    }
  }
  if (!formsAgree()) {
    std::fprintf(stderr, "a kernel's exp or power differs from the scalar function's bits\n");
    return 1;
  }
  using vondrel::FastPathKernel;
  benchmark::RegisterBenchmark("expf", [](benchmark::State& s) { perValue(s, [](float* y) { scalarExp(y, libraryExp); }); });
  benchmark::RegisterBenchmark("vondrel_expf", [](benchmark::State& s) { perValue(s, [](float* y) { scalarExp(y, ourExp); }); });
  benchmark::RegisterBenchmark("powf", [](benchmark::State& s) { perValue(s, [](float* y) { scalarPow(y, libraryPow); }); });
  benchmark::RegisterBenchmark("vondrel_powf", [](benchmark::State& s) { perValue(s, [](float* y) { scalarPow(y, ourPow); }); });
  for (const FastPathKernel kernel : {FastPathKernel::portable, FastPathKernel::avx2, FastPathKernel::avx512}) {
    if (!vondrel::fastPathKernelAvailable(kernel)) continue;
    const std::string name = kernel == FastPathKernel::avx512 ? "avx512" : kernel == FastPathKernel::avx2 ? "avx2" : "portable";
    benchmark::RegisterBenchmark(("exp/" + name).c_str(), [kernel](benchmark::State& s) {
      perValue(s, [kernel](float* y) { vondrel::fastExpValues(kernel, arguments().x.data(), kValues, y); });
    });
    // The AVX2 kernel's power is the same with either form of exp.
    if (kernel == FastPathKernel::avx512) continue;
    benchmark::RegisterBenchmark(("power/" + name).c_str(), [kernel](benchmark::State& s) {
      perValue(s, [kernel](float* y) { vondrel::fastPowValues(kernel, arguments().t.data(), kValues, arguments().kernelB, y); });
    });
  }
  int count = static_cast<int>(rest.size());
  benchmark::Initialize(&count, rest.data());
  Collector collector;
  benchmark::RunSpecifiedBenchmarks(&collector);
  benchmark::Shutdown();

  const auto ns = [&](const std::string& name) {
    const auto it = collector.nanoseconds.find(name);
    return it == collector.nanoseconds.end() ? 0.0 : it->second;
  };
  char table[2048];
  std::snprintf(table, sizeof table,
                "| function | ns per value | against |\n|---|---|---|\n"
                "| expf (C library) | %.2f | |\n"
                "| vondrel_expf | %.2f | %.2f x expf's time (goal at most 1.3) |\n"
                "| powf (C library) | %.2f | |\n"
                "| vondrel_powf | %.2f | %.2f x powf's time (goal at most 1.3) |\n"
                "| exp, AVX2 kernel, AVX-512 form | %.3f | %.2f x vondrel_expf's throughput (goal at least 4) |\n"
                "| exp, AVX2 kernel, AVX2 form | %.3f | %.2f x vondrel_expf's throughput (goal at least 4) |\n"
                "| exp, portable kernel | %.3f | %.2f x vondrel_expf's throughput |\n"
                "| power, AVX2 kernel (b = 2.5) | %.3f | %.2f x vondrel_powf's throughput |\n"
                "| power, portable kernel (b = 2.5) | %.3f | %.2f x vondrel_powf's throughput |\n",
                ns("expf"), ns("vondrel_expf"), ns("vondrel_expf") / ns("expf"), ns("powf"), ns("vondrel_powf"),
                ns("vondrel_powf") / ns("powf"), ns("exp/avx512"), ns("vondrel_expf") / ns("exp/avx512"), ns("exp/avx2"), ns("vondrel_expf") / ns("exp/avx2"), ns("exp/portable"),
                ns("vondrel_expf") / ns("exp/portable"), ns("power/avx2"), ns("vondrel_powf") / ns("power/avx2"),
                ns("power/portable"), ns("vondrel_powf") / ns("power/portable"));
  std::string text = "Machine: " + vondrel::bench::machineDescription() + "  \n" + "Build: " + vondrel::bench::buildDescription() +
                     "  \n" + std::to_string(kValues) +
                     " values per batch: e^x for x uniform in [-20, 5], t^b for t uniform in [0, 30] and b in "
                     "[0.5, 6] (the kernels: one b); one thread.\n\n" + table;
  std::fputs(("\n" + text).c_str(), stdout);
  if (!markdown.empty()) std::ofstream(markdown) << text;
  return 0;
}
