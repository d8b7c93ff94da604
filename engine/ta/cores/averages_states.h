// Moving averages on ticks: the stream records of SMA, WMA, TRIMA, VWMA, EMA, T3 and of the
// entries built on one MaState, their per-bar steps, and TickMaState, the moving average of any
// MaType that MA and MAVP keep (and any other entry that needs "an average of this kind").
//
// The window averages keep exact integer sums and round once (ticks / (weights x scale)); the
// recursive ones keep DoubleDouble values in ticks and turn them into prices once per output.
// Kernel sources only: the steps call their build's moving-average cores.
#pragma once

#include <cstdlib>
#include <cstring>

#include "ta/cores/cycle_records.h"
#include "ta/cores/ma_cores.h"
#include "ta/include/ta.h"
#include "ta/include/ta_record.h"

#ifndef KR_NS
#error "averages_states.h is for kernel sources"
#endif

namespace kr::ta::KR_NS {

// num / den correctly rounded; NaN for a zero denominator.
KR_DD_INLINE double averages_ratio(i128 num, i128 den) { return den == 0 ? kNaN : exact_ratio_to_double(num, den); }

// ---- window averages: exact integer sums ----

// SMA: the last n ticks and their int64 sum; out = sum / (n scale).
struct SmaTickState {
  TickRing ring;
  TickScale scale;
  int32_t period;

  bool init(int32_t n, int64_t s) noexcept {
    period = n;
    tick_scale_init(&scale, s);
    return tick_ring_init(&ring, n < 1 ? 1 : n);
  }
  KR_DD_INLINE void advance(int64_t x) { tick_ring_push(&ring, x); }
  KR_DD_INLINE double value() const { return averages_ratio(ring.sum, i128(period) * scale.scale); }
  template <class F>
  static void members(SmaTickState& a, const SmaTickState& b, F&& f) {
    f(a.ring.slots, b.ring.slots);
  }
};

// WMA: weights 1 (oldest) to n (newest) in a signed 128-bit sum, the plain sum in the ring.
struct WmaTickState {
  TickRing ring;
  i128 weighted;
  int32_t period;
  TickScale scale;

  bool init(int32_t n, int64_t s) noexcept {
    period = n;
    weighted = 0;
    tick_scale_init(&scale, s);
    return tick_ring_init(&ring, n < 1 ? 1 : n);
  }
  KR_DD_INLINE void advance(int64_t x) {
    const int64_t c = ring.count;
    // Full window: every weight drops by one (minus the plain sum, which also drops the oldest
    // value of weight 1) and x enters with weight n.
    weighted += c < period ? i128(x) * (c + 1) : i128(x) * period - ring.sum;
    tick_ring_push(&ring, x);
  }
  KR_DD_INLINE double value() const {
    const i128 n = period;
    return averages_ratio(weighted, i128(scale.scale) * (n * (n + 1) / 2));
  }
  template <class F>
  static void members(WmaTickState& a, const WmaTickState& b, F&& f) {
    f(a.ring.slots, b.ring.slots);
  }
};

// TRIMA: sums of the last `inner` ticks, and the sum of the last `outer` such sums; the
// triangular weights total inner x outer.
struct TrimaTickState {
  TickRing first;
  TickRing128 second;
  int32_t inner, outer;
  TickScale scale;

  bool init(int32_t n, int64_t s) noexcept {
    inner = (n + 1) / 2;
    outer = n / 2 + 1;
    tick_scale_init(&scale, s);
    const bool a = tick_ring_init(&first, inner < 1 ? 1 : inner);
    const bool b = tick_ring128_init(&second, outer < 1 ? 1 : outer);
    return a && b;
  }
  KR_DD_INLINE void advance(int64_t x) {
    tick_ring_push(&first, x);
    if (first.count >= first.capacity) tick_ring128_push(&second, first.sum);
  }
  KR_DD_INLINE double value() const { return averages_ratio(second.sum, i128(int64_t(inner) * outer) * scale.scale); }
  template <class F>
  static void members(TrimaTickState& a, const TrimaTickState& b, F&& f) {
    f(a.first.slots, b.first.slots);
    f(a.second.slots, b.second.slots);
  }
};

// One bar of a window average: the push, then its exact ratio rounded once.
template <class R>
KR_DD_INLINE double window_step(R* r, int64_t x) {
  r->advance(x);
  return r->value();
}

// VWMA: volume x tick products and volumes over the window; NaN while the volumes sum to 0.
struct VwmaState {
  TickRing128 products;
  TickRing volumes;
  TickScale scale;

  bool init(int32_t n, int64_t s) noexcept {
    tick_scale_init(&scale, s);
    const bool a = tick_ring128_init(&products, n < 1 ? 1 : n);
    const bool b = tick_ring_init(&volumes, n < 1 ? 1 : n);
    return a && b;
  }
  KR_DD_INLINE double step(int64_t volume, int64_t x) {
    tick_ring128_push(&products, i128(volume) * x);
    tick_ring_push(&volumes, volume);
    return averages_ratio(products.sum, i128(volumes.sum) * scale.scale);
  }
  template <class F>
  static void members(VwmaState& a, const VwmaState& b, F&& f) {
    f(a.products.slots, b.products.slots);
    f(a.volumes.slots, b.volumes.slots);
  }
};

// ---- recursive averages: DoubleDouble values in ticks ----

// EMA seeded by the plain mean of the first n ticks (a double sum, exact below 2^53).
struct EmaTickState {
  DoubleDouble value;
  DoubleDouble alpha;            // 2/(n + 1)
  DoubleDouble one_minus_alpha;  // (n - 1)/(n + 1), its own quotient
  double seed_sum;
  int64_t count;  // inputs taken into the seed (stops at n)
  int32_t period;
  TickScale scale;

  bool init(int32_t n, int64_t s) noexcept {
    const DoubleDouble den{static_cast<double>(n) + 1.0, 0.0};
    value = DoubleDouble{0.0, 0.0};
    alpha = dd_quotient(2.0, den);
    one_minus_alpha = dd_quotient(static_cast<double>(n) - 1.0, den);
    seed_sum = 0.0;
    count = 0;
    period = n;
    tick_scale_init(&scale, s);
    return true;
  }
  template <class F>
  static void members(EmaTickState&, const EmaTickState&, F&&) {}
};

// One EMA step on a tick; true once the value is seeded.
KR_DD_INLINE bool ema_tick_advance(EmaTickState* s, int64_t tick) {
  const double x = static_cast<double>(tick);
  if (s->count < s->period) {
    s->count = s->count + 1;
    s->seed_sum = s->seed_sum + x;
    if (s->count < s->period) return false;
    s->value = dd_quotient(s->seed_sum, DoubleDouble{static_cast<double>(s->period), 0.0});
  } else {
    s->value = dd_add(dd_mul(s->alpha, DoubleDouble{x, 0.0}), dd_mul(s->one_minus_alpha, s->value));
  }
  return true;
}

// The step and its output in price units (NaN while seeding).
KR_DD_INLINE double ema_tick_update(EmaTickState* s, int64_t tick) {
  return ema_tick_advance(s, tick) ? ta_dd_price(s->value, s->scale) : kNaN;
}

// A MaState with the stream's scale: the state of RMA, DEMA, TEMA, ZLEMA, HMA and KAMA, and of
// the MA kinds that have no integer path.
struct MaScaledState {
  MaState ma;
  TickScale scale;

  bool init(int32_t type, int32_t n, int64_t s) noexcept {
    tick_scale_init(&scale, s);
    return ma_init(&ma, type, n);
  }
  template <class F>
  static void members(MaScaledState& a, const MaScaledState& b, F&& f) {
    f(a.ma, b.ma);
  }
};

KR_DD_INLINE double ma_scaled_update(MaScaledState* s, int64_t tick) {
  DoubleDouble v;
  if (!ma_update(&s->ma, &v, DoubleDouble{static_cast<double>(tick), 0.0})) return kNaN;
  return ta_dd_price(v, s->scale);
}

// T3's six EMAs with the volume factor's coefficients; no heap part.
struct T3TickState {
  T3State smoother;
  TickScale scale;
};

KR_DD_INLINE double t3_tick_update(T3TickState* s, int64_t tick) {
  DoubleDouble v;
  if (!t3_update(&s->smoother, &v, DoubleDouble{static_cast<double>(tick), 0.0})) return kNaN;
  return ta_dd_price(v, s->scale);
}

// ---- a moving average of any MaType ----

// Kinds 0, 1, 2 and 5 on their tick records, every other kind on a MaScaledState; a period of 1
// is the identity whatever the kind.
struct TickMaState {
  int32_t kind;
  union {
    SmaTickState sma;
    EmaTickState ema;
    WmaTickState wma;
    TrimaTickState trima;
    MaScaledState scaled;
  };
};

// f(record of a, record of b) for two states of one kind.
template <class F>
inline auto tick_ma_visit(TickMaState& a, const TickMaState& b, F&& f) {
  switch (a.kind) {
    case kMaSma:
      return f(a.sma, b.sma);
    case kMaEma:
      return f(a.ema, b.ema);
    case kMaWma:
      return f(a.wma, b.wma);
    case kMaTrima:
      return f(a.trima, b.trima);
    default:
      return f(a.scaled, b.scaled);
  }
}

// Builds the average into zeroed storage; false when an allocation failed (what it holds is
// then freeable).
inline bool tick_ma_init(TickMaState* s, int32_t period, int32_t type, int64_t scale) noexcept {
  s->kind = period == 1 ? int32_t{kMaIdentity} : type;
  switch (s->kind) {
    case kMaSma:
      return s->sma.init(period, scale);
    case kMaEma:
      return s->ema.init(period, scale);
    case kMaWma:
      return s->wma.init(period, scale);
    case kMaTrima:
      return s->trima.init(period, scale);
    default:
      return s->scaled.init(s->kind, period, scale);
  }
}

// The step without its output, for averages whose value nobody reads on this bar.
KR_DD_INLINE void tick_ma_advance(TickMaState* s, int64_t x) {
  DoubleDouble v;
  switch (s->kind) {
    case kMaSma:
      return s->sma.advance(x);
    case kMaEma:
      ema_tick_advance(&s->ema, x);
      return;
    case kMaWma:
      return s->wma.advance(x);
    case kMaTrima:
      return s->trima.advance(x);
    default:
      ma_update(&s->scaled.ma, &v, DoubleDouble{static_cast<double>(x), 0.0});
      return;
  }
}

KR_DD_INLINE double tick_ma_update(TickMaState* s, int64_t x) {
  switch (s->kind) {
    case kMaSma:
      return window_step(&s->sma, x);
    case kMaEma:
      return ema_tick_update(&s->ema, x);
    case kMaWma:
      return window_step(&s->wma, x);
    case kMaTrima:
      return window_step(&s->trima, x);
    default:
      return ma_scaled_update(&s->scaled, x);
  }
}

// Owned-member rules of a TickMaState, for records that hold one (see ta_record.h).
inline void ta_member_free(TickMaState* s) noexcept {
  tick_ma_visit(*s, *s, [](auto& r, auto&) { ta_record_free(&r); });
}
inline void ta_member_detach(TickMaState* s) noexcept {
  tick_ma_visit(*s, *s, [](auto& r, auto&) {
    std::remove_cvref_t<decltype(r)>::members(r, r, [](auto& m, auto&) { ta_member_detach(&m); });
  });
}
inline bool ta_member_assign(TickMaState* t, const TickMaState* s) noexcept {
  if (t == s) return true;
  if (t->kind == s->kind) return tick_ma_visit(*t, *s, [](auto& a, auto& b) { return ta_record_assign(&a, &b); });
  ta_member_free(t);
  t->kind = s->kind;
  return tick_ma_visit(*t, *s, [](auto& a, auto& b) { return ta_record_clone_into(&a, &b); });
}

}  // namespace kr::ta::KR_NS
