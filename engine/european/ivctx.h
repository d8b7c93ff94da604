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

// Per-thread scratch of the vector kernels: up to kIvScratchItems options of a block, their
// normalised quantities field by field and the order in which they are solved.
inline constexpr int64_t kIvScratchItems = 512;
inline constexpr int kIvScratchFields = 9;
struct IvScratch {
  double field[kIvScratchFields][kIvScratchItems];        // in input order
  double grouped[kIvScratchFields + 3][kIvScratchItems];  // in solving order, with T, F, +-1
  double out[7][kIvScratchItems];                         // sigma and the six planes, solving order
  int64_t order[kIvScratchItems];                         // block index of each solved option
};

// The calling thread's scratch, made on first use (std::bad_alloc when memory is short) and
// freed when the thread ends.
IvScratch* iv_scratch();

}  // namespace kr
