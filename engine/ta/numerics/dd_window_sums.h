// Window sums of DoubleDouble terms re-added from the oldest, from zero, for many consecutive
// bars at once. A window re-added every bar does not depend on the previous bar's sum, so
// kLanes consecutive bars fill a vector and four vectors run side by side; each lane adds the
// same terms in the same order as the per-bar re-sum (the indicator engine's lane dd_add,
// dd_mul and dd_mul_d are the same sequences of operations as DoubleDouble's, the products'
// terms in the same order), so every sum has the same bits.
// Kernel sources only.
#pragma once

#if !defined(KR_NS) || !defined(KR_LANES)
#error "dd_window_sums.h belongs to kernel sources compiled with kr_add_kernels"
#endif

#include <cstdint>
#include <type_traits>

#include "indicators/dd.h"
#include "numerics/double_double.h"
#include "runtime/simd.h"

namespace kr::ta::KR_NS {

using LaneDd = krind::KR_NS::DoubleDoubleT<kr::KR_NS::Vd>;

// The sum of the terms (th[k], tl[k]) for k = first..last into sh[last], sl[last].
KR_DD_INLINE void dd_window_sum(const double* th, const double* tl, int64_t first, int64_t last, double* sh, double* sl) {
  DoubleDouble sum{0.0, 0.0};
  for (int64_t k = first; k <= last; ++k) sum = dd_add(sum, DoubleDouble{th[k], tl[k]});
  sh[last] = sum.hi, sl[last] = sum.lo;
}

// For every bar t in [from, to), from >= n - 1: acc = 0, then acc = acc + term(k, v[t - n + 1 + k])
// for k = 0 .. n - 1 (oldest first), v[i] the DoubleDouble (th[i], tl[i]); put(t, acc) takes the
// sum. term and put are generic over krind's DoubleDoubleT of Vd (kLanes bars from t) and of
// double (one bar).
template <class Term, class Put>
inline void dd_window_sums_of(const double* th, const double* tl, int64_t n, int64_t from, int64_t to, Term&& term,
                              Put&& put) {
  using kr::KR_NS::kLanes;
  using kr::KR_NS::Vd;
  using SDd = krind::KR_NS::DoubleDoubleT<double>;
  constexpr int64_t kStride = 4 * kLanes;
  int64_t t = from;
  for (; t + kStride <= to; t += kStride) {
    LaneDd acc[4];
    for (int u = 0; u < 4; ++u) acc[u] = LaneDd{Vd(0.0), Vd(0.0)};
    const int64_t base = t - n + 1;
    for (int64_t k = 0; k < n; ++k)
      for (int u = 0; u < 4; ++u) {
        const int64_t at = base + k + u * kLanes;
        acc[u] = krind::KR_NS::dd_add(acc[u], term(static_cast<int32_t>(k), LaneDd{Vd::load(th + at), Vd::load(tl + at)}));
      }
    for (int u = 0; u < 4; ++u) put(t + u * kLanes, acc[u]);
  }
  for (; t < to; ++t) {
    const int64_t base = t - n + 1;
    SDd s{0.0, 0.0};
    for (int64_t k = 0; k < n; ++k) s = krind::KR_NS::dd_add(s, term(static_cast<int32_t>(k), SDd{th[base + k], tl[base + k]}));
    put(t, s);
  }
}

// The sums of the last n terms for every bar t in [from, to), from >= n - 1, into sh and sl.
inline void dd_window_sums(const double* th, const double* tl, int64_t n, int64_t from, int64_t to, double* sh,
                           double* sl) {
  dd_window_sums_of(
      th, tl, n, from, to, [](int32_t, auto v) { return v; },
      [sh, sl](int64_t t, auto s) {
        if constexpr (std::is_same_v<decltype(s.hi), double>) {
          sh[t] = s.hi, sl[t] = s.lo;
        } else {
          s.hi.store(sh + t);
          s.lo.store(sl + t);
        }
      });
}

// A DoubleDouble of a double or of lanes into out[t] (out[t .. t + lanes - 1] for lanes).
template <class D>
KR_DD_INLINE void dd_store_at(DoubleDouble* out, int64_t t, const D& s) {
  if constexpr (std::is_same_v<decltype(D::hi), double>) {
    out[t] = DoubleDouble{s.hi, s.lo};
  } else {
    constexpr int L = kr::KR_NS::kLanes;
    double h[L], l[L];
    s.hi.store(h);
    s.lo.store(l);
    for (int j = 0; j < L; ++j) out[t + j] = DoubleDouble{h[j], l[j]};
  }
}

// out[t] for t = n - 1 .. m - 1: the window sums of term(k, v) over hi + lo, as DoubleDoubles.
template <class Term>
inline void window_sums(int32_t n, const double* hi, const double* lo, int64_t m, DoubleDouble* out, Term&& term) {
  dd_window_sums_of(hi, lo, n, n - 1, m, term, [out](int64_t t, auto s) { dd_store_at(out, t, s); });
}

}  // namespace kr::ta::KR_NS
