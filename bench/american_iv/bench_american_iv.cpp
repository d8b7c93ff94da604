// Options per second of the American implied volatility over the price benchmark's mix, per build,
// accuracy, alo_start and thread count, with the price of the same options in the same build for
// the ratio, and the share of options that reach the bracketing search.
#include <benchmark/benchmark.h>
#include <korvane.h>

#include <cstdint>
#include <string>
#include <vector>

#include "american/iv_solve.h"
#include "common/american_mix.h"
#include "common/select_build.h"
#include "runtime/kernel_set.h"

namespace {

// One thread solves 512 options per iteration; all threads 4096, enough tasks for every thread.
constexpr int64_t kN1 = 512;
constexpr int64_t kN = 4096;

inline int64_t batch_of(int64_t threads) { return threads == 1 ? kN1 : kN; }

using krbench::use_build;

// The price benchmark's mix; quotes are the engine's own prices at sigma for each accuracy.
struct Mix : krbench::AmericanMix {
  std::vector<double> quote[3];
};

const Mix& mix() {
  static Mix m = [] {
    Mix x;
    static_cast<krbench::AmericanMix&>(x) = krbench::american_mix(kN);
    kr_set_cpu_path("auto");
    for (int a = 0; a < 3; ++a) {
      x.quote[a].resize(kN);
      kr_american_options o{0, 0, 1, 2, 0, 0, 0, a, 0};
      kr_price_american(kN, x.S.data(), x.K.data(), x.T.data(), x.r.data(), x.q.data(), x.sigma.data(),
                        x.call.data(), x.quote[a].data(), nullptr, &o);
    }
    return x;
  }();
  return m;
}

// How far the solver's stages carry the mix (counted once per configuration).
void solver_counters(benchmark::State& st, int accuracy, int alo_start, int64_t n) {
  const Mix& m = mix();
  kr::iv_solve_stats stats;
  kr::iv_solve_settings cfg{};
  cfg.method = 0;
  cfg.accuracy = accuracy;
  cfg.tree = kr::american_tree_settings(500, 0, 1, 2, 16);
  cfg.tree.count = n;
  cfg.alo_max_evals = 12;
  cfg.alo_start = alo_start;
  cfg.max_threads = 0;
  cfg.set = kr::current_cpu_path();
  cfg.stats = &stats;
  std::vector<double> sigma(n);
  kr::american_iv_solve(n, m.quote[accuracy].data(), m.S.data(), m.K.data(), m.T.data(), m.r.data(), m.q.data(),
                        m.call.data(), sigma.data(), nullptr, nullptr, nullptr, cfg);
  const double valid = static_cast<double>(stats.valid > 0 ? stats.valid : 1);
  st.counters["bracket_share"] = static_cast<double>(stats.bracketed) / valid;
  st.counters["second_pass_share"] = static_cast<double>(stats.second_pass) / valid;
  st.counters["verified_share"] = static_cast<double>(stats.verified) / valid;
}

// args: build, accuracy, alo_start, threads (1 or 0 = all)
void BM_iv_american(benchmark::State& st) {
  const int b = static_cast<int>(st.range(0));
  if (!use_build(st, b)) return;
  const int accuracy = static_cast<int>(st.range(1));
  const int alo_start = static_cast<int>(st.range(2));
  const Mix& m = mix();
  const int64_t n = batch_of(st.range(3));
  std::vector<double> sigma(n);
  kr_american_options o{0, 0, 1, 2, 0, static_cast<int32_t>(st.range(3)), 0, accuracy, alo_start};
  for (auto _ : st) {
    kr_iv_american(n, m.quote[accuracy].data(), m.S.data(), m.K.data(), m.T.data(), m.r.data(), m.q.data(),
                   m.call.data(), sigma.data(), nullptr, &o);
    benchmark::DoNotOptimize(sigma.data());
  }
  st.SetItemsProcessed(st.iterations() * n);
  solver_counters(st, accuracy, alo_start, n);
  st.SetLabel(krbench::build_label(b, st.range(3)));
}

// The same options priced at their volatilities (the ratio's denominator). args: build, accuracy,
// threads
void BM_price_same_options(benchmark::State& st) {
  const int b = static_cast<int>(st.range(0));
  if (!use_build(st, b)) return;
  const Mix& m = mix();
  const int64_t n = batch_of(st.range(2));
  std::vector<double> price(n);
  kr_american_options o{0, 0, 1, 2, 0, static_cast<int32_t>(st.range(2)), 0, static_cast<int32_t>(st.range(1)), 0};
  for (auto _ : st) {
    kr_price_american(n, m.S.data(), m.K.data(), m.T.data(), m.r.data(), m.q.data(), m.sigma.data(), m.call.data(),
                      price.data(), nullptr, &o);
    benchmark::DoNotOptimize(price.data());
  }
  st.SetItemsProcessed(st.iterations() * n);
  st.SetLabel(krbench::build_label(b, st.range(2)));
}

// The nine-value form, accuracy 0.
void BM_iv_greeks_american_alo(benchmark::State& st) {
  const int b = static_cast<int>(st.range(0));
  if (!use_build(st, b)) return;
  const Mix& m = mix();
  const int64_t n = batch_of(st.range(1));
  std::vector<double> sigma(n), greeks(9 * n);
  kr_american_options o{0, 0, 1, 2, 0, static_cast<int32_t>(st.range(1)), 0, 0, 0};
  for (auto _ : st) {
    kr_iv_greeks_american_alo(n, m.quote[0].data(), m.S.data(), m.K.data(), m.T.data(), m.r.data(), m.q.data(),
                              m.call.data(), sigma.data(), greeks.data(), &o);
    benchmark::DoNotOptimize(greeks.data());
  }
  st.SetItemsProcessed(st.iterations() * n);
  st.SetLabel(krbench::build_label(b, st.range(1)));
}

}  // namespace

BENCHMARK(BM_iv_american)
    ->ArgsProduct({{0, 1, 2}, {0, 1, 2}, {0, 1}, {1, 0}})
    ->ArgNames({"build", "accuracy", "alo_start", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_price_same_options)
    ->ArgsProduct({{0, 1, 2}, {0, 1, 2}, {1, 0}})
    ->ArgNames({"build", "accuracy", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_iv_greeks_american_alo)
    ->ArgsProduct({{0, 1, 2}, {1, 0}})
    ->ArgNames({"build", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
