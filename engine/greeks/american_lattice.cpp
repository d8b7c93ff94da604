// Trinomial lattice in ln S carrying Taylor coefficients in sigma, in forward units.
#include "greeks/american_lattice.h"

#include <algorithm>
#include <cmath>

#include "greeks/jet_scalar.h"
#include "numerics/fp.h"

namespace kr {
namespace {

// Prices an American option by backward induction on a log-spot grid, and gets volatility
// sensitivities by carrying each node as a truncated Taylor series in sigma. Values are held grown
// to expiry by exp(r × time left), so a step needs no discounting; the exercise value is grown to
// match and the root is discounted once. One third-order pass supplies the price, its sigma
// derivatives and copies of levels 1 and 2 for spot and time differences. First-order passes at
// shifted rates then supply the rate sensitivities. All passes overwrite the same scratch, so they
// must run one after another.
inline double cexp(double t) { return jet::det_exp(jet::exp_clamp(t)); }

// Inputs that stay fixed while the rates are shifted. phi is +1 for a call and -1 for a put. The
// two pointers are borrowed: a pass of order N uses 2 (N + 1)(2h + 3) doubles of nodes and 2h + 3
// of payoff.
struct option_data {
  double S, K, T, sigma, phi;
  int32_t steps;
  bool smoothing;
  double* nodes;
  double* payoff;
};

// Records kept by the main pass: value Y and first sigma coefficient Z on levels 1 and 2.
struct kept_levels {
  double Y1[3], Z1[3];  // nodes -1..1
  double Y2[5], Z2[5];  // nodes -2..2
};

// Truncated product of two series of order N.
template <int N>
inline void smul(double* out, const double* x, const double* y) {
  // The product is built in a temporary because normal_of passes p as both input and output;
  // writing straight to out would corrupt coefficients still to be read.
  double t[N + 1];
  for (int k = 0; k <= N; ++k) {
    double s = 0.0;
    for (int i = 0; i <= k; ++i) s = s + x[i] * y[k - i];
    t[k] = s;
  }
  for (int k = 0; k <= N; ++k) out[k] = t[k];
}

// N(phi d) as a series in sigma of order N, d given as a series.
template <int N>
inline void normal_of(double* out, const double* d, double phi) {
  const double x = phi * d[0];
  double n;
  const double f0 = jet::normal_pdf_cdf(x, &n);
  // Taylor coefficients of N(phi d) about d[0], factorials included. The table stops at the cubic
  // term, so N can be at most 3.
  const double f[4] = {f0, phi * n, -x * n / 2, phi * (x * x - 1.0) * n / 6};
  double delta[N + 1], p[N + 1];
  // With a zero constant term, the j-th power of delta starts at order j, so N powers give every
  // coefficient up to order N exactly.
  delta[0] = 0.0;
  for (int k = 1; k <= N; ++k) delta[k] = d[k];
  for (int k = 0; k <= N; ++k) p[k] = delta[k];
  for (int k = 0; k <= N; ++k) out[k] = 0.0;
  out[0] = f0;
  for (int j = 1; j <= N; ++j) {
    for (int k = 0; k <= N; ++k) out[k] = out[k] + f[j] * p[k];
    if (j < N) smul<N>(p, p, delta);
  }
}

// One pass of series order N at rates (r, q). Returns the root value; the root's coefficients go
// to root (N + 1 doubles) and, for the main pass, the kept levels to kept.
template <int N>
void run_pass(const option_data& o, double r, double q, int64_t h, double* root, kept_levels* kept) {
  constexpr int R = N + 1;
  const int32_t steps = o.steps;
  const double sigma = o.sigma;
  const double dt = o.T / steps;
  // The spacing uses the base sigma and is held constant when differentiating. Node spots and
  // payoffs therefore have no sigma coefficients; only the step weights do.
  const double dx = sigma * std::sqrt(3.0 * dt);
  const double nu = r - q - sigma * sigma / 2;
  const double a = 1.0 / (2.0 * (dx * dx));
  const double b = dt / (2.0 * dx);
  const double dt2 = dt * dt;
  // Sigma series of the second-difference weight, with B4 the one for the first difference. The
  // up, middle and down weights are A + B, 1 - 2A and A - B. For nu = 0, A is sigma² dt / (6
  // sigma² dt) = 1/6, giving 1/6, 2/3, 1/6.
  const double A4[4] = {(sigma * sigma * dt + nu * nu * dt2) * a, (2.0 * sigma * dt - 2.0 * nu * sigma * dt2) * a,
                        (dt + (sigma * sigma - nu) * dt2) * a, sigma * dt2 * a};
  const double B4[4] = {nu * b, -sigma * b, -0.5 * b, 0.0};
  double A[R], Bd[R];
  for (int k = 0; k < R; ++k) {
    A[k] = A4[k];
    Bd[k] = B4[k];
  }

  const int64_t width = 2 * h + 3;
  double* row_a = o.nodes;
  double* row_b = o.nodes + R * width;
  double* pay = o.payoff;

  // Terminal layer.
  const int32_t n_end = o.smoothing ? steps - 1 : steps;
  // With smoothing the starting row is level steps - 1, one step before expiry, so its values need
  // one step of growth. For 16 steps the row is level 15 and induction begins at level 14.
  const double grow1 = cexp(r * dt);
  double inv_u[R], u[R];
  double disc_q = 0.0, disc_r = 0.0;
  if (o.smoothing) {
    const double sdt = std::sqrt(dt);
    const double u0 = sigma * sdt;
    // Series of 1 / (sigma sqrt(dt)), needed because d1 divides by volatility; u4 is the matching
    // series of sigma sqrt(dt), which is linear.
    const double iu4[4] = {1.0 / u0, -sdt / (u0 * u0), dt / (u0 * u0 * u0), -(dt * sdt) / (u0 * u0 * u0 * u0)};
    const double u4[4] = {u0, sdt, 0.0, 0.0};
    for (int k = 0; k < R; ++k) {
      inv_u[k] = iu4[k];
      u[k] = u4[k];
    }
    disc_q = cexp(-q * dt);
    disc_r = cexp(-r * dt);
  }
  for (int64_t i = 0; i < width; ++i) {
    const double j = static_cast<double>(i - (h + 1));
    const double Sj = cexp(j * dx) * o.S;
    const double pj = std::max(o.phi * (Sj - o.K), 0.0);
    pay[i] = pj;
    double rec[R];
    for (int k = 0; k < R; ++k) rec[k] = 0.0;
    if (!o.smoothing) {
      rec[0] = pj;
    } else {
      // Each node gets the closed-form European value over the last step, which replaces the
      // payoff's kink at the strike with a smooth function.
      const double L = jet::det_log(Sj / o.K) + (r - q) * dt;
      double d1[R], d2[R], n1[R], n2[R], E[R];
      for (int k = 0; k < R; ++k) {
        d1[k] = L * inv_u[k] + 0.5 * u[k];
        d2[k] = d1[k] - u[k];
      }
      normal_of<N>(n1, d1, o.phi);
      normal_of<N>(n2, d2, o.phi);
      const double legS = disc_q * Sj, legK = disc_r * o.K;
      for (int k = 0; k < R; ++k) E[k] = o.phi > 0 ? legS * n1[k] - legK * n2[k] : legK * n2[k] - legS * n1[k];
      // The value is floored at immediate exercise, which has no sigma dependence, so its higher
      // coefficients stay zero. The self-comparison lets a NaN through instead of hiding it behind
      // the payoff.
      if (E[0] >= pj || E[0] != E[0]) {
        for (int k = 0; k < R; ++k) rec[k] = grow1 * E[k];
      } else {
        rec[0] = grow1 * pj;
      }
    }
    for (int k = 0; k < R; ++k) {
      row_a[i * R + k] = rec[k];
      // Both rows are filled because induction never writes the two edge nodes, yet reads them
      // from whichever row is current after each swap.
      row_b[i * R + k] = rec[k];
    }
  }

  // Backward induction; the edge records stay at the terminal layer.
  double* rd = row_a;
  double* wr = row_b;
  for (int32_t n = n_end - 1; n >= 0; --n) {
    // Growth from level n to expiry, which puts the raw payoff in the same units as the stored
    // continuation values.
    const double g = cexp(r * dt * static_cast<double>(steps - n));
    for (int64_t i = 1; i < width - 1; ++i) {
      const double* Ud = rd + (i - 1) * R;
      const double* Um = rd + i * R;
      const double* Uu = rd + (i + 1) * R;
      double Cv[R], Dv[R], c[R];
      for (int k = 0; k < R; ++k) {
        Cv[k] = (Ud[k] + Uu[k]) - (Um[k] + Um[k]);
        Dv[k] = Uu[k] - Ud[k];
      }
      for (int k = 0; k < R; ++k) {
        // Coefficient k of the series products A × Cv and B × Dv. Coefficient 0 depends on no
        // higher one, so passes of different order follow the same price recursion.
        double s = A[0] * Cv[k];
        for (int t = 1; t <= k; ++t) s = std::fma(A[t], Cv[k - t], s);
        for (int t = 0; t <= k; ++t) s = std::fma(Bd[t], Dv[k - t], s);
        c[k] = Um[k] + s;
      }
      double* out = wr + i * R;
      const double e = g * pay[i];
      // Where exercise wins, the sigma coefficients are cleared because the payoff does not move
      // with volatility. A tie or a NaN keeps the continuation series.
      if (e > c[0]) {
        out[0] = e;
        for (int k = 1; k < R; ++k) out[k] = 0.0;
      } else {
        for (int k = 0; k < R; ++k) out[k] = c[k];
      }
    }
    if (kept != nullptr && (n == 2 || n == 1)) {
      // Undoes the growth, so the kept values are in money of their own level, comparable with the
      // discounted root. They are read from wr, before the swap.
      const double back = cexp(-(r * dt * static_cast<double>(steps - n)));
      const int64_t mid = h + 1;
      if (n == 2) {
        for (int j = -2; j <= 2; ++j) {
          kept->Y2[j + 2] = back * wr[(mid + j) * R];
          kept->Z2[j + 2] = back * wr[(mid + j) * R + 1];
        }
      } else {
        for (int j = -1; j <= 1; ++j) {
          kept->Y1[j + 1] = back * wr[(mid + j) * R];
          kept->Z1[j + 1] = back * wr[(mid + j) * R + 1];
        }
      }
    }
    std::swap(rd, wr);
  }
  // After the last swap rd holds level 0, whose middle node is today's spot.
  const double disc = cexp(-r * o.T);
  for (int k = 0; k < R; ++k) root[k] = disc * rd[(h + 1) * R + k];
}

option_data make_option(int32_t is_call, int32_t steps, int32_t smoothing, std::vector<double>& node_scratch,
                        std::vector<double>& exercise_scratch, double S, double K, double T, double sigma) {
  return option_data{S, K, T, sigma, is_call ? 1.0 : -1.0, steps, smoothing != 0, node_scratch.data(),
                     exercise_scratch.data()};
}

double first_order(const option_data& o, double r, double q, double* vega, int64_t h) {
  double root[2];
  run_pass<1>(o, r, q, h, root, nullptr);
  if (vega) *vega = root[1];
  return root[0];
}

}  // namespace

lattice_bounds lattice_half_width_bounds(int32_t steps) {
  // One standard deviation of log-spot measured in nodes: sigma sqrt(T) / dx = sqrt(steps / 3).
  // For 300 steps it is 10, so the base is 102 and the cap is 301.
  const double m = std::sqrt(static_cast<double>(steps) / 3.0);
  const int64_t c = static_cast<int64_t>(std::ceil(10.0 * m));
  const int64_t base = std::min<int64_t>(steps + 1, c + 2);
  return {base, std::min<int64_t>(steps + 1, 4 * base)};
}

int64_t lattice_half_width(int32_t steps, double T, double r, double q, double sigma) {
  const lattice_bounds lb = lattice_half_width_bounds(steps);
  const double dt = T / steps;
  const double dx = sigma * std::sqrt(3.0 * dt);
  const double nu = r - q - sigma * sigma / 2;
  const double m = std::sqrt(static_cast<double>(steps) / 3.0);
  const double D = std::fabs(nu) * T / dx;
  double h = static_cast<double>(lb.base);
  // With 300 steps and a drift of 50 nodes, the threshold of 40 is passed and the half-width
  // becomes 102 + 51 = 153. A NaN drift fails the comparison and keeps the base.
  if (D > 4.0 * m) h = std::min(h + (std::floor(D) + 1.0), static_cast<double>(lb.cap));
  return static_cast<int64_t>(h);
}

double american_lattice_first_order(int32_t is_call, int32_t steps, int32_t smoothing,
                                    std::vector<double>& node_scratch, std::vector<double>& exercise_scratch,
                                    double S, double K, double T, double r, double q, double sigma, double* vega,
                                    int64_t half_width) {
  const option_data o = make_option(is_call, steps, smoothing, node_scratch, exercise_scratch, S, K, T, sigma);
  int64_t h = lattice_half_width(steps, T, r, q, sigma);
  if (half_width >= 0) h = std::clamp<int64_t>(half_width, 1, lattice_half_width_bounds(steps).cap);
  return first_order(o, r, q, vega, h);
}

void american_greeks_lattice(int32_t is_call, int32_t steps, int32_t smoothing, std::vector<double>& node_scratch,
                             std::vector<double>& exercise_scratch, double* out, double S, double K, double T,
                             double r, double q, double sigma, bool full) {
  const option_data o = make_option(is_call, steps, smoothing, node_scratch, exercise_scratch, S, K, T, sigma);
  auto hw = [&](double rr, double qq) { return lattice_half_width(steps, T, rr, qq, sigma); };

  double U[4];
  kept_levels kl{};
  run_pass<3>(o, r, q, hw(r, q), U, &kl);

  double vega_up, vega_dn;
  const double p_up = first_order(o, r + 1e-4, q, &vega_up, hw(r + 1e-4, q));
  const double p_dn = first_order(o, r - 1e-4, q, &vega_dn, hw(r - 1e-4, q));
  // This is the sensitivity to q, unrelated to the call/put sign of the same name in option_data.
  double phi = kNaN;
  if (full) {
    const double pq_up = first_order(o, r, q + 1e-4, nullptr, hw(r, q + 1e-4));
    const double pq_dn = first_order(o, r, q - 1e-4, nullptr, hw(r, q - 1e-4));
    phi = (pq_up - pq_dn) / 2e-4;
  }
  // The second rate derivative divides by the squared shift, so a wider shift is used: at 1e-4
  // rounding noise would be divided by 1e-8 instead of 1e-6.
  const double p_up2 = first_order(o, r + 0.001, q, nullptr, hw(r + 0.001, q));
  const double p_dn2 = first_order(o, r - 0.001, q, nullptr, hw(r - 0.001, q));

  const double dt = T / steps;
  const double dx = sigma * std::sqrt(3.0 * dt);
  const double Su = cexp(dx) * S, Sd = cexp(-dx) * S;
  const double Su2 = cexp(2.0 * dx) * S, Sd2 = cexp(-2.0 * dx) * S;
  // X points at node 0 of its level.
  auto D = [&](const double* X) { return (X[1] - X[-1]) / (Su - Sd); };
  // Second derivative on unequal spot gaps, since nodes even in ln S are uneven in S. Gp and Gm do
  // the same centred on Su and Sd, and their difference gives the third spot derivative.
  auto G0 = [&](const double* X) { return ((X[1] - X[0]) / (Su - S) - (X[0] - X[-1]) / (S - Sd)) / (0.5 * (Su - Sd)); };
  auto Gp = [&](const double* X) {
    return ((X[2] - X[1]) / (Su2 - Su) - (X[1] - X[0]) / (Su - S)) / (0.5 * (Su2 - S));
  };
  auto Gm = [&](const double* X) {
    return ((X[0] - X[-1]) / (S - Sd) - (X[-1] - X[-2]) / (Sd - Sd2)) / (0.5 * (S - Sd2));
  };
  const double* Y1 = kl.Y1 + 1;
  const double* Z1 = kl.Z1 + 1;
  const double* Y2 = kl.Y2 + 2;
  const double* Z2 = kl.Z2 + 2;

  const double price = U[0];
  const double vega = U[1];
  double g[17];
  g[0] = price;
  g[1] = D(Y1);
  g[2] = G0(Y1);
  g[3] = (Y2[0] - price) / (2.0 * dt);
  // The middle node has the same spot at each level, so this is a pure time difference over two
  // steps. The mixed time differences below compare levels 2 and 1, hence a single dt.
  g[4] = vega;
  g[5] = 2.0 * U[2];
  // Taylor coefficients omit the factorials, so 2! and 3! turn them into derivatives.
  g[6] = 6.0 * U[3];
  g[7] = (p_up - p_dn) / 2e-4;
  g[8] = phi;
  g[9] = D(Z1);
  g[10] = G0(Z1);
  g[11] = (D(Y2) - D(Y1)) / dt;
  g[12] = (Z2[0] - vega) / (2.0 * dt);
  g[13] = (Gp(Y2) - Gm(Y2)) / (Su - Sd);
  g[14] = (G0(Y2) - G0(Y1)) / dt;
  g[15] = (vega_up - vega_dn) / 2e-4;
  g[16] = (p_dn2 + (p_up2 - 2.0 * price)) / 1e-6;
  for (int i = 0; i < 17; ++i) out[i] = canonical(g[i]);
}

}  // namespace kr
