// CHOP, CHOPTR, ER, VHF and VORTEX: how far prices travel bar by bar against how far they get
// over n bars. Exact 128-bit window sums of tick differences; ratios rounded once, CHOP through
// one DoubleDouble logarithm.
#include "ta/include/ta_record.h"
#include "ta/include/ta_record_helpers.h"
#include "ta/include/ta_column_window.h"
#include "ta/numerics/dd_functions.h"
#include "ta/numerics/dd_function_lanes.h"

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
  // A bar up to the logarithm's argument: true when the value is from_log(ln *ratio), false
  // when out[0] is already final.
  bool step(const TaBar& bar, double* out, DoubleDouble* ratio) {
    const int64_t i = count++;
    out[0] = kNaN;
    if (i == 0) {
      if (box == 0) {
        window_extremum_update(&high_tracker, bar.high);
        window_extremum_update(&low_tracker, bar.low);
      }
      prev_close = bar.close;
      return false;
    }
    tick_ring_wide_sum_push(&true_range, kr::ta::KR_NS::true_range(prev_close, bar.high, bar.low));
    window_extremum_update(&high_tracker, box == 0 || bar.high > prev_close ? bar.high : prev_close);
    window_extremum_update(&low_tracker, box == 0 || bar.low < prev_close ? bar.low : prev_close);
    prev_close = bar.close;
    if (true_range.count < period) return false;
    const int64_t range = extremum_value(high_tracker) - extremum_value(low_tracker);
    const i128 s = true_range.sum;
    if (range <= 0 || s <= 0) {
      out[0] = 100.0;
      return false;
    }
    *ratio = dd_div(dd_from_int128(s), dd_from_int128(range));
    return true;
  }
  double from_log(DoubleDouble l) const {
    const DoubleDouble v = dd_div(dd_mul_d(l, 100.0), log_period);
    return v.hi + v.lo;
  }
  void update(const TaBar& bar, double* out) {
    DoubleDouble ratio;
    if (step(bar, out, &ratio)) out[0] = from_log(dd_log(ratio));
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

// The box columns CHOPTR's extremes run over: from bar 1 each bar's range widened to the previous
// close (bar 0 is never inside a window that gives an output).
KR_DD_INLINE void chop_true_box(const int64_t* hi, const int64_t* lo, const int64_t* cl, int64_t nbar, int64_t* bh,
                                int64_t* bl) {
  bh[0] = hi[0], bl[0] = lo[0];
  for (int64_t t = 1; t < nbar; ++t) {
    bh[t] = hi[t] > cl[t - 1] ? hi[t] : cl[t - 1];
    bl[t] = lo[t] < cl[t - 1] ? lo[t] : cl[t - 1];
  }
}

// How many vectors of quotients chop_batch takes through the logarithm side by side.
constexpr int kChopVectors = 3;

// CHOP and CHOPTR over a whole series. The step's sums and extremes straight from the columns:
// the true ranges' window sum kept exact in 64 bits (n 2^47 < 2^64 for n <= 100000), the box
// extremes by blocks (their values, which are the trackers'). Each bar's quotient of the two
// whole numbers is the step's dd_div of their exact DoubleDoubles {v, 0}; quotients of sums
// below 2^53 are listed and go through the division, logarithm and scaling a few vectors at a
// time (each lane the step's operations, in order), the others and the last few by the step's
// own functions.
template <int Box>
bool chop_batch(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar) noexcept {
  using kr::KR_NS::kLanes;
  using kr::KR_NS::Vd;
  namespace dd = krind::KR_NS;
  using Frame = TaRecordSlots<ChopState, 1, Box>;
  double* o = c->out[0];
  // Below 2 bars ln n is not positive: the quotient's NaNs and infinities keep the record's own
  // operations, payloads included.
  if (c->high == nullptr || c->low == nullptr || c->close == nullptr || o == nullptr || nbar < 1 || ta_param_int(p, 0) < 2)
    return Frame::batch(c, p, scale, nbar);
  const int64_t *hi = c->high, *lo = c->low, *cl = c->close;
  const int64_t n = ta_param_int(p, 0);
  ChopState s;
  s.period = static_cast<int32_t>(n);
  s.log_period = dd_log(DoubleDouble{static_cast<double>(n), 0.0});
  const size_t len = static_cast<size_t>(nbar);
  double* num = static_cast<double*>(std::malloc(len * (Box == 1 ? 5 : 3) * sizeof(double)));
  if (num == nullptr) return false;
  double* den = num + len;
  int64_t* at = reinterpret_cast<int64_t*>(den + len);
  const int64_t *bh = hi, *bl = lo;
  if (Box == 1) {
    int64_t* h = at + len;
    chop_true_box(hi, lo, cl, nbar, h, h + len);
    bh = h, bl = h + len;
  }
  constexpr uint64_t k53 = uint64_t{1} << 53;
  uint64_t sum = 0;
  int64_t m = 0;
  const bool ok = column_range_blocks(bh, bl, nbar, n, [&](int64_t t, int64_t jh, int64_t jl) {
    if (t == 0) {
      o[0] = kNaN;
      return;
    }
    sum += static_cast<uint64_t>(true_range(cl[t - 1], hi[t], lo[t]));
    if (t > n) sum -= static_cast<uint64_t>(true_range(cl[t - n - 1], hi[t - n], lo[t - n]));
    if (t < n) {
      o[t] = kNaN;
      return;
    }
    const int64_t range = bh[jh] - bl[jl];
    if (range <= 0 || sum == 0) {
      o[t] = 100.0;
    } else if (sum < k53) {
      num[m] = static_cast<double>(sum);
      den[m] = static_cast<double>(range);
      at[m++] = t;
    } else {
      o[t] = s.from_log(dd_log(dd_div(dd_from_int128(i128(sum)), dd_from_int128(range))));
    }
  });
  if (!ok) {
    std::free(num);
    return false;
  }
  const SeriesCoefficients& cf = series_coefficients();
  const LaneDd lp{Vd(s.log_period.hi), Vd(s.log_period.lo)};
  const auto lanes = [&]<int K>(int64_t i) {
    LaneDd x[K], l[K];
    kr::KR_NS::Md take = Vd(0.0) == Vd(0.0);
    for (int k = 0; k < K; ++k) {
      x[k] = dd::dd_div(LaneDd{Vd::load(num + i + k * kLanes), Vd(0.0)}, LaneDd{Vd::load(den + i + k * kLanes), Vd(0.0)});
      take = take & dd_log_lanes_take(x[k].hi);
    }
    if (!kr::KR_NS::all(take)) return false;
    dd_log_lanes_k<K>(x, l, cf);
    for (int k = 0; k < K; ++k) {
      alignas(64) double w[kLanes];
      const LaneDd v = dd::dd_div(dd::dd_mul_d(l[k], Vd(100.0)), lp);
      (v.hi + v.lo).store(w);
      for (int q = 0; q < kLanes; ++q) o[at[i + k * kLanes + q]] = w[q];
    }
    return true;
  };
  const auto one = [&](int64_t i) {
    o[at[i]] = s.from_log(dd_log(dd_div(DoubleDouble{num[i], 0.0}, DoubleDouble{den[i], 0.0})));
  };
  int64_t i = 0;
  for (; i + kChopVectors * kLanes <= m; i += kChopVectors * kLanes)
    if (!lanes.template operator()<kChopVectors>(i))
      for (int k = 0; k < kChopVectors * kLanes; ++k) one(i + k);
  for (; i + kLanes <= m; i += kLanes)
    if (!lanes.template operator()<1>(i))
      for (int k = 0; k < kLanes; ++k) one(i + k);
  for (; i < m; ++i) one(i);
  std::free(num);
  ta_zero_further_outputs(c, 1, nbar);
  return true;
}

// ER (Vhf 0) and VHF (Vhf 1) over a whole series, the update's values from the columns: the
// window's change sum as an exact running sum (n 2^47 < 2^64), VHF's extremes by blocks (the
// trackers' values), each ratio by the update's exact_ratio_to_double.
template <int Vhf>
bool er_batch(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar) noexcept {
  const int64_t* x = c->x0;
  double* o = c->out[0];
  const int64_t n = ta_param_int(p, 0);
  if (x == nullptr || o == nullptr || nbar < 1 || n < 2) return TaRecordSlots<ErState, 1, Vhf>::batch(c, p, scale, nbar);
  const auto change = [x](int64_t t) { return static_cast<uint64_t>(abs64(x[t] - x[t - 1])); };
  uint64_t sum = 0;
  const auto value = [&](int64_t t, int64_t jh, int64_t jl) {
    if (t > 0) sum += change(t);
    if (t > n) sum -= change(t - n);
    if (t < n) {
      o[t] = kNaN;
      return;
    }
    const i128 s = i128(sum);
    if (Vhf == 0)
      o[t] = sum == 0 ? 1.0 : exact_ratio_to_double(abs64(x[t] - x[t - n]), s);
    else
      o[t] = sum == 0 ? 0.0 : exact_ratio_to_double(x[jh] - x[jl], s);
  };
  if (Vhf == 0) {
    for (int64_t t = 0; t < nbar; ++t) value(t, 0, 0);
  } else if (!column_range_blocks(x, x, nbar, n, value)) {
    return false;
  }
  ta_zero_further_outputs(c, 1, nbar);
  return true;
}

const TaSlotRow kSlots[] = {
    {"CHOP", ta_with_batch(TaRecordSlots<ChopState, 1, 0>::slots(), chop_batch<0>)},
    {"CHOPTR", ta_with_batch(TaRecordSlots<ChopState, 1, 1>::slots(), chop_batch<1>)},
    {"ER", ta_with_batch(TaRecordSlots<ErState, 1, 0>::slots(), er_batch<0>)},
    {"VHF", ta_with_batch(TaRecordSlots<ErState, 1, 1>::slots(), er_batch<1>)},
    {"VORTEX", TaRecordSlots<VortexState, 2, 0>::slots()},
};

}  // namespace
KR_TA_REGISTER_SLOTS(kSlots)
}  // namespace kr::ta::KR_NS
