// kr_ta_call bars per second at 1000 series x 10000 bars for MACD, STOCH and STC with their
// defaults: on the default road (MACD and STOCH routed to the indicator engine), on their own
// slots (a scale above 2^31 is never routed), and the matching kr_indicators_* exports; per
// build and thread count.
#include <benchmark/benchmark.h>
#include <korvane.h>

#include <string>
#include <vector>

#include "common/select_build.h"

namespace {

constexpr int64_t kNsym = 1000, kNbar = 10000, kN = kNsym * kNbar;
constexpr int64_t kUnrouted = (INT64_C(1) << 31) + 1;

struct Data {
  std::vector<int64_t> high, low, close;
  std::vector<double> out[3];
};

Data& data() {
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

const char* const kEntries[] = {"MACD", "STOCH", "STC"};

// args: entry, build, threads, unrouted
void BM_Call(benchmark::State& st) {
  const char* name = kEntries[st.range(0)];
  if (!krbench::use_build(st, static_cast<int>(st.range(1)))) return;
  Data& d = data();
  TaInputs in{};
  in.high = d.high.data(), in.low = d.low.data(), in.close = d.close.data();
  const bool slots = st.range(3) != 0;
  const IndicatorShape sh{kNsym, kNbar, slots ? kUnrouted : 100, static_cast<int32_t>(st.range(2))};
  double* outs[3] = {d.out[0].data(), d.out[1].data(), d.out[2].data()};
  const int32_t id = kr_ta_find(name);
  for (auto _ : st)
    if (kr_ta_call(id, &sh, &in, nullptr, 0, outs) != 0) st.SkipWithError(kr_last_error());
  st.SetItemsProcessed(st.iterations() * kN);
  st.SetLabel(std::string(name) + (slots ? " slots " : " default road ") +
              krbench::build_label(static_cast<int>(st.range(1)), st.range(2)));
}

// args: 0 MACD / 1 STOCH, build, threads
void BM_Indicators(benchmark::State& st) {
  if (!krbench::use_build(st, static_cast<int>(st.range(1)))) return;
  Data& d = data();
  const IndicatorShape sh{kNsym, kNbar, 100, static_cast<int32_t>(st.range(2))};
  const bool macd = st.range(0) == 0;
  for (auto _ : st) {
    const int32_t s = macd ? kr_indicators_macd(&sh, d.close.data(), 12, 26, 9, d.out[0].data(), d.out[1].data(), d.out[2].data())
                           : kr_indicators_stoch(&sh, d.high.data(), d.low.data(), d.close.data(), 5, 3, 3, d.out[0].data(),
                                                 d.out[1].data());
    if (s != 0) st.SkipWithError(kr_last_error());
  }
  st.SetItemsProcessed(st.iterations() * kN);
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
