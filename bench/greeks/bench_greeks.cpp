// Throughput of the jet Greeks and the American named set per thread count, and the cost of
// building the largest jet table.
#include <benchmark/benchmark.h>
#include <korvane.h>

#include <vector>

#include "greeks/jet_table.h"

namespace {

// Times the European and American Greeks exports on synthetic option batches, and the building of
// a jet table on its own. The pricing runs set the thread count, build a batch and size the output
// before the loop, so the timed part is the export call alone. They leave the thread count as they
// set it, so a new pricing benchmark must set its own rather than rely on a default.
struct Batch {
  std::vector<double> S, K, T, r, q, sigma;
  std::vector<int32_t> kind;
  explicit Batch(int64_t n) {
    for (int64_t i = 0; i < n; ++i) {
      // The cycle lengths 61, 17, 5, 3, 13 and 2 share no common factor, so a combination first
      // repeats after 404430 rows, far beyond the batches used here. Row 20, for example, has S
      // 90, T 0.4, r 0.01, q 0.02, sigma 0.26 and kind 0.
      S.push_back(70.0 + static_cast<double>(i % 61));
      K.push_back(100.0);
      T.push_back(0.1 + static_cast<double>(i % 17) * 0.1);
      r.push_back(0.01 + static_cast<double>(i % 5) * 0.01);
      q.push_back(static_cast<double>(i % 3) * 0.01);
      sigma.push_back(0.12 + static_cast<double>(i % 13) * 0.02);
      kind.push_back(static_cast<int32_t>(i % 2));
    }
  }
};

// Args: nvars, order, n, threads.
void BM_European(benchmark::State& state) {
  const int nvars = static_cast<int>(state.range(0)), order = static_cast<int>(state.range(1));
  const int64_t n = state.range(2);
  // The counters use the value returned by the setter, not the requested argument.
  const int threads = kr_set_threads(static_cast<int32_t>(state.range(3)));
  const Batch b(n);
  // The coefficient count depends on both nvars and order, so the buffer has to be sized from the
  // same pair that is passed to the export.
  std::vector<double> out(static_cast<size_t>(n * kr_greeks_ncoef(nvars, order)));
  for (auto _ : state) {
    kr_greeks_european(n, b.S.data(), b.K.data(), b.T.data(), b.r.data(), b.q.data(), b.sigma.data(), b.kind.data(),
                       nvars, order, out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["threads"] = threads;
  state.counters["options/s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate);
  // kInvert turns the rate into time per unit, and dividing by threads first charges the time of
  // every thread. If 8192 options take 8.192 ms on 4 threads, that is 1 us of wall time per option
  // and 4 us per option and thread.
  state.counters["us/option/thread"] = benchmark::Counter(
      static_cast<double>(n) / threads / 1e6, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}
BENCHMARK(BM_European)
    ->ArgsProduct({{5}, {3}, {8192}, {1, 2, 4, 8, 15}})
    ->ArgsProduct({{6}, {8}, {120}, {1, 4, 15}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

void BM_EuropeanNamed(benchmark::State& state) {
  const int64_t n = 8192;
  const int threads = kr_set_threads(static_cast<int32_t>(state.range(0)));
  const Batch b(n);
  std::vector<double> out(static_cast<size_t>(n * 20));
  for (auto _ : state) {
    kr_greeks_european_named(n, b.S.data(), b.K.data(), b.T.data(), b.r.data(), b.q.data(), b.sigma.data(),
                             b.kind.data(), out.data());
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["threads"] = threads;
  state.counters["options/s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_EuropeanNamed)->Arg(1)->Arg(15)->UseRealTime()->Unit(benchmark::kMillisecond);

// Args: steps, method, threads.
void BM_AmericanNamed(benchmark::State& state) {
  const int64_t n = 120;
  const int threads = kr_set_threads(static_cast<int32_t>(state.range(2)));
  const Batch b(n);
  // Value-initialised, so any field not assigned below is zero.
  kr_american_options o{};
  o.steps = static_cast<int32_t>(state.range(0));
  o.smoothing = 1;
  o.method = static_cast<int32_t>(state.range(1));
  std::vector<double> out(static_cast<size_t>(n * 17));
  for (auto _ : state) {
    kr_greeks_american_named(n, b.S.data(), b.K.data(), b.T.data(), b.r.data(), b.q.data(), b.sigma.data(),
                             b.kind.data(), out.data(), &o);
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["threads"] = threads;
  state.counters["options/s"] = benchmark::Counter(static_cast<double>(n), benchmark::Counter::kIsIterationInvariantRate);
}
BENCHMARK(BM_AmericanNamed)
    ->ArgsProduct({{100, 500}, {0, 1}, {1, 4, 15}})
    ->UseRealTime()
    ->Unit(benchmark::kMillisecond);

// The one-time build behind the first call at (6, 8).
void BM_TableBuild(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(kr::jet_table_build(static_cast<int32_t>(state.range(0)), static_cast<int32_t>(state.range(1))));
}
BENCHMARK(BM_TableBuild)->Args({5, 3})->Args({6, 8})->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
