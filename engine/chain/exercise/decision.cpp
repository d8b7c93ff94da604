// The row computations of kr_exercise_value, kr_exercise_iv and kr_exercise_decision.
#include "chain/exercise/decision.h"

#include <cmath>

#include "chain/exercise/hold.h"
#include "chain/exercise/nanmax.h"
#include "numerics/det.h"
#include "numerics/fp.h"

namespace kr {

void exercise_value_row(LatticeWork& w, bool is_call, const dividend_list& divs, int32_t steps, double S, double K,
                        double sigma, double r, double T, double* value, double* delta) {
  *value = kNaN;
  if (delta) *delta = kNaN;
  if (!(S > 0.0 && K > 0.0 && sigma > 0.0 && T > 0.0)) return;
  dividend_lattice(w, is_call, divs, steps, S, K, sigma, r, T, value, delta);
}

double exercise_iv_row(LatticeWork& w, bool is_call, const dividend_list& divs, int32_t steps, int32_t iters,
                       double price, double S, double K, double r, double T) {
  if (!(S > 0.0 && K > 0.0 && T > 0.0) || price != price) return kNaN;
  auto value_at = [&](double sigma) {
    double v = kNaN;
    if (!dividend_lattice(w, is_call, divs, steps, S, K, sigma, r, T, &v, nullptr)) return kNaN;
    return v;
  };
  // A price the top of the bracket does not reach has no volatility in it.
  if (!(price <= value_at(3.0))) return kNaN;
  double lo = 0.01, hi = 3.0;
  for (int32_t k = 0; k < iters; ++k) {
    const double mid = (lo + hi) * 0.5;
    if (value_at(mid) > price) hi = mid;
    else lo = mid;
  }
  if (value_at(0.01) + 1e-9 >= price) return kNaN;
  return (lo + hi) * 0.5;
}

namespace {

constexpr double kDeltaDenomStep = 0.002;

inline double exp_or_zero(double x) { return det_exp(x); }  // +0 below -745

struct Points {
  double x[3];  // x0 - 0.002, x0, x0 + 0.002
  double denom;
};

Points three_points(double S, double x0) {
  Points p;
  p.x[0] = x0 - kDeltaDenomStep;
  p.x[1] = 0.0 + x0;
  p.x[2] = x0 + kDeltaDenomStep;
  p.denom = S * (det_exp(kDeltaDenomStep) - det_exp(-kDeltaDenomStep));
  return p;
}

void write_row(double* out, int32_t* should, double e, double hold, double B, double value, double delta) {
  out[0] = canonical(e);
  out[1] = canonical(hold);
  out[2] = canonical(B);
  out[3] = canonical(value);
  out[4] = canonical(delta);
  *should = e > hold ? 1 : 0;
}

// The dividends that count: paid after now and by expiry, a positive amount. A past or negative
// one would otherwise stretch or shorten the life of the call's hold or lower a put's start price.
dividend_list paid_dividends(const dividend_list& L, double T) {
  dividend_list out;
  for (const dividend_pair& d : L)
    if (dividend_paid(d, T)) out.push_back(d);
  return out;
}

// The next dividend by time: the earliest, the amounts of every pair at that time paid together.
// False when there is none.
bool next_dividend(const dividend_list& L, double* t1, double* D1) {
  if (L.empty()) return false;
  double t = L[0].t;
  for (const dividend_pair& d : L)
    if (d.t < t) t = d.t;
  double D = 0.0;
  for (const dividend_pair& d : L)
    if (d.t == t) D = D + d.amount;
  *t1 = t;
  *D1 = D;
  return true;
}

void call_row(LatticeWork& w, const DecisionRow& R, const dividend_list& L, int32_t steps, double* out,
              int32_t* should) {
  if (!(R.d_ovn >= 0.0)) return;
  double t1, D1;
  if (!next_dividend(L, &t1, &D1) || !(t1 < R.T)) return;
  dividend_list later;
  for (const dividend_pair& d : L)
    if (d.t != t1) later.push_back({d.t - t1, d.amount});
  const double start = nanmax(R.S - D1, 1e-6);
  if (!(start > 0.0)) return;
  lattice_grid G;
  if (!dividend_lattice_grid(w, true, later, steps, start, R.K, R.sigma, R.r, R.T - t1, &G)) return;
  auto hold = [&](double x) { return hold_value(G, x, R.r, R.sigma, R.d_ovn, D1); };
  const double x0 = det_log(R.S);

  // Exercise boundary: the first upward crossing of exercise minus hold over 241 points.
  double w7 = std::sqrt(std::fmax(R.h, 1e-8)) * (7.0 * R.sigma);
  if (w7 < 0.15) w7 = 0.15;
  double B = HUGE_VAL;
  bool found = false;
  double prev_x = 0.0, prev_gap = 0.0;
  for (int k = 0; k <= 240; ++k) {
    const double xk = k < 240 ? (static_cast<double>(k) * 0.008333333333333333 - 1.0) * w7 + x0 : w7 + x0;
    const double gap = (exp_or_zero(xk) - R.K) - hold(xk);
    if (k == 0) {
      if (gap >= 0.0) B = -HUGE_VAL;
    } else if (!found && prev_gap < 0.0 && gap >= 0.0) {
      const double xs = (-prev_gap / (gap - prev_gap)) * (xk - prev_x) + prev_x;
      B = exp_or_zero(xs);
      found = true;
    }
    prev_x = xk;
    prev_gap = gap;
  }

  const Points P = three_points(R.S, x0);
  double g[3], hold0;
  if (R.h <= 1e-8) {
    double H[3];
    for (int p = 0; p < 3; ++p) {
      H[p] = hold(P.x[p]);
      g[p] = nanmax(exp_or_zero(P.x[p]) - R.K, H[p]);
    }
    hold0 = H[1];
  } else {
    // The value now of deciding at h: the better of exercise and hold on a grid around the spot,
    // carried back over h.
    lattice_grid G2;
    G2.x.resize(481);
    G2.v.resize(481);
    const double w2 = std::sqrt(R.h) * (7.0 * R.sigma) + 0.01;
    for (int k = 0; k <= 480; ++k) {
      const double yk = k < 480 ? (static_cast<double>(k) * 0.00625 - 1.5) * w2 + x0 : 1.5 * w2 + x0;
      G2.x[k] = yk;
      G2.v[k] = nanmax(exp_or_zero(yk) - R.K, hold(yk));
    }
    for (int p = 0; p < 3; ++p) g[p] = hold_value(G2, P.x[p], R.r, R.sigma, R.h, 0.0);
    hold0 = hold(x0);
  }
  write_row(out, should, R.S - R.K, hold0, B, g[1], (g[2] - g[0]) / P.denom);
}

void put_row(LatticeWork& w, const DecisionRow& R, const dividend_list& L, int32_t steps, double* out,
             int32_t* should) {
  if (!(R.T > R.h)) return;
  double sum = 0.0;
  dividend_list later;
  for (const dividend_pair& d : L) {
    if (d.t <= R.h) sum += d.amount;
    else later.push_back({d.t - R.h, d.amount});
  }
  const double start = nanmax(R.S - sum, 1e-6);
  if (!(start > 0.0)) return;
  lattice_grid G;
  if (!dividend_lattice_grid(w, false, later, steps, start, R.K, R.sigma, R.r, R.T - R.h, &G)) return;
  const double x0 = det_log(R.S);
  const Points P = three_points(R.S, x0);
  double E[3], H[3], g[3];
  for (int p = 0; p < 3; ++p) {
    H[p] = hold_value(G, P.x[p], R.r, R.sigma, R.h, sum);
    // At today's price K - S itself: the price read back from its logarithm is off in the last bits.
    E[p] = p == 1 ? R.K - R.S : R.K - exp_or_zero(P.x[p]);
    g[p] = nanmax(E[p], H[p]);
  }
  write_row(out, should, E[1], H[1], kNaN, g[1], (g[2] - g[0]) / P.denom);
}

}  // namespace

void exercise_decision_row(LatticeWork& w, const DecisionRow& row, const dividend_list& divs, int32_t steps,
                           double* out, int32_t* should) {
  for (int k = 0; k < 5; ++k) out[k] = kNaN;
  *should = -1;
  if (!(row.S > 0.0 && row.K > 0.0 && row.sigma > 0.0 && row.T > 0.0 && row.h >= 0.0)) return;
  // A NaN amount leaves the row undefined, paid or not, as in kr_exercise_value.
  for (const dividend_pair& d : divs)
    if (d.amount != d.amount) return;
  const dividend_list paid = paid_dividends(divs, row.T);
  if (row.is_call) call_row(w, row, paid, steps, out, should);
  else put_row(w, row, paid, steps, out, should);
}

}  // namespace kr
