// Bars per second of the windowed indicators per build, shape and thread count, and the
// quantizer's throughput. Counters: bars/s (items), and for quantize bytes/s of doubles read.
#include <benchmark/benchmark.h>
#include <korvane.h>
#include <sys/resource.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "common/builds.h"
#include "common/select_build.h"
#include "indicators/job.h"

namespace {

// Times the windowed indicator exports and the quantizer on synthetic data for each selectable
// build. BM_window fetches the tick walk of its shape from a cache, sizes the shared output
// buffers and calls the export that matches its kind. Inputs and outputs live in function statics,
// so later runs reuse them and memory stays in use between runs. Completed runs set the CPU path
// back to auto for whatever follows.
struct Shape {
  int64_t nsym, nbar;
};
// The three shapes of the targets, and one that stays in the core's cache (compute alone).
const Shape kShapes[4] = {{100000, 100}, {1000, 10000}, {16, 1000000}, {32, 1024}};

// Builds the walk of a shape on first use and returns the cached copy afterwards. The returned
// reference stays valid when other shapes are added, since the vector is held by pointer in a map
// that never erases.
const std::vector<int64_t>& ticks(int shape) {
  static std::map<int, std::unique_ptr<std::vector<int64_t>>> cache;
  auto& p = cache[shape];
  if (!p) {
    const int64_t n = kShapes[shape].nsym * kShapes[shape].nbar;
    p = std::make_unique<std::vector<int64_t>>(static_cast<size_t>(n));
    uint64_t s = 12345;
    int64_t level = 1500000;
    for (int64_t i = 0; i < n; ++i) {
      s = s * UINT64_C(6364136223846793005) + UINT64_C(1442695040888963407);
      // The step lies between -100 and 100. It is taken from the high bits because the low bits of
      // a generator modulo a power of two have short periods.
      level += static_cast<int64_t>((s >> 33) % 201) - 100;
      // The reset comes after the step and overrides it, so the first bar of each series is
      // exactly 1500000.
      if (i % kShapes[shape].nbar == 0) level = 1500000;
      (*p)[static_cast<size_t>(i)] = level;
    }
  }
  return *p;
}

// args: kind (1 SMA, 2 EMA, 3 WMA, 4 rolling var, 7 RSI), shape, build, threads (0 = all)
void BM_window(benchmark::State& st) {
  const int kind = static_cast<int>(st.range(0));
  const int shape = static_cast<int>(st.range(1));
  if (!krbench::use_build(st, static_cast<int>(st.range(2)))) return;
  const int threads = static_cast<int>(st.range(3));
  const std::vector<int64_t>& x = ticks(shape);
  const int64_t n = kShapes[shape].nsym * kShapes[shape].nbar;
  static std::vector<double> o0, o1, o2;
  o0.resize(static_cast<size_t>(n));
  // Rolling variance is the one kind here that writes three outputs; the others need o0 alone.
  if (kind == 4) {
    o1.resize(static_cast<size_t>(n));
    o2.resize(static_cast<size_t>(n));
  }
  IndicatorShape sh{kShapes[shape].nsym, kShapes[shape].nbar, 100, threads};
  const int w = 20;
  for (auto _ : st) {
    // Starting from -1 makes a kind without a case report an error instead of timing an empty
    // switch.
    int rc = -1;
    switch (kind) {
      case 1: rc = kr_indicators_sma(&sh, x.data(), w, o0.data()); break;
      case 2: rc = kr_indicators_ema(&sh, x.data(), w, o0.data()); break;
      case 3: rc = kr_indicators_wma(&sh, x.data(), w, o0.data()); break;
      case 4: rc = kr_indicators_rolling_var(&sh, x.data(), w, 1, o0.data(), o1.data(), o2.data()); break;
      case 7: rc = kr_indicators_rsi(&sh, x.data(), 14, o0.data()); break;
    }
    if (rc != 0) st.SkipWithError(kr_last_error());
    benchmark::DoNotOptimize(o0.data());
  }
  st.SetItemsProcessed(st.iterations() * n);
  st.counters["threads"] = threads == 0 ? kr_get_threads() : threads;
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  // Linux reports ru_maxrss in KiB. It is the peak of the whole process, so it also covers earlier
  // benchmarks and cached shapes and never falls.
  st.counters["maxrss_MiB"] = static_cast<double>(ru.ru_maxrss) / 1024.0;
  kr_set_cpu_path("auto");
}

void BM_quantize(benchmark::State& st) {
  if (!krbench::use_build(st, static_cast<int>(st.range(0)))) return;
  const int64_t n = INT64_C(1) << 24;
  static std::vector<double> x;
  static std::vector<int64_t> t;
  if (x.empty()) {
    x.resize(static_cast<size_t>(n));
    t.resize(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) x[static_cast<size_t>(i)] = 100.0 + static_cast<double>(i % 10007) * 0.01;
  }
  uint64_t k = 0;
  for (auto _ : st) {
    kr_indicators_quantize(n, x.data(), 100, t.data(), &k);
    benchmark::DoNotOptimize(t.data());
  }
  // Counts the doubles read and not the ticks written: 2^24 values of 8 bytes are 128 MiB per
  // iteration.
  st.SetBytesProcessed(st.iterations() * n * static_cast<int64_t>(sizeof(double)));
  kr_set_cpu_path("auto");
}

void window_args(benchmark::internal::Benchmark* b) {
  for (int kind : {1, 2, 3, 4, 7})
    for (int shape = 0; shape < 4; ++shape)
      for (int build = 0; build < 3; ++build)
        for (int threads : {1, 0}) b->Args({kind, shape, build, threads});
}

}  // namespace

BENCHMARK(BM_window)->Apply(window_args)->ArgNames({"kind", "shape", "build", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_quantize)->DenseRange(0, 2)->ArgName("build")->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
