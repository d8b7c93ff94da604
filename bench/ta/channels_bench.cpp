// kr_ta_call bars per second of BBANDS, SAR and DONCHIAN (and the other channel entries) at 1000
// series x 10000 bars per build and thread count, and DONCHIAN's fast batch against its exact
// batch and its stream road, one thread, on the slots directly.
#include <benchmark/benchmark.h>
#include <korvane.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/select_build.h"
#include "ta/include/ta.h"

namespace {

constexpr int64_t kNsym = 1000, kNbar = 10000, kN = kNsym * kNbar;

struct Data {
  std::vector<int64_t> high, low, close;
  std::vector<double> out[4];
};

const Data& data() {
  static Data* d = [] {
    auto* p = new Data;
    for (auto* v : {&p->high, &p->low, &p->close}) v->resize(kN);
    uint64_t s = 12345;
    auto next = [&s] {
      s = s * UINT64_C(6364136223846793005) + UINT64_C(1442695040888963407);
      return s >> 33;
    };
    for (int64_t i = 0; i < kN; ++i) {
      const size_t k = static_cast<size_t>(i);
      const int64_t c = i % kNbar == 0 ? 1500000 : p->close[k - 1] + static_cast<int64_t>(next() % 201) - 100;
      p->close[k] = c;
      p->high[k] = c + 20 + static_cast<int64_t>(next() % 80);
      p->low[k] = c - 20 - static_cast<int64_t>(next() % 80);
    }
    for (auto& o : p->out) o.resize(kN);
    return p;
  }();
  return *d;
}

const char* const kEntries[] = {"BBANDS", "SAR", "DONCHIAN", "KC", "MIDPRICE", "ICHIMOKU", "ACCBANDS", "SUPERTREND",
                                "CKSP", "SAREXT"};

// args: entry, build, threads
void BM_ChannelsCall(benchmark::State& st) {
  const char* name = kEntries[st.range(0)];
  if (!krbench::use_build(st, static_cast<int>(st.range(1)))) return;
  Data& d = const_cast<Data&>(data());
  TaInputs in{};
  in.high = d.high.data(), in.low = d.low.data(), in.close = d.close.data();
  const IndicatorShape sh{kNsym, kNbar, 100, static_cast<int32_t>(st.range(2))};
  double* outs[4] = {d.out[0].data(), d.out[1].data(), d.out[2].data(), d.out[3].data()};
  const int32_t id = kr_ta_find(name);
  for (auto _ : st)
    if (kr_ta_call(id, &sh, &in, nullptr, 0, outs) != 0) st.SkipWithError(kr_last_error());
  st.SetItemsProcessed(st.iterations() * kN);
  st.SetLabel(std::string(name) + " " + krbench::build_label(static_cast<int>(st.range(1)), st.range(2)));
}

const kr::ta::TaDescriptor* entry(int32_t build, const char* name) {
  const kr::ta::TaRegistry* r = kr::ta::ta_registry(build);
  for (int32_t i = 0; i < r->count; ++i)
    if (std::strcmp(r->entries[i].name, name) == 0) return &r->entries[i];
  return nullptr;
}

// args: road (0 batch_fast, 1 batch, 2 stream), timeperiod. Scalar build, one thread, 100 series.
void BM_DonchianRoads(benchmark::State& st) {
  const kr::ta::TaDescriptor* e = entry(kr::ta::kTaBuildScalar, "DONCHIAN");
  Data& d = const_cast<Data&>(data());
  kr::ta::TaParams p{};
  p.value[0] = static_cast<double>(st.range(1)), p.numerator[0] = st.range(1), p.denominator[0] = 1;
  const int64_t nsym = 100;
  for (auto _ : st) {
    for (int64_t s = 0; s < nsym; ++s) {
      const size_t at = static_cast<size_t>(s * kNbar);
      kr::ta::TaColumns c{};
      c.high = d.high.data() + at, c.low = d.low.data() + at;
      for (int k = 0; k < 3; ++k) c.out[k] = d.out[k].data() + at;
      if (st.range(0) == 0) {
        e->slots.batch_fast(&c, &p, 100, kNbar);
      } else if (st.range(0) == 1) {
        e->slots.batch(&c, &p, 100, kNbar);
      } else {
        void* state = e->slots.stream_new(&p, 100);
        double o[4];
        for (int64_t t = 0; t < kNbar; ++t) {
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
  st.SetItemsProcessed(st.iterations() * nsym * kNbar);
  st.SetLabel(std::string("DONCHIAN ") + kRoads[st.range(0)] + " timeperiod " + std::to_string(st.range(1)));
}

void call_args(benchmark::internal::Benchmark* b) {
  for (int64_t e = 0; e < 10; ++e)
    for (int64_t build : {0, 1})
      for (int64_t threads : {1, 0}) b->Args({e, build, threads});
}

}  // namespace

BENCHMARK(BM_ChannelsCall)->Apply(call_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_DonchianRoads)->ArgsProduct({{0, 1, 2}, {20, 200}})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
