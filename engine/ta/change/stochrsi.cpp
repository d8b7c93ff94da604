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

const TaSlotRow kSlots[] = {
    {"STOCHRSI", ChangeX0Slots<StochrsiState, 2>::slots(stochrsi_lookback)},
};

}  // namespace
KR_TA_REGISTER_SLOTS(kSlots)
}  // namespace kr::ta::KR_NS
