// Running a momentum entry through its registered slots: a batch, a stream bar by bar with a
// peek (copy into a scratch state) and a clone taken half way, in every build this machine runs.
#pragma once

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "runtime/cpu.h"
#include "ta/include/ta.h"

namespace m2test {

using namespace kr::ta;

struct Series {
  std::vector<int64_t> open, high, low, close, volume;
};

// Bars of a random walk in ticks around `base`, steps up to `step` (highs and lows around them).
inline Series random_series(int64_t n, uint64_t seed, int64_t base = 100000, int64_t step = 300) {
  std::mt19937_64 g(seed);
  std::uniform_int_distribution<int64_t> d(-step, step), w(0, step), v(0, 5000);
  Series s;
  int64_t c = base;
  for (int64_t t = 0; t < n; ++t) {
    const int64_t o = c;
    c += d(g);
    if (t % 17 == 5) c = o;  // some unchanged bars
    const int64_t hi = std::max(o, c) + w(g), lo = std::min(o, c) - w(g);
    s.open.push_back(o);
    s.high.push_back(hi);
    s.low.push_back(lo);
    s.close.push_back(c);
    s.volume.push_back(t % 11 == 3 ? 0 : v(g));
  }
  return s;
}

inline const TaDescriptor& entry_of(int32_t build, const char* name) {
  const TaRegistry* r = ta_registry(build);
  for (int32_t k = 0; k < r->count; ++k)
    if (std::strcmp(r->entries[k].name, name) == 0) return r->entries[k];
  ADD_FAILURE() << name << " missing";
  return r->entries[0];
}

// Resolved parameters: defaults, then the given values (whole numbers or exact decimals).
inline TaParams params_of(const TaDescriptor& e, std::vector<double> v, std::vector<int64_t> den = {}) {
  TaParams p{};
  for (int32_t k = 0; k < e.nparams; ++k) {
    const double x = k < static_cast<int32_t>(v.size()) ? v[k] : e.params[k].default_value;
    const int64_t d = k < static_cast<int32_t>(den.size()) ? den[k] : 1;
    p.value[k] = x;
    p.denominator[k] = d;
    p.numerator[k] = static_cast<int64_t>(std::llround(x * static_cast<double>(d)));
  }
  return p;
}

inline uint64_t bits(double x) { return std::bit_cast<uint64_t>(x); }

// The builds whose code runs here (the 8-lane build only in its emulated form).
inline std::vector<int32_t> runnable_builds() {
  std::vector<int32_t> b{kTaBuildScalar};
  if (kr::cpu_features().avx2) b.push_back(kTaBuildAvx2);
  if (kr::cpu_features().avx512) b.push_back(kTaBuildAvx512);
  b.push_back(kTaBuildEmu8);
  return b;
}

inline TaColumns columns_of(const Series& s, std::vector<std::vector<double>>& out, int32_t x0) {
  TaColumns c;
  std::memset(&c, 0, sizeof c);
  c.open = s.open.data();
  c.high = s.high.data();
  c.low = s.low.data();
  c.close = s.close.data();
  c.volume = s.volume.data();
  const std::vector<int64_t>* cols[] = {nullptr, &s.open, &s.high, &s.low, &s.close, &s.volume};
  if (x0 > 0) c.x0 = cols[x0]->data();
  for (size_t k = 0; k < out.size(); ++k) c.out[k] = out[k].data();
  return c;
}

inline TaBar bar_of(const Series& s, int64_t t, int32_t x0) {
  TaBar b{};
  b.open = s.open[t];
  b.high = s.high[t];
  b.low = s.low[t];
  b.close = s.close[t];
  b.volume = s.volume[t];
  const std::vector<int64_t>* cols[] = {nullptr, &s.open, &s.high, &s.low, &s.close, &s.volume};
  if (x0 > 0) b.x0 = (*cols[x0])[t];
  return b;
}

// The outputs of one build's batch slot with the registry's warm-up masking, out[k][t].
inline std::vector<std::vector<double>> run_batch(int32_t build, const char* name, const TaParams& p, const Series& s,
                                                  int64_t scale = 1) {
  const TaDescriptor& e = entry_of(build, name);
  const int64_t n = static_cast<int64_t>(s.close.size());
  std::vector<std::vector<double>> out(e.noutputs, std::vector<double>(n, -7.0));
  TaColumns c = columns_of(s, out, e.x0_default);
  EXPECT_TRUE(e.slots.batch(&c, &p, scale, n)) << name;
  const int64_t lb = std::min<int64_t>(n, e.slots.lookback(&p));
  for (auto& col : out)
    for (int64_t t = 0; t < lb; ++t) col[t] = std::nan("");
  return out;
}

// Batch = stream bit for bit, peek (copy then update) = the next update, a clone taken at the
// middle continues identically, and every build gives the scalar build's bits.
inline void check_slots(const char* name, const TaParams& p, const Series& s, int64_t scale = 1) {
  SCOPED_TRACE(name);
  const auto ref = run_batch(kTaBuildScalar, name, p, s, scale);
  const int64_t n = static_cast<int64_t>(s.close.size());
  for (int32_t build : runnable_builds()) {
    SCOPED_TRACE(build);
    const TaDescriptor& e = entry_of(build, name);
    ASSERT_EQ(e.available, 1);
    const auto got = run_batch(build, name, p, s, scale);
    for (size_t k = 0; k < ref.size(); ++k)
      for (int64_t t = 0; t < n; ++t) ASSERT_EQ(bits(got[k][t]), bits(ref[k][t])) << "batch k=" << k << " t=" << t;
    const int32_t lb = e.slots.lookback(&p);
    TaState st = e.slots.stream_new(&p, scale);
    TaState scratch = e.slots.stream_new(&p, scale);
    ASSERT_NE(st, nullptr);
    ASSERT_NE(scratch, nullptr);
    TaState clone = nullptr;
    std::vector<double> clone_out;
    for (int64_t t = 0; t < n; ++t) {
      if (t == n / 2) clone = e.slots.stream_clone(st);
      const TaBar b = bar_of(s, t, e.x0_default);
      double peek[4] = {}, out[4] = {};
      ASSERT_TRUE(e.slots.stream_copy(scratch, st));
      e.slots.stream_update(scratch, &b, peek);
      e.slots.stream_update(st, &b, out);
      if (clone != nullptr) {
        double co[4] = {};
        e.slots.stream_update(clone, &b, co);
        for (int k = 0; k < e.noutputs; ++k) ASSERT_EQ(bits(co[k]), bits(out[k])) << "clone t=" << t;
      }
      for (int k = 0; k < e.noutputs; ++k) {
        ASSERT_EQ(bits(peek[k]), bits(out[k])) << "peek t=" << t;
        if (t >= lb) {
          ASSERT_EQ(bits(out[k]), bits(ref[k][t])) << "stream k=" << k << " t=" << t;
        }
      }
    }
    ASSERT_TRUE(e.slots.stream_copy(st, st));
    e.slots.stream_free(st);
    e.slots.stream_free(scratch);
    e.slots.stream_free(clone);
    e.slots.stream_free(nullptr);
  }
}

}  // namespace m2test
