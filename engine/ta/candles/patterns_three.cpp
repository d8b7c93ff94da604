// Three-candle reversals (three inside and outside, three stars in the south, unique three
// river, stick sandwich) and gap formations (tasuki gap, side-by-side white lines, gap three
// methods).
#include "ta/candles/patterns.h"

namespace kr::ta::KR_NS {

int32_t cdl_3inside_test(const CandleState& s, int64_t t, const TaParams&, CandleMemory&) {
  const Candle a = candle_at(s, t - 2), m = candle_at(s, t - 1), b = candle_at(s, t);
  if (!cdl_gt(a.body(), cref(s, kLongBody, t - 2)) || !cdl_le(m.body(), cref(s, kShortBody, t - 1))) return 0;
  // Both ends must be strictly inside; a shared end gives 0 here, whereas harami_grade would still
  // grant 80.
  if (!(m.top() < a.top() && m.bottom() > a.bottom())) return 0;
  // The third close must pass the first open, undoing the whole first body: after a white candle
  // from 100 to 120, a black third must close below 100.
  if (a.white()) return b.black() && b.c < a.o ? -100 : 0;
  return b.white() && b.c > a.o ? 100 : 0;
}

int32_t cdl_3outside_test(const CandleState& s, int64_t t, const TaParams&, CandleMemory&) {
  const Candle a = candle_at(s, t - 2), m = candle_at(s, t - 1), b = candle_at(s, t);
  // No size reference is used, only prices. The second body must pass the first at both ends, and
  // the third bar confirms by its close alone, whatever its colour.
  if (m.white() && a.black() && m.c > a.o && m.o < a.c && b.c > m.c) return 100;
  if (m.black() && a.white() && m.o > a.c && m.c < a.o && b.c < m.c) return -100;
  return 0;
}

int32_t cdl_3starsinsouth_test(const CandleState& s, int64_t t, const TaParams&, CandleMemory&) {
  const Candle a = candle_at(s, t - 2), m = candle_at(s, t - 1), b = candle_at(s, t);
  if (!a.black() || !m.black() || !b.black()) return 0;
  if (!cdl_gt(a.body(), cref(s, kLongBody, t - 2)) || !cdl_gt(a.lower(), cref(s, kLongShadow, t - 2))) return 0;
  // The second bar opens above the first close but not above the first high, and its low holds at
  // or above the first low while still dipping under the first close.
  if (!(m.body() < a.body() && a.c < m.o && m.o <= a.h && a.l <= m.l && m.l < a.c)) return 0;
  if (!cdl_gt(m.lower(), cref(s, kVeryShortShadow, t - 1))) return 0;
  if (!cdl_lt(b.body(), cref(s, kShortBody, t))) return 0;
  const CandleRef vs = cref(s, kVeryShortShadow, t);
  if (!cdl_lt(b.lower(), vs) || !cdl_lt(b.upper(), vs)) return 0;
  return b.l > m.l && b.h < m.h ? 100 : 0;
}

int32_t cdl_unique3river_test(const CandleState& s, int64_t t, const TaParams&, CandleMemory&) {
  const Candle a = candle_at(s, t - 2), m = candle_at(s, t - 1), b = candle_at(s, t);
  if (!a.black() || !cdl_gt(a.body(), cref(s, kLongBody, t - 2))) return 0;
  // The second body stays within the first while its low makes a new one: after 120 to 100 with
  // low 98, a bar from 115 to 105 with low 95 qualifies.
  if (!m.black() || !(m.c > a.c) || !(m.o <= a.o) || !(m.l < a.l)) return 0;
  return b.white() && cdl_lt(b.body(), cref(s, kShortBody, t)) && b.o > m.l ? 100 : 0;
}

int32_t cdl_sticksandwich_test(const CandleState& s, int64_t t, const TaParams&, CandleMemory&) {
  const Candle a = candle_at(s, t - 2), m = candle_at(s, t - 1), b = candle_at(s, t);
  // The middle bar's whole range, not just its body, must stay above the first close.
  if (!a.black() || !m.white() || !b.black() || !(m.l > a.c)) return 0;
  return cdl_abs_le(b.c - a.c, cref(s, kEqual, t - 2)) ? 100 : 0;
}

int32_t cdl_tasukigap_test(const CandleState& s, int64_t t, const TaParams&, CandleMemory&) {
  const Candle a = candle_at(s, t - 2), m = candle_at(s, t - 1), b = candle_at(s, t);
  const int64_t diff = m.body() - b.body();
  // Called last in each chain, so the reference is fetched only once the price conditions hold.
  // The difference is made positive because either body may be the larger.
  const auto bodies_near = [&] { return cdl_lt(diff < 0 ? -diff : diff, cref(s, kNear, t - 1)); };
  // The third bar opens inside the second body and closes into the gap without filling it. With a
  // first top of 100 and a second bar from 110 to 120, a third from 115 to 105 fits, its body
  // being equal.
  if (m.bottom() > a.top() && m.white() && b.black() && m.o < b.o && b.o < m.c && b.c < m.o && b.c > a.top() &&
      bodies_near())
    return 100;
  if (m.top() < a.bottom() && m.black() && b.white() && m.c < b.o && b.o < m.o && b.c > m.o && b.c < a.bottom() &&
      bodies_near())
    return -100;
  return 0;
}

int32_t cdl_gapsidesidewhite_test(const CandleState& s, int64_t t, const TaParams&, CandleMemory&) {
  const Candle a = candle_at(s, t - 2), m = candle_at(s, t - 1), b = candle_at(s, t);
  if (!m.white() || !b.white()) return 0;
  if (!cdl_abs_le(b.body() - m.body(), cref(s, kNear, t - 1))) return 0;
  if (!cdl_abs_le(b.o - m.o, cref(s, kEqual, t - 1))) return 0;
  // Both candles are white, so the lower open is the bottom of the pair and the higher close its
  // top; the whole pair must clear the first body.
  if ((m.o < b.o ? m.o : b.o) > a.top()) return 100;
  if ((m.c > b.c ? m.c : b.c) < a.bottom()) return -100;
  return 0;
}

int32_t cdl_xsidegap3methods_test(const CandleState& s, int64_t t, const TaParams&, CandleMemory&) {
  const Candle a = candle_at(s, t - 2), m = candle_at(s, t - 1), b = candle_at(s, t);
  // The third bar opens in the second body and closes in the first, which closes the gap: bodies
  // of 100 to 110 and 115 to 125, then 120 down to 105, return 100.
  const bool inside = m.bottom() < b.o && b.o < m.top() && a.bottom() < b.c && b.c < a.top();
  if (!inside) return 0;
  if (a.white() && m.white() && b.black() && m.bottom() > a.top()) return 100;
  if (a.black() && m.black() && b.white() && m.top() < a.bottom()) return -100;
  return 0;
}

}  // namespace kr::ta::KR_NS
