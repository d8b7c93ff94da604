// Gaussian elimination with partial pivoting for the small dense systems of the smile fits.
#pragma once

#include <cmath>

namespace kr {

// Solves A x = b in place for n <= N unknowns (row-major, row stride N). The pivot of each column
// is the largest magnitude at or below the diagonal, the earlier row on ties (a lower row only when
// strictly larger). pivot_ok(p) decides whether a pivot magnitude may be used; false gives up.
template <int N, class PivotOk>
bool gauss_solve(double (&A)[N][N], double (&b)[N], double (&x)[N], int n, PivotOk pivot_ok) {
  for (int c = 0; c < n; ++c) {
    int p = c;
    double best = std::fabs(A[c][c]);
    for (int r = c + 1; r < n; ++r) {
      const double v = std::fabs(A[r][c]);
      if (v > best) {
        best = v;
        p = r;
      }
    }
    if (!pivot_ok(best)) return false;
    if (p != c) {
      for (int j = c; j < n; ++j) {
        const double t = A[c][j];
        A[c][j] = A[p][j];
        A[p][j] = t;
      }
      const double t = b[c];
      b[c] = b[p];
      b[p] = t;
    }
    for (int r = c + 1; r < n; ++r) {
      const double f = A[r][c] / A[c][c];
      for (int j = c + 1; j < n; ++j) A[r][j] = A[r][j] - f * A[c][j];
      b[r] = b[r] - f * b[c];
    }
  }
  for (int i = n - 1; i >= 0; --i) {
    double s = b[i];
    for (int j = i + 1; j < n; ++j) s = s - A[i][j] * x[j];
    x[i] = s / A[i][i];
  }
  return true;
}

}  // namespace kr
