// SABR lognormal volatilities with their derivatives in (alpha, rho, nu), Hagan (formula 0) or
// Obloj (formula 1).
#pragma once

#include <cstdint>

namespace kr {

// out = {vol, d vol / d alpha, d vol / d rho, d vol / d nu}.
void sabr_vol_jet(int32_t formula, double F, double K, double T, double beta, double alpha, double rho, double nu,
                  double* out);

}  // namespace kr
