// The lane logarithm and exponential against dd_log and dd_exp, bit for bit in both parts (the
// header compiled here as the scalar build's; the vector builds' copies are compared through the
// entries that use them).
#define KR_NS scalar
#define KR_LANES 1
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>
#include <vector>

#include "ta/numerics/dd_function_lanes.h"

namespace {

using kr::DoubleDouble;

uint64_t bits(double x) { return std::bit_cast<uint64_t>(x); }

// Arguments across the whole range the lanes take, both sides of the 1/sqrt 2 split and of 1
// (where ln 2 drops out), powers of two, the range's ends, and trailing parts of either sign.
TEST(Momentum2LogLanes, SameBitsAsDdLog) {
  std::vector<DoubleDouble> xs;
  std::mt19937_64 g(83);
  std::uniform_real_distribution<double> mant(1.0, 2.0), lo(-1.0, 1.0);
  for (int i = 0; i < 20000; ++i) {
    const double hi = std::ldexp(mant(g), static_cast<int>(g() % 2000) - 1001);
    xs.push_back(kr::ddc::fast_two_sum(hi, std::ldexp(lo(g) * 0.5, std::ilogb(hi) - 53)));
  }
  for (const double c : {0.7071067811865476, 1.0, 1.4142135623730951, 2.0, 0.5, 1.5, 3.0})
    for (int d = -3; d <= 3; ++d) {
      double x = c;
      for (int k = 0; k < (d < 0 ? -d : d); ++k) x = std::nextafter(x, d < 0 ? 0.0 : 4.0);
      for (const int e : {0, -1, 1, 40, -40})
        for (const double l : {0.0, 1e-20, -1e-20}) xs.push_back(kr::ddc::fast_two_sum(std::ldexp(x, e), std::ldexp(l, e)));
    }
  xs.push_back({0x1p-1001, 0.0});
  xs.push_back({std::nextafter(0x1p1000, 0.0), 0.0});
  xs.push_back({1.0, 0x1p-60});
  xs.push_back({1.0, -0x1p-60});
  const kr::ta::SeriesCoefficients& cf = kr::ta::scalar::series_coefficients();
  for (const DoubleDouble& x : xs) {
    using kr::scalar::Vd;
    ASSERT_TRUE(kr::scalar::all(kr::ta::scalar::dd_log_lanes_take(Vd(x.hi)))) << x.hi;
    const kr::ta::scalar::LaneDd r = kr::ta::scalar::dd_log_lanes(kr::ta::scalar::LaneDd{Vd(x.hi), Vd(x.lo)}, cf);
    const DoubleDouble want = kr::ta::scalar::dd_log(x);
    ASSERT_EQ(bits(r.hi.v), bits(want.hi)) << x.hi << " " << x.lo;
    ASSERT_EQ(bits(r.lo.v), bits(want.lo)) << x.hi << " " << x.lo;
  }
  // Outside the range, and non-positive arguments, the lanes decline.
  for (const double hi : {0x1p-1002, 0x1p1000, 0.0, -1.0, HUGE_VAL})
    EXPECT_FALSE(kr::scalar::all(kr::ta::scalar::dd_log_lanes_take(kr::scalar::Vd(hi)))) << hi;
}

// Arguments across the range the lanes take, at the rounding boundaries of k = x / ln 2 (half
// integers), zeros of both signs, tiny ones and the range's ends.
TEST(Momentum2ExpLanes, SameBitsAsDdExp) {
  std::vector<DoubleDouble> xs;
  std::mt19937_64 g(89);
  std::uniform_real_distribution<double> wide(-690.0, 690.0), lo(-1.0, 1.0);
  for (int i = 0; i < 20000; ++i) {
    const double hi = i % 4 == 0 ? std::ldexp(lo(g), -static_cast<int>(g() % 60)) : wide(g);
    xs.push_back(kr::ddc::fast_two_sum(hi, std::ldexp(lo(g) * 0.5, std::ilogb(hi) - 53)));
  }
  for (int j = -995; j <= 995; j += 7) {
    const double h = (j + 0.5) * 0.6931471805599453;
    for (const double x : {h, std::nextafter(h, -1e9), std::nextafter(h, 1e9)}) xs.push_back({x, 0.0});
  }
  for (const double x : {0.0, -0.0, 690.0, -690.0, 0x1p-1000, -0x1p-1000}) xs.push_back({x, 0.0});
  const kr::ta::SeriesCoefficients& cf = kr::ta::scalar::series_coefficients();
  for (const DoubleDouble& x : xs) {
    using kr::scalar::Vd;
    ASSERT_TRUE(kr::scalar::all(kr::ta::scalar::dd_exp_lanes_take(Vd(x.hi)))) << x.hi;
    const kr::ta::scalar::LaneDd r = kr::ta::scalar::dd_exp_lanes(kr::ta::scalar::LaneDd{Vd(x.hi), Vd(x.lo)}, cf);
    const DoubleDouble want = kr::ta::scalar::dd_exp(x);
    ASSERT_EQ(bits(r.hi.v), bits(want.hi)) << x.hi << " " << x.lo;
    ASSERT_EQ(bits(r.lo.v), bits(want.lo)) << x.hi << " " << x.lo;
  }
  for (const double hi : {690.5, -690.5, HUGE_VAL, -HUGE_VAL, std::nan("")})
    EXPECT_FALSE(kr::scalar::all(kr::ta::scalar::dd_exp_lanes_take(kr::scalar::Vd(hi)))) << hi;
}

}  // namespace
