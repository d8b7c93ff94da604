// kr_ta_call bars per second at 1000 series x 10000 bars for EMA, T3, KAMA, ALMA(9) and
// MAVP(2..30), per build and thread count, routed (scale 100) and on the entries' own slots (a
// scale above 2^31 is never routed); and MAVP's cost per bar against the number of periods.
#include <benchmark/benchmark.h>
#include <korvane.h>

#include <iterator>
#include <string>

#include "common/select_build.h"
#include "common/ta_bars.h"

namespace {

constexpr int64_t kUnroutedScale = (INT64_C(1) << 31) + 1;

const krbench::TaBenchEntry kEntries[] = {
    {"EMA", {30}}, {"EMA", {30}, kUnroutedScale, "EMA slots"}, {"T3", {5}},
    {"T3", {5}, kUnroutedScale, "T3 slots"}, {"KAMA", {30}}, {"ALMA", {9}},
    {"MAVP", {2, 30, 0}}};

// args: entry, build, threads
void BM_Call(benchmark::State& st) { krbench::ta_call_bench(st, kEntries); }

// MAVP(2 .. 1 + k) of SMA on 100 series, one thread: cost per bar and per period (items are
// bar-periods).
void BM_MavpPeriods(benchmark::State& st) {
  if (!krbench::use_build(st, 1) && !krbench::use_build(st, 0)) return;
  const int64_t k = st.range(0);
  const double p[3] = {2, static_cast<double>(1 + k), static_cast<double>(st.range(1))};
  krbench::TaBars& d = krbench::ta_bars();
  const TaInputs in = d.inputs();
  const IndicatorShape sh{100, krbench::kTaNbar, 100, 1};
  double* outs[1] = {d.out[0].data()};
  const int32_t id = kr_ta_find("MAVP");
  for (auto _ : st)
    if (kr_ta_call(id, &sh, &in, p, 3, outs) != 0) {
      st.SkipWithError(kr_last_error());
      break;
    }
  st.SetItemsProcessed(st.iterations() * 100 * krbench::kTaNbar * k);
  st.SetLabel(std::to_string(k) + " periods, matype " + std::to_string(st.range(1)));
}

void mavp_args(benchmark::internal::Benchmark* b) {
  for (int matype : {0, 1})
    for (int k : {1, 4, 16, 64, 256}) b->Args({k, matype});
}

}  // namespace

BENCHMARK(BM_Call)
    ->Apply([](benchmark::internal::Benchmark* b) { krbench::ta_call_args(b, static_cast<int>(std::size(kEntries))); })
   ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MavpPeriods)->Apply(mavp_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
