// Options per second of the American exports over a realistic mix, per build and thread count.
#include <benchmark/benchmark.h>
#include <korvane.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/american_mix.h"
#include "common/select_build.h"

namespace {

using krbench::use_build;
using Mix = krbench::AmericanMix;

// "<build> 1 thread", "<build> 6 threads" or "<build> all threads" (threads 0).
std::string label(int b, int64_t threads) {
  // Only counts other than 1 and 0 are worded here, since build_label calls everything but 1 "all
  // threads"; build 0 with 6 gives "scalar 6 threads".
  if (threads != 1 && threads != 0) return std::string(krbench::kBuilds[b]) + " " + std::to_string(threads) + " threads";
  return krbench::build_label(b, threads);
}

// The static is filled on the first call and a later n is ignored, so the benchmarks here pass the
// same 8192 and read a prefix when they need fewer.
const Mix& mix(size_t n) {
  static const Mix m = krbench::american_mix(n);
  return m;
}

// args: build, accuracy, planes (0/1), threads (0 = all). Every thread count prices the same 8192
// options (enough tasks of 8 or 64 options for every thread), so the rates compare directly.
void BM_price_alo(benchmark::State& st) {
  const int b = static_cast<int>(st.range(0));
  if (!use_build(st, b)) return;
  const int64_t n = 8192;
  const Mix& m = mix(8192);
  std::vector<double> price(n), greeks(2 * n);
  // The initialiser is positional: the sixth value is the thread count and the eighth the
  // accuracy. BM_price_tree instead puts its steps first and sets the seventh to 1.
  kr_american_options o{0, 0, 1, 2, 0, static_cast<int32_t>(st.range(3)), 0, static_cast<int32_t>(st.range(1)), 0};
  for (auto _ : st) {
    kr_price_american(n, m.S.data(), m.K.data(), m.T.data(), m.r.data(), m.q.data(), m.sigma.data(), m.call.data(),
                      price.data(), st.range(2) ? greeks.data() : nullptr, &o);
    benchmark::DoNotOptimize(price.data());
  }
  st.SetItemsProcessed(st.iterations() * n);
  st.SetLabel(label(b, st.range(3)));
}

void BM_greeks_alo(benchmark::State& st) {
  const int b = static_cast<int>(st.range(0));
  if (!use_build(st, b)) return;
  const int64_t n = 4096;
  const Mix& m = mix(8192);
  std::vector<double> out(9 * n);
  // This export takes no options struct, so the thread count goes through the library-wide
  // setting; the value read here is put back after the loop so that later benchmarks don't inherit
  // it.
  const int32_t before = kr_get_threads();
  kr_set_threads(static_cast<int32_t>(st.range(2)));
  for (auto _ : st) {
    kr_greeks_american_alo(n, m.S.data(), m.K.data(), m.T.data(), m.r.data(), m.q.data(), m.sigma.data(),
                           m.call.data(), static_cast<int32_t>(st.range(1)), out.data());
    benchmark::DoNotOptimize(out.data());
  }
  kr_set_threads(before);
  st.SetItemsProcessed(st.iterations() * n);
  st.SetLabel(label(b, st.range(2)));
}

// args: build, steps, planes, threads
void BM_price_tree(benchmark::State& st) {
  const int b = static_cast<int>(st.range(0));
  if (!use_build(st, b)) return;
  // The batch is smaller on one thread, but the rate counts n items per iteration, so both sizes
  // still read as options per second.
  const int64_t n = st.range(3) == 1 ? 128 : 2048;
  const Mix& m = mix(8192);
  std::vector<double> price(n), greeks(2 * n);
  kr_american_options o{static_cast<int32_t>(st.range(1)), 0, 1, 2, 0, static_cast<int32_t>(st.range(3)), 1, 0, 0};
  for (auto _ : st) {
    kr_price_american(n, m.S.data(), m.K.data(), m.T.data(), m.r.data(), m.q.data(), m.sigma.data(), m.call.data(),
                      price.data(), st.range(2) ? greeks.data() : nullptr, &o);
    benchmark::DoNotOptimize(price.data());
  }
  st.SetItemsProcessed(st.iterations() * n);
  st.SetLabel(krbench::build_label(b, st.range(3)));
}

}  // namespace

// The position in each list is the index st.range reads, so the order must match the function.
// Real time is used because the main thread's CPU time would miss work done on other threads.
BENCHMARK(BM_price_alo)
    ->ArgsProduct({{0, 1, 2}, {0, 1, 2}, {0, 1}, {1, 6, 0}})
    ->ArgNames({"build", "accuracy", "planes", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_greeks_alo)
    ->ArgsProduct({{0, 1, 2}, {0, 1, 2}, {1, 6, 0}})
    ->ArgNames({"build", "accuracy", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_price_tree)
    ->ArgsProduct({{0, 1, 2}, {500, 2000}, {0, 1}, {1, 0}})
    ->ArgNames({"build", "steps", "planes", "threads"})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

BENCHMARK_MAIN();
