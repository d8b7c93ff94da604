// kr_ta_call bars per second at 1000 series x 10000 bars for the cycle entries (HT_SINE, MAMA,
// SWAK_BP, and the lighter HT_DCPERIOD and MSW beside them), per build and thread count.
#include <benchmark/benchmark.h>

#include <iterator>

#include "common/ta_bars.h"

namespace {

const krbench::TaBenchEntry kEntries[] = {{"HT_SINE", {}}, {"MAMA", {0.5, 0.05}}, {"SWAK_BP", {20, 0.1}}, {"HT_DCPERIOD", {}}, {"MSW", {20}}};

void BM_CyclicCall(benchmark::State& st) { krbench::ta_call_bench(st, kEntries); }

}  // namespace

BENCHMARK(BM_CyclicCall)
    ->Apply([](benchmark::internal::Benchmark* b) { krbench::ta_call_args(b, static_cast<int>(std::size(kEntries))); })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_MAIN();
