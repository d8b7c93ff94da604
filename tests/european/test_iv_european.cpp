// kr_iv_european and kr_iv_european_spot against mpmath quotes, their bounds and refusals,
// batch independence, scale invariance and certificate records, in every build.
#include <gtest/gtest.h>
#include <korvane.h>

#include <dlfcn.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "certificates/record.h"
#include "common/bits.h"
#include "common/black_scholes.h"
#include "common/builds.h"
#include "european/fixtures.h"

namespace {

using krtest::bits;
using krtest::is_canonical_nan;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct Batch {
  std::vector<double> price, F, K, T;
  std::vector<int32_t> call;
  void add(double p, double f, double k, double t, int32_t c) {
    price.push_back(p);
    F.push_back(f);
    K.push_back(k);
    T.push_back(t);
    call.push_back(c);
  }
  int64_t n() const { return static_cast<int64_t>(price.size()); }
  // sigma and, when wanted, the six planes.
  void run(std::vector<double>& sigma, std::vector<double>* greeks = nullptr, const kr_iv_options* opt = nullptr) const {
    sigma.assign(price.size(), -1.0);
    if (greeks) greeks->assign(6 * price.size(), -1.0);
    ASSERT_EQ(kr_iv_european(n(), price.data(), F.data(), K.data(), T.data(), call.data(), sigma.data(),
                             greeks ? greeks->data() : nullptr, opt),
              0)
        << kr_last_error();
    EXPECT_STREQ(kr_last_error(), "");
  }
};

// The tolerance for Greek k of a forward quote: relative, with an absolute floor for volga and
// vanna, which cross zero where d1 or d2 does (there the inputs' own rounding decides).
double greek_scale(int k, double want, double F, double K, double T, double sigma) {
  const double s = sigma * std::sqrt(T), h = std::log(F / K) / s, t = 0.5 * s;
  const double phi1 = krtest::norm_pdf(h + t);
  double scale = std::fabs(want);
  if (k == 3) scale = std::max(scale, F * phi1 * std::sqrt(T) * (std::fabs(h) + t) * (std::fabs(h) + t) / sigma);
  if (k == 4) scale = std::max(scale, phi1 * (std::fabs(h) + t) / sigma);
  return scale;
}

}  // namespace

// The round trip of the grid (sigma* 0.001..5, T 1/365..10, ln(F/K) -3..3, calls and
// puts) and of random, far out-of-the-money and tiny-time-value quotes: each volatility within
// 1e-13 relative of the exact volatility of the rounded price, plus what four units in the last
// place of the price stand for (the attainable accuracy where the price hardly depends on
// sigma); within 1e-13 of sigma* itself wherever the price pins sigma* down that far; the Greeks
// within 1e-12 relative of mpmath's derivatives.
TEST(IvEuropean, RoundTripAgainstMpmath) {
  const auto& qs = krtest::forward_quotes();
  ASSERT_GT(qs.size(), 600u);
  Batch b;
  for (const auto& q : qs) b.add(q.price, q.F, q.K, q.T, q.call);
  const int64_t n = b.n();
  std::vector<double> ref;
  krtest::for_each_build([&](const std::string& build) {
    std::vector<double> sig, gr;
    b.run(sig, &gr);
    int solved = 0, pinned = 0, greeks_checked = 0;
    for (int64_t i = 0; i < n; ++i) {
      const auto& q = qs[i];
      SCOPED_TRACE(build + " case " + std::to_string(i) + " call " + std::to_string(q.call) + " F " + std::to_string(q.F) +
                   " K " + std::to_string(q.K) + " T " + std::to_string(q.T) + " sigma* " + std::to_string(q.sstar));
      if (q.kind == 0) {
        EXPECT_EQ(bits(sig[i]), bits(0.0));
        continue;
      }
      if (q.kind != 1) {
        EXPECT_TRUE(is_canonical_nan(sig[i])) << sig[i];
        for (int k = 0; k < 6; ++k) EXPECT_TRUE(is_canonical_nan(gr[k * n + i]));
        continue;
      }
      ++solved;
      const double att = krtest::price_ulp_in_sigma(q.price, q.vega);
      EXPECT_LE(std::fabs(sig[i] - q.sd), 1e-13 * q.sd + 4 * att) << sig[i] << " vs " << q.sd;
      if (4 * att <= 1e-14 * q.sstar) {
        ++pinned;
        EXPECT_LE(std::fabs(sig[i] - q.sstar), 1e-13 * q.sstar) << sig[i];
      }
      // The Greeks where sigma is known well enough for a first-order correction to sigma_d.
      if (4 * att > 1e-11 * q.sd) continue;
      ++greeks_checked;
      for (int k = 0; k < 6; ++k) {
        const double want = q.g[k] + q.dg[k] * (sig[i] - q.sd);
        const double got = gr[k * n + i];
        EXPECT_LE(std::fabs(got - want), 1e-12 * greek_scale(k, want, q.F, q.K, q.T, q.sd)) << "plane " << k << ": " << got << " vs " << want;
      }
    }
    EXPECT_GT(solved, 350);
    EXPECT_GT(pinned, 200);
    EXPECT_GT(greeks_checked, 240);
    // One set of bits for every build.
    if (ref.empty()) ref = sig;
    for (int64_t i = 0; i < n; ++i) EXPECT_EQ(bits(sig[i]), bits(ref[i])) << build << " case " << i;
  });
}

// Bounds and invalid inputs, one row each; status 0 throughout.
TEST(IvEuropean, BoundsAndInvalidInputs) {
  struct Row {
    const char* what;
    double price, F, K, T;
    int32_t call;
    double want;  // 0, NaN, or 1 for "a positive volatility"
  };
  const Row rows[] = {
      {"call at intrinsic", 20.0, 120.0, 100.0, 1.0, 1, 0.0},
      {"put at intrinsic", 20.0, 80.0, 100.0, 1.0, 0, 0.0},
      {"otm call at zero", 0.0, 80.0, 100.0, 1.0, 1, 0.0},
      {"otm put at minus zero", -0.0, 120.0, 100.0, 1.0, 0, 0.0},
      {"atm call at zero", 0.0, 100.0, 100.0, 1.0, 1, 0.0},
      {"call below intrinsic", 19.999, 120.0, 100.0, 1.0, 1, kNaN},
      {"put below intrinsic", 19.5, 80.0, 100.0, 1.0, 0, kNaN},
      {"call at F", 120.0, 120.0, 100.0, 1.0, 1, kNaN},
      {"call above F", 130.0, 120.0, 100.0, 1.0, 1, kNaN},
      {"put at K", 100.0, 80.0, 100.0, 1.0, 0, kNaN},
      {"put between F and K", 90.0, 80.0, 100.0, 1.0, 0, 1.0},
      {"call just below F", std::nextafter(120.0, 0.0), 120.0, 100.0, 1.0, 1, 1.0},
      {"negative price", -1.0, 100.0, 100.0, 1.0, 1, kNaN},
      {"NaN price", kNaN, 100.0, 100.0, 1.0, 1, kNaN},
      {"infinite price", kInf, 100.0, 100.0, 1.0, 1, kNaN},
      {"F zero", 5.0, 0.0, 100.0, 1.0, 1, kNaN},
      {"F negative", 5.0, -100.0, 100.0, 1.0, 1, kNaN},
      {"F infinite", 5.0, kInf, 100.0, 1.0, 0, kNaN},
      {"F NaN", 5.0, kNaN, 100.0, 1.0, 1, kNaN},
      {"K zero", 5.0, 100.0, 0.0, 1.0, 1, kNaN},
      {"K NaN", 5.0, 100.0, kNaN, 1.0, 0, kNaN},
      {"K infinite", 5.0, 100.0, kInf, 1.0, 0, kNaN},
      {"T zero", 5.0, 100.0, 100.0, 0.0, 1, kNaN},
      {"T negative", 5.0, 100.0, 100.0, -1.0, 1, kNaN},
      {"T infinite", 5.0, 100.0, 100.0, kInf, 1, kNaN},
      {"T NaN", 5.0, 100.0, 100.0, kNaN, 1, kNaN},
      {"is_call 2 is a call", 8.0, 100.0, 100.0, 1.0, 2, 1.0},
      {"is_call -1 is a call", 8.0, 100.0, 100.0, 1.0, -1, 1.0},
      {"time value below 2^-1022 sqrt(FK)", 1e-320, 1.0, 2.0, 1.0, 1, kNaN},
      {"F and K near the largest double", 1e306, 1.5e308, 1.6e308, 1.0, 1, 1.0},
      {"F and K near the smallest normal", 1e-309, 3e-308, 3.2e-308, 1.0, 1, 1.0},
  };
  Batch b;
  for (const Row& r : rows) b.add(r.price, r.F, r.K, r.T, r.call);
  krtest::for_each_build([&](const std::string& build) {
    std::vector<double> sig, gr;
    b.run(sig, &gr);
    const int64_t n = b.n();
    for (size_t i = 0; i < std::size(rows); ++i) {
      const Row& r = rows[i];
      if (std::isnan(r.want)) {
        EXPECT_TRUE(is_canonical_nan(sig[i])) << build << " " << r.what << ": " << sig[i];
        for (int k = 0; k < 6; ++k) EXPECT_TRUE(is_canonical_nan(gr[k * n + i])) << build << " " << r.what << " plane " << k;
      } else if (r.want == 0.0) {
        EXPECT_EQ(bits(sig[i]), bits(0.0)) << build << " " << r.what;
      } else {
        EXPECT_GT(sig[i], 0.0) << build << " " << r.what;
        EXPECT_LT(sig[i], kInf) << build << " " << r.what;
      }
    }
    // is_call 2 and -1 give the call's answer.
    EXPECT_EQ(bits(sig[26]), bits(sig[27]));
    // At sigma = 0 the planes hold their limits: the intrinsic slope, zero curvature and vega.
    const double want_itm_call[6] = {1, 0, 0, 0, 0, 0}, want_itm_put[6] = {-1, 0, 0, 0, 0, 0},
                 want_otm[6] = {0, 0, 0, 0, 0, 0};
    for (int k = 0; k < 6; ++k) {
      EXPECT_EQ(gr[k * n + 0], want_itm_call[k]) << build << " plane " << k;
      EXPECT_EQ(gr[k * n + 1], want_itm_put[k]) << build << " plane " << k;
      EXPECT_EQ(gr[k * n + 2], want_otm[k]) << build << " plane " << k;
    }
    // At the money: delta 1/2, infinite gamma, vega F sqrt(T/(2 pi)), vanna sqrt(T/(2 pi))/2.
    EXPECT_EQ(gr[0 * n + 4], 0.5);
    EXPECT_EQ(gr[1 * n + 4], kInf);
    EXPECT_NEAR(gr[2 * n + 4], 100.0 / std::sqrt(2 * M_PI), 1e-13);
    EXPECT_EQ(gr[3 * n + 4], 0.0);
    EXPECT_NEAR(gr[4 * n + 4], 0.5 / std::sqrt(2 * M_PI), 1e-15);
    EXPECT_EQ(gr[5 * n + 4], 0.0);
  });
}

// The answer for an option does not depend on the batch around it, its position, its lane
// mates or the Greek output; a hard case (deep out of the money, tiny time value, near the
// upper bound) stands among easy ones of other branches and regimes.
TEST(IvEuropean, ResultIndependentOfBatchAndPosition) {
  std::mt19937_64 rng(3);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  const auto& qs = krtest::forward_quotes();
  Batch big;
  const int64_t n = 100000;
  for (int64_t i = 0; i < n; ++i) {
    const auto& q = qs[static_cast<size_t>(u(rng) * static_cast<double>(qs.size())) % qs.size()];
    big.add(q.price, q.F, q.K, q.T, q.call);
  }
  krtest::for_each_build([&](const std::string& build) {
    std::vector<double> sig, gr, sig_plain;
    big.run(sig, &gr);
    big.run(sig_plain);
    for (int64_t i = 0; i < n; ++i) ASSERT_EQ(bits(sig[i]), bits(sig_plain[i])) << build << " " << i;
    for (int64_t i : {int64_t{0}, int64_t{1}, int64_t{3}, int64_t{7}, int64_t{511}, int64_t{512}, int64_t{513}, int64_t{4097},
                      int64_t{77777}, n - 1}) {
      Batch one;
      one.add(big.price[i], big.F[i], big.K[i], big.T[i], big.call[i]);
      std::vector<double> s1, g1;
      one.run(s1, &g1);
      EXPECT_EQ(bits(s1[0]), bits(sig[i])) << build << " position " << i;
      for (int k = 0; k < 6; ++k) EXPECT_EQ(bits(g1[k]), bits(gr[k * n + i])) << build << " position " << i << " plane " << k;
    }
  });
}

// The problem is homogeneous in (price, F, K): a power-of-two scale changes no bit, and sigma
// survives prices and forwards near the ends of the double range.
TEST(IvEuropean, ScaleInvariance) {
  const double base[][5] = {{7.9655674554058, 100.0, 100.0, 1.0, 1}, {0.5, 100.0, 130.0, 0.5, 1},
                            {31.0, 100.0, 130.0, 2.0, 0}, {1e-12, 100.0, 60.0, 0.25, 0}};
  for (const auto& r : base) {
    Batch b;
    for (int e : {0, -600, -300, -40, 40, 300, 600}) {
      const double s = std::ldexp(1.0, e);
      b.add(r[0] * s, r[1] * s, r[2] * s, r[3], static_cast<int32_t>(r[4]));
    }
    krtest::for_each_build([&](const std::string& build) {
      std::vector<double> sig;
      b.run(sig);
      EXPECT_GT(sig[0], 0.0);
      for (int64_t i = 1; i < b.n(); ++i) EXPECT_EQ(bits(sig[i]), bits(sig[0])) << build << " scale " << i;
    });
  }
}

TEST(IvEuropean, RefusalsAndOptions) {
  double p = 8.0, F = 100.0, K = 100.0, T = 1.0, sig = -1.0, g[6];
  int32_t c = 1;
  struct Row {
    const double *p, *F, *K, *T;
    const int32_t* c;
    double* s;
  } rows[] = {{nullptr, &F, &K, &T, &c, &sig}, {&p, nullptr, &K, &T, &c, &sig}, {&p, &F, nullptr, &T, &c, &sig},
              {&p, &F, &K, nullptr, &c, &sig}, {&p, &F, &K, &T, nullptr, &sig}, {&p, &F, &K, &T, &c, nullptr}};
  for (const Row& r : rows) {
    EXPECT_EQ(kr_iv_european(1, r.p, r.F, r.K, r.T, r.c, r.s, g, nullptr), -2);
    EXPECT_STREQ(kr_last_error(), "iv: NULL argument or n < 0");
  }
  EXPECT_EQ(kr_iv_european(-1, &p, &F, &K, &T, &c, &sig, nullptr, nullptr), -2);
  EXPECT_STREQ(kr_last_error(), "iv: NULL argument or n < 0");
  EXPECT_EQ(sig, -1.0);
  EXPECT_EQ(kr_iv_european(INT64_MAX / 4, &p, &F, &K, &T, &c, &sig, g, nullptr), -2);
  EXPECT_STREQ(kr_last_error(), "iv: n too large");
  EXPECT_EQ(kr_iv_european(0, &p, &F, &K, &T, &c, &sig, nullptr, nullptr), 0);
  EXPECT_STREQ(kr_last_error(), "");
  EXPECT_EQ(sig, -1.0);

  // max_evals: 0 and below mean 3; one step is not yet converged for a hard quote; a huge
  // count stops where the default does.
  Batch b;
  for (const auto& q : krtest::forward_quotes())
    if (q.kind == 1) b.add(q.price, q.F, q.K, q.T, q.call);
  std::vector<double> s_def, s0, sm, s3, s1, sbig;
  const kr_iv_options o0{0, 0}, om{-5, 0}, o3{3, 0}, o1{1, 0}, obig{1 << 30, 0};
  b.run(s_def);
  b.run(s0, nullptr, &o0);
  b.run(sm, nullptr, &om);
  b.run(s3, nullptr, &o3);
  b.run(s1, nullptr, &o1);
  b.run(sbig, nullptr, &obig);
  int differ = 0;
  for (int64_t i = 0; i < b.n(); ++i) {
    EXPECT_EQ(bits(s0[i]), bits(s_def[i]));
    EXPECT_EQ(bits(sm[i]), bits(s_def[i]));
    EXPECT_EQ(bits(s3[i]), bits(s_def[i]));
    EXPECT_EQ(bits(sbig[i]), bits(s_def[i]));
    differ += bits(s1[i]) != bits(s_def[i]);
  }
  EXPECT_GT(differ, 10);
}

// "iv_european" with its parameters, digests and the kernel set's name; nothing for a failed
// call or inside another export; the spot variant records itself only.
TEST(IvEuropean, CertificateRecords) {
  const double p[2] = {8.0, 3.0}, F[2] = {100.0, 100.0}, K[2] = {100.0, 110.0}, T[2] = {1.0, 0.5};
  const double S[2] = {100.0, 100.0}, r[2] = {0.03, 0.03}, q[2] = {0.01, 0.0};
  const int32_t c[2] = {1, 0};
  double sig[2], g[12];
  ASSERT_EQ(kr_cert_begin(), 0);
  ASSERT_EQ(kr_iv_european(2, p, F, K, T, c, sig, g, nullptr), 0);
  const kr_iv_options o{2, 1};
  ASSERT_EQ(kr_iv_european(2, p, F, K, T, c, sig, nullptr, &o), 0);
  EXPECT_EQ(kr_iv_european(-1, p, F, K, T, c, sig, nullptr, nullptr), -2);
  {
    kr::CertNestScope nest;
    ASSERT_EQ(kr_iv_european(2, p, F, K, T, c, sig, nullptr, nullptr), 0);
  }
  ASSERT_EQ(kr_iv_european_spot(2, p, S, K, T, r, q, c, sig, g, nullptr), 0);
  int64_t len = 0;
  ASSERT_EQ(kr_cert_end(nullptr, 0, &len), -2);
  std::string j(static_cast<size_t>(len) + 1, '\0');
  ASSERT_EQ(kr_cert_end(j.data(), len + 1, nullptr), 0);
  auto count = [&](const std::string& part) {
    size_t at = 0, k = 0;
    while ((at = j.find(part, at)) != std::string::npos) ++k, ++at;
    return k;
  };
  const std::string path = std::string("\"path\":\"") + kr_cpu_path() + "\"";
  EXPECT_EQ(count("\"name\":\"iv_european\",\"n\":2,\"params\":{\"max_evals\":3,\"greeks\":1}"), 1u) << j;
  EXPECT_EQ(count("\"name\":\"iv_european\",\"n\":2,\"params\":{\"max_evals\":2,\"greeks\":0}"), 1u) << j;
  EXPECT_EQ(count("\"name\":\"iv_european\""), 2u) << j;
  EXPECT_EQ(count("\"name\":\"iv_european_spot\",\"n\":2,\"params\":{\"max_evals\":3,\"greeks\":1}"), 1u) << j;
  for (const char* a : {"\"name\":\"price\"", "\"name\":\"K\"", "\"name\":\"T\"", "\"name\":\"sigma\"", "\"name\":\"greeks\""})
    EXPECT_EQ(count(a), 3u) << a;
  EXPECT_EQ(count("\"name\":\"F\""), 2u);
  EXPECT_EQ(count("{\"name\":\"is_call\",\"type\":\"i32\",\"len\":2"), 3u) << j;
  EXPECT_EQ(count("{\"name\":\"greeks\",\"type\":\"f64\",\"len\":12"), 2u) << j;
  EXPECT_EQ(count("{\"name\":\"greeks\",\"type\":\"i32\",\"len\":0"), 1u) << j;  // absent
  EXPECT_EQ(count("\"name\":\"S\""), 1u);
  EXPECT_EQ(count("\"name\":\"r\""), 1u);
  EXPECT_EQ(count(path), 3u) << j;
}

// The exports as a user reaches them: through dlopen of libkorvane.so, with the same bits as
// the library linked into this test.
TEST(IvEuropean, ExportedThroughTheSharedLibrary) {
  void* lib = dlopen(KR_LIB_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  using Iv = kr_status (*)(int64_t, const double*, const double*, const double*, const double*, const int32_t*, double*,
                           double*, const kr_iv_options*);
  using Spot = kr_status (*)(int64_t, const double*, const double*, const double*, const double*, const double*,
                             const double*, const int32_t*, double*, double*, const kr_iv_options*);
  auto iv = reinterpret_cast<Iv>(dlsym(lib, "kr_iv_european"));
  auto spot = reinterpret_cast<Spot>(dlsym(lib, "kr_iv_european_spot"));
  auto set_path = reinterpret_cast<kr_status (*)(const char*)>(dlsym(lib, "kr_set_cpu_path"));
  ASSERT_NE(iv, nullptr);
  ASSERT_NE(spot, nullptr);
  ASSERT_NE(set_path, nullptr);
  const double p[3] = {8.0, 0.3, 25.0}, F[3] = {100.0, 100.0, 100.0}, K[3] = {100.0, 130.0, 80.0}, T[3] = {1.0, 0.2, 2.0};
  const double r[3] = {0.02, 0.02, 0.02}, q[3] = {0.0, 0.01, 0.03};
  const int32_t c[3] = {1, 1, 0};
  double a[3], b[3], ga[18], gb[18];
  krtest::for_each_shared_build([&](const std::string& build) {
    ASSERT_EQ(set_path(build.c_str()), 0);
    ASSERT_EQ(iv(3, p, F, K, T, c, a, ga, nullptr), 0);
    ASSERT_EQ(kr_iv_european(3, p, F, K, T, c, b, gb, nullptr), 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(bits(a[i]), bits(b[i])) << build;
    for (int i = 0; i < 18; ++i) EXPECT_EQ(bits(ga[i]), bits(gb[i])) << build;
    ASSERT_EQ(spot(3, p, F, K, T, r, q, c, a, ga, nullptr), 0);
    ASSERT_EQ(kr_iv_european_spot(3, p, F, K, T, r, q, c, b, gb, nullptr), 0);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(bits(a[i]), bits(b[i])) << build;
    EXPECT_EQ(iv(-1, p, F, K, T, c, a, nullptr, nullptr), -2);
  });
  set_path("auto");
}
