// The fixed moving-average cores: running sums, EMA and Wilder, weighted, T3 and VIDYA.
#include "ta/cores/ma_cores.h"

#include "ta/numerics/dd_window_sums.h"

namespace kr::ta::KR_NS {

namespace {

constexpr DoubleDouble kZero{0.0, 0.0};

// 0 plus the m most recent values of a ring whose next write goes to `head`, oldest first.
KR_DD_INLINE DoubleDouble resum(const DoubleDouble* v, int32_t capacity, int32_t head, int64_t m) {
  // Needs m no larger than capacity, since the start wraps only once. With capacity 5, head 1 and
  // m 3 it starts at -2 + 5 = 3 and reads slots 3, 4 and 0.
  DoubleDouble s = kZero;
  int32_t at = static_cast<int32_t>(head - m);
  if (at < 0) at += capacity;
  for (int64_t k = 0; k < m; ++k) {
    s = dd_add(s, v[at]);
    at = at + 1 == capacity ? 0 : at + 1;
  }
  return s;
}

// Shared by both averages, which differ only in their weights. The second weight is taken as (n -
// 1) / den in one division, not by subtracting a rounded alpha from 1: for n = 9 the EMA gets 2/10
// and 8/10, the Wilder average 1/9 and 8/9.
void smoothing_init(EmaState* e, int32_t n, double alpha_num, double den) {
  e->value = kZero;
  e->alpha = dd_quotient(alpha_num, DoubleDouble{den, 0.0});
  e->one_minus_alpha = dd_quotient(static_cast<double>(n) - 1.0, DoubleDouble{den, 0.0});
  e->seed_sum = kZero;
  e->count = 0;
  e->period = n;
  e->last = kZero;
}

// The first n inputs are only summed, and the nth turns the sum into a plain mean that seeds the
// recursion. Until then it returns false and leaves out unwritten.
KR_DD_INLINE bool smoothing_update(EmaState* e, DoubleDouble* out, DoubleDouble x) {
  if (e->count < e->period) {
    e->count = e->count + 1;
    e->seed_sum = dd_add(e->seed_sum, x);
    if (e->count < e->period) return false;
    e->value = dd_div_d(e->seed_sum, static_cast<double>(e->period));
  } else {
    e->count = e->count + 1;
    e->value = dd_add(dd_mul(e->alpha, x), dd_mul(e->one_minus_alpha, e->value));
  }
  e->last = e->value;
  *out = e->value;
  return true;
}

// The weighted sum of a full window, oldest (weight 1) first, and with PlainSum the plain sum,
// which only the running update of a long window reads.
template <bool PlainSum>
KR_DD_INLINE void wma_resum(WmaState* w) {
  DoubleDouble ws = kZero, s = kZero;
  int32_t at = w->head;  // the oldest entry of a full ring
  for (int32_t k = 1; k <= w->capacity; ++k) {
    const DoubleDouble v = w->slots.data[at];
    ws = dd_add(ws, dd_mul_d(v, static_cast<double>(k)));
    if constexpr (PlainSum) s = dd_add(s, v);
    at = at + 1 == w->capacity ? 0 : at + 1;
  }
  w->weighted_sum = ws;
  if constexpr (PlainSum) w->sum = s;
}

}  // namespace

// Stores x over the oldest slot and keeps the sum of the window; callers divide by the length
// themselves. It returns the slot's former content, which is a value that left the window only
// once the ring was full.
DoubleDouble sma_update(DdSumRing* r, DoubleDouble x) noexcept {
  const int64_t before = r->count;
  // Read before the overwrite, as the running branch below still has to subtract it.
  const DoubleDouble old = r->slots.data[r->head];
  r->slots.data[r->head] = x;
  r->head = r->head + 1 == r->capacity ? 0 : r->head + 1;
  r->count = before + 1;
  if (r->capacity <= 64) {
    // Short windows are re-summed every time so that no rounding drift accumulates.
    const int64_t m = r->count < r->capacity ? r->count : r->capacity;
    r->sum = resum(r->slots.data, r->capacity, r->head, m);
  } else if (before < r->capacity) {
    r->sum = dd_add(r->sum, x);
  } else {
    r->updates_since_resum = r->updates_since_resum + 1;
    // A long window uses the cheap running sum but is summed afresh once every capacity updates,
    // so drift cannot build up beyond one such stretch.
    if (r->updates_since_resum == r->capacity) {
      r->updates_since_resum = 0;
      r->sum = resum(r->slots.data, r->capacity, r->head, r->capacity);
    } else {
      r->sum = dd_sub(dd_add(r->sum, x), old);
    }
  }
  return old;
}

void ema_init(EmaState* e, int32_t n) noexcept { smoothing_init(e, n, 2.0, static_cast<double>(n) + 1.0); }
bool ema_update(EmaState* e, DoubleDouble* out, DoubleDouble x) noexcept { return smoothing_update(e, out, x); }

void rma_init(RmaState* e, int32_t n) noexcept { smoothing_init(e, n, 1.0, static_cast<double>(n)); }
bool rma_update(RmaState* e, DoubleDouble* out, DoubleDouble x) noexcept { return smoothing_update(e, out, x); }

bool wma_init(WmaState* w, int32_t n) noexcept {
  // The ring needs at least one slot, because an update reads and writes at head unconditionally.
  w->capacity = n < 1 ? 1 : n;
  w->head = 0;
  w->count = 0;
  w->weighted_sum = kZero;
  w->sum = kZero;
  w->period = n;
  w->updates_since_resum = 0;
  const double dn = static_cast<double>(n);
  // The weights 1 to n add up to n (n + 1) / 2, so 15 for n = 5. Working in double avoids the
  // int32 overflow a large n would cause.
  w->divisor = DoubleDouble{dn * (dn + 1.0) / 2.0, 0.0};
  return dd_buffer_reset(&w->slots, w->capacity);
}

bool wma_update(WmaState* w, DoubleDouble* out, DoubleDouble x) noexcept {
  const int64_t before = w->count;
  const DoubleDouble old = w->slots.data[w->head];
  w->slots.data[w->head] = x;
  w->head = w->head + 1 == w->capacity ? 0 : w->head + 1;
  w->count = before + 1;
  if (before < w->capacity) {
    // The weights grow with arrival, 1 for the first input, so when the window fills the oldest
    // value already has weight 1, as in wma_resum.
    w->weighted_sum = dd_add(w->weighted_sum, dd_mul_d(x, static_cast<double>(before + 1)));
    w->sum = dd_add(w->sum, x);
    if (w->count < w->capacity) return false;
  } else if (w->period <= 64) {
    w->updates_since_resum = 0;
    // The plain sum is skipped here because a window of up to 64 is re-summed on each bar and
    // never reads it again.
    wma_resum<false>(w);
  } else {
    w->updates_since_resum = w->updates_since_resum + 1;
    if (w->updates_since_resum == w->period) {
      w->updates_since_resum = 0;
      wma_resum<true>(w);
    } else {
      // w->sum is still the previous window's sum, and subtracting it lowers each old weight by
      // one, which drops the oldest value. So this line must come before the sum is updated. In
      // small numbers, 1, 2, 3 followed by 4 gives 14 + 12 - 6 = 20, which is 2 + 6 + 12.
      w->weighted_sum = dd_sub(dd_add(w->weighted_sum, dd_mul_d(x, static_cast<double>(w->period))), w->sum);
      w->sum = dd_sub(dd_add(w->sum, x), old);
    }
  }
  *out = dd_div(w->weighted_sum, w->divisor);
  return true;
}

bool wma_series(int32_t n, const double* hi, const double* lo, int64_t m, DoubleDouble* out) noexcept {
  if (n < 1 || n > 64) {
    WmaState w{};
    // An allocation failure is reported before anything is written to out.
    if (!wma_init(&w, n)) return false;
    for (int64_t t = 0; t < m; ++t) {
      DoubleDouble v;
      // Bars before the window is full leave their out entries untouched.
      if (wma_update(&w, &v, DoubleDouble{hi[t], lo[t]})) out[t] = v;
    }
    dd_buffer_free(&w.slots);
    return true;
  }
  // A window this short is re-summed every bar, oldest (weight 1) first from zero, and the
  // filling bars add in that same order: bar t's sum is the same chain over in[t - n + 1 .. t]
  // whichever bar came before. The quotient is taken on the sums as they come, kLanes bars at
  // a time (krind's lane dd_div is dd_div operation for operation).
  const double dn = static_cast<double>(n);
  const double divisor = dn * (dn + 1.0) / 2.0;
  dd_window_sums_of(
      hi, lo, n, n - 1, m,
      [](int32_t k, auto x) {
        using T = decltype(x.hi);
        // k counts from the oldest bar of the window, so the weights run from 1 to n as in the
        // streaming version.
        return krind::KR_NS::dd_mul_d(x, T(static_cast<double>(k + 1)));
      },
      [out, divisor](int64_t t, auto s) {
        using T = decltype(s.hi);
        dd_store_at(out, t, krind::KR_NS::dd_div(s, decltype(s){T(divisor), T(0.0)}));
      });
  return true;
}

// The four coefficients are polynomials in v that add up to 1, so a constant input passes through
// unchanged. For v = 0.7 they are -0.343, 2.499, -6.069 and 4.913.
void t3_init(T3State* t, int32_t n, DoubleDouble v) noexcept {
  for (EmaState& e : t->ema) ema_init(&e, n);
  const DoubleDouble v2 = dd_mul(v, v);
  const DoubleDouble v3 = dd_mul(v2, v);
  t->c1 = dd_neg(v3);
  t->c2 = dd_add(dd_mul_d(v2, 3.0), dd_mul_d(v3, 3.0));
  t->c3 = dd_sub(dd_sub(dd_mul_d(v2, -6.0), dd_mul_d(v, 3.0)), dd_mul_d(v3, 3.0));
  t->c4 = dd_add(dd_add(dd_add(DoubleDouble{1.0, 0.0}, dd_mul_d(v, 3.0)), v3), dd_mul_d(v2, 3.0));
}

bool t3_update(T3State* t, DoubleDouble* out, DoubleDouble x) noexcept {
  DoubleDouble e[6];
  DoubleDouble in = x;
  for (int k = 0; k < 6; ++k) {
    // A stage is fed only when the one before it has a value, and each adds n - 1 inputs of delay,
    // so the first result comes with input 6 (n - 1) + 1.
    if (!ema_update(&t->ema[k], &e[k], in)) return false;
    in = e[k];
  }
  *out = dd_add(dd_add(dd_add(dd_mul(t->c1, e[5]), dd_mul(t->c2, e[4])), dd_mul(t->c3, e[3])), dd_mul(t->c4, e[2]));
  return true;
}

bool vidya_init(VidyaState* v, int32_t n) noexcept {
  // Rounds three quarters of n to the nearest whole number, halves upward: 14 gives 10.5 and so
  // 11.
  const int32_t m = static_cast<int32_t>(std::floor(0.75 * static_cast<double>(n) + 0.5));
  v->cmo_length = m;
  v->alpha = dd_quotient(2.0, DoubleDouble{static_cast<double>(n) + 1.0, 0.0});
  v->value = kZero;
  v->prev = kZero;
  v->count = 0;
  // If the first ring fails, the second is never initialised, yet vidya_free goes through both;
  // this keeps it from freeing a stray pointer.
  v->down.slots = DdBuffer{nullptr, 0};
  if (!dd_sum_ring_init(&v->up, m) || !dd_sum_ring_init(&v->down, m)) {
    vidya_free(v);
    return false;
  }
  return true;
}

void vidya_free(VidyaState* v) noexcept {
  dd_buffer_free(&v->up.slots);
  dd_buffer_free(&v->down.slots);
}

bool vidya_update(VidyaState* v, DoubleDouble* out, DoubleDouble x) noexcept {
  // The first input has no predecessor to compare with, so it becomes the starting value and
  // touches neither ring.
  if (v->count == 0) {
    v->value = x;
    v->prev = x;
    v->count = 1;
    *out = x;
    return v->cmo_length < 1;
  }
  const DoubleDouble d = dd_sub(x, v->prev);
  v->prev = x;
  // Both rings advance on each bar, one with the move and the other with zero, so that their sums
  // cover the same bars.
  if (d.hi > 0.0) {
    sma_update(&v->up, d);
    sma_update(&v->down, kZero);
  } else {
    sma_update(&v->up, kZero);
    sma_update(&v->down, d.hi < 0.0 ? dd_neg(d) : kZero);
  }
  const DoubleDouble total = dd_add(v->up.sum, v->down.sum);
  // The share of net movement in total movement, from 0 to 1: gains of 3 against losses of 1 give
  // 0.5. With no movement at all k is 0 and the average stands still.
  const DoubleDouble k = total.hi == 0.0 ? kZero : dd_div(dd_abs(dd_sub(v->up.sum, v->down.sum)), total);
  v->value = dd_add(v->value, dd_mul(dd_mul(v->alpha, k), dd_sub(x, v->value)));
  v->count = v->count + 1;
  *out = v->value;
  // m differences need m + 1 inputs, hence the strict comparison.
  return v->count > v->cmo_length;
}

bool dd_ring_copy(SmaRing* target, const SmaRing* source) noexcept {
  if (target == source) return true;
  // The target's own array is held aside while the struct is copied, then put back; otherwise both
  // rings would own the source's array. The other fields are copied even when the array copy
  // fails, so the caller must act on false.
  DdBuffer slots = target->ring.slots;
  const bool ok = dd_buffer_assign(&slots, &source->ring.slots);
  *target = *source;
  target->ring.slots = slots;
  return ok;
}

bool dd_buffer_copy(WmaState* target, const WmaState* source) noexcept {
  if (target == source) return true;
  // Keeps the array ownership separate in the same way as dd_ring_copy.
  DdBuffer slots = target->slots;
  const bool ok = dd_buffer_assign(&slots, &source->slots);
  *target = *source;
  target->slots = slots;
  return ok;
}

}  // namespace kr::ta::KR_NS
