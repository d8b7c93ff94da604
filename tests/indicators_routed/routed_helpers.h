// Shared pieces of the routed-kernel suites: generated tick series, the routed call, bit digests.
#pragma once

#include <gtest/gtest.h>
#include <korvane.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/bits.h"
#include "indicators/job.h"
#include "indicators/routed/routed_job.h"

namespace rtest {

// The generator of tools/routed_fixtures.py: state = state * A + C mod 2^64, value = state >> 11.
struct Lcg {
  uint64_t s;
  explicit Lcg(uint64_t seed) : s(seed) {}
  uint64_t next() {
    s = s * UINT64_C(6364136223846793005) + UINT64_C(1442695040888963407);
    return s >> 11;
  }
};

// nsym series of nbar bars, series after series.
struct Hlc {
  std::vector<int64_t> high, low, close;
};

// Closes as a random walk from base with steps in [-amp, amp]; high = close + u, low = close - v
// with u, v in [0, spread] (spread < 0: high = low = close). The walk of tools/routed_fixtures.py.
inline void append_walk(Hlc& d, uint64_t seed, int64_t nbar, int64_t base, int64_t amp, int64_t spread) {
  Lcg g(seed);
  int64_t c = base;
  const uint64_t m = static_cast<uint64_t>(2 * amp + 1);
  for (int64_t t = 0; t < nbar; ++t) {
    c += static_cast<int64_t>(g.next() % m) - amp;
    int64_t h = c, l = c;
    if (spread >= 0) {
      h = c + static_cast<int64_t>(g.next() % static_cast<uint64_t>(spread + 1));
      l = c - static_cast<int64_t>(g.next() % static_cast<uint64_t>(spread + 1));
    }
    d.high.push_back(h);
    d.low.push_back(l);
    d.close.push_back(c);
  }
}

inline Hlc walk(uint64_t seed, int64_t nbar, int64_t base, int64_t amp, int64_t spread) {
  Hlc d;
  append_walk(d, seed, nbar, base, amp, spread);
  return d;
}

// Series of different characters in turn: moderate walks, walks near 2^45, wide swings, a flat
// series, and a series that goes flat after 20 bars.
inline Hlc mixed(int64_t nsym, int64_t nbar) {
  Hlc d;
  for (int64_t s = 0; s < nsym; ++s) {
    switch (s % 5) {
      case 0: append_walk(d, 500 + s, nbar, 150000, 400, 300); break;
      case 1: append_walk(d, 500 + s, nbar, (INT64_C(1) << 45) - 3000000, 2000, 1500); break;
      case 2: append_walk(d, 500 + s, nbar, 0, INT64_C(1) << 20, INT64_C(1) << 19); break;
      case 3: append_walk(d, 500 + s, nbar, 424242, 0, 0); break;
      default: {
        Hlc t = walk(500 + s, nbar, 9000, 30, 20);
        for (int64_t b = 20; b < nbar; ++b) t.high[b] = t.low[b] = t.close[b] = t.close[19];
        d.high.insert(d.high.end(), t.high.begin(), t.high.end());
        d.low.insert(d.low.end(), t.low.begin(), t.low.end());
        d.close.insert(d.close.end(), t.close.begin(), t.close.end());
      }
    }
  }
  return d;
}

// Number of output columns of a routed kind.
inline int nout_of(int32_t kind) { return kind == krind::kJobMacdfix || kind == krind::kJobMacdext || kind == krind::kJobKc ? 3 : 1; }
inline bool reads_hlc(int32_t kind) {
  return kind == 45 || kind == 46 || kind == 47 || kind == 48 || kind == 49 || kind == 55;
}
// The product window the registry passes for a kind and its first period.
inline int64_t registry_window(int32_t kind, int32_t w0) {
  if (kind == krind::kJobCmo) return w0;
  if (kind == krind::kJobNatr || kind == krind::kJobDx || kind == krind::kJobAdxr) return 2 * static_cast<int64_t>(w0) + 2;
  return 0;
}

// One routed request.
struct Call {
  int32_t kind = 0;
  int32_t w[4] = {0, 0, 0, 0};
  double d[4] = {0, 0, 0, 0};
  int64_t scale = 1;
  int32_t threads = 0;
  int64_t pw = -1;  // -1: the registry's window for the kind
};

struct Result {
  int32_t status = 0;
  std::string error;
  std::vector<double> out[3];
};

// Runs the call over nsym series of the data (all three columns), outputs prefilled with fill.
inline Result run(const Call& c, const Hlc& data, int64_t nsym, double fill = -12345.0) {
  Result r;
  const int64_t n = static_cast<int64_t>(data.close.size());
  const int64_t nbar = nsym > 0 ? n / nsym : 0;
  double* outs[3] = {nullptr, nullptr, nullptr};
  for (int k = 0; k < nout_of(c.kind); ++k) {
    r.out[k].assign(static_cast<size_t>(n), fill);
    outs[k] = r.out[k].data();
  }
  const int64_t pw = c.pw >= 0 ? c.pw : registry_window(c.kind, c.w[0]);
  r.status = krind::run_routed_job(c.kind, nsym, nbar, c.scale, c.threads, data.high.data(), data.low.data(),
                                   data.close.data(), c.w, c.d, outs, pw);
  r.error = kr_last_error();
  return r;
}

// A single series of closes (high = low = close).
inline Hlc closes(const std::vector<int64_t>& x) { return Hlc{x, x, x}; }

inline uint64_t digest(const std::vector<double>& v, uint64_t h = UINT64_C(1469598103934665603)) {
  for (double d : v) {
    const uint64_t b = std::bit_cast<uint64_t>(d);
    for (int i = 0; i < 8; ++i) {
      h ^= (b >> (8 * i)) & 0xff;
      h *= UINT64_C(1099511628211);
    }
  }
  return h;
}

inline uint64_t digest(const Result& r, uint64_t h = UINT64_C(1469598103934665603)) {
  for (const auto& o : r.out) h = digest(o, h);
  return h;
}

// Every routed kind with a parameter set that exercises it.
inline std::vector<Call> sample_calls() {
  auto mk = [](int32_t kind, int32_t w0, int32_t w1 = 0, int32_t w2 = 0, double d0 = 0, double d1 = 0, int64_t scale = 100) {
    Call c;
    c.kind = kind;
    c.w[0] = w0;
    c.w[1] = w1;
    c.w[2] = w2;
    c.d[0] = d0;
    c.d[1] = d1;
    c.scale = scale;
    return c;
  };
  return {mk(40, 9),         mk(41, 6),        mk(42, 5, 0, 0, 7, 10), mk(43, 4),  mk(44, 14, 0, 0, 0, 0, 1),
          mk(45, 14),        mk(46, 14),       mk(47, 9),              mk(48, 14), mk(49, 5),
          mk(50, 12, 26),    mk(51, 26, 12),   mk(52, 9),              mk(53, 14), mk(54, 12, 26, 9),
          mk(55, 20, 10, 0, 2, 1), mk(40, 300), mk(41, 2), mk(49, 14), mk(55, 3, 7, 0, 1, 3, 7)};
}

inline std::string kind_name(const Call& c) {
  return "kind " + std::to_string(c.kind) + " w " + std::to_string(c.w[0]) + "," + std::to_string(c.w[1]) + "," +
         std::to_string(c.w[2]);
}

}  // namespace rtest
