// SUPERTREND and CKSP: stop lines from Wilder's average true range of the ticks. SUPERTREND keeps
// final bands around the bar's midpoint in doubled ticks (exact) and reports the one on the
// losing side of the trend; CKSP moves the window's extremes inwards by the ATR and reports the
// extremes of those first stops over a second window.
#include "ta/channels/channels.h"

namespace kr::ta::KR_NS {
namespace {

// The ATR fields that lead both records: a mean of the first n true ranges (from the second
// bar), then Wilder's smoothing.
struct AtrFields {
  DoubleDouble atr;
  DoubleDouble alpha;            // 1/n
  DoubleDouble one_minus_alpha;  // (n - 1)/n
  double prev_close;
  double tr_sum;
  int64_t count;
  int32_t period;

  void init(int32_t n) {
    atr = DoubleDouble{0.0, 0.0};
    alpha = dd_quotient(1.0, DoubleDouble{static_cast<double>(n), 0.0});
    one_minus_alpha = dd_quotient(static_cast<double>(n) - 1.0, DoubleDouble{static_cast<double>(n), 0.0});
    prev_close = tr_sum = 0.0;
    count = 0;
    period = n;
  }
  // True when the ATR is valid on this bar. Ticks below 2^46 make every difference exact.
  bool step(int64_t high, int64_t low, int64_t close) {
    const double h = static_cast<double>(high), l = static_cast<double>(low), c = static_cast<double>(close);
    if (count == 0) {
      prev_close = c;
      count = 1;
      return false;
    }
    const double tr = std::fmax(h - l, std::fmax(std::fabs(h - prev_close), std::fabs(l - prev_close)));
    prev_close = c;
    if (count < period) {
      tr_sum += tr;
      count += 1;
      return false;
    }
    if (count == period) {
      tr_sum += tr;
      atr = dd_div_d(DoubleDouble{tr_sum, 0.0}, static_cast<double>(period));
      count = int64_t(period) + 1;
      return true;
    }
    atr = dd_add(dd_mul_d(alpha, tr), dd_mul(one_minus_alpha, atr));
    return true;
  }
};

struct SupertrendState {
  AtrFields atr;
  DoubleDouble multiplier;
  DoubleDouble upper, lower;  // final bands, doubled ticks
  int32_t direction;
  uint8_t bands_set;
  int64_t prev_close_tick;
  TickScale scale;

  bool init(const TaParams* p, int64_t s) {
    atr.init(ta_param_int(p, 0));
    multiplier = channels_param_dd(p, 1);
    direction = 1;
    tick_scale_init(&scale, s);
    return true;
  }
  // One bar: the line to *line, the trend to *trend.
  void step(int64_t high, int64_t low, int64_t close, double* line, double* trend) {
    if (!atr.step(high, low, close)) {
      *line = kNaN;
      *trend = 0.0;
      prev_close_tick = close;
      return;
    }
    const DoubleDouble m2 = channels_tick(high + low);
    const DoubleDouble o2 = dd_mul_d(dd_mul(atr.atr, multiplier), 2.0);
    const DoubleDouble u0 = dd_add(m2, o2), l0 = dd_sub(m2, o2);
    DoubleDouble reported;
    if (!bands_set) {
      upper = u0, lower = l0;
      direction = 1;
      bands_set = 1;
      reported = lower;
    } else {
      const DoubleDouble p2 = channels_tick(2 * prev_close_tick), c2 = channels_tick(2 * close);
      if (dd_less(u0, upper) || dd_greater(p2, upper)) upper = u0;
      if (dd_greater(l0, lower) || dd_less(p2, lower)) lower = l0;
      if (direction == 1) {
        if (dd_less(c2, lower)) direction = -1;
        reported = direction == 1 ? lower : upper;
      } else {
        if (dd_greater(c2, upper)) direction = 1;
        reported = direction == 1 ? lower : upper;
      }
    }
    *line = ta_dd_price(dd_mul_d(reported, 0.5), scale);
    *trend = static_cast<double>(direction);
    prev_close_tick = close;
  }
  void update(const TaBar& bar, double* out) { step(bar.high, bar.low, bar.close, out, out + 1); }
  template <class F>
  static void members(SupertrendState&, const SupertrendState&, F&&) {}
};

// A ring of the last `size` DoubleDouble values.
struct StopRing {
  DdBuffer values;
  int32_t size;
  int32_t head;
  int64_t pushed;

  void push(DoubleDouble v) {
    values.data[head] = v;
    head = head + 1 == size ? 0 : head + 1;
    pushed += 1;
  }
  // The largest (or smallest) value, scanned from the newest; a later one wins only when it is
  // strictly beyond.
  DoubleDouble extreme(bool largest) const {
    int32_t at = head == 0 ? size - 1 : head - 1;
    DoubleDouble best = values.data[at];
    for (int32_t j = 1; j < size; ++j) {
      at = at == 0 ? size - 1 : at - 1;
      const DoubleDouble v = values.data[at];
      if (largest ? dd_greater(v, best) : dd_less(v, best)) best = v;
    }
    return best;
  }
};

struct CkspState {
  AtrFields atr;
  WindowExtremum highs;
  WindowExtremum lows;
  StopRing high_stops;
  StopRing low_stops;
  DoubleDouble multiplier;
  int32_t stop_period;
  TickScale scale;

  bool init(const TaParams* p, int64_t s) {
    const int32_t n = channels_window(p, 0);
    atr.init(ta_param_int(p, 0));
    multiplier = channels_param_dd(p, 1);
    stop_period = channels_window(p, 2);
    tick_scale_init(&scale, s);
    high_stops.size = low_stops.size = stop_period;
    const bool a = window_extremum_init(&highs, n, true);
    const bool b = window_extremum_init(&lows, n, false);
    const bool c = dd_buffer_reset(&high_stops.values, stop_period);
    const bool d = dd_buffer_reset(&low_stops.values, stop_period);
    return a && b && c && d;
  }
  // One bar: the high stop to *hs, the low stop to *ls.
  void step(int64_t high, int64_t low, int64_t close, double* hs, double* ls) {
    window_extremum_update(&highs, high);
    window_extremum_update(&lows, low);
    *hs = *ls = kNaN;
    if (!atr.step(high, low, close)) return;
    const DoubleDouble k = dd_mul(multiplier, atr.atr);
    high_stops.push(dd_sub(channels_tick(channels_front(highs)), k));
    low_stops.push(dd_add(channels_tick(channels_front(lows)), k));
    if (high_stops.pushed < high_stops.size) return;
    *hs = ta_dd_price(high_stops.extreme(true), scale);
    *ls = ta_dd_price(low_stops.extreme(false), scale);
  }
  void update(const TaBar& bar, double* out) { step(bar.high, bar.low, bar.close, out, out + 1); }
  template <class F>
  static void members(CkspState& a, const CkspState& b, F&& f) {
    channels_extremum_members(a.highs, b.highs, f);
    channels_extremum_members(a.lows, b.lows, f);
    f(a.high_stops.values, b.high_stops.values);
    f(a.low_stops.values, b.low_stops.values);
  }
};

// A whole series straight from the high, low and close columns: the per-bar step, with no bar
// record filled and no output loop.
template <class S>
bool stops_batch(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar) noexcept {
  const int64_t *h = c->high, *l = c->low, *cl = c->close;
  double *o0 = c->out[0], *o1 = c->out[1];
  if (h == nullptr || l == nullptr || cl == nullptr || o0 == nullptr || o1 == nullptr)
    return TaRecordSlots<S, 2>::batch(c, p, scale, nbar);
  S s;
  std::memset(static_cast<void*>(&s), 0, sizeof(S));
  const bool ok = s.init(p, scale);
  if (ok) {
    for (int64_t t = 0; t < nbar; ++t) s.step(h[t], l[t], cl[t], o0 + t, o1 + t);
    ta_zero_further_outputs(c, 2, nbar);
  }
  ta_record_free(&s);
  return ok;
}

int32_t supertrend_lookback(const TaParams* p) noexcept { return ta_param_int(p, 0); }
int32_t cksp_lookback(const TaParams* p) noexcept { return ta_param_int(p, 0) + ta_param_int(p, 2) - 1; }

const TaSlotRow kSlots[] = {
    {"SUPERTREND", ta_with_batch(TaRecordSlots<SupertrendState, 2>::slots(supertrend_lookback), stops_batch<SupertrendState>)},
    {"CKSP", ta_with_batch(TaRecordSlots<CkspState, 2>::slots(cksp_lookback), stops_batch<CkspState>)},
};

}  // namespace
KR_TA_REGISTER_SLOTS(kSlots)
}  // namespace kr::ta::KR_NS
