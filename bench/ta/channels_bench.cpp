// kr_ta_call bars per second of BBANDS, SAR and DONCHIAN (and the other channel entries) at 1000
// series x 10000 bars per build and thread count, and DONCHIAN's fast batch against its exact
// batch and its stream road, one thread, on the slots directly.
#include <benchmark/benchmark.h>
#include <korvane.h>

#include <cstring>
#include <iterator>
#include <string>

#include "common/ta_bars.h"
#include "ta/include/ta.h"

namespace {

const krbench::TaBenchEntry kEntries[] = {{"BBANDS", {}},     {"SAR", {}},    {"DONCHIAN", {}}, {"KC", {}},
                                          {"MIDPRICE", {}},   {"ICHIMOKU", {}}, {"ACCBANDS", {}}, {"SUPERTREND", {}},
                                          {"CKSP", {}},       {"SAREXT", {}}};

void BM_ChannelsCall(benchmark::State& st) { krbench::ta_call_bench(st, kEntries); }

const kr::ta::TaDescriptor* entry(int32_t build, const char* name) {
  const kr::ta::TaRegistry* r = kr::ta::ta_registry(build);
  for (int32_t i = 0; i < r->count; ++i)
    if (std::strcmp(r->entries[i].name, name) == 0) return &r->entries[i];
  return nullptr;
}

// args: road (0 batch_fast, 1 batch, 2 stream), timeperiod. Scalar build, one thread, 100 series.
void BM_DonchianRoads(benchmark::State& st) {
  const kr::ta::TaDescriptor* e = entry(kr::ta::kTaBuildScalar, "DONCHIAN");
  krbench::TaBars& d = krbench::ta_bars();
  kr::ta::TaParams p{};
  p.value[0] = static_cast<double>(st.range(1)), p.numerator[0] = st.range(1), p.denominator[0] = 1;
  const int64_t nsym = 100;
  for (auto _ : st) {
    for (int64_t s = 0; s < nsym; ++s) {
      const size_t at = static_cast<size_t>(s * krbench::kTaNbar);
      kr::ta::TaColumns c{};
      c.high = d.high.data() + at, c.low = d.low.data() + at;
      for (int k = 0; k < 3; ++k) c.out[k] = d.out[k].data() + at;
      if (st.range(0) == 0) {
        e->slots.batch_fast(&c, &p, 100, krbench::kTaNbar);
      } else if (st.range(0) == 1) {
        e->slots.batch(&c, &p, 100, krbench::kTaNbar);
      } else {
        void* state = e->slots.stream_new(&p, 100);
        double o[4];
        for (int64_t t = 0; t < krbench::kTaNbar; ++t) {
          kr::ta::TaBar b{};
          b.high = c.high[t], b.low = c.low[t];
          e->slots.stream_update(state, &b, o);
          for (int k = 0; k < 3; ++k) c.out[k][t] = o[k];
        }
        e->slots.stream_free(state);
      }
    }
    benchmark::DoNotOptimize(d.out[0].data());
  }
  static const char* const kRoads[] = {"batch_fast", "batch", "stream"};
  st.SetItemsProcessed(st.iterations() * nsym * krbench::kTaNbar);
  st.SetLabel(std::string("DONCHIAN ") + kRoads[st.range(0)] + " timeperiod " + std::to_string(st.range(1)));
}

}  // namespace

BENCHMARK(BM_ChannelsCall)
    ->Apply([](benchmark::internal::Benchmark* b) { krbench::ta_call_args(b, static_cast<int>(std::size(kEntries))); })->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DonchianRoads)->ArgsProduct({{0, 1, 2}, {20, 200}})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
