// The lane routines of black_lanes.h applied to arrays in one build (tests and benchmarks).
#pragma once

#include <cstdint>

namespace kr {

enum class BlackFn : int {
  erf,       // a -> erf_rational
  erfcx,     // a -> erfcx_rational
  expm1,     // a -> expm1_poly
  invnorm,   // a -> inverse_normal_rational
  omerfcx,   // a -> one_minus_erfcx_small
  alpha,     // a -> small_t_alpha
  vega,      // (a, b) = (x, s) -> vega_normalised
  black,     // (a, b, c) = (x, s, b_max) -> b, b/nu, b_max - b
  lower,     // a = s_c -> b(x, s_l)/b_max
  upper,     // a = s_c -> b(x, s_h)/b_max
  guess,     // (a, b, c) = (x, beta, b_max) -> s0, branch, b_l, b_c, b_h
};

// Output k of item i goes to out[k * n + i] (up to 5 outputs). fused selects the fma family
// (the bits of black.h), otherwise the plain family. The caller makes sure the processor runs
// the build ("scalar", "avx2x4", "avx512x8"); false for an unknown name.
bool black_batch(const char* build, bool fused, BlackFn f, const double* a, const double* b, const double* c,
                 double* out, int64_t n);

}  // namespace kr
