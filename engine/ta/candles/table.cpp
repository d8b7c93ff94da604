// The candlestick table: one row per pattern, in byte order of the names; the row index is the
// pattern's identity inside the candle code.
#include "ta/include/ta_meta.h"

namespace kr::ta {

// name, description, lookback, has_penetration, penetration, always_test
extern const CandlePatternRow candle_pattern_rows[] = {
    {"CDL2CROWS", "Two Crows", 12, 0, 0.0, 0},  // 0
    {"CDL3BLACKCROWS", "Three Black Crows", 13, 0, 0.0, 0},  // 1
    {"CDL3INSIDE", "Three Inside Up/Down", 12, 0, 0.0, 0},  // 2
    {"CDL3LINESTRIKE", "Three-Line Strike", 8, 0, 0.0, 0},  // 3
    {"CDL3OUTSIDE", "Three Outside Up/Down", 3, 0, 0.0, 0},  // 4
    {"CDL3STARSINSOUTH", "Three Stars In The South", 12, 0, 0.0, 0},  // 5
    {"CDL3WHITESOLDIERS", "Three Advancing White Soldiers", 12, 0, 0.0, 0},  // 6
    {"CDLABANDONEDBABY", "Abandoned Baby", 12, 1, 0.3, 0},  // 7
    {"CDLADVANCEBLOCK", "Advance Block", 12, 0, 0.0, 0},  // 8
    {"CDLBELTHOLD", "Belt-hold", 10, 0, 0.0, 0},  // 9
    {"CDLBREAKAWAY", "Breakaway", 14, 0, 0.0, 0},  // 10
    {"CDLCLOSINGMARUBOZU", "Closing Marubozu", 10, 0, 0.0, 0},  // 11
    {"CDLCONCEALBABYSWALL", "Concealing Baby Swallow", 13, 0, 0.0, 0},  // 12
    {"CDLCOUNTERATTACK", "Counterattack", 11, 0, 0.0, 0},  // 13
    {"CDLDARKCLOUDCOVER", "Dark Cloud Cover", 11, 1, 0.5, 0},  // 14
    {"CDLDOJI", "Doji", 10, 0, 0.0, 0},  // 15
    {"CDLDOJISTAR", "Doji Star", 11, 0, 0.0, 0},  // 16
    {"CDLDRAGONFLYDOJI", "Dragonfly Doji", 10, 0, 0.0, 0},  // 17
    {"CDLENGULFING", "Engulfing Pattern", 2, 0, 0.0, 0},  // 18
    {"CDLEVENINGDOJISTAR", "Evening Doji Star", 12, 1, 0.3, 0},  // 19
    {"CDLEVENINGSTAR", "Evening Star", 12, 1, 0.3, 0},  // 20
    {"CDLGAPSIDESIDEWHITE", "Up/Down-gap side-by-side white lines", 7, 0, 0.0, 0},  // 21
    {"CDLGRAVESTONEDOJI", "Gravestone Doji", 10, 0, 0.0, 0},  // 22
    {"CDLHAMMER", "Hammer", 11, 0, 0.0, 0},  // 23
    {"CDLHANGINGMAN", "Hanging Man", 11, 0, 0.0, 0},  // 24
    {"CDLHARAMI", "Harami Pattern", 11, 0, 0.0, 0},  // 25
    {"CDLHARAMICROSS", "Harami Cross Pattern", 11, 0, 0.0, 0},  // 26
    {"CDLHIGHWAVE", "High-Wave Candle", 10, 0, 0.0, 0},  // 27
    {"CDLHIKKAKE", "Hikkake Pattern", 5, 0, 0.0, 1},  // 28
    {"CDLHIKKAKEMOD", "Modified Hikkake Pattern", 10, 0, 0.0, 1},  // 29
    {"CDLHOMINGPIGEON", "Homing Pigeon", 11, 0, 0.0, 0},  // 30
    {"CDLIDENTICAL3CROWS", "Identical Three Crows", 12, 0, 0.0, 0},  // 31
    {"CDLINNECK", "In-Neck Pattern", 11, 0, 0.0, 0},  // 32
    {"CDLINVERTEDHAMMER", "Inverted Hammer", 11, 0, 0.0, 0},  // 33
    {"CDLKICKING", "Kicking", 11, 0, 0.0, 0},  // 34
    {"CDLKICKINGBYLENGTH", "Kicking - bull/bear determined by the longer marubozu", 11, 0, 0.0, 0},  // 35
    {"CDLLADDERBOTTOM", "Ladder Bottom", 14, 0, 0.0, 0},  // 36
    {"CDLLONGLEGGEDDOJI", "Long Legged Doji", 10, 0, 0.0, 0},  // 37
    {"CDLLONGLINE", "Long Line Candle", 10, 0, 0.0, 0},  // 38
    {"CDLMARUBOZU", "Marubozu", 10, 0, 0.0, 0},  // 39
    {"CDLMATCHINGLOW", "Matching Low", 6, 0, 0.0, 0},  // 40
    {"CDLMATHOLD", "Mat Hold", 14, 1, 0.5, 0},  // 41
    {"CDLMORNINGDOJISTAR", "Morning Doji Star", 12, 1, 0.3, 0},  // 42
    {"CDLMORNINGSTAR", "Morning Star", 12, 1, 0.3, 0},  // 43
    {"CDLONNECK", "On-Neck Pattern", 11, 0, 0.0, 0},  // 44
    {"CDLPIERCING", "Piercing Pattern", 11, 0, 0.0, 0},  // 45
    {"CDLRICKSHAWMAN", "Rickshaw Man", 10, 0, 0.0, 0},  // 46
    {"CDLRISEFALL3METHODS", "Rising/Falling Three Methods", 14, 0, 0.0, 0},  // 47
    {"CDLSEPARATINGLINES", "Separating Lines", 11, 0, 0.0, 0},  // 48
    {"CDLSHOOTINGSTAR", "Shooting Star", 11, 0, 0.0, 0},  // 49
    {"CDLSHORTLINE", "Short Line Candle", 10, 0, 0.0, 0},  // 50
    {"CDLSPINNINGTOP", "Spinning Top", 10, 0, 0.0, 0},  // 51
    {"CDLSTALLEDPATTERN", "Stalled Pattern", 12, 0, 0.0, 0},  // 52
    {"CDLSTICKSANDWICH", "Stick Sandwich", 7, 0, 0.0, 0},  // 53
    {"CDLTAKURI", "Takuri (Dragonfly Doji with very long lower shadow)", 10, 0, 0.0, 0},  // 54
    {"CDLTASUKIGAP", "Tasuki Gap", 7, 0, 0.0, 0},  // 55
    {"CDLTHRUSTING", "Thrusting Pattern", 11, 0, 0.0, 0},  // 56
    {"CDLTRISTAR", "Tristar Pattern", 12, 0, 0.0, 0},  // 57
    {"CDLUNIQUE3RIVER", "Unique 3 River", 12, 0, 0.0, 0},  // 58
    {"CDLUPSIDEGAP2CROWS", "Upside Gap Two Crows", 12, 0, 0.0, 0},  // 59
    {"CDLXSIDEGAP3METHODS", "Upside/Downside Gap Three Methods", 2, 0, 0.0, 0},  // 60
};
// The count is derived from the array, so it follows when rows are added or removed. `extern` is
// needed on both definitions, since a namespace-scope const would otherwise have internal linkage
// and other source files could not link to it. Each lookback must reach the oldest bar its test
// reads, because the step function runs a test once that many bars precede the current one: row 60
// has lookback 2 and reads back to t - 2, so bar 2 is the first it tests. Rows with always_test
// set skip that guard, and their tests must cope with the earliest bars themselves.
extern const int32_t candle_pattern_row_count =
    static_cast<int32_t>(sizeof candle_pattern_rows / sizeof candle_pattern_rows[0]);

// Stops the build when a row is added or dropped here without this number being changed. It checks
// the count, not the order: the test table and the slot list in slots.cpp use the same row
// numbers, so a new pattern has to go into all three at the same index, with the later slot
// numbers shifted. Swapping rows 15 and 16 here would still compile, but the doji would then take
// lookback 11 instead of 10, and the doji star would start at bar 10 instead of 11.
static_assert(sizeof candle_pattern_rows / sizeof candle_pattern_rows[0] == 61);

}  // namespace kr::ta
