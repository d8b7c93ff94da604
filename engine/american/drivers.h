// Batch distribution of the American exports: scheme buckets and their order, the pool runners of
// the ALO and tree slots, and the price and sensitivity drivers.
#pragma once

#include <korvane.h>

#include <cstdint>
#include <vector>

#include "american/contexts.h"
#include "runtime/kernel_set.h"

namespace kr {

// Sorts idx ascending by (k1, k2, k3, k4, index), a NaN key counting as +infinity.
void bucket_order(std::vector<int64_t>& idx, const double* k1, const double* k2, const double* k3, const double* k4);

// Runs the slot kernel fn over items [0, n) of ctx (an ALO or tree context) in tasks of `chunk`
// items on the pool.
void slot_batch(PricingKernelFn fn, void* ctx, int64_t n, int32_t max_threads, int64_t chunk);

// The ALO task size of a scheme: 8 for schemes 3, 4, 5, 64 otherwise.
inline int64_t alo_chunk(int32_t scheme) { return scheme >= 3 && scheme <= 5 ? 8 : 64; }

// Runs every non-empty scheme bucket (bucket s holds options of scheme s) through the ALO slot
// kernel fn on the pool: the bucket sorted into bucket order by proto's T, q and r and by key,
// then run with proto's fields, the bucket as the index list and s as the scheme.
void alo_run_buckets(std::vector<int64_t> (&buckets)[7], PricingKernelFn fn, const aloctx& proto, const double* key,
                     int32_t max_threads);

// Prices every non-empty scheme bucket through the ALO slot kernel fn (slot 4 into nine values
// per option, slot 5 into one), in bucket order by T, q, r and sigma; out is indexed by option.
void alo_price_buckets(std::vector<int64_t> (&buckets)[7], PricingKernelFn fn, int64_t n, const double* S,
                       const double* K, const double* T, const double* r, const double* q, const double* sigma,
                       const int32_t* is_call, double* out, int32_t max_threads);

// Gathers the listed options into compact arrays, runs tree slot 1 (iv_mode) or 2 over them on
// the pool and scatters the results (greeks: `planes` planes of stride settings.count).
// set: the kernel set of the call (null: the current one).
void tree_subset(const std::vector<int64_t>& list, const double* S, const double* K, const double* T, const double* r,
                 const double* q, const double* price, const double* sigma, const int32_t* is_call, double* sigma_out,
                 double* greeks, int32_t planes, double* price_out, const treectx& settings, bool iv_mode,
                 int32_t max_threads, const PricingKernelSet* set = nullptr);

// An option the ALO kernels cannot price: a put with r <= 0 and q < r (or the mirror call) has
// exercise value the one-boundary method misses.
inline bool american_needs_tree(int32_t is_call, double r, double q) {
  return is_call ? (q <= 0.0 && r < q) : (r <= 0.0 && q < r);
}

// Option inputs inside the domain: S, K > 0 finite; T >= 0 finite; sigma > 0 finite; r, q finite.
// Largest |r T|, |q T| and |(r - q) T| + sigma^2 T an option may have.
inline constexpr double kAmericanMaxCarry = 300.0;
bool american_inputs_ok(double S, double K, double T, double r, double q, double sigma);

// Prices options (list null: 0..n-1) by ALO scheme (method 0, 2) or on the tree (method 1), with
// the two volatility-derivative planes of stride n when greeks is given; enforces the lower
// bound. settings: steps, richardson, smoothing, order and max_evals are read.
void american_price_batch(const std::vector<int64_t>* list, int64_t n, const double* S, const double* K,
                          const double* T, const double* r, const double* q, const double* sigma,
                          const int32_t* is_call, double* price, double* greeks, int32_t method, int32_t accuracy,
                          const treectx& settings, int32_t max_threads, const PricingKernelSet* set = nullptr);

// The nine alo_greeks of the listed options at sigma (out: 9 per option), with the exercise
// fix-up.
void american_greeks_batch(const std::vector<int64_t>& list, int64_t n, const double* S, const double* K,
                           const double* T, const double* r, const double* q, const double* sigma,
                           const int32_t* is_call, int32_t accuracy, double* out, int32_t max_threads,
                           const PricingKernelSet* set = nullptr);

// The refusals of an options record (null passes), in this order: steps positive but outside
// 16..100000, "<name>: steps must be 16..100000"; method or accuracy outside 0..2, "<name>: method
// 0..2, accuracy 0..2". Returns -2 with the text set, or 0.
int32_t american_options_check(const char* name, const kr_american_options* o);

// Tree settings of a kr_american_options-like record, resolved (steps 500, smoothing 1, order 2,
// max_evals 16 by default).
treectx american_tree_settings(int32_t steps, int32_t richardson, int32_t smoothing, int32_t order, int32_t max_evals);

}  // namespace kr
