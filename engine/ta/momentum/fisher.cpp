// FISHER: the bar's high + low placed within the range of the last timeperiod bars, smoothed
// recursively in DoubleDouble, clamped inside +-1 and transformed by 0.5 ln((1 + v)/(1 - v)).
#include "ta/include/ta_record.h"
#include "ta/include/ta_record_helpers.h"
#include "ta/include/ta_column_window.h"
#include "ta/numerics/dd_functions.h"
#include "ta/numerics/dd_function_lanes.h"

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
  // A bar up to the logarithm's argument: true when its outputs are finish(ln *ratio), false
  // when they are already final (the warm-up's NaNs).
  bool step(const TaBar& bar, double* out, DoubleDouble* ratio) {
    const int64_t m = bar.high + bar.low;
    window_extremum_update(&max_tracker, m);
    window_extremum_update(&min_tracker, m);
    const int64_t k = count++;
    if (k < period - 1) {
      out[0] = out[1] = kNaN;
      return false;
    }
    const DoubleDouble x = position(m, extremum_value(max_tracker), extremum_value(min_tracker));
    value = dd_add(dd_mul(weight_new, x), dd_mul(weight_prev, value));
    if (dd_greater(value, clamp_limit)) {
      value = clamp_value;
    } else if (dd_less(value, DoubleDouble{-clamp_limit.hi, -clamp_limit.lo})) {
      value = DoubleDouble{-clamp_value.hi, -clamp_value.lo};
    }
    const DoubleDouble one{1.0, 0.0};
    *ratio = dd_div(dd_add(one, value), dd_sub(one, value));
    return true;
  }
  void finish(DoubleDouble log_ratio, double* out) {
    const DoubleDouble f = dd_add(dd_mul_d(log_ratio, 0.5), dd_mul_d(last_fisher, 0.5));
    out[0] = f.hi + f.lo;
    out[1] = last_fisher.hi + last_fisher.lo;
    last_fisher = f;
  }
  void update(const TaBar& bar, double* out) {
    DoubleDouble ratio;
    if (step(bar, out, &ratio)) finish(dd_log(ratio), out);
  }
  template <class F>
  static void members(FisherState& a, const FisherState& b, F f) {
    f(a.max_tracker, b.max_tracker);
    f(a.min_tracker, b.min_tracker);
  }
};

// A whole series: the smoothed positions' ratios bar by bar, their logarithms a lane of bars at a
// time (dd_log_lanes: the same operations lane by lane; the clamp keeps every ratio within
// [1/1999, 1999]), then the transform's own recurrence bar by bar.
bool fisher_batch(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar) noexcept {
  using kr::KR_NS::kLanes;
  using kr::KR_NS::Vd;
  using Frame = TaRecordSlots<FisherState, 2, 0>;
  double *o0 = c->out[0], *o1 = c->out[1];
  if (c->high == nullptr || c->low == nullptr || o0 == nullptr || o1 == nullptr || nbar < 1)
    return Frame::batch(c, p, scale, nbar);
  FisherState s;
  std::memset(static_cast<void*>(&s), 0, sizeof(s));
  double* rh = static_cast<double*>(std::malloc(static_cast<size_t>(nbar) * 2 * sizeof(double)));
  if (!s.init(p, scale, 0) || rh == nullptr) {
    std::free(rh);
    Frame::release(&s);
    return false;
  }
  double* rl = rh + nbar;
  int64_t first = nbar;  // the warm-up's end: every later bar has a ratio
  for (int64_t t = 0; t < nbar; ++t) {
    TaBar bar{};
    bar.high = c->high[t];
    bar.low = c->low[t];
    double v[2];
    DoubleDouble r;
    if (s.step(bar, v, &r)) {
      if (first == nbar) first = t;
      rh[t] = r.hi;
      rl[t] = r.lo;
    } else {
      o0[t] = v[0];
      o1[t] = v[1];
    }
  }
  const SeriesCoefficients& cf = series_coefficients();
  int64_t t = first;
  for (; t + kLanes <= nbar; t += kLanes) {
    const LaneDd x{Vd::load(rh + t), Vd::load(rl + t)};
    if (kr::KR_NS::all(dd_log_lanes_take(x.hi))) {
      const LaneDd l = dd_log_lanes(x, cf);
      l.hi.store(rh + t);
      l.lo.store(rl + t);
    } else {
      for (int k = 0; k < kLanes; ++k) {
        const DoubleDouble l = dd_log(DoubleDouble{rh[t + k], rl[t + k]});
        rh[t + k] = l.hi;
        rl[t + k] = l.lo;
      }
    }
  }
  for (; t < nbar; ++t) {
    const DoubleDouble l = dd_log(DoubleDouble{rh[t], rl[t]});
    rh[t] = l.hi;
    rl[t] = l.lo;
  }
  for (t = first; t < nbar; ++t) {
    double v[2];
    s.finish(DoubleDouble{rh[t], rl[t]}, v);
    o0[t] = v[0];
    o1[t] = v[1];
  }
  std::free(rh);
  Frame::release(&s);
  ta_zero_further_outputs(c, 2, nbar);
  return true;
}

const TaSlotRow kSlots[] = {
    {"FISHER", ta_with_batch(TaRecordSlots<FisherState, 2, 0>::slots(), fisher_batch)},
};

}  // namespace
KR_TA_REGISTER_SLOTS(kSlots)
}  // namespace kr::ta::KR_NS
