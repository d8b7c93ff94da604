// Options per second of kr_greeks_bs_simd for each set and build, on one thread and on all
// threads, n = 10^6. Builds the machine lacks are skipped.
#include <benchmark/benchmark.h>
#include <korvane.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/select_build.h"

namespace {

// Runs kr_greeks_bs_simd over one shared batch of a million random options for each mix of set,
// build and thread count. The inputs and the output buffer are created once and reused, so runs
// differ only in their arguments. The build is chosen before the thread count, and a completed run
// puts both back, because these settings outlive a single benchmark.
constexpr int64_t kN = 1000000;

struct Inputs {
  std::vector<double> S, K, T, r, sigma, out;
  std::vector<int32_t> call;
  Inputs() {
    // The fixed seed gives the same sequence in every process. Rates run from -0.01 to 0.07, so
    // some are negative.
    std::mt19937_64 rng(1);
    std::uniform_real_distribution<double> u(0.0, 1.0);
    for (int64_t i = 0; i < kN; ++i) {
      S.push_back(70 + 60 * u(rng));
      K.push_back(80 + 40 * u(rng));
      T.push_back(0.05 + 2 * u(rng));
      r.push_back(-0.01 + 0.08 * u(rng));
      sigma.push_back(0.1 + 0.6 * u(rng));
      call.push_back(static_cast<int32_t>(i & 1));
    }
    // Filling 35 doubles per option, 280 MB in total, touches the pages here and keeps first-touch
    // faults out of the timing.
    out.assign(static_cast<size_t>(35 * kN), 0.0);
  }
};

Inputs& inputs() {
  static Inputs in;
  return in;
}

// Arguments: set, build (0 scalar, 1 avx2x4, 2 avx512x8), threads (0 = all).
void BM_GreeksBs(benchmark::State& st) {
  const int set = static_cast<int>(st.range(0));
  const char* build = krbench::kBuilds[st.range(1)];
  // Checked before inputs() so that a skipped build does not pay for generating the batch.
  if (!krbench::use_build(st, static_cast<int>(st.range(1)))) return;
  Inputs& in = inputs();
  const int32_t threads = kr_set_threads(static_cast<int32_t>(st.range(2)));
  for (auto _ : st) {
    const int rc = kr_greeks_bs_simd(kN, in.S.data(), in.K.data(), in.T.data(), in.r.data(), in.sigma.data(),
                                     in.call.data(), set, in.out.data());
    if (rc != 0) st.SkipWithError(kr_last_error());
    benchmark::DoNotOptimize(in.out.data());
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(st.iterations() * kN);
  st.SetLabel(std::string(build) + " threads " + std::to_string(threads));
  kr_set_threads(0);
  kr_set_cpu_path("auto");
}

void Args(benchmark::internal::Benchmark* b) {
  for (int set = 0; set < 4; ++set)
    for (int build = 0; build < 3; ++build)
      for (int threads : {1, 0}) b->Args({set, build, threads});
}

BENCHMARK(BM_GreeksBs)->Apply(Args)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
