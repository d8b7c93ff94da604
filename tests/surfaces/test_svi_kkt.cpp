// The constrained inner fit against its slow path: every set of one, two or three active
// constraints solved as its own full KKT system by plain Gaussian elimination, the first
// feasible point of least residual kept. Over slices whose weights put the normal equations'
// pivots above, at and below the constraint rows' unit entries, where the kernels stop taking the
// first columns' elimination once for all sets, under every build, bit for bit.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <string>
#include <vector>

#include "calibration/surfaces/linear_solve.h"
#include "calibration/surfaces/svi_fit.h"
#include "common/builds.h"

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// row . (a, d, c) <= bound: c >= 0, c <= 4 sigma, d <= c, -d <= c, c + d <= 4 sigma,
// c - d <= 4 sigma, a >= 0, a <= v_max.
constexpr double kRow[8][3] = {{0, 0, -1}, {0, 0, 1}, {0, 1, -1}, {0, -1, -1},
                               {0, 1, 1},  {0, -1, 1}, {-1, 0, 0}, {1, 0, 0}};

struct Fit {
  double Q;
  double x[3];
  int pivot_rows_from_constraints;  // sets whose first three pivots include a constraint row; -1: free
  int shared_columns;               // the first column any set pivots on a constraint row (3: none)
};

// The slow path; the sums in quote order, as the kernels take them.
Fit slow_inner_fit(const kr::SviSlice& sl, double m, double sigma) {
  double S[10] = {};
  for (int64_t i = 0; i < sl.n; ++i) {
    const double y = (sl.k[i] - m) / sigma, z = std::sqrt(y * y + 1.0), u = sl.u ? sl.u[i] : 1.0, v = sl.v[i];
    const double t[10] = {u, u * y, u * z, u * (y * y), u * (y * z), u * (z * z), u * v, u * (y * v), u * (z * v),
                          u * (v * v)};
    for (int j = 0; j < 10; ++j) S[j] = S[j] + t[j];
  }
  const double M[3][3] = {{S[0], S[1], S[2]}, {S[1], S[3], S[4]}, {S[2], S[4], S[5]}};
  const double r[3] = {S[6], S[7], S[8]};
  const double bound[8] = {0, 4 * sigma, 0, 0, 4 * sigma, 4 * sigma, 0, sl.v_max};
  double lim[8];
  for (int j = 0; j < 8; ++j) lim[j] = bound[j] + (std::fabs(bound[j]) + 1.0) * 1e-12;
  auto feasible = [&](const double* x) {
    const double a = x[0], d = x[1], c = x[2];
    return (a - a) == 0 && (d - d) == 0 && (c - c) == 0 && -c <= lim[0] && c <= lim[1] && d - c <= lim[2] &&
           (-d) - c <= lim[3] && d + c <= lim[4] && (-d) + c <= lim[5] && -a <= lim[6] && a <= lim[7];
  };
  auto residual = [&](const double* x) {
    const double a = x[0], d = x[1], c = x[2];
    return S[9] - 2.0 * a * S[6] - 2.0 * d * S[7] - 2.0 * c * S[8] + a * a * S[0] + d * d * S[3] + c * c * S[5] +
           2.0 * a * d * S[1] + 2.0 * a * c * S[2] + 2.0 * d * c * S[4];
  };
  auto usable = [](double p) { return !(p < 1e-300); };
  Fit out{kInf, {0, 0, 0}, 0, 3};
  {
    double A[6][6] = {}, b[6] = {}, x[6];
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) A[i][j] = M[i][j];
      b[i] = r[i];
    }
    if (kr::gauss_solve<6>(A, b, x, 3, usable) && feasible(x)) return {residual(x), {x[0], x[1], x[2]}, -1, 3};
  }
  auto opposite = [](int p, int q) {
    return kRow[p][0] == -kRow[q][0] && kRow[p][1] == -kRow[q][1] && kRow[p][2] == -kRow[q][2];
  };
  auto solve = [&](const std::vector<int>& set) {
    const int N = 3 + static_cast<int>(set.size());
    double A[6][6] = {}, b[6] = {}, x[6];
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) A[i][j] = 2.0 * M[i][j];
      b[i] = 2.0 * r[i];
    }
    for (size_t q = 0; q < set.size(); ++q) {
      for (int j = 0; j < 3; ++j) A[3 + q][j] = A[j][3 + q] = kRow[set[q]][j];
      b[3 + q] = bound[set[q]];
    }
    // Which rows the first three pivots come from (the same rule: the largest, the earlier on ties).
    {
      double B[6][6];
      for (int i = 0; i < N; ++i)
        for (int j = 0; j < N; ++j) B[i][j] = A[i][j];
      int id[6] = {0, 1, 2, 3, 4, 5};
      for (int c = 0; c < 3; ++c) {
        int p = c;
        for (int q = c + 1; q < N; ++q)
          if (std::fabs(B[q][c]) > std::fabs(B[p][c])) p = q;
        if (id[p] >= 3 || std::fabs(B[p][c]) < 1e-300) {
          ++out.pivot_rows_from_constraints;
          out.shared_columns = std::min(out.shared_columns, c);
          break;
        }
        for (int j = 0; j < N; ++j) std::swap(B[c][j], B[p][j]);
        std::swap(id[c], id[p]);
        for (int q = c + 1; q < N; ++q) {
          const double f = B[q][c] / B[c][c];
          for (int j = c + 1; j < N; ++j) B[q][j] = B[q][j] - f * B[c][j];
        }
      }
    }
    if (!kr::gauss_solve<6>(A, b, x, N, usable) || !feasible(x)) return;
    const double Q = residual(x);
    if (Q < out.Q) out = {Q, {x[0], x[1], x[2]}, out.pivot_rows_from_constraints, out.shared_columns};
  };
  for (int p = 0; p < 8; ++p) solve({p});
  for (int p = 0; p < 8; ++p)
    for (int q = p + 1; q < 8; ++q)
      if (!opposite(p, q)) solve({p, q});
  for (int p = 0; p < 8; ++p)
    for (int q = p + 1; q < 8; ++q)
      for (int s = q + 1; s < 8; ++s)
        if (!opposite(p, q) && !opposite(p, s) && !opposite(q, s)) solve({p, q, s});
  return out;
}

struct Case {
  const char* what;
  std::vector<double> k, v, u;
  double m, log_sigma_lo, log_sigma_hi;
};

}  // namespace

TEST(SviInnerFit, EqualsEverySetSolvedAlone) {
  // k = 0, +-0.75 at sigma 1: y, z = sqrt(y^2 + 1) and the sums are exact, and 2 Sz (the largest
  // first pivot) is 1 with u0 = 0.1875: the tie with the unit entries of the a rows.
  auto tie = [](double u0) {
    return Case{"tie", {-0.75, -0.75, 0.0, 0.75, 0.75}, {0.04, 0.04, 0.001, 0.04, 0.04},
                {0.0625, 0.0625, u0, 0.0625, 0.0625}, 0.0, 0.0, 0.0};
  };
  std::vector<Case> cases;
  for (double u0 : {0.1875, std::nextafter(0.1875, 0.0), std::nextafter(0.1875, 1.0), 0.1, 0.3}) cases.push_back(tie(u0));
  // A steep right wing and a dip: the slope, wing and level bounds bind over the (m, sigma)
  // sweep, with weights from tiny (every pivot a constraint row) to large (none).
  const std::vector<double> k{-0.6, -0.45, -0.3, -0.15, 0.0, 0.15, 0.3, 0.45, 0.6};
  std::vector<double> wing, dip;
  for (double x : k) {
    wing.push_back(0.03 + 3.0 * (0.5 * x + std::sqrt(x * x + 0.04)));
    dip.push_back(0.002 + 0.3 * x * x - 0.2 * x);
  }
  for (double scale : {1e-4, 1e-2, 0.05, 0.2, 1.0, 30.0}) {
    std::vector<double> u;
    for (size_t i = 0; i < k.size(); ++i) u.push_back(scale * (1.0 + 0.25 * (i % 3)));
    cases.push_back({"wing", k, wing, u, 0.0, -4.0, 0.6});
    cases.push_back({"dip", k, dip, u, 0.1, -4.0, 0.6});
  }
  krtest::for_each_build([&](const std::string& build) {
    int shared_all = 0, constraint_pivot = 0;  // constrained points: no set, some sets pivot on a constraint row
    int shared_columns[4] = {0, 0, 0, 0};      // constrained points by the columns all sets eliminate alike
    for (const Case& c : cases) {
      double vmax = 0;
      for (double x : c.v) vmax = std::max(vmax, x);
      const kr::SviSlice sl{c.k.data(), c.v.data(), c.u.data(), static_cast<int64_t>(c.k.size()), vmax,
                            c.k.front(), c.k.back()};
      for (int i = -3; i <= 3; ++i)
        for (int j = 0; j <= 12; ++j) {
          const double m = c.m + 0.1 * i;
          const double sigma = c.log_sigma_lo == c.log_sigma_hi
                                   ? std::exp(c.log_sigma_lo)
                                   : std::exp(c.log_sigma_lo + (c.log_sigma_hi - c.log_sigma_lo) * j / 12.0);
          const Fit want = slow_inner_fit(sl, m, sigma);
          double adc[3] = {7, 7, 7};
          const double Q = kr::svi_inner_fit(sl, m, sigma, adc);
          ASSERT_EQ(std::bit_cast<uint64_t>(Q), std::bit_cast<uint64_t>(want.Q))
              << build << " " << c.what << " m " << m << " sigma " << sigma;
          if (Q != kInf) {
            for (int t = 0; t < 3; ++t)
              ASSERT_EQ(std::bit_cast<uint64_t>(adc[t]), std::bit_cast<uint64_t>(want.x[t]))
                  << build << " " << c.what << " m " << m << " sigma " << sigma << " component " << t;
          }
          if (want.pivot_rows_from_constraints < 0) continue;
          ++(want.pivot_rows_from_constraints == 0 ? shared_all : constraint_pivot);
          ++shared_columns[want.shared_columns];
        }
    }
    EXPECT_GT(shared_all, 100) << build;
    EXPECT_GT(constraint_pivot, 100) << build;
    for (int k0 = 0; k0 <= 3; ++k0) EXPECT_GT(shared_columns[k0], 0) << build << " columns shared " << k0;
  });
}
