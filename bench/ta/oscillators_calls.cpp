// kr_ta_call bars per second at 1000 series x 10000 bars for MACD, STOCH and STC with their
// defaults: on the default road (MACD and STOCH routed to the indicator engine), on their own
// slots (a scale above 2^31 is never routed), and the matching kr_indicators_* exports; per
// build and thread count.
#include <benchmark/benchmark.h>
#include <korvane.h>

#include <iterator>
#include <string>

#include "common/select_build.h"
#include "common/ta_bars.h"

namespace {

using krbench::kTaN;
using krbench::kTaNbar;
using krbench::kTaNsym;

constexpr int64_t kUnrouted = (INT64_C(1) << 31) + 1;

const krbench::TaBenchEntry kEntries[] = {{"MACD", {}, 100, "MACD default road"}, {"MACD", {}, kUnrouted, "MACD slots"},
                                          {"STOCH", {}, 100, "STOCH default road"}, {"STOCH", {}, kUnrouted, "STOCH slots"},
                                          {"STC", {}, 100, "STC"}};

// args: entry, build, threads
void BM_Call(benchmark::State& st) { krbench::ta_call_bench(st, kEntries); }

// args: 0 MACD / 1 STOCH, build, threads
void BM_Indicators(benchmark::State& st) {
  if (!krbench::use_build(st, static_cast<int>(st.range(1)))) return;
  krbench::TaBars& b = krbench::ta_bars();
  double* o[3] = {b.out[0].data(), b.out[1].data(), b.out[2].data()};
  const IndicatorShape sh{kTaNsym, kTaNbar, 100, static_cast<int32_t>(st.range(2))};
  const bool macd = st.range(0) == 0;
  for (auto _ : st) {
    const int32_t s = macd ? kr_indicators_macd(&sh, b.close.data(), 12, 26, 9, o[0], o[1], o[2])
                           : kr_indicators_stoch(&sh, b.high.data(), b.low.data(), b.close.data(), 5, 3, 3, o[0], o[1]);
    if (s != 0) st.SkipWithError(kr_last_error());
  }
  st.SetItemsProcessed(st.iterations() * kTaN);
  st.SetLabel(std::string(macd ? "kr_indicators_macd " : "kr_indicators_stoch ") +
              krbench::build_label(static_cast<int>(st.range(1)), st.range(2)));
}

void indicator_args(benchmark::internal::Benchmark* b) {
  for (int e = 0; e < 2; ++e)
    for (int build = 0; build < 3; ++build)
      for (int threads : {1, 0}) b->Args({e, build, threads});
}

}  // namespace

BENCHMARK(BM_Call)
    ->Apply([](benchmark::internal::Benchmark* b) { krbench::ta_call_args(b, static_cast<int>(std::size(kEntries))); })
   ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Indicators)->Apply(indicator_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
