// Failed allocations in the oscillator slots, through the exports: every failure of a call, a
// stream's creation, clone or first peek gives -4 "ta: out of memory" (or, where only a batch
// slot's scratch is lost, the same values by the streaming slots) and leaves nothing allocated.
// (Not built under the sanitizers, which own malloc.)
#include <gtest/gtest.h>
#include <korvane.h>

#include <string>
#include <vector>

#include "ta/common/failing_alloc.h"
#include "ta/registry/ta_helpers.h"

namespace {

bool judge(int32_t st) {
  if (st == 0) return true;
  EXPECT_EQ(st, -4);
  EXPECT_STREQ(kr_last_error(), "ta: out of memory");
  return false;
}

TEST(TaOscillatorsAlloc, FailuresGiveMinusFourAndLeaveNothing) {
  kr_get_threads();
  const tatest::Bars b = tatest::random_bars(3, 60, 2);
  // A long text first, so that setting the messages needs no new memory.
  int32_t lb = 0;
  const double zero = 0;
  kr_ta_lookback(kr_ta_find("SUM"), &zero, 1, &lb);
  const struct {
    const char* name;
    std::vector<double> params;
  } cases[] = {
      {"MACD", {5, 9, 3}},       {"MACDFIX", {4}},          {"APO", {4, 9, 0}},        {"APO", {4, 9, 6}},
      {"PPO", {4, 9, 5}},        {"MACDEXT", {4, 5, 9, 2, 3, 0}}, {"MACDEXT", {4, 9, 9, 1, 3, 3}},
      {"TRIX", {3}},             {"STOCH", {5, 3, 0, 3, 0}}, {"STOCH", {5, 3, 2, 3, 9}}, {"STOCHF", {5, 3, 2}},
      {"KDJ", {5, 3, 13, 3, 13}}, {"WILLR", {6}},            {"SMI", {5, 2, 6, 3}},     {"PSO", {4, 3}},
      {"STC", {4, 9, 5}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const int32_t id = kr_ta_find(c.name);
    const int32_t k = tatest::noutputs(id);
    const int32_t np = static_cast<int32_t>(c.params.size());
    // A scale above 2^31: no route takes the call, the slots run.
    const int64_t scale = int64_t{1} << 40;
    const tatest::CallResult want = tatest::call(c.name, b, c.params, scale, 1);
    ASSERT_EQ(want.status, 0) << want.error;
    const TaInputs in = b.inputs();
    std::vector<std::vector<double>> out(static_cast<size_t>(k), std::vector<double>(180));
    std::vector<double*> outs;
    for (auto& o : out) outs.push_back(o.data());
    const IndicatorShape sh{3, 60, scale, 1};
    EXPECT_GT(fail_until_clean([&] {
                const int32_t st = kr_ta_call(id, &sh, &in, c.params.data(), np, outs.data());
                if (st == 0) {
                  for (size_t j = 0; j < out.size(); ++j) EXPECT_TRUE(tatest::same_bits(out[j], want.out[j]));
                }
                return judge(st);
              }),
              0);
    EXPECT_GT(fail_until_clean([&] {
                TaStream* s = nullptr;
                const int32_t st = kr_ta_stream_create(id, 3, scale, c.params.data(), np, &s);
                kr_ta_stream_free(s);
                return judge(st);
              }),
              0);
    TaStream* live = nullptr;
    ASSERT_EQ(kr_ta_stream_create(id, 3, scale, c.params.data(), np, &live), 0);
    tatest::BarSlice bar;
    std::vector<double> o(static_cast<size_t>(3 * k));
    for (int64_t t = 0; t < 20; ++t) {
      tatest::slice(b, t, &bar);
      ASSERT_EQ(kr_ta_stream_update(live, &bar.in, o.data()), 0);
    }
    EXPECT_GT(fail_until_clean([&] {
                TaStream* c2 = nullptr;
                const int32_t st = kr_ta_stream_clone(live, &c2);
                kr_ta_stream_free(c2);
                return judge(st);
              }),
              0);
    EXPECT_GT(fail_until_clean([&] { return judge(kr_ta_stream_peek(live, &bar.in, o.data())); }), 0);
    EXPECT_EQ(kr_ta_stream_peek(live, &bar.in, o.data()), 0);
    kr_ta_stream_free(live);
  }
}

}  // namespace
