// Exact log ratios, FixedSum images and the HAR window sums.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <random>

#include "common/bits.h"
#include "indicators/series/exact_log.h"
#include "indicators/series/har_sum.h"

#include "log_fixture.inc"

namespace {

using krind::FixedSum;
using krind::LogDD;

// Fixtures hold the expected doubles as 64-bit patterns, so no decimal conversion can disturb the
// last bit.
double from_bits(unsigned long long b) { return std::bit_cast<double>(static_cast<uint64_t>(b)); }

TEST(LogRatio, MatchesHighPrecisionValues) {
  for (const LogFixture& f : log_fixtures) {
    const double want = from_bits(f.near);
    const double got = krind::log_ratio(f.a, f.b);
    EXPECT_LE(krtest::ulp_distance(got, want), 4u) << f.a << "/" << f.b;
    // The double-double keeps about 100 bits.
    const LogDD dd = krind::log_ratio_dd(f.a, f.b);
    const double hi = from_bits(f.hi), lo = from_bits(f.lo);
    // High parts are subtracted from high and low from low to keep the tiny difference. Summing hi
    // + lo first would round the low part away and leave the check at double precision.
    const double err = (dd.hi - hi) + (dd.lo - lo);
    EXPECT_LE(std::fabs(err), std::fabs(hi) * 0x1p-98) << f.a << "/" << f.b;
  }
}

TEST(LogRatio, EqualArgumentsGiveZero) {
  for (int64_t a : {INT64_C(1), INT64_C(7), INT64_C(1) << 45, INT64_MAX}) {
    EXPECT_BITEQ(krind::log_ratio(a, a), 0.0);
    const LogDD d = krind::log_ratio_dd(a, a);
    EXPECT_BITEQ(d.hi, 0.0);
    EXPECT_BITEQ(d.lo, 0.0);
  }
}

TEST(LogRatio, SwappingArgumentsNegatesExactly) {
  std::mt19937_64 rng(5);
  for (int i = 0; i < 1000; ++i) {
    // The shifts come to 1 to 63 bits, which spreads the magnitudes from one bit to 63 bits.
    // Adding 1 lifts a zero to 1, because ticks below 1 give NaN.
    const int shift = static_cast<int>(rng() % 63);
    const int64_t a = static_cast<int64_t>(rng() >> (1 + shift)) + 1;
    const int64_t b = static_cast<int64_t>(rng() >> (1 + static_cast<int>(rng() % 63))) + 1;
    // Equal arguments give +0.0 both ways round, and negating one side makes it -0.0, so the
    // bitwise comparison would fail for them.
    if (a == b) continue;
    EXPECT_BITEQ(krind::log_ratio(b, a), -krind::log_ratio(a, b)) << a << " " << b;
    const LogDD x = krind::log_ratio_dd(a, b), y = krind::log_ratio_dd(b, a);
    EXPECT_BITEQ(y.hi, -x.hi);
    EXPECT_BITEQ(y.lo, -x.lo);
  }
}

TEST(LogRatio, SplitsAtTheIntegerGeometricMean) {
  // 4/1 splits at 2: both halves are ln(2/1) with t = 1/3.
  EXPECT_BITEQ(krind::log_ratio(4, 1), krind::log_ratio(2, 1) + krind::log_ratio(2, 1));
  const LogDD h = krind::log_ratio_dd(2, 1);
  const LogDD w = krind::log_ratio_dd(4, 1);
  const LogDD two = krind::exlog::add(h, h);
  EXPECT_BITEQ(w.hi, two.hi);
  EXPECT_BITEQ(w.lo, two.lo);
  // A ratio just below 4 takes the series directly: t = 3/5 rounded.
  EXPECT_BITEQ(krind::log_ratio(3999999, 1000000), krind::log_ratio_near(3999999, 1000000));
  // At exactly 4 the ratio is split at sqrt(4000000 * 1000000) = 2000000, so its bits differ from
  // those of one direct series.
  EXPECT_NE(krtest::bits(krind::log_ratio(4000000, 1000000)), krtest::bits(krind::log_ratio_near(4000000, 1000000)));
  // 3/1 does not split.
  EXPECT_BITEQ(krind::log_ratio(3, 1), krind::log_ratio_near(3, 1));
  // Ticks near 2^62 and 2^63 terminate with the exact geometric means.
  EXPECT_GT(krind::log_ratio(INT64_MAX, 1), 43.66);
  // ln(2^63) = 63 * 0.693147 = 43.668, which lies between the two bounds.
  EXPECT_LT(krind::log_ratio(INT64_MAX, 1), 43.67);
}

TEST(LogRatio, SeriesRangeBoundaries) {
  // t = 0.1 exactly (11/9) and t = 0.3 exactly (13/7) belong to the longer series.
  const double t1 = 0.1, t3 = 0.3;
  // Reference for ln(a/b) = 2(t + t^3/3 + t^5/5 + ...) with t = (a - b)/(a + b). The Horner steps
  // run over odd k from top down to 1. Their fma form and the final (t * p) * 2.0 must stay as
  // they are, because results are compared bit for bit.
  auto series = [](double t, int top) {
    const double u = t * t;
    double p = 1.0 / top;
    for (int k = top - 2; k >= 1; k -= 2) p = std::fma(p, u, 1.0 / k);
    return (t * p) * 2.0;
  };
  EXPECT_BITEQ(krind::log_ratio(11, 9), series(t1, 49));
  EXPECT_BITEQ(krind::log_ratio(13, 7), series(t3, 113));
  EXPECT_BITEQ(krind::log_ratio(3, 1), series(0.5, 113));
  // Neighbouring large ticks use the 13-term series.
  const int64_t b = (INT64_C(1) << 45) - 3;
  // Here t = 1/(2b + 1). The divisor 2^46 - 5 is exact in a double, so the division is the single
  // rounding before the series.
  EXPECT_BITEQ(krind::log_ratio(b + 1, b), krind::log_series13(1.0 / static_cast<double>(2 * b + 1)));
}

TEST(LogRatio, TicksBelowOneGiveNaN) {
  EXPECT_TRUE(krtest::is_canonical_nan(krind::log_ratio(0, 5)));
  // Equal arguments below 1 still give NaN, so the range rule takes precedence over the zero
  // result for a == b.
  EXPECT_TRUE(krtest::is_canonical_nan(krind::log_ratio(-3, -3)));
  EXPECT_TRUE(krtest::is_canonical_nan(krind::log_ratio_dd(5, INT64_MIN).hi));
}

TEST(FixedImage, Table) {
  // An image counts units of 2^-100 and drops the fraction: 1.5 units become 1 and half a unit
  // becomes 0. From 2^25 upwards it saturates at 2^125; negative values and NaN map to 0.
  const FixedSum one = 1;
  struct Case {
    double v;
    FixedSum image;
  } cases[] = {
      {0x1p-100, one},
      {0x1p-101, 0},
      {0x1.8p-100, one},
      {0x1p-48, one << 52},
      {0.25, one << 98},
      {0x1p25, one << 125},
      {0x1p26, one << 125},
      {INFINITY, one << 125},
      {-1.0, 0},
      {-0.0, 0},
      {0.0, 0},
      {NAN, 0},
      {0x1p-1074, 0},
      {0x1.fffffffffffffp24, ((one << 53) - 1) << 72},
  };
  for (const Case& c : cases) EXPECT_TRUE(krind::fixed_image(c.v) == c.image) << c.v;
}

TEST(FixedSum, ToDoubleAndDoubleDouble) {
  EXPECT_BITEQ(krind::fixed_to_double(0, 1), 0.0);
  EXPECT_BITEQ(krind::fixed_to_double(0, 22), 0.0);
  const FixedSum one = 1;
  EXPECT_BITEQ(krind::fixed_to_double(one << 100, 1), 1.0);
  // The second argument is a divisor applied together with the 2^-100 scaling: 2^100 units over 5
  // give 0.2.
  EXPECT_BITEQ(krind::fixed_to_double(one << 100, 5), 0.2);
  // (2^53 + 1) units: halfway, ties to even.
  EXPECT_BITEQ(krind::fixed_to_double((one << 53) + 1, 1), 0x1p-47);
  // 2^53 + 3 lies halfway between 2^53 + 2 and 2^53 + 4. The even neighbour is 2^53 + 4, hence the
  // extra 4 * 2^-100 = 2^-98.
  EXPECT_BITEQ(krind::fixed_to_double((one << 53) + 3, 1), 0x1p-47 + 0x1p-98);
  // fixed_to_dd keeps 106 bits of the 128.
  const FixedSum s = (one << 120) + (one << 60) + (one << 20);
  const LogDD d = krind::fixed_to_dd(s);
  EXPECT_BITEQ(d.hi, 0x1p20);
  EXPECT_BITEQ(d.lo, 0x1p-40 + 0x1p-80);
  const LogDD n = krind::fixed_to_dd(-s);
  EXPECT_BITEQ(n.hi, -0x1p20);
  EXPECT_BITEQ(n.lo, -(0x1p-40 + 0x1p-80));
}

}  // namespace

#include "har_fixture.inc"

namespace {

TEST(HarSum, MeansEqualExactRationals) {
  for (const HarFixture& f : har_fixtures) {
    krind::HarSum s5, s22;
    unsigned __int128 ring[22] = {};
    for (int j = 0; j < f.n; ++j) {
      const double v = from_bits(f.v[j]);
      const unsigned __int128 img = krind::har_image(v);
      s5.add(img);
      s22.add(img);
      // The slot for bar j - 5 is still intact, as a slot is reused after 22 bars. The 22-bar sum
      // must subtract ring[j % 22], which holds bar j - 22, before the new image overwrites it.
      if (j >= 5) s5.sub(ring[(j - 5) % 22]);
      if (j >= 22) s22.sub(ring[j % 22]);
      ring[j % 22] = img;
      // Bars 0 to 4 fill the first window of five; likewise bar 21 completes the first window of
      // 22.
      if (j >= 4) {
        EXPECT_BITEQ(krind::har_mean(s5, 5), from_bits(f.m5[j])) << f.name << " bar " << j;
      }
      if (j >= 21) {
        EXPECT_BITEQ(krind::har_mean(s22, 22), from_bits(f.m22[j])) << f.name << " bar " << j;
      }
    }
  }
}

TEST(HarSum, ImageAgreesWithFixedImageBelowTwoTo25) {
  std::mt19937_64 rng(11);
  for (int i = 0; i < 20000; ++i) {
    // A 53-bit fraction in [0, 1) is scaled by 2^-114 to 2^25, so the values reach from below one
    // unit of 2^-100 to just under the saturation point.
    const double v = std::ldexp(static_cast<double>(rng() >> 11) * 0x1p-53, static_cast<int>(rng() % 140) - 114);
    if (v >= 0x1p25) continue;
    EXPECT_TRUE(krind::har_image(v) == static_cast<unsigned __int128>(krind::fixed_image(v))) << v;
  }
  // Where FixedSum saturates, the wide image goes on.
  EXPECT_TRUE(krind::har_image(0x1p25) == static_cast<unsigned __int128>(1) << 125);
  EXPECT_TRUE(krind::har_image(66999999.0) == static_cast<unsigned __int128>(66999999) << 100);
}

}  // namespace
