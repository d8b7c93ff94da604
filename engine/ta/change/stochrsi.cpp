// STOCHRSI: the RSI placed within the range of its last fastk_period values (fastk), and a
// moving average of that (fastd).
#include "ta/change/change_slots.h"
#include "ta/change/gain_loss.h"
#include "ta/cores/ma_cores.h"
#include "ta/include/ta_lanes.h"
#include "ta/numerics/dd_window_sums.h"

namespace kr::ta::KR_NS {
namespace {

struct StochrsiState {
  RsiState rsi;
  DdBuffer rsi_ring;  // the last fastk_period RSI values, each with a zero low part
  int32_t ring_capacity;
  int32_t ring_pos;
  int64_t ring_pushed;
  MaState fastd_ma;
  int32_t fastk_period;

  bool init(const TaParams* p, int64_t) {
    rsi_state_init(&rsi, ta_param_int(p, 0));
    fastk_period = ta_param_int(p, 1);
    ring_capacity = fastk_period < 1 ? 1 : fastk_period;
    ring_pos = 0;
    ring_pushed = 0;
    const bool a = dd_buffer_reset(&rsi_ring, ring_capacity);
    const bool b = ma_init(&fastd_ma, ta_param_int(p, 3), ta_param_int(p, 2));
    return a && b;
  }
  void step(int64_t x, double* out) {
    out[0] = out[1] = kNaN;
    if (!gain_loss_update(&rsi, static_cast<double>(x))) return;
    const double r = rsi_ratio(rsi);
    const DoubleDouble v{r, 0.0};
    DoubleDouble* ring = rsi_ring.data;
    const int32_t newest = ring_pos;
    ring[newest] = v;
    ring_pos = newest + 1 == ring_capacity ? 0 : newest + 1;
    ring_pushed = ring_pushed + 1;
    if (ring_pushed < ring_capacity) return;
    // Newest to oldest; an older value replaces a candidate only when strictly beyond it.
    DoubleDouble hi = v, lo = v;
    int32_t at = newest;
    for (int32_t k = 1; k < ring_capacity; ++k) {
      at = at == 0 ? ring_capacity - 1 : at - 1;
      if (dd_greater(ring[at], hi)) hi = ring[at];
      if (dd_less(ring[at], lo)) lo = ring[at];
    }
    DoubleDouble fastk;
    if (hi.hi == lo.hi && hi.lo == lo.lo) {
      fastk = DoubleDouble{0.0, 0.0};  // a flat window, a steady rise included
    } else if (r == hi.hi && hi.lo == 0.0) {
      fastk = DoubleDouble{100.0, 0.0};
    } else if (r == lo.hi && lo.lo == 0.0) {
      fastk = DoubleDouble{0.0, 0.0};
    } else {
      fastk = dd_div(dd_mul_d(dd_sub(v, lo), 100.0), dd_sub(hi, lo));
    }
    DoubleDouble fastd;
    if (!ma_update(&fastd_ma, &fastd, fastk)) return;
    out[0] = fastk.hi + fastk.lo;
    out[1] = fastd.hi + fastd.lo;
  }
  template <class F>
  static void members(StochrsiState& a, const StochrsiState& b, F&& f) {
    f(a.rsi_ring, b.rsi_ring);
    f(a.fastd_ma, b.fastd_ma);
  }
};

int32_t stochrsi_lookback(const TaParams* p) noexcept {
  return ta_param_int(p, 0) + ta_param_int(p, 1) - 1 + ma_type_lookback(ta_param_int(p, 3), ta_param_int(p, 2));
}

// fastk of the bars [from, to) of the RSI column r, the window [t - cap + 1, t] full for each:
// the step's extremes (newest to oldest, an older value taken only when strictly beyond, which
// for values with zero low parts is the double comparison) and its cases, for a vector of bars
// at a time. A flat window's lane divides by 1 and keeps the step's zero.
template <class T>
KR_DD_INLINE void stochrsi_fastk(const double* r, int64_t t, int64_t cap, double* kh, double* kl) {
  namespace kd = krind::KR_NS;
  const T v = lane_load<T>(r + t), zero(0.0), hundred(100.0);
  T hi = v, lo = v;
  for (int64_t k = 1; k < cap; ++k) {
    const T w = lane_load<T>(r + t - k);
    hi = lane_select(w > hi, w, hi);
    lo = lane_select(w < lo, w, lo);
  }
  const auto flat = hi == lo;
  const DdT<T> range = kd::dd_sub(DdT<T>{lane_select(flat, T(1.0), hi), zero}, DdT<T>{lane_select(flat, zero, lo), zero});
  const DdT<T> q = kd::dd_div(kd::dd_mul_d(kd::dd_sub(DdT<T>{v, zero}, DdT<T>{lo, zero}), hundred), range);
  T h = lane_select(v == lo, zero, q.hi), l = lane_select(v == lo, zero, q.lo);
  h = lane_select(v == hi, hundred, h), l = lane_select(v == hi, zero, l);
  lane_store(kh + t, lane_select(flat, zero, h));
  lane_store(kl + t, lane_select(flat, zero, l));
}

// STOCHRSI straight from the x0 column: the RSI's averages bar by bar, the RSI from them (which
// the recurrence never reads), fastk for a vector of bars at a time, then fastd by ma_update, or
// for a simple average of 64 or fewer as ma_update forms it (the window re-added from zero,
// oldest first, and divided by the period) a vector of bars at a time.
bool stochrsi_batch(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar) noexcept {
  using Frame = ChangeX0Slots<StochrsiState, 2>;
  using kr::KR_NS::Vd;
  constexpr int64_t L = kr::KR_NS::kLanes;
  namespace kd = krind::KR_NS;
  const int64_t* x = c->x0;
  double *o0 = c->out[0], *o1 = c->out[1];
  if (x == nullptr || o0 == nullptr || o1 == nullptr || nbar < 1) return Frame::batch(c, p, scale, nbar);
  StochrsiState s;
  std::memset(static_cast<void*>(&s), 0, sizeof(StochrsiState));
  double* r = static_cast<double*>(std::malloc(static_cast<size_t>(nbar) * 3 * sizeof(double)));
  if (!s.init(p, scale) || r == nullptr) {
    std::free(r);
    Frame::release(&s);
    return false;  // the frame then streams, which reports the shortage
  }
  double *kh = r + nbar, *kl = kh + nbar;
  const int64_t cap = s.ring_capacity;
  int64_t t0 = nbar;  // the first RSI
  for (int64_t t = 0; t < nbar; ++t) {
    o0[t] = o1[t] = kNaN;
    if (!gain_loss_update(&s.rsi, static_cast<double>(x[t]))) continue;
    if (t0 == nbar) t0 = t;
    r[t] = rsi_ratio(s.rsi);
  }
  const int64_t tk = t0 + cap - 1 < nbar ? t0 + cap - 1 : nbar;  // the first fastk
  int64_t t = tk;
  for (; t + L <= nbar; t += L) stochrsi_fastk<Vd>(r, t, cap, kh, kl);
  for (; t < nbar; ++t) stochrsi_fastk<double>(r, t, cap, kh, kl);
  const MaState& m = s.fastd_ma;
  if (m.type == kMaSma && m.sub != nullptr && m.period <= 64) {
    const int64_t first = tk + m.period - 1 < nbar ? tk + m.period - 1 : nbar;
    const double period = static_cast<double>(m.period);
    for (t = first; t < nbar; ++t) o0[t] = kh[t] + kl[t];
    dd_window_sums_of(
        kh, kl, m.period, first, nbar, [](int32_t, auto v) { return v; },
        [o1, period](int64_t at, auto sum) {
          using T = decltype(sum.hi);
          const auto d = kd::dd_div_d(sum, T(period));
          lane_store(o1 + at, d.hi + d.lo);
        });
  } else {
    for (t = tk; t < nbar; ++t) {
      DoubleDouble fastd;
      const DoubleDouble fastk{kh[t], kl[t]};
      if (!ma_update(&s.fastd_ma, &fastd, fastk)) continue;
      o0[t] = fastk.hi + fastk.lo;
      o1[t] = fastd.hi + fastd.lo;
    }
  }
  ta_zero_further_outputs(c, 2, nbar);
  std::free(r);
  Frame::release(&s);
  return true;
}

constexpr TaSlots stochrsi_slots() {
  TaSlots s = ChangeX0Slots<StochrsiState, 2>::slots(stochrsi_lookback);
  s.batch = stochrsi_batch;
  return s;
}

const TaSlotRow kSlots[] = {
    {"STOCHRSI", stochrsi_slots()},
};

}  // namespace
KR_TA_REGISTER_SLOTS(kSlots)
}  // namespace kr::ta::KR_NS
