// Volatility-index strip and the constant-maturity blend.
#include <gtest/gtest.h>
#include <korvane.h>

#include <cmath>
#include <limits>
#include <vector>

#include "chain/chain_test.h"
#include "chain/ivix_worked_fixture.h"
#include "common/bits.h"
#include "common/black_scholes.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Strip {
  std::vector<int64_t> off{0};
  std::vector<double> K, cb, ca, pb, pa, T, R;
  std::vector<double> cprice;
  void add(const std::vector<double>& k, const std::vector<double>& c_bid, const std::vector<double>& c_ask,
           const std::vector<double>& p_bid, const std::vector<double>& p_ask, double t, double r) {
    chaintest::append(K, k);
    chaintest::append(cb, c_bid);
    chaintest::append(ca, c_ask);
    chaintest::append(pb, p_bid);
    chaintest::append(pa, p_ask);
    off.push_back(static_cast<int64_t>(K.size()));
    T.push_back(t);
    R.push_back(r);
  }
  // Quotes at the Black values (bid = ask) of a flat volatility.
  void add_black(const std::vector<double>& k, double F, double sigma, double t, double r) {
    const chaintest::Quotes q = chaintest::black_quotes(k, F, sigma, t, r);
    add(k, q.call, q.call, q.put, q.put, t, r);
  }
  int32_t nexp() const { return static_cast<int32_t>(T.size()); }
  struct Out {
    std::vector<double> term, Q, dK, contrib;
    std::vector<int32_t> status, sel;
  };
  Out run(bool per_strike = true, const double* call_price = nullptr) const {
    Out o;
    const size_t m = K.size();
    o.term.assign(7 * T.size(), -1);
    o.status.assign(T.size(), -1);
    if (per_strike) {
      o.Q.assign(m, -1);
      o.dK.assign(m, -1);
      o.contrib.assign(m, -1);
      o.sel.assign(m, -1);
    }
    EXPECT_EQ(kr_ivix_strip(nexp(), off.data(), K.data(), cb.data(), ca.data(), pb.data(), pa.data(), call_price, nullptr,
                            T.data(), R.data(), o.term.data(), o.status.data(), per_strike ? o.sel.data() : nullptr,
                            per_strike ? o.Q.data() : nullptr, per_strike ? o.dK.data() : nullptr,
                            per_strike ? o.contrib.data() : nullptr),
              0);
    return o;
  }
};

using chaintest::strikes;

Strip worked() {
  using namespace ivix_worked;
  Strip s;
  auto v = [](const double* a) { return std::vector<double>(a, a + kN); };
  s.add(v(kK), v(kCallBid), v(kCallAsk), v(kPutBid), v(kPutAsk), kT, kR);
  return s;
}

// The published method on a small chain, computed exactly in tools/chain_ivix_fixture.py.
TEST(IvixStrip, WorkedChainMatchesTheIndependentComputation) {
  using namespace ivix_worked;
  const Strip s = worked();
  const Strip::Out o = s.run();
  ASSERT_EQ(o.status[0], 0);
  EXPECT_NEAR(o.term[0], kF, 1e-13 * kF);
  EXPECT_EQ(o.term[1], kK0);
  EXPECT_EQ(o.term[2], kKstar);
  EXPECT_NEAR(o.term[3], kSigma2, 1e-13 * kSigma2);
  EXPECT_EQ(o.term[4], kCount);
  EXPECT_EQ(o.term[5], 65.0);
  EXPECT_EQ(o.term[6], 130.0);
  for (int j = 0; j < kN; ++j) {
    EXPECT_EQ(o.sel[j], kSel[j]) << j;
    EXPECT_NEAR(o.contrib[j], kContrib[j], 1e-14 * kContrib[j]) << j;
    if (kSel[j] == 0) {
      EXPECT_EQ(o.Q[j], 0.0);
      EXPECT_EQ(o.dK[j], 0.0);
    }
  }
  // End strikes take the full distance to their neighbour, inner ones half the span.
  EXPECT_EQ(o.dK[2], 10.0);   // 65 -> 75 (70 left out)
  EXPECT_EQ(o.dK[4], 7.5);    // (80 - 65) / 2
  EXPECT_EQ(o.dK[13], 7.5);   // 120: (130 - 115) / 2, 125 left out
  EXPECT_EQ(o.dK[15], 10.0);  // 130 -> 120
  EXPECT_EQ(o.Q[9], ((3.3 + 3.5) * 0.5 + (3.0 + 3.2) * 0.5) * 0.5);
}

TEST(IvixStrip, FlatVolatilityChainGivesItsVariance) {
  Strip s;
  s.add_black(strikes(50, 200, 1), 100.37, 0.25, 0.5, 0.02);
  s.add_black(strikes(50, 200, 1), 118.1, 0.18, 1.0, 0.0);
  const Strip::Out o = s.run(false);
  ASSERT_EQ(o.status[0], 0);
  ASSERT_EQ(o.status[1], 0);
  EXPECT_NEAR(o.term[3], 0.0625, 1e-3 * 0.0625);
  EXPECT_NEAR(o.term[7 + 3], 0.0324, 1e-3 * 0.0324);
  EXPECT_NEAR(o.term[0], 100.37, 1e-10);
  EXPECT_EQ(o.term[1], 100.0);
}

TEST(IvixStrip, ExpiryStatuses) {
  Strip s;
  const std::vector<double> k{80, 90, 100, 110, 120};
  const std::vector<double> cb{20, 10.5, 2.0, 0.4, 0.1}, ca{21, 11, 2.2, 0.5, 0.15};
  const std::vector<double> pb{0.1, 0.4, 1.8, 9.5, 19.5}, pa{0.15, 0.5, 2.0, 10, 20.5};
  s.add({}, {}, {}, {}, {}, 0.5, 0);                                              // 5: no strikes
  s.add(k, cb, ca, pb, pa, 0.0, 0);                                               // 5: T = 0
  s.add({100, 100}, {2, 2}, {2.2, 2.2}, {2, 2}, {2.2, 2.2}, 0.5, 0);              // 5: equal strikes
  s.add(k, cb, {kNaN, 10, 1.9, kInf, 0.05}, pb, pa, 0.5, 0);                       // 1: no valid pair
  s.add({120, 130}, {1, 0.5}, {1.1, 0.6}, {20, 30}, {21, 31}, 0.5, 0);            // 2: F below 120
  s.add(k, cb, ca, {0.1, 0.4, 1.8, 9.5, 19.5}, {0.15, 0.5, 2.0, 10, 20.5}, 0.5, 0);  // 0
  s.add({100, 110, 120}, {2, 0.4, 0.1}, {2.2, 0.5, 0.15}, {1.8, 9.5, 19.5}, {2.0, 10, 20.5}, 0.5, 0);  // 4: K0 lowest
  // K0 = 100 with put ask < bid there: 3 (K* is read at 110, whose quotes are valid).
  s.add(k, cb, ca, {0.1, 0.4, 1.8, 9.5, 19.5}, {0.15, 0.5, 1.7, 10, 20.5}, 0.5, 0);
  // 5: a time or rate that is not finite (a NaN rate once gave a growth factor of 0 and status 0),
  // and strikes that are not finite and positive where they enter the strip (a strike of 0 once
  // gave status 0 with an infinite contribution, an infinite one a NaN variance).
  for (double t : {kInf, kNaN, -kInf}) s.add(k, cb, ca, pb, pa, t, 0);
  for (double r : {kNaN, kInf, -kInf}) s.add(k, cb, ca, pb, pa, 0.5, r);
  s.add({0, 90, 100, 110, 120}, cb, ca, pb, pa, 0.5, 0);
  s.add({-10, 90, 100, 110, 120}, cb, ca, pb, pa, 0.5, 0);
  s.add({80, 90, 100, 110, kInf}, cb, ca, pb, pa, 0.5, 0);
  s.add({-kInf, 90, 100, 110, 120}, cb, ca, pb, pa, 0.5, 0);
  const Strip::Out o = s.run();
  const std::vector<int32_t> want{5, 5, 5, 1, 2, 0, 4, 3, 5, 5, 5, 5, 5, 5, 5, 5, 5, 5};
  EXPECT_EQ(o.status, want);
  for (size_t g = 0; g < want.size(); ++g) {
    if (want[g] == 0) continue;
    for (int k2 = 0; k2 < 7; ++k2) EXPECT_TRUE(krtest::is_canonical_nan(o.term[7 * g + k2])) << g;
    for (int64_t j = s.off[g]; j < s.off[g + 1]; ++j) {
      EXPECT_EQ(o.sel[j], 0);
      EXPECT_EQ(o.Q[j], 0.0);
      EXPECT_EQ(o.contrib[j], 0.0);
    }
  }
}

TEST(IvixStrip, WingWalksAndForwardChoices) {
  // Put wing below K0 = 100: 95 good, 90 zero bid, 85 NaN (passed over), 80 zero bid: the walk
  // ends at 80, so 75 never enters. Call wing: 105 zero ask, 110 good.
  Strip s;
  const std::vector<double> k{75, 80, 85, 90, 95, 100, 105, 110};
  const std::vector<double> cb{25, 20, 15, 10, 5.5, 2.0, 0.8, 0.3}, ca{26, 21, 16, 11, 6, 2.2, 0.0, 0.4};
  const std::vector<double> pb{0.1, 0.0, kNaN, 0.0, 0.6, 1.9, 5.5, 10}, pa{0.2, 0.1, kNaN, 0.1, 0.7, 2.1, 6, 11};
  s.add(k, cb, ca, pb, pa, 0.25, 0);
  Strip::Out o = s.run();
  ASSERT_EQ(o.status[0], 0);
  const std::vector<int32_t> sel{0, 0, 0, 0, 1, 3, 0, 2};
  EXPECT_EQ(o.sel, sel);
  EXPECT_EQ(o.term[4], 3.0);
  EXPECT_EQ(o.dK[4], 5.0);
  EXPECT_EQ(o.dK[5], 7.5);
  EXPECT_EQ(o.dK[7], 10.0);
  // A given call price replaces the call mid where finite (K* moves to the lower of two equal
  // differences); a NaN entry falls back to the mid.
  std::vector<double> cp(k.size(), kNaN);
  const Strip::Out base = s.run();
  Strip::Out same = s.run(true, cp.data());
  EXPECT_TRUE(chaintest::same_bits(base.term, same.term));
  cp[5] = 2.0;  // call at 100 = put mid there: difference 0 at 100
  o = s.run(true, cp.data());
  EXPECT_EQ(o.term[2], 100.0);
  EXPECT_EQ(o.term[0], 100.0);
  EXPECT_EQ(o.Q[5], (2.0 + 2.0) * 0.5);
  Strip t;  // equal smallest differences at 95 and 100: the lower strike
  t.add({90, 95, 100, 105}, {10, 6, 2, 0.5}, {10, 6, 2, 0.5}, {0.5, 1, 1, 5}, {0.5, 1, 1, 5}, 0.25, 0);
  // differences: 9.5, 5, 1, 4.5 -> K* = 100; make 95 tie it:
  t.cb[1] = t.ca[1] = 2;
  o = t.run();
  EXPECT_EQ(o.term[2], 95.0);
}

TEST(IvixStrip, ArgumentChecks) {
  const int64_t dec[] = {0, 2, 1}, bad0[] = {1, 1};
  const double v[2] = {1, 2};
  double term[14];
  int32_t st[2];
  EXPECT_EQ(kr_ivix_strip(-1, dec, v, v, v, v, v, nullptr, nullptr, v, v, term, st, nullptr, nullptr, nullptr, nullptr), -2);
  EXPECT_STREQ(kr_last_error(), "kr_ivix_strip: NULL argument");
  EXPECT_EQ(kr_ivix_strip(1, dec, v, v, v, v, v, nullptr, nullptr, v, nullptr, term, st, nullptr, nullptr, nullptr,
                          nullptr),
            -2);
  EXPECT_STREQ(kr_last_error(), "kr_ivix_strip: NULL argument");
  EXPECT_EQ(kr_ivix_strip(1, bad0, v, v, v, v, v, nullptr, nullptr, v, v, term, st, nullptr, nullptr, nullptr, nullptr),
            -2);
  EXPECT_STREQ(kr_last_error(), "kr_ivix_strip: offsets[0] must be 0");
  EXPECT_EQ(kr_ivix_strip(2, dec, v, v, v, v, v, nullptr, nullptr, v, v, term, st, nullptr, nullptr, nullptr, nullptr), -2);
  EXPECT_STREQ(kr_last_error(), "kr_ivix_strip: offsets must be non-decreasing");
  EXPECT_EQ(kr_ivix_strip(0, dec, v, v, v, v, v, nullptr, nullptr, v, v, term, st, nullptr, nullptr, nullptr, nullptr), 0);
}

TEST(IvixStrip, SameBitsAtOneAndFifteenThreads) {
  Strip s;
  for (int e = 0; e < 40; ++e) s.add_black(strikes(40, 240, 0.5), 95 + e, 0.15 + 0.005 * e, 0.05 + 0.05 * e, 0.01);
  Strip::Out a, b;
  chaintest::with_threads(1, [&] { a = s.run(); });
  chaintest::with_threads(15, [&] { b = s.run(); });
  EXPECT_TRUE(chaintest::same_bits(a.term, b.term));
  EXPECT_TRUE(chaintest::same_bits(a.contrib, b.contrib));
  EXPECT_EQ(a.sel, b.sel);
  EXPECT_EQ(a.status, b.status);
}

TEST(IvixConstantMaturity, Forms) {
  // Times in days, 365 to the year. Rows: two-term at 30 between 23 and 37 days; next term NaN
  // (one-term); one-term with M1 = 0; negative blended variance; one-term away from M_cm.
  const double T1[] = {23.0 / 365, 23.0 / 365, 0.1, 23.0 / 365, 23.0 / 365};
  const double s1[] = {0.04, 0.04, 0.04, -0.04, 0.09};
  const double M1[] = {23, 23, 0, 23, 23};
  const double T2[] = {37.0 / 365, 37.0 / 365, 37.0 / 365, 37.0 / 365, 37.0 / 365};
  const double s2[] = {0.0625, kNaN, kNaN, 0.01, kNaN};
  const double M2[] = {37, 37, 37, 37, 37};
  const double Mcm[] = {30, 30, 30, 30, 60};
  double idx[5];
  ASSERT_EQ(kr_ivix_constant_maturity(5, T1, s1, M1, T2, s2, 365, M2, Mcm, idx), 0);
  const double v0 = ((23.0 / 365 * 0.04 * 7) / 14 + (0.0625 * (37.0 / 365) * 7) / 14) * 365 / 30;
  EXPECT_NEAR(idx[0], 100 * std::sqrt(v0), 1e-12);
  // The one-term form annualises by the near term's own time: its variance, not a rescaling.
  EXPECT_NEAR(idx[1], 20.0, 1e-12);
  EXPECT_TRUE(krtest::is_canonical_nan(idx[2]));
  EXPECT_TRUE(krtest::is_canonical_nan(idx[3]));
  EXPECT_NEAR(idx[4], 30.0, 1e-12);
  double idx2[5];
  ASSERT_EQ(kr_ivix_constant_maturity(5, T1, s1, M1, nullptr, nullptr, 365, nullptr, Mcm, idx2), 0);
  EXPECT_NEAR(idx2[0], 20.0, 1e-12);
  EXPECT_EQ(kr_ivix_constant_maturity(5, T1, s1, M1, T2, s2, 365, nullptr, Mcm, idx2), -2);
  EXPECT_STREQ(kr_last_error(), "kr_ivix_constant_maturity: T2 needs sigma2_2 and M2");
  EXPECT_EQ(kr_ivix_constant_maturity(-1, T1, s1, M1, nullptr, nullptr, 365, nullptr, Mcm, idx2), -2);
  EXPECT_STREQ(kr_last_error(), "kr_ivix_constant_maturity: NULL argument");
  EXPECT_EQ(kr_ivix_constant_maturity(1, T1, s1, M1, nullptr, nullptr, 365, nullptr, nullptr, idx2), -2);
}

}  // namespace
