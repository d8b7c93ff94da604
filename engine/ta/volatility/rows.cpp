// Registry rows of this group.
#include "ta/include/ta_meta.h"

namespace kr::ta {

namespace {
// Second field of every row below, including the rows that band_row and rvi_row build, so the
// whole table stays in one group.
constexpr const char* G = kGroupVolatility;
// Masks are or-ed from one bit per bar column and should cover what the row's step reads: ADR's
// step takes only high and low.
constexpr uint32_t kHL = kTaHigh | kTaLow;
constexpr uint32_t kHLC = kTaHigh | kTaLow | kTaClose;
constexpr uint32_t kOHLC = kTaOpen | kTaHigh | kTaLow | kTaClose;

// BBW and PERCENTB take the parameters of BBANDS.
constexpr TaRowMeta band_row(const char* name, const char* description) {
  // The leading 4 must equal the number of parameter entries after it. Each entry gives name,
  // type, default, lowest and highest value.
  return {name, G, description, kTaX0, kTaColClose, kTaColNone,
          4, {{"timeperiod", kTaInteger, 20, 2, 100000},
              {"nbdevup", kTaReal, 2.0, -kTaRealMax, kTaRealMax},
              {"nbdevdn", kTaReal, 2.0, -kTaRealMax, kTaRealMax},
              {"matype", kTaMatype, 0, 0, 15}},
          1, {{"real", kTaOutReal}}, 2, 3, 0};
}

// RVI on one column and RVIR on highs and lows share their parameters.
constexpr TaRowMeta rvi_row(const char* name, const char* description, uint32_t mask, int32_t x0) {
  // Order matters: rvi_half_init takes the Wilder period from timeperiod and reads stddevperiod by
  // index 1. The defaults give rvi_lookback 14 + 10 - 2 = 22. A one-bar deviation window would
  // have zero variance and pin the index at 50, hence the minimum of 2.
  return {name, G, description, mask, x0, kTaColNone,
          2, {{"timeperiod", kTaInteger, 14, 1, 100000}, {"stddevperiod", kTaInteger, 10, 2, 100000}},
          1, {{"real", kTaOutReal}}, 2, 3, 0};
}

// Bounds here carry assumptions of the numeric code: VOLATILITY's minimum period of 2 gives the
// n^2 >= 4 that volatility_value_lanes relies on, and ADR's maximum of 100000 is the window its
// 128-bit sum is sized for.
const TaRowMeta kRows[] = {
    {"ADR", G, "Average Day Range", kHL, kTaColNone, kTaColNone,
     1, {{"timeperiod", kTaInteger, 14, 1, 100000}},
     1, {{"real", kTaOutReal}}, 1, 3, 0},

    // True range and its Wilder average.
    {"ATR", G, "Average True Range", kHLC, kTaColNone, kTaColNone,
     1, {{"timeperiod", kTaInteger, 14, 1, 100000}},
     1, {{"real", kTaOutReal}}, 2, 3, 0},
    {"NATR", G, "Normalized Average True Range", kHLC, kTaColNone, kTaColNone,
     1, {{"timeperiod", kTaInteger, 14, 1, 100000}},
     1, {{"real", kTaOutReal}}, 2, 3, 0},
    {"TRANGE", G, "True Range", kHLC, kTaColNone, kTaColNone,
     0, {},
     1, {{"real", kTaOutReal}}, 1, 3, 0},

    // Bollinger band derivatives.
    band_row("BBW", "Bollinger BandWidth"),
    band_row("PERCENTB", "Bollinger Bands %B"),

    // Averages of the bar range.
    {"CVI", G, "Chaikin's Volatility", kHL, kTaColNone, kTaColNone,
     2, {{"timeperiod", kTaInteger, 10, 1, 100000}, {"rocperiod", kTaInteger, 10, 1, 100000}},
     1, {{"real", kTaOutReal}}, 2, 3, 0},
    {"MASSI", G, "Mass Index", kHL, kTaColNone, kTaColNone,
     2, {{"fastperiod", kTaInteger, 9, 1, 100000}, {"slowperiod", kTaInteger, 25, 1, 100000}},
     1, {{"real", kTaOutReal}}, 2, 3, 0},

    {"ROGERSSATCHELL", G, "Rogers-Satchell Volatility", kOHLC, kTaColNone, kTaColNone,
     2, {{"timeperiod", kTaInteger, 10, 1, 100000}, {"annualization", kTaReal, 252.0, 0, kTaRealMax}},
     1, {{"real", kTaOutReal}}, 2, 3, 0},

    // Relative volatility index on one column and on highs and lows.
    rvi_row("RVI", "Relative Volatility Index", kTaX0, kTaColClose),
    rvi_row("RVIR", "Relative Volatility Index, refined high/low form", kHL, kTaColNone),

    {"VOLATILITY", G, "Annualized Historical Volatility", kTaX0, kTaColClose, kTaColNone,
     1, {{"timeperiod", kTaInteger, 20, 2, 100000}},
     1, {{"real", kTaOutReal}}, 2, 5, 0},
};
}  // namespace

// A namespace-scope const has internal linkage by default, so extern is needed for other
// translation units to link to the list. The count follows the array when rows are added.
extern const TaRowList ta_rows_volatility = {kRows, static_cast<int32_t>(sizeof kRows / sizeof kRows[0])};

}  // namespace kr::ta
