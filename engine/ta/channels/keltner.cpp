// KC and ACCBANDS: bands around an average of the price. KC puts Wilder's true range, times a
// factor, on either side of the EMA of the typical price (both averages aligned to become valid
// on the lookback bar); ACCBANDS averages per-bar widened highs and narrowed lows, from exact
// products, around the exact mean of the closes.
#include "ta/channels/channels.h"

namespace kr::ta::KR_NS {
namespace {

struct KcState {
  EmaState ema;  // of high + low + close
  RmaState atr;
  int32_t period, atr_period, lookback;
  int64_t count;
  int64_t prev_close;
  DoubleDouble multiplier;
  TickScale scale;

  static int32_t lookback_of(const TaParams* p) {
    const int32_t n = ta_param_int(p, 0), m = ta_param_int(p, 1);
    return n - 1 > m ? n - 1 : m;
  }
  bool init(const TaParams* p, int64_t s) {
    period = ta_param_int(p, 0);
    atr_period = ta_param_int(p, 1);
    lookback = lookback_of(p);
    ema_init(&ema, period);
    rma_init(&atr, atr_period);
    multiplier = channels_param_dd(p, 2);
    tick_scale_init(&scale, s);
    return true;
  }
  void update(const TaBar& bar, double* out) {
    const int64_t c = count;
    count = c + 1;
    int64_t tr = 0;
    if (c != 0) {
      const int64_t a = bar.high - bar.low, b = bar.high - prev_close, d = bar.low - prev_close;
      tr = a;
      tr = (b < 0 ? -b : b) > tr ? (b < 0 ? -b : b) : tr;
      tr = (d < 0 ? -d : d) > tr ? (d < 0 ? -d : d) : tr;
    }
    prev_close = bar.close;
    out[0] = out[1] = out[2] = kNaN;
    // Both averages start late enough to become valid on the lookback bar together; the first
    // bar's zero true range is never taken.
    bool ema_valid = false;
    DoubleDouble e{0.0, 0.0}, a{0.0, 0.0};
    if (c >= int64_t(lookback) - period + 1) ema_valid = ema_update(&ema, &e, channels_tick(bar.high + bar.low + bar.close));
    if (c < int64_t(lookback) - atr_period + 1) return;
    if (!rma_update(&atr, &a, channels_tick(tr)) || !ema_valid) return;
    const DoubleDouble mid = dd_div_d(e, 3.0);
    const DoubleDouble width = dd_mul(multiplier, a);
    out[0] = ta_dd_price(dd_add(mid, width), scale);
    out[1] = ta_dd_price(mid, scale);
    out[2] = ta_dd_price(dd_sub(mid, width), scale);
  }
  template <class F>
  static void members(KcState&, const KcState&, F&&) {}
};

struct AccbandsState {
  DdSumRing upper;
  DdSumRing lower;
  TickRing closes;
  int32_t period;
  TickScale scale;

  bool init(const TaParams* p, int64_t s) {
    period = ta_param_int(p, 0);
    tick_scale_init(&scale, s);
    const int32_t w = channels_window(p, 0);
    const bool a = dd_sum_ring_init(&upper, w);
    const bool b = dd_sum_ring_init(&lower, w);
    const bool c = tick_ring_init(&closes, w);
    return a && b && c;
  }
  void update(const TaBar& bar, double* out) {
    const int64_t h = bar.high, l = bar.low;
    const i128 s = i128(h) + l;
    DoubleDouble u = channels_tick(h), d = channels_tick(l);
    if (s != 0) {
      // h (1 + 4 (h - l)/(h + l)) and l (1 - 4 (h - l)/(h + l)) from exact numerators.
      const DoubleDouble sd = dd_from_int128(s);
      u = dd_div(dd_from_int128(i128(h) * (5 * h - 3 * l)), sd);
      d = dd_div(dd_from_int128(i128(l) * (5 * l - 3 * h)), sd);
    }
    sma_update(&upper, u);
    sma_update(&lower, d);
    tick_ring_push(&closes, bar.close);
    const double n = static_cast<double>(period);
    const i128 den = i128(period) * scale.scale;
    out[0] = ta_dd_price(dd_div_d(upper.sum, n), scale);
    out[1] = den == 0 ? kNaN : exact_ratio_to_double(closes.sum, den);
    out[2] = ta_dd_price(dd_div_d(lower.sum, n), scale);
  }
  template <class F>
  static void members(AccbandsState& a, const AccbandsState& b, F&& f) {
    f(a.upper.slots, b.upper.slots);
    f(a.lower.slots, b.lower.slots);
    f(a.closes.slots, b.closes.slots);
  }
};

int32_t kc_lookback(const TaParams* p) noexcept { return KcState::lookback_of(p); }
int32_t accbands_lookback(const TaParams* p) noexcept { return ta_param_int(p, 0) - 1; }

const TaSlotRow kSlots[] = {
    {"KC", TaRecordSlots<KcState, 3>::slots(kc_lookback)},
    {"ACCBANDS", TaRecordSlots<AccbandsState, 3>::slots(accbands_lookback)},
};

}  // namespace
KR_TA_REGISTER_SLOTS(kSlots)
}  // namespace kr::ta::KR_NS
