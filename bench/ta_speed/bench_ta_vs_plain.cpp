// kr_ta_call against plain-double implementations of the same textbook definitions, on the
// shared 1000 x 10000 bars (integer ticks at scale 100; the plain code gets the bars as doubles,
// converted before timing). One thread and all threads (the plain loops striped over as many
// threads); the table at the end gives registry speed / plain speed per entry.
#include <benchmark/benchmark.h>
#include <korvane.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/seconds_reporter.h"
#include "common/ta_bars.h"
#include "ta_speed/plain.h"

namespace {

using krbench::kTaN, krbench::kTaNbar, krbench::kTaNsym;

// The shared bars as doubles, and two real columns for the math transforms.
struct Doubles {
  // Each column keeps the layout of the shared bars, with series s starting at s * kTaNbar.
  std::vector<double> open, high, low, close, volume, signed_real, positive_real;
};

const Doubles& doubles() {
  // Built once on first use and kept for the life of the process. Callers fetch it before their
  // timed loop, which keeps the conversion out of the measurement.
  static Doubles* d = [] {
    const krbench::TaBars& b = krbench::ta_bars();
    auto* p = new Doubles;
    auto conv = [](const std::vector<int64_t>& v, double scale) {
      std::vector<double> r(v.size());
      for (size_t i = 0; i < v.size(); ++i) r[i] = static_cast<double>(v[i]) / scale;
      return r;
    };
    // Prices go from ticks to units: 1500000 ticks at scale 100 become 15000.0. Volume is only
    // converted, not scaled.
    p->open = conv(b.open, 100), p->high = conv(b.high, 100), p->low = conv(b.low, 100), p->close = conv(b.close, 100);
    p->volume = conv(b.volume, 1);
    // The positive column is a copy of the converted closes, so this must follow the conversion of
    // close.
    p->signed_real.resize(b.close.size()), p->positive_real = p->close;
    // Shifting by 1500000 lets the column take both signs, and dividing by 1000 keeps the
    // arguments small: a close of 1503000 gives 3.0.
    for (size_t i = 0; i < b.close.size(); ++i) p->signed_real[i] = static_cast<double>(b.close[i] - 1500000) / 1000;
    return p;
  }();
  return *d;
}

// Scratch of one plain task: three series-length buffers.
struct Scratch {
  // The buffers are reused from series to series without being cleared. Each stripe owns its own
  // set, so threads do not share them.
  std::vector<double> a, b, c;
  Scratch() : a(kTaNbar), b(kTaNbar), c(kTaNbar) {}
};

using PlainFn = std::function<void(const plain::Series&, double* const* out, Scratch&)>;

// One row of the comparison. The name is the registry key as well as the table label. The params
// go to the registry call only; fn carries its own periods as literals, so a changed parameter has
// to be changed in both places.
struct Case {
  const char* name;
  std::vector<double> params;
  int real;  // 0 ticks, 1 signed real column, 2 positive real column
  PlainFn fn;
};

// The benchmarks capture references to these elements, so the vector is static and must not change
// after registration.
const std::vector<Case>& cases() {
  using plain::Series;
  // Some plain calls take fewer arguments than the registry: MACD passes no periods at all, BBANDS
  // passes one width for both bands, and STDDEV passes only its period.
  static const std::vector<Case> v = {
      {"SMA", {30}, 0, [](const Series& s, double* const* o, Scratch&) { plain::sma(s.close, s.n, 30, o[0]); }},
      {"EMA", {30}, 0, [](const Series& s, double* const* o, Scratch&) { plain::ema(s.close, s.n, 30, o[0]); }},
      {"WMA", {30}, 0, [](const Series& s, double* const* o, Scratch&) { plain::wma(s.close, s.n, 30, o[0]); }},
      {"DEMA", {30}, 0, [](const Series& s, double* const* o, Scratch& w) { plain::dema(s.close, s.n, 30, o[0], w.a.data()); }},
      {"TEMA", {30}, 0,
       [](const Series& s, double* const* o, Scratch& w) { plain::tema(s.close, s.n, 30, o[0], w.a.data(), w.b.data()); }},
      {"TRIMA", {30}, 0, [](const Series& s, double* const* o, Scratch& w) { plain::trima(s.close, s.n, 30, o[0], w.a.data()); }},
      {"KAMA", {20}, 0, [](const Series& s, double* const* o, Scratch&) { plain::kama(s.close, s.n, 20, o[0]); }},
      {"RSI", {14}, 0, [](const Series& s, double* const* o, Scratch&) { plain::rsi(s.close, s.n, 14, o[0]); }},
      {"MACD", {12, 26, 9}, 0,
       [](const Series& s, double* const* o, Scratch& w) { plain::macd(s.close, s.n, o[0], o[1], o[2], w.a.data()); }},
      {"BBANDS", {20, 2, 2}, 0, [](const Series& s, double* const* o, Scratch&) { plain::bbands(s.close, s.n, 20, 2, o[0], o[1], o[2]); }},
      {"STDDEV", {20, 1}, 0, [](const Series& s, double* const* o, Scratch&) { plain::stddev(s.close, s.n, 20, o[0]); }},
      {"ATR", {14}, 0, [](const Series& s, double* const* o, Scratch&) { plain::atr(s, 14, o[0], false); }},
      {"NATR", {14}, 0, [](const Series& s, double* const* o, Scratch&) { plain::atr(s, 14, o[0], true); }},
      {"STOCH", {5, 3, 0, 3, 0}, 0, [](const Series& s, double* const* o, Scratch& w) { plain::stoch(s, o[0], o[1], w.a.data()); }},
      {"WILLR", {14}, 0, [](const Series& s, double* const* o, Scratch&) { plain::willr(s, 14, o[0]); }},
      {"CCI", {14}, 0, [](const Series& s, double* const* o, Scratch& w) { plain::cci(s, 14, o[0], w.a.data()); }},
      {"ADX", {14}, 0, [](const Series& s, double* const* o, Scratch&) { plain::adx(s, 14, o[0]); }},
      {"AROON", {14}, 0, [](const Series& s, double* const* o, Scratch&) { plain::aroon(s, 14, o[0], o[1]); }},
      {"MFI", {14}, 0, [](const Series& s, double* const* o, Scratch& w) { plain::mfi(s, 14, o[0], w.a.data()); }},
      {"OBV", {}, 0, [](const Series& s, double* const* o, Scratch&) { plain::obv(s, o[0]); }},
      {"AD", {}, 0, [](const Series& s, double* const* o, Scratch&) { plain::ad(s, o[0]); }},
      {"ROC", {10}, 0, [](const Series& s, double* const* o, Scratch&) { plain::roc(s.close, s.n, 10, o[0]); }},
      {"MOM", {10}, 0, [](const Series& s, double* const* o, Scratch&) { plain::mom(s.close, s.n, 10, o[0]); }},
      {"LINEARREG", {14}, 0, [](const Series& s, double* const* o, Scratch&) { plain::linearreg(s.close, s.n, 14, o[0]); }},
      {"EXP", {}, 1,
       [](const Series& s, double* const* o, Scratch&) {
         // The transforms read s.real, which is set only when the row's third field is 1 or 2.
         // With 0 it would be null.
         for (int64_t t = 0; t < s.n; ++t) o[0][t] = std::exp(s.real[t]);
       }},
      {"LN", {}, 2,
       [](const Series& s, double* const* o, Scratch&) {
         for (int64_t t = 0; t < s.n; ++t) o[0][t] = std::log(s.real[t]);
       }},
      {"SIN", {}, 1,
       [](const Series& s, double* const* o, Scratch&) {
         for (int64_t t = 0; t < s.n; ++t) o[0][t] = std::sin(s.real[t]);
       }},
      {"SQRT", {}, 2,
       [](const Series& s, double* const* o, Scratch&) {
         for (int64_t t = 0; t < s.n; ++t) o[0][t] = std::sqrt(s.real[t]);
       }},
  };
  return v;
}

// hardware_concurrency may return 0 when the count is unknown; the result is then 1.
int all_threads() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

// Null for rows that work on ticks, so callers have to test it before adding a series offset.
const double* real_column(const Case& c) {
  return c.real == 1 ? doubles().signed_real.data() : c.real == 2 ? doubles().positive_real.data() : nullptr;
}

// Times the registry's side: one kr_ta_call per iteration over all series, with the library doing
// the threading. An empty parameter list is passed as null with count 0.
void registry(benchmark::State& st, const Case& c, int threads) {
  krbench::TaBars& b = krbench::ta_bars();
  TaInputs in = b.inputs();
  in.real0 = real_column(c);
  const IndicatorShape sh{kTaNsym, kTaNbar, 100, threads};
  // Four output pointers are passed whatever the entry's own number of outputs.
  double* outs[4] = {b.out[0].data(), b.out[1].data(), b.out[2].data(), b.out[3].data()};
  const int32_t id = kr_ta_find(c.name);
  for (auto _ : st)
    if (kr_ta_call(id, &sh, &in, c.params.empty() ? nullptr : c.params.data(), static_cast<int32_t>(c.params.size()), outs) != 0)
      st.SkipWithError(kr_last_error());
  st.SetItemsProcessed(st.iterations() * kTaN);
}

// Times the plain side over the same series and into the same output buffers as the registry, so
// both write to the same memory. What an earlier benchmark left there is overwritten.
void plain_run(benchmark::State& st, const Case& c, int threads) {
  const Doubles& d = doubles();
  krbench::TaBars& b = krbench::ta_bars();
  const double* real = real_column(c);
  // Handles series s0 up to but not including s1. Stripes write disjoint parts of the output, so
  // they need no lock.
  auto stripe = [&](int64_t s0, int64_t s1) {
    // Allocated once per stripe, inside the timed region, and then used for all its series.
    Scratch w;
    for (int64_t s = s0; s < s1; ++s) {
      // The same offset applies to inputs and outputs, as both are stored series after series.
      const size_t at = static_cast<size_t>(s * kTaNbar);
      const plain::Series ser{d.open.data() + at, d.high.data() + at,  d.low.data() + at,
                              d.close.data() + at, d.volume.data() + at, real != nullptr ? real + at : nullptr,
                              kTaNbar};
      double* outs[4] = {b.out[0].data() + at, b.out[1].data() + at, b.out[2].data() + at, b.out[3].data() + at};
      c.fn(ser, outs, w);
    }
  };
  for (auto _ : st) {
    // The one-thread case runs on the calling thread and pays nothing for starting a thread.
    if (threads == 1) {
      stripe(0, kTaNsym);
    } else {
      // Threads are started and joined in every iteration, so that cost is part of the plain time.
      std::vector<std::thread> pool;
      // Multiplying before dividing makes each stripe end where the next begins: 1000 series on 3
      // threads give 0-333, 333-666 and 666-1000. With more threads than series some stripes are
      // empty.
      for (int k = 0; k < threads; ++k) pool.emplace_back(stripe, kTaNsym * k / threads, kTaNsym * (k + 1) / threads);
      for (auto& t : pool) t.join();
    }
    // Makes the compiler treat the results as read, so the stores are not dropped.
    benchmark::ClobberMemory();
  }
  st.SetItemsProcessed(st.iterations() * kTaN);
}

// The largest relative difference (absolute below 1) between the registry's and the plain code's outputs over the
// first ten series (NaN where only one of them is NaN): shows the yardstick computes the same thing.
double max_rel_diff(const Case& c) {
  // Ten series are enough for a check and keep it short. It runs untimed and on one thread.
  const int64_t nsym = 10, n = nsym * kTaNbar;
  krbench::TaBars& b = krbench::ta_bars();
  TaInputs in = b.inputs();
  in.real0 = real_column(c);
  TaInfo info{};
  kr_ta_info(kr_ta_find(c.name), &info);
  // Own buffers for both sides, as the shared output would hold only the last writer's values.
  std::vector<std::vector<double>> r(4, std::vector<double>(n)), q(4, std::vector<double>(n));
  double* outs[4] = {r[0].data(), r[1].data(), r[2].data(), r[3].data()};
  const IndicatorShape sh{nsym, kTaNbar, 100, 1};
  if (kr_ta_call(kr_ta_find(c.name), &sh, &in, c.params.empty() ? nullptr : c.params.data(), static_cast<int32_t>(c.params.size()),
                 outs) != 0)
    return plain::kNaN;
  const Doubles& d = doubles();
  Scratch w;
  for (int64_t s = 0; s < nsym; ++s) {
    const size_t at = static_cast<size_t>(s * kTaNbar);
    const double* real = real_column(c);
    const plain::Series ser{d.open.data() + at, d.high.data() + at,  d.low.data() + at,
                            d.close.data() + at, d.volume.data() + at, real != nullptr ? real + at : nullptr, kTaNbar};
    double* po[4] = {q[0].data() + at, q[1].data() + at, q[2].data() + at, q[3].data() + at};
    c.fn(ser, po, w);
  }
  double worst = 0;
  // Only the outputs the entry declares are compared; the remaining buffers are ignored.
  for (int32_t k = 0; k < info.noutputs; ++k)
    for (int64_t i = 0; i < n; ++i) {
      const double a = r[k][i], e = q[k][i];
      // A value differs from itself only when it is NaN, so this catches a NaN on one side alone,
      // such as warm-up periods of different length.
      if ((a != a) != (e != e)) return plain::kNaN;
      // Pairs of NaN and equal values are skipped; the latter also avoids inf - inf. The divisor
      // is at least 1: 200 against 202 gives 2/202, about 0.0099, while 0.5 against 0.25 gives
      // 0.25.
      if (a == a && a != e) worst = std::max(worst, std::fabs(a - e) / std::max({std::fabs(a), std::fabs(e), 1.0}));
    }
  return worst;
}

}  // namespace

// Registers a registry and a plain benchmark per row and thread count, runs them, then joins their
// times by name into the table.
int main(int argc, char** argv) {
  const int nt = all_threads();
  for (const Case& c : cases())
    for (int threads : {1, nt}) {
      // The names built here are the keys of the lookup after the run, so both places must form
      // them alike.
      const std::string tag = "/" + std::to_string(threads) + "t";
      // Wall time is used because the work of other threads would not show in the main thread's
      // CPU time. The lambda keeps a reference to the row but copies the loop's thread count.
      benchmark::RegisterBenchmark((std::string(c.name) + "/registry" + tag).c_str(),
                                   [&c, threads](benchmark::State& st) { registry(st, c, threads); })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
      benchmark::RegisterBenchmark((std::string(c.name) + "/plain" + tag).c_str(),
                                   [&c, threads](benchmark::State& st) { plain_run(st, c, threads); })
          ->Unit(benchmark::kMillisecond)
          ->UseRealTime();
    }
  benchmark::Initialize(&argc, argv);
  krbench::SecondsReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  std::printf("\n%-10s %14s %14s %16s   (registry speed / plain-double speed, %s)\n", "entry", "1 thread",
              (std::to_string(nt) + " threads").c_str(), "plain's drift", kr_cpu_path());
  for (const Case& c : cases()) {
    std::printf("%-10s", c.name);
    for (int threads : {1, nt}) {
      const std::string tag = "/" + std::to_string(threads) + "t";
      auto r = rep.secs.find(std::string(c.name) + "/registry" + tag), p = rep.secs.find(std::string(c.name) + "/plain" + tag);
      // A benchmark left out by a command-line filter has no time, and its cell shows a dash.
      if (r == rep.secs.end() || p == rep.secs.end())
        std::printf(" %14s", "-");
      else
        std::printf(" %13.2fx", p->second / r->second);
    }
    // Computed after all timing, so it cannot disturb the measurements. It runs for each row, even
    // one whose benchmarks were filtered out.
    std::printf(" %16.2e\n", max_rel_diff(c));
  }
  benchmark::Shutdown();
  return 0;
}
