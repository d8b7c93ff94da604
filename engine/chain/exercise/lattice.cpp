// The dividend lattice in its value and grid forms.
#include "chain/exercise/lattice.h"

#include <algorithm>
#include <cmath>

#include "chain/exercise/nanmax.h"
#include "numerics/det.h"
#include "numerics/fp.h"

namespace kr {

dividend_list row_dividends(int64_t i, const int64_t* offsets, const double* div_t, const double* div_amount) {
  dividend_list out;
  const int64_t lo = offsets[i], hi = offsets[i + 1];
  if (hi > lo) out.reserve(static_cast<size_t>(hi - lo));
  for (int64_t j = lo; j < hi; ++j) out.push_back({div_t[j], div_amount[j]});
  return out;
}

namespace {

constexpr double kTwo52 = 4503599627370496.0;

// t / dt to the nearest integer, ties to even (the 2^52 shift).
double round_even(double k) {
  if (!(std::fabs(k) < kTwo52)) return k;
  return std::copysign((std::fabs(k) + kTwo52) - kTwo52, k);
}

struct Geometry {
  double x0, dt, dx, pu, pd, disc;
  int64_t M, c;
};

// Lattice geometry, branch probabilities and the dividend schedule; false when the row cannot
// be priced (node count out of bounds or not computable, a probability negative or NaN).
bool build(LatticeWork& w, bool is_call, const dividend_list& divs, int32_t steps, double S, double K, double sigma,
           double r, double T, Geometry* g) {
  const double x0 = det_log(S);
  const double dt = T / static_cast<double>(steps);
  const double dx = std::sqrt(3.0 * dt) * sigma;
  const double S0 = det_exp(x0);
  double N = 0.0;
  for (const dividend_pair& d : divs) N = N + d.amount;
  if (N != N) return false;  // a NaN amount leaves the downward extent undefined
  int64_t ext = 0;
  if (!divs.empty() && N > 0.0) {
    const double Q = 1.0 - N / S0;
    const double e = std::ceil(-det_log(std::fmax(Q, 0.05)) / dx);
    if (!(e <= static_cast<double>(kLatticeMaxNodes))) return false;  // tiny dx: unbounded extent
    ext = static_cast<int64_t>(e) + 2;
  }
  const int64_t W = static_cast<int64_t>(std::ceil(std::sqrt(static_cast<double>(steps) / 3.0) * 7.0));
  const int64_t M = 2 * W + ext + 1;
  if (M > kLatticeMaxNodes) return false;
  const double nu = (r - 0.5 * sigma * sigma) * std::sqrt(dt / 12.0) / sigma;
  const double pu = 0.16666666666666666 + nu, pd = 0.16666666666666666 - nu;
  if (!(pu >= 0.0 && pd >= 0.0)) return false;  // a negative weight is no probability

  w.sched.clear();
  for (const dividend_pair& d : divs) {
    if (!dividend_paid(d, T)) continue;
    const double k = round_even(d.t / dt);
    const int32_t step = k < 1.0 ? 1 : (k > static_cast<double>(steps) ? steps : static_cast<int32_t>(k));
    w.sched.emplace_back(step, d.amount);
  }
  // Latest step first; amounts of one step keep their list order.
  std::stable_sort(w.sched.begin(), w.sched.end(), [](const auto& a, const auto& b) { return a.first > b.first; });

  const size_t m = static_cast<size_t>(M);
  w.x.resize(m);
  w.S.resize(m);
  w.u.resize(m);
  w.o.resize(m);
  w.t.resize(m);
  w.q.resize(m);
  const int64_t c = W + ext;
  for (int64_t j = 0; j < M; ++j) {
    const double xj = static_cast<double>(j - c) * dx + x0;
    const double sj = det_exp(xj);
    w.x[j] = xj;
    w.S[j] = sj;
    w.u[j] = is_call ? nanmax(sj - K, 0.0) : nanmax(K - sj, 0.0);
    w.o[j] = w.u[j];
  }
  *g = Geometry{x0, dt, dx, pu, pd, det_exp(-r * dt), M, c};
  return true;
}

// The values at s in [0, 1) of the way from node a to a + 1, by the cubic through nodes a - 1 to
// a + 2. A straight line between two nodes would overstate the convex values by about
// dx^2 V_xx / 12 at every dividend (the lattice's whole error budget at 40 % volatility); the
// cubic's error is of order dx^4.
inline double cubic_read(const double* o, int64_t a, double s) {
  const double sp = s + 1.0, sm = s - 1.0, s2 = s - 2.0;
  const double l0 = -(s * sm * s2) / 6.0, l1 = (sp * sm * s2) * 0.5, l2 = -(sp * s * s2) * 0.5,
               l3 = (sp * s * sm) / 6.0;
  return ((l0 * o[a - 1] + l1 * o[a]) + l2 * o[a + 1]) + l3 * o[a + 2];
}

// Moves the values of the current level to the ex-dividend prices S_j - D, then lets exercise
// at the cum-dividend price compete. Between the grid's two end segments the reading is the
// cubic through the four nearest nodes; in the end segments it is linear, above the grid the
// highest node's value.
void apply_dividend(LatticeWork& w, const Geometry& g, bool is_call, double K, double D) {
  const int64_t M = g.M;
  const double xlo = w.x[0];
  const double* o = w.o.data();
  double* q = w.q.data();
  for (int64_t j = 0; j < M; ++j) {
    const double ex = w.S[j] - D;
    const double y = det_log(nanmax(ex, 1e-300));
    const double p = (y - xlo) / g.dx;
    if (p < 0.0) {
      q[j] = is_call ? 0.0 : nanmax(K - ex, 0.0);
    } else if (p != p) {
      q[j] = kNaN;
    } else {
      const double f = std::floor(p);
      const double a = f > static_cast<double>(M - 2) ? static_cast<double>(M - 2) : f;
      const int64_t ai = static_cast<int64_t>(a);
      const double wgt = std::fmin(std::fmax(p - a, 0.0), 1.0);
      q[j] = ai >= 1 && ai <= M - 3 ? cubic_read(o, ai, wgt) : o[ai] + (o[ai + 1] - o[ai]) * wgt;
    }
  }
  for (int64_t j = 0; j < M; ++j) w.o[j] = nanmax(q[j], w.u[j]);
}

void induct(LatticeWork& w, const Geometry& g, bool is_call, int32_t steps, double K) {
  const int64_t M = g.M;
  const double pu = g.pu, pm = 0.6666666666666666, pd = g.pd, disc = g.disc;
  size_t next = 0;
  for (int32_t n = steps; n >= 1; --n) {
    while (next < w.sched.size() && w.sched[next].first == n) apply_dividend(w, g, is_call, K, w.sched[next++].second);
    const double* o = w.o.data();
    double* t = w.t.data();
    for (int64_t j = 1; j < M - 1; ++j) t[j] = ((pu * o[j + 1] + pm * o[j]) + pd * o[j - 1]) * disc;
    t[0] = (t[1] + t[1]) - t[2];
    t[M - 1] = (t[M - 2] + t[M - 2]) - t[M - 3];
    const double* u = w.u.data();
    for (int64_t j = 0; j < M; ++j) t[j] = nanmax(t[j], u[j]);
    w.o.swap(w.t);
  }
}

}  // namespace

bool dividend_lattice(LatticeWork& w, bool is_call, const dividend_list& divs, int32_t steps, double S, double K,
                      double sigma, double r, double T, double* value, double* delta) {
  Geometry g;
  if (!build(w, is_call, divs, steps, S, K, sigma, r, T, &g)) return false;
  induct(w, g, is_call, steps, K);
  const int64_t c = g.c;
  *value = canonical(w.o[c]);
  if (delta) *delta = canonical((w.o[c + 1] - w.o[c - 1]) / (w.S[c + 1] - w.S[c - 1]));
  return true;
}

bool dividend_lattice_grid(LatticeWork& w, bool is_call, const dividend_list& divs, int32_t steps, double S,
                           double K, double sigma, double r, double T, lattice_grid* out) {
  Geometry g;
  if (!build(w, is_call, divs, steps, S, K, sigma, r, T, &g)) return false;
  induct(w, g, is_call, steps, K);
  out->x.assign(w.x.begin(), w.x.end());
  out->v.assign(w.o.begin(), w.o.end());
  return true;
}

}  // namespace kr
