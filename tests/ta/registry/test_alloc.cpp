// Allocation failures: every failed allocation of a call, stream create, peek or clone gives
// -4 "ta: out of memory" (or, where a batch slot only loses its scratch, the same values by the
// streaming slots) and leaves nothing allocated. malloc and calloc of the calling thread fail on
// demand; one thread keeps every task on the caller.
#include <gtest/gtest.h>
#include <korvane.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "ta/registry/ta_helpers.h"

#ifndef KR_SANITIZED
#include "ta/common/failing_alloc.h"
#else
namespace {
template <class Body>
int fail_until_clean(Body) {
  return -1;  // the sanitizers own malloc
}
}  // namespace
#endif

namespace {

TEST(TaAlloc, FailuresGiveMinusFourAndLeaveNothing) {
#ifdef KR_SANITIZED
  GTEST_SKIP() << "the sanitizers own malloc";
#endif
  kr_get_threads();
  const tatest::Bars b = tatest::random_bars(3, 50, 1);
  // A longer text first, so that setting the messages needs no new memory.
  int32_t lb = 0;
  const double zero = 0;
  kr_ta_lookback(kr_ta_find("SUM"), &zero, 1, &lb);
  ASSERT_STREQ(kr_last_error(), "SUM: timeperiod = 0 outside [1, 100000]");
  auto judge = [](int32_t st) {
    if (st == 0) return true;
    EXPECT_EQ(st, -4);
    EXPECT_STREQ(kr_last_error(), "ta: out of memory");
    return false;
  };
  for (const char* name : {"SUM", "MAX", "MINMAXINDEX", "AVGDEV", "LAG", "HA"}) {
    SCOPED_TRACE(name);
    const int32_t id = kr_ta_find(name);
    const int32_t k = tatest::noutputs(id);
    const double p = 4;
    const int32_t np = std::string(name) == "HA" ? 0 : 1;
    const tatest::CallResult want = tatest::call(name, b, {std::vector<double>(np, p)}, 1, 1);
    ASSERT_EQ(want.status, 0);
    const TaInputs in = b.inputs();
    std::vector<std::vector<double>> out(static_cast<size_t>(k), std::vector<double>(150));
    std::vector<double*> outs;
    for (auto& o : out) outs.push_back(o.data());
    const IndicatorShape sh{3, 50, 1, 1};
    EXPECT_GT(fail_until_clean([&] {
                const int32_t st = kr_ta_call(id, &sh, &in, &p, np, outs.data());
                if (st == 0)
                  for (size_t j = 0; j < out.size(); ++j) EXPECT_TRUE(tatest::same_bits(out[j], want.out[j]));
                return judge(st);
              }),
              0);
    EXPECT_GT(fail_until_clean([&] {
                TaStream* s = nullptr;
                const int32_t st = kr_ta_stream_create(id, 3, 1, &p, np, &s);
                kr_ta_stream_free(s);
                return judge(st);
              }),
              0);
    TaStream* live = nullptr;
    ASSERT_EQ(kr_ta_stream_create(id, 3, 1, &p, np, &live), 0);
    tatest::BarSlice bar;
    tatest::slice(b, 0, &bar);
    std::vector<double> o(static_cast<size_t>(3 * k));
    ASSERT_EQ(kr_ta_stream_update(live, &bar.in, o.data()), 0);
    EXPECT_GT(fail_until_clean([&] {
                TaStream* c = nullptr;
                const int32_t st = kr_ta_stream_clone(live, &c);
                kr_ta_stream_free(c);
                return judge(st);
              }),
              0);
    // The first peek clones the states; later peeks refresh them in place.
    EXPECT_GT(fail_until_clean([&] { return judge(kr_ta_stream_peek(live, &bar.in, o.data())); }), 0);
    EXPECT_EQ(kr_ta_stream_peek(live, &bar.in, o.data()), 0);
    kr_ta_stream_free(live);
  }
}

}  // namespace
