// kr_ta_call bars per second at 1000 series x 10000 bars for ALMA(9) (the default sigma and
// offset), beside FRAMA(16), VIDYA(12, 9), MCGD(14) and ZIGZAG(5, 1); per build and thread count.
#include <benchmark/benchmark.h>

#include <iterator>

#include "common/ta_bars.h"

namespace {

const krbench::TaBenchEntry kEntries[] = {{"ALMA", {9}}, {"FRAMA", {16}}, {"VIDYA", {12, 9}}, {"MCGD", {14}}, {"ZIGZAG", {5, 1}}};

void BM_Call(benchmark::State& st) { krbench::ta_call_bench(st, kEntries); }

}  // namespace

BENCHMARK(BM_Call)
    ->Apply([](benchmark::internal::Benchmark* b) { krbench::ta_call_args(b, static_cast<int>(std::size(kEntries))); })
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK_MAIN();
