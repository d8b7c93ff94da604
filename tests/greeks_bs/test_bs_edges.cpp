// Blocks, batch positions and threads; put-call parity; options outside the model's domain;
// certificates.
#include <bit>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "bs_util.h"
#include "common/bits.h"
#include "common/builds.h"
#include "common/certificates.h"

using bstest::at;
using bstest::Batch;

namespace {

const double kGuard = 0x1.23456789abcdep+1000;  // no plane ever holds it

Batch ordinary(int count, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Batch b;
  for (int i = 0; i < count; ++i)
    b.add(70.0 + 60.0 * u(rng), 80.0 + 40.0 * u(rng), 0.1 + 2.0 * u(rng), -0.01 + 0.08 * u(rng), 0.1 + 0.5 * u(rng),
          static_cast<int32_t>(rng() % 2));
  return b;
}

Batch one_option(const Batch& b, int64_t i) {
  Batch o;
  o.add(b.S[i], b.K[i], b.T[i], b.r[i], b.sigma[i], b.is_call[i]);
  return o;
}

bool same_or_both_zero(double a, double b) { return krtest::bits(a) == krtest::bits(b) || (a == 0.0 && b == 0.0); }

}  // namespace

// A batch writes exactly its ncoef*n cells, and each option's planes do not depend on its
// position in the batch or on the options sharing its lane block.
TEST(BsEdges, PartialBlocksAndBatchPositions) {
  constexpr int64_t G = 16;
  krtest::for_each_build([](const std::string& build) {
    for (int64_t n : {1, 3, 9, 4097}) {
      const Batch b = ordinary(static_cast<int>(n), static_cast<uint64_t>(n));
      for (int set = 0; set < 4; ++set) {
        SCOPED_TRACE(build + " n " + std::to_string(n) + " set " + std::to_string(set));
        const int64_t cells = bstest::ncoef(set) * n;
        std::vector<double> buf(static_cast<size_t>(cells + 2 * G), kGuard);
        ASSERT_EQ(kr_greeks_bs_simd(n, b.S.data(), b.K.data(), b.T.data(), b.r.data(), b.sigma.data(), b.is_call.data(),
                                    set, buf.data() + G),
                  0);
        for (int64_t j = 0; j < G; ++j) {
          EXPECT_BITEQ(buf[static_cast<size_t>(j)], kGuard);
          EXPECT_BITEQ(buf[static_cast<size_t>(G + cells + j)], kGuard);
        }
        for (int64_t j = 0; j < cells; ++j) ASSERT_NE(krtest::bits(buf[static_cast<size_t>(G + j)]), krtest::bits(kGuard)) << j;
        const std::vector<double> out(buf.begin() + G, buf.end() - G);
        for (int64_t i : {int64_t{0}, n / 2, n - 2, n - 1}) {
          if (i < 0) continue;
          const std::vector<double> alone = bstest::run(one_option(b, i), set);
          for (int k = 0; k < bstest::ncoef(set); ++k) ASSERT_BITEQ(at(out, n, k, i), alone[static_cast<size_t>(k)]);
        }
      }
    }
  });
}

// A block past the end of the batch computes its surplus lanes and stores only its own options.
TEST(BsEdges, LastBlockStoresOnlyItsOptions) {
  krtest::for_each_build([](const std::string& build) {
    const bstest::Build k = bstest::build_of(build);
    const int64_t n = k.lanes() + 1;  // block 1 holds one option
    const Batch b = ordinary(static_cast<int>(n), 5);
    for (int set = 0; set < 4; ++set) {
      std::vector<double> out(static_cast<size_t>(bstest::ncoef(set) * n), kGuard);
      k.block(set, n, 1, 2, b.S.data(), b.sigma.data(), b.r.data(), b.T.data(), b.K.data(), b.is_call.data(),
              out.data());
      const std::vector<double> all = bstest::raw(build, b, set);
      for (int p = 0; p < bstest::ncoef(set); ++p) {
        for (int64_t i = 0; i < n - 1; ++i) EXPECT_BITEQ(at(out, n, p, i), kGuard);
        EXPECT_BITEQ(at(out, n, p, n - 1), at(all, n, p, n - 1));
      }
    }
  });
}

TEST(BsEdges, ThreadCountDoesNotChangeResults) {
  const Batch b = ordinary(3001, 9);
  for (int set : {0, 3}) {
    kr_set_threads(1);
    const std::vector<double> one = bstest::run(b, set);
    kr_set_threads(4);
    const std::vector<double> four = bstest::run(b, set);
    kr_set_threads(0);
    for (size_t i = 0; i < one.size(); ++i) ASSERT_BITEQ(one[i], four[i]) << i;
  }
}

// The call's planes minus the put's are the derivatives of S - K e^(-rT); every plane that
// involves sigma, or S beyond the first order, is the same for both.
TEST(BsEdges, PutCallParity) {
  Batch calls = ordinary(150, 11), puts = calls;
  for (auto& c : calls.is_call) c = 7;  // any nonzero flag is a call
  for (auto& c : puts.is_call) c = 0;
  krtest::for_each_build([&](const std::string& build) {
    for (int set = 0; set < 4; ++set) {
      SCOPED_TRACE(build + " set " + std::to_string(set));
      const std::vector<double> c = bstest::run(calls, set), p = bstest::run(puts, set);
      const int64_t n = calls.n();
      for (int64_t i = 0; i < n; ++i) {
        const double S = calls.S[i], K = calls.K[i], T = calls.T[i], r = calls.r[i];
        const double D = std::exp(-r * T);
        // plane (list B numbering) -> derivative of S - K e^(-rT)
        const std::vector<std::pair<int, double>> diff = {
            {0, S - K * D}, {1, 1.0},  {3, K * T * D}, {4, K * r * D}, {12, -K * T * T * D}, {13, K * (1 - r * T) * D},
            {14, -K * r * r * D}, {31, K * T * T * T * D}, {32, -K * T * (2 - r * T) * D}, {33, -K * r * (2 - r * T) * D},
            {34, K * r * r * r * D}};
        const int np = bstest::ncoef(set);
        for (int k = 0; k < np; ++k) {
          static constexpr int kListA[9] = {0, 1, 2, 3, 4, 5, 6, 9, 15};
          const int plane = np == 9 ? kListA[k] : k;
          const double cv = at(c, n, k, i), pv = at(p, n, k, i);
          double want = 0.0;
          bool differs = false;
          for (auto [q, d] : diff)
            if (q == plane) want = d, differs = true;
          if (differs)
            EXPECT_NEAR(cv - pv, want, 1e-12 * (std::fabs(cv) + std::fabs(pv) + std::fabs(want))) << plane << " " << i;
          else
            EXPECT_TRUE(same_or_both_zero(cv, pv)) << plane << " " << i << ": " << cv << " vs " << pv;
        }
      }
    }
  });
}

// Options outside the model's domain get what the arithmetic gives; the batch still succeeds.
TEST(BsEdges, OutsideTheDomain) {
  const double nan = __builtin_nan("");
  krtest::for_each_build([&](const std::string& build) {
    for (int set = 0; set < 4; ++set) {
      SCOPED_TRACE(build + " set " + std::to_string(set));
      const int np = bstest::ncoef(set);
      const bool mixed = set == 1 || set == 3;
      auto planes = [&](double S, double K, double T, double r, double sig, int32_t call) {
        Batch b;
        b.add(S, K, T, r, sig, call);
        return bstest::run(b, set);
      };
      // A NaN in any input, or T < 0: every plane is the canonical NaN.
      for (int which = 0; which < 6; ++which) {
        double in[5] = {100, 100, 1, 0.05, 0.2};
        if (which < 5) in[which] = -nan;
        if (which == 5) in[2] = -0.5;
        for (double x : planes(in[0], in[1], in[2], in[3], in[4], 1)) EXPECT_TRUE(krtest::is_canonical_nan(x)) << which;
      }
      // sigma = 0 or T = 0: the value is the discounted intrinsic value in the plain sets, every
      // other plane NaN; the mixed sets give NaN throughout.
      for (auto [T, sig, call, want] : {std::tuple{1.0, 0.0, 1, 14.877057549928608}, {0.0, 0.2, 1, 10.0},
                                         {1.0, 0.0, 0, -0.0}}) {
        const std::vector<double> o = planes(110, 100, T, 0.05, sig, call);
        if (mixed) {
          EXPECT_TRUE(krtest::is_canonical_nan(o[0]));
        } else if (want == 0.0) {
          EXPECT_BITEQ(o[0], -0.0);  // a worthless put
        } else {
          EXPECT_NEAR(o[0], want, 2e-15 * want);
        }
        for (int k = 1; k < np; ++k) EXPECT_TRUE(krtest::is_canonical_nan(o[static_cast<size_t>(k)])) << k;
      }
      // r T above 745: no discount, the K terms vanish.
      {
        const std::vector<double> c = planes(100, 100, 1, 800, 0.2, 1), p = planes(100, 100, 1, 800, 0.2, 0);
        EXPECT_EQ(c[0], 100.0);
        EXPECT_EQ(c[1], 1.0);
        for (int k = 2; k < np; ++k) EXPECT_EQ(c[static_cast<size_t>(k)], 0.0) << k;
        if (set >= 2) {
          for (int k = 0; k < np; ++k) EXPECT_BITEQ(p[static_cast<size_t>(k)], -0.0) << k;
        }
      }
      // Far out of the money the densities underflow: every plane is 0.
      for (double x : planes(1, 100, 0.1, 0.05, 0.1, 1)) EXPECT_EQ(x, 0.0);
      // Beyond |x| = 12 the distribution is exactly 0 or 1 while the density still counts.
      {
        const std::vector<double> o = planes(120, 80, 0.1, -0.01, 0.1, 0);
        EXPECT_BITEQ(o[0], -0.0);
        if (set == 3) {
          EXPECT_BITEQ(o[2], 3.7038378000552245e-35);
        }
        EXPECT_GT(o[2], 0.0);
      }
      // is_call 7 and -3 are calls.
      const std::vector<double> ref = planes(103, 97, 0.7, 0.02, 0.3, 1);
      for (int32_t flag : {7, -3}) {
        const std::vector<double> o = planes(103, 97, 0.7, 0.02, 0.3, flag);
        for (int k = 0; k < np; ++k) EXPECT_BITEQ(o[static_cast<size_t>(k)], ref[static_cast<size_t>(k)]);
      }
    }
  });
}

// S = 0 in set 3: the planes whose monomial holds S are NaN; a put's others are the
// coefficients of K e^(-rT).
TEST(BsEdges, ZeroSpotMixedSet) {
  krtest::for_each_build([](const std::string& build) {
    SCOPED_TRACE(build);
    Batch b;
    b.add(0, 100, 0.5, 0.04, 0.25, 1);
    b.add(0, 100, 0.5, 0.04, 0.25, 0);
    const std::vector<double> o = bstest::run(b, 3);
    const double D = 100 * std::exp(-0.02);
    for (int k = 0; k < 35; ++k) {
      int32_t e[4];
      ASSERT_EQ(kr_greeks_bs_simd_monomial(3, k, e), 0);
      const double c = at(o, 2, k, 0), p = at(o, 2, k, 1);
      if (e[0] > 0) {
        EXPECT_TRUE(krtest::is_canonical_nan(c) && krtest::is_canonical_nan(p)) << k;
      } else {
        EXPECT_EQ(c, 0.0) << k;
        if (e[1] > 0) {
          EXPECT_EQ(p, 0.0) << k;
        }
      }
    }
    EXPECT_NEAR(at(o, 2, 0, 1), D, 1e-13 * D);
    EXPECT_NEAR(at(o, 2, 3, 1), -0.5 * D, 1e-13 * D);
    EXPECT_NEAR(at(o, 2, 4, 1), -0.04 * D, 1e-13 * D);
  });
}

TEST(BsEdges, CertificateRecord) {
  krtest::for_each_build([](const std::string& build) {
    const Batch b = ordinary(5, 3);
    std::vector<double> out(35 * 5);
    ASSERT_EQ(kr_cert_begin(), 0);
    ASSERT_EQ(kr_greeks_bs_simd(b.n(), b.S.data(), b.K.data(), b.T.data(), b.r.data(), b.sigma.data(), b.is_call.data(), 2,
                                out.data()),
              0);
    // A failing call records nothing.
    EXPECT_EQ(kr_greeks_bs_simd(b.n(), b.S.data(), b.K.data(), b.T.data(), b.r.data(), b.sigma.data(), b.is_call.data(), 9,
                                out.data()),
              -2);
    ASSERT_EQ(kr_greeks_bs_simd(0, b.S.data(), b.K.data(), b.T.data(), b.r.data(), b.sigma.data(), b.is_call.data(), 0,
                                out.data()),
              0);
    const std::string j = krtest::end_session();
    auto has = [&](const std::string& s) { return j.find(s) != std::string::npos; };
    EXPECT_TRUE(has("\"name\":\"greeks_bs_simd\",\"n\":5,\"params\":{\"set\":2}")) << j;
    EXPECT_TRUE(has("\"name\":\"greeks_bs_simd\",\"n\":0,\"params\":{\"set\":0}")) << j;
    EXPECT_FALSE(has("\"set\":9"));
    for (const char* in : {"{\"name\":\"S\",\"type\":\"f64\",\"len\":5", "{\"name\":\"K\",\"type\":\"f64\",\"len\":5",
                           "{\"name\":\"T\",\"type\":\"f64\",\"len\":5", "{\"name\":\"r\",\"type\":\"f64\",\"len\":5",
                           "{\"name\":\"sigma\",\"type\":\"f64\",\"len\":5", "{\"name\":\"is_call\",\"type\":\"i32\",\"len\":5",
                           "{\"name\":\"coefficients\",\"type\":\"f64\",\"len\":175",
                           "{\"name\":\"coefficients\",\"type\":\"f64\",\"len\":0"})
      EXPECT_TRUE(has(in)) << in;
    EXPECT_TRUE(has("\"path\":\"" + build + "\"")) << j;
    EXPECT_LT(j.find("\"name\":\"S\""), j.find("\"name\":\"K\""));
    EXPECT_LT(j.find("\"name\":\"K\""), j.find("\"name\":\"T\""));
    EXPECT_LT(j.find("\"name\":\"sigma\""), j.find("\"name\":\"is_call\""));
  });
}
