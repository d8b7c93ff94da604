// Raw-SVI slice fits: the constrained linear inner fit, the penalised objective and the search.
#pragma once

#include <korvane.h>

#include <cstdint>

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

// Least-squares fit of w = a + d y + c z (y = (k - m) / sigma, z = sqrt(y^2 + 1)) to the total
// variances under the eight slope and level constraints. Returns the residual sum and writes
// adc; when no feasible point exists returns +infinity and leaves adc untouched.
double svi_inner_fit(const SviSlice& sl, double m, double sigma, double adc[3]);

// The penalised objective F at (m, log sigma); +infinity where the inner fit finds no feasible point.
double svi_objective(const SviSlice& sl, double m, double s);

// Fits one slice into *out; never fails.
void svi_fit(int64_t n, const double* k, const double* iv, const double* weights, kr_svi_fit* out, double T);

// One svi_fit per slice as pool tasks; the offsets were checked by the caller.
void svi_fit_batch(int32_t nslices, const int64_t* offsets, const double* k, const double* iv, const double* weights,
                   const double* T, kr_svi_fit* fits);

}  // namespace kr
