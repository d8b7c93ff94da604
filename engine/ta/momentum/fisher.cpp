// FISHER: the bar's high + low placed within the range of the last timeperiod bars, smoothed
// recursively in DoubleDouble, clamped inside +-1 and transformed by 0.5 ln((1 + v)/(1 - v)).
#include "ta/include/ta_record.h"
#include "ta/include/ta_record_helpers.h"
#include "ta/numerics/dd_functions.h"

namespace kr::ta::KR_NS {
namespace {

struct FisherState {
  WindowExtremum max_tracker;
  WindowExtremum min_tracker;
  DoubleDouble value;
  DoubleDouble last_fisher;
  DoubleDouble weight_new, weight_prev, clamp_limit, clamp_value;
  int64_t count;
  int32_t period;

  static int32_t lookback(const TaParams* p, int) { return ta_param_int(p, 0) - 1; }
  bool init(const TaParams* p, int64_t, int) {
    period = ta_param_int(p, 0);
    weight_new = dd_quotient(66.0, DoubleDouble{100.0, 0.0});
    weight_prev = dd_quotient(67.0, DoubleDouble{100.0, 0.0});
    clamp_limit = dd_quotient(99.0, DoubleDouble{100.0, 0.0});
    clamp_value = dd_quotient(999.0, DoubleDouble{1000.0, 0.0});
    const int32_t w = period < 1 ? 1 : period;
    const bool a = window_extremum_init(&max_tracker, w, true);
    const bool b = window_extremum_init(&min_tracker, w, false);
    return a && b;
  }
  // (2m - hi - lo) / (2 (hi - lo)), which lies in [-1/2, 1/2].
  static DoubleDouble position(int64_t m, int64_t hi, int64_t lo) {
    if (hi == lo) return DoubleDouble{0.0, 0.0};
    return ta_ratio_dd(2 * m - hi - lo, 2 * (hi - lo));
  }
  void update(const TaBar& bar, double* out) {
    const int64_t m = bar.high + bar.low;
    window_extremum_update(&max_tracker, m);
    window_extremum_update(&min_tracker, m);
    const int64_t k = count++;
    if (k < period - 1) {
      out[0] = out[1] = kNaN;
      return;
    }
    const DoubleDouble x = position(m, extremum_value(max_tracker), extremum_value(min_tracker));
    value = dd_add(dd_mul(weight_new, x), dd_mul(weight_prev, value));
    if (dd_greater(value, clamp_limit)) {
      value = clamp_value;
    } else if (dd_less(value, DoubleDouble{-clamp_limit.hi, -clamp_limit.lo})) {
      value = DoubleDouble{-clamp_value.hi, -clamp_value.lo};
    }
    const DoubleDouble one{1.0, 0.0};
    const DoubleDouble ratio = dd_div(dd_add(one, value), dd_sub(one, value));
    const DoubleDouble f = dd_add(dd_mul_d(dd_log(ratio), 0.5), dd_mul_d(last_fisher, 0.5));
    out[0] = f.hi + f.lo;
    out[1] = last_fisher.hi + last_fisher.lo;
    last_fisher = f;
  }
  template <class F>
  static void members(FisherState& a, const FisherState& b, F f) {
    f(a.max_tracker, b.max_tracker);
    f(a.min_tracker, b.min_tracker);
  }
};

const TaSlotRow kSlots[] = {
    {"FISHER", TaRecordSlots<FisherState, 2, 0>::slots()},
};

}  // namespace
KR_TA_REGISTER_SLOTS(kSlots)
}  // namespace kr::ta::KR_NS
