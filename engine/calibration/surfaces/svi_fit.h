// Raw-SVI slice fits: the constrained linear inner fit, the penalised objective and the search.
#pragma once

#include <korvane.h>

#include <cstdint>

#include "runtime/kernel_set.h"

namespace kr {

// What the objective knows of one slice.
struct SviSlice {
  const double* k;
  const double* v;  // total variances (iv^2) T
  const double* u;  // weights, or null for 1 each
  int64_t n;
  double v_max;     // largest total variance, not below 0
  double kmin, kmax;
};

// The objective's context: the slice and the 41 points of its butterfly penalty (the same for
// every evaluation), padded to a whole number of lanes of any build.
struct SviEval {
  static constexpr int kPenaltyPoints = 41;
  SviSlice sl;
  alignas(64) double kpen[48];
};
SviEval svi_eval_of(const SviSlice& sl);

// The search's grid and fixed starts: m over kmin + (0 .. 1) span, log sigma over [L_lo, L_hi],
// and the starts m0 x s0; R (the span, at least 0.001) scales the first simplex.
struct SviStarts {
  double span, R, L_lo, L_hi;
  double m0[3], s0[3];
};

// Where the search ended: the best point (m, log sigma), the evaluations of the objective and
// whether the simplex run that found the point stopped at its step limit.
struct SviSearch {
  double m, s;
  int64_t evaluations;
  bool step_limit;
};

// The inner fit's sums and free solve alone. free: the free solution is the inner fit's result
// (Q its residual, adc written). Otherwise every point the constrained search could return has a
// residual of at least Q - gap (Q = -infinity when the free solve gives no finite point).
struct SviInnerFree {
  double Q, gap;
  bool free;
};

// The kernels of one instruction-set build; every build gives the same bits.
struct SviKernels {
  // Least-squares fit of w = a + d y + c z (y = (k - m) / sigma, z = sqrt(y^2 + 1)) to the total
  // variances under the eight slope and level constraints. Returns the residual sum and writes
  // adc; when no feasible point exists returns +infinity and leaves adc untouched.
  double (*inner_fit)(const SviSlice& sl, double m, double sigma, double adc[3]);
  // The penalised objective F at (m, log sigma); +infinity where the inner fit finds no feasible point.
  double (*objective)(const SviEval& ev, double m, double s);
  SviInnerFree (*inner_free)(const SviSlice& sl, double m, double sigma, double adc[3]);
  // The grid, the fixed starts and the two simplex refinements.
  SviSearch (*search)(const SviEval& ev, const SviStarts& st);
};
const SviKernels& svi_kernels(const PricingKernelSet* set);


// The current build's inner fit and objective (for tests).
double svi_inner_fit(const SviSlice& sl, double m, double sigma, double adc[3]);
double svi_objective(const SviSlice& sl, double m, double s);
SviInnerFree svi_inner_free(const SviSlice& sl, double m, double sigma, double adc[3]);

// Fits one slice into *out with the kernels of set; never fails.
void svi_fit(int64_t n, const double* k, const double* iv, const double* weights, kr_svi_fit* out, double T,
             const PricingKernelSet* set);

// One svi_fit per slice as pool tasks; the offsets were checked by the caller.
void svi_fit_batch(int32_t nslices, const int64_t* offsets, const double* k, const double* iv, const double* weights,
                   const double* T, kr_svi_fit* fits, const PricingKernelSet* set);

}  // namespace kr

#define KR_DECLARE_SVI_KERNELS_AS(ns, attr)                                                    \
  namespace kr::ns {                                                                          \
  attr double svi_inner_fit(const kr::SviSlice& sl, double m, double sigma, double adc[3]);  \
  attr double svi_objective(const kr::SviEval& ev, double m, double s);                      \
  attr kr::SviInnerFree svi_inner_free(const kr::SviSlice& sl, double m, double sigma, double adc[3]); \
  attr kr::SviSearch svi_search(const kr::SviEval& ev, const kr::SviStarts& st);              \
  }
KR_DECLARE_SVI_KERNELS_AS(scalar, )
KR_DECLARE_SVI_KERNELS_AS(avx2, )
KR_DECLARE_SVI_KERNELS_AS(avx512, )
KR_DECLARE_SVI_KERNELS_AS(emu8, KR_EMU8_WEAK)
