// Bars per second of the series indicators, per build and thread count, at three shapes:
// 10^5 x 100, 10^3 x 10^4 and 16 x 10^6 (series x bars). SMA runs alongside as the yardstick of
// the stochastic and EMA as that of the recurrences. Counter rss_over_io_MiB: peak resident memory beyond the inputs and outputs
// (meaningful when one benchmark runs per process).
#include <benchmark/benchmark.h>
#include <korvane.h>
#include <sys/resource.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "runtime/cpu.h"

namespace {

// Times the series indicator exports on synthetic high, low, close and volume columns. BM_Series
// selects the build, fetches the cached columns of its shape, allocates as many outputs as its
// kind writes and makes one untimed call before the loop. That first call is where a failure is
// caught, since the timed loop does not look at the status. Once timing ends, the peak memory of
// the process is set against the size of the columns and outputs.
struct Shape {
  int64_t nsym, nbar;
};
const Shape kShapes[3] = {{100000, 100}, {1000, 10000}, {16, 1000000}};

struct Data {
  std::vector<int64_t> h, l, c, v;
  std::vector<double> rv;
};

// Generates the columns of a shape on first use and keeps them for later runs. The seed is fixed,
// so a shape has the same data in every process.
const Data& data_for(int si) {
  static std::map<int, std::unique_ptr<Data>> cache;
  auto& d = cache[si];
  if (!d) {
    d = std::make_unique<Data>();
    const int64_t n = kShapes[si].nsym * kShapes[si].nbar;
    d->h.resize(n);
    d->l.resize(n);
    d->c.resize(n);
    d->v.resize(n);
    uint64_t r = 12345;
    int64_t x = 100000;
    for (int64_t i = 0; i < n; ++i) {
      r = r * 6364136223846793005ULL + 1442695040888963407ULL;
      if (i % kShapes[si].nbar == 0) x = 100000;
      x += static_cast<int64_t>((r >> 33) % 201) - 100;
      // Reflects the walk at 20000: a value of 19950 becomes 20050. A low is at most 49 under its
      // close, so it stays at 19951 or more.
      if (x < 20000) x = 40000 - x;  // keep the walk positive (the realized measures need ticks >= 1)
      d->c[i] = x;
      // One generator draw feeds the step, both offsets and the volume through different shifts.
      // Offsets of 0 to 49 keep low <= close <= high.
      d->h[i] = x + static_cast<int64_t>((r >> 20) % 50);
      d->l[i] = x - static_cast<int64_t>((r >> 40) % 50);
      d->v[i] = static_cast<int64_t>((r >> 13) % 10000);
    }
  }
  return *d;
}

// The values index kKindNames, so both lists must keep the same order. args() loops from kSma to
// kEma, so a new kind has to go between them or the loop bounds must change.
enum Kind { kSma, kMacd, kAtr, kAdx, kStoch, kDonchian, kCorrel, kVwap, kRealized, kKeltner, kEma };
const char* kKindNames[] = {"SMA", "MACD", "ATR", "ADX", "STOCH", "DONCHIAN", "CORREL", "VWAP", "REALIZED", "KELTNER", "EMA"};
const char* kBuilds[] = {"scalar", "avx2x4", "avx512x8"};

double peak_mib() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return static_cast<double>(ru.ru_maxrss) / 1024.0;
}

void BM_Series(benchmark::State& state) {
  const Kind kind = static_cast<Kind>(state.range(0));
  const int si = static_cast<int>(state.range(1));
  const int build = static_cast<int>(state.range(2));
  const int32_t threads = static_cast<int32_t>(state.range(3));
  // Needs both a zero status and a matching path on read-back before the build counts as selected.
  if (kr_set_cpu_path(kBuilds[build]) != 0 || std::strcmp(kr_cpu_path(), kBuilds[build]) != 0) {
    state.SkipWithError("build not available");
    return;
  }
  const Data& d = data_for(si);
  const IndicatorShape sh{kShapes[si].nsym, kShapes[si].nbar, 100, threads};
  const int64_t n = sh.nsym * sh.nbar;
  const int64_t nsess = sh.nbar / 100;
  std::vector<int64_t> off(static_cast<size_t>(nsess) + 1);
  // Sessions are 100 bars long and the offsets include the end. With 10000 bars there are 100
  // sessions and 101 offsets, the last one equal to 10000.
  for (int64_t i = 0; i <= nsess; ++i) off[i] = i * 100;
  // This count must agree with the pointers taken in the switch below. A kind that uses out[2]
  // there but is not listed under 3 here would index past the end of the vector.
  const int nout = kind == kMacd || kind == kAdx || kind == kDonchian || kind == kKeltner ? 3
                   : kind == kStoch || kind == kCorrel                                    ? 2
                                                                                          : 1;
  std::vector<std::vector<double>> out(static_cast<size_t>(nout));
  // The realized measures give one value per series and session instead of one per bar: 1000
  // series of 10000 bars need 100000 values, not 10 million.
  for (auto& o : out) o.resize(static_cast<size_t>(kind == kRealized ? sh.nsym * nsess : n));
  // Counts all four input columns even for kinds that read only one, because data_for() allocates
  // them together. SMA on 10 million bars gives 320 MB of inputs plus 80 MB of output, about 381
  // MiB.
  const double io_mib = (4.0 * 8 * n + 8.0 * out.size() * out[0].size()) / (1024.0 * 1024.0);
  auto run = [&] {
    int32_t st = 0;
    switch (kind) {
      case kSma: st = kr_indicators_sma(&sh, d.c.data(), 20, out[0].data()); break;
      case kEma: st = kr_indicators_ema(&sh, d.c.data(), 20, out[0].data()); break;
      case kMacd: st = kr_indicators_macd(&sh, d.c.data(), 12, 26, 9, out[0].data(), out[1].data(), out[2].data()); break;
      case kAtr: st = kr_indicators_atr(&sh, d.h.data(), d.l.data(), d.c.data(), 14, out[0].data()); break;
      case kAdx:
        st = kr_indicators_adx(&sh, d.h.data(), d.l.data(), d.c.data(), 14, out[0].data(), out[1].data(), out[2].data());
        break;
      case kStoch:
        st = kr_indicators_stoch(&sh, d.h.data(), d.l.data(), d.c.data(), 14, 3, 3, out[0].data(), out[1].data());
        break;
      case kDonchian:
        st = kr_indicators_donchian(&sh, d.h.data(), d.l.data(), 20, out[0].data(), out[1].data(), out[2].data());
        break;
      case kCorrel: st = kr_indicators_correl(&sh, d.c.data(), d.h.data(), 0, 20, out[0].data(), out[1].data()); break;
      case kVwap:
        st = kr_indicators_vwap(&sh, nullptr, d.h.data(), d.l.data(), d.c.data(), d.v.data(), nullptr, 20, out[0].data());
        break;
      case kRealized:
        st = kr_indicators_realized(&sh, nullptr, nullptr, nullptr, d.c.data(), nsess, off.data(), out[0].data(),
                                    nullptr, nullptr, nullptr);
        break;
      case kKeltner:
        st = kr_indicators_keltner(&sh, d.h.data(), d.l.data(), d.c.data(), 20, 10, 2.0, out[0].data(), out[1].data(),
                                   out[2].data());
        break;
    }
    return st;
  };
  if (run() != 0) {
    state.SkipWithError(kr_last_error());
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(run());
  state.SetItemsProcessed(state.iterations() * n);
  state.counters["threads"] = threads == 0 ? kr_get_threads() : threads;
  // The peak covers the whole process, so columns cached for other shapes and buffers of earlier
  // runs would be counted here too.
  state.counters["rss_over_io_MiB"] = peak_mib() - io_mib;
  state.SetLabel(std::string(kKindNames[kind]) + " " + std::to_string(sh.nsym) + "x" + std::to_string(sh.nbar) + " " +
                 kBuilds[build]);
  kr_set_cpu_path("auto");
}

// Eleven kinds, three shapes, three builds and two thread settings give 198 runs, which is why the
// minimum time per run is kept short below.
void args(benchmark::internal::Benchmark* b) {
  for (int kind = kSma; kind <= kEma; ++kind)
    for (int si = 0; si < 3; ++si)
      for (int build = 0; build < 3; ++build)
        for (int threads : {1, 0}) b->Args({kind, si, build, threads});
}
BENCHMARK(BM_Series)->Apply(args)->UseRealTime()->Unit(benchmark::kMillisecond)->MinTime(0.2);

}  // namespace
BENCHMARK_MAIN();
