// The ALO scheme rows, node tables and scheme rule.
#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

#include "american/alo.h"
#include "american/alo_tables.h"
#include "american/drivers.h"
#include "common/bits.h"

using namespace kr;

namespace {
double row_sum(const double* w, int n1) {
  double s = 0.0;
  for (int j = 0; j < n1; ++j) s += w[j];
  return s;
}
}  // namespace

TEST(AloTables, SchemeRowsMatchTheirLevels) {
  const alo_tables* t = alo_node_tables();
  ASSERT_EQ(t, alo_node_tables());  // built once
  const int expectP[7] = {96, 48, 192, 144, 96, 192, 96};
  for (int s = 0; s < 7; ++s) {
    const alo_scheme_row& row = alo_scheme_params[s];
    const alo_scheme_tables& tb = t->scheme[s];
    EXPECT_EQ(tb.n, row.n) << s;
    EXPECT_EQ(tb.l, row.l) << s;
    EXPECT_EQ(tb.P, expectP[s]) << s;
    EXPECT_EQ(tb.log_form, 0);
    EXPECT_EQ(row.full_jacobian, 1);
    EXPECT_EQ(row.min_newton, 2);
    EXPECT_EQ(row.guess_order, 6);
  }
  // Density form with tol on stage 1 for 0..2, distribution form with tol_sweep 1e-8 for 3..6.
  EXPECT_EQ(alo_scheme_params[1].tol, 1e-9);
  EXPECT_EQ(alo_scheme_params[2].tol, 1e-13);
  EXPECT_EQ(alo_scheme_params[3].tol_sweep, 1e-8);
  EXPECT_EQ(alo_scheme_params[0].distribution_form, 0);
  EXPECT_EQ(alo_scheme_params[6].distribution_form, 1);
  EXPECT_EQ(alo_scheme_params[5].max_sweeps, 100);
  // Levels are shared: schemes 0, 4, 6 view L16; 2 and 5 view L32.
  EXPECT_EQ(t->scheme[0].qinterp, t->scheme[4].qinterp);
  EXPECT_EQ(t->scheme[0].qinterp, t->scheme[6].qinterp);
  EXPECT_EQ(t->scheme[2].pm_interp, t->scheme[5].pm_interp);
  EXPECT_EQ(t->coarse_interp[1], nullptr);
  EXPECT_EQ(t->coarse_interp[3], nullptr);
  EXPECT_EQ(t->coarse_interp[4], nullptr);
  EXPECT_EQ(t->coarse_interp[5], nullptr);
  EXPECT_NE(t->coarse_interp[0], nullptr);
  EXPECT_NE(t->coarse_interp[2], nullptr);
  EXPECT_EQ(t->coarse_interp[0], t->coarse_interp[6]);
}

TEST(AloTables, NodesAndFractions) {
  for (int n : {8, 16, 24, 32}) {
    alo_level L;
    alo_level_build(L, n, 2 * n, 4 * n, 7);
    EXPECT_EQ(L.x[0], -1.0);
    EXPECT_EQ(L.x[n], 1.0);
    EXPECT_EQ(L.x[n / 2], 0.0);
    EXPECT_EQ(L.tau_frac[0], 0.0);
    EXPECT_EQ(L.tau_frac[n], 1.0);
    EXPECT_EQ(L.sqrt_frac[n / 2], 0.5);
    EXPECT_EQ(L.tau_frac[n / 2], 0.25);
    for (int j = 1; j <= n; ++j) {
      EXPECT_LT(L.x[j - 1], L.x[j]);
      // Chebyshev-Lobatto nodes -cos(j pi / n), within a few ulps of the platform cosine.
      EXPECT_NEAR(L.x[j], -std::cos(M_PI * j / n), 4e-16) << n << " " << j;
    }
    // Every interpolation row reproduces a constant.
    const int n1 = n + 1;
    for (int r = 0; r < n * L.l; ++r) EXPECT_NEAR(row_sum(&L.qinterp[r * n1], n1), 1.0, 1e-14);
    for (int k = 0; k < L.view.P; ++k) EXPECT_NEAR(row_sum(&L.pm_interp[k * n1], n1), 1.0, 1e-14);
    // The premium weights integrate 1 over the time from now in [0, 1].
    double w = 0.0;
    for (int k = 0; k < L.view.P; ++k) w += L.pm_weight[k];
    EXPECT_NEAR(w, 1.0, 1e-14);
  }
  const alo_tables* t = alo_node_tables();
  for (int s : {0, 2}) {
    const int n = t->scheme[s].n;
    for (int j = 0; j <= n; ++j) EXPECT_NEAR(row_sum(t->coarse_interp[s] + 9 * j, 9), 1.0, 1e-14);
  }
}

TEST(AloTables, BarycentricRowAtANodeIsOneHot) {
  alo_level L;
  alo_level_build(L, 8, 16, 32, 7);
  std::vector<double> w(9);
  alo_barycentric(L.x.data(), 8, L.x[3], w.data());
  for (int j = 0; j <= 8; ++j) EXPECT_EQ(w[j], j == 3 ? 1.0 : 0.0);
  // Interpolation is exact for polynomials of degree <= n: here z^5 - z.
  const double z = 0.3141;
  alo_barycentric(L.x.data(), 8, z, w.data());
  double p = 0.0;
  for (int j = 0; j <= 8; ++j) p += w[j] * (std::pow(L.x[j], 5) - L.x[j]);
  EXPECT_NEAR(p, std::pow(z, 5) - z, 1e-15);
}

TEST(AloTables, GaussLegendre) {
  std::vector<double> x, w;
  gauss_legendre(0, x, w);
  EXPECT_TRUE(x.empty() && w.empty());
  for (int N : {1, 2, 5, 16, 32, 64, 128}) {
    gauss_legendre(N, x, w);
    ASSERT_EQ(static_cast<int>(x.size()), N);
    EXPECT_NEAR(std::accumulate(w.begin(), w.end(), 0.0), 2.0, 8e-15) << N;
    for (int i = 0; i < N; ++i) {
      if (N % 2 == 0) {
        EXPECT_EQ(x[N - 1 - i], -x[i]);
      }
      if (i) {
        EXPECT_LT(x[i - 1], x[i]);
      }
    }
    // Exact for polynomials of degree 2N - 1: the integral of z^(2N-2) is 2/(2N-1).
    double s = 0.0;
    for (int i = 0; i < N; ++i) s += w[i] * std::pow(x[i], 2 * N - 2);
    EXPECT_NEAR(s, 2.0 / (2 * N - 1), 1e-13) << N;
  }
  gauss_legendre(2, x, w);
  EXPECT_NEAR(x[1], 1.0 / std::sqrt(3.0), 2e-16);
}

TEST(AloTables, EngineCosine) {
  EXPECT_EQ(alo_cos_quarter(0.0), 1.0);
  for (double a = 0.0; a < 4.0; a += 0.0625) {
    const long double ref = std::cos(static_cast<long double>(a) * 3.14159265358979323846264338327950288L / 2);
    EXPECT_NEAR(alo_cos_quarter(a), static_cast<double>(ref), 4e-16) << a;
  }
}

TEST(AloScheme, Rule) {
  struct Case {
    int call, acc;
    double sigma, r, q, T;
    int scheme;
  } cases[] = {
      {0, 0, 0.2, 0.03, 0.0, 0.75, 3},     // regime bounds are inclusive
      {0, 1, 0.2, 0.03, 0.0, 0.75, 4},
      {0, 2, 0.2, 0.03, 0.0, 0.75, 5},
      {0, 0, 0.25, 0.25, 0.0, 0.1, 3},     // r - q == 4 sigma^2 exactly
      {0, 0, 0.3, 0.05, 0.05, 1.0, 6},     // r == q
      {0, 0, 0.3, 0.02, 0.0, 1.0, 0},
      {0, 2, 0.3, 0.02, 0.0, 1.0, 2},
      {0, 2, 0.3, 0.05, 0.05, 1.0, 6},
      {0, 1, 0.3, 0.05, 0.05, 1.0, 1},
      {0, 1, NAN, 0.05, 0.0, 1.0, 1},
      {1, 0, 0.3, 0.0, 0.4, 0.5, 3},       // a call's carry is q - r
      {0, 0, 0.3, 0.0, 0.4, 0.5, 0},
      {0, 0, 0.2001, 0.05, 0.0, 1.0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(select_alo_scheme(c.call, c.acc, c.sigma, c.r, c.q, c.T), c.scheme)
        << c.call << " " << c.acc << " " << c.sigma << " " << c.r << " " << c.q << " " << c.T;
  }
  EXPECT_TRUE(alo_scheme_test(0.2, 0.03, 0.0, 0.75));
  EXPECT_FALSE(alo_scheme_test(NAN, 0.03, 0.0, 0.75));
}

TEST(AloDrivers, BucketOrderCountsNaNAsInfinity) {
  const double nan = std::nan("");
  const double T[] = {1.0, nan, 0.5, 1.0, INFINITY, 1.0};
  const double q[] = {0.0, 0.0, 0.0, 0.0, 0.0, nan};
  const double r[] = {0.02, 0.0, 0.0, 0.01, 0.0, 0.0};
  const double s[] = {0.2, 0.0, 0.0, 0.2, 0.0, 0.0};
  std::vector<int64_t> idx{0, 1, 2, 3, 4, 5};
  kr::bucket_order(idx, T, q, r, s);
  // T = 0.5 first; among T = 1: q = 0 (r 0.01 then 0.02) before q = NaN; NaN and +inf T tie, by index.
  EXPECT_EQ(idx, (std::vector<int64_t>{2, 3, 0, 5, 1, 4}));
}

namespace {
struct Span {
  int64_t start, count;
};
std::vector<Span>* g_spans;
void record_span(void*, int64_t start, int64_t count) { g_spans->push_back({start, count}); }
}  // namespace

TEST(AloDrivers, BatchCutsIntoChunks) {
  std::vector<Span> spans;
  g_spans = &spans;
  kr::aloctx c{};
  kr::slot_batch(record_span, &c, 0, 1, 64);
  kr::slot_batch(record_span, &c, -3, 1, 64);
  EXPECT_TRUE(spans.empty());
  kr::slot_batch(record_span, &c, 65, 1, 64);
  ASSERT_EQ(spans.size(), 2u);
  EXPECT_EQ(spans[0].start, 0);
  EXPECT_EQ(spans[0].count, 64);
  EXPECT_EQ(spans[1].start, 64);
  EXPECT_EQ(spans[1].count, 1);
  EXPECT_EQ(kr::alo_chunk(3), 8);
  EXPECT_EQ(kr::alo_chunk(6), 64);
}
