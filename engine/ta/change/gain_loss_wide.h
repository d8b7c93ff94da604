// The wide stream of RSI: RsiState for every series of a stream, transposed into columns of one
// block (ta_wide.h). The count, period and coefficients are shared, so the seeding steps are
// taken for all series at once; the smoothing and the ratio run lane by lane with the
// operations of gain_loss_update and rsi_ratio.
#pragma once

#include "indicators/dd.h"
#include "ta/change/gain_loss.h"
#include "ta/include/ta_wide.h"

namespace kr::ta::KR_NS {

struct RsiWide {
  TaWideHead head;
  RsiState shared;  // count, period, alpha, beta; its per-series fields unused
  int64_t gain_hi, gain_lo, loss_hi, loss_lo, prev, seed_gain, seed_loss;
  static constexpr TaWideFitsFn fits = nullptr;

  static RsiWide* make(const TaParams* p, int64_t, int64_t n) noexcept {
    TaWideLayout l = ta_wide_layout<RsiWide>();
    int64_t at[7];
    for (int64_t& a : at) a = l.take<double>(n);
    RsiWide* w = ta_wide_alloc<RsiWide>(l, n);
    if (w == nullptr) return nullptr;
    rsi_state_init(&w->shared, ta_param_int(p, 0));
    w->gain_hi = at[0], w->gain_lo = at[1], w->loss_hi = at[2], w->loss_lo = at[3];
    w->prev = at[4], w->seed_gain = at[5], w->seed_loss = at[6];
    return w;
  }

  // rsi_ratio of one lane's averages g and q, lane by lane.
  template <class T>
  KR_DD_INLINE static void ratio(DdT<T> g, DdT<T> q, double* out) noexcept {
    using krind::KR_NS::dd_add;
    using krind::KR_NS::dd_mul_d;
    using krind::KR_NS::dd_sub;
    DdT<T> sum = dd_add(g, q);
    DdT<T> num = dd_mul_d(g, T(100.0));
    ta_scale_tiny_ratio<T>(num, sum);
    const T r = T(1.0) / sum.hi;
    const T qt = num.hi * r;
    const DdT<T> p = dd_mul_d(sum, qt);
    const T e = dd_sub(num, p).hi;
    ta_wide_store<T>(lane_select(sum.hi == T(0.0), T(0.0), qt + e * r), out);
  }

  static void update(RsiWide* w, const TaBinding* b, double* out) noexcept {
    using krind::KR_NS::dd_add;
    using krind::KR_NS::dd_mul;
    using krind::KR_NS::dd_mul_d;
    const int64_t n = w->head.nseries;
    const int64_t* x = b->x0;
    double* gh = ta_wide_at<double>(w, w->gain_hi);
    double* gl = ta_wide_at<double>(w, w->gain_lo);
    double* lh = ta_wide_at<double>(w, w->loss_hi);
    double* ll = ta_wide_at<double>(w, w->loss_lo);
    double* prev = ta_wide_at<double>(w, w->prev);
    double* sg = ta_wide_at<double>(w, w->seed_gain);
    double* sl = ta_wide_at<double>(w, w->seed_loss);
    RsiState& s = w->shared;
    const int64_t period = s.period;
    if (s.count == 0) {
      for (int64_t i = 0; i < n; ++i) prev[i] = static_cast<double>(x[i]), out[i] = kNaN;
      s.count = 1;
      return;
    }
    if (s.count <= period) {
      // The seed: plain double sums in input order, then their quotients by n.
      for (int64_t i = 0; i < n; ++i) {
        const double v = static_cast<double>(x[i]);
        const double d = v - prev[i];
        prev[i] = v;
        sg[i] = sg[i] + (d > 0.0 ? d : 0.0);
        sl[i] = sl[i] + (-d > 0.0 ? -d : 0.0);
      }
      if (s.count < period) {
        s.count = s.count + 1;
        for (int64_t i = 0; i < n; ++i) out[i] = kNaN;
        return;
      }
      const DoubleDouble dn{static_cast<double>(period), 0.0};
      for (int64_t i = 0; i < n; ++i) {
        const DoubleDouble g = dd_quotient(sg[i], dn), q = dd_quotient(sl[i], dn);
        gh[i] = g.hi, gl[i] = g.lo, lh[i] = q.hi, ll[i] = q.lo;
      }
      s.count = period + 1;
    } else {
      ta_wide_lanes(n, [&]<class T>(int64_t i) {
        const T v = ta_wide_ticks<T>(x + i);
        const T d = v - lane_load<T>(prev + i);
        ta_wide_store<T>(v, prev + i);
        const T zero(0.0);
        const T gain = lane_select(d > zero, d, zero), loss = lane_select(-d > zero, -d, zero);
        const DdT<T> alpha{T(s.alpha.hi), T(s.alpha.lo)}, beta{T(s.beta.hi), T(s.beta.lo)};
        const DdT<T> g = dd_add(dd_mul_d(alpha, gain), dd_mul(beta, DdT<T>{lane_load<T>(gh + i), lane_load<T>(gl + i)}));
        const DdT<T> q = dd_add(dd_mul_d(alpha, loss), dd_mul(beta, DdT<T>{lane_load<T>(lh + i), lane_load<T>(ll + i)}));
        ta_wide_store<T>(g.hi, gh + i), ta_wide_store<T>(g.lo, gl + i);
        ta_wide_store<T>(q.hi, lh + i), ta_wide_store<T>(q.lo, ll + i);
        // From the registers: a lone series' ratio need not wait for its averages to come back
        // from the stores. Lanes of many series keep to a pass of their own, which spills less.
        if (n == 1) ratio<T>(g, q, out + i);
      });
      if (n == 1) return;
    }
    ta_wide_lanes(n, [&]<class T>(int64_t i) {
      ratio<T>(DdT<T>{lane_load<T>(gh + i), lane_load<T>(gl + i)}, DdT<T>{lane_load<T>(lh + i), lane_load<T>(ll + i)},
               out + i);
    });
  }
};

}  // namespace kr::ta::KR_NS
