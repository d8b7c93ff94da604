// Truncated Taylor jets without mixed terms, over the lane type: a value and, per variable
// group, the coefficients of order 1..m in that variable alone (coefficient k = k-th derivative
// / k!). sens_jet = Jet<2,3,1,1,1> {v, S1, S2, s1, s2, s3, T1, r1, q1}; sens_node_jet =
// Jet<3,1,1,1>; sigma_jet = Jet<3>. One arithmetic serves them all; every group is computed from
// the values and its own coefficients only. Include from kernel sources only.
#pragma once

#include "american/alo_lanes.h"

namespace kr::KR_NS {

template <int... O>
struct Jet {
  static constexpr int kGroups = sizeof...(O);
  static constexpr int kOrders[kGroups > 0 ? kGroups : 1] = {O...};
  static constexpr int N = 1 + (0 + ... + O);
  Vd c[N];

  static Jet constant(Vd x) {
    Jet j;
    j.c[0] = x;
    for (int i = 1; i < N; ++i) j.c[i] = Vd(0.0);
    return j;
  }
  static Jet zero() { return constant(Vd(0.0)); }
  // The variable of group g: {x, 1 at order 1 of g, 0 ...}.
  static Jet variable(Vd x, int g) {
    Jet j = constant(x);
    int off = 1;
    for (int t = 0; t < g; ++t) off += kOrders[t];
    j.c[off] = Vd(1.0);
    return j;
  }
  Vd v() const { return c[0]; }
};

using sens_jet = Jet<2, 3, 1, 1, 1>;
using sens_node_jet = Jet<3, 1, 1, 1>;
using sigma_jet = Jet<3>;

template <int... O>
inline Jet<O...> operator+(const Jet<O...>& a, const Jet<O...>& b) {
  Jet<O...> r;
  for (int i = 0; i < Jet<O...>::N; ++i) r.c[i] = a.c[i] + b.c[i];
  return r;
}
template <int... O>
inline Jet<O...> operator-(const Jet<O...>& a, const Jet<O...>& b) {
  Jet<O...> r;
  for (int i = 0; i < Jet<O...>::N; ++i) r.c[i] = a.c[i] - b.c[i];
  return r;
}
template <int... O>
inline Jet<O...> operator-(const Jet<O...>& a) {
  Jet<O...> r;
  for (int i = 0; i < Jet<O...>::N; ++i) r.c[i] = -a.c[i];
  return r;
}
// A jet times a plain number (or lane value): every number scaled.
template <int... O>
inline Jet<O...> operator*(const Jet<O...>& a, Vd s) {
  Jet<O...> r;
  for (int i = 0; i < Jet<O...>::N; ++i) r.c[i] = a.c[i] * s;
  return r;
}
template <int... O>
inline Jet<O...> operator*(Vd s, const Jet<O...>& a) {
  return a * s;
}

// Truncated Cauchy product per group: c_k = sum_{i=0..k} a_i b_(k-i), i ascending.
template <int... O>
inline Jet<O...> operator*(const Jet<O...>& a, const Jet<O...>& b) {
  using J = Jet<O...>;
  J r;
  r.c[0] = a.c[0] * b.c[0];
  int off = 1;
  for (int g = 0; g < J::kGroups; ++g) {
    const int m = J::kOrders[g];
    for (int k = 1; k <= m; ++k) {
      Vd s = a.c[0] * b.c[off + k - 1];
      for (int i = 1; i < k; ++i) s = s + a.c[off + i - 1] * b.c[off + k - i - 1];
      s = s + a.c[off + k - 1] * b.c[0];
      r.c[off + k - 1] = s;
    }
    off += m;
  }
  return r;
}

// f(x) given f(x.v) and its derivatives f1, f2, f3 at x.v:
// c1 = f1 x1, c2 = f1 x2 + f2 x1^2 / 2, c3 = f1 x3 + f2 x1 x2 + f3 x1^3 / 6.
template <int... O>
inline Jet<O...> jet_apply(const Jet<O...>& x, Vd f0, Vd f1, Vd f2, Vd f3) {
  using J = Jet<O...>;
  J r;
  r.c[0] = f0;
  const Vd h2 = f2 * Vd(0.5);
  const Vd h3 = f3 * Vd(0.16666666666666666);
  int off = 1;
  for (int g = 0; g < J::kGroups; ++g) {
    const int m = J::kOrders[g];
    if (m >= 1) {
      const Vd x1 = x.c[off];
      r.c[off] = f1 * x1;
      if (m >= 2) {
        const Vd x2 = x.c[off + 1];
        r.c[off + 1] = f1 * x2 + h2 * (x1 * x1);
        if (m >= 3) {
          const Vd x3 = x.c[off + 2];
          r.c[off + 2] = (f1 * x3 + f2 * (x1 * x2)) + h3 * (x1 * (x1 * x1));
        }
      }
    }
    off += m;
  }
  return r;
}

template <int... O>
inline Jet<O...> jet_select(Md m, const Jet<O...>& a, const Jet<O...>& b) {
  Jet<O...> r;
  for (int i = 0; i < Jet<O...>::N; ++i) r.c[i] = select(m, a.c[i], b.c[i]);
  return r;
}

// 1/x given f0 = 1/x.v.
template <int... O>
inline Jet<O...> jet_recip_given(const Jet<O...>& x, Vd f0) {
  const Vd f1 = -(f0 * f0);
  const Vd f2 = Vd(-2.0) * (f1 * f0);
  const Vd f3 = Vd(-3.0) * (f2 * f0);
  return jet_apply(x, f0, f1, f2, f3);
}

// 1/x.
template <int... O>
inline Jet<O...> jet_recip(const Jet<O...>& x) {
  return jet_recip_given(x, Vd(1.0) / x.c[0]);
}

// sqrt(x), no guard.
template <int... O>
inline Jet<O...> jet_sqrt(const Jet<O...>& x) {
  const Vd x0 = x.c[0];
  const Vd f0 = sqrt(x0);
  const Vd ix = Vd(1.0) / x0;
  const Vd f1 = Vd(0.5) / f0;
  const Vd f2 = Vd(-0.5) * (f1 * ix);
  const Vd f3 = Vd(-1.5) * (f2 * ix);
  return jet_apply(x, f0, f1, f2, f3);
}

// ell(x): sqrt(x) when x.v > 1e-24, else the zero jet (NaN included).
template <int... O>
inline Jet<O...> jet_ell(const Jet<O...>& x) {
  const Md ok = x.c[0] > Vd(1e-24);
  Jet<O...> y = x;
  y.c[0] = select(ok, x.c[0], Vd(1.0));
  return jet_select(ok, jet_sqrt(y), Jet<O...>::zero());
}

template <int... O>
inline Jet<O...> jet_log(const Jet<O...>& x) {
  const Vd x0 = x.c[0];
  const Vd f0 = alo_log(x0);
  const Vd f1 = Vd(1.0) / x0;
  const Vd f2 = -(f1 * f1);
  const Vd f3 = Vd(-2.0) * (f2 * f1);
  return jet_apply(x, f0, f1, f2, f3);
}

// exp(-x) of a rate-times-time jet: the zero jet when x.v > 745.
template <int... O>
inline Jet<O...> jet_disc_given(const Jet<O...>& x, Vd e) {
  return jet_apply(-x, e, e, e, e);
}
template <int... O>
inline Jet<O...> jet_disc(const Jet<O...>& x) {
  return jet_disc_given(x, alo_disc(x.c[0]));
}

// exp(x) with the density guard (zero jet below -745).
template <int... O>
inline Jet<O...> jet_exp(const Jet<O...>& x) {
  const Vd e = alo_exp(x.c[0]);
  return jet_apply(x, e, e, e, e);
}

// Normal density: the zero jet when its exponent is below -745.
template <int... O>
inline Jet<O...> jet_pdf(const Jet<O...>& x) {
  const Vd x0 = x.c[0];
  const Vd p = alo_pdf(x0);
  const Vd xx = x0 * x0;
  return jet_apply(x, p, -(x0 * p), (xx - Vd(1.0)) * p, (Vd(3.0) * x0 - xx * x0) * p);
}

// Phi(x) with its value from the tail (1 - tail when x.v >= 0); coefficients from phi.
template <int... O>
inline Jet<O...> jet_cdf(const Jet<O...>& x) {
  const Vd x0 = x.c[0];
  const Vd p = alo_pdf(x0);
  const Vd t = alo_tail(x0, p);
  const Vd f0 = select(x0 >= Vd(0.0), Vd(1.0) - t, t);
  return jet_apply(x, f0, p, -(x0 * p), (x0 * x0 - Vd(1.0)) * p);
}

// Phi(-d): value the tail of |d| when d.v > 0 or NaN, else 1 - tail; f' at x = -d.
template <int... O>
inline Jet<O...> jet_cdf_neg(const Jet<O...>& d) {
  const Vd d0 = d.c[0];
  const Vd p = alo_pdf(d0);
  const Vd t = alo_tail(d0, p);
  const Vd f0 = select(d0 <= Vd(0.0), Vd(1.0) - t, t);
  const Vd x0 = -d0;
  return jet_apply(-d, f0, p, -(x0 * p), (x0 * x0 - Vd(1.0)) * p);
}

}  // namespace kr::KR_NS
