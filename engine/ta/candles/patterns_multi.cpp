// Four- and five-candle formations: three-line strike, concealing baby swallow, rising and
// falling three methods, mat hold, breakaway and ladder bottom.
#include "ta/candles/patterns.h"

namespace kr::ta::KR_NS {

namespace {
// bottom(k) - near(k) <= open(k+1) <= top(k) + near(k).
bool opens_within_near(const CandleState& s, int64_t k) {
  // With a body from 100 to 104 and near at 2, the next open may lie from 98 to 106, both ends
  // included. The body's colour does not matter.
  const Candle e = candle_at(s, k), l = candle_at(s, k + 1);
  const CandleRef nr = cref(s, kNear, k);
  return cdl_ge_neg(l.o - e.bottom(), nr) && cdl_le(l.o - e.top(), nr);
}
bool shadows_very_short(const CandleState& s, int64_t k) {
  const Candle b = candle_at(s, k);
  // One reference serves both shadows, taken from the ten bars before k, so the candle's own range
  // does not affect its limit.
  const CandleRef vs = cref(s, kVeryShortShadow, k);
  return cdl_lt(b.upper(), vs) && cdl_lt(b.lower(), vs);
}
}  // namespace

int32_t cdl_3linestrike_test(const CandleState& s, int64_t t, const TaParams&, CandleMemory&) {
  const Candle z = candle_at(s, t - 3), a = candle_at(s, t - 2), m = candle_at(s, t - 1), b = candle_at(s, t);
  int32_t sign;
  // Flat candles count as white, so they can join a white line or strike a black one, but not the
  // reverse.
  if (z.white() && a.white() && m.white() && b.black()) sign = 1;
  else if (z.black() && a.black() && m.black() && b.white()) sign = -1;
  else return 0;
  if (!opens_within_near(s, t - 3) || !opens_within_near(s, t - 2)) return 0;
  if (sign > 0) return z.c < a.c && a.c < m.c && b.o > m.c && b.c < z.o ? 100 : 0;
  return z.c > a.c && a.c > m.c && b.o < m.c && b.c > z.o ? -100 : 0;
}

int32_t cdl_concealbabyswall_test(const CandleState& s, int64_t t, const TaParams&, CandleMemory&) {
  const Candle z = candle_at(s, t - 3), a = candle_at(s, t - 2), m = candle_at(s, t - 1), b = candle_at(s, t);
  if (!z.black() || !a.black() || !m.black() || !b.black()) return 0;
  if (!shadows_very_short(s, t - 3) || !shadows_very_short(s, t - 2)) return 0;
  // The third candle opens below the second one's close, yet its upper shadow must reach back
  // above that close.
  if (!(m.o < a.c)) return 0;
  if (!cdl_gt(m.upper(), cref(s, kVeryShortShadow, t - 1)) || !(m.h > a.c)) return 0;
  // The last candle must exceed the third at both ends, shadows included; an equal high or low
  // fails.
  return b.h > m.h && b.l < m.l ? 100 : 0;
}

int32_t cdl_risefall3methods_test(const CandleState& s, int64_t t, const TaParams&, CandleMemory&) {
  const Candle f = candle_at(s, t - 4), b = candle_at(s, t);
  // Multiplying prices by sg reverses the comparisons for the falling form, so each is written
  // once. A flat first candle gets sg 1 but then fails the long-body test.
  const int64_t sg = f.white() ? 1 : -1;
  if (!cdl_gt(f.body(), cref(s, kLongBody, t - 4))) return 0;
  for (int64_t k = t - 3; k <= t - 1; ++k) {
    const Candle x = candle_at(s, k);
    // The ten-bar window of each inner candle includes the long first one, which raises its limit.
    if (!cdl_lt(x.body(), cref(s, kShortBody, k))) return 0;
    if (sg > 0 ? !x.black() : !x.white()) return 0;
    // The body only has to overlap the high-low range of f; it may stick out of it.
    if (!(x.bottom() < f.h && x.top() > f.l)) return 0;
  }
  if (!cdl_gt(b.body(), cref(s, kLongBody, t))) return 0;
  if (sg > 0 ? !b.white() : !b.black()) return 0;
  const Candle x3 = candle_at(s, t - 3), x2 = candle_at(s, t - 2), x1 = candle_at(s, t - 1);
  if (!(sg * x2.c < sg * x3.c && sg * x1.c < sg * x2.c)) return 0;
  return sg * b.o > sg * x1.c && sg * b.c > sg * f.c ? static_cast<int32_t>(100 * sg) : 0;
}

int32_t cdl_mathold_test(const CandleState& s, int64_t t, const TaParams& p, CandleMemory&) {
  const Candle f = candle_at(s, t - 4), x3 = candle_at(s, t - 3), x2 = candle_at(s, t - 2), x1 = candle_at(s, t - 1),
               b = candle_at(s, t);
  if (!cdl_gt(f.body(), cref(s, kLongBody, t - 4))) return 0;
  for (int64_t k = t - 3; k <= t - 1; ++k)
    if (!cdl_lt(candle_at(s, k).body(), cref(s, kShortBody, k))) return 0;
  // The colours of x2 and x1 are left open.
  if (!f.white() || !x3.black() || !b.white()) return 0;
  if (!(x3.bottom() > f.top())) return 0;
  if (!(x2.bottom() < f.c && x1.bottom() < f.c)) return 0;
  // bottom(k) > close(t-4) - p × body(t-4)
  const i128 limit = -(static_cast<i128>(f.body()) * p.numerator[0]);
  // Cross-multiplying keeps the direction only for a positive denominator. With f closing at 120,
  // body 20 and p = 1/2, a bottom of 111 passes (-18 > -20) and 110 fails (-20 > -20).
  if (!(static_cast<i128>(x2.bottom() - f.c) * p.denominator[0] > limit)) return 0;
  if (!(static_cast<i128>(x1.bottom() - f.c) * p.denominator[0] > limit)) return 0;
  // x3 is black, so its open is its top: the three body tops must fall strictly.
  if (!(x2.top() < x3.o && x1.top() < x2.top())) return 0;
  int64_t hi = x3.h > x2.h ? x3.h : x2.h;
  if (x1.h > hi) hi = x1.h;
  return b.o > x1.c && b.c > hi ? 100 : 0;
}

int32_t cdl_breakaway_test(const CandleState& s, int64_t t, const TaParams&, CandleMemory&) {
  const Candle f = candle_at(s, t - 4), x3 = candle_at(s, t - 3), x2 = candle_at(s, t - 2), x1 = candle_at(s, t - 1),
               b = candle_at(s, t);
  if (!cdl_gt(f.body(), cref(s, kLongBody, t - 4))) return 0;
  // The signal runs against the first candle: white gives -100, black 100. The middle candle's
  // colour is not tested.
  if (f.white())
    return x3.white() && x1.white() && b.black() && x3.o > f.top() && x2.h > x3.h && x2.l > x3.l && x1.h > x2.h &&
                   x1.l > x2.l && f.c < b.c && b.c < x3.o
               ? -100
               : 0;
  // The last close must land inside the gap between the first two bodies: with f closing at 100
  // and x3 opening at 97, 98 passes while 97 and 100 fail.
  return x3.black() && x1.black() && b.white() && x3.o < f.bottom() && x2.h < x3.h && x2.l < x3.l && x1.h < x2.h &&
                 x1.l < x2.l && x3.o < b.c && b.c < f.c
             ? 100
             : 0;
}

int32_t cdl_ladderbottom_test(const CandleState& s, int64_t t, const TaParams&, CandleMemory&) {
  const Candle f = candle_at(s, t - 4), x3 = candle_at(s, t - 3), x2 = candle_at(s, t - 2), x1 = candle_at(s, t - 1),
               b = candle_at(s, t);
  if (!f.black() || !x3.black() || !x2.black()) return 0;
  if (!(f.o > x3.o && x3.o > x2.o && f.c > x3.c && x3.c > x2.c)) return 0;
  if (!x1.black() || !cdl_gt(x1.upper(), cref(s, kVeryShortShadow, t - 1))) return 0;
  // x1 is black, so opening above its open clears its whole body; the close must also clear its
  // upper shadow.
  return b.white() && b.o > x1.o && b.c > x1.h ? 100 : 0;
}

}  // namespace kr::ta::KR_NS
