/*
 * Routes American options to either the ALO kernels or the tree, and spreads the work over the
 * thread pool. The batch drivers first settle the options that need no kernel, then file the rest
 * by index into seven ALO scheme buckets or a tree list. Buckets are sorted and cut into tasks for
 * a kernel slot, while tree options are gathered into compact arrays, run and scattered back. A
 * last pass enforces the exercise value, so it has to follow both engines. Inputs outside the
 * domain give NaN for that option without stopping the batch.
 */
#include "american/drivers.h"

#include <algorithm>
#include <cmath>
#include <string>

#include "american/alo.h"
#include "american/alo_tables.h"
#include "numerics/fp.h"
#include "runtime/pool.h"
#include "runtime/status.h"

namespace kr {

// All three conditions must hold: low volatility, a rate gap of at least 0.03 and a maturity of at
// least 0.75. A NaN argument fails its comparison, so the result is then false.
bool alo_scheme_test(double sigma, double r, double q, double T) noexcept {
  return sigma <= 0.2 && std::fabs(r - q) >= 0.03 && T >= 0.75;
}

// Picks schemes 3 to 5 when alo_scheme_test holds or the carry d is large against the variance.
// For a call with sigma 0.1, q 0.06 and r 0.01, d is 0.05 against a limit of 0.04, so accuracy 0,
// 1 and 2 give 3, 4 and 5.
int32_t select_alo_scheme(int32_t is_call, int32_t accuracy, double sigma, double r, double q, double T) noexcept {
  const bool fast = alo_scheme_test(sigma, r, q, T);
  // A call is priced as the mirror put with r and q exchanged, hence the flipped sign.
  const double d = is_call ? q - r : r - q;
  if (fast || d >= 4.0 * sigma * sigma) return accuracy == 1 ? 4 : accuracy == 2 ? 5 : 3;
  // Tested before the rate gap, so accuracy 1 keeps scheme 1 even when r and q nearly coincide,
  // while accuracy 0 and 2 switch to scheme 6 there.
  if (accuracy == 1) return 1;
  if (std::fabs(r - q) < 0.01) return 6;
  return accuracy;
}

// Runs a batch of one by pointing the context at the by-value parameters and the local call flag.
// Those live only until this function returns, which suffices because the kernel is called
// directly and not through the pool. out needs room for nine values.
void alo_price_greeks_one(int32_t is_call, int32_t scheme, double* out, double S, double K, double T, double r,
                          double q, double sigma, const PricingKernelSet* set) noexcept {
  const int32_t call = is_call != 0 ? 1 : 0;
  aloctx c{};
  c.S = &S;
  c.K = &K;
  c.T = &T;
  c.r = &r;
  c.q = &q;
  c.sigma = &sigma;
  c.is_call = &call;
  c.out = out;
  c.n = 1;
  c.scheme = alo_scheme_of(scheme);
  c.max_evals = 12;
  (set ? set : current_cpu_path())->slot[kSlotPriceGreeksAmericanAlo](&c, 0, 1);
}

void bucket_order(std::vector<int64_t>& idx, const double* k1, const double* k2, const double* k3, const double* k4) {
  // Comparisons with NaN are false, which would break the strict weak ordering std::sort requires.
  // Mapping NaN to infinity restores it and puts such items last for that key.
  auto key = [](double x) { return x != x ? HUGE_VAL : x; };
  std::sort(idx.begin(), idx.end(), [&](int64_t a, int64_t b) {
    const double* ks[4] = {k1, k2, k3, k4};
    for (const double* k : ks) {
      const double x = key(k[a]), y = key(k[b]);
      if (x < y) return true;
      if (y < x) return false;
    }
    // The index settles full ties, so the order is unique even though std::sort is not stable.
    return a < b;
  });
}

void slot_batch(PricingKernelFn fn, void* ctx, int64_t n, int32_t max_threads, int64_t chunk) {
  if (n <= 0) return;
  // Rounds up so that a short last task covers the remainder: 130 items in chunks of 64 make 3
  // tasks, the last with 2 items. chunk must be positive.
  const int64_t tasks = (n + chunk - 1) / chunk;
  pool().parallel_for(tasks, max_threads, [&](int64_t k) {
    const int64_t s = k * chunk;
    fn(ctx, s, std::min(chunk, n - s));
  });
}

void alo_run_buckets(std::vector<int64_t> (&buckets)[7], PricingKernelFn fn, const aloctx& proto, const double* key,
                     int32_t max_threads) {
  // Every bucket in bucket order and cut into its tasks; the tasks of all buckets then run as one
  // pool loop, so no thread waits at the end of a bucket while others finish its last tasks, the
  // buckets of 64-option tasks before those of 8, so the loop ends on small tasks. The kernel sees
  // the same items per task as bucket-by-bucket loops would give it.
  struct part {
    // Each part has its own context copy because index and scheme differ per bucket while tasks of
    // different buckets can run at the same time.
    aloctx ctx;
    int64_t n, chunk, first;  // items, items per task, index of its first task
  };
  part parts[7];
  int np = 0;
  int64_t tasks = 0;
  // Scheme 6 stands ahead of 3 because it uses 64-item tasks, like 0, 1 and 2.
  const int32_t order[7] = {0, 1, 2, 6, 3, 4, 5};
  for (const int32_t s : order) {
    std::vector<int64_t>& b = buckets[s];
    if (b.empty()) continue;
    // The keys are indexed by option number, not by position in the bucket, so they must be the
    // full arrays that the bucket's entries refer to.
    bucket_order(b, proto.T, proto.q, proto.r, key);
    part& p = parts[np++];
    p.ctx = proto;
    // Points into the bucket's own storage, so the vector must not be resized or reordered while
    // tasks are running.
    p.ctx.index = b.data();
    p.ctx.scheme = s;
    p.n = static_cast<int64_t>(b.size());
    p.chunk = alo_chunk(s);
    // The running total makes first strictly increasing over the parts and 0 for the first one;
    // the lookup in the pool loop relies on both.
    p.first = tasks;
    tasks += (p.n + p.chunk - 1) / p.chunk;
  }
  if (tasks == 0) return;
  pool().parallel_for(tasks, max_threads, [&](int64_t t) {
    // Finds the last part starting at or before t. With 100 items in scheme 0 and 20 in scheme 3,
    // the parts start at tasks 0 and 2, so task 4 belongs to the second, begins at item 16 and
    // takes the last 4 items.
    int i = np - 1;
    while (parts[i].first > t) --i;
    part& p = parts[i];
    const int64_t s = (t - p.first) * p.chunk;
    fn(&p.ctx, s, std::min(p.chunk, p.n - s));
  });
}

void alo_price_buckets(std::vector<int64_t> (&buckets)[7], PricingKernelFn fn, int64_t n, const double* S,
                       const double* K, const double* T, const double* r, const double* q, const double* sigma,
                       const int32_t* is_call, double* out, int32_t max_threads) {
  aloctx c{};
  c.S = S;
  c.K = K;
  c.T = T;
  c.r = r;
  c.q = q;
  c.sigma = sigma;
  c.is_call = is_call;
  c.out = out;
  c.n = n;
  // sigma is both a kernel input and the fourth sort key. If every bucket is empty no kernel runs,
  // so out may then be null.
  alo_run_buckets(buckets, fn, c, sigma, max_threads);
}

void tree_subset(const std::vector<int64_t>& list, const double* S, const double* K, const double* T, const double* r,
                 const double* q, const double* price, const double* sigma, const int32_t* is_call, double* sigma_out,
                 double* greeks, int32_t planes, double* price_out, const treectx& settings, bool iv_mode,
                 int32_t max_threads, const PricingKernelSet* set) {
  if (list.empty()) return;
  const int64_t m = static_cast<int64_t>(list.size());
  const size_t mm = list.size();
  std::vector<double> cS(mm), cK(mm), cT(mm), cr(mm), cq(mm), cp(mm), cs(mm), res(mm);
  std::vector<int32_t> cc(mm);
  // The compact planes have stride m, unlike the caller's planes, whose stride is settings.count.
  std::vector<double> cg(greeks ? static_cast<size_t>(planes > 0 ? planes : 0) * mm : 0);
  for (size_t i = 0; i < mm; ++i) {
    const int64_t o = list[i];
    cS[i] = S[o];
    cK[i] = K[o];
    cT[i] = T[o];
    cr[i] = r[o];
    cq[i] = q[o];
    cc[i] = is_call[o];
    if (price) cp[i] = price[o];
    if (sigma) cs[i] = sigma[o];
  }
  treectx c = settings;
  c.S = cS.data();
  c.K = cK.data();
  c.T = cT.data();
  c.r = cr.data();
  c.q = cq.data();
  // A null input stays null for the kernel, so the zero-filled cp or cs is not mistaken for data.
  c.price = price ? cp.data() : nullptr;
  c.sigma = sigma ? cs.data() : nullptr;
  c.is_call = cc.data();
  // res receives volatilities or prices depending on the mode, and exactly one of the two output
  // pointers is set.
  c.sigma_out = iv_mode ? res.data() : nullptr;
  c.price_out = iv_mode ? nullptr : res.data();
  c.greeks = greeks ? cg.data() : nullptr;
  c.count = m;
  if (!set) set = current_cpu_path();
  // Tasks are whole multiples of the set's lane count, so only the last task can leave lanes
  // unfilled.
  const int64_t chunk = iv_mode ? set->lanes : 4 * set->lanes;
  slot_batch(set->slot[iv_mode ? kSlotIvAmericanTree : kSlotPriceAmericanTree], &c, m, max_threads, chunk);
  const int64_t stride = settings.count;
  for (size_t i = 0; i < mm; ++i) {
    const int64_t o = list[i];
    if (iv_mode) {
      if (sigma_out) sigma_out[o] = res[i];
    } else if (price_out) {
      price_out[o] = res[i];
    }
    // Moves from stride m to the caller's stride. With list {5} and settings.count 100, plane 1
    // goes from cg[1] to greeks[105]. At most three planes are copied.
    if (greeks)
      for (int32_t p = 0; p < planes && p < 3; ++p) greeks[o + p * stride] = cg[i + static_cast<size_t>(p) * mm];
  }
}

bool american_inputs_ok(double S, double K, double T, double r, double q, double sigma) {
  // Infinity minus itself is NaN, as is NaN minus itself, so the test holds for finite values
  // only.
  auto fin = [](double x) { return x - x == 0.0; };
  if (!(S > 0.0 && fin(S) && K > 0.0 && fin(K) && T >= 0.0 && fin(T) && sigma > 0.0 && fin(sigma) && fin(r) &&
        fin(q)))
    return false;
  // Discount factors, the forward and the lattice's spread must stay well inside the range of
  // doubles (e^709): the kernels form exponentials of the carry plus the variance. Products
  // that overflow are infinite and fail the test too.
  const double rT = std::fabs(r * T), qT = std::fabs(q * T), cvT = std::fabs((r - q) * T) + sigma * sigma * T;
  // For sigma 6 and T 10 the variance alone is 360, above the limit of 300, so the option is
  // refused. The comparisons are written so that NaN fails as well.
  return rT <= kAmericanMaxCarry && qT <= kAmericanMaxCarry && cvT <= kAmericanMaxCarry;
}

int32_t american_options_check(const char* name, const kr_american_options* o) {
  if (!o) return 0;
  // Zero or negative steps pass, since american_tree_settings turns them into the default.
  if (o->steps > 0 && (o->steps < 16 || o->steps > 100000))
    return set_error(kErrArg, (std::string(name) + ": steps must be 16..100000").c_str());
  // The unsigned cast turns negative values into large ones, so one comparison covers both ends of
  // the range.
  if (static_cast<uint32_t>(o->method) > 2u || static_cast<uint32_t>(o->accuracy) > 2u)
    return set_error(kErrArg, (std::string(name) + ": method 0..2, accuracy 0..2").c_str());
  return 0;
}

// Replaces unusable values instead of refusing them: non-positive steps and max_evals take their
// defaults, and an order other than 2, 3 or 4 becomes 2. Zero smoothing stays off, so callers
// without a record pass 1.
treectx american_tree_settings(int32_t steps, int32_t richardson, int32_t smoothing, int32_t order, int32_t max_evals) {
  treectx t{};
  t.steps = steps > 0 ? steps : 500;
  t.richardson = richardson != 0 ? 1 : 0;
  t.smoothing = smoothing != 0 ? 1 : 0;
  t.order = (order == 2 || order == 3 || order == 4) ? order : 2;
  t.max_evals = max_evals > 0 ? max_evals : 16;
  return t;
}

namespace {
// The result is signed and negative out of the money; callers clamp it or test its sign.
inline double intrinsic_of(int32_t call, double S, double K) { return call ? S - K : K - S; }

// The nine alo_greeks of options the ALO kernels cannot price, on the tree with the default
// settings: price, vega and volga from the tree's own derivatives, the rest from central
// differences of tree prices (spot +-0.5%, T +-1%, r and q +-1e-4, volga at sigma +-5% for
// ultima).
void tree_greeks(const std::vector<int64_t>& list, const double* S, const double* K, const double* T,
                 const double* r, const double* q, const double* sigma, const int32_t* is_call, double* out,
                 int32_t max_threads, const PricingKernelSet* set) {
  if (list.empty()) return;
  constexpr int kV = 11;  // base, S+-, T+-, r+-, q+-, sigma+-
  const size_t m = list.size(), mv = m * kV;
  std::vector<double> cS(mv), cK(mv), cT(mv), cr(mv), cq(mv), cs(mv), price(mv), planes(2 * mv);
  std::vector<int32_t> cc(mv);
  std::vector<int64_t> all(mv);
  for (size_t i = 0; i < m; ++i) {
    const int64_t o = list[i];
    const double hS = 0.005 * S[o], hT = 0.01 * T[o], hr = 1e-4, hs = 0.05 * sigma[o];
    for (int v = 0; v < kV; ++v) {
      // The variants of one option are adjacent: option 2 with v = 3, the raised T, is at 2 * 11 +
      // 3 = 25.
      const size_t k = i * kV + static_cast<size_t>(v);
      all[k] = static_cast<int64_t>(k);
      cS[k] = S[o] + (v == 1 ? hS : v == 2 ? -hS : 0.0);
      cT[k] = T[o] + (v == 3 ? hT : v == 4 ? -hT : 0.0);
      cr[k] = r[o] + (v == 5 ? hr : v == 6 ? -hr : 0.0);
      cq[k] = q[o] + (v == 7 ? hr : v == 8 ? -hr : 0.0);
      cs[k] = sigma[o] + (v == 9 ? hs : v == 10 ? -hs : 0.0);
      cK[k] = K[o];
      cc[k] = is_call[o];
    }
  }
  treectx st = american_tree_settings(0, 0, 1, 2, 0);
  // Sets the stride of planes, so vega fills the first mv entries and volga the next mv.
  st.count = static_cast<int64_t>(mv);
  tree_subset(all, cS.data(), cK.data(), cT.data(), cr.data(), cq.data(), nullptr, cs.data(), cc.data(), nullptr,
              planes.data(), 2, price.data(), st, false, max_threads, set);
  for (size_t i = 0; i < m; ++i) {
    const int64_t o = list[i];
    const double* p = &price[i * kV];
    // Widths are taken from the stored bumped values, so they match the inputs the tree really saw
    // after rounding. T must not be zero, or hT would be a zero divisor; the caller settles that
    // case beforehand.
    const double hS = cS[i * kV + 1] - cS[i * kV + 2], hT = cT[i * kV + 3] - cT[i * kV + 4];
    const double hr = cr[i * kV + 5] - cr[i * kV + 6], hq = cq[i * kV + 7] - cq[i * kV + 8];
    const double hs = cs[i * kV + 9] - cs[i * kV + 10];
    double* g = out + 9 * o;
    g[0] = p[0];
    g[1] = (p[1] - p[2]) / hS;
    // hS is the full width between the two bumped spots, so a quarter of its square is the squared
    // single step. For S = 100 the spots are 100.5 and 99.5, hS is 1 and the divisor 0.25.
    g[2] = (p[1] - 2.0 * p[0] + p[2]) / (0.25 * hS * hS);
    g[3] = planes[i * kV];
    g[4] = planes[mv + i * kV];
    g[5] = (planes[mv + i * kV + 9] - planes[mv + i * kV + 10]) / hs;
    g[6] = (p[3] - p[4]) / hT;
    g[7] = (p[5] - p[6]) / hr;
    g[8] = (p[7] - p[8]) / hq;
    for (int t = 0; t < 9; ++t) g[t] = canonical(g[t]);
  }
}
}  // namespace

void american_price_batch(const std::vector<int64_t>* list, int64_t n, const double* S, const double* K,
                          const double* T, const double* r, const double* q, const double* sigma,
                          const int32_t* is_call, double* price, double* greeks, int32_t method, int32_t accuracy,
                          const treectx& settings, int32_t max_threads, const PricingKernelSet* set) {
  if (!set) set = current_cpu_path();
  std::vector<int64_t> all;
  if (!list) {
    all.resize(n > 0 ? static_cast<size_t>(n) : 0);
    for (int64_t i = 0; i < n; ++i) all[static_cast<size_t>(i)] = i;
    list = &all;
  }
  std::vector<int64_t> buckets[7], tree;
  for (const int64_t i : *list) {
    if (!american_inputs_ok(S[i], K[i], T[i], r[i], q[i], sigma[i])) {
      price[i] = kNaN;
      if (greeks) greeks[i] = greeks[n + i] = kNaN;
      continue;
    }
    if (T[i] == 0.0) {  // worth its exercise value; the ALO formulas are 0/0 there
      price[i] = std::fmax(intrinsic_of(is_call[i], S[i], K[i]), 0.0);
      if (greeks) greeks[i] = greeks[n + i] = 0.0;
      continue;
    }
    // Only method 1 forces the tree; methods 0 and 2 take the same path from here on.
    if (method == 1 || american_needs_tree(is_call[i], r[i], q[i])) {
      tree.push_back(i);
      continue;
    }
    int32_t s = select_alo_scheme(is_call[i], accuracy, sigma[i], r[i], q[i], T[i]);
    buckets[alo_scheme_of(s)].push_back(i);
  }
  std::vector<double> scratch;
  if (greeks) {
    for (const auto& b : buckets)
      if (!b.empty()) {
        // Nine values for all n options, not just the bucketed ones, because the kernel writes by
        // option index. With no bucket filled, scratch stays empty and is not touched.
        scratch.assign(static_cast<size_t>(n) * 9, 0.0);
        break;
      }
  }
  if (greeks) {
    alo_price_buckets(buckets, set->slot[kSlotPriceGreeksAmericanAlo], n, S, K, T, r, q, sigma, is_call,
                      scratch.data(), max_threads);
    for (const auto& b : buckets)
      for (const int64_t o : b) {
        // Copies out price, vega and volga only. For option 2 these are scratch entries 18, 21 and
        // 22.
        price[o] = scratch[static_cast<size_t>(9 * o)];
        greeks[o] = scratch[static_cast<size_t>(9 * o + 3)];
        greeks[n + o] = scratch[static_cast<size_t>(9 * o + 4)];
      }
  } else {
    alo_price_buckets(buckets, set->slot[kSlotPriceAmericanAlo], n, S, K, T, r, q, sigma, is_call, price,
                      max_threads);
  }
  if (!tree.empty()) {
    treectx st = settings;
    // Makes the scatter use the caller's plane stride n rather than the length of the tree list.
    st.count = n;
    tree_subset(tree, S, K, T, r, q, nullptr, sigma, is_call, nullptr, greeks, 2, price, st, false, max_threads, set);
  }
  for (const int64_t i : *list) {
    const double iv = intrinsic_of(is_call[i], S[i], K[i]);
    // A price below exercise value is raised to it, where volatility has no effect, so both planes
    // become 0. NaN prices fail both tests and stay NaN.
    if (iv > 0.0 && iv > price[i]) {
      price[i] = iv;
      if (greeks) greeks[i] = greeks[n + i] = 0.0;
    } else if (!(iv > 0.0) && price[i] < 0.0) {
      price[i] = 0.0;
      if (greeks) greeks[i] = greeks[n + i] = 0.0;
    }
  }
}

void american_greeks_batch(const std::vector<int64_t>& list, int64_t n, const double* S, const double* K,
                           const double* T, const double* r, const double* q, const double* sigma,
                           const int32_t* is_call, int32_t accuracy, double* out, int32_t max_threads,
                           const PricingKernelSet* set) {
  if (!set) set = current_cpu_path();
  std::vector<int64_t> buckets[7], tree;
  for (const int64_t i : list) {
    double* o = out + 9 * i;
    if (!american_inputs_ok(S[i], K[i], T[i], r[i], q[i], sigma[i])) {
      for (int t = 0; t < 9; ++t) o[t] = kNaN;
      continue;
    }
    if (T[i] == 0.0) {
      const double iv = intrinsic_of(is_call[i], S[i], K[i]);
      for (int t = 0; t < 9; ++t) o[t] = 0.0;
      o[0] = std::fmax(iv, 0.0);
      // At expiry an option in the money moves one for one with the spot, so delta is 1 or -1 and
      // the other sensitivities stay 0.
      if (iv > 0.0) o[1] = is_call[i] ? 1.0 : -1.0;
      continue;
    }
    if (american_needs_tree(is_call[i], r[i], q[i])) {
      tree.push_back(i);
      continue;
    }
    buckets[alo_scheme_of(select_alo_scheme(is_call[i], accuracy, sigma[i], r[i], q[i], T[i]))].push_back(i);
  }
  // The kernel writes its nine values straight into out, so no scratch copy is needed here.
  alo_price_buckets(buckets, set->slot[kSlotPriceGreeksAmericanAlo], n, S, K, T, r, q, sigma, is_call, out,
                    max_threads);
  tree_greeks(tree, S, K, T, r, q, sigma, is_call, out, max_threads, set);
  for (const int64_t i : list) {
    double* o = out + 9 * i;
    const double v = o[0];
    const double iv = intrinsic_of(is_call[i], S[i], K[i]);
    if (iv > 0.0 && iv > v) {
      o[0] = iv;
      for (int t = 1; t < 9; ++t) o[t] = 0.0;
      // Delta is set after the clearing loop, which would otherwise wipe it.
      o[1] = is_call[i] ? 1.0 : -1.0;
    } else if (!(iv > 0.0) && v < 0.0) {
      for (int t = 0; t < 9; ++t) o[t] = 0.0;
    }
  }
}

}  // namespace kr
