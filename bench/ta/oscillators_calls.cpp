// kr_ta_call bars per second at 1000 series x 10000 bars for MACD, STOCH and STC with their
// defaults: on the default road (MACD and STOCH routed to the indicator engine), on their own
// slots (a scale above 2^31 is never routed), and the matching kr_indicators_* exports; per
// build and thread count.
#include <benchmark/benchmark.h>
#include <korvane.h>

#include <string>
#include <vector>

#include "common/select_build.h"
#include "common/ta_bars.h"

namespace {

using krbench::kTaN;
using krbench::kTaNbar;
using krbench::kTaNsym;

constexpr int64_t kUnrouted = (INT64_C(1) << 31) + 1;

// The shared bars and a third output column (MACD's histogram).
struct Data {
  krbench::TaBars& bars = krbench::ta_bars();
  std::vector<double> third = std::vector<double>(kTaN);
  double* outs[3] = {bars.out[0].data(), bars.out[1].data(), third.data()};
};

Data& data() {
  static Data* d = new Data;
  return *d;
}

const char* const kEntries[] = {"MACD", "STOCH", "STC"};

// args: entry, build, threads, unrouted
void BM_Call(benchmark::State& st) {
  const char* name = kEntries[st.range(0)];
  if (!krbench::use_build(st, static_cast<int>(st.range(1)))) return;
  Data& d = data();
  const TaInputs in = d.bars.inputs();
  const bool slots = st.range(3) != 0;
  const IndicatorShape sh{kTaNsym, kTaNbar, slots ? kUnrouted : 100, static_cast<int32_t>(st.range(2))};
  const int32_t id = kr_ta_find(name);
  for (auto _ : st)
    if (kr_ta_call(id, &sh, &in, nullptr, 0, d.outs) != 0) st.SkipWithError(kr_last_error());
  st.SetItemsProcessed(st.iterations() * kTaN);
  st.SetLabel(std::string(name) + (slots ? " slots " : " default road ") +
              krbench::build_label(static_cast<int>(st.range(1)), st.range(2)));
}

// args: 0 MACD / 1 STOCH, build, threads
void BM_Indicators(benchmark::State& st) {
  if (!krbench::use_build(st, static_cast<int>(st.range(1)))) return;
  Data& d = data();
  const krbench::TaBars& b = d.bars;
  const IndicatorShape sh{kTaNsym, kTaNbar, 100, static_cast<int32_t>(st.range(2))};
  const bool macd = st.range(0) == 0;
  for (auto _ : st) {
    const int32_t s = macd ? kr_indicators_macd(&sh, b.close.data(), 12, 26, 9, d.outs[0], d.outs[1], d.outs[2])
                           : kr_indicators_stoch(&sh, b.high.data(), b.low.data(), b.close.data(), 5, 3, 3, d.outs[0], d.outs[1]);
    if (s != 0) st.SkipWithError(kr_last_error());
  }
  st.SetItemsProcessed(st.iterations() * kTaN);
  st.SetLabel(std::string(macd ? "kr_indicators_macd " : "kr_indicators_stoch ") +
              krbench::build_label(static_cast<int>(st.range(1)), st.range(2)));
}

void call_args(benchmark::internal::Benchmark* b) {
  for (int e = 0; e < 3; ++e)
    for (int build = 0; build < 3; ++build)
      for (int threads : {1, 0})
        for (int slots : {0, 1})
          if (e < 2 || slots == 0) b->Args({e, build, threads, slots});
}
void indicator_args(benchmark::internal::Benchmark* b) {
  for (int e = 0; e < 2; ++e)
    for (int build = 0; build < 3; ++build)
      for (int threads : {1, 0}) b->Args({e, build, threads});
}

}  // namespace

BENCHMARK(BM_Call)->Apply(call_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Indicators)->Apply(indicator_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
