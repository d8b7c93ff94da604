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

// Per-thread scratch of the kernels: up to kIvScratchItems options of a block, their normalised
// quantities field by field in input order, the same in solving order (by initial-guess branch)
// with the iteration state, and the results in solving order.
inline constexpr int64_t kIvScratchItems = 512;
inline constexpr int kIvScratchFields = 9;   // normalised quantities kept from the first pass
inline constexpr int kIvSolveFields = 21;    // those, T, F, +-1, s, ln beta, the active flag, an evaluation
struct IvScratch {
  double field[kIvScratchFields][kIvScratchItems];  // in input order
  double key[kIvScratchItems];                      // branch 0..3, or 4 without a solve
  double grouped[kIvSolveFields][kIvScratchItems];  // in solving order
  double out[7][kIvScratchItems];                   // sigma and the six planes, solving order
  int64_t order[kIvScratchItems];                   // block index of each solved option
};

// The calling thread's scratch, made on first use (std::bad_alloc when memory is short) and
// freed when the thread ends.
IvScratch* iv_scratch();

}  // namespace kr
