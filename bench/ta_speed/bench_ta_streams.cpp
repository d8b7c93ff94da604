// Stream updates against each other and against the whole-column call, on the shared bars
// (scale 100, one thread): a one-series stream fed series 0 bar by bar, a 1000-series stream fed
// one bar of every series per update, and kr_ta_call over all 1000 x 10000 bars. The table at
// the end gives, per entry, the one-series update over the per-series cost of a 1000-series
// update, and the 1000-series update's cost per series over the call's cost per bar. The
// entry's own one-series wide update, called alone on a bound bar, is the floor of a one-series
// update that the frame cannot go below: what is left is the entry's arithmetic (for the
// DoubleDouble recurrences, their dependent chains, which one series cannot overlap).
#include <benchmark/benchmark.h>
#include <korvane.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "common/ta_bars.h"
#include "ta/registry/registry.h"

namespace {

using krbench::kTaN, krbench::kTaNbar, krbench::kTaNsym;

constexpr const char* kEntries[] = {"SMA", "EMA", "RSI", "BBANDS", "ATR", "ADD"};

// The shared bars bar-major: element t * nsym + i is series i at bar t, the layout of one
// update's columns.
struct BarMajor {
  std::vector<int64_t> open, high, low, close, volume;
};

const BarMajor& bar_major() {
  static BarMajor* d = [] {
    const krbench::TaBars& b = krbench::ta_bars();
    auto* p = new BarMajor;
    auto flip = [](const std::vector<int64_t>& v) {
      std::vector<int64_t> r(v.size());
      for (int64_t i = 0; i < kTaNsym; ++i)
        for (int64_t t = 0; t < kTaNbar; ++t) r[static_cast<size_t>(t * kTaNsym + i)] = v[static_cast<size_t>(i * kTaNbar + t)];
      return r;
    };
    p->open = flip(b.open), p->high = flip(b.high), p->low = flip(b.low), p->close = flip(b.close);
    p->volume = flip(b.volume);
    return p;
  }();
  return *d;
}

// Updates of a stream of nseries series; bars run through the 10000 of the data and start over.
void stream(benchmark::State& st, const char* name, int64_t nseries) {
  const krbench::TaBars& b = krbench::ta_bars();
  const BarMajor* m = nseries == 1 ? nullptr : &bar_major();
  TaStream* s = nullptr;
  if (kr_ta_stream_create(kr_ta_find(name), nseries, 100, nullptr, 0, &s) != 0) {
    st.SkipWithError(kr_last_error());
    return;
  }
  std::vector<double> out(static_cast<size_t>(4 * nseries));
  int64_t t = 0;
  TaInputs in{};
  for (auto _ : st) {
    if (nseries == 1) {
      // series 0's own column, bar t
      in.open = &b.open[static_cast<size_t>(t)], in.high = &b.high[static_cast<size_t>(t)];
      in.low = &b.low[static_cast<size_t>(t)], in.close = &b.close[static_cast<size_t>(t)];
      in.volume = &b.volume[static_cast<size_t>(t)];
    } else {
      const size_t o = static_cast<size_t>(t * kTaNsym);
      in.open = &m->open[o], in.high = &m->high[o], in.low = &m->low[o], in.close = &m->close[o];
      in.volume = &m->volume[o];
    }
    if (kr_ta_stream_update(s, &in, out.data()) != 0) {
      st.SkipWithError(kr_last_error());
      break;
    }
    benchmark::DoNotOptimize(out.data());
    t = t + 1 == kTaNbar ? 0 : t + 1;
  }
  kr_ta_stream_free(s);
  st.SetItemsProcessed(st.iterations() * nseries);
}

// The entry's one-series wide update alone on series 0's bars, without the export around it.
void slot(benchmark::State& st, const char* name) {
  const kr::ta::TaDescriptor* e = &kr::ta::ta_current_registry()->entries[kr_ta_find(name)];
  const kr::ta::TaWideSlots& w = e->slots.wide;
  kr::ta::TaParams p;
  if (w.one == nullptr || kr::ta::resolve_ta_params(e, nullptr, 0, &p) != 0) {
    st.SkipWithError("no one-series wide update");
    return;
  }
  kr::ta::TaState s = w.make(&p, 100, 1);
  const krbench::TaBars& b = krbench::ta_bars();
  double out[4] = {0, 0, 0, 0};
  int64_t t = 0;
  for (auto _ : st) {
    const size_t j = static_cast<size_t>(t);
    kr::ta::TaBinding bind{};
    bind.open = &b.open[j], bind.high = &b.high[j], bind.low = &b.low[j], bind.close = &b.close[j];
    bind.volume = &b.volume[j];
    auto column = [&](int32_t code) -> const int64_t* {
      return code == kr::ta::kTaColHigh ? bind.high : code == kr::ta::kTaColLow ? bind.low : bind.close;
    };
    bind.x0 = column(e->x0_default), bind.x1 = column(e->x1_default);
    w.one(s, &bind, out);
    benchmark::DoNotOptimize(out);
    t = t + 1 == kTaNbar ? 0 : t + 1;
  }
  w.free(s);
  st.SetItemsProcessed(st.iterations());
}

void batch(benchmark::State& st, const char* name) {
  krbench::TaBars& b = krbench::ta_bars();
  const TaInputs in = b.inputs();
  const IndicatorShape sh{kTaNsym, kTaNbar, 100, 1};
  double* outs[4] = {b.out[0].data(), b.out[1].data(), b.out[2].data(), b.out[3].data()};
  const int32_t id = kr_ta_find(name);
  for (auto _ : st)
    if (kr_ta_call(id, &sh, &in, nullptr, 0, outs) != 0) st.SkipWithError(kr_last_error());
  st.SetItemsProcessed(st.iterations() * kTaN);
}

// Seconds per item (a series' bar) by benchmark name; with repetitions, their median.
class PerItemReporter : public benchmark::ConsoleReporter {
 public:
  std::map<std::string, double> secs;
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (!r.error_occurred && r.iterations > 0 && (r.run_type != Run::RT_Aggregate || r.aggregate_name == "median")) {
        const auto items = r.counters.find("items_per_second");
        if (items != r.counters.end() && items->second.value > 0) secs[r.run_name.function_name] = 1.0 / items->second.value;
      }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  for (const char* name : kEntries) {
    const std::string n(name);
    benchmark::RegisterBenchmark((n + "/stream1").c_str(), [name](benchmark::State& st) { stream(st, name, 1); });
    benchmark::RegisterBenchmark((n + "/slot1").c_str(), [name](benchmark::State& st) { slot(st, name); });
    benchmark::RegisterBenchmark((n + "/stream1000").c_str(), [name](benchmark::State& st) { stream(st, name, kTaNsym); })
        ->Unit(benchmark::kMicrosecond);
    benchmark::RegisterBenchmark((n + "/batch").c_str(), [name](benchmark::State& st) { batch(st, name); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  PerItemReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  std::printf("\n%-8s %12s %12s %14s %12s %12s %12s   (ns per series and bar, %s)\n", "entry", "1 series",
              "slot alone", "1000 series", "call", "1 / 1000", "1000 / call", kr_cpu_path());
  for (const char* name : kEntries) {
    const std::string n(name);
    auto get = [&](const char* what) {
      auto it = rep.secs.find(n + what);
      return it == rep.secs.end() ? -1.0 : it->second * 1e9;
    };
    const double one = get("/stream1"), alone = get("/slot1"), wide = get("/stream1000"), call = get("/batch");
    if (one < 0 && alone < 0 && wide < 0 && call < 0) continue;
    std::printf("%-8s %12.2f %12.2f %14.2f %12.2f", name, one, alone, wide, call);
    if (one > 0 && wide > 0) std::printf(" %11.2fx", one / wide); else std::printf(" %12s", "-");
    if (wide > 0 && call > 0) std::printf(" %11.2fx\n", wide / call); else std::printf(" %12s\n", "-");
  }
  benchmark::Shutdown();
  return 0;
}
