// The Hilbert-transform core and its phase layer, the MESA adaptive average and the Swiss Army
// Knife coefficients: warm-ups, the first step's fixed values, the period bounds, the alpha
// bounds, coefficients against high-precision values, and the builds against each other.
#include <gtest/gtest.h>

#include <cmath>

#include "core_util.h"
#include "ta/cores/cycle_cores.h"

#if KR_TA_CYCLE_CORES
namespace {

using namespace cores_test;
using kr::ta::HilbertPhaseState;
using kr::ta::HilbertState;
using kr::ta::MamaState;
using kr::ta::TaCoreApi;

// Rounds the pair to a single double, which suits the tolerance checks; same_bits compares both
// parts.
double value(DoubleDouble v) { return v.hi + v.lo; }

TEST(TaCycleCores, HilbertConstantsAreTheNearestDoubleDoubles) {
  const kr::ta::HilbertConstants& c = kr::ta::hilbert_constants();
  EXPECT_TRUE(same_bits(c.outer_coef, DoubleDouble{0.0962, 6.150635556423367e-18}));
  EXPECT_TRUE(same_bits(c.rad_to_deg, DoubleDouble{57.29577951308232, -1.9878495670576283e-15}));
  EXPECT_EQ(&c, &kr::ta::hilbert_constants());  // one record
  const double decimals[] = {0.0962, 0.5769, 0.075, 0.54, 0.2, 0.8, 1.5, 0.67, 0.33, 0.67, 0.015};
  // Walks the record as an array, so its first eleven constants must stay adjacent, starting at
  // outer_coef and in the order of decimals.
  const DoubleDouble* fields = &c.outer_coef;
  for (int k = 0; k < 11; ++k) EXPECT_EQ(fields[k].hi, decimals[k]) << k;
  // A zero low part means the constant is exactly a double, as 1.5 is and 0.0962 is not.
  EXPECT_EQ(c.max_growth.lo, 0.0);
  EXPECT_EQ(c.two_pi.hi, 6.283185307179586);
  EXPECT_EQ(c.deg_to_rad.hi, 0.017453292519943295);
}

TEST(TaCycleCores, HilbertWarmUpAndTheFirstTransformStep) {
  for_each_core_build([](const std::string& build, const TaCoreApi& api) {
    SCOPED_TRACE(build);
    HilbertState s;
    kr::ta::hilbert_state_init(&s, 12);
    // Twelve ticks for the warm-up and a thirteenth, xs[12], for the first transform step.
    const std::vector<int64_t> xs = golden_series(0, 13, 5);
    for (int i = 0; i < 12; ++i) {
      api.hilbert_update(&s, tick(xs[i]));
      EXPECT_EQ(s.ready, 0) << i;
      // The position rests at 6 during the warm-up; the first transform step then moves it to 0,
      // the slot whose smoothed price is checked below.
      EXPECT_EQ(s.ring_pos, 6);
    }
    const DoubleDouble sp = api.hilbert_update(&s, tick(xs[12]));
    EXPECT_EQ(s.ready, 1);
    EXPECT_EQ(s.ring_pos, 0);
    // No period measured yet: 0 rises to the clamp 6, kept as 0.2 * 6; smoothed 0.33 * 1.2.
    EXPECT_NEAR(value(s.period), 1.2, 1e-15);
    EXPECT_NEAR(value(sp), 0.396, 1e-15);
    EXPECT_TRUE(same_bits(sp, s.smooth_period));
    EXPECT_EQ(s.re.hi, 0.0);
    EXPECT_EQ(s.im.hi, 0.0);
    // The smoothed price of the first step: (4 p0 + 3 p1 + 2 p2 + p3) / 10.
    const double sm = (4.0 * xs[12] + 3.0 * xs[11] + 2.0 * xs[10] + xs[9]) / 10.0;
    // Equality is exact because the weighted sum of ticks near 5e6 is an integer near 5e7, which a
    // double holds, so sm is rounded just once, by the division.
    EXPECT_EQ(value(s.smooth_ring[0]), sm);
  });
}

// Before its final smoothing a new period lies in [6, 50] and within 0.67 and 1.5 times the
// previous one (the clamp to [6, 50] coming last).
TEST(TaCycleCores, HilbertPeriodStaysWithinItsClamps) {
  const TaCoreApi& api = *kr::ta::ta_core_api(kr::ta::ta_current_build());
  for (int kind : {0, 1}) {
    HilbertState s;
    kr::ta::hilbert_state_init(&s, 12);
    const std::vector<int64_t> xs = golden_series(kind, 3000, 77 + kind);
    int measured = 0;
    for (int64_t x : xs) {
      const double prev = value(s.period);
      api.hilbert_update(&s, tick(x));
      if (!s.ready) continue;
      // Undoes the final smoothing, period = 0.2 * raw + 0.8 * prev. On the first step (1.2 - 0) /
      // 0.2 gives back the clamped 6.
      const double raw = (value(s.period) - 0.8 * prev) / 0.2;
      EXPECT_GE(raw, 6.0 - 1e-9);
      EXPECT_LE(raw, 50.0 + 1e-9);
      // The growth limits are tested strictly inside (6, 50), since the last clamp may override
      // them: after a period of 1.2 the limit is 1.8, yet the new period is 6.
      if (prev > 0 && raw > 6.0 + 1e-6 && raw < 50.0 - 1e-6) {
        EXPECT_LE(raw, 1.5 * prev * (1 + 1e-12));
        EXPECT_GE(raw, 0.67 * prev * (1 - 1e-12));
        ++measured;
      }
    }
    // Guards against a pass in which the growth limits were hardly ever tested.
    EXPECT_GT(measured, 100);
  }
}

TEST(TaCycleCores, PhaseLayerEarlyStepsAndTrendAverage) {
  for_each_core_build([](const std::string& build, const TaCoreApi& api) {
    SCOPED_TRACE(build);
    HilbertPhaseState s;
    kr::ta::hilbert_phase_state_init(&s);
    EXPECT_EQ(s.trend, 1);
    // The phase layer gives its core a longer warm-up than the 12 used above, so the first
    // transform step falls on xs[37].
    EXPECT_EQ(s.core.warmup, 37);
    const std::vector<int64_t> xs = golden_series(0, 400, 31);
    for (int i = 0; i < 37; ++i) {
      api.hilbert_phase_update(&s, tick(xs[i]));
      EXPECT_EQ(s.core.ready, 0);
    }
    // The price history runs newest first and fills during the warm-up, while the smoothed history
    // is still zero.
    EXPECT_TRUE(same_bits(s.price_hist[0], tick(xs[36])));
    EXPECT_TRUE(same_bits(s.price_hist[36], tick(xs[0])));
    EXPECT_EQ(s.smooth_hist[0].hi, 0.0);
    // First transform step: smooth_period 0.396 < 0.5 takes P < 1, so the trend average is the
    // price itself and the phase only moves by 90 + 360 / 0.396 (above 315: less 360 once).
    api.hilbert_phase_update(&s, tick(xs[37]));
    ASSERT_EQ(s.core.ready, 1);
    EXPECT_TRUE(same_bits(s.itrend[0], tick(xs[37])));
    EXPECT_NEAR(value(s.phase), 90.0 + 360.0 / 0.396 - 360.0, 1e-9);
    EXPECT_GT(value(s.phase), 315.0);  // still above 315 after one subtraction
    for (int i = 38; i < 400; ++i) {
      api.hilbert_phase_update(&s, tick(xs[i]));
      // A single subtraction of 360 can leave the phase above 315, so the bound keeps the 360 /
      // smooth_period term. The first step shows it: 90 + 909.09 - 360 = 639.09.
      EXPECT_LE(value(s.phase), 315.0 + 360.0 / value(s.core.smooth_period));
      EXPECT_LE(std::fabs(value(s.sine)), 1.0);
      EXPECT_TRUE(s.trend == 0 || s.trend == 1);
    }
    // After the warm-up of the smoothed period the trendline follows the price level.
    EXPECT_NEAR(value(s.trendline), static_cast<double>(xs[399]), 5e4);
  });
}

TEST(TaCycleCores, MamaAlphaStaysWithinItsLimitsAndValidityStartsAt33) {
  for_each_core_build([](const std::string& build, const TaCoreApi& api) {
    SCOPED_TRACE(build);
    // The limits 1/2 and 1/20 are passed as double-double quotients, because a plain double 0.05
    // would lose the trailing part. The test owns the returned state and releases it with
    // std::free.
    MamaState* m =
        api.mama_state_new(kr::dd_quotient(1.0, DoubleDouble{2.0, 0.0}), kr::dd_quotient(1.0, DoubleDouble{20.0, 0.0}));
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->core.warmup, 12);
    const std::vector<int64_t> xs = golden_series(1, 2000, 555);
    int fast = 0, slow = 0, between = 0;
    for (int i = 0; i < 2000; ++i) {
      // Both values are read before the update overwrites them; the step's alpha is worked out
      // from the change.
      const double prev_phase = value(m->phase), prev_mama = value(m->mama);
      double fama_hi = -1.0;
      const bool v = api.mama_update(m, tick(xs[i]), &fama_hi);
      EXPECT_EQ(v, i >= 32) << i;
      if (!m->core.ready) continue;
      // The output is written from the first transform step, i = 12, although the update returns
      // true only from i = 32.
      EXPECT_EQ(fama_hi, m->fama.hi);
      const double delta = prev_phase - value(m->phase);
      // Solves mama = alpha * x + (1 - alpha) * prev_mama for alpha.
      const double alpha = (value(m->mama) - prev_mama) / (static_cast<double>(xs[i]) - prev_mama);
      // A phase drop below 1, negative ones included, counts as 1 and gives the fast limit 0.5. A
      // drop of 4 gives 0.125, and from 10 upwards the slow limit 0.05 holds.
      const double expect = delta < 1.0 ? 0.5 : std::max(0.5 / delta, 0.05);
      EXPECT_NEAR(alpha, expect, 1e-6) << i;
      if (delta < 1.0)
        ++fast;
      else if (delta >= 10.0)
        ++slow;
      else
        ++between;
    }
    // The series must reach both limits and the range between them, or the alpha check would leave
    // a branch untested.
    EXPECT_GT(fast, 10);
    EXPECT_GT(slow, 10);
    EXPECT_GT(between, 10);
    std::free(m);
  });
}

// One reference row, filled by position from the included table, so the member order must match
// it. num / den is the second parameter as a fraction, and c holds c0 to c5.
struct SwakCase {
  int kind, period, num, den;
  DoubleDouble c[6];
};
const SwakCase kSwak[] = {
#include "swak_reference.inc"
};

TEST(TaCycleCores, SwakCoefficientsMatchHighPrecisionValues) {
  for_each_core_build([](const std::string& build, const TaCoreApi& api) {
    for (const SwakCase& k : kSwak) {
      SCOPED_TRACE(build + " kind " + std::to_string(k.kind) + " N " + std::to_string(k.period));
      // Each parameter is given both as a double and as a fraction, since a double cannot hold a
      // value such as 1/10 exactly.
      kr::ta::TaParams p{};
      p.value[0] = k.period;
      p.numerator[0] = k.period;
      p.denominator[0] = 1;
      p.value[1] = static_cast<double>(k.num) / k.den;
      p.numerator[1] = k.num;
      p.denominator[1] = k.den;
      kr::SwakState s{};
      // A leftover input is planted here so that the check of x1 below proves the call resets the
      // filter's history.
      s.x1 = DoubleDouble{5.0, 0.0};
      api.swak_coefficients(&s, &p, 100, k.kind);
      EXPECT_EQ(s.kind, k.kind);
      EXPECT_EQ(s.count, 0);
      EXPECT_EQ(s.tick_scale.scale, 100);
      EXPECT_EQ(s.x1.hi, 0.0);
      // Reads c0 to c5 as an array, which needs the six members adjacent and in this order.
      const DoubleDouble* got = &s.c0;
      for (int j = 0; j < 6; ++j) {
        // The difference is taken in double-double arithmetic; subtracting plain doubles could not
        // resolve errors near 1e-28.
        const DoubleDouble d = kr::dd_sub(got[j], k.c[j]);
        // 1e-28: at N = 4 the high-pass alpha divides by a cosine of 1e-33.
        EXPECT_LE(std::fabs(d.hi), 1e-28 * std::max(1.0, std::fabs(k.c[j].hi))) << "c" << j;
      }
    }
  });
}

// At N = 4 the angle is the double-double nearest pi/2, whose cosine is about -1.5e-33, so the
// high-pass alpha is 1 + tiny rather than 0/0, and c0 is 1/2 to double-double accuracy.
TEST(TaCycleCores, SwakAtPeriodFourUsesTheInexactCosine) {
  const TaCoreApi& api = *kr::ta::ta_core_api(kr::ta::kTaBuildScalar);
  kr::ta::TaParams p{};
  p.value[0] = 4;
  kr::SwakState hp{}, butter{};
  api.swak_coefficients(&hp, &p, 1, 0);
  EXPECT_EQ(hp.c0.hi, 0.5);
  // The nonzero low part shows that the tiny cosine entered the result and was not replaced by 0.
  EXPECT_NE(hp.c0.lo, 0.0);
  api.swak_coefficients(&butter, &p, 1, 3);
  // beta = 2.415 (1 - cos): its trailing part moves off that of the double-double 2.415, so the
  // Butterworth alpha is sqrt(beta^2 + 2 beta) - beta with that beta.
  const double alpha = 1.0 - value(butter.c4) / 2.0;
  // With the cosine near 0, beta is about 2.415 and alpha about 3.2653 - 2.415 = 0.8503. It is
  // recovered above from c4 = 2 (1 - alpha).
  EXPECT_NEAR(alpha, std::sqrt(2.415 * 2.415 + 2 * 2.415) - 2.415, 1e-15);
}

// Expected results for one series. steps and core_hash cover the transform steps, valid and
// mama_hash the valid averages, so a failure shows whether the timing or the values moved.
struct CycleGolden {
  int kind;
  uint64_t seed;
  int steps;
  uint64_t core_hash;
  int valid;
  uint64_t mama_hash;
};
const CycleGolden kCycleGolden[] = {
#include "golden_cycle.inc"
};

TEST(TaCycleCores, HilbertAndMamaMatchTheIndependentModelBitForBit) {
  for_each_core_build([](const std::string& build, const TaCoreApi& api) {
    for (const CycleGolden& g : kCycleGolden) {
      SCOPED_TRACE(build + " series " + std::to_string(g.kind));
      MamaState* m = api.mama_state_new(kr::dd_quotient(1.0, DoubleDouble{2.0, 0.0}),
                                        kr::dd_quotient(1.0, DoubleDouble{20.0, 0.0}));
      ASSERT_NE(m, nullptr);
      Fnv hc, hm;
      // With warm-ups of 12 and 32 ticks, 10000 inputs leave 9988 transform steps and 9968 valid
      // averages.
      int steps = 0, valid = 0;
      for (int64_t x : golden_series(g.kind, 10000, g.seed)) {
        const bool v = api.mama_update(m, tick(x), nullptr);
        if (m->core.ready) {
          ++steps;
          // The hash depends on order, so these fields must be fed in the order used for the
          // stored hashes.
          for (DoubleDouble d : {m->core.smooth_period, m->core.i1, m->core.q1}) hc.dd(d);
        }
        if (v) {
          ++valid;
          hm.dd(m->mama);
          hm.dd(m->fama);
        }
      }
      EXPECT_EQ(steps, g.steps);
      EXPECT_EQ(hc.h, g.core_hash);
      EXPECT_EQ(valid, g.valid);
      EXPECT_EQ(hm.h, g.mama_hash);
      std::free(m);
    }
  });
}

// Reduces one build's coefficients and per-tick results to a single hash. Warm-up ticks are hashed
// too, so the builds must also agree on the states' starting values.
uint64_t cycle_run(const TaCoreApi& api, const std::vector<int64_t>& xs) {
  Fnv h;
  HilbertPhaseState ph;
  kr::ta::hilbert_phase_state_init(&ph);
  MamaState* m =
      api.mama_state_new(kr::dd_quotient(1.0, DoubleDouble{2.0, 0.0}), kr::dd_quotient(1.0, DoubleDouble{20.0, 0.0}));
  kr::ta::TaParams p{};
  p.value[0] = 20;
  p.value[1] = 0.1;
  p.numerator[1] = 1;
  p.denominator[1] = 10;
  for (int kind = 0; kind < 5; ++kind) {
    kr::SwakState s{};
    api.swak_coefficients(&s, &p, 1000, kind);
    for (const DoubleDouble* c = &s.c0; c <= &s.c5; ++c) h.dd(*c);
  }
  for (int64_t x : xs) {
    api.hilbert_phase_update(&ph, tick(x));
    api.mama_update(m, tick(x), nullptr);
    for (DoubleDouble v : {ph.core.smooth_period, ph.core.i1, ph.core.q1, ph.phase, ph.sine, ph.lead_sine, ph.trendline,
                           m->mama, m->fama})
      h.dd(v);
    h.word(static_cast<uint64_t>(ph.trend));
  }
  std::free(m);
  return h.h;
}

TEST(TaCycleCores, TheBuildsAgree) {
  const std::vector<int64_t> walk = golden_series(0, 3000, 11);
  const std::vector<int64_t> wide = golden_series(1, 3000, 12);
  uint64_t ref[2] = {0, 0};
  bool first = true;
  for_each_core_build([&](const std::string& build, const TaCoreApi& api) {
    const uint64_t a = cycle_run(api, walk), b = cycle_run(api, wide);
    // The first build run supplies the reference for the later ones. This shows agreement alone;
    // the golden test above checks the values themselves.
    if (first) {
      ref[0] = a;
      ref[1] = b;
      first = false;
    } else {
      EXPECT_EQ(a, ref[0]) << build;
      EXPECT_EQ(b, ref[1]) << build;
    }
  });
}

}  // namespace
#endif
