// Event implied moves: the at-the-money measures of an expiry chain and the event variance.
#include <gtest/gtest.h>
#include <korvane.h>

#include <cmath>
#include <limits>
#include <vector>

#include "chain/chain_test.h"
#include "common/bits.h"
#include "common/black_scholes.h"

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Builds the flat input of kr_event_atm. Strikes and mids of all groups lie end to end, and group
// g covers the rows from off[g] up to but not including off[g + 1]. The leading 0 in off makes
// this hold for the first group too, while times and rate have one entry per group.
struct Chain {
  std::vector<int64_t> off{0};
  std::vector<double> K, call, put, Td, Tv, r;
  // The three row columns must have equal lengths, because the group's end is taken from the
  // strikes alone. Empty columns are allowed and give a group whose two offsets are equal.
  void add(const std::vector<double>& k, const std::vector<double>& c, const std::vector<double>& p, double T_disc,
           double T_vol, double rate) {
    chaintest::append(K, k);
    chaintest::append(call, c);
    chaintest::append(put, p);
    // This has to follow the appends, since the new size of K is the end of this group.
    off.push_back(static_cast<int64_t>(K.size()));
    Td.push_back(T_disc);
    Tv.push_back(T_vol);
    r.push_back(rate);
  }
  void add_black(const std::vector<double>& k, double F, double sigma, double T, double rate) {
    const chaintest::Quotes q = chaintest::black_quotes(k, F, sigma, T, rate);
    add(k, q.call, q.put, T, T, rate);
  }
  int32_t ng() const { return static_cast<int32_t>(Td.size()); }
  // Outputs are filled with -1 first, so values left from an earlier run cannot pass for new ones.
  // A group has three outputs: the forward, the volatility and the straddle.
  int run(double S, std::vector<double>& out, std::vector<int32_t>& st) const {
    out.assign(3 * Td.size(), -1.0);
    st.assign(Td.size(), -1);
    return kr_event_atm(ng(), off.data(), K.data(), call.data(), put.data(), S, Td.data(), Tv.data(), r.data(),
                        out.data(), st.data());
  }
};

using chaintest::strikes;

// Black-76 volatility of an undiscounted call by bisection in the platform's arithmetic.
double black_vol(double Cu, double F, double K, double T) {
  double lo = 1e-6, hi = 5;
  // The call value rises with volatility, so a value above the target moves the upper end down and
  // any other moves the lower end up. 200 halvings are far more than a double can resolve, so the
  // result is limited by rounding and not by the count.
  for (int i = 0; i < 200; ++i) {
    const double m = 0.5 * (lo + hi);
    (krtest::black_call(F, K, m * std::sqrt(T)) > Cu ? hi : lo) = m;
  }
  return 0.5 * (lo + hi);
}

TEST(EventAtm, RecoversForwardAndVolatilityOfABlackChain) {
  Chain c;
  c.add_black(strikes(80, 120, 2.5), 100.0, 0.3, 0.5, 0.03);
  c.add_black(strikes(60, 160, 5), 103.7, 0.45, 1.25, -0.01);
  std::vector<double> out;
  std::vector<int32_t> st;
  // The spot of 98.5 differs from both forwards, so 100 and 103.7 have to come out of the quotes.
  ASSERT_EQ(c.run(98.5, out, st), 0);
  EXPECT_STREQ(kr_last_error(), "");
  ASSERT_EQ(st[0], 0);
  ASSERT_EQ(st[1], 0);
  EXPECT_NEAR(out[0], 100.0, 1e-12 * 100.0);
  EXPECT_NEAR(out[1], 0.3, 1e-10);
  EXPECT_NEAR(out[3], 103.7, 1e-12 * 103.7);
  EXPECT_NEAR(out[4], 0.45, 1e-10);
  // The straddle at the usable strike nearest the forward (100, then 105).
  EXPECT_NEAR(out[2], c.call[8] + c.put[8], 1e-12);
  // The second group starts at row 17, after the 17 strikes from 80 to 120. Its index 9 is 60 + 9
  // * 5 = 105, which is 1.3 from the forward, against 3.7 for 100.
  const size_t b = static_cast<size_t>(c.off[1]);
  EXPECT_EQ(c.K[b + 9], 105.0);
  EXPECT_EQ(out[5], c.call[b + 9] + c.put[b + 9]);
}

TEST(EventAtm, ForwardIsTheMedianOfTheFourNearestParityForwards) {
  // r = 0: the parity forward of a strike is C - P + K. S = 100: nearest 100, then 95 and 105,
  // then 90 before 110 (equal distance, lower strike first).
  const std::vector<double> k{90, 95, 100, 105, 110};
  // The outlier 50 sits at strike 110, so the result shows whether that strike was among the four
  // chosen.
  const std::vector<double> fwd{101, 100.25, 100.75, 100.5, 50};
  std::vector<double> cm{12, 8, 5, 3, 1.5}, pm(5);
  // Solves parity for the put so that every strike implies its listed forward. At strike 90 this
  // gives 12 - (101 - 90) = 1. The numbers are exact in binary, which is why the medians below can
  // be compared with EXPECT_EQ.
  for (int i = 0; i < 5; ++i) pm[i] = cm[i] - (fwd[i] - k[i]);
  Chain c;
  c.add(k, cm, pm, 1, 1, 0);
  std::vector<double> out;
  std::vector<int32_t> st;
  ASSERT_EQ(c.run(100, out, st), 0);
  ASSERT_EQ(st[0], 0);
  EXPECT_EQ(out[0], 100.625);  // median of 100.25, 100.5, 100.75, 101
  // S = NaN orders every distance equally: the four lowest usable strikes, median 100.625 too.
  ASSERT_EQ(c.run(kNaN, out, st), 0);
  EXPECT_EQ(st[0], 0);
  EXPECT_EQ(out[0], 100.625);
  // S = 110: 110, 105, 100, 95 -> median of 50, 100.5, 100.75, 100.25 is 100.375.
  ASSERT_EQ(c.run(110, out, st), 0);
  EXPECT_EQ(out[0], 100.375);
}

TEST(EventAtm, ForwardOnALowerBracketingStrikeTakesItsVolatility) {
  Chain c;
  // All five strikes imply the forward 100, for example 12 - 2 + 90, so it falls exactly on a
  // listed strike. The expected volatility is then that of the call at 100 alone, and the straddle
  // is 5 + 5.
  c.add({90, 95, 100, 105, 110}, {12, 8, 5, 3, 1.5}, {2, 3, 5, 8, 11.5}, 1, 1, 0);
  std::vector<double> out;
  std::vector<int32_t> st;
  ASSERT_EQ(c.run(100, out, st), 0);
  ASSERT_EQ(st[0], 0);
  EXPECT_EQ(out[0], 100.0);
  EXPECT_NEAR(out[1], black_vol(5, 100, 100, 1), 1e-10);
  EXPECT_EQ(out[2], 10.0);
}

TEST(EventAtm, GroupStatuses) {
  Chain c;
  const std::vector<double> k{90, 95, 100, 105, 110}, cm{12, 8, 5, 3, 1.5}, pm{2, 3, 5, 8, 11.5};
  c.add({100, 100}, {5, 5}, {5, 5}, 1, 1, 0);                             // 4: equal strikes
  c.add(k, cm, pm, 1, 0, 0);                                              // 4: T_vol = 0
  c.add({}, {}, {}, kNaN, 1, 0);                                          // 4: bad time before empty
  c.add({}, {}, {}, 1, 1, 0);                                             // 1: empty
  // Strike 90 is the one row where both mids are finite.
  c.add(k, cm, {2, kNaN, kInf, kNaN, kNaN}, 1, 1, 0);                     // 1: one usable strike
  // The parity forwards are 99.99, 99.98 and 99.95. Their median lies above the highest strike,
  // 90, so no strike closes the bracket from above.
  c.add({80, 85, 90}, {20, 15, 10}, {0.01, 0.02, 0.05}, 1, 1, 0);         // 2: forward above all
  c.add(k, {12, 8, 5, 3, 5e-7}, {2, 3, 5, 8, 10.0000005}, 1, 1, 0);       // 0: far mid unused
  c.add({95, 100, 105}, {5.0000005, 1e-6, 0.5}, {1e-7, 1e-6, 5.5}, 1, 1, 0);  // 3: lo call mid 1e-6
  c.add({95, 100, 105}, {9, 99.9, 99.9}, {4, 99.9, 104.9}, 1, 1, 0);      // 5: hi call above vol 5
  c.add({99, 100.0, 101}, {1.0001, 2e-6, 0.1}, {1e-4, 2e-6, 1.0999}, 1, 1, 0);  // 5: lo put below 1e-4
  std::vector<double> out;
  std::vector<int32_t> st;
  // The call succeeds although most groups do not: trouble inside a group is reported in its
  // status and leaves the other groups' results alone.
  ASSERT_EQ(c.run(100, out, st), 0);
  const std::vector<int32_t> want{4, 4, 4, 1, 1, 2, 0, 3, 5, 5};
  EXPECT_EQ(st, want);
  for (size_t g = 0; g < want.size(); ++g) {
    if (want[g] == 0) continue;
    // A group with a nonzero status has all three outputs set to the canonical NaN, including any
    // that could have been computed.
    for (int k2 = 0; k2 < 3; ++k2) EXPECT_TRUE(krtest::is_canonical_nan(out[3 * g + k2])) << g;
  }
}

TEST(EventAtm, ArgumentChecks) {
  // The first two entries are valid on their own, so the calls with one group reach the check they
  // are meant for. The step from 2 down to 1 counts when two groups are passed.
  const int64_t off[] = {0, 2, 1};
  const int64_t bad0[] = {1, 2};
  const double v[2] = {1, 2};
  double out[6] = {7, 7, 7, 7, 7, 7};
  int32_t st[2] = {7, 7};
  // A negative group count is reported with the same message as a null pointer.
  EXPECT_EQ(kr_event_atm(-1, off, v, v, v, 100, v, v, v, out, st), -2);
  EXPECT_STREQ(kr_last_error(), "kr_event_atm: NULL argument");
  EXPECT_EQ(kr_event_atm(1, off, v, v, v, 100, v, nullptr, v, out, st), -2);
  EXPECT_STREQ(kr_last_error(), "kr_event_atm: NULL argument");
  EXPECT_EQ(kr_event_atm(1, bad0, v, v, v, 100, v, v, v, out, st), -2);
  EXPECT_STREQ(kr_last_error(), "kr_event_atm: offsets[0] must be 0");
  EXPECT_EQ(kr_event_atm(2, off, v, v, v, 100, v, v, v, out, st), -2);
  EXPECT_STREQ(kr_last_error(), "kr_event_atm: offsets must be non-decreasing");
  // The refused calls must leave outputs and statuses as they were.
  for (double x : out) EXPECT_EQ(x, 7.0);
  EXPECT_EQ(st[0], 7);
  const int64_t zero[] = {0};
  EXPECT_EQ(kr_event_atm(0, zero, v, v, v, 100, v, v, v, out, st), 0);
}

TEST(EventAtm, SameBitsAtOneAndFifteenThreads) {
  Chain c;
  // Forward, volatility and time differ from group to group, so a result stored under the wrong
  // group would change the compared bits.
  for (int g = 0; g < 600; ++g)
    c.add_black(strikes(70, 130, 2.5), 95 + 0.02 * g, 0.15 + 0.0005 * g, 0.1 + 0.003 * g, 0.01);
  std::vector<double> a, b;
  std::vector<int32_t> sa, sb;
  chaintest::with_threads(1, [&] { ASSERT_EQ(c.run(99, a, sa), 0); });
  chaintest::with_threads(15, [&] { ASSERT_EQ(c.run(99, b, sb), 0); });
  EXPECT_TRUE(chaintest::same_bits(a, b));
  EXPECT_EQ(sa, sb);
}

// One row of kr_event_implied: time and volatility of the front, event and later expiry. NaN as a
// time marks an expiry that is missing. The status is the expected answer and is not passed to the
// export.
struct ImpliedRow {
  double t1, iv1, t2, iv2, t3, iv3;
  int32_t status;
};

// Turns the rows into the separate columns the export takes and returns six outputs per row. The
// -1 fill makes an entry that was not written stand out.
std::vector<double> implied(const std::vector<ImpliedRow>& rows, std::vector<int32_t>& st) {
  std::vector<double> t1, iv1, t2, iv2, t3, iv3, out(6 * rows.size(), -1.0);
  for (const ImpliedRow& r : rows) {
    t1.push_back(r.t1);
    iv1.push_back(r.iv1);
    t2.push_back(r.t2);
    iv2.push_back(r.iv2);
    t3.push_back(r.t3);
    iv3.push_back(r.iv3);
  }
  st.assign(rows.size(), -1);
  EXPECT_EQ(kr_event_implied(static_cast<int64_t>(rows.size()), t1.data(), iv1.data(), t2.data(), iv2.data(),
                             t3.data(), iv3.data(), out.data(), st.data()),
            0);
  return out;
}

TEST(EventImplied, FrontExpiryRate) {
  std::vector<int32_t> st;
  // The later expiry is missing, so the daily-variance rate comes from the front: 0.2^2 = 0.04.
  // The event variance is what remains at the second expiry: (0.16 - 0.04) * 20 / 365, about
  // 0.006575.
  const std::vector<double> o = implied({{10.0 / 365, 0.2, 20.0 / 365, 0.4, kNaN, 0.3, 0}}, st);
  EXPECT_EQ(st[0], 0);
  EXPECT_BITEQ(o[0], 0.2 * 0.2);  // 0.04 as the square of the double 0.2
  EXPECT_BITEQ(o[1], 0.006575342465753425);
  EXPECT_EQ(o[2], std::sqrt(o[1]));
  EXPECT_EQ(o[3], std::sqrt(o[1]) * 0.7978845608028654);
  EXPECT_EQ(o[4], o[0] / 252 + o[1]);
  EXPECT_EQ(o[5], std::sqrt(o[4]) * 0.7978845608028654);
}

TEST(EventImplied, RowStatuses) {
  // The total variances of the first row are 0.04 * 0.05 = 0.002, 0.16 * 0.1 = 0.016 and 0.1225 *
  // 0.2 = 0.0245.
  const double t1 = 0.05, t2 = 0.1, t3 = 0.2;
  const std::vector<ImpliedRow> rows{
      {t1, 0.2, t2, 0.4, t3, 0.35, 0},       // forward rate (0.35^2 0.2 - 0.016) / 0.1 = 0.085
      {kNaN, 0.2, t2, 0.4, t3, 0.35, 0},     // no front: E = w2 - t2 v_d
      {kNaN, 0.2, t2, 0.4, kNaN, 0.35, 6},   // no rate at all
      {kNaN, 0.2, t2, 0.4, t3, 0.1, 6},      // later rate not positive
      {t1, 0.5, t2, 0.2, kNaN, 0.3, 5},      // negative event variance
      {t1, 0.2, kNaN, 0.4, t3, 0.35, 7},     // t2 missing
      {t1, 0.2, t2, kInf, t3, 0.35, 7},      // iv2 not finite
      {t1, 0.2, t2, 0.4, t2, 0.35, 7},       // t3 = t2: the rate would be infinite
      {t1, 0.2, t2, 0.4, 0.08, 0.35, 7},     // t3 before t2
      {kNaN, 0.2, t2, 0.4, t2, 0.35, 7},     // same without a front expiry
      {t2, 0.2, t2, 0.4, kNaN, 0.3, 7},      // front not before the event expiry
      {0.0, 0.2, t2, 0.4, kNaN, 0.3, 7},     // front at time 0: no rate w1 / t1
  };
  std::vector<int32_t> st;
  const std::vector<double> o = implied(rows, st);
  for (size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(st[i], rows[i].status) << i;
  // With both a front and a later expiry present, the rate is taken from the later one; the front
  // alone would give 0.04.
  EXPECT_NEAR(o[0], 0.085, 1e-15);
  // Between front and event expiry 0.014 of variance builds up, of which 0.05 * 0.085 is ordinary,
  // leaving 0.00975 for the event.
  EXPECT_NEAR(o[1], (0.016 - 0.002) - 0.05 * 0.085, 1e-15);
  EXPECT_NEAR(o[6 + 0], 0.085, 1e-15);
  EXPECT_NEAR(o[6 + 1], 0.016 - 0.1 * 0.085, 1e-15);
  // Status 5: E kept, the event's own move 0, the day's values from the rate alone.
  const double* r5 = o.data() + 6 * 4;
  // Here the front gives 0.5^2 = 0.25, and the event variance is 0.004 - 0.0125 - 0.05 * 0.25 =
  // -0.021.
  EXPECT_NEAR(r5[0], 0.25, 1e-15);
  EXPECT_LT(r5[1], 0.0);
  EXPECT_EQ(r5[2], 0.0);
  EXPECT_EQ(r5[3], 0.0);
  // The negative event variance is left out of this sum, so the square root in the next output
  // stays defined.
  EXPECT_EQ(r5[4], r5[0] / 252);
  EXPECT_EQ(r5[5], std::sqrt(r5[0] / 252) * 0.7978845608028654);
  for (size_t i = 0; i < rows.size(); ++i) {
    // Statuses 0 and 5 carry usable numbers. From 6 on all six outputs are the canonical NaN.
    if (rows[i].status < 6) continue;
    for (int k = 0; k < 6; ++k) EXPECT_TRUE(krtest::is_canonical_nan(o[6 * i + k])) << i;
  }
}

TEST(EventImplied, ArgumentChecks) {
  double v[1] = {1}, out[6];
  int32_t st[1];
  EXPECT_EQ(kr_event_implied(-1, v, v, v, v, v, v, out, st), -2);
  EXPECT_STREQ(kr_last_error(), "kr_event_implied: NULL argument");
  EXPECT_EQ(kr_event_implied(1, v, v, v, v, nullptr, v, out, st), -2);
  EXPECT_STREQ(kr_last_error(), "kr_event_implied: NULL argument");
  // Zero rows is a valid request, unlike the negative count above.
  EXPECT_EQ(kr_event_implied(0, v, v, v, v, v, v, out, st), 0);
}

}  // namespace
