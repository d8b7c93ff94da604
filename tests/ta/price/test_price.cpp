// Price Transform against exact rationals: every output the quotient of an exact integer sum
// rounded once (Heikin-Ashi opens as exact dyadic values), in every build.
#include <gtest/gtest.h>
#include <korvane.h>

#include <cmath>
#include <random>

#include "common/builds.h"
#include "ta/registry/exact_ref.h"
#include "ta/common/slot_harness.h"
#include "ta/registry/ta_helpers.h"

namespace {

using tatest::Bars;
using tatest::Big;
using tatest::i128;
using tatest::round_ratio;

// The bar count comes from the closes alone, so a case that needs only closes may pass the other
// three empty, as AVGDEV does below.
Bars ohlc(std::vector<int64_t> o, std::vector<int64_t> h, std::vector<int64_t> l, std::vector<int64_t> c) {
  Bars b;
  b.nsym = 1;
  b.nbar = static_cast<int64_t>(c.size());
  b.open = o, b.high = h, b.low = l, b.close = c;
  return b;
}

TEST(TaPrice, WorkedExamples) {
  EXPECT_EQ(tatest::call("MEDPRICE", ohlc({0}, {3}, {2}, {0})).out[0][0], 2.5);
  EXPECT_EQ(tatest::call("TYPPRICE", ohlc({0}, {1}, {1}, {2})).out[0][0], 1.3333333333333333);
  // The close counts twice: (0 + 0 + 2 * 2) / 4 = 1.
  EXPECT_EQ(tatest::call("WCLPRICE", ohlc({0}, {0}, {0}, {2})).out[0][0], 1.0);
  const int64_t t = (INT64_C(1) << 46) - 3;
  // Four equal prices sum to 4t over a divisor of 4 * 7, so the reference reduces to t / 7.
  EXPECT_EQ(tatest::call("AVGPRICE", ohlc({t}, {t}, {t}, {t}), {}, 7).out[0][0], round_ratio(t, 7));
  const auto ha = tatest::call("HA", ohlc({10, 20}, {25, 22}, {5, 18}, {20, 21}));
  ASSERT_EQ(ha.status, 0);
  // Rows are open, high, low, close. Bar 0 opens at (10 + 20) / 2 = 15 and closes at 60 / 4 = 15.
  // Bar 1 opens at (15 + 15) / 2 = 15 and closes at 81 / 4 = 20.25; its low is that open, below
  // the raw low of 18.
  const double want[4][2] = {{15, 15}, {25, 22}, {5, 15}, {15, 20.25}};
  for (int k = 0; k < 4; ++k)
    for (int i = 0; i < 2; ++i) EXPECT_EQ(ha.out[k][i], want[k][i]) << k << " " << i;
  // The open equal to the high: the high wins the tie.
  const auto tie = tatest::call("HA", ohlc({10, 0}, {30, 15}, {0, 0}, {20, 0}));
  EXPECT_EQ(tie.out[0][1], 15);
  EXPECT_EQ(tie.out[1][1], 15);
  const auto dev = tatest::call("AVGDEV", ohlc({}, {}, {}, {10, 20}), {2});
  EXPECT_TRUE(krtest::is_canonical_nan(dev.out[0][0]));
  // The mean of 10 and 20 is 15 and both closes lie 5 away from it. Bar 0 is NaN because the
  // window of 2 is not yet full.
  EXPECT_EQ(dev.out[0][1], 5);
}

// Exact references over random bars, including magnitudes near 2^46 and negative ticks.
Bars wild(int64_t nsym, int64_t nbar, uint64_t seed) {
  std::mt19937_64 g(seed);
  Bars b;
  b.nsym = nsym;
  b.nbar = nbar;
  const int64_t lim = (INT64_C(1) << 46) - 1;
  for (int64_t i = 0; i < nsym * nbar; ++i) {
    // i / nbar is the symbol, so even symbols stay within 1000 ticks and odd ones use the full
    // range.
    const int64_t span = (i / nbar) % 2 ? lim : 1000;
    std::uniform_int_distribution<int64_t> d(-span, span);
    int64_t v[4] = {d(g), d(g), d(g), d(g)};
    // Sorting keeps each bar consistent, low <= open <= close <= high, which also means that no
    // bar closes below its open.
    std::sort(v, v + 4);
    b.low.push_back(v[0]), b.open.push_back(v[1]), b.close.push_back(v[2]), b.high.push_back(v[3]);
  }
  return b;
}

TEST(TaPrice, ExactReferences) {
  const Bars b = wild(6, 40, 3);
  krtest::for_each_build([&](const std::string& build) {
    SCOPED_TRACE(build);
    // The batch divides plain doubles up to the largest scale whose four times is below 2^53.
    const int64_t edge = ((INT64_C(1) << 53) - 1) / 4;
    // edge is 2^51 - 1: four times it is 2^53 - 4, while four times edge + 1 is exactly 2^53.
    for (int64_t scale : {INT64_C(1), INT64_C(100), INT64_C(1000003), edge, edge + 1, INT64_C(1) << 52}) {
      SCOPED_TRACE(scale);
      const auto avg = tatest::call("AVGPRICE", b, {}, scale);
      const auto med = tatest::call("MEDPRICE", b, {}, scale);
      const auto typ = tatest::call("TYPPRICE", b, {}, scale);
      const auto wcl = tatest::call("WCLPRICE", b, {}, scale);
      const auto dev = tatest::call("AVGDEV", b, {5}, scale);
      const auto ha = tatest::call("HA", b, {}, scale);
      for (int64_t s = 0; s < b.nsym; ++s) {
        // Declared per symbol because the open carries from bar to bar but must not leak into the
        // next symbol.
        Big open_ha;
        for (int64_t t = 0; t < b.nbar; ++t) {
          const size_t i = static_cast<size_t>(s * b.nbar + t);
          const i128 o = b.open[i], h = b.high[i], l = b.low[i], c = b.close[i];
          EXPECT_BITEQ(avg.out[0][i], round_ratio(o + h + l + c, 4 * i128(scale)));
          EXPECT_BITEQ(med.out[0][i], round_ratio(h + l, 2 * i128(scale)));
          EXPECT_BITEQ(typ.out[0][i], round_ratio(h + l + c, 3 * i128(scale)));
          EXPECT_BITEQ(wcl.out[0][i], round_ratio(h + l + 2 * c, 4 * i128(scale)));
          if (t >= 4) {
            i128 sum = 0, a = 0;
            for (int64_t j = t - 4; j <= t; ++j) sum += b.close[static_cast<size_t>(s * b.nbar + j)];
            for (int64_t j = t - 4; j <= t; ++j) {
              // Deviations are taken five times too large to stay in integers; averaging over 5
              // bars brings in the second 5 of the 25 below. For a window of 2 with closes 10 and
              // 20: |20 - 30| + |40 - 30| = 20, over 2 * 2 gives 5.
              const i128 d = 5 * i128(b.close[static_cast<size_t>(s * b.nbar + j)]) - sum;
              a += d < 0 ? -d : d;
            }
            EXPECT_BITEQ(dev.out[0][i], round_ratio(a, 25 * i128(scale)));
          } else {
            EXPECT_TRUE(krtest::is_canonical_nan(dev.out[0][i]));
          }
          // Heikin-Ashi in exact dyadic rationals (40 bars keep them within 106 bits).
          const Big sum4 = Big(o + h + l + c) / Big(4);
          if (t == 0)
            open_ha = Big(o + c) / Big(2);
          else {
            // The recurrence stays in unscaled ticks and is never rounded; the scale is divided
            // out only when an output is formed, so rounding cannot build up over the bars.
            const i128 po = b.open[i - 1], ph = b.high[i - 1], pl = b.low[i - 1], pc = b.close[i - 1];
            open_ha = (open_ha + Big(po + ph + pl + pc) / Big(4)) / Big(2);
          }
          const double haopen = (open_ha / Big(scale)).to_double();
          const double haclose = round_ratio(o + h + l + c, 4 * i128(scale));
          // Only scale 1 demands the exact open; at other scales the result may be one ulp away
          // from the correctly rounded value.
          if (scale == 1)
            EXPECT_BITEQ(ha.out[0][i], haopen);
          else
            EXPECT_LE(krtest::ulp_distance(ha.out[0][i], haopen), 1u);
          EXPECT_BITEQ(ha.out[3][i], haclose);
          const Big hb(h), lb(l);
          // The raw high wins ties; otherwise the larger of close and open is expected, and the
          // open if those two are equal. The choice is made on exact values, but the open is taken
          // from the actual output, since it may differ from haopen by an ulp and the high must
          // repeat it bit for bit.
          const double hi_want = !(open_ha > hb) && !(sum4 > hb) ? round_ratio(h, scale) : sum4 > open_ha ? haclose : ha.out[0][i];
          // The mirror of the high: the raw low wins ties, then the smaller of close and open.
          const double lo_want = !(lb > open_ha) && !(lb > sum4) ? round_ratio(l, scale) : open_ha > sum4 ? haclose : ha.out[0][i];
          EXPECT_BITEQ(ha.out[1][i], hi_want);
          EXPECT_BITEQ(ha.out[2][i], lo_want);
        }
      }
    }
  });
}

// The batch against the stream, bar for bar, in every build, on the wild bars (sums of both
// signs and near 2^48) at scales on both sides of the batch's plain divisions.
TEST(TaPrice, HeikinAshiBatchIsTheStream) {
  // Symbol 0 has the small prices and symbol 1 the wide ones. No exact rationals are kept here, so
  // the run can be longer than the 40 bars above.
  const Bars b = wild(2, 300, 5);
  const int64_t edge = ((INT64_C(1) << 53) - 1) / 4;
  for (int64_t s = 0; s < b.nsym; ++s) {
    tatest::Series x;
    const auto part = [&](const std::vector<int64_t>& v) {
      // Prices are stored symbol after symbol, so symbol 1 is elements 300 to 599.
      return std::vector<int64_t>(v.begin() + s * b.nbar, v.begin() + (s + 1) * b.nbar);
    };
    x.open = part(b.open), x.high = part(b.high), x.low = part(b.low), x.close = part(b.close);
    for (int64_t scale : {INT64_C(1), INT64_C(3), edge, edge + 1}) tatest::check_outputs("HA", {}, scale, x);
  }
}

}  // namespace
