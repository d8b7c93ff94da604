// CHOP, CHOPTR, ER, VHF and VORTEX: how far prices travel bar by bar against how far they get
// over n bars. Exact 128-bit window sums of tick differences; ratios rounded once, CHOP through
// one DoubleDouble logarithm.
#include "ta/include/ta_record.h"
#include "ta/include/ta_record_helpers.h"
#include "ta/numerics/dd_functions.h"

namespace kr::ta::KR_NS {
namespace {

KR_DD_INLINE int64_t true_range(int64_t pc, int64_t high, int64_t low) {
  const int64_t a = abs64(pc - high), b = abs64(pc - low), c = high - low;
  return a > b ? (a > c ? a : c) : (b > c ? b : c);
}

struct ChopState {
  TickRingWideSum true_range;
  WindowExtremum high_tracker;
  WindowExtremum low_tracker;
  int32_t period;
  int64_t prev_close;
  int64_t count;
  uint8_t box;
  DoubleDouble log_period;

  static int32_t lookback(const TaParams* p, int) { return ta_param_int(p, 0); }
  bool init(const TaParams* p, int64_t, int variant) {
    period = ta_param_int(p, 0);
    box = static_cast<uint8_t>(variant);
    log_period = dd_log(DoubleDouble{static_cast<double>(period), 0.0});
    const bool a = tick_ring_wide_sum_init(&true_range, cap_of(period));
    const bool b = window_extremum_init(&high_tracker, cap_of(period), true);
    const bool c = window_extremum_init(&low_tracker, cap_of(period), false);
    return a && b && c;
  }
  void update(const TaBar& bar, double* out) {
    const int64_t i = count++;
    out[0] = kNaN;
    if (i == 0) {
      if (box == 0) {
        window_extremum_update(&high_tracker, bar.high);
        window_extremum_update(&low_tracker, bar.low);
      }
      prev_close = bar.close;
      return;
    }
    tick_ring_wide_sum_push(&true_range, kr::ta::KR_NS::true_range(prev_close, bar.high, bar.low));
    window_extremum_update(&high_tracker, box == 0 || bar.high > prev_close ? bar.high : prev_close);
    window_extremum_update(&low_tracker, box == 0 || bar.low < prev_close ? bar.low : prev_close);
    prev_close = bar.close;
    if (true_range.count < period) return;
    const int64_t range = extremum_value(high_tracker) - extremum_value(low_tracker);
    const i128 s = true_range.sum;
    if (range <= 0 || s <= 0) {
      out[0] = 100.0;
      return;
    }
    const DoubleDouble ratio = dd_div(dd_from_int128(s), dd_from_int128(range));
    const DoubleDouble v = dd_div(dd_mul_d(dd_log(ratio), 100.0), log_period);
    out[0] = v.hi + v.lo;
  }
  template <class F>
  static void members(ChopState& a, const ChopState& b, F f) {
    f(a.true_range.slots, b.true_range.slots);
    f(a.high_tracker, b.high_tracker);
    f(a.low_tracker, b.low_tracker);
  }
};

struct ErState {
  TickRingWideSum x0_ring;  // the last n + 1 values (its sum unused)
  TickRingWideSum changes;
  WindowExtremum high_tracker;
  WindowExtremum low_tracker;
  int32_t period;
  uint8_t vhf;
  int64_t previous;

  static int32_t lookback(const TaParams* p, int) { return ta_param_int(p, 0); }
  bool init(const TaParams* p, int64_t, int variant) {
    period = ta_param_int(p, 0);
    vhf = static_cast<uint8_t>(variant);
    const bool a = tick_ring_wide_sum_init(&x0_ring, period + 1);
    const bool b = tick_ring_wide_sum_init(&changes, cap_of(period));
    const bool c = window_extremum_init(&high_tracker, cap_of(period), true);
    const bool d = window_extremum_init(&low_tracker, cap_of(period), false);
    return a && b && c && d;
  }
  void update(const TaBar& bar, double* out) {
    const int64_t x = bar.x0;
    if (x0_ring.count > 0) tick_ring_wide_sum_push(&changes, abs64(x - previous));
    previous = x;
    tick_ring_wide_sum_push(&x0_ring, x);
    window_extremum_update(&high_tracker, x);
    window_extremum_update(&low_tracker, x);
    if (x0_ring.count < int64_t(period) + 1) {
      out[0] = kNaN;
      return;
    }
    const i128 s = changes.sum;
    if (vhf == 0) {
      out[0] = s == 0 ? 1.0 : exact_ratio_to_double(abs64(x - x0_ring.slots.data[x0_ring.head]), s);
    } else {
      out[0] = s == 0 ? 0.0 : exact_ratio_to_double(extremum_value(high_tracker) - extremum_value(low_tracker), s);
    }
  }
  template <class F>
  static void members(ErState& a, const ErState& b, F f) {
    f(a.x0_ring.slots, b.x0_ring.slots);
    f(a.changes.slots, b.changes.slots);
    f(a.high_tracker, b.high_tracker);
    f(a.low_tracker, b.low_tracker);
  }
};

struct VortexState {
  TickRingWideSum vm_plus;
  TickRingWideSum vm_minus;
  TickRingWideSum true_range;
  int64_t prev_high, prev_low, prev_close;
  int64_t count;
  int32_t period;

  static int32_t lookback(const TaParams* p, int) { return ta_param_int(p, 0); }
  bool init(const TaParams* p, int64_t, int) {
    period = ta_param_int(p, 0);
    const bool a = tick_ring_wide_sum_init(&vm_plus, cap_of(period));
    const bool b = tick_ring_wide_sum_init(&vm_minus, cap_of(period));
    const bool c = tick_ring_wide_sum_init(&true_range, cap_of(period));
    return a && b && c;
  }
  void update(const TaBar& bar, double* out) {
    out[0] = out[1] = kNaN;
    if (count++ >= 1) {
      tick_ring_wide_sum_push(&vm_plus, abs64(bar.high - prev_low));
      tick_ring_wide_sum_push(&vm_minus, abs64(bar.low - prev_high));
      tick_ring_wide_sum_push(&true_range, kr::ta::KR_NS::true_range(prev_close, bar.high, bar.low));
      if (true_range.count >= period) {
        const i128 t = true_range.sum;
        out[0] = t == 0 ? 0.0 : exact_ratio_to_double(vm_plus.sum, t);
        out[1] = t == 0 ? 0.0 : exact_ratio_to_double(vm_minus.sum, t);
      }
    }
    prev_high = bar.high;
    prev_low = bar.low;
    prev_close = bar.close;
  }
  template <class F>
  static void members(VortexState& a, const VortexState& b, F f) {
    f(a.vm_plus.slots, b.vm_plus.slots);
    f(a.vm_minus.slots, b.vm_minus.slots);
    f(a.true_range.slots, b.true_range.slots);
  }
};

const TaSlotRow kSlots[] = {
    {"CHOP", TaRecordSlots<ChopState, 1, 0>::slots()},
    {"CHOPTR", TaRecordSlots<ChopState, 1, 1>::slots()},
    {"ER", TaRecordSlots<ErState, 1, 0>::slots()},
    {"VHF", TaRecordSlots<ErState, 1, 1>::slots()},
    {"VORTEX", TaRecordSlots<VortexState, 2, 0>::slots()},
};

}  // namespace
KR_TA_REGISTER_SLOTS(kSlots)
}  // namespace kr::ta::KR_NS
