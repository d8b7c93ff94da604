// Crows and white soldiers: two crows, upside gap two crows, three black and identical three
// crows, three white soldiers, advance block and stalled pattern.
#include "ta/candles/patterns.h"

namespace kr::ta::KR_NS {

namespace {
// The reference is a tenth of the average range of the ten bars before k. Ranges summing to 200
// give 200 / 100 = 2 ticks, so a shadow of 1 passes and one of 2 fails. If those ten bars had no
// range at all, even a zero shadow fails.
bool lower_very_short(const CandleState& s, int64_t k) {
  return cdl_lt(candle_at(s, k).lower(), cref(s, kVeryShortShadow, k));
}
bool upper_very_short(const CandleState& s, int64_t k) {
  return cdl_lt(candle_at(s, k).upper(), cref(s, kVeryShortShadow, k));
}
// open(later) > open(earlier) and open(later) <= close(earlier) + near(earlier).
bool opens_up_near(const CandleState& s, int64_t earlier) {
  // Reads bar earlier + 1, so callers pass t - 1 at most. An open inside the earlier body makes
  // l.o - e.c negative and passes the near limit at once; the limit matters only for a gap up.
  const Candle e = candle_at(s, earlier), l = candle_at(s, earlier + 1);
  return l.o > e.o && cdl_le(l.o - e.c, cref(s, kNear, earlier));
}
// Arguments run from oldest to newest. Flat candles pass as white, but equal closes fail.
bool three_white_rising(const Candle& a, const Candle& m, const Candle& b) {
  return a.white() && m.white() && b.white() && b.c > m.c && m.c > a.c;
}
}  // namespace

int32_t cdl_2crows_test(const CandleState& s, int64_t t, const TaParams&, CandleMemory&) {
  const Candle a = candle_at(s, t - 2), m = candle_at(s, t - 1), b = candle_at(s, t);
  if (!a.white() || !cdl_gt(a.body(), cref(s, kLongBody, t - 2))) return 0;
  // As m is black, its open is above its close, so m.c > a.c puts the whole body of m above that
  // of a.
  if (!m.black() || !(m.c > a.c)) return 0;
  // The last crow opens inside the body of m and closes inside that of a: with a 100 to 110 and m
  // 115 to 112, a bar from 114 to 105 gives -100.
  return b.black() && m.c < b.o && b.o < m.o && a.o < b.c && b.c < a.c ? -100 : 0;
}

int32_t cdl_upsidegap2crows_test(const CandleState& s, int64_t t, const TaParams&, CandleMemory&) {
  const Candle a = candle_at(s, t - 2), m = candle_at(s, t - 1), b = candle_at(s, t);
  if (!a.white() || !cdl_gt(a.body(), cref(s, kLongBody, t - 2))) return 0;
  if (!m.black() || !cdl_le(m.body(), cref(s, kShortBody, t - 1)) || !(m.c > a.c)) return 0;
  // The body of b engulfs that of m but stays above the close of a, so the gap is still open.
  return b.black() && b.o > m.o && b.c < m.c && b.c > a.c ? -100 : 0;
}

int32_t cdl_3blackcrows_test(const CandleState& s, int64_t t, const TaParams&, CandleMemory&) {
  const Candle z = candle_at(s, t - 3), a = candle_at(s, t - 2), m = candle_at(s, t - 1), b = candle_at(s, t);
  if (!z.white() || !a.black() || !m.black() || !b.black()) return 0;
  if (!lower_very_short(s, t - 2) || !lower_very_short(s, t - 1) || !lower_very_short(s, t)) return 0;
  // Each crow opens strictly inside the body before it; an open level with the previous close or
  // open fails.
  if (!(a.c < m.o && m.o < a.o && m.c < b.o && b.o < m.o)) return 0;
  return a.c < z.h && b.c < m.c && m.c < a.c ? -100 : 0;
}

int32_t cdl_identical3crows_test(const CandleState& s, int64_t t, const TaParams&, CandleMemory&) {
  const Candle a = candle_at(s, t - 2), m = candle_at(s, t - 1), b = candle_at(s, t);
  if (!a.black() || !m.black() || !b.black()) return 0;
  if (!lower_very_short(s, t - 2) || !lower_very_short(s, t - 1) || !lower_very_short(s, t)) return 0;
  if (!(b.c < m.c && m.c < a.c)) return 0;
  // Here each open must match the previous close instead. Five ranges summing to 200 give a
  // tolerance of 200 / 100 = 2 ticks either way, 2 included.
  return cdl_abs_le(m.o - a.c, cref(s, kEqual, t - 2)) && cdl_abs_le(b.o - m.c, cref(s, kEqual, t - 1)) ? -100 : 0;
}

int32_t cdl_3whitesoldiers_test(const CandleState& s, int64_t t, const TaParams&, CandleMemory&) {
  const Candle a = candle_at(s, t - 2), m = candle_at(s, t - 1), b = candle_at(s, t);
  if (!three_white_rising(a, m, b)) return 0;
  if (!upper_very_short(s, t - 2) || !upper_very_short(s, t - 1) || !upper_very_short(s, t)) return 0;
  if (!opens_up_near(s, t - 2) || !opens_up_near(s, t - 1)) return 0;
  // body(k) > body(k-1) - far(k-1)
  if (!cdl_gt_neg(m.body() - a.body(), cref(s, kFar, t - 2))) return 0;
  if (!cdl_gt_neg(b.body() - m.body(), cref(s, kFar, t - 1))) return 0;
  return cdl_gt(b.body(), cref(s, kShortBody, t)) ? 100 : 0;
}

int32_t cdl_advanceblock_test(const CandleState& s, int64_t t, const TaParams&, CandleMemory&) {
  const Candle a = candle_at(s, t - 2), m = candle_at(s, t - 1), b = candle_at(s, t);
  if (!three_white_rising(a, m, b)) return 0;
  if (!opens_up_near(s, t - 2) || !opens_up_near(s, t - 1)) return 0;
  if (!cdl_gt(a.body(), cref(s, kLongBody, t - 2))) return 0;
  if (!cdl_lt(a.upper(), cref(s, kShortShadow, t - 2))) return 0;
  // From here each condition alone is enough. Bodies of 20, 10 and 11 with far 6 and near 2 match
  // this one: the second shrinks by 10, more than far, and the third grows by only 1.
  if (cdl_lt_neg(m.body() - a.body(), cref(s, kFar, t - 2)) && cdl_lt(b.body() - m.body(), cref(s, kNear, t - 1)))
    return -100;
  if (cdl_lt_neg(b.body() - m.body(), cref(s, kFar, t - 1))) return -100;
  if (b.body() < m.body() && m.body() < a.body() &&
      (cdl_gt(b.upper(), cref(s, kShortShadow, t)) || cdl_gt(m.upper(), cref(s, kShortShadow, t - 1))))
    return -100;
  // kLongShadow has period 0, so its reference is the body of b itself: an upper shadow of 7 over
  // a body of 6 matches.
  if (b.body() < m.body() && cdl_gt(b.upper(), cref(s, kLongShadow, t))) return -100;
  return 0;
}

int32_t cdl_stalledpattern_test(const CandleState& s, int64_t t, const TaParams&, CandleMemory&) {
  const Candle a = candle_at(s, t - 2), m = candle_at(s, t - 1), b = candle_at(s, t);
  if (!three_white_rising(a, m, b)) return 0;
  if (!cdl_gt(a.body(), cref(s, kLongBody, t - 2)) || !cdl_gt(m.body(), cref(s, kLongBody, t - 1))) return 0;
  // Only the middle candle needs a close near its high; the upper shadows of the other two are not
  // tested.
  if (!upper_very_short(s, t - 1)) return 0;
  if (!opens_up_near(s, t - 2)) return 0;
  if (!cdl_lt(b.body(), cref(s, kShortBody, t))) return 0;
  return cdl_ge_neg(b.o - m.c + b.body(), cref(s, kNear, t - 1)) ? -100 : 0;
}

}  // namespace kr::ta::KR_NS
