// Round trips through the exports: quotes priced by kr_price_american at a known volatility
// come back as that volatility, with the sensitivities of the price exports at the result.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "american/alo.h"
#include "common/bits.h"
#include "common/builds.h"
#include "iv_common.h"

namespace {

using ivtest::Batch;

struct Outcome {
  int exact = 0, flat = 0, at_intrinsic = 0, boundary = 0;
};

// Checks one option's result against what its quote allows: no volatility information (status 1
// or a flat price, status 6), a scheme boundary at sigma* (the price function jumps there, so the
// quote is matched in price), or status 0 with sigma* to 1e-8 relative (or to what the price
// tolerance permits at a tiny vega).
void check_option(const Batch& b, int64_t i, int32_t method, int32_t accuracy, double sigma, int32_t st,
                  double vega_star, Outcome* out, const std::string& where) {
  const double scale = std::fmax(b.S[i], b.K[i]);
  const double intrinsic = std::fmax(b.call[i] ? b.S[i] - b.K[i] : b.K[i] - b.S[i], 0.0);
  const double s0 = b.sigma[i];
  const std::string what = where + " option " + std::to_string(i) + " sigma* " + std::to_string(s0);
  if (b.price[i] - intrinsic <= 4e-12 * scale) {
    EXPECT_EQ(st, 1) << what;
    EXPECT_TRUE(krtest::is_canonical_nan(sigma)) << what;
    ++out->at_intrinsic;
    return;
  }
  const double flatness = std::fabs(vega_star) * s0 / (1e-7 * scale);
  if (flatness < 10.0) {  // near or below the flat threshold: either outcome is right
    EXPECT_TRUE(st == 0 || st == 6) << what << " status " << st;
    if (st == 6) {
      EXPECT_TRUE(krtest::is_canonical_nan(sigma)) << what;
      ++out->flat;
    }
    return;
  }
  ASSERT_EQ(st, 0) << what;
  const bool jump = method != 1 && kr::select_alo_scheme(b.call[i], accuracy, s0 * (1 - 1e-6), b.r[i], b.q[i], b.T[i]) !=
                                      kr::select_alo_scheme(b.call[i], accuracy, s0 * (1 + 1e-6), b.r[i], b.q[i], b.T[i]);
  if (jump) {
    ++out->boundary;
    return;  // matched in price below
  }
  const double allowed = std::fmax(1e-8, 100 * 4e-12 * scale / (std::fabs(vega_star) * s0));
  EXPECT_LE(std::fabs(sigma - s0), allowed * s0) << what << " got " << sigma;
  ++out->exact;
}

void round_trip(int32_t method, int32_t accuracy, const std::string& build) {
  Batch b = ivtest::round_trip_grid();
  const kr_american_options o = ivtest::options(method, accuracy, 0, 0, method == 1 ? 3 : 2);
  b.price_at_sigma(&o);
  const int64_t n = b.n();
  std::vector<double> sigma(n), planes(3 * n), ref(9 * n), tree_planes(2 * n), p_star(n), g_star(2 * n), p_back(n);
  std::vector<int32_t> st(n, -1);
  ASSERT_EQ(kr_iv_american_status(n, b.price.data(), b.S.data(), b.K.data(), b.T.data(), b.r.data(), b.q.data(),
                                  b.call.data(), sigma.data(), planes.data(), st.data(), &o),
            0);
  // Vega at sigma* decides how much the quote says about the volatility.
  kr_price_american(n, b.S.data(), b.K.data(), b.T.data(), b.r.data(), b.q.data(), b.sigma.data(), b.call.data(),
                    p_star.data(), g_star.data(), &o);
  // The sensitivities of the price exports at the returned volatility (NaN stays NaN).
  std::vector<double> at(n);
  for (int64_t i = 0; i < n; ++i) at[i] = st[i] == 0 ? sigma[i] : b.sigma[i];
  kr_greeks_american_alo(n, b.S.data(), b.K.data(), b.T.data(), b.r.data(), b.q.data(), at.data(), b.call.data(),
                         accuracy, ref.data());
  kr_price_american(n, b.S.data(), b.K.data(), b.T.data(), b.r.data(), b.q.data(), at.data(), b.call.data(),
                    p_back.data(), tree_planes.data(), &o);

  Outcome out;
  const std::string where = build + " method " + std::to_string(method) + " accuracy " + std::to_string(accuracy);
  for (int64_t i = 0; i < n; ++i) {
    check_option(b, i, method, accuracy, sigma[i], st[i], g_star[i], &out, where);
    if (st[i] != 0) {
      for (int p = 0; p < 3; ++p) EXPECT_TRUE(krtest::is_canonical_nan(planes[p * n + i])) << where << " " << i;
      continue;
    }
    // Priced back at the result, the quote is met to the bracketing search's acceptance.
    EXPECT_LE(std::fabs(p_back[i] - b.price[i]), 25 * 4e-12 * std::fmax(b.S[i], b.K[i]) + 1e-9 * std::fabs(g_star[i]) * b.sigma[i])
        << where << " option " << i;
    auto near = [](double a, double ref_value, double tol) {
      return std::fabs(a - ref_value) <= tol * std::fmax(1.0, std::fabs(ref_value));
    };
    if (method != 1) {
      // Vega to 1e-7. Volga and ultima come from the boundary's volatility coefficients, whose
      // Newton passes stop once they move by less than 0.001: on the road of schemes 0, 2 and 6,
      // which ends with one pass from a boundary carried over from scheme 1, that leaves them
      // to about 1e-4 and 2e-3.
      const double tol2 = accuracy == 1 ? 1e-7 : 1e-4, tol3 = accuracy == 1 ? 1e-7 : 2e-3;
      EXPECT_TRUE(near(planes[i], ref[9 * i + 3], 1e-7)) << where << " vega " << i << ": " << planes[i] << " vs " << ref[9 * i + 3];
      EXPECT_TRUE(near(planes[n + i], ref[9 * i + 4], tol2)) << where << " volga " << i << ": " << planes[n + i] << " vs " << ref[9 * i + 4];
      EXPECT_TRUE(near(planes[2 * n + i], ref[9 * i + 5], tol3)) << where << " ultima " << i << ": " << planes[2 * n + i] << " vs " << ref[9 * i + 5];
    } else {
      // The tree's root finder of order 3 gives the first two derivatives.
      EXPECT_TRUE(near(planes[i], tree_planes[i], 1e-7)) << where << " tree vega " << i << ": " << planes[i] << " vs " << tree_planes[i];
      EXPECT_TRUE(near(planes[n + i], tree_planes[n + i], 1e-7)) << where << " tree volga " << i << ": " << planes[n + i] << " vs " << tree_planes[n + i];
      EXPECT_TRUE(krtest::is_canonical_nan(planes[2 * n + i])) << where << " " << i;
    }
  }
  // Most of the grid carries volatility information.
  EXPECT_GT(out.exact + out.boundary, static_cast<int>(0.85 * static_cast<double>(n))) << where;

  // The other builds give the same bits, on every fifth option of the grid.
  const std::string best = kr_cpu_path();
  ivtest::for_builds([&](const std::string& other) {
    if (other == best) return;
    Batch sub;
    std::vector<int64_t> pick;
    for (int64_t i = 0; i < n; i += 5) {
      pick.push_back(i);
      sub.add(b.call[i], b.S[i], b.K[i], b.T[i], b.r[i], b.q[i], b.sigma[i], b.price[i]);
    }
    const int64_t m = sub.n();
    std::vector<double> sig2(m), planes2(3 * m);
    std::vector<int32_t> st2(m);
    ASSERT_EQ(kr_iv_american_status(m, sub.price.data(), sub.S.data(), sub.K.data(), sub.T.data(), sub.r.data(),
                                    sub.q.data(), sub.call.data(), sig2.data(), planes2.data(), st2.data(), &o),
              0);
    for (int64_t k = 0; k < m; ++k) {
      const int64_t i = pick[k];
      EXPECT_BITEQ(sig2[k], sigma[i]) << where << " vs " << other << " option " << i;
      EXPECT_EQ(st2[k], st[i]) << where << " vs " << other << " option " << i;
      for (int p = 0; p < 3; ++p) EXPECT_BITEQ(planes2[p * m + k], planes[p * n + i]) << other << " option " << i;
    }
  });
  kr_set_cpu_path(best.c_str());
}

// The whole grid on the best build; every build on a part of it, bit for bit.
TEST(IvRoundTrip, AloEveryAccuracy) {
  kr_set_cpu_path("auto");
  for (int32_t accuracy = 0; accuracy < 3; ++accuracy) {
    if (ivtest::kLight && accuracy == 2) continue;  // the 32-node schemes are slow under the sanitizers
    round_trip(0, accuracy, kr_cpu_path());
  }
  kr_set_cpu_path("auto");
}

TEST(IvRoundTrip, TreeAgainstItsOwnPrice) {
  kr_set_cpu_path("auto");
  round_trip(1, 0, kr_cpu_path());
  kr_set_cpu_path("auto");
}

}  // namespace
