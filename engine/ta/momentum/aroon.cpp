// AROON and AROONOSC: bars since the highest high and the lowest low of the last timeperiod + 1
// bars (the newest of equal extremes counts), as exact percentages rounded once.
#include "ta/include/ta_column_window.h"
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

// A whole series straight from the high and low columns: the same newest extremes of the last
// period + 1 bars. Every numerator is at most 100 period in magnitude and
// period is below 2^53, so each exact ratio is one division. A period below 1, or one longer
// than the series, keeps the record loop.
template <int Oscillator>
bool aroon_batch(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar) noexcept {
  const int64_t *high = c->high, *low = c->low;
  const int32_t period = ta_param_int(p, 0);
  double *o0 = c->out[0], *o1 = Oscillator == 0 ? c->out[1] : nullptr;
  if (high == nullptr || low == nullptr || period < 1 || o0 == nullptr || (Oscillator == 0 && o1 == nullptr) ||
      period > nbar)
    return TaRecordSlots<AroonState, 2 - Oscillator, Oscillator>::batch(c, p, scale, nbar);
  // Each value is 100 k / period for a whole k in [-period, period]: the quotients are formed
  // once per series, by the same divisions.
  const int64_t span = 2 * int64_t{period} + 1;
  double* quotient = static_cast<double*>(std::malloc(static_cast<size_t>(span) * sizeof(double)));
  if (quotient == nullptr) return false;
  const double n = static_cast<double>(period);
  for (int64_t k = -period; k <= period; ++k) quotient[k + period] = static_cast<double>(k * 100) / n;
  const double* q = quotient + period;
  const bool ok = column_range_blocks(high, low, nbar, int64_t{period} + 1, [&](int64_t t, int64_t jh, int64_t jl) {
    if (Oscillator != 0) {
      o0[t] = q[jh - jl];  // since_low - since_high
    } else {
      o0[t] = q[period - (t - jl)];
      o1[t] = q[period - (t - jh)];
    }
  });
  std::free(quotient);
  if (ok) ta_zero_further_outputs(c, 2 - Oscillator, nbar);
  return ok;
}

template <int Oscillator>
constexpr TaSlots aroon_slots() {
  TaSlots s = TaRecordSlots<AroonState, 2 - Oscillator, Oscillator>::slots();
  s.batch = aroon_batch<Oscillator>;
  return s;
}

const TaSlotRow kSlots[] = {
    {"AROON", aroon_slots<0>()},
    {"AROONOSC", aroon_slots<1>()},
};

}  // namespace
KR_TA_REGISTER_SLOTS(kSlots)
}  // namespace kr::ta::KR_NS
