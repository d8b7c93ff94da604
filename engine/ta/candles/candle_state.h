// The candle state shared by all 61 pattern entries, the candle settings and the exact candle
// reference. Every decision is made in integers: a reference is a fraction of 128-bit integers and
// a tick quantity is compared with it by cross-multiplication, never by division.
#pragma once

#include <cstdint>

#include "ta/include/ta.h"

namespace kr::ta {

inline constexpr int32_t kCandleRing = 32;
inline constexpr int32_t kCandlePatternCount = 61;

// Pattern memory of the hikkake tests.
struct CandleMemory {
  int64_t pattern_bar;     // bar of the breakout waiting for confirmation; -10 for none
  int32_t pattern_signal;  // its signal, +100 or -100; 0 initially
};

// Bar i lives at slot i mod 32. The running sums wrap modulo 2^64: only differences over at most
// ten bars still held by the ring are read, and those are exact.
struct CandleState {
  int64_t open[kCandleRing];
  int64_t high[kCandleRing];
  int64_t low[kCandleRing];
  int64_t close[kCandleRing];
  uint64_t body_sum[kCandleRing];
  uint64_t range_sum[kCandleRing];
  uint64_t shadow_sum[kCandleRing];
  int64_t newest_bar;
  CandleMemory memory;
  TaParams params;
  int64_t bar_count;
  int32_t row;
};

enum CandleRangeKind : int32_t { kRangeRealBody = 0, kRangeHighLow = 1, kRangeShadows = 2 };

struct CandleSetting {
  int32_t period;  // bars averaged before the bar; 0: the bar itself
  int32_t factor_numerator;
  int32_t factor_denominator;
  int32_t range_kind;
};

enum CandleSettingIndex : int32_t {
  kLongBody = 0, kVeryLongBody = 1, kShortBody = 2, kDojiBody = 3, kLongShadow = 4, kVeryLongShadow = 5,
  kShortShadow = 6, kVeryShortShadow = 7, kNear = 8, kFar = 9, kEqual = 10,
};

inline constexpr CandleSetting kCandleSettings[11] = {
    {10, 1, 1, kRangeRealBody},  // long_body
    {10, 3, 1, kRangeRealBody},  // very_long_body
    {10, 1, 1, kRangeRealBody},  // short_body
    {10, 1, 10, kRangeHighLow},  // doji_body
    {0, 1, 1, kRangeRealBody},   // long_shadow
    {0, 2, 1, kRangeRealBody},   // very_long_shadow
    {10, 1, 1, kRangeShadows},   // short_shadow (two shadows per bar: the sum is halved)
    {10, 1, 10, kRangeHighLow},  // very_short_shadow
    {5, 1, 5, kRangeHighLow},    // near
    {5, 3, 5, kRangeHighLow},    // far
    {5, 1, 20, kRangeHighLow},   // equal
};

// numerator / denominator, denominator >= 1, not reduced.
struct CandleRef {
  i128 numerator;
  i128 denominator;
};

inline int32_t candle_slot(int64_t bar) { return static_cast<int32_t>(bar & (kCandleRing - 1)); }

inline int64_t candle_measure(const CandleState& s, int32_t slot, int32_t kind) {
  const int64_t o = s.open[slot], h = s.high[slot], l = s.low[slot], c = s.close[slot];
  const int64_t body = o > c ? o - c : c - o;
  if (kind == kRangeRealBody) return body;
  if (kind == kRangeHighLow) return h - l;
  return (h - l) - body;
}

// Sum of the measures of bars first..last from the price rings (bars the ring no longer holds or
// that do not exist yet are left out).
inline i128 candle_window_recompute(const CandleState& s, int64_t first, int64_t last, int32_t kind) {
  if (first < 0) first = 0;
  if (first < s.newest_bar - (kCandleRing - 1)) first = s.newest_bar - (kCandleRing - 1);
  i128 sum = 0;
  for (int64_t i = first; i <= last; ++i) sum += candle_measure(s, candle_slot(i), kind);
  return sum;
}

inline const uint64_t* candle_sum_ring(const CandleState& s, int32_t kind) {
  return kind == kRangeRealBody ? s.body_sum : kind == kRangeHighLow ? s.range_sum : s.shadow_sum;
}

inline CandleRef candle_reference(const CandleState& s, int32_t setting, int64_t t) {
  const CandleSetting& cs = kCandleSettings[setting];
  i128 sum;
  int64_t n;
  if (cs.period == 0) {
    sum = candle_measure(s, candle_slot(t), cs.range_kind);
    n = 1;
  } else {
    const int64_t first = t - cs.period;
    n = cs.period;
    if (first >= 0 && s.newest_bar - first <= kCandleRing - 2) {
      const uint64_t* ring = candle_sum_ring(s, cs.range_kind);
      const uint64_t hi = ring[candle_slot(t - 1)];
      const uint64_t lo = first == 0 ? 0 : ring[candle_slot(first - 1)];
      sum = static_cast<int64_t>(hi - lo);
    } else {
      sum = candle_window_recompute(s, first, t - 1, cs.range_kind);
    }
  }
  CandleRef r{sum * cs.factor_numerator, static_cast<i128>(n) * cs.factor_denominator};
  if (cs.range_kind == kRangeShadows) r.denominator *= 2;
  return r;
}

// Comparisons of a tick quantity (or a difference already formed) with a reference.
inline bool cdl_lt(i128 x, const CandleRef& r) { return x * r.denominator < r.numerator; }
inline bool cdl_le(i128 x, const CandleRef& r) { return x * r.denominator <= r.numerator; }
inline bool cdl_gt(i128 x, const CandleRef& r) { return x * r.denominator > r.numerator; }
inline bool cdl_ge_neg(i128 x, const CandleRef& r) { return x * r.denominator >= -r.numerator; }  // x >= -R
inline bool cdl_gt_neg(i128 x, const CandleRef& r) { return x * r.denominator > -r.numerator; }   // x > -R
inline bool cdl_lt_neg(i128 x, const CandleRef& r) { return x * r.denominator < -r.numerator; }   // x < -R
inline bool cdl_abs_le(i128 x, const CandleRef& r) {                                             // |x| <= R
  const i128 v = x * r.denominator;
  return -r.numerator <= v && v <= r.numerator;
}

// Pushes one bar: rings, running sums (modulo 2^64), bar count and newest bar.
inline void cdl_push(CandleState& s, int64_t o, int64_t h, int64_t l, int64_t c) {
  const int64_t bar = s.bar_count;
  s.bar_count = bar + 1;
  const int32_t k = candle_slot(bar);
  s.open[k] = o;
  s.high[k] = h;
  s.low[k] = l;
  s.close[k] = c;
  const uint64_t body = static_cast<uint64_t>(o > c ? o - c : c - o);
  const uint64_t range = static_cast<uint64_t>(h) - static_cast<uint64_t>(l);
  const uint64_t shadows = range - body;
  if (bar == 0) {
    s.body_sum[k] = body;
    s.range_sum[k] = range;
    s.shadow_sum[k] = shadows;
  } else {
    const int32_t p = candle_slot(bar - 1);
    s.body_sum[k] = s.body_sum[p] + body;
    s.range_sum[k] = s.range_sum[p] + range;
    s.shadow_sum[k] = s.shadow_sum[p] + shadows;
  }
  s.newest_bar = bar;
}

inline void cdl_state_init(CandleState& s, const TaParams* p, int32_t row) {
  s.params = *p;
  s.bar_count = 0;
  s.newest_bar = -1;
  s.row = row;
  s.memory = CandleMemory{-10, 0};
}

using CandleTest = int32_t (*)(const CandleState& s, int64_t t, const TaParams& params, CandleMemory& memory);


}  // namespace kr::ta
