// SABR lognormal volatilities with their derivatives in (alpha, rho, nu), Hagan (formula 0) or
// Obloj (formula 1).
#pragma once

#include <cstdint>

namespace kr {

// out = {vol, d vol / d alpha, d vol / d rho, d vol / d nu}.
void sabr_vol_jet(int32_t formula, double F, double K, double T, double beta, double alpha, double rho, double nu,
                  double* out);
// The volatility alone: the bits of out[0] of sabr_vol_jet, without carrying the derivatives.
double sabr_vol(int32_t formula, double F, double K, double T, double beta, double alpha, double rho, double nu);

}  // namespace kr
