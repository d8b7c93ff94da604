// Helpers of the cycle suites: the reference series, and every output column of an entry by
// batch, stream, peek, clone and copy in every build.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "ta/common/slot_harness.h"

namespace cyctest {

// A random walk plus a triangle wave of period 20 (tools/ta_cyclic_reference.py builds the same).
inline std::vector<int64_t> reference_series(int n, uint64_t seed) {
  std::vector<int64_t> v;
  uint64_t s = seed;
  int64_t x = 100000;
  for (int t = 0; t < n; ++t) {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    x += static_cast<int64_t>((s >> 33) % 401) - 200;
    v.push_back(x + 100 * std::llabs(t % 20 - 10));
  }
  return v;
}

// Every output column of the entry's batch slot (raw warm-up values) on an x0 series.
inline std::vector<std::vector<double>> batch_all(const kr::ta::TaDescriptor* e, const kr::ta::TaParams& p, int64_t scale,
                                                  const std::vector<int64_t>& x0) {
  const size_t n = x0.size();
  std::vector<std::vector<double>> out(kr::ta::kTaMaxOutputs, std::vector<double>(n, -1.0));
  kr::ta::TaColumns c{};
  c.x0 = x0.data();
  for (int k = 0; k < kr::ta::kTaMaxOutputs; ++k) c.out[k] = out[k].data();
  EXPECT_TRUE(e->slots.batch(&c, &p, scale, static_cast<int64_t>(n)));
  for (int64_t k = e->noutputs; k < kr::ta::kTaMaxOutputs; ++k)
    for (double v : out[k]) EXPECT_EQ(krtest::bits(v), krtest::bits(0.0)) << e->name;
  out.resize(static_cast<size_t>(e->noutputs));
  return out;
}

// Every output column of a stream fed bar by bar.
inline std::vector<std::vector<double>> stream_all(const kr::ta::TaDescriptor* e, const kr::ta::TaParams& p, int64_t scale,
                                                   const std::vector<int64_t>& x0) {
  std::vector<std::vector<double>> out(static_cast<size_t>(e->noutputs));
  void* st = e->slots.stream_new(&p, scale);
  EXPECT_NE(st, nullptr);
  for (int64_t v : x0) {
    kr::ta::TaBar b{};
    b.x0 = v;
    double o[4] = {-1, -1, -1, -1};
    e->slots.stream_update(st, &b, o);
    for (size_t k = 0; k < out.size(); ++k) out[k].push_back(o[k]);
    for (int64_t k = e->noutputs; k < kr::ta::kTaMaxOutputs; ++k) EXPECT_EQ(o[k], -1.0) << e->name << ": untouched";
  }
  e->slots.stream_free(st);
  return out;
}

// Batch = stream on every output: a peek (copy into a scratch state, one update) before each
// bar must give the bar's outputs, and a clone and a copy taken halfway continue identically.
// Every build this machine runs (the 8-lane one emulated) must give the scalar build's bits.
// Returns the scalar batch columns.
inline std::vector<std::vector<double>> check_all(const char* name, const kr::ta::TaParams& p, int64_t scale,
                                                  const std::vector<int64_t>& x0) {
  std::vector<std::vector<double>> ref;
  std::vector<int32_t> bs{kr::ta::kTaBuildScalar, kr::ta::kTaBuildEmu8};
  if (__builtin_cpu_supports("avx2")) bs.push_back(kr::ta::kTaBuildAvx2);
  for (int32_t build : bs) {
    const kr::ta::TaDescriptor* e = tatest::find_entry(build, name);
    if (e == nullptr || !e->available) {
      ADD_FAILURE() << name << " not available in build " << build;
      return {};
    }
    const auto bt = batch_all(e, p, scale, x0);
    const size_t nout = bt.size();
    void* st = e->slots.stream_new(&p, scale);
    void* scratch = e->slots.stream_new(&p, scale);
    void* clone = nullptr;
    void* copy = nullptr;
    for (size_t i = 0; i < x0.size(); ++i) {
      kr::ta::TaBar b{};
      b.x0 = x0[i];
      double o[4] = {0, 0, 0, 0}, q[4] = {0, 0, 0, 0}, c[4] = {0, 0, 0, 0}, d[4] = {0, 0, 0, 0};
      EXPECT_TRUE(e->slots.stream_copy(scratch, st));
      e->slots.stream_update(scratch, &b, q);
      e->slots.stream_update(st, &b, o);
      if (clone != nullptr) {
        e->slots.stream_update(clone, &b, c);
        e->slots.stream_update(copy, &b, d);
      }
      bool ok = true;
      auto same = [&](const double* v, const char* what) {
        for (size_t k = 0; k < nout && ok; ++k)
          if (krtest::bits(v[k]) != krtest::bits(bt[k][i])) {
            ADD_FAILURE() << name << " build " << build << " " << what << ", output " << k << " bar " << i << ": " << v[k]
                          << " vs batch " << bt[k][i];
            ok = false;
          }
      };
      same(o, "stream");
      same(q, "peek");
      if (clone != nullptr) {
        same(c, "clone");
        same(d, "copy");
      }
      if (!ok) break;
      if (i == x0.size() / 2) {
        clone = e->slots.stream_clone(st);
        copy = e->slots.stream_new(&p, scale);
        EXPECT_TRUE(e->slots.stream_copy(copy, st));
        EXPECT_TRUE(e->slots.stream_copy(copy, copy));  // a self-copy changes nothing
      }
    }
    for (void* s : {st, scratch, clone, copy}) e->slots.stream_free(s);
    e->slots.stream_free(nullptr);
    if (ref.empty()) {
      ref = bt;
    } else {
      for (size_t k = 0; k < nout; ++k)
        tatest::expect_same_bits(ref[k], bt[k], 0, std::string(name) + " build " + std::to_string(build) + " vs scalar");
    }
  }
  return ref;
}

}  // namespace cyctest
