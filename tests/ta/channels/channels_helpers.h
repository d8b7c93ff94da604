// Running the channel entries on small fixtures: one series through kr_ta_call, and through the
// registered slots of a build directly (batch, batch_fast, a stream with clone and copy), every
// output compared.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/bits.h"
#include "ta/include/ta.h"
#include "ta/registry/ta_helpers.h"

namespace chtest {

using kr::ta::TaBar;
using kr::ta::TaColumns;
using kr::ta::TaDescriptor;
using kr::ta::TaParams;

inline constexpr double kNaN = __builtin_nan("");
inline constexpr uint64_t kNaNBits = UINT64_C(0x7FF8000000000000);  // the canonical NaN

// One series of high, low, close (and x0 when given); unbound columns stay empty.
inline tatest::Bars series(std::vector<int64_t> high, std::vector<int64_t> low, std::vector<int64_t> close = {},
                           std::vector<int64_t> x0 = {}) {
  tatest::Bars b;
  b.nsym = 1;
  b.high = std::move(high), b.low = std::move(low), b.close = std::move(close), b.x0 = std::move(x0);
  for (const auto* c : {&b.high, &b.low, &b.close, &b.x0})
    if (!c->empty()) b.nbar = static_cast<int64_t>(c->size());
  return b;
}

// The call's outputs; a failed call fails the test.
inline std::vector<std::vector<double>> run(const char* name, const tatest::Bars& b, std::vector<double> params = {},
                                            int64_t scale = 1) {
  tatest::CallResult r = tatest::call(name, b, std::move(params), scale, 1);
  EXPECT_EQ(r.status, 0) << name << ": " << r.error;
  return r.out;
}

inline const TaDescriptor* entry(int32_t build, const char* name) {
  const kr::ta::TaRegistry* r = kr::ta::ta_registry(build);
  for (int32_t i = 0; i < r->count; ++i)
    if (std::strcmp(r->entries[i].name, name) == 0) return &r->entries[i];
  ADD_FAILURE() << name << " missing";
  return nullptr;
}

// Parameters resolved as the registry resolves them (defaults for the values not given).
inline TaParams params(const char* name, std::vector<double> v = {}) {
  TaParams p{};
  const TaDescriptor* e = entry(kr::ta::kTaBuildScalar, name);
  for (int32_t k = 0; k < e->nparams; ++k) {
    const double x = k < static_cast<int32_t>(v.size()) ? v[k] : e->params[k].default_value;
    int64_t den = 1;
    while (den < INT64_C(1000000000000000000) &&
           static_cast<double>(static_cast<int64_t>(x * static_cast<double>(den))) != x * static_cast<double>(den))
      den *= 10;
    p.value[k] = x;
    p.numerator[k] = static_cast<int64_t>(x * static_cast<double>(den));
    p.denominator[k] = den;
  }
  return p;
}

inline TaColumns columns(const tatest::Bars& b, std::vector<std::vector<double>>& out) {
  TaColumns c{};
  auto p = [](const std::vector<int64_t>& v) { return v.empty() ? nullptr : v.data(); };
  c.high = p(b.high), c.low = p(b.low), c.close = p(b.close), c.open = p(b.open);
  c.x0 = b.x0.empty() ? p(b.close) : p(b.x0);
  for (size_t k = 0; k < out.size(); ++k) c.out[k] = out[k].data();
  return c;
}

// The batch slot (or batch_fast when `fast`; empty when it declines) of one build, every output.
inline std::vector<std::vector<double>> slot_batch(int32_t build, const char* name, const TaParams& p, int64_t scale,
                                                   const tatest::Bars& b, bool fast = false) {
  const TaDescriptor* e = entry(build, name);
  std::vector<std::vector<double>> out(static_cast<size_t>(e->noutputs), std::vector<double>(static_cast<size_t>(b.nbar), -3.0));
  const TaColumns c = columns(b, out);
  const bool ok = fast ? e->slots.batch_fast(&c, &p, scale, b.nbar) : e->slots.batch(&c, &p, scale, b.nbar);
  if (!ok) out.clear();
  return out;
}

// The stream slots bar by bar; a clone and a copy taken halfway must continue identically.
inline std::vector<std::vector<double>> slot_stream(int32_t build, const char* name, const TaParams& p, int64_t scale,
                                                    const tatest::Bars& b) {
  const TaDescriptor* e = entry(build, name);
  const size_t k = static_cast<size_t>(e->noutputs);
  std::vector<std::vector<double>> out(k, std::vector<double>(static_cast<size_t>(b.nbar)));
  void* st = e->slots.stream_new(&p, scale);
  void* clone = nullptr;
  void* copy = e->slots.stream_new(&p, scale);
  std::vector<int64_t> none;
  auto at = [&](const std::vector<int64_t>& v, int64_t t) { return v.empty() ? int64_t{0} : v[static_cast<size_t>(t)]; };
  for (int64_t t = 0; t < b.nbar; ++t) {
    TaBar bar{};
    bar.high = at(b.high, t), bar.low = at(b.low, t), bar.close = at(b.close, t), bar.open = at(b.open, t);
    bar.x0 = b.x0.empty() ? bar.close : at(b.x0, t);
    double o[4] = {0, 0, 0, 0}, c[4] = {0, 0, 0, 0}, d[4] = {0, 0, 0, 0};
    e->slots.stream_update(st, &bar, o);
    if (clone != nullptr) {
      e->slots.stream_update(clone, &bar, c);
      e->slots.stream_update(copy, &bar, d);
      for (size_t j = 0; j < k; ++j) {
        EXPECT_EQ(krtest::bits(c[j]), krtest::bits(o[j])) << name << " clone, output " << j << " bar " << t;
        EXPECT_EQ(krtest::bits(d[j]), krtest::bits(o[j])) << name << " copy, output " << j << " bar " << t;
      }
    }
    if (t == b.nbar / 2) {
      clone = e->slots.stream_clone(st);
      EXPECT_TRUE(e->slots.stream_copy(copy, st));
      EXPECT_TRUE(e->slots.stream_copy(copy, copy));
    }
    for (size_t j = 0; j < k; ++j) out[j][static_cast<size_t>(t)] = o[j];
  }
  e->slots.stream_free(clone);
  e->slots.stream_free(copy);
  e->slots.stream_free(st);
  return out;
}

inline ::testing::AssertionResult same(const std::vector<std::vector<double>>& a, const std::vector<std::vector<double>>& b) {
  if (a.size() != b.size()) return ::testing::AssertionFailure() << "outputs " << a.size() << " and " << b.size();
  for (size_t k = 0; k < a.size(); ++k) {
    ::testing::AssertionResult r = tatest::same_bits(a[k], b[k]);
    if (!r) return r << " (output " << k << ")";
  }
  return ::testing::AssertionSuccess();
}

// The builds whose code runs here: scalar, AVX2 when present, the emulated 8-lane one.
inline std::vector<int32_t> builds() {
  std::vector<int32_t> v{kr::ta::kTaBuildScalar};
  if (__builtin_cpu_supports("avx2")) v.push_back(kr::ta::kTaBuildAvx2);
  v.push_back(kr::ta::kTaBuildEmu8);
  return v;
}

// Batch (and batch_fast when it accepts) equal the stream in every build, and every build the
// scalar one; returns the scalar batch.
inline std::vector<std::vector<double>> check_roads(const char* name, const TaParams& p, int64_t scale,
                                                    const tatest::Bars& b) {
  std::vector<std::vector<double>> ref;
  for (int32_t build : builds()) {
    SCOPED_TRACE(std::string(name) + " build " + std::to_string(build) + " scale " + std::to_string(scale));
    const auto batch = slot_batch(build, name, p, scale, b);
    EXPECT_TRUE(same(batch, slot_stream(build, name, p, scale, b)));
    if (entry(build, name)->slots.batch_fast != nullptr) {
      const auto fast = slot_batch(build, name, p, scale, b, true);
      if (!fast.empty()) {
        EXPECT_TRUE(same(fast, batch)) << "batch_fast";
      }
    }
    if (ref.empty())
      ref = batch;
    else
      EXPECT_TRUE(same(ref, batch)) << "builds";
  }
  return ref;
}

// The bars of tools/ta_channels_refs.py (lcg_bars): a walk with highs and lows around it.
inline tatest::Bars lcg_bars(uint64_t seed, int64_t nbar, int64_t base = 10000, int64_t swing = 100, int64_t spread = 50) {
  uint64_t x = seed;
  auto next = [&x] {
    x = x * UINT64_C(6364136223846793005) + UINT64_C(1442695040888963407);
    return static_cast<int64_t>(x >> 33);
  };
  tatest::Bars b;
  b.nsym = 1, b.nbar = nbar;
  int64_t c = base;
  for (int64_t t = 0; t < nbar; ++t) {
    c += next() % (2 * swing + 1) - swing;
    b.high.push_back(c + next() % spread);
    b.low.push_back(c - next() % spread);
    b.close.push_back(c);
  }
  return b;
}

// want, NaN standing for the canonical NaN, bit for bit.
inline void expect_column(const std::vector<double>& got, const std::vector<double>& want, const std::string& what) {
  tatest::expect_values(got, want, what.c_str());
}

// got bit for bit equal to the bits of want.
inline void expect_bits(const std::vector<double>& got, const std::vector<uint64_t>& want, const char* what) {
  ASSERT_EQ(got.size(), want.size());
  for (size_t i = 0; i < want.size(); ++i) EXPECT_EQ(krtest::bits(got[i]), want[i]) << what << " bar " << i << ": " << got[i];
}

}  // namespace chtest
