// AROON and AROONOSC: bars since the highest high and the lowest low of the last timeperiod + 1
// bars (the newest of equal extremes counts), as exact percentages rounded once.
#include "ta/include/ta_record.h"
#include "ta/include/ta_record_helpers.h"

namespace kr::ta::KR_NS {
namespace {

struct AroonState {
  WindowExtremum high_tracker;
  WindowExtremum low_tracker;
  int32_t period;
  int32_t oscillator;

  static int32_t lookback(const TaParams* p, int) { return ta_param_int(p, 0); }
  bool init(const TaParams* p, int64_t, int variant) {
    period = ta_param_int(p, 0);
    oscillator = variant;
    const bool a = window_extremum_init(&high_tracker, period + 1, true);
    const bool b = window_extremum_init(&low_tracker, period + 1, false);
    return a && b;
  }
  void update(const TaBar& bar, double* out) {
    const int64_t n = high_tracker.count;
    window_extremum_update(&high_tracker, bar.high);
    window_extremum_update(&low_tracker, bar.low);
    const int64_t since_high = n - extremum_position(high_tracker);
    const int64_t since_low = n - extremum_position(low_tracker);
    if (period == 0) {
      out[0] = out[1] = kNaN;
      return;
    }
    if (oscillator != 0) {
      out[0] = exact_ratio_to_double(i128(since_low - since_high) * 100, period);
    } else {
      out[0] = exact_ratio_to_double(i128(period - since_low) * 100, period);
      out[1] = exact_ratio_to_double(i128(period - since_high) * 100, period);
    }
  }
  template <class F>
  static void members(AroonState& a, const AroonState& b, F f) {
    f(a.high_tracker, b.high_tracker);
    f(a.low_tracker, b.low_tracker);
  }
};

const TaSlotRow kSlots[] = {
    {"AROON", TaRecordSlots<AroonState, 2, 0>::slots()},
    {"AROONOSC", TaRecordSlots<AroonState, 1, 1>::slots()},
};

}  // namespace
KR_TA_REGISTER_SLOTS(kSlots)
}  // namespace kr::ta::KR_NS
