// Sums of sliding windows that every bar re-adds from zero, for the whole-column slots: each
// bar's sum is its own chain, so the chains of neighbouring bars run in the lanes side by side.
// Kernel sources only (every build compiles its own copy).
#pragma once

#if !defined(KR_NS) || !defined(KR_LANES)
#error "window_lanes.h is for kernel sources"
#endif

#include <cstdint>

#include "indicators/dd.h"
#include "numerics/double_double.h"
#include "runtime/simd.h"

namespace kr::ta::KR_NS {

// out[t], for t = n - 1 .. m - 1: acc = 0, then acc = acc + term(k, v[t - n + 1 + k]) for k = 0 ..
// n - 1 (oldest first), where v[i] is the DoubleDouble hi[i] + lo[i]. term is a generic callable
// of the bar's DoubleDoubleT<double> or of its lanes' DoubleDoubleT<Vd>. The steps are
// krind's double-double steps, which are those of dd_add, dd_mul and dd_mul_d operation for
// operation (the products' terms in the same order), so a lane gives the bits of the scalar step.
template <class Term>
inline void window_sums(int32_t n, const double* hi, const double* lo, int64_t m, DoubleDouble* out, Term&& term) {
  using V = kr::KR_NS::Vd;
  using VDd = krind::KR_NS::DoubleDoubleT<V>;
  using SDd = krind::KR_NS::DoubleDoubleT<double>;
  constexpr int L = kr::KR_NS::kLanes;
  int64_t t = n - 1;
  double sh[2 * L], sl[2 * L];
  for (; t + 2 * L <= m; t += 2 * L) {
    const int64_t base = t - n + 1;
    VDd s0{V(0.0), V(0.0)}, s1{V(0.0), V(0.0)};
    for (int32_t k = 0; k < n; ++k) {
      const int64_t at = base + k;
      s0 = krind::KR_NS::dd_add(s0, term(k, VDd{V::load(hi + at), V::load(lo + at)}));
      s1 = krind::KR_NS::dd_add(s1, term(k, VDd{V::load(hi + at + L), V::load(lo + at + L)}));
    }
    s0.hi.store(sh);
    s0.lo.store(sl);
    s1.hi.store(sh + L);
    s1.lo.store(sl + L);
    for (int j = 0; j < 2 * L; ++j) out[t + j] = DoubleDouble{sh[j], sl[j]};
  }
  for (; t < m; ++t) {
    const int64_t base = t - n + 1;
    SDd s{0.0, 0.0};
    for (int32_t k = 0; k < n; ++k) s = krind::KR_NS::dd_add(s, term(k, SDd{hi[base + k], lo[base + k]}));
    out[t] = DoubleDouble{s.hi, s.lo};
  }
}

}  // namespace kr::ta::KR_NS
