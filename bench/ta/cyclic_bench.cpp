// kr_ta_call bars per second at 1000 series x 10000 bars for the cycle entries (HT_SINE, MAMA,
// SWAK_BP, and the lighter HT_DCPERIOD and MSW beside them), per build and thread count.
#include <benchmark/benchmark.h>
#include <korvane.h>

#include <string>
#include <vector>

#include "common/select_build.h"

namespace {

constexpr int64_t kNsym = 1000, kNbar = 10000, kN = kNsym * kNbar;

struct Data {
  std::vector<int64_t> close;
  std::vector<double> out[2];
};

const Data& data() {
  static Data* d = [] {
    auto* p = new Data;
    p->close.resize(kN);
    uint64_t s = 12345;
    for (int64_t i = 0; i < kN; ++i) {
      s = s * UINT64_C(6364136223846793005) + UINT64_C(1442695040888963407);
      const size_t k = static_cast<size_t>(i);
      p->close[k] = i % kNbar == 0 ? 1500000 : p->close[k - 1] + static_cast<int64_t>((s >> 33) % 201) - 100;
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
const Entry kEntries[] = {{"HT_SINE", {}}, {"MAMA", {0.5, 0.05}}, {"SWAK_BP", {20, 0.1}}, {"HT_DCPERIOD", {}}, {"MSW", {20}}};

// args: entry, build, threads
void BM_CyclicCall(benchmark::State& st) {
  const Entry& e = kEntries[st.range(0)];
  if (!krbench::use_build(st, static_cast<int>(st.range(1)))) return;
  Data& d = const_cast<Data&>(data());
  TaInputs in{};
  in.close = d.close.data();
  const IndicatorShape sh{kNsym, kNbar, 100, static_cast<int32_t>(st.range(2))};
  double* outs[2] = {d.out[0].data(), d.out[1].data()};
  const int32_t id = kr_ta_find(e.name);
  for (auto _ : st)
    if (kr_ta_call(id, &sh, &in, e.params.data(), static_cast<int32_t>(e.params.size()), outs) != 0)
      st.SkipWithError(kr_last_error());
  st.SetItemsProcessed(st.iterations() * kN);
  st.SetLabel(std::string(e.name) + " " + krbench::build_label(static_cast<int>(st.range(1)), st.range(2)));
}

void call_args(benchmark::internal::Benchmark* b) {
  for (int e = 0; e < 5; ++e)
    for (int build = 0; build < 3; ++build)
      for (int threads : {1, 0}) b->Args({e, build, threads});
}

}  // namespace

BENCHMARK(BM_CyclicCall)->Apply(call_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
