// Registry rows of the price-change, gain-loss and swing-index entries and STOCHRSI.
#include "ta/include/ta_meta.h"

namespace kr::ta {

namespace {
// Column flags ORed into one input mask, for entries that read the bar's range and close but never
// its open: ERI and WAD.
constexpr uint32_t kHLC = kTaHigh | kTaLow | kTaClose;
// The same mask with the open added, for the two swing-index entries, ASI and SI.
constexpr uint32_t kOHLC = kTaOpen | kTaHigh | kTaLow | kTaClose;

// Within a row, each count stands before its braced list and must be changed with it. Parameters
// are read by position, not by name: STOCHRSI's state takes index 0 as the RSI period, 1 as the
// fastk window, 2 as the fastd period and 3 as the average's type, so reordering them here would
// silently swap their meaning. With the defaults 14 and 5, its first fastk falls on bar 14 + 5 - 1
// = 18, counting from 0. Outputs are positional too, fastk in column 0 and fastd in column 1. A
// parameter's numbers are default, minimum and maximum; the minimum of 1 for MOM and the ROC
// family keeps the lagged tick strictly earlier than the current one.
const TaRowMeta kRows[] = {
    {"ASI", kGroupMomentum, "Wilder Accumulative Swing Index", kOHLC, kTaColNone, kTaColNone,
     1, {{"limitmove", kTaReal, 3, 1e-12, kTaRealMax}},
     1, {{"real", kTaOutReal}}, 2, 3, 0},
    {"CMO", kGroupMomentum, "Chande Momentum Oscillator", kTaX0, kTaColClose, kTaColNone,
     1, {{"timeperiod", kTaInteger, 14, 2, 100000}},
     1, {{"real", kTaOutReal}}, 2, 3, 0},
    {"CMOU", kGroupMomentum, "Chande Momentum Oscillator (Unsmoothed)", kTaX0, kTaColClose, kTaColNone,
     1, {{"timeperiod", kTaInteger, 14, 2, 100000}},
     1, {{"real", kTaOutReal}}, 1, 3, 0},
    {"CRSI", kGroupMomentum, "Connors Relative Strength Index", kTaX0, kTaColClose, kTaColNone,
     3, {{"timeperiod", kTaInteger, 3, 2, 100000}, {"streakperiod", kTaInteger, 2, 2, 100000},
         {"rankperiod", kTaInteger, 100, 2, 100000}},
     1, {{"real", kTaOutReal}}, 2, 3, 0},
    {"DOSC", kGroupMomentum, "Derivative Oscillator", kTaX0, kTaColClose, kTaColNone,
     4, {{"timeperiod", kTaInteger, 14, 2, 100000}, {"firstperiod", kTaInteger, 5, 2, 100000},
         {"secondperiod", kTaInteger, 3, 2, 100000}, {"signalperiod", kTaInteger, 9, 2, 100000}},
     1, {{"real", kTaOutReal}}, 2, 3, 0},
    {"ERI", kGroupMomentum, "Elder Ray Index (Bull Power / Bear Power)", kHLC, kTaColNone, kTaColNone,
     1, {{"timeperiod", kTaInteger, 13, 1, 100000}},
     2, {{"bullpower", kTaOutReal}, {"bearpower", kTaOutReal}}, 2, 3, 0},
    {"MOM", kGroupMomentum, "Momentum", kTaX0, kTaColClose, kTaColNone,
     1, {{"timeperiod", kTaInteger, 10, 1, 100000}},
     1, {{"real", kTaOutReal}}, 1, 3, 0},
    {"ROC", kGroupMomentum, "Rate of change : ((price/prevPrice)-1)*100", kTaX0, kTaColClose, kTaColNone,
     1, {{"timeperiod", kTaInteger, 10, 1, 100000}},
     1, {{"real", kTaOutReal}}, 1, 3, 0},
    {"ROCP", kGroupMomentum, "Rate of change Percentage: (price-prevPrice)/prevPrice", kTaX0, kTaColClose,
     kTaColNone,
     1, {{"timeperiod", kTaInteger, 10, 1, 100000}},
     1, {{"real", kTaOutReal}}, 1, 3, 0},
    {"ROCR", kGroupMomentum, "Rate of change ratio: (price/prevPrice)", kTaX0, kTaColClose, kTaColNone,
     1, {{"timeperiod", kTaInteger, 10, 1, 100000}},
     1, {{"real", kTaOutReal}}, 1, 3, 0},
    {"ROCR100", kGroupMomentum, "Rate of change ratio 100 scale: (price/prevPrice)*100", kTaX0, kTaColClose,
     kTaColNone,
     1, {{"timeperiod", kTaInteger, 10, 1, 100000}},
     1, {{"real", kTaOutReal}}, 1, 3, 0},
    {"RSI", kGroupMomentum, "Relative Strength Index", kTaX0, kTaColClose, kTaColNone,
     1, {{"timeperiod", kTaInteger, 14, 2, 100000}},
     1, {{"real", kTaOutReal}}, 2, 3, 0},
    {"SI", kGroupMomentum, "Wilder Swing Index", kOHLC, kTaColNone, kTaColNone,
     1, {{"limitmove", kTaReal, 3, 1e-12, kTaRealMax}},
     1, {{"real", kTaOutReal}}, 1, 3, 0},
    {"STOCHRSI", kGroupMomentum, "Stochastic Relative Strength Index", kTaX0, kTaColClose, kTaColNone,
     4, {{"timeperiod", kTaInteger, 14, 2, 100000}, {"fastk_period", kTaInteger, 5, 1, 100000},
         {"fastd_period", kTaInteger, 3, 1, 100000}, {"fastd_matype", kTaMatype, 0, 0, 15}},
     2, {{"fastk", kTaOutReal}, {"fastd", kTaOutReal}}, 2, 3, 0},
    {"WAD", kGroupMomentum, "Williams' Accumulation/Distribution", kHLC, kTaColNone, kTaColNone,
     0, {},
     1, {{"real", kTaOutReal}}, 1, 3, 0},
};
}  // namespace

// A const object at namespace scope has internal linkage by default, so extern is what lets other
// translation units link to this list, while kRows itself stays private to the unnamed namespace.
// The row count is computed from the array's size, so adding or removing a row needs no edit here.
extern const TaRowList ta_rows_change = {kRows, static_cast<int32_t>(sizeof kRows / sizeof kRows[0])};

}  // namespace kr::ta
