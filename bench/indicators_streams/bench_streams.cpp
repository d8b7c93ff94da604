// Cost of one stream update per series and bar, for every kind, at 1 and 10^4 series, in each
// build the machine runs. The streams are warmed past their windows before timing; every update
// takes fresh columns from a small cycle of pre-made bars.
#include <benchmark/benchmark.h>
#include <korvane.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/select_build.h"

namespace {

// Times single bar updates of an indicator stream. BM_StreamUpdate creates a stream of the given
// kind, pushes 64 bars to warm it up and then times further pushes with the same running bar
// counter. The columns come from a small ring of bars made beforehand, so generating data is not
// part of the cost. The handle is freed after the loop.
constexpr int kCycle = 16;

// Values are laid out bar after bar, with series j of bar t at t * n + j, so one update reads a
// contiguous slice of each column.
struct Bars {
  int64_t n;
  std::vector<int64_t> high, low, close, volume, y;
  explicit Bars(int64_t nseries) : n(nseries) {
    uint64_t s = 12345;
    auto next = [&s]() {
      s = s * 6364136223846793005ULL + 1442695040888963407ULL;
      return static_cast<int64_t>(s >> 40);
    };
    for (int64_t i = 0; i < kCycle * n; ++i) {
      const int64_t x = 1000000 + next() % 2000;
      close.push_back(x);
      high.push_back(x + next() % 50);
      low.push_back(x - next() % 50);
      volume.push_back(next() % 10000);
      y.push_back(500000 + next() % 1000);
    }
  }
};

void BM_StreamUpdate(benchmark::State& state) {
  const int32_t kind = static_cast<int32_t>(state.range(0));
  const int64_t nseries = state.range(1);
  const char* build = krbench::kBuilds[state.range(2)];
  if (!krbench::use_build(state, static_cast<int>(state.range(2)))) return;
  std::vector<int32_t> ip;
  // Kinds 8, 9, 12 and 14 are created with no integer parameters; the others get a single 20.
  if (kind != 8 && kind != 9 && kind != 12 && kind != 14) ip.push_back(20);
  IndicatorStream* h = nullptr;
  if (kr_indicators_stream_create(kind, nseries, 100, ip.data(), static_cast<uint32_t>(ip.size()), nullptr, 0, &h) != 0) {
    state.SkipWithError(kr_last_error());
    return;
  }
  const Bars b(nseries);
  std::vector<double> out(3 * nseries);
  // Only kinds 15 and 16 receive a second series. The others pass null, and push() tests for it so
  // that no offset is added to a null pointer.
  const int64_t* y = kind == 15 || kind == 16 ? b.y.data() : nullptr;
  auto push = [&](int t) {
    // The data wraps after 16 bars while t keeps rising: t = 50 reads bar 2 of the ring and passes
    // 1 as t / 50.
    const int64_t at = static_cast<int64_t>(t % kCycle) * nseries;
    kr_indicators_stream_update(h, nullptr, b.high.data() + at, b.low.data() + at, b.close.data() + at,
                                b.volume.data() + at, y ? y + at : nullptr, t / 50, out.data());
  };
  for (int t = 0; t < 64; ++t) push(t);
  int t = 64;
  for (auto _ : state) {
    push(t++);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  // The inverted rate is time per series and bar: 1000 updates of 10000 series in 0.1 s come to 10
  // ns.
  state.counters["ns_per_series_bar"] =
      benchmark::Counter(static_cast<double>(nseries) * static_cast<double>(state.iterations()),
                         benchmark::Counter::kIsRate | benchmark::Counter::kInvert, benchmark::Counter::kIs1000);
  state.SetLabel(build);
  kr_indicators_stream_free(h);
  kr_set_cpu_path("auto");
}

void Args(benchmark::internal::Benchmark* b) {
  for (int kind = 1; kind <= 17; ++kind)
    for (int64_t n : {1, 10000})
      for (int build = 0; build < 3; ++build) b->Args({kind, n, build});
}
BENCHMARK(BM_StreamUpdate)->Apply(Args)->ArgNames({"kind", "nseries", "build"});

}  // namespace

BENCHMARK_MAIN();
