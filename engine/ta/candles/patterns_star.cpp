// Star formations: morning and evening (doji) stars on one core, abandoned baby and tristar.
#include "ta/candles/patterns.h"

namespace kr::ta::KR_NS {

namespace {
// The third close beyond close(t-2) by more than p × body(t-2), p = pn / pd: upward when `up`.
bool penetrates(const Candle& first, const Candle& third, const TaParams& p, bool up) {
  // Multiplying across by the denominator avoids a division and keeps the comparison exact; it
  // holds only for a positive denominator. With a first body of 100 and p = 3 / 10, a move of 31
  // gives 310 > 300 and passes, while 30 gives 300 and fails.
  const i128 move = up ? third.c - first.c : first.c - third.c;
  return move * p.denominator[0] > static_cast<i128>(first.body()) * p.numerator[0];
}

int32_t star_core(const CandleState& s, int64_t t, const TaParams& p, bool doji, bool evening) {
  const Candle a = candle_at(s, t - 2), m = candle_at(s, t - 1), b = candle_at(s, t);
  if (!cdl_gt(a.body(), cref(s, kLongBody, t - 2))) return 0;
  // Each body is held to the reference of its own bar; the doji variants differ from the plain
  // stars only in this limit.
  if (!cdl_le(m.body(), cref(s, doji ? kDojiBody : kShortBody, t - 1))) return 0;
  if (!cdl_gt(b.body(), cref(s, kShortBody, t))) return 0;
  if (!evening) {
    // The star's body must clear the first body, but no gap is asked between the star and the
    // third candle.
    if (!a.black() || !b.white() || !(m.top() < a.bottom())) return 0;
    return penetrates(a, b, p, true) ? 100 : 0;
  }
  if (!a.white() || !b.black() || !(m.bottom() > a.top())) return 0;
  return penetrates(a, b, p, false) ? -100 : 0;
}
}  // namespace

int32_t cdl_morningstar_test(const CandleState& s, int64_t t, const TaParams& p, CandleMemory&) {
  return star_core(s, t, p, false, false);
}
int32_t cdl_morningdojistar_test(const CandleState& s, int64_t t, const TaParams& p, CandleMemory&) {
  return star_core(s, t, p, true, false);
}
int32_t cdl_eveningstar_test(const CandleState& s, int64_t t, const TaParams& p, CandleMemory&) {
  return star_core(s, t, p, false, true);
}
int32_t cdl_eveningdojistar_test(const CandleState& s, int64_t t, const TaParams& p, CandleMemory&) {
  return star_core(s, t, p, true, true);
}

int32_t cdl_abandonedbaby_test(const CandleState& s, int64_t t, const TaParams& p, CandleMemory&) {
  const Candle a = candle_at(s, t - 2), m = candle_at(s, t - 1), b = candle_at(s, t);
  if (!cdl_gt(a.body(), cref(s, kLongBody, t - 2))) return 0;
  if (!cdl_le(m.body(), cref(s, kDojiBody, t - 1))) return 0;
  if (!cdl_gt(b.body(), cref(s, kShortBody, t))) return 0;
  if (a.black()) {
    if (!b.white() || !penetrates(a, b, p, true)) return 0;
    // Unlike the stars above, the gaps here are between whole ranges, shadows included, and are
    // needed on both sides of the middle bar.
    return a.l > m.h && m.h < b.l ? 100 : 0;
  }
  if (!b.black() || !penetrates(a, b, p, false)) return 0;
  return a.h < m.l && m.l > b.h ? -100 : 0;
}

int32_t cdl_tristar_test(const CandleState& s, int64_t t, const TaParams&, CandleMemory&) {
  const Candle a = candle_at(s, t - 2), m = candle_at(s, t - 1), b = candle_at(s, t);
  // All three bodies share the first bar's reference, so the later two are not measured against
  // their own.
  const CandleRef r = cref(s, kDojiBody, t - 2);
  if (cdl_gt(a.body(), r) || cdl_gt(m.body(), r) || cdl_gt(b.body(), r)) return 0;
  // The two outcomes exclude each other, since the middle body cannot lie both above and below the
  // first, so their order does not matter.
  if (b.top() < m.top() && a.top() < m.bottom()) return -100;
  if (b.bottom() > m.bottom() && m.top() < a.bottom()) return 100;
  return 0;
}

}  // namespace kr::ta::KR_NS
