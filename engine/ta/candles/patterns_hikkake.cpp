// Hikkake and modified hikkake: a breakout from an inside bar, remembered in the pattern memory
// until a close beyond the inside bar confirms it within three bars. These tests run on every bar
// (warm-up included) and guard their own start.
#include "ta/candles/patterns.h"

namespace kr::ta::KR_NS {

namespace {
int32_t hikkake_core(const CandleState& s, int64_t t, CandleMemory& m, bool modified) {
  if (t <= (modified ? 2 : 1)) return 0;
  const Candle b = candle_at(s, t), i1 = candle_at(s, t - 1), i2 = candle_at(s, t - 2);
  bool setup = i1.h < i2.h && i1.l > i2.l;
  if (modified) {
    const Candle i3 = candle_at(s, t - 3);
    setup = setup && i2.h < i3.h && i2.l > i3.l && t >= 7;
  }
  if (setup) {
    int32_t signal = 0;
    if (b.h < i1.h && b.l < i1.l) {
      if (!modified || cdl_le(i2.c - i2.l, cref(s, kNear, t - 2))) signal = 100;
    } else if (b.h > i1.h && b.l > i1.l) {
      if (!modified || cdl_ge_neg(i2.c - i2.h, cref(s, kNear, t - 2))) signal = -100;
    }
    if (signal != 0) {
      m.pattern_bar = t;
      m.pattern_signal = signal;
      return signal;
    }
  }
  const int64_t pb = m.pattern_bar;
  if (pb >= 0 && t <= pb + 3) {
    const Candle inside = candle_at(s, pb - 1);
    const int32_t sg = m.pattern_signal;
    if ((sg > 0 && b.c > inside.h) || (sg < 0 && b.c < inside.l)) {
      m.pattern_bar = -10;
      return 2 * sg;
    }
  }
  return 0;
}
}  // namespace

int32_t cdl_hikkake_test(const CandleState& s, int64_t t, const TaParams&, CandleMemory& m) {
  return hikkake_core(s, t, m, false);
}

int32_t cdl_hikkakemod_test(const CandleState& s, int64_t t, const TaParams&, CandleMemory& m) {
  return hikkake_core(s, t, m, true);
}

}  // namespace kr::ta::KR_NS
