// Reference American put and call prices on a stock with discrete cash dividends, by finite
// differences, independent of the engine's lattice, code and tables.
//
// The Black-Scholes PDE of the option in S itself on a uniform grid S_i = i dS, 0 <= S <= Smax
// (central differences; spot, strike and every dividend amount multiples of dS, so the jump
// S -> S - D at a dividend moves values from node to node without interpolation). A put is worth
// the strike at S = 0 (exercised at once) and 0 at Smax (eight standard deviations above the
// strike); a call is worth 0 at S = 0 and is linear in S at Smax (V_SS = 0 there, the PDE's other
// terms taken with a one-sided V_S). Between dividends Crank-Nicolson in time to expiry tau, each
// interval's levels clustered quadratically towards its start (just after expiry or just after a
// dividend, where the value has a kink), the first two steps of every interval as four implicit
// Euler half steps (Rannacher start). The early-exercise constraint is met exactly at every step
// by the Brennan-Schwartz elimination, its substitution starting in the exercise region (a put's
// from S = 0 upwards, a call's from Smax downwards), taking the larger of continuation and
// payoff. At a dividend time the value just before the payment is max(V(S - D) just after it,
// payoff at S), with V(S - D) = K (put) or 0 (call) where S - D < 0. Arithmetic in long double.
//
// Grids are refined by 2 in space and time together; the price converges at second order (ratio
// of successive differences about 4, printed), R1 = (4 V(h/2) - V(h)) / 3 removes the h^2 term,
// and the reference is R1 of the finest grid with the error bound |dR1| / 3 (dR1 the last change
// of R1) as long as the changes of R1 shrink by 4 or more per level ("ratio1"). The convergence
// tables go to stderr.
//
// Build and run (not part of the engine build; the platform's libm is fine here):
//   g++ -O2 -std=c++20 -pthread -o /tmp/american_dividend_reference_cn tools/american_dividend_reference_cn.cpp
//   cd tests/exercise/data
//   /tmp/american_dividend_reference_cn 8 > reference_dividend_put.txt 2> reference_dividend_put_convergence.txt
//   /tmp/american_dividend_reference_cn 6 calls > reference_dividend_rows.txt 2> reference_dividend_rows_convergence.txt
// The second argument picks the set ("puts", the default, or "calls": calls with up to four
// dividends, puts at 40 % volatility and a call and a put with a dividend just before expiry,
// each line led by its kind, 1 = call); a third argument i computes that option of the set alone
// (no header lines).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "richardson_table.h"

namespace {

using Real = long double;

struct Div {
  double t, amount;
};

struct Case {
  bool call;
  double S, K, T, r, sigma;
  std::vector<Div> divs;  // ascending times inside (0, T)
};

struct Level {
  Real dS = 0;
  int64_t nodes = 0;     // grid nodes 0..nodes
  int64_t per_year = 0;  // time steps per year of each interval (at least 8 per interval)
  Real price = 0;
};

Real option_price(const Case& c, const Level& L) {
  const int64_t N = L.nodes;
  const Real K = c.K, r = c.r, s2 = Real(c.sigma) * Real(c.sigma), dS = L.dS;
  std::vector<Real> al(N + 1), be(N + 1), ga(N + 1), g(N + 1), u(N + 1), rhs(N + 1), e(N + 1), f(N + 1);
  for (int64_t i = 0; i <= N; ++i) {
    const Real ii = static_cast<Real>(i);
    al[i] = Real(0.5) * s2 * ii * ii - Real(0.5) * r * ii;
    be[i] = -s2 * ii * ii - r;
    ga[i] = Real(0.5) * s2 * ii * ii + Real(0.5) * r * ii;
    g[i] = c.call ? std::max<Real>(ii * dS - K, 0) : std::max<Real>(K - ii * dS, 0);
    u[i] = g[i];
  }
  if (c.call) {
    // V_SS = 0 at Smax: dV/dtau = r S (u_N - u_(N-1)) / dS - r u_N.
    const Real nn = static_cast<Real>(N);
    al[N] = -r * nn;
    be[N] = r * nn - r;
    ga[N] = 0;
  }
  // One step of size h, weight th on the new level: (I - th h L) u' = (I + (1 - th) h L) u with
  // u' >= g; a put has u'_0 = K, u'_N = 0, a call u'_0 = 0 and the boundary row at N.
  auto step = [&](Real h, Real th) {
    const Real ex = (1 - th) * h;
    for (int64_t i = 1; i < N; ++i) rhs[i] = u[i] + ex * (al[i] * u[i - 1] + be[i] * u[i] + ga[i] * u[i + 1]);
    if (!c.call) {
      e[N] = 0;
      f[N] = 0;
      for (int64_t i = N - 1; i >= 1; --i) {
        const Real lo = -th * h * al[i], di = 1 - th * h * be[i], up = -th * h * ga[i];
        const Real inv = 1 / (di - up * f[i + 1]);
        f[i] = lo * inv;
        e[i] = (rhs[i] - up * e[i + 1]) * inv;
      }
      u[0] = K;
      for (int64_t i = 1; i < N; ++i) u[i] = std::max(e[i] - f[i] * u[i - 1], g[i]);
      u[N] = 0;
      return;
    }
    rhs[N] = u[N] + ex * (al[N] * u[N - 1] + be[N] * u[N]);
    // u_i = e_i - f_i u_(i+1) from the bottom (u_0 = 0), then substitution from the top.
    e[0] = 0;
    f[0] = 0;
    for (int64_t i = 1; i < N; ++i) {
      const Real lo = -th * h * al[i], di = 1 - th * h * be[i], up = -th * h * ga[i];
      const Real inv = 1 / (di - lo * f[i - 1]);
      f[i] = up * inv;
      e[i] = (rhs[i] - lo * e[i - 1]) * inv;
    }
    const Real lo = -th * h * al[N], di = 1 - th * h * be[N];
    u[N] = std::max((rhs[N] - lo * e[N - 1]) / (di - lo * f[N - 1]), g[N]);
    for (int64_t i = N - 1; i >= 1; --i) u[i] = std::max(e[i] - f[i] * u[i + 1], g[i]);
    u[0] = 0;
  };
  auto interval = [&](Real len) {
    const int64_t n = std::max<int64_t>(8, static_cast<int64_t>(std::llround(static_cast<double>(len * L.per_year))));
    auto tau = [&](int64_t k) {
      const Real w = static_cast<Real>(k) / static_cast<Real>(n);
      return len * w * w;
    };
    for (int k = 0; k < 2; ++k) {
      const Real h = tau(k + 1) - tau(k);
      step(h / 2, 1);
      step(h / 2, 1);
    }
    for (int64_t k = 2; k < n; ++k) step(tau(k + 1) - tau(k), Real(0.5));
  };
  // Backwards from expiry: interval, dividend jump, interval, ...
  const Real below = c.call ? Real(0) : K;
  Real t_hi = c.T;
  for (int64_t d = static_cast<int64_t>(c.divs.size()) - 1; d >= 0; --d) {
    interval(t_hi - Real(c.divs[d].t));
    const int64_t shift = std::llround(static_cast<double>(Real(c.divs[d].amount) / dS));
    std::vector<Real> v(u);
    for (int64_t i = 0; i <= N; ++i) {
      const Real ex = i - shift >= 0 ? v[i - shift] : below;
      u[i] = std::max(ex, g[i]);
    }
    t_hi = c.divs[d].t;
  }
  interval(t_hi);
  return u[std::llround(static_cast<double>(Real(c.S) / dS))];
}

double run_case(const Case& c, int levels) {
  const double top = c.K * std::exp(8 * c.sigma * std::sqrt(c.T) + std::fabs(c.r) * c.T);
  const double smax = std::ceil(top / 10) * 10;
  const Real dS0 = 0.5L;
  std::vector<Level> L(levels);
  for (int k = 0; k < levels; ++k) {
    L[k].dS = dS0 / static_cast<Real>(int64_t{1} << k);
    L[k].nodes = std::llround(static_cast<double>(smax / L[k].dS));
    L[k].per_year = int64_t{128} << k;
  }
  std::vector<std::thread> th;
  for (int k = 0; k < levels; ++k) th.emplace_back([&, k] { L[k].price = option_price(c, L[k]); });
  for (auto& t : th) t.join();

  std::fprintf(stderr, "%s S=%g K=%g T=%g r=%g sigma=%g, dividends", c.call ? "call" : "put", c.S, c.K, c.T, c.r,
               c.sigma);
  for (const Div& d : c.divs) std::fprintf(stderr, " %g at %g", d.amount, d.t);
  std::fprintf(stderr, "; S from 0 to %g\n", smax);
  std::vector<richardson::Row> rows;
  for (const Level& l : L) rows.push_back({l.nodes + 1, l.dS, l.per_year, l.price});
  return richardson::print_table(rows, {8, "dS", "steps/y", false});
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<Case> puts = {
      {false, 100.0, 100.0, 1.0, 0.05, 0.2, {{0.25, 2.0}, {0.75, 2.0}}},
      {false, 95.0, 100.0, 0.5, 0.03, 0.3, {{0.2, 1.5}}},
      {false, 100.0, 110.0, 2.0, 0.06, 0.25, {{0.5, 3.0}, {1.5, 3.0}}},
  };
  const std::vector<Case> rows = {
      {true, 100.0, 110.0, 1.0, 0.05, 0.4, {{0.125, 1.0}, {0.375, 1.0}, {0.625, 1.0}, {0.875, 1.0}}},
      {true, 100.0, 110.0, 1.0, 0.05, 0.4, {{0.2, 1.0}, {0.45, 1.0}, {0.7, 1.0}, {0.95, 1.0}}},
      {true, 100.0, 100.0, 1.0, 0.05, 0.2, {{0.25, 2.0}, {0.75, 2.0}}},
      {true, 100.0, 90.0, 0.5, 0.03, 0.3, {{0.1, 1.5}, {0.35, 1.5}}},
      {true, 100.0, 95.0, 1.0, 0.04, 0.3, {{0.5, 5.0}}},
      {true, 120.0, 100.0, 1.0, 0.05, 0.25, {{0.3, 3.0}, {0.8, 3.0}}},
      {true, 100.0, 100.0, 2.0, 0.06, 0.25, {{0.5, 3.0}, {1.0, 3.0}, {1.5, 3.0}}},
      {false, 100.0, 100.0, 1.0, 0.05, 0.4, {{0.125, 1.0}, {0.375, 1.0}, {0.625, 1.0}, {0.875, 1.0}}},
      {false, 90.0, 100.0, 1.0, 0.05, 0.4, {{0.25, 2.0}, {0.75, 2.0}}},
      {true, 100.0, 100.0, 1.0, 0.05, 0.3, {{0.5, 1.0}, {0.98, 2.0}}},
      {false, 100.0, 100.0, 1.0, 0.05, 0.3, {{0.5, 1.0}, {0.98, 2.0}}},
  };
  const int levels = argc > 1 ? std::max(3, std::atoi(argv[1])) : 8;
  const bool calls = argc > 2 && std::string(argv[2]) == "calls";
  const std::vector<Case>& set = calls ? rows : puts;
  const int only = argc > 3 ? std::atoi(argv[3]) : -1;
  if (only < 0) {
    std::printf("# %sS K T r sigma price ndiv (t amount)... (tools/american_dividend_reference_cn.cpp)\n",
                calls ? "call " : "");
    std::fprintf(stderr,
                 "# Convergence of tools/american_dividend_reference_cn.cpp (%d levels), its standard error output.\n"
                 "# V: price at the spot; R1 = (4 V(h/2) - V(h)) / 3; reference = R1 of the finest grid,\n"
                 "# error bound |dR1| / 3.\n\n",
                 levels);
  }
  for (size_t i = 0; i < set.size(); ++i) {
    if (only >= 0 && static_cast<size_t>(only) != i) continue;
    const Case& c = set[i];
    const double ref = run_case(c, levels);
    if (calls) std::printf("%d ", c.call ? 1 : 0);
    std::printf("%.17g %.17g %.17g %.17g %.17g %.17g %zu", c.S, c.K, c.T, c.r, c.sigma, ref, c.divs.size());
    for (const Div& d : c.divs) std::printf(" %.17g %.17g", d.t, d.amount);
    std::printf("\n");
  }
  return 0;
}
