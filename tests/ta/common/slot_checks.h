// Running one registry entry through its slots directly, per build: series, parameters, the
// batch slot and a stream fed bar by bar on every output, peeks, clones and copies, and bitwise
// comparisons (check_outputs). The body of slot_harness.h, which adds its one-output run_batch,
// run_stream and check_entry.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "common/bits.h"
#include "runtime/cpu.h"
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

// Parameters as the resolver gives them (missing or NaN: the default), each value with an exact
// decimal fraction; the entry's own check is not run.
inline TaParams resolve(const TaDescriptor* e, const std::vector<double>& values) {
  TaParams p{};
  for (int32_t k = 0; k < e->nparams; ++k) {
    double v = k < static_cast<int32_t>(values.size()) ? values[k] : e->params[k].default_value;
    if (v != v) v = e->params[k].default_value;
    p.value[k] = v;
    int64_t den = 1;
    while (static_cast<double>(static_cast<int64_t>(v * static_cast<double>(den))) != v * static_cast<double>(den)) den *= 10;
    p.numerator[k] = static_cast<int64_t>(v * static_cast<double>(den));
    p.denominator[k] = den;
  }
  return p;
}

// The columns of one series; empty vectors are unbound. nbar is the number of bars when set
// (the builders below set it), else the length of the bound columns.
struct Series {
  std::vector<int64_t> open, high, low, close, x0, x1;
  std::vector<int64_t> volume, bid, ask, bid_size, ask_size;
  std::vector<double> real0, periods;
  std::vector<int32_t> session;
  int64_t nbar = 0;

  size_t size() const {
    if (nbar > 0) return static_cast<size_t>(nbar);
    for (const auto* c : {&open, &high, &low, &close, &x0, &x1, &volume, &bid, &ask, &bid_size, &ask_size})
      if (!c->empty()) return c->size();
    for (const auto* c : {&real0, &periods})
      if (!c->empty()) return c->size();
    return session.size();
  }
  int64_t bars() const { return static_cast<int64_t>(size()); }

  template <class T>
  static const T* ptr(const std::vector<T>& v) {
    return v.empty() ? nullptr : v.data();
  }
  // The bound columns, no outputs.
  TaColumns columns() const {
    TaColumns c{};
    c.open = ptr(open), c.high = ptr(high), c.low = ptr(low), c.close = ptr(close), c.volume = ptr(volume);
    c.x0 = ptr(x0), c.x1 = ptr(x1), c.bid = ptr(bid), c.ask = ptr(ask), c.bid_size = ptr(bid_size);
    c.ask_size = ptr(ask_size), c.real0 = ptr(real0), c.periods = ptr(periods);
    c.session = ptr(session);
    return c;
  }
  // Bar i as stream_update sees it (unbound columns 0).
  TaBar bar(size_t i) const {
    TaBar b{};
    auto at = [i](const std::vector<int64_t>& v) { return v.empty() ? int64_t{0} : v[i]; };
    b.open = at(open), b.high = at(high), b.low = at(low), b.close = at(close), b.volume = at(volume);
    b.x0 = at(x0), b.x1 = at(x1), b.bid = at(bid), b.ask = at(ask), b.bid_size = at(bid_size);
    b.ask_size = at(ask_size);
    b.real0 = real0.empty() ? 0.0 : real0[i];
    b.periods = periods.empty() ? 0.0 : periods[i];
    b.session = session.empty() ? 0 : session[i];
    return b;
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

// A series of closes (also bound as x0) and volumes (none when empty).
inline Series closes(std::vector<int64_t> c, std::vector<int64_t> v = {}) {
  Series s;
  s.nbar = static_cast<int64_t>(c.size());
  s.close = c;
  s.x0 = std::move(c);
  s.volume = std::move(v);
  return s;
}

// The builds this machine runs: the 8-lane one emulated, AVX2 and AVX-512 where the CPU has them.
inline std::vector<int32_t> runnable_builds() {
  std::vector<int32_t> v{kr::ta::kTaBuildScalar};
  if (kr::cpu_features().avx2) v.push_back(kr::ta::kTaBuildAvx2);
  if (kr::cpu_features().avx512) v.push_back(kr::ta::kTaBuildAvx512);
  v.push_back(kr::ta::kTaBuildEmu8);
  return v;
}

inline const TaDescriptor* find_entry(int32_t build, const char* name) {
  const kr::ta::TaRegistry* r = kr::ta::ta_registry(build);
  for (int32_t i = 0; i < r->count; ++i)
    if (std::strcmp(r->entries[i].name, name) == 0) return &r->entries[i];
  return nullptr;
}
inline const TaDescriptor* find_entry(const char* name, int32_t build = kr::ta::kTaBuildScalar) { return find_entry(build, name); }

inline const int64_t* col(const std::vector<int64_t>& v) { return Series::ptr(v); }

inline TaBar bar_at(const Series& s, size_t i) { return s.bar(i); }

// Bitwise equality of two output columns from bar `from` on.
inline void expect_same_bits(const std::vector<double>& a, const std::vector<double>& b, size_t from, const std::string& what) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = from; i < a.size(); ++i)
    ASSERT_EQ(krtest::bits(a[i]), krtest::bits(b[i])) << what << " bar " << i << ": " << a[i] << " vs " << b[i];
}

// ---- every output ----

using Outputs = std::vector<std::vector<double>>;  // [output][bar]

inline int32_t noutputs(const TaDescriptor* e) { return static_cast<int32_t>(e->noutputs); }

inline void mask_warmup(const TaDescriptor* e, const TaParams& p, Outputs* o) {
  const int32_t lb = e->slots.lookback(&p);
  for (auto& c : *o)
    for (int64_t i = 0; i < static_cast<int64_t>(c.size()) && i < lb; ++i) c[i] = kr::kNaN;
}

// The batch slot's outputs over the series, warm-up masked as the registry does.
inline Outputs batch_outputs(const TaDescriptor* e, const TaParams& p, int64_t scale, const Series& s) {
  Outputs o(noutputs(e), std::vector<double>(s.size(), -7.0));
  TaColumns c = s.columns();
  for (int32_t k = 0; k < noutputs(e); ++k) c.out[k] = o[k].data();
  EXPECT_TRUE(e->slots.batch(&c, &p, scale, s.bars()));
  mask_warmup(e, p, &o);
  return o;
}

// Streaming, with NaN for the warm-up bars as the stream export writes.
inline Outputs stream_outputs(const TaDescriptor* e, const TaParams& p, int64_t scale, const Series& s) {
  Outputs o(noutputs(e), std::vector<double>(s.size()));
  kr::ta::TaState st = e->slots.stream_new(&p, scale);
  EXPECT_NE(st, nullptr);
  for (size_t i = 0; i < s.size(); ++i) {
    const TaBar b = s.bar(i);
    double out[4] = {0, 0, 0, 0};
    e->slots.stream_update(st, &b, out);
    for (int32_t k = 0; k < noutputs(e); ++k) o[k][i] = out[k];
  }
  e->slots.stream_free(st);
  mask_warmup(e, p, &o);
  return o;
}

inline bool same_bits(double a, double b) { return krtest::bits(a) == krtest::bits(b); }

inline void expect_same(const Outputs& a, const Outputs& b, const std::string& what) {
  ASSERT_EQ(a.size(), b.size()) << what;
  for (size_t k = 0; k < a.size(); ++k)
    for (size_t i = 0; i < a[k].size(); ++i)
      ASSERT_TRUE(same_bits(a[k][i], b[k][i])) << what << " output " << k << " bar " << i << ": " << a[k][i]
                                               << " vs " << b[k][i];
}

inline void expect_canonical(const Outputs& a, const std::string& what) {
  for (size_t k = 0; k < a.size(); ++k)
    for (size_t i = 0; i < a[k].size(); ++i)
      if (a[k][i] != a[k][i]) {
        ASSERT_TRUE(krtest::is_canonical_nan(a[k][i])) << what << " output " << k << " bar " << i;
      }
}

// Peek (a clone, then a copy onto a used scratch state, each updated once) equals the live
// update; a clone taken halfway continues exactly as the source.
inline void expect_peek_and_clone(const TaDescriptor* e, const TaParams& p, int64_t scale, const Series& s,
                                  const std::string& what) {
  kr::ta::TaState live = e->slots.stream_new(&p, scale);
  kr::ta::TaState scratch = nullptr;
  kr::ta::TaState half = nullptr;
  ASSERT_NE(live, nullptr);
  const size_t n = s.size();
  for (size_t i = 0; i < n; ++i) {
    const TaBar b = s.bar(i);
    double peeked[4] = {0, 0, 0, 0}, out[4] = {0, 0, 0, 0};
    if (scratch == nullptr) {
      scratch = e->slots.stream_clone(live);
      ASSERT_NE(scratch, nullptr);
    } else {
      ASSERT_TRUE(e->slots.stream_copy(scratch, live));
    }
    e->slots.stream_update(scratch, &b, peeked);
    e->slots.stream_update(live, &b, out);
    for (int32_t k = 0; k < noutputs(e); ++k) ASSERT_TRUE(same_bits(peeked[k], out[k])) << what << " peek bar " << i;
    if (i == n / 2) {
      half = e->slots.stream_clone(live);
      ASSERT_NE(half, nullptr);
      ASSERT_TRUE(e->slots.stream_copy(half, half));  // a self-copy changes nothing
    } else if (half != nullptr) {
      double c[4] = {0, 0, 0, 0};
      e->slots.stream_update(half, &b, c);
      for (int32_t k = 0; k < noutputs(e); ++k) ASSERT_TRUE(same_bits(c[k], out[k])) << what << " clone bar " << i;
    }
  }
  e->slots.stream_free(live);
  e->slots.stream_free(scratch);
  e->slots.stream_free(half);
  e->slots.stream_free(nullptr);
}

// Every property of one entry on one series, on every output and in every build; returns the
// scalar batch outputs.
inline Outputs check_outputs(const char* name, const std::vector<double>& params, int64_t scale, const Series& s) {
  Outputs ref;
  for (int32_t build : runnable_builds()) {
    const TaDescriptor* e = find_entry(build, name);
    EXPECT_NE(e, nullptr) << name;
    if (e == nullptr) return {};
    EXPECT_EQ(e->available, 1) << name;
    if (!e->available) return {};
    const TaParams p = resolve(e, params);
    const std::string what = std::string(name) + " build " + std::to_string(build);
    const Outputs b = batch_outputs(e, p, scale, s);
    expect_same(b, stream_outputs(e, p, scale, s), what + " batch/stream");
    expect_canonical(b, what);
    expect_peek_and_clone(e, p, scale, s, what);
    if (ref.empty())
      ref = b;
    else
      expect_same(ref, b, what + " against scalar");
  }
  return ref;
}

// Outputs of one entry's batch on the scalar build (no other checks).
inline Outputs outputs_of(const char* name, const std::vector<double>& params, int64_t scale, const Series& s) {
  const TaDescriptor* e = find_entry(name);
  const TaParams p = resolve(e, params);
  return batch_outputs(e, p, scale, s);
}

// A deterministic pseudo-random series of n OHLCV bars around `base` ticks, with quotes, sessions
// of 17 bars and a real column; x0 is the close and x1 the open.
inline Series random_series(int64_t n, uint64_t seed, int64_t base = 100000, int64_t spread = 500) {
  Series s;
  s.nbar = n;
  uint64_t x = seed * 0x9E3779B97F4A7C15ull + 1;
  auto next = [&x]() {
    x ^= x << 13;
    x ^= x >> 7;
    x ^= x << 17;
    return x;
  };
  int64_t c = base;
  for (int64_t i = 0; i < n; ++i) {
    const int64_t o = c + static_cast<int64_t>(next() % (2 * spread + 1)) - spread;
    const int64_t cl = o + static_cast<int64_t>(next() % (2 * spread + 1)) - spread;
    const int64_t h = (o > cl ? o : cl) + static_cast<int64_t>(next() % (spread + 1));
    const int64_t l = (o < cl ? o : cl) - static_cast<int64_t>(next() % (spread + 1));
    s.open.push_back(o), s.high.push_back(h), s.low.push_back(l), s.close.push_back(cl);
    s.volume.push_back(static_cast<int64_t>(next() % 100000));
    s.bid.push_back(cl - static_cast<int64_t>(next() % 3)), s.ask.push_back(cl + 1 + static_cast<int64_t>(next() % 3));
    s.bid_size.push_back(static_cast<int64_t>(next() % 50)), s.ask_size.push_back(static_cast<int64_t>(next() % 50));
    s.session.push_back(static_cast<int32_t>(i / 17));
    s.real0.push_back(0.1 + static_cast<double>(next() % 1000) / 2000.0);
    c = cl;
  }
  s.x0 = s.close;
  s.x1 = s.open;
  return s;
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
