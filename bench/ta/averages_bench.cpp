// kr_ta_call bars per second at 1000 series x 10000 bars for EMA, T3, KAMA, ALMA(9) and
// MAVP(2..30), per build and thread count, routed (scale 100) and on the entries' own slots (a
// scale above 2^31 is never routed); and MAVP's cost per bar against the number of periods.
#include <benchmark/benchmark.h>
#include <korvane.h>

#include <string>
#include <vector>

#include "common/select_build.h"

namespace {

constexpr int64_t kNsym = 1000, kNbar = 10000, kN = kNsym * kNbar;
constexpr int64_t kUnroutedScale = (INT64_C(1) << 31) + 1;

struct Data {
  std::vector<int64_t> close;
  std::vector<double> periods;
  std::vector<double> out;
};

const Data& data() {
  static Data* d = [] {
    auto* p = new Data;
    p->close.resize(kN);
    p->periods.resize(kN);
    p->out.resize(kN);
    uint64_t s = 12345;
    auto next = [&s] {
      s = s * UINT64_C(6364136223846793005) + UINT64_C(1442695040888963407);
      return s >> 33;
    };
    for (int64_t i = 0; i < kN; ++i) {
      const size_t k = static_cast<size_t>(i);
      p->close[k] = i % kNbar == 0 ? 1500000 : p->close[k - 1] + static_cast<int64_t>(next() % 201) - 100;
      p->periods[k] = static_cast<double>(2 + next() % 29);
    }
    return p;
  }();
  return *d;
}

struct Entry {
  const char* name;
  std::vector<double> params;
};
const Entry kEntries[] = {{"EMA", {30}}, {"T3", {5}}, {"KAMA", {30}}, {"ALMA", {9}}, {"MAVP", {2, 30, 0}}};

double run(benchmark::State& st, const Entry& e, int64_t nsym, int64_t scale, int32_t threads) {
  Data& d = const_cast<Data&>(data());
  TaInputs in{};
  in.close = d.close.data();
  in.periods = d.periods.data();
  const IndicatorShape sh{nsym, kNbar, scale, threads};
  double* outs[1] = {d.out.data()};
  const int32_t id = kr_ta_find(e.name);
  for (auto _ : st)
    if (kr_ta_call(id, &sh, &in, e.params.data(), static_cast<int32_t>(e.params.size()), outs) != 0) {
      st.SkipWithError(kr_last_error());
      break;
    }
  return static_cast<double>(nsym * kNbar);
}

// args: entry, build, threads, unrouted
void BM_Call(benchmark::State& st) {
  const Entry& e = kEntries[st.range(0)];
  if (!krbench::use_build(st, static_cast<int>(st.range(1)))) return;
  const double bars = run(st, e, kNsym, st.range(3) ? kUnroutedScale : 100, static_cast<int32_t>(st.range(2)));
  st.SetItemsProcessed(st.iterations() * static_cast<int64_t>(bars));
  st.SetLabel(std::string(e.name) + " " + krbench::build_label(static_cast<int>(st.range(1)), st.range(2)) +
              (st.range(3) ? " slots" : ""));
}

// MAVP(2 .. 1 + k) of SMA on 100 series, one thread: cost per bar and per period (items are
// bar-periods).
void BM_MavpPeriods(benchmark::State& st) {
  if (!krbench::use_build(st, 1) && !krbench::use_build(st, 0)) return;
  const int64_t k = st.range(0);
  const Entry e{"MAVP", {2, static_cast<double>(1 + k), static_cast<double>(st.range(1))}};
  const double bars = run(st, e, 100, 100, 1);
  st.SetItemsProcessed(st.iterations() * static_cast<int64_t>(bars) * k);
  st.SetLabel(std::to_string(k) + " periods, matype " + std::to_string(st.range(1)));
}

void call_args(benchmark::internal::Benchmark* b) {
  for (int e = 0; e < 5; ++e)
    for (int build : {0, 1})
      for (int threads : {1, 0})
        for (int unrouted : {0, 1}) {
          if (unrouted && (e == 2 || e == 3 || e == 4)) continue;  // never routed
          b->Args({e, build, threads, unrouted});
        }
}

void mavp_args(benchmark::internal::Benchmark* b) {
  for (int matype : {0, 1})
    for (int k : {1, 4, 16, 64, 256}) b->Args({k, matype});
}

}  // namespace

BENCHMARK(BM_Call)->Apply(call_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_MavpPeriods)->Apply(mavp_args)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
