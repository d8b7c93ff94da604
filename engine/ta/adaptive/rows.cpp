// Registry rows of the adaptive averages and the zig zag.
#include "ta/include/ta_meta.h"

namespace kr::ta {

namespace {
// Input mask shared by the rows whose averages read the high and low columns instead of a single
// price column.
constexpr uint32_t kHL = kTaHigh | kTaLow;

// Parameter order matters: the cores read parameters by position, so VIDYA's cmoperiod must stay
// at index 1. ALMA's sigma starts above zero because its square is a divisor. FRAMA's range still
// admits odd periods such as 17, which its parameter check rejects.
const TaRowMeta kRows[] = {
    {"ALMA", kGroupOverlap, "Arnaud Legoux Moving Average", kTaX0, kTaColClose, kTaColNone,
     3, {{"timeperiod", kTaInteger, 9, 1, 100000}, {"sigma", kTaReal, 6, 1e-12, kTaRealMax},
         {"offset", kTaReal, 0.85, 0, 1}},
     1, {{"real", kTaOutReal}}, 2, 3, 0},
    {"FRAMA", kGroupOverlap, "Fractal Adaptive Moving Average", kHL, kTaColNone, kTaColNone,
     1, {{"timeperiod", kTaInteger, 16, 2, 100000}},
     1, {{"real", kTaOutReal}}, 2, 3, kTaHasCheckParams},
    {"MCGD", kGroupOverlap, "McGinley Dynamic", kTaX0, kTaColClose, kTaColNone,
     1, {{"timeperiod", kTaInteger, 14, 1, 100000}},
     1, {{"real", kTaOutReal}}, 2, 3, 0},
    {"VIDYA", kGroupOverlap, "Variable Index Dynamic Average", kTaX0, kTaColClose, kTaColNone,
     2, {{"timeperiod", kTaInteger, 12, 1, 100000}, {"cmoperiod", kTaInteger, 9, 1, 100000}},
     1, {{"real", kTaOutReal}}, 2, 3, 0},
    {"ZIGZAG", kGroupOverlap, "Zig Zag", kHL, kTaColNone, kTaColNone,
     2, {{"sensitivity", kTaReal, 5, 0, 100}, {"mintrendlength", kTaInteger, 1, 1, 100000}},
     3, {{"zigzag", kTaOutReal}, {"trend", kTaOutInteger}, {"pivotidx", kTaOutInteger}}, 0, 3, 0},
};
}  // namespace

// A namespace-scope const has internal linkage by default, so extern is what lets other sources
// link to this list. The count follows the array's size.
extern const TaRowList ta_rows_adaptive = {kRows, static_cast<int32_t>(sizeof kRows / sizeof kRows[0])};

}  // namespace kr::ta
