// Allocation failures of this folder's entries through the exports: every failed allocation of a
// call, a stream creation, a clone or a first peek gives -4 "ta: out of memory" or the right
// values, and leaves nothing allocated. (Not built under the sanitizers, which own malloc.)
#include <gtest/gtest.h>
#include <korvane.h>

#include <string>
#include <vector>

#include "ta/common/failing_alloc.h"
#include "ta/registry/ta_helpers.h"

namespace {

// Fails allocation k of body for k = 1, 2, ... until a run meets no failure; a failed run must
// leave the live count as it was. Returns how many runs failed.
template <class Body>
int fail_each(Body body) {
  int failed = 0;
  for (long k = 1; k < 200; ++k) {
    const long live = g_live.load();
    g_fail_in = k;
    const bool ok = body();
    const bool hit = g_fail_in == 0;
    g_fail_in = 0;
    if (!hit) {
      EXPECT_TRUE(ok);
      return failed;
    }
    if (!ok) {
      EXPECT_EQ(g_live.load(), live) << "allocation " << k << " failed and left something allocated";
      ++failed;
    }
  }
  ADD_FAILURE() << "never ran clean";
  return failed;
}

bool judge(int32_t st) {
  if (st == 0) return true;
  EXPECT_EQ(st, -4);
  EXPECT_STREQ(kr_last_error(), "ta: out of memory");
  return false;
}

TEST(ChangeAlloc, FailuresGiveMinusFourAndLeaveNothing) {
  kr_get_threads();
  const tatest::Bars b = tatest::random_bars(2, 40, 5);
  // A long message first, so that setting the out-of-memory text needs no new memory.
  int32_t lb = 0;
  const double zero = 0;
  kr_ta_lookback(kr_ta_find("MOM"), &zero, 1, &lb);
  struct Case {
    const char* name;
    std::vector<double> params;
  };
  const Case cases[] = {{"MOM", {4}},  {"ROCR100", {3}}, {"CMOU", {5}},           {"CRSI", {3, 2, 6}},
                        {"DOSC", {}},  {"STOCHRSI", {}}, {"STOCHRSI", {5, 4, 6, 6}}, {"RSI", {}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t id = kr_ta_find(c.name);
    const int32_t k = tatest::noutputs(id);
    const double* p = c.params.empty() ? nullptr : c.params.data();
    const int32_t np = static_cast<int32_t>(c.params.size());
    // Scale 2^32: past the routes' limit, so RSI runs on its own slots too.
    const int64_t scale = INT64_C(1) << 32;
    const tatest::CallResult want = tatest::call(c.name, b, c.params, scale, 1);
    ASSERT_EQ(want.status, 0) << want.error;
    const TaInputs in = b.inputs();
    std::vector<std::vector<double>> out(k, std::vector<double>(b.nsym * b.nbar));
    std::vector<double*> outs;
    for (auto& o : out) outs.push_back(o.data());
    const IndicatorShape sh{b.nsym, b.nbar, scale, 1};
    fail_each([&] {
      const int32_t st = kr_ta_call(id, &sh, &in, p, np, outs.data());
      if (st == 0)
        for (int32_t j = 0; j < k; ++j) EXPECT_TRUE(tatest::same_bits(out[j], want.out[j]));
      return judge(st);
    });
    EXPECT_GT(fail_each([&] {
                TaStream* s = nullptr;
                const int32_t st = kr_ta_stream_create(id, b.nsym, scale, p, np, &s);
                kr_ta_stream_free(s);
                return judge(st);
              }),
              0);
    TaStream* live = nullptr;
    ASSERT_EQ(kr_ta_stream_create(id, b.nsym, scale, p, np, &live), 0);
    tatest::BarSlice bar;
    std::vector<double> o(static_cast<size_t>(b.nsym * k));
    for (int64_t t = 0; t < 30; ++t) {
      tatest::slice(b, t, &bar);
      ASSERT_EQ(kr_ta_stream_update(live, &bar.in, o.data()), 0);
    }
    EXPECT_GT(fail_each([&] {
                TaStream* cl = nullptr;
                const int32_t st = kr_ta_stream_clone(live, &cl);
                kr_ta_stream_free(cl);
                return judge(st);
              }),
              0);
    EXPECT_GT(fail_each([&] { return judge(kr_ta_stream_peek(live, &bar.in, o.data())); }), 0);
    kr_ta_stream_free(live);
  }
}

}  // namespace
