// The bars of the technical-analysis benchmarks: 1000 series of 10000 bars, a random walk per
// series around 1.5e6 ticks with opens, highs and lows around each close, a volume, a
// period column (2 to 30) and four output columns; and the one kr_ta_call benchmark every group's entries run on them.
#pragma once

#include <benchmark/benchmark.h>
#include <korvane.h>

#include <cstdint>
#include <string>
#include <vector>

#include "common/select_build.h"

namespace krbench {

inline constexpr int64_t kTaNsym = 1000, kTaNbar = 10000, kTaN = kTaNsym * kTaNbar;

struct TaBars {
  std::vector<int64_t> open, high, low, close, volume;
  std::vector<double> periods;
  std::vector<double> out[4];

  TaInputs inputs() const {
    TaInputs in{};
    in.open = open.data(), in.high = high.data(), in.low = low.data(), in.close = close.data();
    in.volume = volume.data(), in.periods = periods.data();
    return in;
  }
};

// Built once, never freed.
inline TaBars& ta_bars() {
  static TaBars* d = [] {
    auto* p = new TaBars;
    for (auto* v : {&p->open, &p->high, &p->low, &p->close, &p->volume}) v->resize(kTaN);
    p->periods.resize(kTaN);
    uint64_t s = 12345;
    auto next = [&s] {
      s = s * UINT64_C(6364136223846793005) + UINT64_C(1442695040888963407);
      return s >> 33;
    };
    for (int64_t i = 0; i < kTaN; ++i) {
      const size_t k = static_cast<size_t>(i);
      const int64_t c = i % kTaNbar == 0 ? 1500000 : p->close[k - 1] + static_cast<int64_t>(next() % 201) - 100;
      p->close[k] = c;
      p->open[k] = c + static_cast<int64_t>(next() % 41) - 20;
      p->high[k] = c + 20 + static_cast<int64_t>(next() % 80);
      p->low[k] = c - 20 - static_cast<int64_t>(next() % 80);
      p->volume[k] = 1000 + static_cast<int64_t>(next() % 100000);
      p->periods[k] = static_cast<double>(2 + next() % 29);
    }
    for (auto& o : p->out) o.resize(kTaN);
    return p;
  }();
  return *d;
}

// One entry of a group's call benchmark: its parameters (none: the defaults), the scale (a
// scale above 2^31 keeps an entry off the indicator engine's road) and a label (the name when
// null).
struct TaBenchEntry {
  const char* name;
  std::vector<double> params;
  int64_t scale = 100;
  const char* label = nullptr;
};

// kr_ta_call bars per second over the shared bars; args (entry, build, threads: 0 for all).
inline void ta_call_bench(benchmark::State& st, const TaBenchEntry* entries) {
  const TaBenchEntry& e = entries[st.range(0)];
  if (!use_build(st, static_cast<int>(st.range(1)))) return;
  TaBars& d = ta_bars();
  const TaInputs in = d.inputs();
  const IndicatorShape sh{kTaNsym, kTaNbar, e.scale, static_cast<int32_t>(st.range(2))};
  double* outs[4] = {d.out[0].data(), d.out[1].data(), d.out[2].data(), d.out[3].data()};
  const int32_t id = kr_ta_find(e.name);
  const double* params = e.params.empty() ? nullptr : e.params.data();
  for (auto _ : st)
    if (kr_ta_call(id, &sh, &in, params, static_cast<int32_t>(e.params.size()), outs) != 0)
      st.SkipWithError(kr_last_error());
  st.SetItemsProcessed(st.iterations() * kTaN);
  st.SetLabel(std::string(e.label != nullptr ? e.label : e.name) + " " +
              build_label(static_cast<int>(st.range(1)), st.range(2)));
}

// Every entry in every build, one thread and all threads.
inline void ta_call_args(benchmark::internal::Benchmark* b, int nentries) {
  for (int e = 0; e < nentries; ++e)
    for (int build = 0; build < 3; ++build)
      for (int threads : {1, 0}) b->Args({e, build, threads});
}

}  // namespace krbench
