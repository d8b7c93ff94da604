/*
 * Inverts a batch of American option prices to volatilities in stages that pass lists of option
 * indices along. Refused quotes drop out first, the rest go through two ALO passes or the tree,
 * doubtful results are repriced, and failures reach a bracketing search. The stages share
 * sigma_out, where NaN means unsolved, and bucket, which remembers the scheme that produced each
 * result. The order matters: each stage reads what earlier ones left there, and the low-vega check
 * must see final volatilities.
 */
#include "american/iv_solve.h"

#include <algorithm>
#include <cfloat>
#include <cmath>

#include "american/alo.h"
#include "american/drivers.h"
#include "american/iv_bracket.h"
#include "american/iv_start.h"
#include "american/iv_status.h"
#include "numerics/fp.h"
#include "runtime/pool.h"

namespace kr {
namespace {

// NaN fails every comparison, so this one test turns away NaN as well as both infinities.
inline bool finite(double x) { return std::fabs(x) <= DBL_MAX; }

// Relative to the larger of strike and spot: K = 100 and S = 90 give 4e-10. That is twice the
// residual at which the tree's root finder stops.
inline double price_tol(const double* S, const double* K, int64_t i) {
  return 4e-12 * std::fmax(std::fabs(K[i]), std::fabs(S[i]));
}

// One ALO pass: every non-empty scheme list through slot 3, in bucket order by T, q, r and the
// start volatility.
void alo_pass(const std::vector<int64_t> (&lists)[7], int64_t n, const double* price, const double* S,
              const double* K, const double* T, const double* r, const double* q, const int32_t* is_call,
              const double* start, double* sigma_out, double* vol_derivs, double* greeks9, int32_t* low_vega,
              const iv_solve_settings& cfg) {
  // Copies, so the caller's lists keep their ascending order whatever the driver does with these.
  std::vector<int64_t> order[7];
  for (int32_t s = 0; s < 7; ++s) order[s] = lists[s];
  aloctx ctx{};
  ctx.S = S;
  ctx.K = K;
  ctx.T = T;
  ctx.r = r;
  ctx.q = q;
  ctx.sigma = nullptr;
  ctx.price = price;
  ctx.sigma_start = start;
  ctx.is_call = is_call;
  ctx.out = sigma_out;
  ctx.vol_derivs = vol_derivs;
  ctx.greeks9 = greeks9;
  ctx.n = n;
  ctx.max_evals = cfg.alo_max_evals;
  ctx.alo_start = cfg.alo_start;
  ctx.low_vega = low_vega;
  alo_run_buckets(order, cfg.set->slot[kSlotIvAmericanAlo], ctx, start, cfg.max_threads);
}

}  // namespace

// The order of the tests decides the code. A call with S = 100, K = 90 and price 10 has no time
// value and gets kIvAtIntrinsic, as does a negative price, while price 100 is caught earlier as
// kIvAboveRange.
int32_t american_bounds_check(int32_t is_call, double price, double S, double K, double T, double r, double q) {
  if (!finite(price) || !finite(S) || !finite(K) || !finite(T) || !finite(r) || !finite(q)) return kIvInvalidInput;
  if (!(S > 0.0) || !(K > 0.0) || !(T > 0.0)) return kIvInvalidInput;
  const double upper = is_call ? S : K;
  if (!(price < upper)) return kIvAboveRange;
  const double intrinsic = is_call ? S - K : K - S;
  if (price - std::fmax(intrinsic, 0.0) <= 4e-12 * std::fmax(std::fabs(K), std::fabs(S))) return kIvAtIntrinsic;
  return kIvFound;
}

void american_price_subset(const std::vector<int64_t>& list, int64_t n, const double* S, const double* K,
                           const double* T, const double* r, const double* q, const double* sigma,
                           const int32_t* is_call, double* price_out, const iv_solve_settings& cfg) {
  if (list.empty()) return;
  std::vector<int64_t> tree, buckets[7];
  for (int64_t i : list) {
    if (iv_on_tree(cfg.method, is_call[i], r[i], q[i])) {
      tree.push_back(i);
    } else {
      // The scheme depends on sigma[i], so the same option can land in another bucket when it is
      // priced at another trial volatility.
      buckets[select_alo_scheme(is_call[i], cfg.accuracy, sigma[i], r[i], q[i], T[i])].push_back(i);
    }
  }
  alo_price_buckets(buckets, cfg.set->slot[kSlotPriceAmericanAlo], n, S, K, T, r, q, sigma, is_call, price_out,
                    cfg.max_threads);
  if (!tree.empty()) {
    tree_subset(tree, S, K, T, r, q, nullptr, sigma, is_call, nullptr, nullptr, 2, price_out, cfg.tree, false,
                cfg.max_threads, cfg.set);
  }
  // Both comparisons are false for a NaN price, so a failed pricing stays NaN and is not disguised
  // as the intrinsic value or 0.
  for (int64_t i : list) {
    const double intrinsic = is_call[i] ? S[i] - K[i] : K[i] - S[i];
    if (intrinsic > 0.0) {
      if (intrinsic > price_out[i]) price_out[i] = intrinsic;
    } else if (price_out[i] < 0.0) {
      price_out[i] = 0.0;
    }
  }
}

std::vector<int64_t> american_iv_bracket(const std::vector<int64_t>& retry, int64_t n, const double* price,
                                         const double* S, const double* K, const double* T, const double* r,
                                         const double* q, const int32_t* is_call, double* sigma_out,
                                         int32_t* status, const iv_solve_settings& cfg) {
  // Trial prices take the same route as the confirmation step, tree or ALO by scheme, so both
  // measure a volatility against the same price function.
  auto pricer = [&](const std::vector<int64_t>& list, const double* sigma, double* out) {
    american_price_subset(list, n, S, K, T, r, q, sigma, is_call, out, cfg);
  };
  return iv_bracket_search(retry, n, price, S, K, sigma_out, status, pricer);
}

std::vector<int64_t> american_iv_solve(int64_t n, const double* price, const double* S, const double* K,
                                       const double* T, const double* r, const double* q, const int32_t* is_call,
                                       double* sigma_out, double* vol_derivs, double* greeks9, int32_t* status,
                                       const iv_solve_settings& cfg) {
  std::vector<int64_t> result;
  if (n <= 0) return result;
  const size_t un = static_cast<size_t>(n);

  // 1. European start values and classes.
  std::vector<double> start;
  std::vector<int8_t> cls;
  iv_classify(n, price, S, K, T, r, q, is_call, cfg.method, cfg.max_threads, start, cls);

  // 2. Placement.
  std::vector<int8_t> bucket(un, -1);
  std::vector<int32_t> low_vega(un, 0);
  std::vector<int64_t> lists[7];
  std::vector<int64_t> tree_list;
  for (int64_t i = 0; i < n; ++i) {
    if (american_bounds_check(is_call[i], price[i], S[i], K[i], T[i], r[i], q[i]) != kIvFound) {
      sigma_out[i] = kNaN;
      bucket[i] = -2;
      continue;
    }
    int32_t s;
    // Class 0 is given only with method 1, so that method puts every accepted quote on the tree.
    // Their bucket stays -1.
    if (cls[i] == 0 || american_needs_tree(is_call[i], r[i], q[i])) {
      tree_list.push_back(i);
      continue;
    } else if (cls[i] == 2) {
      // Class 2 maps accuracy 1 to scheme 4, accuracy 2 to scheme 5 and any other value to scheme
      // 3.
      s = cfg.accuracy == 1 ? 4 : (cfg.accuracy == 2 ? 5 : 3);
    } else {
      // The scheme is picked at a fixed volatility of 0.5, not at the start value. Step 4 chooses
      // again once a solved volatility is known.
      s = select_alo_scheme(is_call[i], cfg.accuracy, 0.5, r[i], q[i], T[i]);
    }
    bucket[i] = static_cast<int8_t>(s);
    lists[s].push_back(i);
  }

  iv_solve_stats st;
  st.tree = static_cast<int64_t>(tree_list.size());
  st.valid = st.tree;
  for (const auto& l : lists) st.first_pass += static_cast<int64_t>(l.size());
  st.valid += st.first_pass;

  // 3. First ALO pass.
  alo_pass(lists, n, price, S, K, T, r, q, is_call, start.data(), sigma_out, vol_derivs, greeks9, low_vega.data(),
           cfg);

  // 4. Scheme re-choice at the solved (or start) volatility, 5. second pass.
  for (auto& l : lists) l.clear();
  for (int64_t i = 0; i < n; ++i) {
    if (bucket[i] < 0) continue;
    // The self-comparison is true only for NaN, so an option the first pass left unsolved is
    // judged at its start volatility.
    const double v = sigma_out[i] != sigma_out[i] ? start[i] : sigma_out[i];
    const int32_t s = select_alo_scheme(is_call[i], cfg.accuracy, v, r[i], q[i], T[i]);
    // Only options whose scheme changed are solved again; the others keep their first result.
    // There is no third pass, so a second result may call for yet another scheme, which step 7
    // detects.
    if (s != bucket[i]) {
      bucket[i] = static_cast<int8_t>(s);
      lists[s].push_back(i);
      ++st.second_pass;
    }
  }
  alo_pass(lists, n, price, S, K, T, r, q, is_call, start.data(), sigma_out, vol_derivs, greeks9, low_vega.data(),
           cfg);
  // Swapping with an empty vector releases the storage, which clear() would keep.
  for (auto& l : lists) std::vector<int64_t>().swap(l);

  // 6. The tree: every option with method 1, and those the ALO method cannot price.
  if (!tree_list.empty()) {
    tree_subset(tree_list, S, K, T, r, q, price, nullptr, is_call, sigma_out, vol_derivs, 3, nullptr, cfg.tree, true,
                cfg.max_threads, cfg.set);
  }

  // 7. Confirmation.
  std::vector<int64_t> retry, verify;
  for (int64_t i = 0; i < n; ++i) {
    const int32_t c = american_bounds_check(is_call[i], price[i], S[i], K[i], T[i], r[i], q[i]);
    // An unsolved option that passed the bounds check also gets 0 here; the bracketing search
    // receives status along with the retry list.
    if (status) status[i] = c;
    if (c != kIvFound) {
      sigma_out[i] = kNaN;
      continue;
    }
    const double v = sigma_out[i];
    if (v != v) {
      // ALO results whose scheme still matches their volatility are accepted as they stand. Method
      // 1 results are all repriced, and NaN goes straight to the search.
      retry.push_back(i);
    } else if (cfg.method == 1 || select_alo_scheme(is_call[i], cfg.accuracy, v, r[i], q[i], T[i]) != bucket[i]) {
      verify.push_back(i);
    }
  }

  // 8. Verification by repricing.
  if (!verify.empty()) {
    // Sized for all n options because the pricer writes by option index, not by position in the
    // list.
    std::vector<double> P(un, 0.0);
    american_price_subset(verify, n, S, K, T, r, q, sigma_out, is_call, P.data(), cfg);
    for (int64_t i : verify) {
      const double d = std::fabs(P[i] - price[i]);
      // Written as a negated test so that a NaN repricing counts as a failure and is retried.
      if (!(d <= price_tol(S, K, i))) retry.push_back(i);
    }
  }

  st.verified = static_cast<int64_t>(verify.size());
  st.bracketed = static_cast<int64_t>(retry.size());

  // 9. Bracketing search.
  if (!retry.empty()) {
    // Unsolved options were listed before the failed verifications, so the two runs must be merged
    // into ascending order.
    std::sort(retry.begin(), retry.end());
    result = american_iv_bracket(retry, n, price, S, K, T, r, q, is_call, sigma_out, status, cfg);
  }

  // 10. Low-vega check.
  for (int64_t i = 0; i < n; ++i) {
    // An option without a volatility keeps the status it already has and is not reported as flat.
    if (low_vega[i] && sigma_out[i] != sigma_out[i]) low_vega[i] = 0;
  }
  // A flag set by a kernel belongs to the volatility that kernel tried, not to the one the search
  // found; these options are tested afresh below.
  for (int64_t i : result) low_vega[i] = 0;
  std::vector<int64_t> recheck;
  for (int64_t i = 0; i < n; ++i) {
    if (sigma_out[i] != sigma_out[i]) continue;
    // Covers tree options and those the search solved. Refused quotes also have a negative bucket,
    // but their NaN has already skipped them.
    if (bucket[i] < 0 || std::binary_search(result.begin(), result.end(), i)) recheck.push_back(i);
  }
  st.bracket_solved = static_cast<int64_t>(result.size());
  st.rechecked = static_cast<int64_t>(recheck.size());
  if (!recheck.empty()) {
    std::vector<double> sig(un, 0.0), P_lo(un, 0.0), P_hi(un, 0.0);
    // Prices 0.1% either side of the solution. At sigma 0.2 these are 0.1998 and 0.2002; with K =
    // 100 and S = 90 the prices must differ by more than 2e-8, an average slope above 5e-5 per
    // unit of volatility.
    for (int64_t i : recheck) sig[i] = 0.999 * sigma_out[i];
    american_price_subset(recheck, n, S, K, T, r, q, sig.data(), is_call, P_lo.data(), cfg);
    for (int64_t i : recheck) sig[i] = 1.001 * sigma_out[i];
    american_price_subset(recheck, n, S, K, T, r, q, sig.data(), is_call, P_hi.data(), cfg);
    for (int64_t i : recheck) {
      const double d = std::fabs(P_hi[i] - P_lo[i]);
      // The negation makes a NaN difference count as flat.
      low_vega[i] = !(d > 2e-10 * std::fmax(std::fabs(K[i]), std::fabs(S[i])));
    }
  }
  // Refused options lose their volatility here but stay in result, so a caller walking that list
  // can meet NaN in sigma_out.
  for (int64_t i = 0; i < n; ++i) {
    if (!low_vega[i]) continue;
    ++st.flat;
    sigma_out[i] = kNaN;
    if (status) status[i] = kIvFlat;
  }
  if (cfg.stats) *cfg.stats = st;
  return result;
}

}  // namespace kr
