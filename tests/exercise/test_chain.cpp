// kr_indicators_chain: a flat-volatility chain, interpolation across expiries, exact put/call
// ratios, gamma exposure against a direct sum, empty and single-expiry groups, thread counts,
// the checks and the record; the smile helpers and the exact ratio underneath.
#include <gtest/gtest.h>
#include <korvane.h>

#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "chain/exercise/chain_group.h"
#include "chain/exercise/exact_ratio.h"
#include "common/bits.h"
#include "common/black_scholes.h"
#include "common/certificates.h"

namespace {

struct Chain {
  std::vector<int64_t> off{0};
  std::vector<double> K, T, mid, S, r, q;
  std::vector<int32_t> call;
  std::vector<int64_t> oi, volume;

  int64_t ngroups() const { return static_cast<int64_t>(S.size()); }
  // A group of calls and puts at every strike and expiry, priced by Black-Scholes at sigma.
  void add_group(double s, double rate, double yield, double sigma, const std::vector<double>& expiries,
                 const std::vector<double>& strikes) {
    S.push_back(s);
    r.push_back(rate);
    q.push_back(yield);
    for (double t : expiries)
      for (double k : strikes)
        for (int c : {1, 0}) {
          K.push_back(k);
          T.push_back(t);
          call.push_back(c);
          mid.push_back(krtest::bs_greeks(c, s, k, t, rate, yield, sigma)[0]);
          oi.push_back(100 + static_cast<int64_t>(k));
          volume.push_back(c ? 10 : 20);
        }
    off.push_back(static_cast<int64_t>(K.size()));
  }
  kr_status run(std::vector<double>& out, double mult = 100.0, bool with_oi = true, bool with_vol = true) const {
    out.assign(static_cast<size_t>(15 * ngroups()), -7.0);
    return kr_indicators_chain(ngroups(), off.data(), K.data(), T.data(), call.data(), mid.data(),
                               with_oi ? oi.data() : nullptr, with_vol ? volume.data() : nullptr, S.data(), r.data(),
                               q.data(), mult, out.data());
  }
};

std::pair<int32_t, int32_t> pair_at(const std::vector<double>& out, int64_t g, int slot) {
  int32_t a, b;
  kr::slot_pair_get(&out[15 * g + slot], &a, &b);
  return {a, b};
}

std::vector<double> strikes() {
  std::vector<double> k;
  for (double x = 60; x <= 150; x += 5) k.push_back(x);
  return k;
}

}  // namespace

// A flat smile at 25 %: IV30 = IV90 = 0.25, no risk reversal or butterfly, the expected move
// sigma S sqrt(30/365), the front straddle at the strike nearest the forward.
TEST(ChainIndicators, FlatVolatilityChain) {
  Chain c;
  c.add_group(100, 0.03, 0.01, 0.25, {20.0 / 365, 60.0 / 365, 120.0 / 365}, strikes());
  std::vector<double> out;
  ASSERT_EQ(c.run(out), 0);
  EXPECT_STREQ(kr_last_error(), "");
  EXPECT_NEAR(out[0], 0.25, 1e-8);
  EXPECT_NEAR(out[1], 0.25, 1e-8);
  EXPECT_NEAR(out[2], 0.0, 1e-8);
  EXPECT_NEAR(out[3], 0.0, 1e-8);
  EXPECT_NEAR(out[4], 0.0, 1e-8);
  EXPECT_NEAR(out[5], 0.25, 1e-8);
  EXPECT_BITEQ(out[6], (out[0] * 100) * 0.28669108954049793);
  EXPECT_NEAR(out[6], 0.25 * 100 * 0.28669108954049793, 1e-6);
  // Front expiry 20 days: F = 100 e^(0.02 * 20/365) = 100.11, nearest strike 100.
  const double straddle = krtest::bs_greeks(1, 100, 100, 20.0 / 365, 0.03, 0.01, 0.25)[0] +
                          krtest::bs_greeks(0, 100, 100, 20.0 / 365, 0.03, 0.01, 0.25)[0];
  EXPECT_NEAR(out[7], straddle, 1e-12);
  EXPECT_EQ(out[8], 2.0);  // put volume 20 each against 10
  const int64_t n = c.off[1];
  EXPECT_EQ(pair_at(out, 0, 13).first, static_cast<int32_t>(n));
  EXPECT_GE(pair_at(out, 0, 13).second, static_cast<int32_t>(n) - 2);  // far wings of 20 days may be worth ~0
  EXPECT_LE(pair_at(out, 0, 13).second, static_cast<int32_t>(n));
  EXPECT_EQ(pair_at(out, 0, 14), std::make_pair(3, 0));  // both maturities interpolated
}

// Gamma exposure against a direct long-double sum of S^2 mult / 100 oi gamma (Black-Scholes
// gamma): calls positive, puts negative, the net their sum; no open interest gives zeros.
TEST(ChainIndicators, GammaExposure) {
  Chain c;
  c.add_group(100, 0.03, 0.01, 0.25, {30.0 / 365, 90.0 / 365}, strikes());
  std::vector<double> out;
  ASSERT_EQ(c.run(out, 50.0), 0);
  long double calls = 0, puts = 0;
  for (size_t i = 0; i < c.K.size(); ++i) {
    const long double g = krtest::bs_greeks(c.call[i], 100, c.K[i], c.T[i], 0.03, 0.01, 0.25)[2];
    const long double v = 100.0L * 100.0L * 50.0L / 100.0L * c.oi[i] * g;
    (c.call[i] ? calls : puts) += v;
  }
  EXPECT_NEAR(out[11], static_cast<double>(calls), 1e-9 * static_cast<double>(calls));
  EXPECT_NEAR(out[12], -static_cast<double>(puts), 1e-9 * static_cast<double>(puts));
  EXPECT_LT(out[12], 0.0);
  EXPECT_NEAR(out[10], out[11] + out[12], 1e-9 * out[11]);
  EXPECT_EQ(pair_at(out, 0, 14), std::make_pair(2, 1));  // 90 days is the last expiry
  ASSERT_EQ(c.run(out, 50.0, false), 0);
  EXPECT_EQ(out[10], 0.0);
  EXPECT_EQ(out[11], 0.0);
  EXPECT_EQ(out[12], 0.0);
  EXPECT_TRUE(krtest::is_canonical_nan(out[9]));
  // A NaN multiplier poisons every sum that receives a contribution.
  ASSERT_EQ(c.run(out, NAN), 0);
  EXPECT_TRUE(krtest::is_canonical_nan(out[10]));
  EXPECT_TRUE(krtest::is_canonical_nan(out[12]));
}

// Put/call ratios of exact integer sums rounded once: 2^53 + 1 against 1 rounds to even,
// 9007199254740992; two puts of 2^63 - 1 (beyond int64 together) against 1 give 2^64; negative
// entries drop out; no call volume gives NaN.
TEST(ChainIndicators, ExactPutCallRatios) {
  Chain c;
  const double K[3] = {100, 100, 105};
  for (int g = 0; g < 3; ++g) {
    c.S.push_back(100);
    c.r.push_back(0.01);
    c.q.push_back(0);
    for (int i = 0; i < 3; ++i) {
      c.K.push_back(K[i]);
      c.T.push_back(0.2);
      c.call.push_back(i == 0);
      c.mid.push_back(i == 0 ? 4.0 : 3.5);
    }
    c.off.push_back(static_cast<int64_t>(c.K.size()));
  }
  const int64_t big = std::numeric_limits<int64_t>::max();
  c.volume = {1, (int64_t{1} << 53) + 1, 0, /**/ 1, big, big, /**/ 0, 5, -3};
  c.oi = {4, 6, -1, /**/ 3, 1, 0, /**/ -2, 7, 7};
  std::vector<double> out;
  ASSERT_EQ(c.run(out), 0);
  EXPECT_EQ(out[8], 9007199254740992.0);
  EXPECT_EQ(out[9], 1.5);
  EXPECT_EQ(out[15 + 8], 18446744073709551616.0);
  EXPECT_EQ(out[15 + 9], 1.0 / 3.0);
  EXPECT_TRUE(krtest::is_canonical_nan(out[30 + 8]));
  EXPECT_TRUE(krtest::is_canonical_nan(out[30 + 9]));
}

TEST(ExactRatio, RoundsOnceTiesToEven) {
  using u128 = unsigned __int128;
  const u128 p53 = u128(1) << 53;
  EXPECT_EQ(kr::exact_ratio_u128(p53 + 1, 1), 9007199254740992.0);
  EXPECT_EQ(kr::exact_ratio_u128(p53 + 3, 1), 9007199254740996.0);
  EXPECT_EQ(kr::exact_ratio_u128((p53 + 1) << 40, u128(1) << 40), 9007199254740992.0);
  EXPECT_EQ(kr::exact_ratio_u128(((p53 + 1) << 40) + 1, u128(1) << 40), 9007199254740994.0);
  EXPECT_EQ(kr::exact_ratio_u128(1, u128(3) << 100), std::ldexp(1.0 / 3.0, -100));
  EXPECT_EQ(kr::exact_ratio_u128(0, u128(1) << 90), 0.0);
  EXPECT_EQ(kr::exact_ratio_u128((u128(1) << 127) - 1, 1), std::ldexp(1.0, 127));
  // Below 2^53 both ways agree with the correctly rounded division.
  uint64_t s = 12345;
  for (int i = 0; i < 2000; ++i) {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    const uint64_t a = (s >> 11) | 1, b = ((s * 31) >> 12) | 1;
    const double expect = static_cast<double>(a) / static_cast<double>(b);
    EXPECT_EQ(kr::exact_ratio_u128(a, b), expect);
    // Scaled by 2^70 both operands leave the fast path; the quotient does not change.
    EXPECT_EQ(kr::exact_ratio_u128(u128(a) << 70, u128(b) << 70), expect);
  }
}

// Empty groups, a single expiry, expiries under a day, offsets not starting at 0.
TEST(ChainIndicators, EdgeGroups) {
  Chain c;
  c.K = {1, 2, 3};  // three options before off[0] that belong to no group
  c.T = {1, 1, 1};
  c.call = {1, 1, 1};
  c.mid = {0, 0, 0};
  c.oi = {1, 1, 1};
  c.volume = {1, 1, 1};
  c.off = {3};
  c.S.push_back(50);
  c.r.push_back(0);
  c.q.push_back(0);
  c.off.push_back(3);  // group 0: empty
  c.add_group(100, 0.02, 0.0, 0.3, {45.0 / 365}, strikes());
  c.add_group(100, 0.02, 0.0, 0.3, {0.5 / 365}, strikes());
  std::vector<double> out;
  ASSERT_EQ(c.run(out), 0);
  for (int s = 0; s <= 9; ++s) EXPECT_TRUE(krtest::is_canonical_nan(out[s])) << s;
  for (int s = 10; s <= 14; ++s) EXPECT_EQ(krtest::bits(out[s]), 0u) << s;
  // One expiry: both maturities take its volatility, flagged.
  EXPECT_NEAR(out[15], 0.3, 1e-8);
  EXPECT_BITEQ(out[16], out[15]);
  EXPECT_EQ(out[17], 0.0);
  EXPECT_EQ(pair_at(out, 1, 14), std::make_pair(1, 1));
  // Under a day: counts, ratios and gamma, no smile.
  EXPECT_TRUE(krtest::is_canonical_nan(out[30]));
  EXPECT_TRUE(krtest::is_canonical_nan(out[37]));
  EXPECT_EQ(out[38], 2.0);
  EXPECT_GT(out[41], 0.0);
  EXPECT_EQ(pair_at(out, 2, 14), std::make_pair(0, 0));
  EXPECT_EQ(pair_at(out, 2, 13).first, static_cast<int32_t>(c.off[3] - c.off[2]));
}

// Groups on any number of threads give the same bits; the inner solver never waits for the pool.
TEST(ChainIndicators, ThreadCountsGiveTheSameBits) {
  Chain c;
  for (int g = 0; g < 24; ++g)
    c.add_group(80 + g, 0.01 * (g % 4), 0.005 * (g % 3), 0.15 + 0.02 * g, {10.0 / 365, 40.0 / 365, 100.0 / 365},
                strikes());
  std::vector<double> one, eight;
  kr_set_threads(1);
  ASSERT_EQ(c.run(one), 0);
  kr_set_threads(8);
  ASSERT_EQ(c.run(eight), 0);
  kr_set_threads(0);
  for (size_t i = 0; i < one.size(); ++i) EXPECT_BITEQ(one[i], eight[i]) << i;
}

TEST(ChainIndicators, ChecksAndRecord) {
  Chain c;
  c.add_group(100, 0.03, 0.01, 0.25, {30.0 / 365}, {90, 100, 110});
  c.add_group(100, 0.03, 0.01, 0.25, {30.0 / 365}, {90, 100, 110});
  std::vector<double> out(30, -7.0);
  EXPECT_EQ(kr_indicators_chain(-1, c.off.data(), c.K.data(), c.T.data(), c.call.data(), c.mid.data(), nullptr,
                                nullptr, c.S.data(), c.r.data(), c.q.data(), 1, out.data()),
            -2);
  EXPECT_STREQ(kr_last_error(), "chain: NULL argument");
  EXPECT_EQ(kr_indicators_chain(2, c.off.data(), c.K.data(), c.T.data(), c.call.data(), nullptr, nullptr, nullptr,
                                c.S.data(), c.r.data(), c.q.data(), 1, out.data()),
            -2);
  EXPECT_STREQ(kr_last_error(), "chain: NULL argument");
  const int64_t dec[3] = {0, 6, 5}, neg[1] = {-1};
  EXPECT_EQ(kr_indicators_chain(2, dec, c.K.data(), c.T.data(), c.call.data(), c.mid.data(), nullptr, nullptr,
                                c.S.data(), c.r.data(), c.q.data(), 1, out.data()),
            -2);
  EXPECT_STREQ(kr_last_error(), "chain: offsets must not decrease");
  EXPECT_EQ(kr_indicators_chain(0, neg, c.K.data(), c.T.data(), c.call.data(), c.mid.data(), nullptr, nullptr,
                                c.S.data(), c.r.data(), c.q.data(), 1, out.data()),
            -2);
  EXPECT_STREQ(kr_last_error(), "chain: offsets must not decrease");
  for (double x : out) EXPECT_EQ(x, -7.0);
  EXPECT_EQ(kr_indicators_chain(0, c.off.data(), c.K.data(), c.T.data(), c.call.data(), c.mid.data(), nullptr,
                                nullptr, c.S.data(), c.r.data(), c.q.data(), 1, out.data()),
            0);
  EXPECT_EQ(out[0], -7.0);

  const std::string j = krtest::certificate_of([&] { EXPECT_EQ(c.run(out), 0); });
  EXPECT_NE(j.find("\"name\":\"ind_chain\",\"n\":2,\"params\":{\"mult\":100}"), std::string::npos) << j;
  EXPECT_NE(j.find("{\"name\":\"off\",\"type\":\"i32\",\"len\":6"), std::string::npos) << j;
  EXPECT_NE(j.find("{\"name\":\"volume\",\"type\":\"i32\",\"len\":24"), std::string::npos) << j;
  EXPECT_NE(j.find("{\"name\":\"indicators\",\"type\":\"f64\",\"len\":26"), std::string::npos) << j;
  EXPECT_EQ(j.find("iv_european"), std::string::npos) << j;  // the inner solves record nothing
  EXPECT_EQ(j.find("\"seq\":2"), std::string::npos) << j;
}

TEST(ChainSmile, InterpolationAndMaturities) {
  kr::SmilePoints none;
  EXPECT_TRUE(std::isnan(kr::smile_interp(none, 0.0)));
  kr::SmilePoints one{{0.1, 0.3}};
  EXPECT_EQ(kr::smile_interp(one, -5), 0.3);
  EXPECT_EQ(kr::smile_interp(one, 5), 0.3);
  kr::SmilePoints pts{{0.2, 0.4}, {-0.1, 0.2}, {0.1, 0.3}, {0.1, 0.25}};
  EXPECT_EQ(kr::smile_interp(pts, -1.0), 0.2);
  EXPECT_EQ(kr::smile_interp(pts, 1.0), 0.4);
  EXPECT_EQ(kr::smile_interp(pts, 0.0), (0.0 - -0.1) / (0.1 - -0.1) * (0.25 - 0.2) + 0.2);  // sorted by x then y
  EXPECT_EQ(kr::smile_interp(pts, 0.15), (0.15 - 0.1) / (0.2 - 0.1) * (0.4 - 0.3) + 0.3);
  kr::SmilePoints withnan{{NAN, 0.1}, {0.0, 0.2}, {0.5, 0.3}};
  EXPECT_EQ(kr::smile_interp(withnan, -1.0), 0.2);

  const double t20 = 20.0 / 365, t40 = 40.0 / 365, x = 0.0821917808219178;
  std::vector<kr::ExpirySmile> rec{{t20, 100, 0.2, 0.25, 0.3}, {t40, 100, 0.3, 0.35, 0.4}};
  double atm, cw, pw;
  int32_t flag = 0;
  kr::atm_vol_at(rec, x, &atm, &cw, &pw, &flag);
  const double e = (x - t20) / (t40 - t20);
  EXPECT_NEAR(atm, std::sqrt(((0.09 * t40 - 0.04 * t20) * e + 0.04 * t20) / x), 1e-15);
  EXPECT_NEAR(cw, 0.25 + 0.1 * e, 1e-15);
  EXPECT_NEAR(pw, 0.3 + 0.1 * e, 1e-15);
  EXPECT_EQ(flag, 0);
  kr::atm_vol_at(rec, 0.2465753424657534, &atm, &cw, &pw, &flag);
  EXPECT_EQ(atm, 0.3);
  EXPECT_EQ(flag, 1);
  flag = 0;
  kr::atm_vol_at({}, x, &atm, &cw, &pw, &flag);
  EXPECT_TRUE(std::isnan(atm));
  EXPECT_EQ(flag, 0);
}
