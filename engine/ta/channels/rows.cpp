// Registry rows of the channels, bands, parabolic SAR and stops.
#include "ta/include/ta_meta.h"

namespace kr::ta {

namespace {
// Describes the channel, band, parabolic SAR and stop functions as constant data: each row gives a
// function's name, group, title, input columns, parameters and outputs. The rows hold no
// calculation; kernels such as those in sar.cpp and stops.cpp register their slots under the same
// names. The two sides also share positions, since a kernel reads its parameters and writes its
// outputs by index, so a row and its kernel have to change together.
constexpr uint32_t kHL = kTaHigh | kTaLow;
// Close is needed by SUPERTREND and CKSP because their true range measures each bar against the
// previous close; SAR and SAREXT step from high and low alone.
constexpr uint32_t kHLC = kTaHigh | kTaLow | kTaClose;

// Parameter order is part of the contract. CKSP's lookback adds parameters 0 and 2 and subtracts
// 1, so the defaults 10 and 9 give 18; swapping multiplier and stopperiod would break it. SAREXT
// takes startvalue and offsetonreverse from slots 0 and 1 and its six acceleration factors from
// slots 2 to 7. Outputs are positional too: SUPERTREND writes its line to output 0 and its trend
// to output 1, as 1 or -1, with 0 during warm-up.
const TaRowMeta kRows[] = {
    {"ACCBANDS", kGroupOverlap, "Acceleration Bands", kHLC, kTaColNone, kTaColNone,
     1, {{"timeperiod", kTaInteger, 20, 2, 100000}},
     3, {{"upperband", kTaOutReal}, {"middleband", kTaOutReal}, {"lowerband", kTaOutReal}}, 2, 3, 0},
    // No optional slots (inferred).
    {"BBANDS", kGroupOverlap, "Bollinger Bands", kTaX0, kTaColClose, kTaColNone,
     4, {{"timeperiod", kTaInteger, 20, 2, 100000}, {"nbdevup", kTaReal, 2, -kTaRealMax, kTaRealMax},
         {"nbdevdn", kTaReal, 2, -kTaRealMax, kTaRealMax}, {"matype", kTaMatype, 0, 0, 15}},
     3, {{"upperband", kTaOutReal}, {"middleband", kTaOutReal}, {"lowerband", kTaOutReal}}, 2, 3, 0},
    {"CKSP", kGroupOverlap, "Chande Kroll Stop", kHLC, kTaColNone, kTaColNone,
     3, {{"timeperiod", kTaInteger, 10, 1, 100000}, {"multiplier", kTaReal, 1, -kTaRealMax, kTaRealMax},
         {"stopperiod", kTaInteger, 9, 1, 100000}},
     2, {{"highstop", kTaOutReal}, {"lowstop", kTaOutReal}}, 2, 3, 0},  // no optional slots (inferred)
    {"DONCHIAN", kGroupOverlap, "Donchian Channels", kHL, kTaColNone, kTaColNone,
     1, {{"timeperiod", kTaInteger, 20, 1, 100000}},
     3, {{"upperband", kTaOutReal}, {"middleband", kTaOutReal}, {"lowerband", kTaOutReal}}, 1, 3,
     kTaHasBatchFast},
    {"ICHIMOKU", kGroupOverlap, "Ichimoku Kinko Hyo", kHL, kTaColNone, kTaColNone,
     3, {{"tenkanperiod", kTaInteger, 9, 1, 100000}, {"kijunperiod", kTaInteger, 26, 1, 100000},
         {"senkoubperiod", kTaInteger, 52, 1, 100000}},
     4, {{"tenkansen", kTaOutReal}, {"kijunsen", kTaOutReal}, {"senkouspana", kTaOutReal},
         {"senkouspanb", kTaOutReal}}, 1, 3, 0},  // no optional slots (inferred)
    // No optional slots (inferred).
    {"KC", kGroupOverlap, "Keltner Channels", kHLC, kTaColNone, kTaColNone,
     3, {{"timeperiod", kTaInteger, 20, 1, 100000}, {"atrperiod", kTaInteger, 10, 1, 100000},
         {"nbdev", kTaReal, 2, -kTaRealMax, kTaRealMax}},
     3, {{"upperband", kTaOutReal}, {"middleband", kTaOutReal}, {"lowerband", kTaOutReal}}, 2, 3, 0},
    {"MIDPOINT", kGroupOverlap, "MidPoint over period", kTaX0, kTaColClose, kTaColNone,
     1, {{"timeperiod", kTaInteger, 14, 2, 100000}},
     1, {{"real", kTaOutReal}}, 1, 3, kTaHasBatchFast},
    {"MIDPRICE", kGroupOverlap, "Midpoint Price over period", kHL, kTaColNone, kTaColNone,
     1, {{"timeperiod", kTaInteger, 14, 2, 100000}},
     1, {{"real", kTaOutReal}}, 1, 3, kTaHasBatchFast},
    {"SAR", kGroupOverlap, "Parabolic SAR", kHL, kTaColNone, kTaColNone,
     2, {{"acceleration", kTaReal, 0.02, 0, kTaRealMax}, {"maximum", kTaReal, 0.2, 0, kTaRealMax}},
     1, {{"real", kTaOutReal}}, 2, 3, kTaHasCheckParams},
    {"SAREXT", kGroupOverlap, "Parabolic SAR - Extended", kHL, kTaColNone, kTaColNone,
     8, {{"startvalue", kTaReal, 0, -kTaRealMax, kTaRealMax},
         {"offsetonreverse", kTaReal, 0, 0, kTaRealMax},
         {"accelerationinitlong", kTaReal, 0.02, 0, kTaRealMax},
         {"accelerationlong", kTaReal, 0.02, 0, kTaRealMax},
         {"accelerationmaxlong", kTaReal, 0.2, 0, kTaRealMax},
         {"accelerationinitshort", kTaReal, 0.02, 0, kTaRealMax},
         {"accelerationshort", kTaReal, 0.02, 0, kTaRealMax},
         {"accelerationmaxshort", kTaReal, 0.2, 0, kTaRealMax}},
     1, {{"real", kTaOutReal}}, 2, 3, kTaHasCheckParams},
    {"SUPERTREND", kGroupOverlap, "SuperTrend", kHLC, kTaColNone, kTaColNone,
     2, {{"timeperiod", kTaInteger, 10, 1, 100000}, {"multiplier", kTaReal, 3, -kTaRealMax, kTaRealMax}},
     2, {{"supertrend", kTaOutReal}, {"trend", kTaOutInteger}}, 2, 3, 0},  // no optional slots (inferred)
};
}  // namespace

// A namespace-scope const has internal linkage by default, so extern is what lets other
// translation units link to this list. The count comes from the array's size and follows when rows
// are added or removed.
extern const TaRowList ta_rows_channels = {kRows, static_cast<int32_t>(sizeof kRows / sizeof kRows[0])};

}  // namespace kr::ta
