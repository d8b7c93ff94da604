// kr_ta_call bars per second at 1000 series x 10000 bars for ALMA(9) (the default sigma and
// offset), beside FRAMA(16), VIDYA(12, 9), MCGD(14) and ZIGZAG(5, 1); per build and thread count.
#include <benchmark/benchmark.h>
#include <korvane.h>

#include <string>
#include <vector>

#include "common/select_build.h"

namespace {

constexpr int64_t kNsym = 1000, kNbar = 10000, kN = kNsym * kNbar;

struct Data {
  std::vector<int64_t> high, low, close;
  std::vector<double> out[3];
};

Data& data() {
  static Data* d = [] {
    auto* p = new Data;
    for (auto* v : {&p->high, &p->low, &p->close}) v->resize(kN);
    uint64_t s = 424242;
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

struct Entry {
  const char* name;
  std::vector<double> params;
};
const Entry kEntries[] = {{"ALMA", {9}}, {"FRAMA", {16}}, {"VIDYA", {12, 9}}, {"MCGD", {14}}, {"ZIGZAG", {5, 1}}};

// args: entry, build, threads (0: all)
void BM_Call(benchmark::State& st) {
  const Entry& e = kEntries[st.range(0)];
  if (!krbench::use_build(st, static_cast<int>(st.range(1)))) return;
  Data& d = data();
  TaInputs in{};
  in.high = d.high.data(), in.low = d.low.data(), in.close = d.close.data();
  const IndicatorShape sh{kNsym, kNbar, 100, static_cast<int32_t>(st.range(2))};
  double* outs[3] = {d.out[0].data(), d.out[1].data(), d.out[2].data()};
  const int32_t id = kr_ta_find(e.name);
  for (auto _ : st)
    if (kr_ta_call(id, &sh, &in, e.params.data(), static_cast<int32_t>(e.params.size()), outs) != 0)
      st.SkipWithError(kr_last_error());
  st.SetItemsProcessed(st.iterations() * kN);
  st.SetLabel(std::string(e.name) + " " + krbench::build_label(static_cast<int>(st.range(1)), st.range(2)));
}

void Args(benchmark::internal::Benchmark* b) {
  for (int64_t e = 0; e < static_cast<int64_t>(sizeof kEntries / sizeof kEntries[0]); ++e)
    for (int64_t build = 0; build < 3; ++build)
      for (int64_t threads : {INT64_C(1), INT64_C(0)}) b->Args({e, build, threads});
}
BENCHMARK(BM_Call)->Apply(Args)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
