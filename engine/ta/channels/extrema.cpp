// DONCHIAN, MIDPOINT, MIDPRICE and ICHIMOKU: the highest and lowest tick of sliding windows
// (monotonic queues), with the sums of those extremes divided by the scale once, exactly.
#include "ta/channels/channels.h"
#include "ta/include/ta_column_window.h"

namespace kr::ta::KR_NS {
namespace {

enum ExtremaKind { kDonchian = 0, kMidpoint = 1, kMidprice = 2 };

template <int Kind>
struct ExtremaState {
  WindowExtremum max_tracker;
  WindowExtremum min_tracker;
  TickScale scale;

  bool init(const TaParams* p, int64_t s) {
    tick_scale_init(&scale, s);
    const int32_t w = channels_window(p, 0);
    const bool a = window_extremum_init(&max_tracker, w, true);
    const bool b = window_extremum_init(&min_tracker, w, false);
    return a && b;
  }
  void update(const TaBar& bar, double* out) {
    window_extremum_update(&max_tracker, Kind == kMidpoint ? bar.x0 : bar.high);
    window_extremum_update(&min_tracker, Kind == kMidpoint ? bar.x0 : bar.low);
    const int64_t hi = channels_front(max_tracker), lo = channels_front(min_tracker);
    const i128 s = scale.scale;
    if (s == 0) {
      out[0] = out[1] = out[2] = kNaN;
      return;
    }
    const double mid = exact_ratio_to_double(i128(hi) + lo, 2 * s);
    if (Kind == kDonchian) {
      out[0] = exact_ratio_to_double(hi, s);
      out[1] = mid;
      out[2] = exact_ratio_to_double(lo, s);
    } else {
      out[0] = mid;
    }
  }
  template <class F>
  static void members(ExtremaState& a, const ExtremaState& b, F&& f) {
    channels_extremum_members(a.max_tracker, b.max_tracker, f);
    channels_extremum_members(a.min_tracker, b.min_tracker, f);
  }
};

// Index of the extreme of v[from .. to], the later index winning ties.
template <bool IsMax>
KR_DD_INLINE int64_t rescan(const int64_t* v, int64_t from, int64_t to) {
  int64_t at = from;
  for (int64_t j = from + 1; j <= to; ++j)
    if (IsMax ? v[j] >= v[at] : v[j] <= v[at]) at = j;
  return at;
}

// Index bookkeeping and plain divisions: every operand is an exact double while 2 scale < 2^53,
// so each quotient is the correctly rounded one of the exact road.
template <int Kind>
bool extrema_batch_fast(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar) noexcept {
  const int64_t* hs = Kind == kMidpoint ? c->x0 : c->high;
  const int64_t* ls = Kind == kMidpoint ? c->x0 : c->low;
  const double s = static_cast<double>(scale), s2 = 2.0 * s;
  if (!(s2 < 0x1p53) || scale <= 0 || hs == nullptr || ls == nullptr) return false;
  if (Kind != kDonchian && c->out[0] == nullptr) return false;
  const int64_t n = channels_window(p, 0);
  int64_t hi_at = -1, lo_at = -1;
  double last = 0.0;
  for (int64_t i = 0; i < nbar; ++i) {
    bool changed = false;
    if (hi_at < 0 || hs[i] >= hs[hi_at]) {
      hi_at = i, changed = true;
    } else if (hi_at <= i - n) {
      hi_at = rescan<true>(hs, i - n + 1, i), changed = true;
    }
    if (lo_at < 0 || ls[i] <= ls[lo_at]) {
      lo_at = i, changed = true;
    } else if (lo_at <= i - n) {
      lo_at = rescan<false>(ls, i - n + 1, i), changed = true;
    }
    const double hi = static_cast<double>(hs[hi_at]), lo = static_cast<double>(ls[lo_at]);
    if (Kind == kDonchian) {
      if (c->out[0]) c->out[0][i] = hi / s;
      if (c->out[1]) c->out[1][i] = (hi + lo) / s2;
      if (c->out[2]) c->out[2][i] = lo / s;
    } else {
      if (changed) last = (hi + lo) / s2;
      c->out[0][i] = last;
      for (int k = 1; k < kTaMaxOutputs; ++k)
        if (c->out[k]) c->out[k][i] = 0.0;
    }
    if (Kind == kDonchian && c->out[3]) c->out[3][i] = 0.0;
  }
  return true;
}

struct IchimokuState {
  WindowExtremum tenkan_high, tenkan_low, kijun_high, kijun_low, senkou_high, senkou_low;
  TickScale scale;

  bool init(const TaParams* p, int64_t s) {
    tick_scale_init(&scale, s);
    bool ok = true;
    WindowExtremum* highs[3] = {&tenkan_high, &kijun_high, &senkou_high};
    WindowExtremum* lows[3] = {&tenkan_low, &kijun_low, &senkou_low};
    for (int k = 0; k < 3; ++k) {
      const int32_t w = channels_window(p, k);
      ok = window_extremum_init(highs[k], w, true) && ok;
      ok = window_extremum_init(lows[k], w, false) && ok;
    }
    return ok;
  }
  void update(const TaBar& bar, double* out) {
    window_extremum_update(&tenkan_high, bar.high);
    window_extremum_update(&tenkan_low, bar.low);
    window_extremum_update(&kijun_high, bar.high);
    window_extremum_update(&kijun_low, bar.low);
    window_extremum_update(&senkou_high, bar.high);
    window_extremum_update(&senkou_low, bar.low);
    const i128 s = scale.scale;
    if (s == 0) {
      out[0] = out[1] = out[2] = out[3] = kNaN;
      return;
    }
    const i128 t = i128(channels_front(tenkan_high)) + channels_front(tenkan_low);
    const i128 k = i128(channels_front(kijun_high)) + channels_front(kijun_low);
    const i128 sb = i128(channels_front(senkou_high)) + channels_front(senkou_low);
    out[0] = exact_ratio_to_double(t, 2 * s);
    out[1] = exact_ratio_to_double(k, 2 * s);
    // From the four extremes, not from the two rounded lines.
    out[2] = exact_ratio_to_double(t + k, 4 * s);
    out[3] = exact_ratio_to_double(sb, 2 * s);
  }
  template <class F>
  static void members(IchimokuState& a, const IchimokuState& b, F&& f) {
    channels_extremum_members(a.tenkan_high, b.tenkan_high, f);
    channels_extremum_members(a.tenkan_low, b.tenkan_low, f);
    channels_extremum_members(a.kijun_high, b.kijun_high, f);
    channels_extremum_members(a.kijun_low, b.kijun_low, f);
    channels_extremum_members(a.senkou_high, b.senkou_high, f);
    channels_extremum_members(a.senkou_low, b.senkou_low, f);
  }
};

// A whole series straight from the high and low columns, one pass per window over the blocks
// of prefix and suffix extremes (the same extremes as the update's, bar by bar, partial windows
// included). Each line is the exact integer sum of two extremes (below 2^47, or 2^48 for the
// four of the span A, so exact as a double) over 2 or 4 times the scale, exact as a double and
// at most 2^53 - 1: one IEEE division, the quotient exact_ratio_to_double forms. The tenkan sum
// waits in the span A column for the kijun pass.
bool ichimoku_batch(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar) noexcept {
  const int64_t *hs = c->high, *ls = c->low;
  double *o0 = c->out[0], *o1 = c->out[1], *o2 = c->out[2], *o3 = c->out[3];
  if (hs == nullptr || ls == nullptr || o0 == nullptr || o1 == nullptr || o2 == nullptr || o3 == nullptr || scale <= 0 ||
      scale > ((int64_t{1} << 53) - 1) / 4)
    return TaRecordSlots<IchimokuState, 4>::batch(c, p, scale, nbar);
  const double s2 = 2.0 * static_cast<double>(scale), s4 = 4.0 * static_cast<double>(scale);
  return column_range_blocks(hs, ls, nbar, channels_window(p, 0),
                             [&](int64_t t, int64_t jh, int64_t jl) {
                               const double sum = static_cast<double>(hs[jh] + ls[jl]);
                               o0[t] = sum / s2;
                               o2[t] = sum;
                             }) &&
         column_range_blocks(hs, ls, nbar, channels_window(p, 1),
                             [&](int64_t t, int64_t jh, int64_t jl) {
                               const double sum = static_cast<double>(hs[jh] + ls[jl]);
                               o1[t] = sum / s2;
                               o2[t] = (o2[t] + sum) / s4;
                             }) &&
         column_range_blocks(hs, ls, nbar, channels_window(p, 2), [&](int64_t t, int64_t jh, int64_t jl) {
           o3[t] = static_cast<double>(hs[jh] + ls[jl]) / s2;
         });
}

int32_t extrema_lookback(const TaParams* p) noexcept { return ta_param_int(p, 0) - 1; }
int32_t ichimoku_lookback(const TaParams* p) noexcept {
  int32_t m = ta_param_int(p, 0);
  for (int k = 1; k < 3; ++k) m = ta_param_int(p, k) > m ? ta_param_int(p, k) : m;
  return m - 1;
}

template <int Kind, int NOut>
constexpr TaSlots extrema_slots() {
  TaSlots s = TaRecordSlots<ExtremaState<Kind>, NOut>::slots(extrema_lookback);
  s.batch_fast = extrema_batch_fast<Kind>;
  return s;
}

const TaSlotRow kSlots[] = {
    {"DONCHIAN", extrema_slots<kDonchian, 3>()},
    {"MIDPOINT", extrema_slots<kMidpoint, 1>()},
    {"MIDPRICE", extrema_slots<kMidprice, 1>()},
    {"ICHIMOKU", ta_with_batch(TaRecordSlots<IchimokuState, 4>::slots(ichimoku_lookback), ichimoku_batch)},
};

}  // namespace
KR_TA_REGISTER_SLOTS(kSlots)
}  // namespace kr::ta::KR_NS
