// The allocation-failure batteries of the technical-analysis suites, on failing_alloc.h's
// allocator: one over the exports (a call, a stream's creation, a clone and the first peek) and
// one over an entry's slots (stream_new, stream_clone, stream_copy, batch). Include once, in an
// executable of its own that is not built under the sanitizers.
#pragma once

#include <gtest/gtest.h>
#include <korvane.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "ta/common/failing_alloc.h"
#include "ta/common/slot_harness.h"
#include "ta/registry/ta_helpers.h"

// Unnamed like the allocator it drives: one executable each.
namespace {
namespace alloctest {

// A status of the exports: 0, or -4 "ta: out of memory".
inline bool judge(int32_t st) {
  if (st == 0) return true;
  EXPECT_EQ(st, -4);
  EXPECT_STREQ(kr_last_error(), "ta: out of memory");
  return false;
}

// Sets the thread's error text to a long one (name's lookback at period 0), so that setting the
// out-of-memory text later needs no new memory.
inline void long_error_first(const char* name) {
  int32_t lb = 0;
  const double zero = 0;
  EXPECT_EQ(kr_ta_lookback(kr_ta_find(name), &zero, 1, &lb), -2);
  EXPECT_GT(std::strlen(kr_last_error()), std::strlen("ta: out of memory")) << kr_last_error();
}

struct ExportBattery {
  const tatest::Bars* bars = nullptr;
  int64_t scale = 1;
  int64_t warm_bars = 1;       // bars a stream takes before its clone and first peek
  bool call_must_fail = true;  // some allocation of the call can fail visibly
  bool streams_only = false;   // the streams alone (a routed call has the indicator engine's rules)
  FailRules rules{};
};

// Each allocation in turn fails in kr_ta_call, kr_ta_stream_create, kr_ta_stream_clone of a
// stream after warm_bars bars and its first kr_ta_stream_peek: each gives -4 "ta: out of
// memory" or the values of an unfailed call, and leaves nothing allocated. The caller has set a
// long error text first (long_error_first).
inline void export_battery(const char* name, const std::vector<double>& params, const ExportBattery& o) {
  SCOPED_TRACE(name);
  const tatest::Bars& b = *o.bars;
  const int32_t id = kr_ta_find(name);
  ASSERT_GE(id, 0);
  const int32_t k = tatest::noutputs(id);
  const double* p = params.empty() ? nullptr : params.data();
  const int32_t np = static_cast<int32_t>(params.size());
  const tatest::CallResult want = tatest::call(name, b, params, o.scale, 1);
  ASSERT_EQ(want.status, 0) << want.error;
  const TaInputs in = b.inputs();
  std::vector<std::vector<double>> out(static_cast<size_t>(k), std::vector<double>(static_cast<size_t>(b.nsym * b.nbar)));
  std::vector<double*> outs;
  for (auto& c : out) outs.push_back(c.data());
  const IndicatorShape sh{b.nsym, b.nbar, o.scale, 1};
  // A call, a creation and a clone free all they made; a peek keeps its states in the stream.
  FailRules whole = o.rules;
  whole.clean_keeps_nothing = true;
  const int calls = o.streams_only ? 0 : fail_until_clean(
      [&] {
        const int32_t st = kr_ta_call(id, &sh, &in, p, np, outs.data());
        if (st == 0) {
          for (int32_t j = 0; j < k; ++j) EXPECT_TRUE(tatest::same_bits(out[j], want.out[j])) << "output " << j;
        }
        return judge(st);
      },
      whole);
  if (o.call_must_fail && !o.streams_only) {
    EXPECT_GT(calls, 0);
  }
  // A stream has nothing to fall back on: every failure is reported.
  FailRules create_rules = whole;
  create_rules.must_report = true;
  EXPECT_GT(fail_until_clean(
                [&] {
                  TaStream* s = nullptr;
                  const int32_t st = kr_ta_stream_create(id, b.nsym, o.scale, p, np, &s);
                  if (st != 0) {
                    EXPECT_EQ(s, nullptr);
                  }
                  kr_ta_stream_free(s);
                  return judge(st);
                },
                create_rules),
            0);
  TaStream* live = nullptr;
  ASSERT_EQ(kr_ta_stream_create(id, b.nsym, o.scale, p, np, &live), 0);
  tatest::BarSlice bar;
  std::vector<double> v(static_cast<size_t>(b.nsym * k));
  for (int64_t t = 0; t < o.warm_bars; ++t) {
    tatest::slice(b, t, &bar);
    ASSERT_EQ(kr_ta_stream_update(live, &bar.in, v.data()), 0);
  }
  EXPECT_GT(fail_until_clean(
                [&] {
                  TaStream* c = nullptr;
                  const int32_t st = kr_ta_stream_clone(live, &c);
                  kr_ta_stream_free(c);
                  return judge(st);
                },
                whole),
            0);
  // The first peek clones the states; later peeks refresh them in place.
  EXPECT_GT(fail_until_clean([&] { return judge(kr_ta_stream_peek(live, &bar.in, v.data())); }, o.rules), 0);
  EXPECT_EQ(kr_ta_stream_peek(live, &bar.in, v.data()), 0);
  kr_ta_stream_free(live);
}

struct SlotBattery {
  const kr::ta::TaParams* params = nullptr;
  int64_t scale = 10;
  long runs = 6;  // allocations k = 1 .. runs - 1 fail in turn, until a k none reaches
  std::function<void(kr::ta::TaState)> feed;    // the bars a source takes before its clone and copy
  std::function<bool()> batch;                  // one batch over the suite's columns
  const kr::ta::TaParams* copy_params = nullptr;  // a copy's target; null: a state of params
  bool copy_allocates_nothing = false;          // a copy must succeed without any allocation
};

// How many runs met a failure in each slot.
struct SlotFailures {
  int news = 0, clones = 0, copies = 0, batches = 0;
};

// For each k, the k-th allocation fails in stream_new (null), stream_clone of a fed state
// (null), stream_copy of it onto a state (false, or no allocation at all) and batch (declined);
// none leaves anything allocated (a state a failed copy reached still frees whole), and each that
// meets no failure succeeds.
inline SlotFailures slot_battery(const kr::ta::TaDescriptor* e, const SlotBattery& o) {
  SlotFailures n;
  const kr::ta::TaParams* p = o.params;
  for (long k = 1; k < o.runs; ++k) {
    const SlotFailures seen = n;
    bool copied = false;
    const long start = g_live.load();
    long before = start;
    kr::ta::TaState st = nullptr;
    if (failing(k, [&] { st = e->slots.stream_new(p, o.scale); })) {
      ++n.news;
      EXPECT_EQ(st, nullptr) << k;
      EXPECT_EQ(g_live.load(), before) << k;
    } else {
      EXPECT_NE(st, nullptr) << k;
    }
    kr::ta::TaState src = e->slots.stream_new(p, o.scale);
    EXPECT_NE(src, nullptr);
    if (src == nullptr) {
      e->slots.stream_free(st);
      return n;
    }
    o.feed(src);
    before = g_live.load();
    kr::ta::TaState c = nullptr;
    if (failing(k, [&] { c = e->slots.stream_clone(src); })) {
      ++n.clones;
      EXPECT_EQ(c, nullptr) << k;
      EXPECT_EQ(g_live.load(), before) << k;
    } else {
      EXPECT_NE(c, nullptr) << k;
    }
    e->slots.stream_free(c);
    if (st != nullptr) {
      kr::ta::TaState dst = o.copy_params != nullptr ? e->slots.stream_new(o.copy_params, o.scale) : st;
      EXPECT_NE(dst, nullptr);
      if (dst != nullptr) {
        g_fail_in = k;
        const bool ok = e->slots.stream_copy(dst, src);
        const long left = g_fail_in;
        g_fail_in = 0;
        if (o.copy_allocates_nothing) {
          EXPECT_TRUE(ok) << k;
          EXPECT_EQ(left, k) << "a copy allocated";
        } else if (left == 0) {
          ++n.copies;
          copied = true;
          EXPECT_FALSE(ok) << k;
        } else {
          EXPECT_TRUE(ok) << k;
        }
        if (dst != st) e->slots.stream_free(dst);
      }
      e->slots.stream_free(st);
    }
    e->slots.stream_free(src);
    // A state a failed copy left behind frees whole.
    EXPECT_EQ(g_live.load(), start) << k;
    before = g_live.load();
    bool done = true;
    if (failing(k, [&] { done = o.batch(); })) {
      ++n.batches;
      EXPECT_FALSE(done) << k;
    } else {
      EXPECT_TRUE(done) << k;
    }
    EXPECT_EQ(g_live.load(), before) << k;
    // No slot reached allocation k: none reaches a later one.
    if (n.news == seen.news && n.clones == seen.clones && !copied && n.batches == seen.batches) break;
  }
  return n;
}

}  // namespace alloctest
}  // namespace
