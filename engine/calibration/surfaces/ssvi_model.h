// The power-law SSVI slice: the parameter map of the search and the slice's total variance.
#pragma once

#include <cmath>

#include "numerics/det.h"

namespace kr {

struct SsviParams {
  double rho, eta, gamma;
};

// Free vector u to (rho, eta, gamma): rho = tanh(u1), gamma in (0.01, 0.5), eta (1 + |rho|) in (0, 2).
inline SsviParams ssvi_unpack(const double u[3]) {
  const double e = det_exp_poly(-2.0 * std::fabs(u[0]));
  const double rho = std::copysign((1.0 - e) / (1.0 + e), u[0]);
  const double gamma = 0.01 + 0.49 / (1.0 + det_exp_poly(-u[1]));
  const double eta = (2.0 / (1.0 + std::fabs(rho))) / (1.0 + det_exp_poly(-u[2]));
  return {rho, eta, gamma};
}

// phi(theta) = eta / (theta^gamma (1 + theta)^(1 - gamma)), once per slice and parameter set.
inline double ssvi_phi(const SsviParams& p, double theta) {
  return p.eta / (det_exp_poly(p.gamma * det_log_poly(theta)) * det_exp_poly((1.0 - p.gamma) * det_log_poly(1.0 + theta)));
}

// w(k) = theta/2 (1 + rho phi k + sqrt((phi k + rho)^2 + 1 - rho^2)).
inline double ssvi_w(double rho, double phi, double theta, double k) {
  const double t = k * phi + rho;
  return theta * 0.5 * ((k * (rho * phi) + 1.0) + std::sqrt((t * t + 1.0) - rho * rho));
}

}  // namespace kr
