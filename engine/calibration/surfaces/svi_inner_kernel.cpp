// The inner fit of the SVI search: for fixed (m, sigma) a weighted linear least-squares problem in
// (a, d, c) under eight linear constraints, by the free normal equations or, when their solution
// is singular or infeasible, by the best feasible point of the equality-constrained problems of
// every set of one, two or three active constraints that holds no two opposite ones.
//
// Compiled once per build. The quotes' y and z are formed a lane of quotes at a time and the sums
// taken in quote order; the constrained problems are solved eight sets at a time, every lane
// doing the scalar elimination's operations (its pivot and row exchange chosen by selection;
// the loops unrolled so the sets' chains overlap), and the best is taken in set order. So every
// build gives the same bits.
#include <cmath>
#include <limits>
#include <type_traits>
#include <utility>

#include "calibration/surfaces/linear_solve.h"
#include "calibration/surfaces/svi_fit.h"
#include "runtime/simd.h"

namespace kr::KR_NS {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The rows on (a, d, c) of row . (a, d, c) <= bound, by column: c >= 0, c <= 4 sigma, d <= c,
// -d <= c, c + d <= 4 sigma, c - d <= 4 sigma, a >= 0, a <= v_max.
constexpr double kRowCol[3][8] = {{0.0, 0.0, 0.0, 0.0, 0.0, 0.0, -1.0, 1.0},
                                  {0.0, 0.0, 1.0, -1.0, 1.0, -1.0, 0.0, 0.0},
                                  {-1.0, 1.0, -1.0, -1.0, 1.0, 1.0, 0.0, 0.0}};

// Rows r and s with row_s = -row_r (c >= 0 with c <= 4 sigma, d <= c with c - d <= 4 sigma,
// -d <= c with c + d <= 4 sigma, a >= 0 with a <= v_max): as equalities, two parallel planes.
constexpr bool opposite(int r, int s) {
  for (int j = 0; j < 3; ++j)
    if (kRowCol[j][r] != -kRowCol[j][s]) return false;
  return true;
}
constexpr bool has_opposite(const int* s, int n) {
  for (int i = 0; i < n; ++i)
    for (int k = i + 1; k < n; ++k)
      if (opposite(s[i], s[k])) return true;
  return false;
}

// The active sets of each size in lexicographic order (8 singles, 28 pairs, 56 triples), less
// those holding an opposite pair, which can never give the result: their two KKT rows stay exact
// negations through the elimination (every operation on one is the negated operation on the
// other) until one is the pivot; the other then becomes exactly zero, so a later pivot is 0 (the
// set is skipped) or NaN (the solution is not finite, so not feasible). That leaves 24 pairs and
// 32 triples.
template <int S>
constexpr int set_count() {
  int n = 0, s[3] = {0, 0, 0};
  for (s[0] = 0; s[0] < 8; ++s[0])
    for (s[1] = S > 1 ? s[0] + 1 : 0; s[1] < (S > 1 ? 8 : 1); ++s[1])
      for (s[2] = S > 2 ? s[1] + 1 : 0; s[2] < (S > 2 ? 8 : 1); ++s[2]) n += !has_opposite(s, S);
  return n;
}
template <int S, int Count = set_count<S>()>
struct ActiveSets {
  static constexpr int kCount = Count;
  int64_t idx[Count][S];
  constexpr ActiveSets() : idx{} {
    int n = 0, s[3] = {0, 0, 0};
    for (s[0] = 0; s[0] < 8; ++s[0])
      for (s[1] = S > 1 ? s[0] + 1 : 0; s[1] < (S > 1 ? 8 : 1); ++s[1])
        for (s[2] = S > 2 ? s[1] + 1 : 0; s[2] < (S > 2 ? 8 : 1); ++s[2]) {
          if (has_opposite(s, S)) continue;
          for (int q = 0; q < S; ++q) idx[n][q] = s[q];
          ++n;
        }
  }
};
// The constraint rows' entries of every set's lanes, by position q in the set, column j and set
// (padded to whole blocks of eight with the last set, as the blocks' spare lanes repeat it), so
// the lanes load them where nothing has been eliminated.
template <int S, int Count = set_count<S>()>
struct SetRows {
  static constexpr int kPadded = (Count + 7) / 8 * 8;
  alignas(64) double e[S][3][kPadded];
  constexpr SetRows(const ActiveSets<S, Count>& sets) : e{} {
    for (int q = 0; q < S; ++q)
      for (int j = 0; j < 3; ++j)
        for (int t = 0; t < kPadded; ++t) e[q][j][t] = kRowCol[j][sets.idx[t < Count ? t : Count - 1][q]];
  }
};

constexpr ActiveSets<1> kSingles;
constexpr ActiveSets<2> kPairs;
constexpr ActiveSets<3> kTriples;
static_assert(kSingles.kCount == 8 && kPairs.kCount == 24 && kTriples.kCount == 32);
constexpr SetRows<1> kSingleRows(kSingles);
constexpr SetRows<2> kPairRows(kPairs);
constexpr SetRows<3> kTripleRows(kTriples);
template <int S>
constexpr const auto& set_rows() {
  if constexpr (S == 1) return kSingleRows;
  else if constexpr (S == 2) return kPairRows;
  else return kTripleRows;
}

// Each set's constraint at position q, by lane (padded as SetRows), and for the 4-lane build the
// same as the 32-bit halves' selectors of a permutation within four doubles and a mask of the
// lanes that take the upper four.
template <int S, int Count = set_count<S>()>
struct SetLanes {
  static constexpr int kPadded = (Count + 7) / 8 * 8;
  alignas(64) int64_t ix[S][kPadded];
  alignas(64) int32_t perm[S][2 * kPadded];
  alignas(64) int64_t upper[S][kPadded];
  constexpr SetLanes(const ActiveSets<S, Count>& sets) : ix{}, perm{}, upper{} {
    for (int q = 0; q < S; ++q)
      for (int t = 0; t < kPadded; ++t) {
        const int64_t r = sets.idx[t < Count ? t : Count - 1][q];
        ix[q][t] = r;
        perm[q][2 * t] = static_cast<int32_t>(2 * (r & 3));
        perm[q][2 * t + 1] = static_cast<int32_t>(2 * (r & 3) + 1);
        upper[q][t] = r >= 4 ? -1 : 0;
      }
  }
};
constexpr SetLanes<1> kSingleLanes(kSingles);
constexpr SetLanes<2> kPairLanes(kPairs);
constexpr SetLanes<3> kTripleLanes(kTriples);

template <int S>
constexpr const auto& set_lanes() {
  if constexpr (S == 1) return kSingleLanes;
  else if constexpr (S == 2) return kPairLanes;
  else return kTripleLanes;
}

// Entry r of an eight-entry per-constraint table for the lanes t0 .. t0 + kLanes - 1 of the sets
// of size S, r the lane's constraint at position q: a copy, so the same double in every build.
template <int S>
Vd pick(const double* table, int q, int t0) {
  const auto& L = set_lanes<S>();
#if KR_LANES == 1
  return Vd(table[L.ix[q][t0]]);
#elif KR_LANES == 4
  // Both halves of the table permuted by the lanes' selectors, the upper one taken where r >= 4.
  const __m256i sel = _mm256_load_si256(reinterpret_cast<const __m256i*>(L.perm[q] + 2 * t0));
  const __m256 lo = _mm256_permutevar8x32_ps(_mm256_castpd_ps(_mm256_loadu_pd(table)), sel);
  const __m256 hi = _mm256_permutevar8x32_ps(_mm256_castpd_ps(_mm256_loadu_pd(table + 4)), sel);
  const __m256d up = _mm256_castsi256_pd(_mm256_load_si256(reinterpret_cast<const __m256i*>(L.upper[q] + t0)));
  return _mm256_blendv_pd(_mm256_castps_pd(lo), _mm256_castps_pd(hi), up);
#else
  return gather(table, Vi::load(L.ix[q] + t0));
#endif
}

struct Sums {
  double S1 = 0, Sy = 0, Sz = 0, Syy = 0, Syz = 0, Szz = 0, Sv = 0, Syv = 0, Szv = 0, Svv = 0;
};

// The ten products of every quote are formed a lane of quotes at a time, a block of quotes
// after another; only the additions run quote by quote, in quote order.
Sums sums_of(const SviSlice& sl, double m, double sigma) {
  constexpr int kBlock = 64;
  Sums s;
  alignas(64) double t[10][kBlock];
  for (int64_t i0 = 0; i0 < sl.n; i0 += kBlock) {
    const int nb = sl.n - i0 < kBlock ? static_cast<int>(sl.n - i0) : kBlock;
    for (int i = 0; i < nb; i += kLanes) {
      const int cnt = nb - i < kLanes ? nb - i : kLanes;
      const Vd y = (Vd::load_partial(sl.k + i0 + i, cnt, 0.0) - Vd(m)) / Vd(sigma);
      const Vd z = sqrt(y * y + Vd(1.0));
      const Vd u = sl.u ? Vd::load_partial(sl.u + i0 + i, cnt, 0.0) : Vd(1.0);
      const Vd v = Vd::load_partial(sl.v + i0 + i, cnt, 0.0);
      u.store(t[0] + i);
      (u * y).store(t[1] + i);
      (u * z).store(t[2] + i);
      (u * (y * y)).store(t[3] + i);
      (u * (y * z)).store(t[4] + i);
      (u * (z * z)).store(t[5] + i);
      (u * v).store(t[6] + i);
      (u * (y * v)).store(t[7] + i);
      (u * (z * v)).store(t[8] + i);
      (u * (v * v)).store(t[9] + i);
    }
    for (int i = 0; i < nb; ++i) {
      s.S1 = s.S1 + t[0][i];
      s.Sy = s.Sy + t[1][i];
      s.Sz = s.Sz + t[2][i];
      s.Syy = s.Syy + t[3][i];
      s.Syz = s.Syz + t[4][i];
      s.Szz = s.Szz + t[5][i];
      s.Sv = s.Sv + t[6][i];
      s.Syv = s.Syv + t[7][i];
      s.Szv = s.Szv + t[8][i];
      s.Svv = s.Svv + t[9][i];
    }
  }
  return s;
}

// Residual sum Q(a, d, c) from the sums, expanded (T is double or Vd).
template <class T>
T residual(const Sums& s, T a, T d, T c) {
  return s.Svv - 2.0 * a * s.Sv - 2.0 * d * s.Syv - 2.0 * c * s.Szv + a * a * s.S1 + d * d * s.Syy + c * c * s.Szz +
         2.0 * a * d * s.Sy + 2.0 * a * c * s.Sz + 2.0 * d * c * s.Syz;
}

// row_r . (a, d, c) <= lim[r] for the eight rows. With entries 0 and +-1 each dot product is
// exactly the signed sum of its nonzero terms (up to the sign of a zero) when a, d and c are
// finite; a component that is not finite makes some 0 x component NaN, so such a point is
// never feasible.
template <class T>
auto feasible(T a, T d, T c, const double lim[8]) {
  const T zero(0.0);
  return ((a - a) == zero) & ((d - d) == zero) & ((c - c) == zero) & (-c <= T(lim[0])) & (c <= T(lim[1])) &
         (d - c <= T(lim[2])) & ((-d) - c <= T(lim[3])) & (d + c <= T(lim[4])) & ((-d) + c <= T(lim[5])) &
         (-a <= T(lim[6])) & (a <= T(lim[7]));
}


// The KKT systems of all sets after the elimination of their first k0 columns, those of (a, d, c)
// where every set takes the same pivot row. Each row of a set's matrix is a row of the normal
// equations (whose multiplier columns are those of the set's constraints) or a constraint row,
// and until a constraint row is a pivot every row operation is the same operation on the same
// operands in every set that holds the row: so it is done once here, for the three normal rows
// and the eight constraint rows over the eight constraints' multiplier columns. Every set takes
// the pivot of column c from the normal rows when their largest magnitude there is at least each
// constraint row's (the earlier row wins a tie, and the normal rows come first), and it is at or
// above 1e-300 and finite (no set dies there and the choice is the normal rows' own): the shared
// elimination goes on while that holds.
struct Elim3 {
  double U[3][3];    // the normal rows' (a, d, c) columns
  double Uc[3][8];   // the normal rows' multiplier column of each constraint
  double ub[3];      // the normal rows' right-hand sides
  double C[3][8];    // column j of constraint row r at [j][r]
  double F[3][8];    // the factor of constraint row r at column c, at [c][r]
  double Tb[8];      // the constraint rows' right-hand sides
  int k0;            // columns eliminated
};
// Constraint row r's multiplier column of constraint q after the k0 columns: the chain
// ((0 - F[0][r] Uc[0][q]) - F[1][r] Uc[1][q]) - ... that the elimination takes (row c of Uc is
// final once it is the pivot row), so every set's lanes form it from two per-constraint tables
// instead of a table of pairs.

// At most kShared columns, those of (a, d, c).
constexpr int kShared = 3;

Elim3 eliminate_normal_columns(const double M2[3][3], const double rhs2[3], const double bound[8]) {
  Elim3 E;
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) E.U[i][j] = M2[i][j];
    for (int q = 0; q < 8; ++q) {
      E.Uc[i][q] = kRowCol[i][q];
      E.C[i][q] = kRowCol[i][q];
    }
    E.ub[i] = rhs2[i];
  }
  for (int r = 0; r < 8; ++r) E.Tb[r] = bound[r];
  for (E.k0 = 0; E.k0 < kShared; ++E.k0) {
    const int c = E.k0;
    int p = c;
    double top = std::fabs(E.U[c][c]);
    for (int r = c + 1; r < 3; ++r) {
      const double v = std::fabs(E.U[r][c]);
      if (v > top) {
        top = v;
        p = r;
      }
    }
    if (!(top >= 1e-300 && top < kInf)) return E;
    for (int r = 0; r < 8; ++r)
      if (!(std::fabs(E.C[c][r]) <= top)) return E;
    if (p != c) {
      for (int j = c; j < 3; ++j) std::swap(E.U[c][j], E.U[p][j]);
      for (int q = 0; q < 8; ++q) std::swap(E.Uc[c][q], E.Uc[p][q]);
      std::swap(E.ub[c], E.ub[p]);
    }
    for (int r = c + 1; r < 3; ++r) {
      const double f = E.U[r][c] / E.U[c][c];
      for (int j = c + 1; j < 3; ++j) E.U[r][j] = E.U[r][j] - f * E.U[c][j];
      for (int q = 0; q < 8; ++q) E.Uc[r][q] = E.Uc[r][q] - f * E.Uc[c][q];
      E.ub[r] = E.ub[r] - f * E.ub[c];
    }
    for (int r = 0; r < 8; ++r) {
      const double f = E.C[c][r] / E.U[c][c];
      E.F[c][r] = f;
      for (int j = c + 1; j < 3; ++j) E.C[j][r] = E.C[j][r] - f * E.U[c][j];
      E.Tb[r] = E.Tb[r] - f * E.ub[c];
    }
  }
  return E;
}

struct Best {
  double Q = kInf;
  double x[3] = {0.0, 0.0, 0.0};
  bool found = false;
};

// The KKT systems [[2M, A^T], [A, 0]] (x, lambda) = (2 rhs, bounds) of the sets of size S, eight
// sets at a time in the vector builds (G vectors of lanes, independent chains for the processor
// to overlap), each
// solved by Gaussian elimination with partial pivoting (the largest magnitude, the earlier row on
// ties) and back substitution; a feasible solution whose residual is strictly below the best so
// far becomes the best, in set order.
// Each system starts from E, its first c0 = E.k0 columns eliminated.
template <int c0, int S, int Count>
void solve_sets(const ActiveSets<S, Count>& sets, const Elim3& E, const double lim[8], const Sums& sums,
                Best& best) {
  constexpr int N = 3 + S;
  // One set at a time in the scalar build: eight single-double chains spill more than they overlap.
  constexpr int G = kLanes == 1 ? 1 : 8 / kLanes;
  constexpr int kBlock = G * kLanes;
  for (int g0 = 0; g0 < Count; g0 += kBlock) {
    const int cnt = Count - g0 < kBlock ? Count - g0 : kBlock;
    Vd A[N][N][G], b[N][G];
    #pragma GCC unroll 8
    for (int h = 0; h < G; ++h) {
      #pragma GCC unroll 8
      for (int i = 0; i < 3; ++i) {
        #pragma GCC unroll 8
        for (int j = (i < c0 ? i : c0); j < 3; ++j) A[i][j][h] = Vd(E.U[i][j]);
        b[i][h] = Vd(E.ub[i]);
      }
      const int t0 = g0 + h * kLanes;
      #pragma GCC unroll 8
      for (int q = 0; q < S; ++q) {
        if constexpr (c0 == 0) {  // nothing eliminated: the constraint columns are the rows
          #pragma GCC unroll 8
          for (int j = 0; j < 3; ++j) A[j][3 + q][h] = A[3 + q][j][h] = Vd::load(set_rows<S>().e[q][j] + t0);
        } else {
          #pragma GCC unroll 8
          for (int i = 0; i < 3; ++i) A[i][3 + q][h] = pick<S>(E.Uc[i], q, t0);
          #pragma GCC unroll 8
          for (int j = c0; j < 3; ++j) A[3 + q][j][h] = pick<S>(E.C[j], q, t0);
        }
        b[3 + q][h] = pick<S>(E.Tb, q, t0);
      }
      // The multiplier block: zero, less each eliminated column's product, as in the elimination.
      #pragma GCC unroll 8
      for (int q = 0; q < S; ++q) {
        Vd f[3];
        #pragma GCC unroll 8
        for (int c = 0; c < c0; ++c) f[c] = pick<S>(E.F[c], q, t0);
        #pragma GCC unroll 8
        for (int t = 0; t < S; ++t) {
          Vd v(0.0);
          #pragma GCC unroll 8
          for (int c = 0; c < c0; ++c) v = v - f[c] * A[c][3 + t][h];
          A[3 + q][3 + t][h] = v;
        }
      }
    }

    Md alive[G];
    #pragma GCC unroll 8
    for (int h = 0; h < G; ++h) alive[h] = mask_first(kLanes);
    #pragma GCC unroll 8
    for (int c = c0; c < N; ++c) {
      Vd p[G];
      #pragma GCC unroll 8
      for (int h = 0; h < G; ++h) {
        Vd top = abs(A[c][c][h]);
        p[h] = Vd(static_cast<double>(c));
        #pragma GCC unroll 8
        for (int r = c + 1; r < N; ++r) {
          const Vd v = abs(A[r][c][h]);
          const Md larger = v > top;
          top = select(larger, v, top);
          p[h] = select(larger, Vd(static_cast<double>(r)), p[h]);
        }
        // A pivot below 1e-300 counts as singular (a NaN pivot does not).
        alive[h] = andnot(top < Vd(1e-300), alive[h]);
      }
      #pragma GCC unroll 8
      for (int h = 0; h < G; ++h) {
        #pragma GCC unroll 8
        for (int r = c + 1; r < N; ++r) {
          const Md swap = p[h] == Vd(static_cast<double>(r));
          if (none(swap)) continue;
          if (all(swap)) {  // every lane exchanges the same rows
            #pragma GCC unroll 8
            for (int j = c; j < N; ++j) std::swap(A[c][j][h], A[r][j][h]);
            std::swap(b[c][h], b[r][h]);
            continue;
          }
          #pragma GCC unroll 8
          for (int j = c; j < N; ++j) {
            const Vd t = A[c][j][h];
            A[c][j][h] = select(swap, A[r][j][h], t);
            A[r][j][h] = select(swap, t, A[r][j][h]);
          }
          const Vd t = b[c][h];
          b[c][h] = select(swap, b[r][h], t);
          b[r][h] = select(swap, t, b[r][h]);
        }
      }
      #pragma GCC unroll 8
      for (int r = c + 1; r < N; ++r)
        #pragma GCC unroll 8
        for (int h = 0; h < G; ++h) {
          const Vd f = A[r][c][h] / A[c][c][h];
          #pragma GCC unroll 8
          for (int j = c + 1; j < N; ++j) A[r][j][h] = A[r][j][h] - f * A[c][j][h];
          b[r][h] = b[r][h] - f * b[c][h];
        }
    }
    Vd x[N][G];
    #pragma GCC unroll 8
    for (int i = N - 1; i >= 0; --i)
      #pragma GCC unroll 8
      for (int h = 0; h < G; ++h) {
        Vd s = b[i][h];
        #pragma GCC unroll 8
        for (int j = i + 1; j < N; ++j) s = s - A[i][j][h] * x[j][h];
        x[i][h] = s / A[i][i][h];
      }

    for (int h = 0; h < G && h * kLanes < cnt; ++h) {
      const unsigned ok = bits(alive[h] & feasible(x[0][h], x[1][h], x[2][h], lim));
      if (ok == 0) continue;
      alignas(64) double xa[kLanes], xd[kLanes], xc[kLanes], Q[kLanes];
      x[0][h].store(xa);
      x[1][h].store(xd);
      x[2][h].store(xc);
      residual(sums, x[0][h], x[1][h], x[2][h]).store(Q);
      for (int l = 0; l < kLanes && h * kLanes + l < cnt; ++l) {
        if (((ok >> l) & 1u) && Q[l] < best.Q) {
          best.Q = Q[l];
          best.x[0] = xa[l];
          best.x[1] = xd[l];
          best.x[2] = xc[l];
          best.found = true;
        }
      }
    }
  }
}

}  // namespace

namespace {

struct Limits {
  double bound[8], lim[8];
};
Limits limits_of(const SviSlice& sl, double sigma) {
  Limits L{{0.0, 4.0 * sigma, 0.0, 0.0, 4.0 * sigma, 4.0 * sigma, 0.0, sl.v_max}, {}};
  for (int r = 0; r < 8; ++r) L.lim[r] = L.bound[r] + (std::fabs(L.bound[r]) + 1.0) * 1e-12;
  return L;
}

// The free normal equations; false when a pivot is below 1e-300 (x then unset).
bool free_solve(const Sums& s, double x[3]) {
  double A[3][3] = {{s.S1, s.Sy, s.Sz}, {s.Sy, s.Syy, s.Syz}, {s.Sz, s.Syz, s.Szz}};
  double b[3] = {s.Sv, s.Syv, s.Szv};
  double xs[3];
  // A pivot below 1e-300 counts as singular (a NaN pivot does not); the lambda keeps this
  // build's instantiation of the solver its own.
  auto usable_pivot = [](double p) { return !(p < 1e-300); };
  if (!gauss_solve<3>(A, b, xs, 3, usable_pivot)) return false;
  x[0] = xs[0];
  x[1] = xs[1];
  x[2] = xs[2];
  return true;
}

double constrained_fit(const Sums& s, const Limits& L, double adc[3]) {
  const double M[3][3] = {{s.S1, s.Sy, s.Sz}, {s.Sy, s.Syy, s.Syz}, {s.Sz, s.Syz, s.Szz}};
  const double rhs[3] = {s.Sv, s.Syv, s.Szv};
  double M2[3][3], rhs2[3];
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) M2[i][j] = 2.0 * M[i][j];
    rhs2[i] = 2.0 * rhs[i];
  }
  Best best;
  const Elim3 E = eliminate_normal_columns(M2, rhs2, L.bound);
  auto all_sizes = [&](auto c0) {
    solve_sets<c0.value>(kSingles, E, L.lim, s, best);
    solve_sets<c0.value>(kPairs, E, L.lim, s, best);
    solve_sets<c0.value>(kTriples, E, L.lim, s, best);
  };
  switch (E.k0) {
    case 0: all_sizes(std::integral_constant<int, 0>{}); break;
    case 1: all_sizes(std::integral_constant<int, 1>{}); break;
    case 2: all_sizes(std::integral_constant<int, 2>{}); break;
    default: all_sizes(std::integral_constant<int, 3>{}); break;
  }
  if (!best.found) return kInf;
  adc[0] = best.x[0];
  adc[1] = best.x[1];
  adc[2] = best.x[2];
  return best.Q;
}

// A floor under the residual of every feasible point, from the infeasible free solution xf
// (finite) with residual Qf: every feasible x has residual(x) >= Qf - E (returned E).
//
// With p_i = (1, y_i, z_i) (the doubles the sums are formed from), Qt(x) = sum u (p_i x - v_i)^2
// is convex, so Qt(x) >= Qt(xf) + 2 G (x - xf) with G = Mt xf - rt from the exact sums. With
// W(x) = sum u (|v| + |a| + |d| |y| + |c| z)^2, every residual differs from Qt by at most
// 2 gam W(x) (the rounding of the sums and of the expanded form, gam = 2 (n + 16) 2^-53), and
// |G_j| <= |g_j| + 2 gam H_j, g the computed M xf - rhs and H_j = sum u |p_ij| (|v| + |a_f| +
// |d_f| |y| + |c_f| z). A feasible point has |a| <= lim7, |c| <= lim1, |d| <= (lim1 + lim2)
// (1 + 2^-40) (the feasibility test's comparisons, d - c rounded once), so |x_j - xf_j| <= D_j =
// |xf_j| + X_j and W(x) <= W(X). Hence residual(x) >= Qf - 2 gam (W(xf) + W(X)) - 2 sum (|g_j| +
// 2 gam H_j) D_j; every term above is a sum of non-negative terms, so twice its computed value
// covers its own rounding.
double residual_floor_gap(const SviSlice& sl, double m, double sigma, const Sums& s, const Limits& L,
                          const double xf[3]) {
  const double X[3] = {L.lim[7], (L.lim[1] + L.lim[2]) * (1.0 + 0x1p-40), L.lim[1]};
  const double af = std::fabs(xf[0]), df = std::fabs(xf[1]), cf = std::fabs(xf[2]);
  double Wf = 0.0, WX = 0.0, H[3] = {0.0, 0.0, 0.0};
  for (int64_t i = 0; i < sl.n; i += kLanes) {
    const int cnt = sl.n - i < kLanes ? static_cast<int>(sl.n - i) : kLanes;
    const Vd y = (Vd::load_partial(sl.k + i, cnt, 0.0) - Vd(m)) / Vd(sigma);
    const Vd z = sqrt(y * y + Vd(1.0));
    const Vd u = sl.u ? Vd::load_partial(sl.u + i, cnt, 0.0) : select(mask_first(cnt), Vd(1.0), Vd(0.0));
    const Vd av = abs(Vd::load_partial(sl.v + i, cnt, 0.0)), ay = abs(y);
    const Vd h = ((av + Vd(af)) + Vd(df) * ay) + Vd(cf) * z;
    const Vd hx = ((av + Vd(X[0])) + Vd(X[1]) * ay) + Vd(X[2]) * z;
    alignas(64) double t[5][kLanes];
    (u * (h * h)).store(t[0]);
    (u * (hx * hx)).store(t[1]);
    (u * h).store(t[2]);
    (u * (ay * h)).store(t[3]);
    (u * (z * h)).store(t[4]);
    for (int l = 0; l < cnt; ++l) {
      Wf = Wf + t[0][l];
      WX = WX + t[1][l];
      H[0] = H[0] + t[2][l];
      H[1] = H[1] + t[3][l];
      H[2] = H[2] + t[4][l];
    }
  }
  const double gam = 2.0 * (static_cast<double>(sl.n) + 16.0) * 0x1p-53;
  const double g[3] = {((s.S1 * xf[0] + s.Sy * xf[1]) + s.Sz * xf[2]) - s.Sv,
                       ((s.Sy * xf[0] + s.Syy * xf[1]) + s.Syz * xf[2]) - s.Syv,
                       ((s.Sz * xf[0] + s.Syz * xf[1]) + s.Szz * xf[2]) - s.Szv};
  double E = 2.0 * gam * (Wf + WX);
  for (int j = 0; j < 3; ++j) E = E + 2.0 * (std::fabs(g[j]) + 2.0 * gam * H[j]) * (std::fabs(xf[j]) + X[j]);
  return 2.0 * E;
}

}  // namespace

double svi_inner_fit(const SviSlice& sl, double m, double sigma, double adc[3]) {
  const Sums s = sums_of(sl, m, sigma);
  const Limits L = limits_of(sl, sigma);
  double x[3];
  if (free_solve(s, x) && feasible(x[0], x[1], x[2], L.lim)) {
    adc[0] = x[0];
    adc[1] = x[1];
    adc[2] = x[2];
    return residual(s, x[0], x[1], x[2]);
  }
  return constrained_fit(s, L, adc);
}

SviInnerFree svi_inner_free(const SviSlice& sl, double m, double sigma, double adc[3]) {
  const Sums s = sums_of(sl, m, sigma);
  const Limits L = limits_of(sl, sigma);
  double x[3];
  const bool solved = free_solve(s, x);
  if (solved && feasible(x[0], x[1], x[2], L.lim)) {
    adc[0] = x[0];
    adc[1] = x[1];
    adc[2] = x[2];
    return {residual(s, x[0], x[1], x[2]), 0.0, true};
  }
  // Without a finite anchor there is no floor.
  const bool finite = solved && (x[0] - x[0]) == 0.0 && (x[1] - x[1]) == 0.0 && (x[2] - x[2]) == 0.0;
  if (!finite) return {-kInf, 0.0, false};
  return {residual(s, x[0], x[1], x[2]), residual_floor_gap(sl, m, sigma, s, L, x), false};
}

}  // namespace kr::KR_NS
