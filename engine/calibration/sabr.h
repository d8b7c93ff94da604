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

#include "runtime/kernel_set.h"

// The volatilities alone of n quotes of one maturity (strikes K, parameters prm = alpha, rho, nu,
// Fb the maturity's F^(1 - beta) term of sabr_fb) into vol, canonical: the bits of sabr_vol.
#define KR_DECLARE_SABR_KERNELS_AS(ns, attr)                                                                 \
  namespace kr::ns {                                                                                        \
  attr void sabr_vol_values(int32_t formula, double F, double T, double beta, const double* prm, double Fb,  \
                            const double* K, int32_t n, double* vol);                                        \
  }
KR_DECLARE_SABR_KERNELS_AS(scalar, )
KR_DECLARE_SABR_KERNELS_AS(avx2, )
KR_DECLARE_SABR_KERNELS_AS(avx512, )
KR_DECLARE_SABR_KERNELS_AS(emu8, KR_EMU8_WEAK)
