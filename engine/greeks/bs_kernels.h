// The closed-form Greek kernels of one build (compiled three times, inside kr::scalar,
// kr::avx2 and kr::avx512, and for the tests inside kr::emu8).
//
// A set kernel computes the lane block of options [first, first + lanes) that lie below n and
// writes, for each of them, the raw Taylor coefficients of its set (the derivative divided by
// the factorials of its exponents) into the planes out[k*n + i].
#pragma once

#include <cstdint>

#include "runtime/kernel_set.h"

namespace kr {
// The kernels' own routines: bs_exp, bs_log, bs_norm_pdf, bs_norm_cdf, and the double-double
// density of the mixed-precision sets (high parts into y, low parts into y_lo).
enum class BsFn : int { exp, log, norm_pdf, norm_cdf, norm_pdf_dd };
}  // namespace kr

#define KR_BS_KERNEL_ARGS                                                                      \
  int64_t n, int64_t first, const double *S, const double *sigma, const double *r, const double *T, \
      const double *K, const int32_t *is_call, double *out

#define KR_DECLARE_BS_KERNELS_AS(ns, attr)                                                      \
  namespace kr::ns {                                                                            \
  attr void bs_greeks_set0(KR_BS_KERNEL_ARGS);                                                  \
  attr void bs_greeks_set1(KR_BS_KERNEL_ARGS);                                                  \
  attr void bs_greeks_set2(KR_BS_KERNEL_ARGS);                                                  \
  attr void bs_greeks_set3(KR_BS_KERNEL_ARGS);                                                  \
  /* Blocks [block_begin, block_end) in increasing order; set 0, 1, 2, anything else 3. */      \
  attr void bs_greeks_block(int set, int64_t n, int64_t block_begin, int64_t block_end, const double* S, \
                       const double* sigma, const double* r, const double* T, const double* K,    \
                       const int32_t* is_call, double* out);                                    \
  /* Lanes per block: 2, 4 or 8. */                                                             \
  attr int bs_greeks_lanes();                                                                   \
  /* y[i] = fn(x[i]) (y_lo may be null) */                                                      \
  attr void bs_numeric(BsFn fn, const double* x, double* y, double* y_lo, int64_t n);                \
  }

#define KR_DECLARE_BS_KERNELS(ns) KR_DECLARE_BS_KERNELS_AS(ns, )

KR_DECLARE_BS_KERNELS(scalar)
KR_DECLARE_BS_KERNELS(avx2)
KR_DECLARE_BS_KERNELS(avx512)
KR_DECLARE_BS_KERNELS_AS(emu8, KR_EMU8_WEAK)
