// Options per second of kr_iv_european for n = 10^6 random quotes, per build, on one thread and
// on all pool threads (arguments: build 0 scalar / 1 avx2x4 / 2 avx512x8, threads 0 = all).
#include <benchmark/benchmark.h>
#include <korvane.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "common/builds.h"
#include "numerics/det.h"

namespace {

struct Quotes {
  std::vector<double> price, F, K, T;
  std::vector<int32_t> call;
};

// Undiscounted Black prices of random options: moneyness within +-1 in ln(F/K), T from a week to
// three years, sigma from 5% to 100%.
const Quotes& quotes() {
  static const Quotes q = [] {
    const size_t n = 1000000;
    Quotes z;
    z.price.resize(n);
    z.F.resize(n);
    z.K.resize(n);
    z.T.resize(n);
    z.call.resize(n);
    std::mt19937_64 rng(42);
    std::uniform_real_distribution<double> ux(-1.0, 1.0), ut(0.02, 3.0), us(0.05, 1.0);
    for (size_t i = 0; i < n; ++i) {
      const double F = 100.0, K = F * kr::det_exp(ux(rng)), T = ut(rng), s = us(rng) * std::sqrt(T);
      const double d1 = kr::det_log(F / K) / s + 0.5 * s, d2 = d1 - s;
      const bool call = (rng() & 1) != 0;
      const double c = F * kr::det_norm_cdf(d1) - K * kr::det_norm_cdf(d2);
      z.F[i] = F;
      z.K[i] = K;
      z.T[i] = T;
      z.call[i] = call;
      z.price[i] = call ? c : c - (F - K);
    }
    return z;
  }();
  return q;
}

void BM_IvEuropean(benchmark::State& state) {
  static const char* names[] = {"scalar", "avx2x4", "avx512x8"};
  const char* build = names[state.range(0)];
  kr_set_cpu_path(build);
  if (std::strcmp(kr_cpu_path(), build) != 0) {
    state.SkipWithError("build not available on this processor");
    kr_set_cpu_path("auto");
    return;
  }
  const Quotes& q = quotes();
  const int64_t n = static_cast<int64_t>(q.price.size());
  std::vector<double> sigma(n), greeks(state.range(2) ? 6 * n : 0);
  const kr_iv_options opt{0, static_cast<int32_t>(state.range(1))};
  for (auto _ : state) {
    kr_iv_european(n, q.price.data(), q.F.data(), q.K.data(), q.T.data(), q.call.data(), sigma.data(),
                   state.range(2) ? greeks.data() : nullptr, &opt);
    benchmark::DoNotOptimize(sigma.data());
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["ns_per_option"] =
      benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
  state.counters["threads"] = state.range(1) == 1 ? 1 : kr_get_threads();
  state.SetLabel(build);
  kr_set_cpu_path("auto");
}
// build, threads (1 or all), with the six Greek planes or not
BENCHMARK(BM_IvEuropean)
    ->ArgsProduct({{0, 1, 2}, {1, 0}, {0, 1}})
    ->ArgNames({"build", "threads", "greeks"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
