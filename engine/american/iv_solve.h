// The American implied-volatility solver: start stage, bounds check, ALO kernel passes per
// scheme (or the tree), confirmation by repricing, bracketing search and the low-vega check.
#pragma once

#include <cstdint>
#include <vector>

#include "american/contexts.h"
#include "runtime/kernel_set.h"

namespace kr {

// 5 for a non-finite input or S, K or T not above 0; 2 for a quote at or above the upper bound
// (S for a call, K for a put); 1 for a quote within 4e-12 max(|S|, |K|) of the intrinsic value
// (or below it); 0 otherwise.
int32_t american_bounds_check(int32_t is_call, double price, double S, double K, double T, double r, double q);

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
