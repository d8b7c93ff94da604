// Single-candle shapes: the bar under test alone, or against the bar before it (hammer and star
// shapes).
#include "ta/candles/patterns.h"

namespace kr::ta::KR_NS {

namespace {
// Shapes without a direction of their own return this signed value; 0 is left to mean that nothing
// matched.
int32_t colour(const Candle& b) { return b.white() ? 100 : -100; }
}  // namespace

int32_t cdl_belthold_test(const CandleState& s, int64_t t, const TaParams&, CandleMemory&) {
  const Candle b = candle_at(s, t);
  if (!cdl_gt(b.body(), cref(s, kLongBody, t))) return 0;
  // The shadow tested is the one at the opening end: a black bar opens at its top, a white one at
  // its bottom. The shadow at the close may have any length.
  const int64_t shadow = b.black() ? b.upper() : b.lower();
  if (!cdl_lt(shadow, cref(s, kVeryShortShadow, t))) return 0;
  return colour(b);
}

int32_t cdl_closingmarubozu_test(const CandleState& s, int64_t t, const TaParams&, CandleMemory&) {
  const Candle b = candle_at(s, t);
  if (!cdl_gt(b.body(), cref(s, kLongBody, t))) return 0;
  // The opposite choice to the belt-hold: here the shadow at the closing end must be very short,
  // and the opening end is free.
  const int64_t shadow = b.black() ? b.lower() : b.upper();
  if (!cdl_lt(shadow, cref(s, kVeryShortShadow, t))) return 0;
  return colour(b);
}

int32_t cdl_doji_test(const CandleState& s, int64_t t, const TaParams&, CandleMemory&) {
  // The signal is 100 whatever the colour, and a body exactly equal to the reference still counts.
  return cdl_le(candle_at(s, t).body(), cref(s, kDojiBody, t)) ? 100 : 0;
}

int32_t cdl_dragonflydoji_test(const CandleState& s, int64_t t, const TaParams&, CandleMemory&) {
  const Candle b = candle_at(s, t);
  if (!cdl_le(b.body(), cref(s, kDojiBody, t))) return 0;
  const CandleRef vs = cref(s, kVeryShortShadow, t);
  // One reference splits both shadows, so a shadow equal to it fails on either side. The lower one
  // need not be long, merely not very short.
  return cdl_lt(b.upper(), vs) && cdl_gt(b.lower(), vs) ? 100 : 0;
}

int32_t cdl_gravestonedoji_test(const CandleState& s, int64_t t, const TaParams&, CandleMemory&) {
  const Candle b = candle_at(s, t);
  if (!cdl_le(b.body(), cref(s, kDojiBody, t))) return 0;
  const CandleRef vs = cref(s, kVeryShortShadow, t);
  return cdl_lt(b.lower(), vs) && cdl_gt(b.upper(), vs) ? 100 : 0;
}

int32_t cdl_highwave_test(const CandleState& s, int64_t t, const TaParams&, CandleMemory&) {
  const Candle b = candle_at(s, t);
  if (!cdl_lt(b.body(), cref(s, kShortBody, t))) return 0;
  const CandleRef vl = cref(s, kVeryLongShadow, t);
  return cdl_gt(b.upper(), vl) && cdl_gt(b.lower(), vl) ? colour(b) : 0;
}

int32_t cdl_longleggeddoji_test(const CandleState& s, int64_t t, const TaParams&, CandleMemory&) {
  const Candle b = candle_at(s, t);
  if (!cdl_le(b.body(), cref(s, kDojiBody, t))) return 0;
  const CandleRef ls = cref(s, kLongShadow, t);
  // One long shadow on either side is enough; the rickshaw man asks for both, so each bar it
  // accepts is accepted here too.
  return cdl_gt(b.lower(), ls) || cdl_gt(b.upper(), ls) ? 100 : 0;
}

int32_t cdl_longline_test(const CandleState& s, int64_t t, const TaParams&, CandleMemory&) {
  const Candle b = candle_at(s, t);
  if (!cdl_gt(b.body(), cref(s, kLongBody, t))) return 0;
  const CandleRef ss = cref(s, kShortShadow, t);
  return cdl_lt(b.upper(), ss) && cdl_lt(b.lower(), ss) ? colour(b) : 0;
}

int32_t cdl_marubozu_test(const CandleState& s, int64_t t, const TaParams&, CandleMemory&) {
  const Candle b = candle_at(s, t);
  if (!cdl_gt(b.body(), cref(s, kLongBody, t))) return 0;
  const CandleRef vs = cref(s, kVeryShortShadow, t);
  return cdl_lt(b.upper(), vs) && cdl_lt(b.lower(), vs) ? colour(b) : 0;
}

int32_t cdl_rickshawman_test(const CandleState& s, int64_t t, const TaParams&, CandleMemory&) {
  const Candle b = candle_at(s, t);
  if (!cdl_le(b.body(), cref(s, kDojiBody, t))) return 0;
  const CandleRef ls = cref(s, kLongShadow, t);
  if (!cdl_gt(b.lower(), ls) || !cdl_gt(b.upper(), ls)) return 0;
  // The body near the middle of the range, without halving.
  const CandleRef nr = cref(s, kNear, t);
  // Both sides are doubled so that the midpoint (h + l) / 2 needs no division, and scaled by the
  // denominator so that the reference needs none; i128 holds the product. With h = 110, l = 100
  // and a near reference of 1, a body bottom at 106 gives 212 - 210 = 2 <= 2 and passes, while 107
  // gives 4 and fails.
  const i128 lowend = static_cast<i128>(2 * b.bottom() - b.h - b.l) * nr.denominator;
  const i128 highend = static_cast<i128>(2 * b.top() - b.h - b.l) * nr.denominator;
  return lowend <= 2 * nr.numerator && highend >= -2 * nr.numerator ? 100 : 0;
}

int32_t cdl_shortline_test(const CandleState& s, int64_t t, const TaParams&, CandleMemory&) {
  const Candle b = candle_at(s, t);
  if (!cdl_lt(b.body(), cref(s, kShortBody, t))) return 0;
  const CandleRef ss = cref(s, kShortShadow, t);
  return cdl_lt(b.upper(), ss) && cdl_lt(b.lower(), ss) ? colour(b) : 0;
}

int32_t cdl_spinningtop_test(const CandleState& s, int64_t t, const TaParams&, CandleMemory&) {
  const Candle b = candle_at(s, t);
  if (!cdl_lt(b.body(), cref(s, kShortBody, t))) return 0;
  // Shadows are compared with the bar's own body, not with a reference, and a shadow equal to the
  // body fails.
  return b.upper() > b.body() && b.lower() > b.body() ? colour(b) : 0;
}

int32_t cdl_takuri_test(const CandleState& s, int64_t t, const TaParams&, CandleMemory&) {
  const Candle b = candle_at(s, t);
  if (!cdl_le(b.body(), cref(s, kDojiBody, t))) return 0;
  if (!cdl_lt(b.upper(), cref(s, kVeryShortShadow, t))) return 0;
  return cdl_gt(b.lower(), cref(s, kVeryLongShadow, t)) ? 100 : 0;
}

namespace {
// Small body with one long shadow (lower when `lower_long`) and the other very short.
bool hammer_shape(const CandleState& s, int64_t t, const Candle& b, bool lower_long) {
  if (!cdl_lt(b.body(), cref(s, kShortBody, t))) return false;
  const int64_t long_side = lower_long ? b.lower() : b.upper();
  const int64_t short_side = lower_long ? b.upper() : b.lower();
  return cdl_gt(long_side, cref(s, kLongShadow, t)) && cdl_lt(short_side, cref(s, kVeryShortShadow, t));
}
}  // namespace

int32_t cdl_hammer_test(const CandleState& s, int64_t t, const TaParams&, CandleMemory&) {
  const Candle b = candle_at(s, t);
  if (!hammer_shape(s, t, b, true)) return 0;
  const Candle p = candle_at(s, t - 1);
  // The difference is signed: a bottom under the prior low passes at any depth, while one above it
  // may stand off by at most the prior bar's near reference. With a prior low of 100 and a
  // reference of 2, 102 passes and 103 fails.
  return cdl_le(b.bottom() - p.l, cref(s, kNear, t - 1)) ? 100 : 0;
}

int32_t cdl_hangingman_test(const CandleState& s, int64_t t, const TaParams&, CandleMemory&) {
  const Candle b = candle_at(s, t);
  if (!hammer_shape(s, t, b, true)) return 0;
  const Candle p = candle_at(s, t - 1);
  // The shape is the hammer's, so only the place decides: the bottom is measured from the prior
  // high instead of the prior low.
  return cdl_ge_neg(b.bottom() - p.h, cref(s, kNear, t - 1)) ? -100 : 0;
}

int32_t cdl_invertedhammer_test(const CandleState& s, int64_t t, const TaParams&, CandleMemory&) {
  const Candle b = candle_at(s, t);
  if (!hammer_shape(s, t, b, false)) return 0;
  // The gap is between bodies and strict: shadows may overlap, but touching bodies give 0.
  return b.top() < candle_at(s, t - 1).bottom() ? 100 : 0;
}

int32_t cdl_shootingstar_test(const CandleState& s, int64_t t, const TaParams&, CandleMemory&) {
  const Candle b = candle_at(s, t);
  if (!hammer_shape(s, t, b, false)) return 0;
  return b.bottom() > candle_at(s, t - 1).top() ? -100 : 0;
}

}  // namespace kr::ta::KR_NS
