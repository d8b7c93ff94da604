// The window range of the stochastic oscillators (highest high and lowest low, the newest of
// equal extremes kept) and the range position 100 (close - LL) / (HH - LL) as a DoubleDouble
// quotient of the two exact integers. Kernel sources only.
#pragma once

#include "runtime/simd.h"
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

// stoch_fastk(hh, ll, close, true) for a vector of bars from exact whole doubles (ticks below
// 2^46, as to_double takes them), into fh and fl. close - ll and hh - ll are below 2^47, so exact,
// and 100 (close - ll) is exact while below 2^53 in magnitude (a rounded product beyond stays
// beyond, rounding being monotone), so a lane with a positive range there holds the two integers
// of fastk_quotient's first road and runs its operations in its order. A flat lane divides by 1
// and keeps the record's zero. A vector with a lane off both takes stoch_fastk bar by bar.
KR_DD_INLINE void fastk_vector(kr::KR_NS::Vd hh, kr::KR_NS::Vd ll, kr::KR_NS::Vd close, double* fh, double* fl) {
  using kr::KR_NS::kLanes;
  using kr::KR_NS::Vd;
  const Vd zero(0.0), num = Vd(100.0) * (close - ll), range = hh - ll;
  const kr::KR_NS::Md flat = range == zero;
  if (all((flat | (range > zero)) & (num < Vd(0x1p53)) & (num > Vd(-0x1p53)))) {
    const Vd den = select(flat, Vd(1.0), range);
    const Vd q = num / den;
    const Vd rd = fma(-q, den, num) / den;
    const Vd s = q + rd;
    select(flat, zero, s).store(fh);
    select(flat, zero, rd - (s - q)).store(fl);
    return;
  }
  alignas(64) double h[kLanes], l[kLanes], c[kLanes];
  hh.store(h), ll.store(l), close.store(c);
  for (int k = 0; k < kLanes; ++k) {
    const DoubleDouble f =
        stoch_fastk(static_cast<int64_t>(h[k]), static_cast<int64_t>(l[k]), static_cast<int64_t>(c[k]), true);
    fh[k] = f.hi, fl[k] = f.lo;
  }
}

// A block's window extremes as exact doubles: bar i's highest high is the higher of hi[i] and
// hi[i + r], its lowest low the lower of lo[i] and lo[i + r] (two overlapping windows, or r = 0).
struct RangeBlock {
  const double* hi;
  const double* lo;
  int64_t r;

  KR_DD_INLINE kr::KR_NS::Vd high(int64_t i) const {
    return max(kr::KR_NS::Vd::load(hi + i), kr::KR_NS::Vd::load(hi + i + r));
  }
  KR_DD_INLINE kr::KR_NS::Vd low(int64_t i) const {
    return min(kr::KR_NS::Vd::load(lo + i), kr::KR_NS::Vd::load(lo + i + r));
  }
  KR_DD_INLINE int64_t high_tick(int64_t i) const { return static_cast<int64_t>(hi[i] > hi[i + r] ? hi[i] : hi[i + r]); }
  KR_DD_INLINE int64_t low_tick(int64_t i) const { return static_cast<int64_t>(lo[i] < lo[i + r] ? lo[i] : lo[i + r]); }
};

// fastk (positive ranges) of a block's m bars, close the block's closes.
inline void fastk_values(const RangeBlock& x, const int64_t* close, double* fh, double* fl, int64_t m) noexcept {
  using kr::KR_NS::kLanes;
  using kr::KR_NS::Vi;
  int64_t i = 0;
  for (; i + kLanes <= m; i += kLanes) fastk_vector(x.high(i), x.low(i), to_double(Vi::load(close + i)), fh + i, fl + i);
  for (; i < m; ++i) {
    const DoubleDouble f = stoch_fastk(x.high_tick(i), x.low_tick(i), close[i], true);
    fh[i] = f.hi, fl[i] = f.lo;
  }
}

// Windows up to this many bars take the doubling road of range_extreme_blocks; longer ones the
// block walk.
constexpr int64_t kRangeDoublingMax = 64;
// Bars per block of range_extreme_blocks.
constexpr int64_t kRangeBlock = 512;

// The extremes of the windows ending at bars [b0, b0 + m) of a series, for windows of w bars
// (w <= kRangeDoublingMax): the highs and lows from bar b0 - w + 1 on as doubles (exact; bar 0's
// stand in for the bars before it, so the first windows are the partial ones the trackers hold),
// then windows of 2, 4, ... k bars (k the largest power of two up to w) by taking the extreme of
// two windows of half as many, and a window of w bars as the extreme of two of k that overlap.
// Only values are kept, and the highest of a set of exact doubles is the highest tick.
struct RangeDoubling {
  static constexpr int64_t kCap = kRangeBlock + kRangeDoublingMax;
  alignas(64) double hi[kCap], lo[kCap];

  // Fills hi and lo with windows of k bars from bar b0 - w + 1; returns k.
  int64_t windows(const int64_t* high, const int64_t* low, int64_t w, int64_t b0, int64_t m) noexcept {
    using kr::KR_NS::kLanes;
    using kr::KR_NS::Vd;
    using kr::KR_NS::Vi;
    const int64_t a = b0 - (w - 1), n = m + w - 1;
    int64_t i = 0;
    for (; a + i < 0 && i < n; ++i) hi[i] = static_cast<double>(high[0]), lo[i] = static_cast<double>(low[0]);
    for (; i + kLanes <= n; i += kLanes) {
      to_double(Vi::load(high + a + i)).store(hi + i);
      to_double(Vi::load(low + a + i)).store(lo + i);
    }
    for (; i < n; ++i) hi[i] = static_cast<double>(high[a + i]), lo[i] = static_cast<double>(low[a + i]);
    int64_t k = 1;
    for (; 2 * k <= w; k *= 2) {
      // In place and in order: slot j reads slot j + k before any vector writes it.
      const int64_t e = n - k;
      int64_t j = 0;
      for (; j + kLanes <= e; j += kLanes) {
        max(Vd::load(hi + j), Vd::load(hi + j + k)).store(hi + j);
        min(Vd::load(lo + j), Vd::load(lo + j + k)).store(lo + j);
      }
      for (; j < e; ++j) {
        hi[j] = hi[j] > hi[j + k] ? hi[j] : hi[j + k];
        lo[j] = lo[j] < lo[j + k] ? lo[j] : lo[j + k];
      }
    }
    return k;
  }
};

// The highest high and lowest low of the window of w bars ending at each bar (the values of
// range_trackers_init's trackers, partial windows first), a block of bars at a time: f(b0, m, x)
// with bar b0 + i's at i of x, for blocks of up to kRangeBlock bars in order. By doubling for
// windows up to kRangeDoublingMax bars, by column_range_blocks beyond. False, f never called,
// when scratch cannot be had.
template <class F>
bool range_extreme_blocks(const int64_t* high, const int64_t* low, int64_t nbar, int64_t w, F&& f) noexcept {
  if (w < 1) w = 1;
  if (w <= kRangeDoublingMax) {
    RangeDoubling d;
    for (int64_t b0 = 0; b0 < nbar; b0 += kRangeBlock) {
      const int64_t m = nbar - b0 < kRangeBlock ? nbar - b0 : kRangeBlock;
      f(b0, m, RangeBlock{d.hi, d.lo, w - d.windows(high, low, w, b0, m)});
    }
    return true;
  }
  alignas(64) double hh[kRangeBlock], ll[kRangeBlock];
  int64_t b0 = 0;
  return column_range_blocks(high, low, nbar, w, [&](int64_t t, int64_t jh, int64_t jl) {
    hh[t - b0] = static_cast<double>(high[jh]);
    ll[t - b0] = static_cast<double>(low[jl]);
    if (t + 1 - b0 == kRangeBlock || t + 1 == nbar) {
      f(b0, t + 1 - b0, RangeBlock{hh, ll, 0});
      b0 = t + 1;
    }
  });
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
