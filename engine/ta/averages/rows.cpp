// Registry rows of the moving averages.
#include "ta/include/ta_meta.h"

namespace kr::ta {

namespace {
// Each row describes one average as plain data: the columns it reads, then its parameters and
// outputs, each list preceded by a handwritten count that must change with it. A parameter gives
// its default, least and greatest value, so DEMA's period is 30 within 2 to 100000. Parameter
// order matters, because the MA and MAVP code reads them by position: matype is index 1 for MA but
// 2 for MAVP. The 100000 cap also supports the overflow bounds of MAVP's batch sums. Separate
// ranges cannot express minperiod <= maxperiod, which MAVP's own parameter check tests.
const TaRowMeta kRows[] = {
    {"DEMA", kGroupOverlap, "Double Exponential Moving Average", kTaX0, kTaColClose, kTaColNone,
     1, {{"timeperiod", kTaInteger, 30, 2, 100000}},
     1, {{"real", kTaOutReal}}, 2, 3, 0},
    {"EMA", kGroupOverlap, "Exponential Moving Average", kTaX0, kTaColClose, kTaColNone,
     1, {{"timeperiod", kTaInteger, 30, 2, 100000}},
     1, {{"real", kTaOutReal}}, 2, 3, 0},
    {"HMA", kGroupOverlap, "Hull Moving Average", kTaX0, kTaColClose, kTaColNone,
     1, {{"timeperiod", kTaInteger, 20, 1, 100000}},
     1, {{"real", kTaOutReal}}, 2, 3, 0},
    {"KAMA", kGroupOverlap, "Kaufman Adaptive Moving Average", kTaX0, kTaColClose, kTaColNone,
     1, {{"timeperiod", kTaInteger, 30, 2, 100000}},
     1, {{"real", kTaOutReal}}, 2, 3, 0},
    {"MA", kGroupOverlap, "Moving average", kTaX0, kTaColClose, kTaColNone,
     2, {{"timeperiod", kTaInteger, 30, 1, 100000}, {"matype", kTaMatype, 0, 0, 15}},
     1, {{"real", kTaOutReal}}, 2, 3, kTaHasCheckParams},
    {"MAVP", kGroupOverlap, "Moving average with variable period", kTaPeriods | kTaX0, kTaColClose, kTaColNone,
     3, {{"minperiod", kTaInteger, 2, 2, 100000}, {"maxperiod", kTaInteger, 30, 2, 100000},
         {"matype", kTaMatype, 0, 0, 15}},
     1, {{"real", kTaOutReal}}, 2, 3, kTaHasCheckParams},
    {"RMA", kGroupOverlap, "Wilder's Smoothed Moving Average", kTaX0, kTaColClose, kTaColNone,
     1, {{"timeperiod", kTaInteger, 30, 1, 100000}},
     1, {{"real", kTaOutReal}}, 2, 3, 0},
    {"SMA", kGroupOverlap, "Simple Moving Average", kTaX0, kTaColClose, kTaColNone,
     1, {{"timeperiod", kTaInteger, 30, 2, 100000}},
     1, {{"real", kTaOutReal}}, 1, 3, 0},
    {"T3", kGroupOverlap, "Triple Exponential Moving Average (T3)", kTaX0, kTaColClose, kTaColNone,
     2, {{"timeperiod", kTaInteger, 5, 2, 100000}, {"vfactor", kTaReal, 0.7, 0, 1}},
     1, {{"real", kTaOutReal}}, 2, 3, 0},
    {"TEMA", kGroupOverlap, "Triple Exponential Moving Average", kTaX0, kTaColClose, kTaColNone,
     1, {{"timeperiod", kTaInteger, 30, 2, 100000}},
     1, {{"real", kTaOutReal}}, 2, 3, 0},
    {"TRIMA", kGroupOverlap, "Triangular Moving Average", kTaX0, kTaColClose, kTaColNone,
     1, {{"timeperiod", kTaInteger, 30, 2, 100000}},
     1, {{"real", kTaOutReal}}, 1, 3, 0},
    {"VWMA", kGroupOverlap, "Volume Weighted Moving Average", kTaVolume | kTaX0, kTaColClose, kTaColNone,
     1, {{"timeperiod", kTaInteger, 30, 1, 100000}},
     1, {{"real", kTaOutReal}}, 1, 3, 0},
    {"WMA", kGroupOverlap, "Weighted Moving Average", kTaX0, kTaColClose, kTaColNone,
     1, {{"timeperiod", kTaInteger, 30, 2, 100000}},
     1, {{"real", kTaOutReal}}, 1, 3, 0},
    {"ZLEMA", kGroupOverlap, "Zero-Lag Exponential Moving Average", kTaX0, kTaColClose, kTaColNone,
     1, {{"timeperiod", kTaInteger, 30, 1, 100000}},
     1, {{"real", kTaOutReal}}, 2, 3, 0},
};
}  // namespace

// A const object at namespace scope has internal linkage by default, so extern is what lets other
// source files link to this list while kRows itself stays private. The list holds a pointer to the
// rows, not a copy, and kRows has static storage, so the pointer stays good for the whole run. The
// count comes from the array's size, 14 rows at present, and follows when a row is added or
// removed.
extern const TaRowList ta_rows_averages = {kRows, static_cast<int32_t>(sizeof kRows / sizeof kRows[0])};

}  // namespace kr::ta
