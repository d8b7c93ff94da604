// The seven slots of every pattern entry, the shared per-bar update and the batch driver. The 61
// slot sets differ only in their row, so one template makes them all.
#include <new>

#include "ta/candles/patterns.h"

namespace kr::ta::KR_NS {

namespace {

// By row of the candlestick table.
constexpr CandleTest kTests[kCandlePatternCount] = {
    cdl_2crows_test,
    cdl_3blackcrows_test,
    cdl_3inside_test,
    cdl_3linestrike_test,
    cdl_3outside_test,
    cdl_3starsinsouth_test,
    cdl_3whitesoldiers_test,
    cdl_abandonedbaby_test,
    cdl_advanceblock_test,
    cdl_belthold_test,
    cdl_breakaway_test,
    cdl_closingmarubozu_test,
    cdl_concealbabyswall_test,
    cdl_counterattack_test,
    cdl_darkcloudcover_test,
    cdl_doji_test,
    cdl_dojistar_test,
    cdl_dragonflydoji_test,
    cdl_engulfing_test,
    cdl_eveningdojistar_test,
    cdl_eveningstar_test,
    cdl_gapsidesidewhite_test,
    cdl_gravestonedoji_test,
    cdl_hammer_test,
    cdl_hangingman_test,
    cdl_harami_test,
    cdl_haramicross_test,
    cdl_highwave_test,
    cdl_hikkake_test,
    cdl_hikkakemod_test,
    cdl_homingpigeon_test,
    cdl_identical3crows_test,
    cdl_inneck_test,
    cdl_invertedhammer_test,
    cdl_kicking_test,
    cdl_kickingbylength_test,
    cdl_ladderbottom_test,
    cdl_longleggeddoji_test,
    cdl_longline_test,
    cdl_marubozu_test,
    cdl_matchinglow_test,
    cdl_mathold_test,
    cdl_morningdojistar_test,
    cdl_morningstar_test,
    cdl_onneck_test,
    cdl_piercing_test,
    cdl_rickshawman_test,
    cdl_risefall3methods_test,
    cdl_separatinglines_test,
    cdl_shootingstar_test,
    cdl_shortline_test,
    cdl_spinningtop_test,
    cdl_stalledpattern_test,
    cdl_sticksandwich_test,
    cdl_takuri_test,
    cdl_tasukigap_test,
    cdl_thrusting_test,
    cdl_tristar_test,
    cdl_unique3river_test,
    cdl_upsidegap2crows_test,
    cdl_xsidegap3methods_test,
};

// One bar: push it, then run the row's test when the row tests every bar or at least `lookback`
// bars precede this one; the test's signal, else 0.
inline double cdl_step(CandleState& s, CandleTest test, int32_t lookback, int32_t always, int64_t o, int64_t h,
                       int64_t l, int64_t c) {
  cdl_push(s, o, h, l, c);
  const int64_t bar = s.newest_bar;
  if (always == 0 && bar < lookback) return 0.0;
  return static_cast<double>(test(s, bar, s.params, s.memory));
}

// The update every entry's stream slot forwards to; the row travels with the state, so a state
// copied from another entry computes that entry's pattern.
int32_t cdl_stream_update(TaState st, const TaBar* bar, double* out) noexcept {
  CandleState& s = *static_cast<CandleState*>(st);
  const CandlePatternRow& r = candle_pattern_rows[s.row];
  out[0] = cdl_step(s, kTests[s.row], r.lookback, r.always_test, bar->open, bar->high, bar->low, bar->close);
  return 0;
}

template <int32_t Row>
int32_t cdl_lookback(const TaParams*) noexcept {
  return candle_pattern_rows[Row].lookback;
}

// States come from the nothrow operator new: no exception leaves a slot, and a failed allocation
// is a null state (the registry's out-of-memory answer) with nothing allocated.
template <int32_t Row>
TaState cdl_stream_new(const TaParams* p, int64_t) noexcept {
  CandleState* s = new (std::nothrow) CandleState{};
  if (s != nullptr) cdl_state_init(*s, p, Row);
  return s;
}

void cdl_stream_free(TaState s) noexcept { delete static_cast<CandleState*>(s); }

// A field-by-field copy of the whole record: rings, sums, memory, parameters, count and row.
TaState cdl_stream_clone(const void* src) noexcept {
  return new (std::nothrow) CandleState(*static_cast<const CandleState*>(src));
}

bool cdl_stream_copy(TaState dst, const void* src) noexcept {
  if (dst != src) *static_cast<CandleState*>(dst) = *static_cast<const CandleState*>(src);
  return true;
}

template <int32_t Row>
bool cdl_batch(const TaColumns* cols, const TaParams* p, int64_t, int64_t nbar) noexcept {
  CandleState s;
  cdl_state_init(s, p, Row);
  if (nbar <= 0) return true;
  const CandlePatternRow& r = candle_pattern_rows[Row];
  const int32_t lookback = r.lookback, always = r.always_test;
  int64_t o = 0, h = 0, l = 0, c = 0;
  for (int64_t j = 0; j < nbar; ++j) {
    // An absent column keeps the previous bar's value (the registry always binds all four).
    if (cols->open != nullptr) o = cols->open[j];
    if (cols->high != nullptr) h = cols->high[j];
    if (cols->low != nullptr) l = cols->low[j];
    if (cols->close != nullptr) c = cols->close[j];
    const double v = cdl_step(s, kTests[Row], lookback, always, o, h, l, c);
    if (cols->out[0] != nullptr) cols->out[0][j] = v;
    for (int k = 1; k < kTaMaxOutputs; ++k)
      if (cols->out[k] != nullptr) cols->out[k][j] = 0.0;
  }
  return true;
}

#define CDL_SLOTS(name, row)                                                                              \
  TaSlotRow {                                                                                             \
    name, { cdl_lookback<row>, nullptr, cdl_stream_new<row>, cdl_stream_update, cdl_stream_free,          \
            cdl_stream_clone, cdl_stream_copy, cdl_batch<row>, nullptr }                                   \
  }

const TaSlotRow kSlots[] = {
    CDL_SLOTS("CDL2CROWS", 0),
    CDL_SLOTS("CDL3BLACKCROWS", 1),
    CDL_SLOTS("CDL3INSIDE", 2),
    CDL_SLOTS("CDL3LINESTRIKE", 3),
    CDL_SLOTS("CDL3OUTSIDE", 4),
    CDL_SLOTS("CDL3STARSINSOUTH", 5),
    CDL_SLOTS("CDL3WHITESOLDIERS", 6),
    CDL_SLOTS("CDLABANDONEDBABY", 7),
    CDL_SLOTS("CDLADVANCEBLOCK", 8),
    CDL_SLOTS("CDLBELTHOLD", 9),
    CDL_SLOTS("CDLBREAKAWAY", 10),
    CDL_SLOTS("CDLCLOSINGMARUBOZU", 11),
    CDL_SLOTS("CDLCONCEALBABYSWALL", 12),
    CDL_SLOTS("CDLCOUNTERATTACK", 13),
    CDL_SLOTS("CDLDARKCLOUDCOVER", 14),
    CDL_SLOTS("CDLDOJI", 15),
    CDL_SLOTS("CDLDOJISTAR", 16),
    CDL_SLOTS("CDLDRAGONFLYDOJI", 17),
    CDL_SLOTS("CDLENGULFING", 18),
    CDL_SLOTS("CDLEVENINGDOJISTAR", 19),
    CDL_SLOTS("CDLEVENINGSTAR", 20),
    CDL_SLOTS("CDLGAPSIDESIDEWHITE", 21),
    CDL_SLOTS("CDLGRAVESTONEDOJI", 22),
    CDL_SLOTS("CDLHAMMER", 23),
    CDL_SLOTS("CDLHANGINGMAN", 24),
    CDL_SLOTS("CDLHARAMI", 25),
    CDL_SLOTS("CDLHARAMICROSS", 26),
    CDL_SLOTS("CDLHIGHWAVE", 27),
    CDL_SLOTS("CDLHIKKAKE", 28),
    CDL_SLOTS("CDLHIKKAKEMOD", 29),
    CDL_SLOTS("CDLHOMINGPIGEON", 30),
    CDL_SLOTS("CDLIDENTICAL3CROWS", 31),
    CDL_SLOTS("CDLINNECK", 32),
    CDL_SLOTS("CDLINVERTEDHAMMER", 33),
    CDL_SLOTS("CDLKICKING", 34),
    CDL_SLOTS("CDLKICKINGBYLENGTH", 35),
    CDL_SLOTS("CDLLADDERBOTTOM", 36),
    CDL_SLOTS("CDLLONGLEGGEDDOJI", 37),
    CDL_SLOTS("CDLLONGLINE", 38),
    CDL_SLOTS("CDLMARUBOZU", 39),
    CDL_SLOTS("CDLMATCHINGLOW", 40),
    CDL_SLOTS("CDLMATHOLD", 41),
    CDL_SLOTS("CDLMORNINGDOJISTAR", 42),
    CDL_SLOTS("CDLMORNINGSTAR", 43),
    CDL_SLOTS("CDLONNECK", 44),
    CDL_SLOTS("CDLPIERCING", 45),
    CDL_SLOTS("CDLRICKSHAWMAN", 46),
    CDL_SLOTS("CDLRISEFALL3METHODS", 47),
    CDL_SLOTS("CDLSEPARATINGLINES", 48),
    CDL_SLOTS("CDLSHOOTINGSTAR", 49),
    CDL_SLOTS("CDLSHORTLINE", 50),
    CDL_SLOTS("CDLSPINNINGTOP", 51),
    CDL_SLOTS("CDLSTALLEDPATTERN", 52),
    CDL_SLOTS("CDLSTICKSANDWICH", 53),
    CDL_SLOTS("CDLTAKURI", 54),
    CDL_SLOTS("CDLTASUKIGAP", 55),
    CDL_SLOTS("CDLTHRUSTING", 56),
    CDL_SLOTS("CDLTRISTAR", 57),
    CDL_SLOTS("CDLUNIQUE3RIVER", 58),
    CDL_SLOTS("CDLUPSIDEGAP2CROWS", 59),
    CDL_SLOTS("CDLXSIDEGAP3METHODS", 60),
};

#undef CDL_SLOTS

static_assert(sizeof kSlots / sizeof kSlots[0] == kCandlePatternCount);

}  // namespace

KR_TA_REGISTER_SLOTS(kSlots)

}  // namespace kr::ta::KR_NS
