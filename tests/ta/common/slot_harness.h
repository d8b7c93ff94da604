// Running one registry entry through its slots directly, per build: the batch slot, a stream
// fed bar by bar (with a peek before every bar, a clone and a copy halfway), and bitwise
// comparisons of the two.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/bits.h"
#include "ta/include/ta.h"

namespace tatest {

using kr::ta::TaBar;
using kr::ta::TaColumns;
using kr::ta::TaDescriptor;
using kr::ta::TaParams;

// A parameter as its exact fraction.
struct Frac {
  int64_t num;
  int64_t den = 1;
};

inline TaParams make_params(const std::vector<Frac>& v) {
  TaParams p{};
  for (size_t k = 0; k < v.size(); ++k) {
    p.numerator[k] = v[k].num;
    p.denominator[k] = v[k].den;
    p.value[k] = static_cast<double>(v[k].num) / static_cast<double>(v[k].den);
  }
  return p;
}

// The columns of one series; empty vectors are unbound.
struct Series {
  std::vector<int64_t> open, high, low, close, x0, x1;
  std::vector<int64_t> volume;
  std::vector<double> periods;
  size_t size() const {
    for (const auto* c : {&open, &high, &low, &close, &x0, &x1})
      if (!c->empty()) return c->size();
    return 0;
  }
};

inline Series x0_series(std::vector<int64_t> v) {
  Series s;
  s.x0 = std::move(v);
  return s;
}
inline Series pair_series(std::vector<int64_t> a, std::vector<int64_t> b) {
  Series s;
  s.x0 = std::move(a);
  s.x1 = std::move(b);
  return s;
}
inline Series hl_series(std::vector<int64_t> h, std::vector<int64_t> l) {
  Series s;
  s.high = std::move(h);
  s.low = std::move(l);
  return s;
}

inline const TaDescriptor* find_entry(int32_t build, const char* name) {
  const kr::ta::TaRegistry* r = kr::ta::ta_registry(build);
  for (int32_t i = 0; i < r->count; ++i)
    if (std::strcmp(r->entries[i].name, name) == 0) return &r->entries[i];
  return nullptr;
}

inline const int64_t* col(const std::vector<int64_t>& v) { return v.empty() ? nullptr : v.data(); }

inline TaBar bar_at(const Series& s, size_t i) {
  TaBar b{};
  auto g = [&](const std::vector<int64_t>& v) { return v.empty() ? int64_t{0} : v[i]; };
  b.open = g(s.open), b.high = g(s.high), b.low = g(s.low), b.close = g(s.close), b.x0 = g(s.x0), b.x1 = g(s.x1);
  b.volume = g(s.volume);
  b.periods = s.periods.empty() ? 0.0 : s.periods[i];
  return b;
}

// The batch slot's output column (raw: warm-up bars as the slot wrote them).
inline std::vector<double> run_batch(const TaDescriptor* e, const TaParams& p, int64_t scale, const Series& s) {
  const size_t n = s.size();
  std::vector<double> out(n, -1.0), extra(n, -1.0);
  TaColumns c{};
  c.open = col(s.open), c.high = col(s.high), c.low = col(s.low), c.close = col(s.close), c.x0 = col(s.x0), c.x1 = col(s.x1);
  c.volume = col(s.volume);
  c.periods = s.periods.empty() ? nullptr : s.periods.data();
  c.out[0] = out.data();
  c.out[1] = extra.data();
  EXPECT_TRUE(e->slots.batch(&c, &p, scale, static_cast<int64_t>(n)));
  for (double v : extra) EXPECT_EQ(krtest::bits(v), krtest::bits(0.0));
  return out;
}

// The stream's outputs bar by bar. Before every bar a clone is peeked (it must give the next
// output; every n/256-th bar of long series); halfway a clone and a copy onto a fresh state continue alongside the live state.
inline std::vector<double> run_stream(const TaDescriptor* e, const TaParams& p, int64_t scale, const Series& s) {
  const size_t n = s.size();
  std::vector<double> out(n);
  void* st = e->slots.stream_new(&p, scale);
  void* scratch = e->slots.stream_new(&p, scale);
  EXPECT_NE(st, nullptr);
  void* clone = nullptr;
  void* copy = nullptr;
  for (size_t i = 0; i < n; ++i) {
    const TaBar b = bar_at(s, i);
    double o[4] = {0, 0, 0, 0}, q[4] = {0, 0, 0, 0};
    const bool peek = n < 512 || i % (n / 256) == 0 || i + 2 > n;
    if (peek) {
      EXPECT_TRUE(e->slots.stream_copy(scratch, st));
      e->slots.stream_update(scratch, &b, q);
    }
    e->slots.stream_update(st, &b, o);
    if (peek) {
      EXPECT_EQ(krtest::bits(q[0]), krtest::bits(o[0])) << e->name << " peek at bar " << i;
    }
    if (clone) {
      double c[4] = {0, 0, 0, 0}, d[4] = {0, 0, 0, 0};
      e->slots.stream_update(clone, &b, c);
      e->slots.stream_update(copy, &b, d);
      EXPECT_EQ(krtest::bits(c[0]), krtest::bits(o[0])) << e->name << " clone at bar " << i;
      EXPECT_EQ(krtest::bits(d[0]), krtest::bits(o[0])) << e->name << " copy at bar " << i;
    }
    if (i == n / 2) {
      clone = e->slots.stream_clone(st);
      copy = e->slots.stream_new(&p, scale);
      EXPECT_TRUE(e->slots.stream_copy(copy, st));
      EXPECT_TRUE(e->slots.stream_copy(copy, copy));
    }
    out[i] = o[0];
  }
  e->slots.stream_free(clone);
  e->slots.stream_free(copy);
  e->slots.stream_free(scratch);
  e->slots.stream_free(st);
  e->slots.stream_free(nullptr);
  return out;
}

// Bitwise equality of two output columns from bar `from` on.
inline void expect_same_bits(const std::vector<double>& a, const std::vector<double>& b, size_t from, const std::string& what) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = from; i < a.size(); ++i)
    ASSERT_EQ(krtest::bits(a[i]), krtest::bits(b[i])) << what << " bar " << i << ": " << a[i] << " vs " << b[i];
}

// Batch = stream in every build this machine runs (the 8-lane one emulated), and every build
// equal to the scalar one;
// returns the scalar batch column with the warm-up bars set to NaN.
inline std::vector<double> check_entry(const char* name, const TaParams& p, int64_t scale, const Series& s) {
  std::vector<double> ref;
  for (int32_t build : {kr::ta::kTaBuildScalar, kr::ta::kTaBuildAvx2, kr::ta::kTaBuildEmu8}) {
    if (build == kr::ta::kTaBuildAvx2 && !__builtin_cpu_supports("avx2")) continue;
    const TaDescriptor* e = find_entry(build, name);
    if (!e || !e->available) {
      ADD_FAILURE() << name << " not available";
      return {};
    }
    const std::vector<double> bt = run_batch(e, p, scale, s);
    const std::vector<double> sm = run_stream(e, p, scale, s);
    expect_same_bits(bt, sm, 0, std::string(name) + " batch vs stream");
    for (double v : bt) {
      if (v != v) {
        EXPECT_TRUE(krtest::is_canonical_nan(v)) << name;
      }
    }
    if (ref.empty())
      ref = bt;
    else
      expect_same_bits(ref, bt, 0, std::string(name) + " build " + std::to_string(build) + " vs scalar");
  }
  const TaDescriptor* e = find_entry(kr::ta::kTaBuildScalar, name);
  const int32_t lb = e->slots.lookback(&p);
  for (int32_t i = 0; i < lb && i < static_cast<int32_t>(ref.size()); ++i) ref[i] = kr::kNaN;
  return ref;
}

// Deterministic ticks: a random walk around `level` with steps below `step`.
inline std::vector<int64_t> walk(size_t n, int64_t level, int64_t step, uint64_t seed) {
  std::vector<int64_t> v(n);
  uint64_t z = seed * 0x9E3779B97F4A7C15ull + 1;
  int64_t x = level;
  for (size_t i = 0; i < n; ++i) {
    z ^= z << 13, z ^= z >> 7, z ^= z << 17;
    x += static_cast<int64_t>(z % static_cast<uint64_t>(2 * step + 1)) - step;
    v[i] = x;
  }
  return v;
}

}  // namespace tatest
