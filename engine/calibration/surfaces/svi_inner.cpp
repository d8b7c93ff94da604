// The inner fit of the SVI search: for fixed (m, sigma) a weighted linear least-squares problem in
// (a, d, c) under eight linear constraints, by the free normal equations or, when their solution
// is singular or infeasible, by the best feasible point of the equality-constrained problems of
// every set of one, two or three active constraints.
#include <cmath>
#include <limits>

#include "calibration/surfaces/linear_solve.h"
#include "calibration/surfaces/svi_fit.h"

namespace kr {

namespace {

constexpr int kNumConstraints = 8;
// Rows on (a, d, c) of row . (a, d, c) <= bound: c >= 0, c <= 4 sigma, d <= c, -d <= c,
// c + d <= 4 sigma, c - d <= 4 sigma, a >= 0, a <= v_max.
constexpr double kRows[kNumConstraints][3] = {{0, 0, -1}, {0, 0, 1},  {0, 1, -1}, {0, -1, -1},
                                              {0, 1, 1},  {0, -1, 1}, {-1, 0, 0}, {1, 0, 0}};

struct Sums {
  double S1 = 0, Sy = 0, Sz = 0, Syy = 0, Syz = 0, Szz = 0, Sv = 0, Syv = 0, Szv = 0, Svv = 0;
};

Sums sums_of(const SviSlice& sl, double m, double sigma) {
  Sums s;
  for (int64_t i = 0; i < sl.n; ++i) {
    const double y = (sl.k[i] - m) / sigma;
    const double z = std::sqrt(y * y + 1.0);
    const double u = sl.u ? sl.u[i] : 1.0;
    const double v = sl.v[i];
    s.S1 = s.S1 + u;
    s.Sy = s.Sy + u * y;
    s.Sz = s.Sz + u * z;
    s.Syy = s.Syy + u * (y * y);
    s.Syz = s.Syz + u * (y * z);
    s.Szz = s.Szz + u * (z * z);
    s.Sv = s.Sv + u * v;
    s.Syv = s.Syv + u * (y * v);
    s.Szv = s.Szv + u * (z * v);
    s.Svv = s.Svv + u * (v * v);
  }
  return s;
}

// Residual sum Q(a, d, c) from the sums, expanded.
double residual(const Sums& s, double a, double d, double c) {
  return s.Svv - 2.0 * a * s.Sv - 2.0 * d * s.Syv - 2.0 * c * s.Szv + a * a * s.S1 + d * d * s.Syy + c * c * s.Szz +
         2.0 * a * d * s.Sy + 2.0 * a * c * s.Sz + 2.0 * d * c * s.Syz;
}

bool feasible(const double x[3], const double bound[kNumConstraints]) {
  for (int r = 0; r < kNumConstraints; ++r) {
    const double dot = kRows[r][0] * x[0] + kRows[r][1] * x[1] + kRows[r][2] * x[2];
    if (!(dot <= bound[r] + (std::fabs(bound[r]) + 1.0) * 1e-12)) return false;
  }
  return true;
}

// A pivot below 1e-300 counts as singular (a NaN pivot does not).
bool usable_pivot(double p) { return !(p < 1e-300); }

}  // namespace

double svi_inner_fit(const SviSlice& sl, double m, double sigma, double adc[3]) {
  const Sums s = sums_of(sl, m, sigma);
  const double M[3][3] = {{s.S1, s.Sy, s.Sz}, {s.Sy, s.Syy, s.Syz}, {s.Sz, s.Syz, s.Szz}};
  const double rhs[3] = {s.Sv, s.Syv, s.Szv};
  const double bound[kNumConstraints] = {0.0, 4.0 * sigma, 0.0, 0.0, 4.0 * sigma, 4.0 * sigma, 0.0, sl.v_max};

  {
    double A[3][3], b[3], x[3];
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) A[i][j] = M[i][j];
      b[i] = rhs[i];
    }
    if (gauss_solve<3>(A, b, x, 3, usable_pivot) && feasible(x, bound)) {
      adc[0] = x[0];
      adc[1] = x[1];
      adc[2] = x[2];
      return residual(s, x[0], x[1], x[2]);
    }
  }

  // Active sets: the 8 singles, the 28 pairs, the 56 triples, each in lexicographic order.
  double best = std::numeric_limits<double>::infinity();
  double best_x[3] = {0, 0, 0};
  bool found = false;
  int set[3];
  auto try_set = [&](int size) {
    constexpr int K = 6;
    const int n = 3 + size;
    double A[K][K] = {}, b[K] = {}, x[K] = {};
    for (int i = 0; i < 3; ++i) {
      for (int j = 0; j < 3; ++j) A[i][j] = 2.0 * M[i][j];
      b[i] = 2.0 * rhs[i];
    }
    for (int q = 0; q < size; ++q) {
      for (int j = 0; j < 3; ++j) {
        A[3 + q][j] = kRows[set[q]][j];
        A[j][3 + q] = kRows[set[q]][j];
      }
      b[3 + q] = bound[set[q]];
    }
    if (!gauss_solve<K>(A, b, x, n, usable_pivot)) return;
    if (!feasible(x, bound)) return;
    const double Q = residual(s, x[0], x[1], x[2]);
    if (Q < best) {
      best = Q;
      best_x[0] = x[0];
      best_x[1] = x[1];
      best_x[2] = x[2];
      found = true;
    }
  };
  for (set[0] = 0; set[0] < kNumConstraints; ++set[0]) try_set(1);
  for (set[0] = 0; set[0] < kNumConstraints; ++set[0])
    for (set[1] = set[0] + 1; set[1] < kNumConstraints; ++set[1]) try_set(2);
  for (set[0] = 0; set[0] < kNumConstraints; ++set[0])
    for (set[1] = set[0] + 1; set[1] < kNumConstraints; ++set[1])
      for (set[2] = set[1] + 1; set[2] < kNumConstraints; ++set[2]) try_set(3);
  if (!found) return std::numeric_limits<double>::infinity();
  adc[0] = best_x[0];
  adc[1] = best_x[1];
  adc[2] = best_x[2];
  return best;
}

}  // namespace kr
