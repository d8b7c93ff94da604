// Reference American put prices by finite differences, independent of the engine's method, code
// and tables.
//
// The Black-Scholes PDE of the put in x = ln S on a uniform grid (central differences, strike and
// spot on grid nodes), Crank-Nicolson in time on the levels tau_n = T (n / N)^2 (small steps near
// expiry, where the boundary moves fastest), the first two intervals taken as four implicit Euler
// half steps (Rannacher start, for the kink of the payoff). The early-exercise constraint is met
// exactly at every step: the discrete linear complementarity problem of a put is solved by the
// Brennan-Schwartz elimination (elimination from the top of the grid, then substitution upwards
// taking the larger of the continuation value and the payoff). The grid's lower end lies below
// the perpetual put's boundary, inside the exercise region at every time, where the value is the
// payoff exactly; the upper end is ten standard deviations above the strike, where the value is
// set to 0. Arithmetic in long double (double rounding would show at 1e-10 on the finest grids).
//
// Grids are refined by 2 in space and time together; the prices converge at second order
// (ratio of successive differences about 4, printed), and R1 = (4 V(h/2) - V(h)) / 3 removes the
// h^2 term. The reference is R1 of the finest grid. Its error is bounded by |dR1| / 3, dR1 the
// last change of R1, as long as the changes of R1 shrink by 4 or more per level (printed as
// "ratio1"; they shrink by 5 to 8). The convergence tables go to stderr.
//
// Build and run (not part of the engine build; the platform's libm is fine here):
//   g++ -O2 -std=c++20 -pthread -o /tmp/american_reference_cn tools/american_reference_cn.cpp
//   cd tests/american/data
//   /tmp/american_reference_cn 9 > reference_put.txt 2> reference_put_convergence.txt
// 9 levels: the finest grids have about 10^5 nodes and up to 2 10^5 time steps, a quarter of an
// hour for the three options. A third argument 0, 1 or 2 computes that option alone (no header
// lines), so the three can run side by side; their lines, in order, make the same files.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <thread>
#include <vector>

#include "richardson_table.h"

namespace {

using Real = long double;

struct Case {
  double S, K, T, r, q, sigma;
};

// One grid: nodes i = 0..nlo + nhi with the strike at node nlo and the spot at node nlo + m.
struct Level {
  int64_t m = 0, nlo = 0, nhi = 0, steps = 0;
  Real dx = 0;
  Real price = 0;
};

Real put_price(const Case& c, const Level& L) {
  const int64_t N = L.nlo + L.nhi;
  const Real K = c.K, r = c.r, q = c.q, s = c.sigma, dx = L.dx;
  const Real a = s * s / 2, b = r - q - s * s / 2;
  const Real al = a / (dx * dx) - b / (2 * dx);  // coefficient of u_{i-1}
  const Real be = -2 * a / (dx * dx) - r;        // of u_i
  const Real ga = a / (dx * dx) + b / (2 * dx);  // of u_{i+1}
  std::vector<Real> g(N + 1), u(N + 1), rhs(N + 1), e(N + 1), f(N + 1), inv(N + 1);
  for (int64_t i = 0; i <= N; ++i) {
    const Real x = static_cast<Real>(i - L.nlo) * dx;  // ln(S_i / K)
    g[i] = i < L.nlo ? -K * std::expm1(x) : 0;
    u[i] = g[i];
  }
  // One step of size h with weight th on the new level: (I - th h L) u' = (I + (1 - th) h L) u,
  // u' >= g, u'_0 = g_0, u'_N = 0.
  auto step = [&](Real h, Real th) {
    const Real lo = -th * h * al, di = 1 - th * h * be, up = -th * h * ga;
    const Real ex = (1 - th) * h;
    for (int64_t i = 1; i < N; ++i) rhs[i] = u[i] + ex * (al * u[i - 1] + be * u[i] + ga * u[i + 1]);
    // Elimination from the top: u_i = e_i - f_i u_{i-1}. The factors f_i and inv_i depend on the
    // matrix alone and settle to a fixed point a few dozen nodes below the top: once two in a
    // row are equal, every later one is the same number.
    e[N] = 0;
    f[N] = 0;
    int64_t i = N - 1;
    for (; i >= 1; --i) {
      inv[i] = 1 / (di - up * f[i + 1]);
      f[i] = lo * inv[i];
      if (f[i] == f[i + 1]) break;
    }
    for (int64_t k = i - 1; k >= 1; --k) {
      f[k] = f[i];
      inv[k] = inv[i];
    }
    for (int64_t k = N - 1; k >= 1; --k) e[k] = (rhs[k] - up * e[k + 1]) * inv[k];
    u[0] = g[0];
    for (int64_t i = 1; i < N; ++i) u[i] = std::max(e[i] - f[i] * u[i - 1], g[i]);
    u[N] = 0;
  };
  auto tau = [&](int64_t n) {
    const Real w = static_cast<Real>(n) / static_cast<Real>(L.steps);
    return static_cast<Real>(c.T) * w * w;
  };
  for (int n = 0; n < 2; ++n) {
    const Real h = tau(n + 1) - tau(n);
    step(h / 2, 1);
    step(h / 2, 1);
  }
  for (int64_t n = 2; n < L.steps; ++n) step(tau(n + 1) - tau(n), Real(0.5));
  return u[L.nlo + L.m];
}

// Level k: dx = |ln(S/K)| / (m0 2^k) (at the money: width / (m0 2^k)), steps t0 2^k.
Level make_level(const Case& c, int k, int64_t m0, int64_t t0, Real below, Real above) {
  Level L;
  const int64_t mul = int64_t{1} << k;
  const Real lsk = std::log(static_cast<Real>(c.S) / static_cast<Real>(c.K));
  if (lsk == 0) {
    L.dx = above / static_cast<Real>(m0 * mul);
  } else {
    L.m = (lsk > 0 ? 1 : -1) * m0 * mul;
    L.dx = std::fabs(lsk) / static_cast<Real>(m0 * mul);
  }
  L.nlo = static_cast<int64_t>(std::ceil(below / L.dx));
  L.nhi = static_cast<int64_t>(std::ceil(above / L.dx));
  L.steps = t0 * mul;
  return L;
}

double run_case(const Case& c, int levels) {
  // Lower end: 0.9 times the perpetual put's boundary K l / (l - 1), l the negative root of
  // (s^2/2) l^2 + (r - q - s^2/2) l - r = 0; the boundary never falls below it.
  const double s2 = c.sigma * c.sigma, w = 2 * (c.r - c.q) / s2 - 1, al = 2 * c.r / s2;
  const double lam = (-std::sqrt(w * w + 4 * al) - w) / 2;
  const Real below = -std::log(0.9 * lam / (lam - 1));
  const Real above = 10 * c.sigma * std::sqrt(c.T) + std::fabs(c.r - c.q) * c.T;
  const double lsk = std::fabs(std::log(c.S / c.K));
  // Coarsest grid: about 128 nodes per unit of ln S and 256 steps per year.
  const int64_t m0 = lsk == 0 ? static_cast<int64_t>(std::ceil(above * 128)) : std::max<int64_t>(1, std::llround(lsk * 128));
  const int64_t t0 = std::max<int64_t>(64, std::llround(256 * c.T));
  std::vector<Level> L(levels);
  for (int k = 0; k < levels; ++k) L[k] = make_level(c, k, m0, t0, below, above);
  std::vector<std::thread> th;
  for (int k = 0; k < levels; ++k) th.emplace_back([&, k] { L[k].price = put_price(c, L[k]); });
  for (auto& t : th) t.join();

  std::fprintf(stderr, "put S=%g K=%g T=%g r=%g q=%g sigma=%g; ln(S/K) from %.4Lf to %.4Lf\n", c.S, c.K, c.T, c.r,
               c.q, c.sigma, static_cast<long double>(-below), static_cast<long double>(above));
  std::vector<richardson::Row> rows;
  for (const Level& l : L) rows.push_back({l.nlo + l.nhi + 1, l.dx, l.steps, l.price});
  return richardson::print_table(rows, {7, "dx", "steps", true});
}

}  // namespace

int main(int argc, char** argv) {
  const Case cases[] = {
      {100.0, 100.0, 1.0, 0.05, 0.0, 0.2},
      {90.0, 100.0, 0.5, 0.03, 0.01, 0.35},
      {100.0, 80.0, 3.0, 0.06, 0.02, 0.15},
  };
  const int levels = argc > 1 ? std::max(3, std::atoi(argv[1])) : 9;
  const int only = argc > 2 ? std::atoi(argv[2]) : -1;  // one case (0..2), for runs side by side
  if (only < 0) {
    std::printf("# S K T r q sigma price (tools/american_reference_cn.cpp)\n");
    std::fprintf(stderr,
                 "# Convergence of tools/american_reference_cn.cpp (%d levels), its standard error output.\n"
                 "# V: price at the spot; R1 = (4 V(h/2) - V(h)) / 3; reference = R1 of the finest grid,\n"
                 "# error bound |dR1| / 3 (the changes of R1 shrink by more than 4 per level).\n\n",
                 levels);
  }
  for (int i = 0; i < 3; ++i) {
    if (only >= 0 && i != only) continue;
    const Case& c = cases[i];
    const double ref = run_case(c, levels);
    std::printf("%.17g %.17g %.17g %.17g %.17g %.17g %.17g\n", c.S, c.K, c.T, c.r, c.q, c.sigma, ref);
  }
  return 0;
}
