// One row of each early-exercise export.
#pragma once

#include <cstdint>

#include "chain/exercise/lattice.h"

namespace kr {

// Value and delta (delta may be null); NaN where the row is not priced.
void exercise_value_row(LatticeWork& w, bool is_call, const dividend_list& divs, int32_t steps, double S, double K,
                        double sigma, double r, double T, double* value, double* delta);

// Bisection volatility of one row; NaN where the row is not solved or the price lies outside
// what volatilities 0.01 to 3 give.
double exercise_iv_row(LatticeWork& w, bool is_call, const dividend_list& divs, int32_t steps, int32_t iters,
                       double price, double S, double K, double r, double T);

// The five results and the answer of one decision row (d_ovn is ignored for puts).
struct DecisionRow {
  double S, K, sigma, r, T, h, d_ovn;
  bool is_call;
};
void exercise_decision_row(LatticeWork& w, const DecisionRow& row, const dividend_list& divs, int32_t steps,
                           double* out, int32_t* should);

}  // namespace kr
