// Last resort of the American implied-volatility solver: a batched bracketing search followed by
// Brent's method on the price residual.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace kr {

// Prices every listed option o at volatility sigma[o] into price_out[o] (arrays indexed by option).
using IvSubsetPricer =
    std::function<void(const std::vector<int64_t>& list, const double* sigma, double* price_out)>;

// Solves price(sigma) = quote for the listed options (ascending, distinct), one pricer call per
// sweep over every option still searching. Writes sigma_out (NaN when unsolved) and, when given,
// status of every listed option; returns the solved ones (status 0) in ascending order.
// sigma_out holds each option's previous volatility on entry (NaN when none).
std::vector<int64_t> iv_bracket_search(const std::vector<int64_t>& retry, int64_t n, const double* price,
                                       const double* S, const double* K, double* sigma_out, int32_t* status,
                                       const IvSubsetPricer& pricer);

}  // namespace kr
