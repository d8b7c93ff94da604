// The 61 pattern tests of one build (kernel code: compiled inside kr::ta::KR_NS) and the bar view
// they read the rings through.
#pragma once

#include "ta/candles/candle_state.h"

namespace kr::ta::KR_NS {

// One bar read from the rings.
struct Candle {
  // candle_at fills these by position, and as all four are int64_t, reordering them would swap
  // prices without any error.
  int64_t o, h, l, c;
  // top and bottom sort the open and close, so the measures below need no colour test: 100 to 104
  // and 104 to 100 both give top 104, bottom 100 and body 4.
  int64_t top() const { return o > c ? o : c; }
  int64_t bottom() const { return o > c ? c : o; }
  int64_t body() const { return top() - bottom(); }
  // Both shadows are non-negative only while h and l enclose the open and close, which nothing
  // here enforces. With o 100, h 110, l 95, c 104 they are 6 and 5, together the 11 that
  // candle_measure returns for kRangeShadows, whose references are halved to stand for one shadow.
  int64_t upper() const { return h - top(); }
  int64_t lower() const { return bottom() - l; }
  // A bar with c == o counts as white and never as black, so exactly one of the two holds for
  // every bar.
  bool white() const { return c >= o; }
  bool black() const { return c < o; }
};

// The bar number is not checked. A bar below 0 or ahead of the newest reads whatever its slot
// holds, and one more than 31 bars behind the newest reads the bar that replaced it: with newest
// bar 45, asking for bar 8 returns bar 40.
inline Candle candle_at(const CandleState& s, int64_t bar) {
  const int32_t k = candle_slot(bar);
  return Candle{s.open[k], s.high[k], s.low[k], s.close[k]};
}

// Shorthand for a reference of setting `i` at bar `k`.
inline CandleRef cref(const CandleState& s, int32_t i, int64_t k) { return candle_reference(s, i, k); }

// The declarations all match CandleTest, so the tests can be called through one pointer type; a
// signature change has to be made in the alias and in all of them.
int32_t cdl_2crows_test(const CandleState& s, int64_t t, const TaParams& p, CandleMemory& m);
// Reads candles t - 3 to t, with shadow references reaching back to bar t - 12. For a smaller t
// the missing bars add nothing to the sum while the divisor still counts ten, so the references
// come out lower.
int32_t cdl_3blackcrows_test(const CandleState& s, int64_t t, const TaParams& p, CandleMemory& m);
int32_t cdl_3inside_test(const CandleState& s, int64_t t, const TaParams& p, CandleMemory& m);
// The near window of bar t - 3 starts at t - 8. The sign of the result follows the three line
// candles, not the strike bar.
int32_t cdl_3linestrike_test(const CandleState& s, int64_t t, const TaParams& p, CandleMemory& m);
int32_t cdl_3outside_test(const CandleState& s, int64_t t, const TaParams& p, CandleMemory& m);
int32_t cdl_3starsinsouth_test(const CandleState& s, int64_t t, const TaParams& p, CandleMemory& m);
int32_t cdl_3whitesoldiers_test(const CandleState& s, int64_t t, const TaParams& p, CandleMemory& m);
int32_t cdl_abandonedbaby_test(const CandleState& s, int64_t t, const TaParams& p, CandleMemory& m);
int32_t cdl_advanceblock_test(const CandleState& s, int64_t t, const TaParams& p, CandleMemory& m);
int32_t cdl_belthold_test(const CandleState& s, int64_t t, const TaParams& p, CandleMemory& m);
int32_t cdl_breakaway_test(const CandleState& s, int64_t t, const TaParams& p, CandleMemory& m);
int32_t cdl_closingmarubozu_test(const CandleState& s, int64_t t, const TaParams& p, CandleMemory& m);
int32_t cdl_concealbabyswall_test(const CandleState& s, int64_t t, const TaParams& p, CandleMemory& m);
int32_t cdl_counterattack_test(const CandleState& s, int64_t t, const TaParams& p, CandleMemory& m);
int32_t cdl_darkcloudcover_test(const CandleState& s, int64_t t, const TaParams& p, CandleMemory& m);
int32_t cdl_doji_test(const CandleState& s, int64_t t, const TaParams& p, CandleMemory& m);
int32_t cdl_dojistar_test(const CandleState& s, int64_t t, const TaParams& p, CandleMemory& m);
int32_t cdl_dragonflydoji_test(const CandleState& s, int64_t t, const TaParams& p, CandleMemory& m);
int32_t cdl_engulfing_test(const CandleState& s, int64_t t, const TaParams& p, CandleMemory& m);
int32_t cdl_eveningdojistar_test(const CandleState& s, int64_t t, const TaParams& p, CandleMemory& m);
int32_t cdl_eveningstar_test(const CandleState& s, int64_t t, const TaParams& p, CandleMemory& m);
int32_t cdl_gapsidesidewhite_test(const CandleState& s, int64_t t, const TaParams& p, CandleMemory& m);
int32_t cdl_gravestonedoji_test(const CandleState& s, int64_t t, const TaParams& p, CandleMemory& m);
int32_t cdl_hammer_test(const CandleState& s, int64_t t, const TaParams& p, CandleMemory& m);
int32_t cdl_hangingman_test(const CandleState& s, int64_t t, const TaParams& p, CandleMemory& m);
int32_t cdl_harami_test(const CandleState& s, int64_t t, const TaParams& p, CandleMemory& m);
int32_t cdl_haramicross_test(const CandleState& s, int64_t t, const TaParams& p, CandleMemory& m);
int32_t cdl_highwave_test(const CandleState& s, int64_t t, const TaParams& p, CandleMemory& m);
// Call it bar by bar in rising t with the same m: a setup returns +100 or -100 and is stored
// there, and a later confirming close returns +200 or -200 and clears it.
int32_t cdl_hikkake_test(const CandleState& s, int64_t t, const TaParams& p, CandleMemory& m);
// Needs a memory of its own, as m does not record which variant stored the setup.
int32_t cdl_hikkakemod_test(const CandleState& s, int64_t t, const TaParams& p, CandleMemory& m);
int32_t cdl_homingpigeon_test(const CandleState& s, int64_t t, const TaParams& p, CandleMemory& m);
int32_t cdl_identical3crows_test(const CandleState& s, int64_t t, const TaParams& p, CandleMemory& m);
int32_t cdl_inneck_test(const CandleState& s, int64_t t, const TaParams& p, CandleMemory& m);
int32_t cdl_invertedhammer_test(const CandleState& s, int64_t t, const TaParams& p, CandleMemory& m);
int32_t cdl_kicking_test(const CandleState& s, int64_t t, const TaParams& p, CandleMemory& m);
int32_t cdl_kickingbylength_test(const CandleState& s, int64_t t, const TaParams& p, CandleMemory& m);
int32_t cdl_ladderbottom_test(const CandleState& s, int64_t t, const TaParams& p, CandleMemory& m);
int32_t cdl_longleggeddoji_test(const CandleState& s, int64_t t, const TaParams& p, CandleMemory& m);
int32_t cdl_longline_test(const CandleState& s, int64_t t, const TaParams& p, CandleMemory& m);
int32_t cdl_marubozu_test(const CandleState& s, int64_t t, const TaParams& p, CandleMemory& m);
int32_t cdl_matchinglow_test(const CandleState& s, int64_t t, const TaParams& p, CandleMemory& m);
// Reads p: numerator[0] / denominator[0] is the share of the first body that the pullback must
// stay within.
int32_t cdl_mathold_test(const CandleState& s, int64_t t, const TaParams& p, CandleMemory& m);
int32_t cdl_morningdojistar_test(const CandleState& s, int64_t t, const TaParams& p, CandleMemory& m);
int32_t cdl_morningstar_test(const CandleState& s, int64_t t, const TaParams& p, CandleMemory& m);
int32_t cdl_onneck_test(const CandleState& s, int64_t t, const TaParams& p, CandleMemory& m);
int32_t cdl_piercing_test(const CandleState& s, int64_t t, const TaParams& p, CandleMemory& m);
int32_t cdl_rickshawman_test(const CandleState& s, int64_t t, const TaParams& p, CandleMemory& m);
int32_t cdl_risefall3methods_test(const CandleState& s, int64_t t, const TaParams& p, CandleMemory& m);
int32_t cdl_separatinglines_test(const CandleState& s, int64_t t, const TaParams& p, CandleMemory& m);
int32_t cdl_shootingstar_test(const CandleState& s, int64_t t, const TaParams& p, CandleMemory& m);
int32_t cdl_shortline_test(const CandleState& s, int64_t t, const TaParams& p, CandleMemory& m);
int32_t cdl_spinningtop_test(const CandleState& s, int64_t t, const TaParams& p, CandleMemory& m);
int32_t cdl_stalledpattern_test(const CandleState& s, int64_t t, const TaParams& p, CandleMemory& m);
int32_t cdl_sticksandwich_test(const CandleState& s, int64_t t, const TaParams& p, CandleMemory& m);
int32_t cdl_takuri_test(const CandleState& s, int64_t t, const TaParams& p, CandleMemory& m);
int32_t cdl_tasukigap_test(const CandleState& s, int64_t t, const TaParams& p, CandleMemory& m);
int32_t cdl_thrusting_test(const CandleState& s, int64_t t, const TaParams& p, CandleMemory& m);
int32_t cdl_tristar_test(const CandleState& s, int64_t t, const TaParams& p, CandleMemory& m);
int32_t cdl_unique3river_test(const CandleState& s, int64_t t, const TaParams& p, CandleMemory& m);
int32_t cdl_upsidegap2crows_test(const CandleState& s, int64_t t, const TaParams& p, CandleMemory& m);
int32_t cdl_xsidegap3methods_test(const CandleState& s, int64_t t, const TaParams& p, CandleMemory& m);

}  // namespace kr::ta::KR_NS
