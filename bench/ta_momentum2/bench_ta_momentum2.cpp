// Bars per second of the momentum batch slots (10^3 series of 10^4 bars, one series per slot
// call as the registry's driver makes them), and of kr_indicators_adx on the same bars.
#include <benchmark/benchmark.h>
#include <korvane.h>

#include <cstring>
#include <random>
#include <vector>

#include "ta/include/ta.h"

namespace {

using namespace kr::ta;

// One iteration covers 10^7 bars, so each int64 column takes 80 MB.
constexpr int64_t kSeries = 1000, kBars = 10000;

// Random-walk bars stored series after series: bar t of series s is element s * kBars + t. The
// fixed seed repeats the same bars in each run.
struct Data {
  std::vector<int64_t> high, low, close;
  Data() {
    std::mt19937_64 g(1);
    // The wick w is never negative, which keeps low <= close <= high in each bar.
    std::uniform_int_distribution<int64_t> d(-300, 300), w(0, 300);
    for (int64_t s = 0; s < kSeries; ++s) {
      int64_t c = 100000;
      for (int64_t t = 0; t < kBars; ++t) {
        // A bar opens at the previous close. The open only shapes high and low and is not stored.
        const int64_t o = c;
        c += d(g);
        high.push_back(std::max(o, c) + w(g));
        low.push_back(std::min(o, c) - w(g));
        close.push_back(c);
      }
    }
  }
};
// Built on the first call; the benchmarks call it ahead of their timed loop, so generation is not
// measured.
const Data& data() {
  static const Data d;
  return d;
}

// Searches by exact name. Without a match the result is entry 0, so the names passed in below must
// be spelled as in the registry.
const TaDescriptor& entry(const char* name) {
  const TaRegistry* r = ta_current_registry();
  for (int32_t k = 0; k < r->count; ++k)
    if (std::strcmp(r->entries[k].name, name) == 0) return r->entries[k];
  return r->entries[0];
}

// Times one entry's batch slot directly, one series per call, with the entry's default parameters.
void run_slot(benchmark::State& state, const char* name) {
  const TaDescriptor& e = entry(name);
  TaParams p{};
  for (int32_t k = 0; k < e.nparams; ++k) {
    p.value[k] = e.params[k].default_value;
    // The same default as a fraction over 10: 2.5 becomes 25/10.
    p.numerator[k] = static_cast<int64_t>(e.params[k].default_value * 10);
    p.denominator[k] = 10;
  }
  // One series long and overwritten by each slot call, so results do not accumulate.
  std::vector<double> o0(kBars), o1(kBars);
  const Data& d = data();
  for (auto _ : state) {
    for (int64_t s = 0; s < kSeries; ++s) {
      TaColumns c;
      // Columns not set below stay null.
      std::memset(&c, 0, sizeof c);
      c.high = d.high.data() + s * kBars;
      c.low = d.low.data() + s * kBars;
      c.close = d.close.data() + s * kBars;
      c.x0 = c.close;
      c.out[0] = o0.data();
      // A second output buffer is attached only for entries that declare one.
      if (e.noutputs > 1) c.out[1] = o1.data();
      e.slots.batch(&c, &p, 1, kBars);
    }
    benchmark::DoNotOptimize(o0.data());
  }
  state.SetItemsProcessed(state.iterations() * kSeries * kBars);
}

void BM_AdxSlot(benchmark::State& s) { run_slot(s, "ADX"); }
void BM_CciSlot(benchmark::State& s) { run_slot(s, "CCI"); }
void BM_AroonSlot(benchmark::State& s) { run_slot(s, "AROON"); }
void BM_SqzmomSlot(benchmark::State& s) { run_slot(s, "SQZMOM"); }

void BM_IndicatorsAdx(benchmark::State& state) {
  const Data& d = data();
  std::vector<double> out(kSeries * kBars);
  // Scale 1, one thread.
  IndicatorShape shape{kSeries, kBars, 1, 1};
  for (auto _ : state) {
    // The period is fixed at 14 here, while the ADX slot takes the registry's default. The two
    // optional outputs are null, and out holds all series rather than one.
    kr_indicators_adx(&shape, d.high.data(), d.low.data(), d.close.data(), 14, out.data(), nullptr, nullptr);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetItemsProcessed(state.iterations() * kSeries * kBars);
}

}  // namespace

BENCHMARK(BM_AdxSlot)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CciSlot)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AroonSlot)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SqzmomSlot)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_IndicatorsAdx)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
