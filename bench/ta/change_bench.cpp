// kr_ta_call bars per second at 1000 series x 10000 bars for RSI (routed to the indicator engine
// and on its own slots, beside kr_indicators_rsi), CMO, CRSI, STOCHRSI, ASI and MOM; per build and
// thread count.
#include <benchmark/benchmark.h>
#include <korvane.h>

#include <string>
#include <vector>

#include "common/select_build.h"

namespace {

constexpr int64_t kNsym = 1000, kNbar = 10000, kN = kNsym * kNbar;
// A scale above 2^31 is never routed; none of these entries but ASI and MOM reads it.
constexpr int64_t kOwnSlots = (INT64_C(1) << 31) + 1;

struct Data {
  std::vector<int64_t> open, high, low, close;
  std::vector<double> out[2];
};

Data& data() {
  static Data* d = [] {
    auto* p = new Data;
    for (auto* v : {&p->open, &p->high, &p->low, &p->close}) v->resize(kN);
    uint64_t s = 12345;
    auto next = [&s] {
      s = s * UINT64_C(6364136223846793005) + UINT64_C(1442695040888963407);
      return s >> 33;
    };
    for (int64_t i = 0; i < kN; ++i) {
      const size_t k = static_cast<size_t>(i);
      const int64_t c = i % kNbar == 0 ? 1500000 : p->close[k - 1] + static_cast<int64_t>(next() % 201) - 100;
      p->close[k] = c;
      p->open[k] = c + static_cast<int64_t>(next() % 41) - 20;
      p->high[k] = c + 20 + static_cast<int64_t>(next() % 80);
      p->low[k] = c - 20 - static_cast<int64_t>(next() % 80);
    }
    for (auto& o : p->out) o.resize(kN);
    return p;
  }();
  return *d;
}

struct Entry {
  const char* name;
  int64_t scale;
  const char* label;
};
const Entry kEntries[] = {{"RSI", 100, "RSI routed"}, {"RSI", kOwnSlots, "RSI own slots"}, {"CMO", kOwnSlots, "CMO own slots"},
                          {"CRSI", 100, "CRSI"},      {"STOCHRSI", 100, "STOCHRSI"},    {"ASI", 100, "ASI"},
                          {"MOM", 100, "MOM"}};

// args: entry, build, threads
void BM_Call(benchmark::State& st) {
  const Entry& e = kEntries[st.range(0)];
  if (!krbench::use_build(st, static_cast<int>(st.range(1)))) return;
  Data& d = data();
  TaInputs in{};
  in.open = d.open.data(), in.high = d.high.data(), in.low = d.low.data(), in.close = d.close.data();
  const IndicatorShape sh{kNsym, kNbar, e.scale, static_cast<int32_t>(st.range(2))};
  double* outs[2] = {d.out[0].data(), d.out[1].data()};
  const int32_t id = kr_ta_find(e.name);
  for (auto _ : st)
    if (kr_ta_call(id, &sh, &in, nullptr, 0, outs) != 0) st.SkipWithError(kr_last_error());
  st.SetItemsProcessed(st.iterations() * kN);
  st.SetLabel(std::string(e.label) + " " + krbench::build_label(static_cast<int>(st.range(1)), st.range(2)));
}

void BM_IndicatorsRsi(benchmark::State& st) {
  if (!krbench::use_build(st, static_cast<int>(st.range(0)))) return;
  Data& d = data();
  const IndicatorShape sh{kNsym, kNbar, 100, static_cast<int32_t>(st.range(1))};
  for (auto _ : st)
    if (kr_indicators_rsi(&sh, d.close.data(), 14, d.out[0].data()) != 0) st.SkipWithError(kr_last_error());
  st.SetItemsProcessed(st.iterations() * kN);
  st.SetLabel("kr_indicators_rsi " + krbench::build_label(static_cast<int>(st.range(0)), st.range(1)));
}

void call_args(benchmark::internal::Benchmark* b) {
  for (int e = 0; e < static_cast<int>(sizeof kEntries / sizeof kEntries[0]); ++e)
    for (int build = 0; build < 3; ++build)
      for (int threads : {1, 0}) b->Args({e, build, threads});
}
void rsi_args(benchmark::internal::Benchmark* b) {
  for (int build = 0; build < 3; ++build)
    for (int threads : {1, 0}) b->Args({build, threads});
}

}  // namespace

BENCHMARK(BM_Call)->Apply(call_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_IndicatorsRsi)->Apply(rsi_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
