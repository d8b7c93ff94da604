// European Black-Scholes Greeks of any order up to 8 in up to six variables, by Taylor jets.
#pragma once

#include <cstdint>

namespace kr {

// Every partial derivative, up to total order `order`, of the value of each option in the first
// nvars of (S, sigma, T, r, q, K); derivatives holds n rows of jet_coef_count(nvars, order)
// values in the jet coefficient order. kind: 0 call, 1 put, 2 cash-or-nothing call paying 1.
// An option with S, K, T or sigma not above 0 (NaN included) or another kind gets a row of NaN.
// Returns 0, or -2 with the last-error text set; leaves the text alone on success. Throws
// std::bad_alloc when a table or a work space cannot be allocated.
int32_t greeks_european(int64_t n, const double* S, const double* K, const double* T, const double* r,
                        const double* q, const double* sigma, const int32_t* kind, int32_t nvars, int32_t order,
                        double* derivatives);

}  // namespace kr
