// hold_value and its quadrature table.
#include "chain/exercise/hold.h"

#include <cmath>

#include "numerics/det.h"
#include "numerics/fp.h"

namespace kr {

// The local static is initialised once even when several pool rows arrive together; afterwards the
// table is only read.
const HoldQuadrature& hold_quadrature() {
  // Simpson's weights on 800 intervals of 0.0225, as the nearest doubles of the products.
  static const HoldQuadrature* table = [] {
    HoldQuadrature* h = new HoldQuadrature;
    for (int k = 0; k < kHoldNodes; ++k) {
      // The last node is set to 9.0 directly so that rounding in the product cannot move the end
      // of the range.
      const double z = k == kHoldNodes - 1 ? 9.0 : static_cast<double>(k) * 0.0225 - 9.0;
      const double H = (k == 0 || k == kHoldNodes - 1) ? 0.007500000000000284
                       : (k % 2 == 1)                 ? 0.030000000000001137
                                                      : 0.015000000000000568;
      h->z[k] = z;
      h->w[k] = det_exp((-0.5 * z) * z) * H / 2.5066282746310002;
    }
    return h;
  }();
  return *table;
}

double grid_read(const lattice_grid& G, double y) {
  const int64_t L = static_cast<int64_t>(G.x.size());
  // Assumes at least two nodes, equally spaced, as the first gap stands for all of them.
  const double p = (y - G.x[0]) / (G.x[1] - G.x[0]);
  const double f = std::floor(p);
  // A NaN position reads node 0 with a NaN weight, so the reading is NaN.
  const double a = f > static_cast<double>(L - 2) ? static_cast<double>(L - 2) : (f >= 0.0 ? f : 0.0);
  // p - a may leave [0, 1], which extends the end segments: p = -0.5 gives a = 0 and v0 - 0.5 *
  // (v1 - v0).
  const int64_t ai = static_cast<int64_t>(a);
  return G.v[ai] + (G.v[ai + 1] - G.v[ai]) * (p - a);
}

namespace {
inline double read_at_price(const lattice_grid& G, double s) {
  // The floor keeps the logarithm finite when the dividend exceeds the price; NaN passes through.
  return grid_read(G, det_log(s != s ? s : (s > 1e-300 ? s : 1e-300)));
}
}  // namespace

double hold_value(const lattice_grid& G, double x, double r, double sigma, double tau, double D) {
  // Written as a negation so that a NaN tau also takes this branch.
  if (!(tau > 0.0)) return read_at_price(G, det_exp(x) - D);
  const HoldQuadrature& Q = hold_quadrature();
  const double m = (r - 0.5 * sigma * sigma) * tau + x;
  const double s = std::sqrt(tau) * sigma;
  double total = 0.0;
  for (int k = 0; k < kHoldNodes; ++k) {
    // D comes off the price at each node, not off the log price.
    const double y = Q.z[k] * s + m;
    total += (read_at_price(G, det_exp(y) - D)) * Q.w[k];
  }
  return det_exp(-r * tau) * total;
}

}  // namespace kr
