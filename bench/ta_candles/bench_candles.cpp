// Pattern throughput in bars per second over 10^3 series of 10^4 bars: one pool task per series
// through each entry's batch slot (the work of a whole-column call), per build and thread count,
// for CDLENGULFING, CDLMORNINGSTAR, CDLHIKKAKE and all 61 patterns one after another.
#include <benchmark/benchmark.h>
#include <korvane.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "runtime/pool.h"
#include "ta/include/ta.h"

namespace {

constexpr int64_t kSeries = 1000, kBars = 10000;

// Integer prices for all series in one run of memory per column; series s owns bars s * kBars up
// to (s + 1) * kBars. Five columns of 10^7 eight-byte values take 400 MB.
struct Data {
  std::vector<int64_t> open, high, low, close;
  std::vector<double> out;
  Data() {
    std::mt19937_64 rng(24);
    const size_t n = static_cast<size_t>(kSeries * kBars);
    open.resize(n), high.resize(n), low.resize(n), close.resize(n), out.resize(n);
    int64_t level = 100000;
    for (size_t i = 0; i < n; ++i) {
      // The level walks by -100 to 100 per bar and does not restart between series, so each series
      // begins near the end of the one before.
      level += static_cast<int64_t>(rng() % 201) - 100;
      const int64_t o = level + static_cast<int64_t>(rng() % 81) - 40, c = level + static_cast<int64_t>(rng() % 81) - 40;
      open[i] = o;
      close[i] = c;
      // Shadows of 0 to 29 are added outside the body, which keeps high at or above open and
      // close, and low at or below them.
      high[i] = std::max(o, c) + static_cast<int64_t>(rng() % 30);
      low[i] = std::min(o, c) - static_cast<int64_t>(rng() % 30);
    }
  }
};

const Data& data() {
  static const Data d;
  return d;
}

const char* const kBuilds[] = {"scalar", "avx2x4", "avx512x8"};

void run_entry(const kr::ta::TaDescriptor* e, int32_t threads) {
  const Data& d = data();
  kr::ta::TaParams p{};
  if (e->nparams == 1) {
    p.value[0] = e->params[0].default_value;
    // The parameter is passed as a value and as a fraction, which have to agree: a default of 0.5
    // goes in as 1/2, and 3/10 matches a default of 0.3.
    p.numerator[0] = p.value[0] == 0.5 ? 1 : 3;
    p.denominator[0] = p.value[0] == 0.5 ? 2 : 10;
  }
  // Each task writes only its own series' part of the output, series 2 bars 20000 to 29999 for
  // instance, so the tasks need no lock.
  kr::pool().parallel_for(kSeries, threads, [&](int64_t s) {
    kr::ta::TaColumns cols{};
    const size_t at = static_cast<size_t>(s * kBars);
    cols.open = d.open.data() + at;
    cols.high = d.high.data() + at;
    cols.low = d.low.data() + at;
    cols.close = d.close.data() + at;
    // Every pattern writes over the same output column; the results are not kept.
    cols.out[0] = const_cast<double*>(d.out.data()) + at;
    e->slots.batch(&cols, &p, 1, kBars);
  });
}

void BM_Pattern(benchmark::State& st, const char* name) {
  const int32_t build = static_cast<int32_t>(st.range(0));
  const int32_t threads = static_cast<int32_t>(st.range(1));
  kr_set_cpu_path(kBuilds[build]);
  // Reading the path back shows whether the build was accepted. If not, the automatic choice is
  // restored before leaving.
  if (std::strcmp(kr_cpu_path(), kBuilds[build]) != 0) {
    kr_set_cpu_path("auto");
    st.SkipWithError("build not available on this machine");
    return;
  }
  // Fetched after the path is set, because the registry follows the current build.
  const kr::ta::TaRegistry* r = kr::ta::ta_current_registry();
  std::vector<const kr::ta::TaDescriptor*> entries;
  // Keeps the pattern group only, and within it one name, or all of them when name is null.
  for (int32_t i = 0; i < r->count; ++i)
    if (std::strcmp(r->entries[i].group, "Pattern Recognition") == 0 &&
        (name == nullptr || std::strcmp(r->entries[i].name, name) == 0))
      entries.push_back(&r->entries[i]);
  // Builds the bars now, so that the first iteration does not pay for it.
  data();
  for (auto _ : st)
    for (const kr::ta::TaDescriptor* e : entries) run_entry(e, threads);
  // With 61 entries one iteration counts 61 * 10^7 bars, which keeps the rate per pattern
  // comparable with the single runs.
  st.SetItemsProcessed(st.iterations() * kSeries * kBars * static_cast<int64_t>(entries.size()));
  st.SetLabel(std::string(kBuilds[build]) + (name ? std::string(" ") + name : std::string(" all 61")));
  kr_set_cpu_path("auto");
}

void args(benchmark::internal::Benchmark* b) {
  for (int build = 0; build < 3; ++build)
    for (int threads : {1, 0}) b->Args({build, threads});
  b->Unit(benchmark::kMillisecond)->UseRealTime();
}

BENCHMARK_CAPTURE(BM_Pattern, engulfing, "CDLENGULFING")->Apply(args);
BENCHMARK_CAPTURE(BM_Pattern, morningstar, "CDLMORNINGSTAR")->Apply(args);
BENCHMARK_CAPTURE(BM_Pattern, hikkake, "CDLHIKKAKE")->Apply(args);
BENCHMARK_CAPTURE(BM_Pattern, all61, nullptr)->Apply(args);

}  // namespace

BENCHMARK_MAIN();
