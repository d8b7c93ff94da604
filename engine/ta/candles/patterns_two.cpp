// Two-candle relations: engulfing and harami (graded ±80 for coinciding ends), doji star,
// kicking, counterattack, separating lines, homing pigeon, matching low, and the piercing and
// neck family with the dark cloud cover.
#include "ta/candles/patterns.h"

namespace kr::ta::KR_NS {

namespace {
bool opposite(const Candle& a, const Candle& b) { return a.white() != b.white(); }

// Harami grade of a second body inside the first.
int32_t harami_grade(const Candle& a, const Candle& b) {
  // The sign opposes the first candle's colour; the second's colour plays no part. For a black
  // first body from 100 to 120, a second from 105 to 110 gives 100, and one from 100 to 110 gives
  // 80, as does one matching both ends.
  const int32_t sign = a.black() ? 1 : -1;
  if (b.top() < a.top() && b.bottom() > a.bottom()) return 100 * sign;
  if (b.top() <= a.top() && b.bottom() >= a.bottom()) return 80 * sign;
  return 0;
}

bool kicking_marubozu(const CandleState& s, int64_t i) {
  const Candle b = candle_at(s, i);
  if (!cdl_gt(b.body(), cref(s, kLongBody, i))) return false;
  // References are taken at bar i, so each candle of a kicking pair is judged by its own bar's
  // limits.
  const CandleRef vs = cref(s, kVeryShortShadow, i);
  return cdl_lt(b.upper(), vs) && cdl_lt(b.lower(), vs);
}

// The four conditions of both kicking patterns.
bool kicking_shape(const CandleState& s, int64_t t, const Candle& a, const Candle& b) {
  // Opposite colours are settled first, so that the colour of `a` alone fixes the gap's direction
  // in the last line. That gap is between whole ranges, not bodies.
  if (!opposite(a, b)) return false;
  if (!kicking_marubozu(s, t - 1) || !kicking_marubozu(s, t)) return false;
  return a.black() ? b.l > a.h : b.h < a.l;
}

// Long black first candle, white second opening below its low: the common start of piercing,
// thrusting and the neck patterns.
bool black_then_white_below(const CandleState& s, int64_t t, const Candle& a, const Candle& b) {
  return a.black() && cdl_gt(a.body(), cref(s, kLongBody, t - 1)) && b.white() && b.o < a.l;
}
}  // namespace

int32_t cdl_engulfing_test(const CandleState& s, int64_t t, const TaParams&, CandleMemory&) {
  const Candle a = candle_at(s, t - 1), b = candle_at(s, t);
  if (a.black() && b.white() && b.c >= a.o && b.o <= a.c) {
    // Each coinciding end lowers the grade. For a black first candle from 120 to 110, a white one
    // from 108 to 122 gives 100, from 110 to 122 gives 80, and from 110 to 120 gives 0, since it
    // covers nothing more.
    const int ends = (b.c == a.o) + (b.o == a.c);
    return ends == 0 ? 100 : ends == 1 ? 80 : 0;
  }
  if (a.white() && b.black() && b.o >= a.c && b.c <= a.o) {
    const int ends = (b.o == a.c) + (b.c == a.o);
    return ends == 0 ? -100 : ends == 1 ? -80 : 0;
  }
  return 0;
}

int32_t cdl_harami_test(const CandleState& s, int64_t t, const TaParams&, CandleMemory&) {
  const Candle a = candle_at(s, t - 1), b = candle_at(s, t);
  if (!cdl_gt(a.body(), cref(s, kLongBody, t - 1)) || !cdl_le(b.body(), cref(s, kShortBody, t))) return 0;
  return harami_grade(a, b);
}

int32_t cdl_haramicross_test(const CandleState& s, int64_t t, const TaParams&, CandleMemory&) {
  const Candle a = candle_at(s, t - 1), b = candle_at(s, t);
  // Differs from the harami only in the limit on the second body; the grading is shared.
  if (!cdl_gt(a.body(), cref(s, kLongBody, t - 1)) || !cdl_le(b.body(), cref(s, kDojiBody, t))) return 0;
  return harami_grade(a, b);
}

int32_t cdl_dojistar_test(const CandleState& s, int64_t t, const TaParams&, CandleMemory&) {
  const Candle a = candle_at(s, t - 1), b = candle_at(s, t);
  if (!cdl_gt(a.body(), cref(s, kLongBody, t - 1)) || !cdl_le(b.body(), cref(s, kDojiBody, t))) return 0;
  // The doji's body must lie wholly beyond the first in that candle's own direction, and the
  // signal points the other way.
  if (a.black()) return b.top() < a.bottom() ? 100 : 0;
  return b.bottom() > a.top() ? -100 : 0;
}

int32_t cdl_kicking_test(const CandleState& s, int64_t t, const TaParams&, CandleMemory&) {
  const Candle a = candle_at(s, t - 1), b = candle_at(s, t);
  if (!kicking_shape(s, t, a, b)) return 0;
  return b.white() ? 100 : -100;
}

int32_t cdl_kickingbylength_test(const CandleState& s, int64_t t, const TaParams&, CandleMemory&) {
  const Candle a = candle_at(s, t - 1), b = candle_at(s, t);
  if (!kicking_shape(s, t, a, b)) return 0;
  // Equal bodies fall to the first candle. With a black body of 30 followed by a white one of 20,
  // the result is -100, where cdl_kicking_test would return 100.
  const Candle& longer = b.body() > a.body() ? b : a;
  return longer.white() ? 100 : -100;
}

int32_t cdl_counterattack_test(const CandleState& s, int64_t t, const TaParams&, CandleMemory&) {
  const Candle a = candle_at(s, t - 1), b = candle_at(s, t);
  if (!opposite(a, b)) return 0;
  if (!cdl_gt(a.body(), cref(s, kLongBody, t - 1)) || !cdl_gt(b.body(), cref(s, kLongBody, t))) return 0;
  // The closes meet within the first bar's tolerance; with opposite colours and long bodies, the
  // two candles reach that level from opposite sides.
  if (!cdl_abs_le(b.c - a.c, cref(s, kEqual, t - 1))) return 0;
  return b.white() ? 100 : -100;
}

int32_t cdl_separatinglines_test(const CandleState& s, int64_t t, const TaParams&, CandleMemory&) {
  const Candle a = candle_at(s, t - 1), b = candle_at(s, t);
  if (!opposite(a, b)) return 0;
  if (!cdl_abs_le(b.o - a.o, cref(s, kEqual, t - 1))) return 0;
  if (!cdl_gt(b.body(), cref(s, kLongBody, t))) return 0;
  // Only the shadow at the opening end is limited, as in the belt-hold, and only the second candle
  // has to be long.
  const int64_t shadow = b.black() ? b.upper() : b.lower();
  if (!cdl_lt(shadow, cref(s, kVeryShortShadow, t))) return 0;
  return b.white() ? 100 : -100;
}

int32_t cdl_homingpigeon_test(const CandleState& s, int64_t t, const TaParams&, CandleMemory&) {
  const Candle a = candle_at(s, t - 1), b = candle_at(s, t);
  if (!a.black() || !b.black()) return 0;
  if (!cdl_gt(a.body(), cref(s, kLongBody, t - 1)) || !cdl_le(b.body(), cref(s, kShortBody, t))) return 0;
  // In a black candle the open is the top and the close the bottom, so this puts the second body
  // strictly inside the first.
  return b.o < a.o && b.c > a.c ? 100 : 0;
}

int32_t cdl_matchinglow_test(const CandleState& s, int64_t t, const TaParams&, CandleMemory&) {
  const Candle a = candle_at(s, t - 1), b = candle_at(s, t);
  if (!a.black() || !b.black()) return 0;
  // It is the closes that must match; the lows are not looked at.
  return cdl_abs_le(b.c - a.c, cref(s, kEqual, t - 1)) ? 100 : 0;
}

int32_t cdl_darkcloudcover_test(const CandleState& s, int64_t t, const TaParams& p, CandleMemory&) {
  const Candle a = candle_at(s, t - 1), b = candle_at(s, t);
  if (!a.white() || !cdl_gt(a.body(), cref(s, kLongBody, t - 1))) return 0;
  if (!b.black() || !(b.o > a.h) || !(b.c > a.o)) return 0;
  // C2 < C1 - body1 * pn / pd
  return static_cast<i128>(a.body()) * p.numerator[0] < static_cast<i128>(a.c - b.c) * p.denominator[0] ? -100 : 0;
}

int32_t cdl_piercing_test(const CandleState& s, int64_t t, const TaParams&, CandleMemory&) {
  const Candle a = candle_at(s, t - 1), b = candle_at(s, t);
  if (!black_then_white_below(s, t, a, b)) return 0;
  if (!cdl_gt(b.body(), cref(s, kLongBody, t))) return 0;
  // The depth is fixed at half the first body and takes no parameter. After a candle from 120 to
  // 100, a close at 111 gives 22 > 20 and pierces; 110 does not and is left to the thrusting test.
  return b.c < a.o && 2 * (b.c - a.c) > a.body() ? 100 : 0;
}

int32_t cdl_thrusting_test(const CandleState& s, int64_t t, const TaParams&, CandleMemory&) {
  const Candle a = candle_at(s, t - 1), b = candle_at(s, t);
  if (!black_then_white_below(s, t, a, b)) return 0;
  // A close within the equal tolerance of the first close is refused here, because the in-neck
  // test takes it.
  if (!cdl_gt(b.c - a.c, cref(s, kEqual, t - 1))) return 0;
  return 2 * (b.c - a.c) <= a.body() ? -100 : 0;
}

int32_t cdl_inneck_test(const CandleState& s, int64_t t, const TaParams&, CandleMemory&) {
  const Candle a = candle_at(s, t - 1), b = candle_at(s, t);
  if (!black_then_white_below(s, t, a, b)) return 0;
  // A close under the first one gives a negative difference that would pass the upper bound, so
  // the second condition is needed to keep it out.
  return cdl_le(b.c - a.c, cref(s, kEqual, t - 1)) && b.c >= a.c ? -100 : 0;
}

int32_t cdl_onneck_test(const CandleState& s, int64_t t, const TaParams&, CandleMemory&) {
  const Candle a = candle_at(s, t - 1), b = candle_at(s, t);
  if (!black_then_white_below(s, t, a, b)) return 0;
  // Measured from the first bar's low, not its close. When those two lie close together, one bar
  // can match both this and the in-neck pattern.
  return cdl_abs_le(b.c - a.l, cref(s, kEqual, t - 1)) ? -100 : 0;
}

}  // namespace kr::ta::KR_NS
