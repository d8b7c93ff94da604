// The bars of the technical-analysis benchmarks: 1000 series of 10000 bars, a random walk per
// series around 1.5e6 ticks with opens, highs and lows around each close, and two output columns.
#pragma once

#include <korvane.h>

#include <cstdint>
#include <vector>

namespace krbench {

inline constexpr int64_t kTaNsym = 1000, kTaNbar = 10000, kTaN = kTaNsym * kTaNbar;

struct TaBars {
  std::vector<int64_t> open, high, low, close;
  std::vector<double> out[2];

  TaInputs inputs() const {
    TaInputs in{};
    in.open = open.data(), in.high = high.data(), in.low = low.data(), in.close = close.data();
    return in;
  }
};

// Built once, never freed.
inline TaBars& ta_bars() {
  static TaBars* d = [] {
    auto* p = new TaBars;
    for (auto* v : {&p->open, &p->high, &p->low, &p->close}) v->resize(kTaN);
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
    }
    for (auto& o : p->out) o.resize(kTaN);
    return p;
  }();
  return *d;
}

}  // namespace krbench
