// kr_ta_call bars per second at 1000 series x 10000 bars (SUM, MAX, AVGPRICE, SMA routed and on
// its own slots beside kr_indicators_sma), stream updates per series and bar at 1 and 10^4 series, and the
// queries with parameter resolution; per build and thread count.
#include <benchmark/benchmark.h>
#include <korvane.h>

#include <iterator>
#include <string>
#include <vector>

#include "common/select_build.h"
#include "common/ta_bars.h"

namespace {

constexpr int64_t kNsym = krbench::kTaNsym, kNbar = krbench::kTaNbar, kN = krbench::kTaN;
using Data = krbench::TaBars;

// Read-only view of the shared bars for the benchmarks that only read them.
const Data& data() { return krbench::ta_bars(); }


// BM_StreamUpdate picks a name by index, and stream_args counts to 3, so both depend on the length
// of this table.
const char* const kEntries[] = {"SUM", "MAX", "AVGPRICE"};  // streamed

// A scale above 2^31 is never routed.
const krbench::TaBenchEntry kCalls[] = {{"SUM", {30}}, {"MAX", {30}}, {"AVGPRICE", {}}, {"SMA", {30}, 100, "SMA routed"},
                                        {"SMA", {30}, (INT64_C(1) << 31) + 1, "SMA unrouted"}};

// args: entry, build, threads
void BM_Call(benchmark::State& st) { krbench::ta_call_bench(st, kCalls); }

void BM_IndicatorsSma(benchmark::State& st) {
  if (!krbench::use_build(st, static_cast<int>(st.range(0)))) return;
  // The averages are written into the shared output column, so the const view has to be cast back.
  Data& d = const_cast<Data&>(data());
  const IndicatorShape sh{kNsym, kNbar, 100, static_cast<int32_t>(st.range(1))};
  for (auto _ : st)
    if (kr_indicators_sma(&sh, d.close.data(), 30, d.out[0].data()) != 0) st.SkipWithError(kr_last_error());
  st.SetItemsProcessed(st.iterations() * kN);
  st.SetLabel("kr_indicators_sma " + krbench::build_label(static_cast<int>(st.range(0)), st.range(1)));
}

// args: entry, build, nseries. Items are series-bars.
void BM_StreamUpdate(benchmark::State& st) {
  const char* name = kEntries[st.range(0)];
  if (!krbench::use_build(st, static_cast<int>(st.range(1)))) return;
  const int64_t n = st.range(2);
  const Data& d = data();
  const double p = 30;
  TaStream* s = nullptr;
  // AVGPRICE takes no parameter, so its count is 0 and p is ignored; SUM and MAX get the period
  // 30.
  if (kr_ta_stream_create(kr_ta_find(name), n, 100, &p, std::string(name) == "AVGPRICE" ? 0 : 1, &s) != 0) {
    st.SkipWithError(kr_last_error());
    return;
  }
  std::vector<double> out(static_cast<size_t>(n));
  int64_t t = 0;
  for (auto _ : st) {
    TaInputs in{};
    // Neighbouring bars of the columns serve as one bar of n series, and the window moves on by
    // one each update. The modulus keeps at + n below kN and needs n < kN: with 10^7 bars and n =
    // 10000 the last start is 9989999.
    const size_t at = static_cast<size_t>(t % (kN - n));
    in.open = d.open.data() + at, in.high = d.high.data() + at, in.low = d.low.data() + at, in.close = d.close.data() + at;
    kr_ta_stream_update(s, &in, out.data());
    ++t;
  }
  // Reached only after a successful create; the failed one returns earlier with no stream to free.
  kr_ta_stream_free(s);
  st.SetItemsProcessed(st.iterations() * n);
  st.SetLabel(std::string(name) + " " + krbench::kBuilds[st.range(1)] + " " + std::to_string(n) + " series");
}

// The label holds as long as ivrank stays the last entry of the registry.
void BM_Find(benchmark::State& st) {
  for (auto _ : st) benchmark::DoNotOptimize(kr_ta_find("ivrank"));
  st.SetLabel("kr_ta_find of the last entry");
}
// Asks by a fixed id, so no name lookup is in the time.
void BM_Info(benchmark::State& st) {
  TaInfo info;
  for (auto _ : st) benchmark::DoNotOptimize(kr_ta_info(131, &info));
}
void BM_LookbackResolve(benchmark::State& st) {
  // The name is looked up before the loop, leaving only the lookback and its parameter resolution
  // in the time.
  const int32_t id = kr_ta_find("SUM");
  const double p = 14;
  int32_t out = 0;
  for (auto _ : st) benchmark::DoNotOptimize(kr_ta_lookback(id, &p, 1, &out));
  st.SetLabel("kr_ta_lookback with an integer parameter");
}
void BM_ResolveReal(benchmark::State& st) {
  const int32_t id = kr_ta_find("CDLMATHOLD");
  // Two reals to resolve: 0.7 has a short decimal form, while the other needs 17 significant
  // digits. The labels name the reading each one is meant to take.
  const double p = st.range(0) ? 0.0012345678901234567 : 0.7;
  int32_t out = 0;
  for (auto _ : st) benchmark::DoNotOptimize(kr_ta_lookback(id, &p, 1, &out));
  st.SetLabel(st.range(0) ? "real 0.0012345678901234567 (binary reading)" : "real 0.7 (decimal reading)");
}

void sma_args(benchmark::internal::Benchmark* b) {
  for (int build = 0; build < 3; ++build)
    for (int threads : {1, 0}) b->Args({build, threads});
}
// 3 entries, 3 builds and 2 series counts give 18 runs.
void stream_args(benchmark::internal::Benchmark* b) {
  for (int e = 0; e < 3; ++e)
    for (int build = 0; build < 3; ++build)
      for (int n : {1, 10000}) b->Args({e, build, n});
}

}  // namespace

// The number of entries comes from kCalls itself, so a new row there is registered without a
// change here.
BENCHMARK(BM_Call)
    ->Apply([](benchmark::internal::Benchmark* b) { krbench::ta_call_args(b, static_cast<int>(std::size(kCalls))); })
   ->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IndicatorsSma)->Apply(sma_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_StreamUpdate)->Apply(stream_args);
BENCHMARK(BM_Find);
BENCHMARK(BM_Info);
BENCHMARK(BM_LookbackResolve);
BENCHMARK(BM_ResolveReal)->Arg(0)->Arg(1);
BENCHMARK_MAIN();
