// Bars per second of the statistic and volatility batch slots (one thread, current build) over
// 10^3 series of 10^4 bars, and MEDIAN's cost per bar against its window.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "ta/include/ta.h"

namespace {

constexpr int64_t kSym = 1000, kBar = 10000;

struct Data {
  std::vector<int64_t> high, low, close;
  std::vector<double> out;
  Data() : high(kSym * kBar), low(kSym * kBar), close(kSym * kBar), out(kBar) {
    uint64_t s = 12345;
    for (int64_t i = 0; i < kSym * kBar; ++i) {
      // Mixes the bar index into the generator at each series start.
      if (i % kBar == 0) s ^= static_cast<uint64_t>(i);
      s = s * UINT64_C(6364136223846793005) + UINT64_C(1442695040888963407);
      // Closes fall in 1490000..1510000. The high is up to 299 above and the low up to 299 below,
      // so low <= close <= high holds for each bar.
      const int64_t c = 1500000 + static_cast<int64_t>((s >> 33) % 20001) - 10000;
      close[i] = c;
      high[i] = c + static_cast<int64_t>((s >> 20) % 300);
      low[i] = c - static_cast<int64_t>((s >> 40) % 300);
    }
  }
};
// Built on the first call and shared by later benchmarks. run calls it before the timed loop, so
// generating the 10^7 bars is not measured.
const Data& data() {
  static const Data d;
  return d;
}

// Linear search by exact name; null when the registry has no such entry, which run reports as a
// skip.
const kr::ta::TaDescriptor* entry(const char* name) {
  const kr::ta::TaRegistry* r = kr::ta::ta_current_registry();
  for (int32_t i = 0; i < r->count; ++i)
    if (std::strcmp(r->entries[i].name, name) == 0) return &r->entries[i];
  return nullptr;
}

void run(benchmark::State& st, const char* name, int64_t period, int64_t nsym, int64_t nbar) {
  const kr::ta::TaDescriptor* e = entry(name);
  if (!e || !e->available) {
    st.SkipWithError("not available");
    return;
  }
  kr::ta::TaParams p{};
  // Each parameter is given both as a double and as an exact ratio, and the two must agree: period
  // 30 is 30.0 and 30/1.
  p.value[0] = static_cast<double>(period), p.numerator[0] = period, p.denominator[0] = 1;
  p.value[1] = 1.0, p.numerator[1] = 1, p.denominator[1] = 1;
  const Data& d = data();
  std::vector<double> out(static_cast<size_t>(nbar));
  for (auto _ : st) {
    for (int64_t s = 0; s < nsym; ++s) {
      kr::ta::TaColumns c{};
      // Series lie one after another in the flat columns; the remainder keeps the offset inside
      // them if nsym exceeds kSym.
      const int64_t at = (s % kSym) * kBar;
      c.high = d.high.data() + at, c.low = d.low.data() + at, c.close = d.close.data() + at;
      // The generic inputs alias the close and high columns, so a two-input entry gets two
      // different series.
      c.x0 = c.close, c.x1 = c.high;
      c.out[0] = out.data();
      e->slots.batch(&c, &p, 100, nbar);
      benchmark::DoNotOptimize(out.data());
    }
  }
  // Items are bars, so the reported item rate is bars per second.
  st.SetItemsProcessed(st.iterations() * nsym * nbar);
}

void whole(benchmark::State& st, const char* name, int64_t period) { run(st, name, period, kSym, kBar); }

BENCHMARK_CAPTURE(whole, VAR, "VAR", 30)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(whole, LINEARREG, "LINEARREG", 14)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(whole, MEDIAN_200, "MEDIAN", 200)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(whole, CORREL, "CORREL", 30)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(whole, ATR, "ATR", 14)->Unit(benchmark::kMillisecond);

// MEDIAN per bar against the window: block moves grow at most linearly with it.
void median_window(benchmark::State& st) { run(st, "MEDIAN", st.range(0), 20, kBar); }
BENCHMARK(median_window)->RangeMultiplier(4)->Range(16, 16384)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
