// Running one registry entry through its slots directly, per build: the batch slot, a stream
// fed bar by bar (with a peek before every bar, a clone and a copy halfway), and bitwise
// comparisons of the two. check_entry follows the first output with the parameters as given;
// check_outputs (slot_checks.h) follows every output with the parameters resolved as the
// registry does.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "ta/common/slot_checks.h"

namespace tatest {

// The batch slot's output column (raw: warm-up bars as the slot wrote them).
inline std::vector<double> run_batch(const TaDescriptor* e, const TaParams& p, int64_t scale, const Series& s) {
  const size_t n = s.size();
  std::vector<double> out(n, -1.0), extra(n, -1.0);
  TaColumns c = s.columns();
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

// Batch = stream in every build this machine runs, and every build equal to the scalar one;
// returns the scalar batch column with the warm-up bars set to NaN.
inline std::vector<double> check_entry(const char* name, const TaParams& p, int64_t scale, const Series& s) {
  std::vector<double> ref;
  for (int32_t build : runnable_builds()) {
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

}  // namespace tatest
