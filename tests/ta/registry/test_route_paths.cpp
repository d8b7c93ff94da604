// The road of a call: routed when routes are on, the scale is at most 2^31 and no certificate is
// recorded; the entry's own slots when a route refuses what the entry admits; after a routed tick
// failure the passing series still take the route.
#include <gtest/gtest.h>
#include <korvane.h>

#include "common/builds.h"
#include "ta/registry/stand_in_sma.h"
#include "ta/registry/ta_helpers.h"

namespace {

// Every bar from `from` on of every series of nbar bars holds the stand-in's mark.
bool marked(const std::vector<double>& v, int64_t from, int64_t nbar = 400) {
  for (size_t i = 0; i < v.size(); ++i)
    if (static_cast<int64_t>(i) % nbar >= from && v[i] != 42) return false;
  return true;
}

TEST(TaRoutePaths, RoadsOfSma) {
  ASSERT_TRUE(standin::in_effect()) << "the stand-in is not SMA's code in every build";
  const tatest::Bars b = tatest::random_bars(3, 400, 5);
  krtest::for_each_build([&](const std::string& build) {
    SCOPED_TRACE(build);
    auto routed = tatest::call("SMA", b, {10}, 100);
    ASSERT_EQ(routed.status, 0) << routed.error;
    EXPECT_FALSE(marked(routed.out[0], 9));
    std::vector<double> ref(b.close.size());
    const IndicatorShape sh{b.nsym, b.nbar, 100, 0};
    ASSERT_EQ(kr_indicators_sma(&sh, b.close.data(), 10, ref.data()), 0);
    for (int64_t s = 0; s < b.nsym; ++s)
      for (int64_t t = 0; t < b.nbar; ++t) {
        const size_t i = static_cast<size_t>(s * b.nbar + t);
        if (t < 9)
          EXPECT_TRUE(krtest::is_canonical_nan(routed.out[0][i]));
        else
          EXPECT_BITEQ(routed.out[0][i], ref[i]);
      }
    // Beyond the indicator engine's windows, beyond 2^31, and while recording: the slots.
    const tatest::Bars longer = tatest::random_bars(1, 70010, 6);
    EXPECT_TRUE(marked(tatest::call("SMA", longer, {70000}, 100).out[0], 69999, 70010));
    const auto big = tatest::call("SMA", b, {10}, (INT64_C(1) << 31) + 1);
    EXPECT_TRUE(marked(big.out[0], 9));
    EXPECT_TRUE(krtest::is_canonical_nan(big.out[0][8]));
    EXPECT_EQ(kr_cert_begin(), 0);
    EXPECT_TRUE(marked(tatest::call("SMA", b, {10}, 100).out[0], 9));
    EXPECT_EQ(kr_cert_abort(), 0);
    // A tick the route refuses is refused by the entry too, with the entry's text; the failing
    // series holds NaN and the others are still routed.
    tatest::Bars bad = b;
    bad.close[17] = INT64_C(1) << 46;
    const auto r = tatest::call("SMA", bad, {10}, 100);
    EXPECT_EQ(r.status, -2);
    EXPECT_EQ(r.error, "SMA: |ticks| must be below 2^46");
    for (size_t i = 0; i < r.out[0].size(); ++i) {
      if (static_cast<int64_t>(i) < b.nbar)
        EXPECT_TRUE(krtest::is_canonical_nan(r.out[0][i])) << i;
      else
        EXPECT_BITEQ(r.out[0][i], routed.out[0][i]);
    }
  });
}

TEST(TaRoutePaths, CorrelRoutedOnlyWithItsOwnX1) {
  ASSERT_TRUE(standin::in_effect("CORREL")) << "the stand-in is not CORREL's code in every build";
  // Flat series: the engine's correlation is undefined there, and the route writes 0 from bar
  // timeperiod - 1 on.
  tatest::Bars b;
  b.nsym = 2;
  b.nbar = 40;
  b.high.assign(80, 500);
  b.low.assign(80, 300);
  const auto routed = tatest::call("CORREL", b, {5}, 100);
  ASSERT_EQ(routed.status, 0) << routed.error;
  for (int64_t s = 0; s < 2; ++s)
    for (int64_t t = 0; t < 40; ++t) {
      const double v = routed.out[0][static_cast<size_t>(s * 40 + t)];
      if (t < 4)
        EXPECT_TRUE(krtest::is_canonical_nan(v));
      else
        EXPECT_EQ(v, 0.0) << t;
    }
  // A shared x1 takes the entry's own road.
  b.x1.assign(40, 300);
  TaInputs in = b.inputs();
  in.x1_shared = 1;
  const auto own = tatest::call("CORREL", b, {5}, 100, 0, &in);
  ASSERT_EQ(own.status, 0);
  EXPECT_TRUE(marked(own.out[0], 4, 40));
}

}  // namespace
