// The Quant Features entries through their registered slots: the fixtures of their definitions,
// invariances, the exact-rational and 300-bit references, skipped non-positive bars and the
// agreement of batch, stream, peek, clone and the instruction-set builds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "reference_quant.h"
#include "ta/common/slot_harness.h"

namespace {

using tatest::check_outputs;
using tatest::outputs_of;
using tatest::Series;

Series reference_series() {
  using namespace reference_quant;
  Series s;
  s.open.assign(kOpen, kOpen + kBars), s.high.assign(kHigh, kHigh + kBars), s.low.assign(kLow, kLow + kBars);
  s.close.assign(kClose, kClose + kBars), s.x0 = s.close, s.x1.assign(kOther, kOther + kBars);
  s.bid.assign(kBid, kBid + kBars), s.ask.assign(kAsk, kAsk + kBars);
  s.bid_size.assign(kBidSize, kBidSize + kBars), s.ask_size.assign(kAskSize, kAskSize + kBars);
  s.session.assign(kSession, kSession + kBars), s.real0.assign(kIv, kIv + kBars);
  return s;
}

TEST(TaQuant, EveryEntryAgreesAcrossSlotsAndBuilds) {
  const struct {
    const char* name;
    std::vector<double> params;
    int64_t scale;
  } cases[] = {
      {"HURST", {30, 9}, 1},   {"HURST", {100, 20}, 1}, {"OFI", {5}, 1},         {"REGALPHA", {15}, 1},
      {"REGBETA", {2}, 1},     {"REGR2", {15}, 1},      {"SKEW", {12}, 1},       {"TWAP", {}, 100},
      {"YANGZHANG", {10, 252}, 1}, {"YANGZHANG", {2, 0.5}, 1}, {"ZSCORE", {12}, 1}, {"SKEW", {100}, 1},
      {"RV", {1, 252}, 1},     {"RV", {70, 365.25}, 1}, {"BIPOWER", {2, 252}, 1}, {"BIPOWER", {90, 252}, 1},
      {"PARKINSON", {1, 252}, 1}, {"PARKINSON", {80, 252}, 1}, {"GARMANKLASS", {20, 252}, 1},
      {"GARMANKLASS", {66, 12}, 1},
      // the batch's lane-per-window sums reach windows of 64 terms; longer ones take the running sum
      {"RV", {64, 252}, 1},    {"RV", {65, 252}, 1},    {"BIPOWER", {65, 252}, 1}, {"BIPOWER", {66, 252}, 1},
      {"PARKINSON", {64, 252}, 1}, {"PARKINSON", {65, 252}, 1}, {"GARMANKLASS", {64, 252}, 1},
      {"GARMANKLASS", {65, 252}, 1},
      // the regression batch's lanes: the last window alone (299 returns), none full, a lane tail
      {"REGR2", {299}, 1},     {"REGBETA", {300}, 1},   {"REGALPHA", {60}, 1},   {"REGR2", {7}, 1},
  };
  const Series s = tatest::random_series(300, 5);
  for (const auto& c : cases) check_outputs(c.name, c.params, c.scale, s);
}

// Tick pairs at the edges of the logarithm's series lengths (|t| = 0.01, 0.1, 0.3 for
// t = (a - b)/(a + b)), of its near domain (a ratio of 4), equal ticks, ticks of 1 to 4, near 2^46,
// and non-positive ones, laid out so that every column pair the estimators take logarithms of
// (close to close, high to low, close to open, high and low to close and open) meets them: the
// batches take these logarithms several per vector, the streams one at a time; windows of 64
// terms are summed in lanes, longer ones by the running sum.
Series log_edge_series() {
  std::vector<int64_t> w;
  const int64_t b = 1000003;
  for (double t : {0.01, 0.1, 0.3}) {
    const int64_t a = std::llround(static_cast<double>(b) * (1 + t) / (1 - t));
    for (int64_t d = -2; d <= 2; ++d) w.insert(w.end(), {b, a + d, b, b - (a + d - b)});
  }
  for (int64_t d = -1; d <= 1; ++d) w.insert(w.end(), {b, 4 * b + d, b, (b + d) / 4 + 1});
  w.insert(w.end(), {b, b, 1, 4, 3, 1, 2, 2, 4, 1});
  const int64_t big = (INT64_C(1) << 46) - 5;
  w.insert(w.end(), {big, big - 3, big / 4 + 1, big, big - 1});
  w.insert(w.end(), {b, 0, b, -5, b, b + 1});
  Series s;
  const size_t n = w.size();
  for (size_t i = 0; i < 4 * n; ++i) {
    s.close.push_back(w[i % n]), s.open.push_back(w[(i + 1) % n]);
    s.high.push_back(w[(i + 2) % n]), s.low.push_back(w[(i + 3) % n]);
  }
  s.x0 = s.close, s.x1 = s.open;
  return s;
}

// SKEW's and ZSCORE's column batches against their streams and across builds where the batch
// changes form: series whose range R is just inside or just past the bounds that keep the window
// sums exact in doubles (n^2 R^2 below 2^53 for both, n R^3 up to 2^51 for SKEW's cubes), flat
// stretches (zero variance), negative ticks and moments, ticks near 2^46, and lengths that leave lane
// remainders of every size and cross a block.
TEST(TaQuant, MomentBatchesAtTheirLimits) {
  const auto ranged = [](size_t n, int64_t first, int64_t range, uint64_t seed) {
    std::vector<int64_t> v(n);
    uint64_t z = seed * 0x9E3779B97F4A7C15ull + 1;
    for (size_t i = 0; i < n; ++i) {
      z ^= z << 13, z ^= z >> 7, z ^= z << 17;
      v[i] = first + (i % 9 == 4 ? range : static_cast<int64_t>(z % static_cast<uint64_t>(range + 1)));
    }
    v[0] = first;
    return v;
  };
  // Seven of every eight bars at the top: cube sums near n R^3.
  const auto top_heavy = [](size_t n, int64_t first, int64_t range) {
    std::vector<int64_t> v(n, first + range);
    for (size_t i = 0; i < n; i += 8) v[i] = first;
    return v;
  };
  const int64_t big = (INT64_C(1) << 46) - 1;
  for (const size_t n : {size_t{61}, size_t{62}, size_t{63}, size_t{64}, size_t{600}}) {
    std::vector<int64_t> walk = tatest::walk(n, 100000, 300, 71), below = tatest::walk(n, -2000000, 300, 72);
    for (size_t i = 10; i < 40 && i < n; ++i) walk[i] = walk[9];  // flat
    const struct {
      std::vector<int64_t> x;
      double period;
    } cases[] = {
        {walk, 8},  {walk, 2},  {walk, 100}, {below, 8},
        {ranged(n, 7, 65536, 73), 8},  // SKEW: 8 R^3 = 2^51
        {ranged(n, 7, 65537, 74), 8},
        {top_heavy(n, 7, 65536), 8},
        {top_heavy(n, 7, INT64_C(1) << 18), 8},
        {top_heavy(n, 7, -65536), 8},  // negative moments: cube sums near -n R^3
        {top_heavy(n, -7, -(INT64_C(1) << 18)), 2},
        {ranged(n, -big, 11863283, 75), 8},  // 64 R^2 just below 2^53
        {ranged(n, 3, 11863284, 76), 8},
        {ranged(n, big - (INT64_C(1) << 32), INT64_C(1) << 32, 77), 3},
    };
    for (const auto& c : cases) {
      tatest::Series s = tatest::closes(c.x);
      for (const char* name : {"SKEW", "ZSCORE"}) check_outputs(name, {c.period}, 1, s);
    }
  }
}

TEST(TaQuant, LogarithmEdgesAgreeAcrossSlotsAndBuilds) {
  const Series s = log_edge_series();
  for (const char* name : {"RV", "BIPOWER", "PARKINSON", "GARMANKLASS", "YANGZHANG", "ROGERSSATCHELL"})
    for (double period : {2.0, 7.0, 20.0, 64.0, 65.0}) check_outputs(name, {period, 252}, 1, s);
}

TEST(TaQuant, DefinitionFixtures) {
  const std::vector<double> sk = outputs_of("SKEW", {3}, 1, tatest::closes({1, 1, 4}))[0];
  EXPECT_EQ(sk[2], 0.7071067811865476);
  EXPECT_EQ(outputs_of("SKEW", {3}, 1, tatest::closes({1, 2, 3}))[0][2], 0.0);
  EXPECT_EQ(outputs_of("ZSCORE", {3}, 1, tatest::closes({1, 2, 3}))[0][2], 1.224744871391589);
  // Constant windows: SKEW and ZSCORE 0, HURST 0 (and a constant step, and two alternating values).
  const std::vector<double> flat = outputs_of("SKEW", {4}, 1, tatest::closes({7, 7, 7, 7, 7}))[0];
  const std::vector<double> zflat = outputs_of("ZSCORE", {4}, 1, tatest::closes({7, 7, 7, 7, 7}))[0];
  EXPECT_TRUE(flat[3] == 0.0 && flat[4] == 0.0 && zflat[3] == 0.0 && zflat[4] == 0.0);
  std::vector<int64_t> c(20, 5), step, alt;
  for (int i = 0; i < 20; ++i) step.push_back(3 * i), alt.push_back(i % 2 ? 4 : 9);
  for (const auto& x : {c, step, alt}) {
    const std::vector<double> h = outputs_of("HURST", {8, 6}, 1, tatest::closes(x))[0];
    for (size_t i = 7; i < h.size(); ++i) EXPECT_EQ(h[i], 0.0) << i;
  }
  // TWAP: sessions 1, 1, 2, 2 with x0 10, 20, 30, 50 give 10, 15, 30, 40; 12345 ticks at scale
  // 100 are 123.45; a recurring session value starts a new session.
  Series tw = tatest::closes({10, 20, 30, 50});
  tw.session = {1, 1, 2, 2};
  EXPECT_EQ(outputs_of("TWAP", {}, 1, tw)[0], (std::vector<double>{10, 15, 30, 40}));
  EXPECT_EQ(outputs_of("TWAP", {}, 100, tatest::closes({12345}))[0][0], 123.45);
  Series t3 = tatest::closes({10, 20, 30});
  t3.session = {1, 2, 1};
  EXPECT_EQ(outputs_of("TWAP", {}, 1, t3)[0], (std::vector<double>{10, 20, 30}));
  // OFI: bid 100 -> 101 with size 7, ask 102 unchanged, size 6 -> 4: 7 + (6 - 4) = 9.
  Series of;
  of.bid = {100, 101, 101}, of.ask = {102, 102, 102}, of.bid_size = {5, 7, 7}, of.ask_size = {6, 4, 4};
  const std::vector<double> o = outputs_of("OFI", {1}, 1, of)[0];
  EXPECT_TRUE(std::isnan(o[0]));
  EXPECT_EQ(o[1], 9.0);
  EXPECT_EQ(o[2], 0.0);
}

TEST(TaQuant, HurstRefusesTooLongLags) {
  const tatest::TaDescriptor* e = tatest::find_entry("HURST");
  ASSERT_NE(e->slots.check_params, nullptr);
  const tatest::TaParams ok = tatest::resolve(e, {8, 6});
  const tatest::TaParams bad = tatest::resolve(e, {8, 7});
  EXPECT_EQ(e->slots.check_params(&ok), nullptr);
  ASSERT_NE(e->slots.check_params(&bad), nullptr);
  EXPECT_STREQ(e->slots.check_params(&bad), "maxlag must be below timeperiod - 1");
}

TEST(TaQuant, RegressionOfAColumnOnItself) {
  Series s = tatest::random_series(120, 9);
  s.x1 = s.x0;
  const std::vector<double> b = outputs_of("REGBETA", {20}, 1, s)[0];
  const std::vector<double> a = outputs_of("REGALPHA", {20}, 1, s)[0];
  const std::vector<double> r = outputs_of("REGR2", {20}, 1, s)[0];
  for (size_t i = 20; i < b.size(); ++i) EXPECT_TRUE(b[i] == 1.0 && a[i] == 0.0 && r[i] == 1.0) << i;
  // A constant x1: beta 0 and R-squared 0.
  s.x1.assign(s.bars(), 500);
  const std::vector<double> b0 = outputs_of("REGBETA", {20}, 1, s)[0];
  const std::vector<double> r0 = outputs_of("REGR2", {20}, 1, s)[0];
  for (size_t i = 20; i < b0.size(); ++i) EXPECT_TRUE(b0[i] == 0.0 && r0[i] == 0.0) << i;
}

// Returns and log ratios do not see the scale of the ticks: x0 = 2 x1 gives beta 1, and doubling
// every price leaves the estimators and the regression within a few ulps.
TEST(TaQuant, ScaleInvariance) {
  const Series s = tatest::random_series(200, 21);
  Series d = s;
  for (auto* col : {&d.open, &d.high, &d.low, &d.close, &d.x0, &d.x1})
    for (auto& v : *col) v *= 3;
  for (const char* name : {"YANGZHANG", "RV", "BIPOWER", "PARKINSON", "GARMANKLASS", "REGBETA", "REGALPHA", "REGR2"}) {
    const std::vector<double> a = outputs_of(name, {10}, 1, s)[0], b = outputs_of(name, {10}, 1, d)[0];
    for (size_t i = 10; i < a.size(); ++i) EXPECT_NEAR(a[i], b[i], 1e-13 * (std::fabs(a[i]) + 1e-3)) << name << i;
  }
  Series two = s;
  for (size_t i = 0; i < two.x0.size(); ++i) two.x0[i] = 2 * two.x1[i];
  const std::vector<double> b = outputs_of("REGBETA", {10}, 1, two)[0];
  for (size_t i = 10; i < b.size(); ++i) EXPECT_EQ(b[i], 1.0) << i;
  // HURST: a shift leaves it bit for bit, a positive factor up to the last bits.
  Series sh = s, mu = s;
  for (auto& v : sh.x0) v += 1000003;
  for (auto& v : mu.x0) v *= 7;
  const std::vector<double> h = outputs_of("HURST", {40, 10}, 1, s)[0];
  const std::vector<double> hs = outputs_of("HURST", {40, 10}, 1, sh)[0];
  const std::vector<double> hm = outputs_of("HURST", {40, 10}, 1, mu)[0];
  for (size_t i = 39; i < h.size(); ++i) {
    EXPECT_TRUE(tatest::same_bits(h[i], hs[i])) << i;
    EXPECT_NEAR(h[i], hm[i], 1e-13) << i;
  }
}

TEST(TaQuant, AgainstReferences) {
  using namespace reference_quant;
  const Series s = reference_series();
  // Exact: TWAP and OFI bit for bit.
  const std::vector<double> tw = outputs_of("TWAP", {}, kScale, s)[0];
  const std::vector<double> of = outputs_of("OFI", {kOfiPeriod}, 1, s)[0];
  for (int64_t i = 0; i < kBars; ++i) {
    EXPECT_TRUE(tatest::same_bits(tw[i], kTwap[i])) << "TWAP " << i;
    if (std::isnan(kOfi[i]))
      EXPECT_TRUE(std::isnan(of[i])) << i;
    else
      EXPECT_EQ(of[i], kOfi[i]) << "OFI " << i;
  }
  // Double-double: within a few units of 2^-53 relative of the 300-bit values (the inputs'
  // conditioning aside, which these series keep small).
  const struct {
    const char* name;
    std::vector<double> params;
    const double* want;
    double tol;
  } cases[] = {
      {"SKEW", {kSkewPeriod}, kSkew, 1e-14},          {"ZSCORE", {kSkewPeriod}, kZscore, 1e-15},
      {"HURST", {kHurstPeriod, kHurstMaxlag}, kHurst, 1e-14}, {"YANGZHANG", {kYzPeriod, 252}, kYangzhang, 1e-15},
      {"REGBETA", {kRegPeriod}, kRegBeta, 1e-13},     {"REGALPHA", {kRegPeriod}, kRegAlpha, 1e-13},
      {"REGR2", {kRegPeriod}, kRegR2, 1e-13},
      {"RV", {kEstimatorPeriod, 252}, kRv, 1e-15},    {"BIPOWER", {kEstimatorPeriod, 252}, kBipower, 1e-15},
      {"PARKINSON", {kEstimatorPeriod, 252}, kParkinson, 1e-15},
      {"GARMANKLASS", {kEstimatorPeriod, 252}, kGarmanKlass, 1e-15},
  };
  for (const auto& c : cases) {
    const std::vector<double> got = outputs_of(c.name, c.params, 1, s)[0];
    for (int64_t i = 0; i < kBars; ++i) {
      if (std::isnan(c.want[i])) {
        EXPECT_TRUE(std::isnan(got[i])) << c.name << " " << i;
        continue;
      }
      EXPECT_NEAR(got[i], c.want[i], c.tol * (std::fabs(c.want[i]) + 1e-6)) << c.name << " " << i;
    }
  }
}

TEST(TaQuant, EstimatorFixtures) {
  // RV(1): |ln(c_t / c_(t-1))| sqrt(annualization).
  const Series s = tatest::random_series(40, 8);
  const std::vector<double> r1 = outputs_of("RV", {1, 4}, 1, s)[0];
  for (int64_t i = 1; i < s.bars(); ++i) {
    const double l = std::fabs(std::log(static_cast<double>(s.close[i]) / static_cast<double>(s.close[i - 1])));
    EXPECT_NEAR(r1[i], 2.0 * l, 1e-15 + 1e-12 * l) << i;
  }
  // Identical bars: 0 for all five after the warm-up.
  Series flat;
  flat.open.assign(12, 50), flat.high.assign(12, 50), flat.low.assign(12, 50), flat.close.assign(12, 50);
  for (const char* name : {"RV", "BIPOWER", "PARKINSON", "GARMANKLASS", "YANGZHANG"}) {
    const std::vector<double> v = outputs_of(name, {4, 252}, 1, flat)[0];
    for (size_t i = 4; i < v.size(); ++i) EXPECT_EQ(v[i], 0.0) << name << i;
  }
  // Closes 100, 0, 101, 102, ...: bars 1 and 2 NaN; the window fills from ln(102/101) on.
  const std::vector<double> g = outputs_of("RV", {1, 1}, 1, tatest::closes({100, 0, 101, 102}))[0];
  EXPECT_TRUE(std::isnan(g[1]) && std::isnan(g[2]));
  EXPECT_NEAR(g[3], std::log(102.0 / 101.0), 1e-17);
  // BIPOWER(2): the first value at bar 2 is sqrt(pi/2 |r2| |r1| annualization).
  const std::vector<double> bp = outputs_of("BIPOWER", {2, 1}, 1, tatest::closes({100, 110, 99}))[0];
  EXPECT_TRUE(std::isnan(bp[1]));
  EXPECT_NEAR(bp[2], std::sqrt(std::acos(0.0) * std::log(1.1) * std::fabs(std::log(0.9))), 1e-15);
  // A zero annualization gives 0 after the warm-up.
  EXPECT_EQ(outputs_of("PARKINSON", {3, 0}, 1, s)[0][10], 0.0);
}

// A non-positive price that a logarithm would take skips the bar: NaN, nothing pushed, and the
// window continues with the next usable bar.
TEST(TaQuant, NonPositivePricesAreSkipped) {
  Series s = tatest::random_series(60, 4);
  Series bad = s;
  bad.low[20] = 0, bad.open[31] = -5, bad.high[40] = -1, bad.close[45] = 0;
  const std::vector<double> y = outputs_of("YANGZHANG", {5, 252}, 1, bad)[0];
  for (int i : {20, 31, 40, 45, 46}) EXPECT_TRUE(std::isnan(y[i])) << i;
  check_outputs("YANGZHANG", {5, 252}, 1, bad);
  for (const char* name : {"RV", "BIPOWER", "PARKINSON", "GARMANKLASS"}) check_outputs(name, {5, 252}, 1, bad);
  // skipped bars among windows summed side by side, the last block of windows partly filled
  Series holes = tatest::random_series(203, 6);
  for (int i = 7; i < 203; i += 11) holes.low[i] = 0, holes.close[i + 2 < 203 ? i + 2 : i] = -3;
  for (const char* name : {"RV", "BIPOWER", "PARKINSON", "GARMANKLASS", "YANGZHANG"})
    for (double n : {3.0, 17.0, 64.0}) check_outputs(name, {n, 252}, 1, holes);
  const std::vector<double> p = outputs_of("PARKINSON", {3, 252}, 1, bad)[0];
  const std::vector<double> gk = outputs_of("GARMANKLASS", {3, 252}, 1, bad)[0];
  const std::vector<double> rv = outputs_of("RV", {3, 252}, 1, bad)[0];
  EXPECT_TRUE(std::isnan(p[20]) && std::isfinite(p[21]) && std::isnan(p[40]));
  EXPECT_TRUE(std::isnan(gk[31]) && std::isnan(gk[45]) && std::isfinite(gk[46]));
  EXPECT_TRUE(std::isnan(rv[45]) && std::isnan(rv[46]) && std::isfinite(rv[47]));
  Series zero;
  zero.open.assign(10, 0), zero.high.assign(10, 0), zero.low.assign(10, 0), zero.close.assign(10, 0);
  const std::vector<double> z = outputs_of("YANGZHANG", {2, 252}, 1, zero)[0];
  for (double v : z) EXPECT_TRUE(std::isnan(v));
  for (const char* name : {"RV", "BIPOWER", "PARKINSON", "GARMANKLASS"}) {
    const std::vector<double> w = outputs_of(name, {2, 252}, 1, zero)[0];
    for (double v : w) EXPECT_TRUE(std::isnan(v)) << name;
  }
}

// The window batches take their bars in blocks of 1024 and carry the last window's terms into
// the next block: windows that straddle one or two block ends, skipped bars just before and after
// an end (so the carried terms are fewer than the bars), a window longer than a block, and a
// last block of a single bar.
TEST(TaQuant, WindowBatchesAcrossTheirBlocks) {
  Series s = tatest::random_series(3073, 8);
  for (int end : {1024, 2048}) {
    for (int d : {-3, -1, 0, 2}) s.low[end + d] = 0;
    s.close[end + 5] = -1, s.open[end - 7] = 0;
  }
  for (const char* name : {"RV", "BIPOWER", "PARKINSON", "GARMANKLASS", "YANGZHANG"})
    for (double n : {1.0, 2.0, 19.0, 64.0}) {
      if (n < 2 && (std::strcmp(name, "BIPOWER") == 0 || std::strcmp(name, "YANGZHANG") == 0)) continue;
      check_outputs(name, {n, 252}, 1, s);
    }
  for (double n : {2.0, 60.0, 1100.0}) {
    check_outputs("YANGZHANG", {n, 252}, 1, s);
    for (const char* name : {"REGALPHA", "REGBETA", "REGR2"}) check_outputs(name, {n}, 1, s);
  }
}

// The regression batches take both branches of each window's zero-variance rule in lanes: flat
// stretches of x1 (no slope) and of x0 (no R-squared) beside windows with variance, in every
// lane position.
TEST(TaQuant, RegressionLanesWithFlatWindows) {
  Series s = tatest::random_series(240, 9);
  for (size_t i = 40; i < 90; ++i) s.x1[i] = s.x1[39];
  for (size_t i = 150; i < 200; ++i) s.x0[i] = s.x0[149];
  for (const char* name : {"REGALPHA", "REGBETA", "REGR2"})
    for (double n : {2.0, 7.0, 30.0}) check_outputs(name, {n}, 1, s);
}

// SKEW's cubes at the largest ticks and windows exceed 128 bits; the result is still that of the
// same window shifted into small values.
TEST(TaQuant, SkewOfHugeDeviations) {
  const int64_t big = (int64_t{1} << 46) - 1;
  std::vector<int64_t> x, small;
  for (int i = 0; i < 3000; ++i) {
    const int64_t k = (i * 7919) % 13;
    x.push_back(k == 0 ? -big : big - k), small.push_back(k == 0 ? 0 : 2 * big - k);
  }
  const std::vector<double> a = outputs_of("SKEW", {2000}, 1, tatest::closes(x))[0];
  const std::vector<double> b = outputs_of("SKEW", {2000}, 1, tatest::closes(small))[0];
  for (size_t i = 1999; i < a.size(); ++i) {
    ASSERT_TRUE(std::isfinite(a[i])) << i;
    EXPECT_NEAR(a[i], b[i], 1e-12 * std::fabs(b[i])) << i;
  }
}

}  // namespace
