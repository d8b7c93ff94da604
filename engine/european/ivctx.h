// The context of kernel slot 0: European (Black, forward) implied volatility with Greeks.
#pragma once

#include <cstdint>

namespace kr {

// Items [start, start + count) of these arrays; every array holds n values (greeks 6 n,
// plane-major, or null).
struct ivctx {
  const double* price;    // undiscounted option price
  const double* F;        // forward
  const double* K;        // strike
  const double* T;        // time to expiry in years
  const int32_t* is_call; // nonzero: call
  double* sigma;          // out: implied volatility
  double* greeks;         // out or null: delta, gamma, vega, volga, vanna, dV/dT planes
  int64_t n;
  int32_t max_evals;      // refinement steps, >= 1
};

}  // namespace kr
