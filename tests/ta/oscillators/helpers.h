// Calls and streams of the oscillator entries through the exports on one or more series, with
// explicit parameters, and the series the reference script generates.
#pragma once

#include <gtest/gtest.h>
#include <korvane.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "ta/common/slot_harness.h"
#include "ta/registry/ta_helpers.h"

namespace osctest {

// The reference script's random walk.
using tatest::walk;

// One series with x0 from the close column.
inline tatest::Bars close_bars(const std::vector<int64_t>& close) {
  tatest::Bars b;
  b.nsym = 1;
  b.nbar = static_cast<int64_t>(close.size());
  b.close = close;
  return b;
}

inline tatest::Bars hlc_bars(std::vector<int64_t> high, std::vector<int64_t> low, std::vector<int64_t> close) {
  tatest::Bars b;
  b.nsym = 1;
  b.nbar = static_cast<int64_t>(close.size());
  b.high = std::move(high);
  b.low = std::move(low);
  b.close = std::move(close);
  return b;
}

// The reference script's bars: a walking close with spreads above and below it.
inline tatest::Bars ref_hlc(size_t n, uint64_t seed) {
  const std::vector<int64_t> c = walk(n, 50000, 300, seed), a = walk(n, 0, 100, seed + 1), d = walk(n, 0, 100, seed + 2);
  std::vector<int64_t> h(n), l(n);
  for (size_t i = 0; i < n; ++i) h[i] = c[i] + std::llabs(a[i]) % 157, l[i] = c[i] - std::llabs(d[i]) % 151;
  return hlc_bars(h, l, c);
}

inline int32_t lookback(const char* name, const std::vector<double>& params) {
  int32_t lb = -1;
  EXPECT_EQ(kr_ta_lookback(kr_ta_find(name), params.empty() ? nullptr : params.data(),
                           static_cast<int32_t>(params.size()), &lb),
            0)
      << name << ": " << kr_last_error();
  return lb;
}

inline tatest::CallResult run(const char* name, const tatest::Bars& b, const std::vector<double>& params = {},
                               int64_t scale = 1, int32_t threads = 0) {
  tatest::CallResult r = tatest::call(name, b, params, scale, threads);
  EXPECT_EQ(r.status, 0) << name << ": " << r.error;
  return r;
}

// Streams the bars with these parameters and checks every output of every bar against the
// call: a peek before every bar equals the update, and a clone and a copy-refreshed peek stream
// taken halfway continue identically (the source freed first, so the clone owns what it reads).
inline void check_stream(const char* name, const tatest::Bars& b, const std::vector<double>& params, int64_t scale,
                         const tatest::CallResult& whole) {
  const int32_t id = kr_ta_find(name);
  const int32_t k = tatest::noutputs(id);
  const double* pp = params.empty() ? nullptr : params.data();
  const int32_t np = static_cast<int32_t>(params.size());
  TaStream* s = nullptr;
  ASSERT_EQ(kr_ta_stream_create(id, b.nsym, scale, pp, np, &s), 0) << kr_last_error();
  const size_t n = static_cast<size_t>(b.nsym);
  std::vector<double> out(n * static_cast<size_t>(k)), peeked(out.size());
  tatest::BarSlice bar;
  for (int64_t t = 0; t < b.nbar; ++t) {
    tatest::slice(b, t, &bar);
    if (t == b.nbar / 2) {
      TaStream* c = nullptr;
      ASSERT_EQ(kr_ta_stream_clone(s, &c), 0);
      kr_ta_stream_free(s);
      s = c;
    }
    ASSERT_EQ(kr_ta_stream_peek(s, &bar.in, peeked.data()), 0);
    ASSERT_EQ(kr_ta_stream_update(s, &bar.in, out.data()), 0);
    ASSERT_TRUE(tatest::same_bits(peeked, out)) << name << ": peek at bar " << t;
    for (int32_t j = 0; j < k; ++j)
      for (size_t i = 0; i < n; ++i) {
        const double c = whole.out[static_cast<size_t>(j)][i * static_cast<size_t>(b.nbar) + static_cast<size_t>(t)];
        const double v = out[static_cast<size_t>(j) * n + i];
        ASSERT_EQ(krtest::bits(c), krtest::bits(v)) << name << ": output " << j << " series " << i << " bar " << t;
      }
  }
  kr_ta_stream_free(s);
}

// The slots directly, every output: the batch slot against a stream (a peek through a copy
// before every bar, a clone and a copy taken halfway continuing alongside), in every build this
// machine runs (the 8-lane one emulated), each build equal to the scalar one.
inline void check_slots(const char* name, const kr::ta::TaParams& p, int64_t scale, const tatest::Series& s) {
  const size_t n = s.size();
  std::vector<std::vector<double>> ref;
  for (int32_t build : {kr::ta::kTaBuildScalar, kr::ta::kTaBuildAvx2, kr::ta::kTaBuildEmu8}) {
    if (build == kr::ta::kTaBuildAvx2 && !__builtin_cpu_supports("avx2")) continue;
    SCOPED_TRACE(build);
    const kr::ta::TaDescriptor* e = tatest::find_entry(build, name);
    ASSERT_TRUE(e && e->available);
    const size_t k = static_cast<size_t>(e->noutputs);
    std::vector<std::vector<double>> batch(k, std::vector<double>(n, -1.0));
    kr::ta::TaColumns c{};
    c.high = tatest::col(s.high), c.low = tatest::col(s.low), c.close = tatest::col(s.close), c.x0 = tatest::col(s.x0);
    for (size_t j = 0; j < k; ++j) c.out[j] = batch[j].data();
    ASSERT_TRUE(e->slots.batch(&c, &p, scale, static_cast<int64_t>(n)));
    void* st = e->slots.stream_new(&p, scale);
    void* scratch = e->slots.stream_new(&p, scale);
    void* clone = nullptr;
    void* copy = nullptr;
    for (size_t i = 0; i < n; ++i) {
      const kr::ta::TaBar b = tatest::bar_at(s, i);
      double o[4] = {0, 0, 0, 0}, q[4] = {0, 0, 0, 0}, u[4] = {0, 0, 0, 0}, v[4] = {0, 0, 0, 0};
      ASSERT_TRUE(e->slots.stream_copy(scratch, st));
      e->slots.stream_update(scratch, &b, q);
      e->slots.stream_update(st, &b, o);
      if (clone != nullptr) {
        e->slots.stream_update(clone, &b, u);
        e->slots.stream_update(copy, &b, v);
      }
      for (size_t j = 0; j < k; ++j) {
        ASSERT_EQ(krtest::bits(batch[j][i]), krtest::bits(o[j])) << name << " output " << j << " bar " << i;
        ASSERT_EQ(krtest::bits(q[j]), krtest::bits(o[j])) << name << " peek, output " << j << " bar " << i;
        if (clone != nullptr) {
          ASSERT_EQ(krtest::bits(u[j]), krtest::bits(o[j])) << name << " clone, output " << j << " bar " << i;
          ASSERT_EQ(krtest::bits(v[j]), krtest::bits(o[j])) << name << " copy, output " << j << " bar " << i;
        }
      }
      if (i == n / 2) {
        clone = e->slots.stream_clone(st);
        copy = e->slots.stream_new(&p, scale);
        ASSERT_TRUE(e->slots.stream_copy(copy, st));
        ASSERT_TRUE(e->slots.stream_copy(copy, copy));
      }
    }
    for (void* x : {st, scratch, clone, copy}) e->slots.stream_free(x);
    if (ref.empty())
      ref = batch;
    else
      for (size_t j = 0; j < k; ++j) ASSERT_TRUE(tatest::same_bits(ref[j], batch[j])) << name << " output " << j;
  }
}

}  // namespace osctest
