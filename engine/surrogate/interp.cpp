// Natural cubic spline weights: the value at v as a linear form in the node values.
#include <vector>

#include "surrogate/surrogate.h"

namespace kr {

bool surrogate_interp(const double* nodes, int32_t count, double* weights, double v) {
  for (int32_t j = 0; j < count; ++j) weights[j] = 0.0;
  if (count <= 0) return false;
  // Scratch on the stack for the grid rows and curves (17 and 33 nodes), so that reading a point
  // allocates nothing; longer node lists use the heap.
  constexpr int32_t kStack = 64;
  double stack[10 * kStack];
  std::vector<double> heap;
  double* s = stack;
  if (count > kStack) {
    heap.resize(static_cast<size_t>(count) * 10);
    s = heap.data();
  }
  double *z = s, *at = s + count, *h = s + 2 * count, *sub = s + 3 * count, *diag = s + 4 * count,
         *sup = s + 5 * count, *diagp = s + 6 * count, *fac = s + 7 * count, *rhs = s + 8 * count, *Mv = s + 9 * count;
  // Knots: strictly increasing, NaN and repeated nodes skipped.
  int32_t K = 0;
  for (int32_t j = 0; j < count; ++j) {
    if (j == 0 || nodes[j] > z[K - 1]) {
      z[K] = nodes[j];
      at[K] = j;
      ++K;
    }
  }
  if (K < 2 || z[0] != z[0]) return false;

  // Tridiagonal rows (first and last: M = 0); the elimination factors do not depend on the data.
  for (int32_t a = 0; a < K; ++a) {
    sub[a] = 0.0;
    diag[a] = 1.0;
    sup[a] = 0.0;
    fac[a] = 0.0;
  }
  for (int32_t a = 0; a + 1 < K; ++a) h[a] = z[a + 1] - z[a];
  for (int32_t a = 1; a + 1 < K; ++a) {
    sub[a] = h[a - 1] / 6.0;
    diag[a] = (h[a - 1] + h[a]) / 3.0;
    sup[a] = h[a] / 6.0;
  }
  diagp[0] = 1.0;
  for (int32_t a = 1; a < K; ++a) {
    fac[a] = sub[a] / diagp[a - 1];
    diagp[a] = diag[a] - sup[a - 1] * fac[a];
  }

  int32_t j = 0;
  while (j < K - 2 && v >= z[j + 1]) ++j;
  const double hj = z[j + 1] - z[j];
  const double A = (z[j + 1] - v) / hj;
  const double Bv = (v - z[j]) / hj;
  const double CA = ((((A * A) * A - A) * hj) * hj) / 6.0;
  const double CB = ((((Bv * Bv) * Bv - Bv) * hj) * hj) / 6.0;

  for (int32_t q = 0; q < K; ++q) {
    auto e = [q](int32_t a) { return a == q ? 1.0 : 0.0; };
    rhs[0] = 0.0;
    for (int32_t a = 1; a < K; ++a) {
      const double r = a + 1 < K ? (e(a + 1) - e(a)) / h[a] - (e(a) - e(a - 1)) / h[a - 1] : 0.0;
      rhs[a] = r - fac[a] * rhs[a - 1];
    }
    Mv[K - 1] = rhs[K - 1] / diagp[K - 1];
    for (int32_t a = K - 2; a >= 0; --a) Mv[a] = (rhs[a] - Mv[a + 1] * sup[a]) / diagp[a];
    const double w = ((Mv[j] * CA + (q == j ? 1.0 : 0.0) * A) + (q == j + 1 ? 1.0 : 0.0) * Bv) + Mv[j + 1] * CB;
    weights[static_cast<int32_t>(at[q])] = w;
  }
  return true;
}

}  // namespace kr
