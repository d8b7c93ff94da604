// The scanner's robust, arbitrage-checked raw-SVI smile fits.
#pragma once

#include <cstdint>
#include <vector>

namespace kr {

struct SviSmile {
  double a, b, rho, m, sigma;
  double residual;  // weighted rms total-variance residual
};

// Median of a copy of the values (NaN sorts last); the mean of the two middle values for an even count.
double median_of(std::vector<double> values);

// One weighted smile fit to points x (ascending) with total variances w: the first of 750
// candidates (ordered by error) whose slopes are admissible and whose Durrleman g stays above
// -1e-9 on a 601-point grid. False when none passes.
bool scanner_smile_fit(const std::vector<double>& x, const std::vector<double>& w, const std::vector<double>& wt,
                       SviSmile* out);

// Robust fit of one slice's n quotes (excluded: the index left out, -1 for none): a first fit,
// then irls Huber reweighting passes at threshold 1 in units of each quote's error scale.
bool scanner_slice_fit(const double* k, const double* iv, const double* iv_spread, int64_t n, int32_t excluded,
                       int32_t irls, double T, SviSmile* out);

}  // namespace kr
