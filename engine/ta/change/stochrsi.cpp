// STOCHRSI: the RSI placed within the range of its last fastk_period values (fastk), and a
// moving average of that (fastd).
#include "ta/change/change_slots.h"
#include "ta/change/gain_loss.h"
#include "ta/cores/ma_cores.h"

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

// STOCHRSI straight from the x0 column, in blocks of bars: the RSI's averages, the RSI from them
// (which the recurrence never reads), then per bar the step's window extremes, fastk and fastd
// over the same values. A block's RSI values follow the last 64 of those before, so windows of
// up to 64 values; longer ones take the frame.
bool stochrsi_batch(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar) noexcept {
  using Frame = ChangeX0Slots<StochrsiState, 2>;
  constexpr int64_t kCarry = 64, kBlock = 512;
  const int64_t* x = c->x0;
  double *o0 = c->out[0], *o1 = c->out[1];
  if (x == nullptr || ta_param_int(p, 1) > kCarry) return Frame::batch(c, p, scale, nbar);
  StochrsiState s;
  std::memset(static_cast<void*>(&s), 0, sizeof(StochrsiState));
  if (!s.init(p, scale)) {
    Frame::release(&s);
    return false;  // the frame then streams, which reports the shortage
  }
  const int64_t cap = s.ring_capacity;
  double gh[kBlock], gl[kBlock], lh[kBlock], ll[kBlock], rv[kCarry + kBlock];
  int64_t before = 0;  // RSI values before the block
  for (int64_t b = 0; b < nbar; b += kBlock) {
    const int64_t len = nbar - b < kBlock ? nbar - b : kBlock;
    int64_t from = len;
    for (int64_t i = 0; i < len; ++i) {
      if (o0 != nullptr) o0[b + i] = kNaN;
      if (o1 != nullptr) o1[b + i] = kNaN;
      if (!gain_loss_update(&s.rsi, static_cast<double>(x[b + i]))) continue;
      if (from == len) from = i;
      gh[i] = s.rsi.avg_gain.hi, gl[i] = s.rsi.avg_gain.lo;
      lh[i] = s.rsi.avg_loss.hi, ll[i] = s.rsi.avg_loss.lo;
    }
    double* r = rv + kCarry;
    for (int64_t i = from; i < len; ++i) {
      RsiState q = s.rsi;
      q.avg_gain = DoubleDouble{gh[i], gl[i]};
      q.avg_loss = DoubleDouble{lh[i], ll[i]};
      r[i] = rsi_ratio(q);
    }
    for (int64_t i = from; i < len; ++i) {
      if (before + (i - from) + 1 < cap) continue;
      const DoubleDouble v{r[i], 0.0};
      // Newest to oldest; an older value replaces a candidate only when strictly beyond it.
      DoubleDouble hi = v, lo = v;
      for (int64_t k = 1; k < cap; ++k) {
        const DoubleDouble w{r[i - k], 0.0};
        if (dd_greater(w, hi)) hi = w;
        if (dd_less(w, lo)) lo = w;
      }
      DoubleDouble fastk;
      if (hi.hi == lo.hi && hi.lo == lo.lo) {
        fastk = DoubleDouble{0.0, 0.0};
      } else if (r[i] == hi.hi && hi.lo == 0.0) {
        fastk = DoubleDouble{100.0, 0.0};
      } else if (r[i] == lo.hi && lo.lo == 0.0) {
        fastk = DoubleDouble{0.0, 0.0};
      } else {
        fastk = dd_div(dd_mul_d(dd_sub(v, lo), 100.0), dd_sub(hi, lo));
      }
      DoubleDouble fastd;
      if (!ma_update(&s.fastd_ma, &fastd, fastk)) continue;
      if (o0 != nullptr) o0[b + i] = fastk.hi + fastk.lo;
      if (o1 != nullptr) o1[b + i] = fastd.hi + fastd.lo;
    }
    before += len - from;
    std::memmove(rv, rv + len, kCarry * sizeof(double));
  }
  ta_zero_further_outputs(c, 2, nbar);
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
