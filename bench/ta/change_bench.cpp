// kr_ta_call bars per second at 1000 series x 10000 bars for RSI (routed to the indicator engine
// and on its own slots, beside kr_indicators_rsi), CMO, CRSI, STOCHRSI, ASI and MOM; per build and
// thread count.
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

// A scale above 2^31 is never routed; none of these entries but ASI and MOM reads it.
constexpr int64_t kOwnSlots = (INT64_C(1) << 31) + 1;

const krbench::TaBenchEntry kEntries[] = {{"RSI", {}, 100, "RSI routed"}, {"RSI", {}, kOwnSlots, "RSI own slots"},
                                          {"CMO", {}, kOwnSlots, "CMO own slots"}, {"CRSI", {}}, {"STOCHRSI", {}},
                                          {"ASI", {}}, {"MOM", {}}};

// args: entry, build, threads
void BM_Call(benchmark::State& st) { krbench::ta_call_bench(st, kEntries); }

void BM_IndicatorsRsi(benchmark::State& st) {
  if (!krbench::use_build(st, static_cast<int>(st.range(0)))) return;
  krbench::TaBars& d = krbench::ta_bars();
  const IndicatorShape sh{kTaNsym, kTaNbar, 100, static_cast<int32_t>(st.range(1))};
  for (auto _ : st)
    if (kr_indicators_rsi(&sh, d.close.data(), 14, d.out[0].data()) != 0) st.SkipWithError(kr_last_error());
  st.SetItemsProcessed(st.iterations() * kTaN);
  st.SetLabel("kr_indicators_rsi " + krbench::build_label(static_cast<int>(st.range(0)), st.range(1)));
}

void rsi_args(benchmark::internal::Benchmark* b) {
  for (int build = 0; build < 3; ++build)
    for (int threads : {1, 0}) b->Args({build, threads});
}

}  // namespace

BENCHMARK(BM_Call)
    ->Apply([](benchmark::internal::Benchmark* b) { krbench::ta_call_args(b, static_cast<int>(std::size(kEntries))); })
   ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IndicatorsRsi)->Apply(rsi_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
