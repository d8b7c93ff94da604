// The window range of the stochastic oscillators (highest high and lowest low, the newest of
// equal extremes kept) and the range position 100 (close - LL) / (HH - LL) as a DoubleDouble
// quotient of the two exact integers. Kernel sources only.
#pragma once

#include "ta/include/ta_column_window.h"
#include "ta/include/ta_record.h"
#include "ta/oscillators/common.h"

#ifndef KR_NS
#error "fastk.h is for kernel sources"
#endif

namespace kr::ta::KR_NS {

// An int64 as an exact DoubleDouble: its bits from 43 up and its low 43 bits, joined by a
// two-sum, the sign applied afterwards.
KR_DD_INLINE DoubleDouble dd_from_int64(int64_t v) {
  const uint64_t m = v < 0 ? uint64_t{0} - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
  const double high = static_cast<double>(m >> 43) * 0x1p43;
  const double low = static_cast<double>(m & ((uint64_t{1} << 43) - 1));
  const DoubleDouble s = ddc::two_sum(high, low);
  return v < 0 ? DoubleDouble{-s.hi, -s.lo} : s;
}

// n / d: below 2^53 one division with its exact remainder folded in (q + r/d); otherwise both
// integers enter DoubleDouble exactly and are divided there. A d below 1 takes the second road.
KR_DD_INLINE DoubleDouble fastk_quotient(int64_t n, int64_t d) {
  constexpr int64_t kMax = (int64_t{1} << 53) - 1;
  if (n >= -kMax && n <= kMax && d >= 1 && d <= kMax) {
    const double nn = static_cast<double>(n), dd = static_cast<double>(d);
    const double q = nn / dd;
    const double r = std::fma(-q, dd, nn);
    const double rd = r / dd;
    const double s = q + rd;
    return DoubleDouble{s, rd - (s - q)};
  }
  return dd_div(dd_from_int64(n), dd_from_int64(d));
}

// fastk from the window's extremes and the close; 0 for a flat range. `positive_range`: a
// negative range (highs below lows) is first turned positive by negating both integers.
KR_DD_INLINE DoubleDouble stoch_fastk(int64_t hh, int64_t ll, int64_t close, bool positive_range) {
  if (hh == ll) return DoubleDouble{0.0, 0.0};
  int64_t n = 100 * (close - ll), d = hh - ll;
  if (positive_range && d < 0) n = -n, d = -d;
  return fastk_quotient(n, d);
}

// The trackers of the last max(period, 1) highs and lows; false when an allocation failed.
inline bool range_trackers_init(WindowExtremum* high, WindowExtremum* low, int32_t period) noexcept {
  const int32_t w = period < 1 ? 1 : period;
  const bool a = window_extremum_init(high, w, true);
  const bool b = window_extremum_init(low, w, false);
  return a && b;
}

// The owned arrays of a tracker, for a record's member list.
template <class F>
void tracker_members(WindowExtremum& a, const WindowExtremum& b, F&& f) {
  f(a.indices, b.indices);
  f(a.values, b.values);
}

KR_DD_INLINE void push_range(WindowExtremum* high, WindowExtremum* low, const TaBar& bar) {
  window_extremum_update(high, bar.high);
  window_extremum_update(low, bar.low);
}
KR_DD_INLINE int64_t front_value(const WindowExtremum& w) { return w.values.data[w.head]; }

// The batch of a range record S straight from the columns: the window's extremes by blocks
// (the values of the record's trackers), then S::update_range(hh, ll, close, out), the
// record's own arithmetic from them, bar by bar.
template <class S, int NOut>
bool range_batch(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar) noexcept {
  using Frame = TaRecordSlots<S, NOut>;
  const int64_t *high = c->high, *low = c->low, *close = c->close;
  const int32_t period = ta_param_int(p, 0);
  bool plain = high != nullptr && low != nullptr && close != nullptr && period >= 1;
  for (int k = 0; k < NOut; ++k) plain = plain && c->out[k] != nullptr;
  if (!plain) return Frame::batch(c, p, scale, nbar);
  S s;
  std::memset(static_cast<void*>(&s), 0, sizeof(s));
  if (!s.init(p, scale)) {
    Frame::release(&s);
    return false;
  }
  double* const* out = c->out;
  const bool ok = column_range_blocks(high, low, nbar, period, [&](int64_t t, int64_t jh, int64_t jl) {
    double v[NOut];
    s.update_range(high[jh], low[jl], close[t], v);
    for (int k = 0; k < NOut; ++k) out[k][t] = v[k];
  });
  if (ok) ta_zero_further_outputs(c, NOut, nbar);
  Frame::release(&s);
  return ok;
}

template <class S, int NOut>
constexpr TaSlots range_slots(TaLookbackFn lookback) {
  TaSlots s = TaRecordSlots<S, NOut>::slots(lookback);
  s.batch = range_batch<S, NOut>;
  return s;
}

}  // namespace kr::ta::KR_NS
