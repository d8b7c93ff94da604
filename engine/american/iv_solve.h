// The American implied-volatility solver: start stage, bounds check, ALO kernel passes per
// scheme (or the tree), confirmation by repricing, bracketing search and the low-vega check.
#pragma once

#include <cstdint>
#include <vector>

#include "american/contexts.h"
#include "american/drivers.h"
#include "runtime/kernel_set.h"

namespace kr {

// 5 for a non-finite input or S, K or T not above 0; 2 for a quote at or above the upper bound
// (S for a call, K for a put); 1 for a quote within 4e-12 max(|S|, |K|) of the intrinsic value
// (or below it); 0 otherwise.
int32_t american_bounds_check(int32_t is_call, double price, double S, double K, double T, double r, double q);

// Counts of one solve, for tests and benchmarks.
struct iv_solve_stats {
  int64_t valid = 0;         // quotes that passed the bounds check
  int64_t first_pass = 0;    // options in the first ALO pass
  int64_t second_pass = 0;   // options solved again after the scheme re-choice
  int64_t tree = 0;          // options solved on the tree
  int64_t verified = 0;      // results repriced for confirmation
  int64_t bracketed = 0;     // options that reached the bracketing search
  int64_t bracket_solved = 0;
  int64_t rechecked = 0;     // options repriced by the low-vega check
  int64_t flat = 0;          // options refused as flat (status 6 from the kernel or the check)
};

// Options solved and priced on the tree: all with method 1, and those the ALO method cannot price
// (the price export sends them to the tree too).
inline bool iv_on_tree(int32_t method, int32_t is_call, double r, double q) {
  return method == 1 || american_needs_tree(is_call, r, q);
}

// Solver settings; `tree` carries the tree's steps, richardson, smoothing, order and max_evals,
// and its count (n) as the stride of the derivative planes.
struct iv_solve_settings {
  int32_t method;
  int32_t accuracy;
  treectx tree;
  int32_t alo_max_evals;
  int32_t alo_start;
  int32_t max_threads;
  const PricingKernelSet* set;  // the kernel set of the whole call
  iv_solve_stats* stats;        // optional counts
};

// Writes sigma_out (NaN where unsolved), status when given, and the kernels' sensitivities
// (vol_derivs: three planes of stride n; greeks9: nine per option) of the options they solve.
// Returns, ascending, the options the bracketing search solved (their sensitivities are the
// caller's to complete), including any the low-vega check refused afterwards.
std::vector<int64_t> american_iv_solve(int64_t n, const double* price, const double* S, const double* K,
                                       const double* T, const double* r, const double* q, const int32_t* is_call,
                                       double* sigma_out, double* vol_derivs, double* greeks9, int32_t* status,
                                       const iv_solve_settings& cfg);

// Prices the listed options at sigma[o] into price_out[o] (tree with method 1, else ALO slot 5
// by the scheme of the trial volatility), floored at the intrinsic value and at 0.
void american_price_subset(const std::vector<int64_t>& list, int64_t n, const double* S, const double* K,
                           const double* T, const double* r, const double* q, const double* sigma,
                           const int32_t* is_call, double* price_out, const iv_solve_settings& cfg);

// The bracketing search over american_price_subset (see iv_bracket.h).
std::vector<int64_t> american_iv_bracket(const std::vector<int64_t>& retry, int64_t n, const double* price,
                                         const double* S, const double* K, const double* T, const double* r,
                                         const double* q, const int32_t* is_call, double* sigma_out,
                                         int32_t* status, const iv_solve_settings& cfg);

}  // namespace kr
