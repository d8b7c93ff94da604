// The cycle entries through their slots: a 300-bit recomputation of the stated steps, batch =
// stream, peek, clone and copy in every build over a table of parameters and scales, and the
// closed-form cases of MSW and the SWAK filters.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "cyclic_test.h"
#include "ta/cores/core_api.h"
#include "ta/cores/cycle_cores.h"

namespace {

using cyctest::batch_all;
using cyctest::reference_series;
using kr::ta::TaDescriptor;
using kr::ta::TaParams;
using tatest::Frac;

struct RefPoint {
  int bar;
  std::vector<double> v;
};
struct RefCase {
  const char* name;
  std::vector<std::pair<int64_t, int64_t>> params;
  int64_t scale;
  int nbar;
  uint64_t seed;
  std::vector<RefPoint> points;
};
const std::vector<RefCase> kReference = {
#include "cyclic_reference.inc"
};

std::vector<int32_t> builds() {
  std::vector<int32_t> v{kr::ta::kTaBuildScalar, kr::ta::kTaBuildEmu8};
  if (__builtin_cpu_supports("avx2")) v.push_back(kr::ta::kTaBuildAvx2);
  return v;
}

TaParams params_of(const std::vector<std::pair<int64_t, int64_t>>& v) {
  std::vector<Frac> f;
  for (const auto& [n, d] : v) f.push_back({n, d});
  return tatest::make_params(f);
}

const char* const kEntries[] = {"HT_DCPERIOD", "HT_DCPHASE", "HT_PHASOR", "HT_SINE", "HT_TRENDMODE", "HT_TRENDLINE",
                                "MAMA",        "MSW",        "SWAK_HP",   "SWAK_2PHP", "SWAK_BP",     "SWAK_BUTTER",
                                "SWAK_GAUSS"};

TEST(TaCyclic, AvailableInEveryBuildWithoutAFastBatch) {
  for (int32_t b = 0; b < kr::ta::kTaBuildCount; ++b)
    for (const char* name : kEntries) {
      const TaDescriptor* e = tatest::find_entry(b, name);
      ASSERT_NE(e, nullptr) << name;
      EXPECT_EQ(e->available, 1) << name << " build " << b;
      EXPECT_EQ(e->slots.batch_fast, nullptr) << name;
      EXPECT_EQ(e->slots.check_params != nullptr, std::string(name) == "SWAK_BP") << name;
    }
}

// Every value is the 300-bit value rounded once (the double-double steps lose nothing that
// reaches the last bit on these series).
TEST(TaCyclic, MatchesTheHighPrecisionRecomputation) {
  for (int32_t build : builds()) {
    for (const RefCase& r : kReference) {
      const TaDescriptor* e = tatest::find_entry(build, r.name);
      ASSERT_TRUE(e && e->available) << r.name;
      const TaParams p = params_of(r.params);
      const auto out = batch_all(e, p, r.scale, reference_series(r.nbar, r.seed));
      const int32_t lb = e->slots.lookback(&p);
      size_t shown = 0;
      for (const RefPoint& pt : r.points) {
        if (pt.bar < lb) continue;  // masked by the registry
        ASSERT_EQ(pt.v.size(), out.size()) << r.name;
        for (size_t k = 0; k < out.size(); ++k) {
          const double got = out[k][static_cast<size_t>(pt.bar)];
          EXPECT_EQ(krtest::bits(got), krtest::bits(pt.v[k])) << r.name << " build " << build << " bar " << pt.bar << " output " << k
                                            << ": " << got << " vs " << pt.v[k];
        }
        ++shown;
      }
      EXPECT_GT(shown, 20u) << r.name;
    }
  }
}

struct SlotCase {
  const char* name;
  std::vector<Frac> params;
  int64_t scale;
};

// Batch = stream with a peek before each bar and a clone and a copy continued from halfway, in
// every build, over periods at and near their bounds and extreme scales.
TEST(TaCyclic, BatchStreamPeekCloneCopyAgreeInEveryBuild) {
  const SlotCase cases[] = {
      {"HT_DCPERIOD", {}, 1},           {"HT_PHASOR", {}, 1000},         {"HT_PHASOR", {}, INT64_C(1) << 52},
      {"HT_DCPHASE", {}, 1},            {"HT_SINE", {}, 7},              {"HT_TRENDMODE", {}, 1},
      {"HT_TRENDLINE", {}, 1},          {"HT_TRENDLINE", {}, 100},       {"MAMA", {{1, 2}, {1, 20}}, 1},
      {"MAMA", {{99, 100}, {1, 100}}, 1000}, {"MAMA", {{1, 100}, {99, 100}}, 3},
      {"MSW", {{1}}, 1},                {"MSW", {{2}}, 1},               {"MSW", {{3}}, 1},
      {"MSW", {{12}}, 100},             {"MSW", {{61}}, 1},              {"SWAK_HP", {{2}}, 1},
      {"SWAK_HP", {{4}}, 1},            {"SWAK_HP", {{100000}}, 100},    {"SWAK_2PHP", {{3}}, 1},
      {"SWAK_2PHP", {{20}}, INT64_C(1) << 52}, {"SWAK_BP", {{20}, {1, 10}}, 1}, {"SWAK_BP", {{7}, {87, 100}}, 100},
      {"SWAK_BUTTER", {{2}}, 1},        {"SWAK_BUTTER", {{40}}, 100},    {"SWAK_GAUSS", {{20}}, 1},
      {"SWAK_GAUSS", {{100000}}, 1},
  };
  const std::vector<int64_t> xs = tatest::walk(700, 200000, 900, 3);
  for (const SlotCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " scale " + std::to_string(c.scale));
    const TaParams p = tatest::make_params(c.params);
    const auto v = cyctest::check_all(c.name, p, c.scale, xs);
    ASSERT_FALSE(v.empty());
    const int32_t lb = tatest::find_entry(kr::ta::kTaBuildScalar, c.name)->slots.lookback(&p);
    for (const auto& col : v)
      for (size_t i = static_cast<size_t>(lb); i < col.size(); ++i) ASSERT_TRUE(std::isfinite(col[i])) << i;
  }
}

// Flat stretches (where the in-phase term is 0 and the phase is kept), a jump and a ramp
// between walks: MAMA's batch takes its phases in columns, the phase entries that read no sine
// skip it; each must still match its stream, peek, clone and copy in every build.
TEST(TaCyclic, FlatsAndJumpsAgreeInEveryBuild) {
  std::vector<int64_t> xs = tatest::walk(120, 200000, 900, 5);
  xs.insert(xs.end(), 60, xs.back());
  for (int i = 0; i < 40; ++i) xs.push_back(300000 + 50 * i);
  xs.insert(xs.end(), 45, 1);
  const std::vector<int64_t> tail = tatest::walk(150, 100000, 2000, 6);
  xs.insert(xs.end(), tail.begin(), tail.end());
  const SlotCase cases[] = {{"MAMA", {{1, 2}, {1, 20}}, 1}, {"MAMA", {{99, 100}, {1, 100}}, 100},
                            {"HT_DCPHASE", {}, 1},          {"HT_TRENDLINE", {}, 100},
                            {"HT_SINE", {}, 1},             {"HT_TRENDMODE", {}, 1}};
  for (const SlotCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " scale " + std::to_string(c.scale));
    EXPECT_FALSE(cyctest::check_all(c.name, tatest::make_params(c.params), c.scale, xs).empty());
  }
}

std::vector<std::vector<double>> run(const char* name, std::vector<Frac> params, const std::vector<int64_t>& xs,
                                     int64_t scale = 1) {
  const TaDescriptor* e = tatest::find_entry(kr::ta::kTaBuildScalar, name);
  return batch_all(e, tatest::make_params(params), scale, xs);
}

const double kHalfRoot2 = 0.7071067811865476;

// MSW with periods 1 and 2 reads the sign of the tick and of the last change; on a flat window
// the zero magnitude gives 1 and 1/sqrt(2).
TEST(TaCyclic, MswClosedForms) {
  struct Case {
    int period;
    std::vector<int64_t> xs;
    std::vector<double> sine, lead;  // NaN: warm-up
  };
  const double nan = kr::kNaN;
  const Case cases[] = {
      {1, {5, -3, 0, 7}, {1, -1, 1, 1}, {kHalfRoot2, -kHalfRoot2, kHalfRoot2, kHalfRoot2}},
      {2, {10, 12, 9, 9, 9}, {nan, 1, -1, 1, 1}, {nan, kHalfRoot2, -kHalfRoot2, kHalfRoot2, kHalfRoot2}},
      {5, {4, 4, 4, 4, 4, 4, 4}, {nan, nan, nan, nan, 1, 1, 1}, {nan, nan, nan, nan, kHalfRoot2, kHalfRoot2, kHalfRoot2}},
      {12, std::vector<int64_t>(14, -250), {nan, nan, nan, nan, nan, nan, nan, nan, nan, nan, nan, 1, 1, 1},
       {nan, nan, nan, nan, nan, nan, nan, nan, nan, nan, nan, kHalfRoot2, kHalfRoot2, kHalfRoot2}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("period " + std::to_string(c.period));
    for (int64_t scale : {INT64_C(1), INT64_C(1000)}) {  // both outputs are ratios
      const auto out = run("MSW", {{c.period}}, c.xs, scale);
      for (size_t i = 0; i < c.xs.size(); ++i) {
        if (std::isnan(c.sine[i])) {
          EXPECT_TRUE(std::isnan(out[0][i]) && std::isnan(out[1][i])) << i;
          continue;
        }
        EXPECT_EQ(out[0][i], c.sine[i]) << i;
        EXPECT_EQ(out[1][i], c.lead[i]) << i;
      }
    }
  }
}

// On a sampled cosine of the window's own period the sums are (n A / 2)(cos psi, sin psi): the
// sine output is cos psi and the lead cos(psi + 45 degrees), psi the cosine's phase at the bar.
TEST(TaCyclic, MswFollowsTheCosineOfItsPeriod) {
  for (int n : {3, 8, 30}) {
    std::vector<int64_t> xs;
    const double a = 1e9, theta = 0.3;
    for (int t = 0; t < 3 * n; ++t) xs.push_back(std::llround(5e9 + a * std::cos(2 * M_PI * t / n + theta)));
    const auto out = run("MSW", {{n}}, xs);
    for (int t = n - 1; t < 3 * n; ++t) {
      const double psi = 2 * M_PI * t / n + theta;
      EXPECT_NEAR(out[0][static_cast<size_t>(t)], std::cos(psi), 1e-8) << n << " bar " << t;
      EXPECT_NEAR(out[1][static_cast<size_t>(t)], std::cos(psi + M_PI / 4), 1e-8) << n << " bar " << t;
    }
  }
}

// Constant prices: the high-passes and the band-pass give 0 on every bar, the low-passes the
// price itself, from the first bar on.
TEST(TaCyclic, SwakOnConstantsAndTheFirstBar) {
  struct Case {
    const char* name;
    std::vector<Frac> params;
    bool passes_level;
  };
  const Case cases[] = {{"SWAK_HP", {{20}}, false},      {"SWAK_HP", {{3}}, false},
                        {"SWAK_2PHP", {{20}}, false},    {"SWAK_2PHP", {{99999}}, false},
                        {"SWAK_BP", {{20}, {1, 10}}, false}, {"SWAK_BP", {{9}, {1}}, false},
                        {"SWAK_BUTTER", {{20}}, true},   {"SWAK_BUTTER", {{2}}, true},
                        {"SWAK_GAUSS", {{20}}, true},    {"SWAK_GAUSS", {{500}}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (int64_t level : {INT64_C(123456789), INT64_C(-70000000000000), INT64_C(0)}) {
      const auto out = run(c.name, c.params, std::vector<int64_t>(300, level), 100);
      const double want = c.passes_level ? static_cast<double>(level) / 100.0 : 0.0;
      for (size_t i = 0; i < out[0].size(); ++i) ASSERT_EQ(out[0][i], want) << "bar " << i;
    }
    const auto one = run(c.name, c.params, {4242});
    EXPECT_EQ(one[0][0], c.passes_level ? 4242.0 : 0.0);
  }
}

// At timeperiod 4 the high-pass coefficient is 1 to double-double accuracy: the filter is half
// the bar-to-bar change.
TEST(TaCyclic, SwakHighPassAtPeriodFourIsHalfTheChange) {
  const std::vector<int64_t> xs = tatest::walk(400, 1000000, 5000, 9);
  const auto out = run("SWAK_HP", {{4}}, xs);
  EXPECT_EQ(out[0][0], 0.0);
  for (size_t i = 1; i < xs.size(); ++i) ASSERT_EQ(out[0][i], static_cast<double>(xs[i] - xs[i - 1]) / 2.0) << i;
}

// The band-pass refuses delta outside (0, N / 8): beyond N / 8 the cosine of 4 pi delta / N is
// negative and the filter's pole pair has a product |s| > 1, so the output diverges. The old
// bound N / 4 let such filters through.
TEST(TaCyclic, SwakBandPassRefusesUnstableDeltas) {
  const TaDescriptor* e = tatest::find_entry(kr::ta::kTaBuildScalar, "SWAK_BP");
  struct Case {
    int64_t n;
    Frac delta;
    bool accepted;
  };
  const Case cases[] = {{20, {1, 10}, true}, {20, {0}, false},      {20, {5, 2}, false},     {20, {249, 100}, true},
                        {20, {3}, false},    {20, {5}, false},      {2, {1, 4}, false},      {2, {24, 100}, true},
                        {100000, {12499}, true}, {100000, {12500}, false}, {20, {-1, 10}, false}};
  for (const Case& c : cases) {
    const TaParams p = tatest::make_params({{c.n}, c.delta});
    const char* why = e->slots.check_params(&p);
    EXPECT_EQ(why == nullptr, c.accepted) << c.n << " " << c.delta.num << "/" << c.delta.den;
    if (why != nullptr) {
      EXPECT_STREQ(why, "delta must be in (0, timeperiod / 8)");
    }
  }
  TaParams nan_delta = tatest::make_params({{20}, {1, 10}});
  nan_delta.value[1] = kr::kNaN;
  EXPECT_STREQ(e->slots.check_params(&nan_delta), "delta must be in (0, timeperiod / 8)");

  // What the refused delta 3 of timeperiod 20 would build: an unstable recursion.
  const kr::ta::TaCoreApi& api = *kr::ta::ta_core_api(kr::ta::kTaBuildScalar);
  for (const auto& [delta, stable] : {std::pair<int64_t, bool>{2, true}, std::pair<int64_t, bool>{3, false}}) {
    const TaParams p = tatest::make_params({{20}, {delta}});
    kr::SwakState s{};
    api.swak_coefficients(&s, &p, 1, 2);
    EXPECT_EQ(std::fabs(s.c5.hi) < 1.0, stable) << delta;
    double y = 0.0, peak = 0.0;
    for (int t = 0; t < 3000; ++t) {
      kr::swak_filter_update(&s, 1000 + (t % 7) * 10, &y);
      peak = std::isfinite(y) ? std::max(peak, std::fabs(y)) : INFINITY;
    }
    if (stable)
      EXPECT_LT(peak, 1e4) << delta;
    else
      EXPECT_GT(peak, 1e100) << delta;
  }
}

// MAMA's limits enter as their exact fractions: 0.3 is the double-double quotient 3/10.
TEST(TaCyclic, MamaLimitsAreExactFractions) {
  const std::vector<int64_t> xs = tatest::walk(600, 300000, 800, 21);
  const auto out = run("MAMA", {{3, 10}, {1, 20}}, xs, 100);
  const kr::ta::TaCoreApi& api = *kr::ta::ta_core_api(kr::ta::kTaBuildScalar);
  kr::ta::MamaState& m = *api.mama_state_new(kr::dd_quotient(3.0, kr::DoubleDouble{10.0, 0.0}),
                                              kr::dd_quotient(1.0, kr::DoubleDouble{20.0, 0.0}));
  const kr::DoubleDouble inv = kr::dd_quotient(1.0, kr::DoubleDouble{100.0, 0.0});
  for (size_t i = 0; i < xs.size(); ++i) {
    api.mama_update(&m, kr::DoubleDouble{static_cast<double>(xs[i]), 0.0}, nullptr);
    if (i < 12) {
      EXPECT_TRUE(std::isnan(out[0][i]) && std::isnan(out[1][i])) << i;
      continue;
    }
    const kr::DoubleDouble a = kr::dd_mul(m.mama, inv), f = kr::dd_mul(m.fama, inv);
    ASSERT_EQ(krtest::bits(out[0][i]), krtest::bits(a.hi + a.lo)) << i;
    ASSERT_EQ(krtest::bits(out[1][i]), krtest::bits(f.hi + f.lo)) << i;
  }
  std::free(&m);
  // The first computing bar: phase 0, delta 1, alpha = the fast limit.
  const auto first = run("MAMA", {{1, 2}, {1, 20}}, std::vector<int64_t>(13, 1000));
  EXPECT_EQ(first[0][12], 500.0);
  EXPECT_EQ(first[1][12], 125.0);
}

// The trend average of the phase layer adds up to 50 whole ticks as plain doubles. At ticks of
// magnitude up to 2^46 - 1, swinging through zero, and window lengths from 1 to 50, it must be
// the exact integer sum divided once, and the double-double chain of the same ticks must give
// that sum with a zero trailing part.
TEST(TaCyclic, TrendAverageOfTicksAtTheirBound) {
  const int64_t big = kr::ta::kTaTickLimit - 1;
  std::vector<int64_t> xs;
  for (int64_t period = 8; period <= 120; period += 4)  // triangle waves, the cycle growing
    for (int rep = 0; rep < 3; ++rep)
      for (int64_t j = 0; j < period; ++j) {
        const int64_t tri = j * 2 > period ? j * 2 - period : period - j * 2;
        xs.push_back(static_cast<int64_t>(-big + static_cast<kr::i128>(2 * big) * tri / period));
      }
  for (int32_t build : builds()) {
    SCOPED_TRACE(build);
    const kr::ta::TaCoreApi& api = *kr::ta::ta_core_api(build);
    kr::ta::HilbertPhaseState s;
    kr::ta::hilbert_phase_state_init(&s);
    bool seen[51] = {};
    for (size_t t = 0; t < xs.size(); ++t) {
      api.hilbert_phase_update(&s, kr::DoubleDouble{static_cast<double>(xs[t]), 0.0});
      if (!s.core.ready) continue;
      // The window: floor(smooth_period + 1/2) of the exact value, at most 50.
      const kr::DoubleDouble half = kr::dd_add(s.core.smooth_period, kr::DoubleDouble{0.5, 0.0});
      double f = std::floor(half.hi);
      if (f == half.hi && half.lo < 0.0) f -= 1.0;
      if (!(f >= 1.0)) continue;
      const int32_t n = f > 50.0 ? 50 : static_cast<int32_t>(f);
      if (static_cast<size_t>(n) > t + 1) continue;
      kr::i128 exact = 0;
      kr::DoubleDouble chain{0.0, 0.0};
      for (int32_t i = n - 1; i >= 0; --i) {
        exact += xs[t - static_cast<size_t>(i)];
        chain = kr::dd_add(chain, kr::DoubleDouble{static_cast<double>(xs[t - static_cast<size_t>(i)]), 0.0});
      }
      const double sum = static_cast<double>(exact);
      ASSERT_EQ(static_cast<kr::i128>(sum), exact) << t;
      ASSERT_EQ(krtest::bits(chain.hi), krtest::bits(sum)) << t;
      ASSERT_EQ(krtest::bits(chain.lo), krtest::bits(0.0)) << t;
      const kr::DoubleDouble w = kr::dd_div_d(kr::DoubleDouble{sum, 0.0}, static_cast<double>(n));
      ASSERT_EQ(krtest::bits(s.itrend[0].hi), krtest::bits(w.hi)) << t;
      ASSERT_EQ(krtest::bits(s.itrend[0].lo), krtest::bits(w.lo)) << t;
      seen[n] = true;
    }
    EXPECT_TRUE(seen[50]);
    int lengths = 0;
    for (bool b : seen) lengths += b ? 1 : 0;
    EXPECT_GT(lengths, 30);
  }
}

}  // namespace
