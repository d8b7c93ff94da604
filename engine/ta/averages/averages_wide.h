// Wide streams of SMA and EMA: the records of SmaTickState and EmaTickState for every series of a
// stream, transposed into columns of one block (ta_wide.h), with the same operations per series.
#pragma once

#include "indicators/dd.h"
#include "ta/cores/averages_states.h"
#include "ta/include/ta_wide.h"

namespace kr::ta::KR_NS {

// Lanes whose sums leave 2^53 - 1 (or whose denominator is not within it): averages_ratio
// itself, kept out of line so that the quick lanes' code saves no registers for it.
[[gnu::noinline]] static void wide_exact_ratios(const int64_t* sum, i128 den, int64_t n, double* out) noexcept {
  for (int64_t j = 0; j < n; ++j) out[j] = averages_ratio(sum[j], den);
}

// sum[i] / den for every series, out[i]: as averages_ratio, whose exact ratio is one IEEE
// division of the converted integers when both lie within 2^53 - 1; lanes of such sums divide
// together, any other lane takes the exact ratio itself. dd is den as a double when den is in
// 1 .. 2^53 - 1, else 0.
static inline void wide_window_ratios(const int64_t* sum, i128 den, double dd, int64_t n, double* out) noexcept {
  constexpr int64_t kMax = (INT64_C(1) << 53) - 1;
  ta_wide_lanes(n, [&]<class T>(int64_t i) {
    constexpr int W = std::is_same_v<T, double> ? 1 : kLanes;
    uint64_t big = 0;
    for (int j = 0; j < W; ++j) big |= static_cast<uint64_t>(sum[i + j] + kMax) > static_cast<uint64_t>(2 * kMax);
    if (dd > 0.0 && big == 0) {
      ta_wide_store<T>(ta_wide_ticks<T>(sum + i) / T(dd), out + i);
    } else {
      wide_exact_ratios(sum + i, den, W, out + i);
    }
  });
}

// dd_add(a, b) of an EMA step, a = alpha x and b = (1 - alpha) value. Where every lane has
// 0 < a.hi <= b.hi (positive prices and an average that moves slowly: nearly every bar), its
// first two_sum is taken as the fast one, dd_add_ordered(b.hi, a.hi, a, b): both leading parts
// positive and the larger first, so it gives the same sum and the same exact error, +0 where
// that is zero, and so dd_add's bits; it shortens the step's dependent chain by two additions,
// which a lone series waits for. Any other lane (zero, negative, NaN or out of order) takes
// dd_add.
template <class T>
KR_DD_INLINE DdT<T> ema_step_sum(const DdT<T>& a, const DdT<T>& b) {
  bool ordered;
  if constexpr (std::is_same_v<T, double>)
    ordered = a.hi > 0.0 && a.hi <= b.hi;
  else
    ordered = kr::KR_NS::all((a.hi > T(0.0)) & (a.hi <= b.hi));
  return ordered ? krind::KR_NS::dd_add_ordered(b.hi, a.hi, a, b) : krind::KR_NS::dd_add(a, b);
}

// SMA: the window's ring of rows, each series' int64 sum as tick_ring_push keeps it.
struct SmaWide {
  TaWideHead head;
  TaWideRing ring;
  i128 den;      // period x scale
  double den_d;  // den when it is in 1 .. 2^53 - 1, else 0
  int64_t sums;
  static constexpr TaWideFitsFn fits = nullptr;
  // Every output is a quotient of whole numbers by den >= 1 (period and scale are at least 1):
  // finite, never NaN.
  static constexpr bool kCanonical = true;

  static SmaWide* make(const TaParams* p, int64_t scale, int64_t n) noexcept {
    SmaTickState r{};  // for its period and scale
    r.period = ta_param_int(p, 0);
    tick_scale_init(&r.scale, scale);
    TaWideLayout l = ta_wide_layout<SmaWide>();
    const int64_t sums = l.take<int64_t>(n);
    const TaWideRing ring = TaWideRing::take(l, r.period, n);
    SmaWide* w = ta_wide_alloc<SmaWide>(l, n);
    if (w == nullptr) return nullptr;
    w->ring = ring;
    w->den = i128(r.period) * r.scale.scale;
    const bool small = w->den > 0 && w->den <= (i128(1) << 53) - 1;
    w->den_d = small ? static_cast<double>(static_cast<int64_t>(w->den)) : 0.0;
    w->sums = sums;
    return w;
  }

  static void update(SmaWide* w, const TaBinding* b, double* out) noexcept {
    const int64_t n = w->head.nseries;
    const int64_t* x = b->x0;
    int64_t* sum = ta_wide_at<int64_t>(w, w->sums);
    int64_t* slot = w->ring.current(w, n);
    const bool full = w->ring.full();
    const i128 den = w->den;
    const double den_d = w->den_d;
    // The ring's own fields first: the sums, stored last, then come to the ratios from the
    // registers (for a lone series) rather than back from the stores.
    w->ring.advance();
    if (!full) {
      for (int64_t i = 0; i < n; ++i) slot[i] = x[i], sum[i] = sum[i] + x[i];
    } else {
      for (int64_t i = 0; i < n; ++i) {
        const int64_t old = slot[i];
        slot[i] = x[i];
        sum[i] = sum[i] + (x[i] - old);
      }
    }
    wide_window_ratios(sum, den, den_d, n, out);
  }
};

// EMA: each series' value (high and low parts) and seed sum; the count, coefficients and scale
// shared. The steps are ema_tick_advance's and ta_dd_price's, lane by lane.
struct EmaWide {
  TaWideHead head;
  EmaTickState shared;  // count, period, coefficients and scale; its value and seed unused
  int64_t hi, lo, seed;
  static constexpr TaWideFitsFn fits = nullptr;
  // kNaN while filling, then DoubleDouble steps on finite values below 2^63 in magnitude (ticks
  // below 2^46, weights in [0, 1], a seed sum divided by its period): nothing overflows, so no
  // NaN arises.
  static constexpr bool kCanonical = true;

  static EmaWide* make(const TaParams* p, int64_t scale, int64_t n) noexcept {
    TaWideLayout l = ta_wide_layout<EmaWide>();
    const int64_t hi = l.take<double>(n), lo = l.take<double>(n), seed = l.take<double>(n);
    EmaWide* w = ta_wide_alloc<EmaWide>(l, n);
    if (w == nullptr) return nullptr;
    w->shared.init(ta_param_int(p, 0), scale);
    w->hi = hi, w->lo = lo, w->seed = seed;
    return w;
  }

  static void update(EmaWide* w, const TaBinding* b, double* out) noexcept {
    const int64_t n = w->head.nseries;
    const int64_t* x = b->x0;
    double* hi = ta_wide_at<double>(w, w->hi);
    double* lo = ta_wide_at<double>(w, w->lo);
    double* seed = ta_wide_at<double>(w, w->seed);
    EmaTickState& s = w->shared;
    if (s.count < s.period) {
      s.count = s.count + 1;
      for (int64_t i = 0; i < n; ++i) seed[i] = seed[i] + static_cast<double>(x[i]);
      if (s.count < s.period) {
        for (int64_t i = 0; i < n; ++i) out[i] = kNaN;
        return;
      }
      const DoubleDouble period{static_cast<double>(s.period), 0.0};
      for (int64_t i = 0; i < n; ++i) {
        const DoubleDouble v = dd_quotient(seed[i], period);
        hi[i] = v.hi, lo[i] = v.lo;
      }
    } else {
      ta_wide_lanes(n, [&]<class T>(int64_t i) {
        const DdT<T> a{T(s.alpha.hi), T(s.alpha.lo)}, c{T(s.one_minus_alpha.hi), T(s.one_minus_alpha.lo)};
        const DdT<T> v{lane_load<T>(hi + i), lane_load<T>(lo + i)};
        const DdT<T> next = ema_step_sum(krind::KR_NS::dd_mul(a, DdT<T>{ta_wide_ticks<T>(x + i), T(0.0)}),
                                         krind::KR_NS::dd_mul(c, v));
        ta_wide_store<T>(next.hi, hi + i);
        ta_wide_store<T>(next.lo, lo + i);
        // From the registers: a lone series' price need not wait for its value to come back
        // from the stores. Lanes of many series keep to a pass of their own, which spills less.
        if (n == 1) ta_wide_store<T>(lane_dd_price<T>(next, s.scale), out + i);
      });
      if (n == 1) return;
    }
    ta_wide_lanes(n, [&]<class T>(int64_t i) {
      ta_wide_store<T>(lane_dd_price<T>(DdT<T>{lane_load<T>(hi + i), lane_load<T>(lo + i)}, s.scale), out + i);
    });
  }
};

}  // namespace kr::ta::KR_NS
