// Registry rows of the momentum entries built on one state record each (AROON, the window and
// regression oscillators, FISHER, the directional movement, ...).
#include "ta/include/ta_meta.h"

namespace kr::ta {

namespace {
// Input masks, one flag per price column, ORed so that a row can name its whole set in one field.
// A row's mask has to cover each column its record reads: FISHER forms high + low for every bar
// and touches nothing else, so its row takes this one. The directional movement rows PLUS_DM and
// MINUS_DM also stop at high and low, while the PLUS_DI and MINUS_DI rows add the close.
constexpr uint32_t kHL = kTaHigh | kTaLow;
// Rows that work on one series use none of these masks. They pass kTaX0 with kTaColClose in the
// next field, and their records read the series as x0, as CTI and FOSC do.
constexpr uint32_t kHLC = kTaHigh | kTaLow | kTaClose;
// Open and close without the range, for the two rows that list no high or low: IMI and QSTICK.
constexpr uint32_t kOC = kTaOpen | kTaClose;
// All four prices; BOP is the one row that takes it.
constexpr uint32_t kOHLC = kTaOpen | kTaHigh | kTaLow | kTaClose;
// The one mask here with volume, used by MFI alone.
constexpr uint32_t kHLCV = kTaHigh | kTaLow | kTaClose | kTaVolume;

const TaRowMeta kRows[] = {
    {"AC", kGroupMomentum, "Accelerator/Decelerator Oscillator", kHL, kTaColNone, kTaColNone,
     3, {{"fastperiod", kTaInteger, 5, 2, 100000}, {"slowperiod", kTaInteger, 34, 2, 100000},
         {"signalperiod", kTaInteger, 5, 2, 100000}},
     1, {{"real", kTaOutReal}}, 1, 3, 0},  // no optional slots (inferred)
    {"ADX", kGroupMomentum, "Average Directional Movement Index", kHLC, kTaColNone, kTaColNone,
     1, {{"timeperiod", kTaInteger, 14, 2, 100000}},
     1, {{"real", kTaOutReal}}, 2, 3, 0},
    {"ADXR", kGroupMomentum, "Average Directional Movement Index Rating", kHLC, kTaColNone, kTaColNone,
     1, {{"timeperiod", kTaInteger, 14, 2, 100000}},
     1, {{"real", kTaOutReal}}, 2, 3, 0},
    {"AO", kGroupMomentum, "Awesome Oscillator", kHL, kTaColNone, kTaColNone,
     2, {{"fastperiod", kTaInteger, 5, 2, 100000}, {"slowperiod", kTaInteger, 34, 2, 100000}},
     1, {{"real", kTaOutReal}}, 1, 3, 0},  // no optional slots (inferred)
    {"AROON", kGroupMomentum, "Aroon", kHL, kTaColNone, kTaColNone,
     1, {{"timeperiod", kTaInteger, 14, 2, 100000}},
     2, {{"aroondown", kTaOutReal}, {"aroonup", kTaOutReal}}, 1, 3, 0},
    {"AROONOSC", kGroupMomentum, "Aroon Oscillator", kHL, kTaColNone, kTaColNone,
     1, {{"timeperiod", kTaInteger, 14, 2, 100000}},
     1, {{"real", kTaOutReal}}, 1, 3, 0},
    {"BOP", kGroupMomentum, "Balance Of Power", kOHLC, kTaColNone, kTaColNone,
     0, {},
     1, {{"real", kTaOutReal}}, 1, 3, 0},
    {"CCI", kGroupMomentum, "Commodity Channel Index", kHLC, kTaColNone, kTaColNone,
     1, {{"timeperiod", kTaInteger, 14, 2, 100000}},
     1, {{"real", kTaOutReal}}, 1, 3, 0},
    {"CG", kGroupMomentum, "Center of Gravity Oscillator", kTaX0, kTaColClose, kTaColNone,
     1, {{"timeperiod", kTaInteger, 10, 2, 100000}},
     1, {{"real", kTaOutReal}}, 1, 3, 0},
    {"CHOP", kGroupMomentum, "Choppiness Index", kHLC, kTaColNone, kTaColNone,
     1, {{"timeperiod", kTaInteger, 14, 2, 100000}},
     1, {{"real", kTaOutReal}}, 2, 3, 0},
    {"CHOPTR", kGroupMomentum, "Choppiness Index (True Range Box)", kHLC, kTaColNone, kTaColNone,
     1, {{"timeperiod", kTaInteger, 14, 2, 100000}},
     1, {{"real", kTaOutReal}}, 2, 3, 0},
    {"COPPOCK", kGroupMomentum, "Coppock Curve", kTaX0, kTaColClose, kTaColNone,
     3, {{"wmaperiod", kTaInteger, 10, 1, 100000}, {"roc1period", kTaInteger, 11, 1, 100000},
         {"roc2period", kTaInteger, 14, 1, 100000}},
     1, {{"real", kTaOutReal}}, 2, 3, 0},  // no optional slots (inferred)
    {"CTI", kGroupMomentum, "Correlation Trend Indicator", kTaX0, kTaColClose, kTaColNone,
     1, {{"timeperiod", kTaInteger, 20, 2, 100000}},
     1, {{"real", kTaOutReal}}, 2, 3, 0},
    {"DPO", kGroupMomentum, "Detrended Price Oscillator", kTaX0, kTaColClose, kTaColNone,
     1, {{"timeperiod", kTaInteger, 20, 2, 100000}},
     1, {{"real", kTaOutReal}}, 1, 3, 0},
    {"DX", kGroupMomentum, "Directional Movement Index", kHLC, kTaColNone, kTaColNone,
     1, {{"timeperiod", kTaInteger, 14, 2, 100000}},
     1, {{"real", kTaOutReal}}, 2, 3, 0},
    {"ER", kGroupMomentum, "Kaufman Efficiency Ratio", kTaX0, kTaColClose, kTaColNone,
     1, {{"timeperiod", kTaInteger, 10, 2, 100000}},
     1, {{"real", kTaOutReal}}, 1, 3, 0},
    {"FISHER", kGroupMomentum, "Fisher Transform", kHL, kTaColNone, kTaColNone,
     1, {{"timeperiod", kTaInteger, 10, 2, 100000}},
     2, {{"fisher", kTaOutReal}, {"trigger", kTaOutReal}}, 2, 3, 0},
    {"FOSC", kGroupMomentum, "Forecast Oscillator", kTaX0, kTaColClose, kTaColNone,
     1, {{"timeperiod", kTaInteger, 5, 2, 100000}},
     1, {{"real", kTaOutReal}}, 1, 3, 0},
    {"FRACTAL", kGroupMomentum, "Williams Fractal", kHL, kTaColNone, kTaColNone,
     2, {{"leftbars", kTaInteger, 2, 1, 100000}, {"rightbars", kTaInteger, 2, 1, 100000}},
     2, {{"swinghigh", kTaOutInteger}, {"swinglow", kTaOutInteger}}, 0, 3, 0},
    {"IBS", kGroupMomentum, "Internal Bar Strength", kHLC, kTaColNone, kTaColNone,
     0, {},
     1, {{"real", kTaOutReal}}, 1, 3, 0},
    {"IMI", kGroupMomentum, "Intraday Momentum Index", kOC, kTaColNone, kTaColNone,
     1, {{"timeperiod", kTaInteger, 14, 2, 100000}},
     1, {{"real", kTaOutReal}}, 1, 3, 0},
    {"KST", kGroupMomentum, "Know Sure Thing (Pring)", kTaX0, kTaColClose, kTaColNone,
     9, {{"roc1period", kTaInteger, 10, 1, 100000}, {"roc2period", kTaInteger, 15, 1, 100000},
         {"roc3period", kTaInteger, 20, 1, 100000}, {"roc4period", kTaInteger, 30, 1, 100000},
         {"sma1period", kTaInteger, 10, 1, 100000}, {"sma2period", kTaInteger, 10, 1, 100000},
         {"sma3period", kTaInteger, 10, 1, 100000}, {"sma4period", kTaInteger, 15, 1, 100000},
         {"signalperiod", kTaInteger, 9, 1, 100000}},
     2, {{"kst", kTaOutReal}, {"kstsignal", kTaOutReal}}, 2, 3, 0},  // no optional slots (inferred)
    {"KSTEXT", kGroupMomentum, "Know Sure Thing with controllable MA type", kTaX0, kTaColClose, kTaColNone,
     11, {{"roc1period", kTaInteger, 10, 1, 100000}, {"roc2period", kTaInteger, 15, 1, 100000},
          {"roc3period", kTaInteger, 20, 1, 100000}, {"roc4period", kTaInteger, 30, 1, 100000},
          {"ma1period", kTaInteger, 10, 1, 100000}, {"ma2period", kTaInteger, 10, 1, 100000},
          {"ma3period", kTaInteger, 10, 1, 100000}, {"ma4period", kTaInteger, 15, 1, 100000},
          {"signalperiod", kTaInteger, 9, 1, 100000}, {"rocmatype", kTaMatype, 0, 0, 15},
          {"signalmatype", kTaMatype, 0, 0, 15}},
     2, {{"kst", kTaOutReal}, {"kstsignal", kTaOutReal}}, 2, 3, 0},  // no optional slots (inferred)
    {"MFI", kGroupMomentum, "Money Flow Index", kHLCV, kTaColNone, kTaColNone,
     1, {{"timeperiod", kTaInteger, 14, 2, 100000}},
     1, {{"real", kTaOutReal}}, 1, 3, 0},
    {"MINUS_DI", kGroupMomentum, "Minus Directional Indicator", kHLC, kTaColNone, kTaColNone,
     1, {{"timeperiod", kTaInteger, 14, 1, 100000}},
     1, {{"real", kTaOutReal}}, 2, 3, 0},
    {"MINUS_DM", kGroupMomentum, "Minus Directional Movement", kHL, kTaColNone, kTaColNone,
     1, {{"timeperiod", kTaInteger, 14, 1, 100000}},
     1, {{"real", kTaOutReal}}, 2, 3, 0},
    {"PLUS_DI", kGroupMomentum, "Plus Directional Indicator", kHLC, kTaColNone, kTaColNone,
     1, {{"timeperiod", kTaInteger, 14, 1, 100000}},
     1, {{"real", kTaOutReal}}, 2, 3, 0},
    {"PLUS_DM", kGroupMomentum, "Plus Directional Movement", kHL, kTaColNone, kTaColNone,
     1, {{"timeperiod", kTaInteger, 14, 1, 100000}},
     1, {{"real", kTaOutReal}}, 2, 3, 0},
    {"QSTICK", kGroupMomentum, "Qstick", kOC, kTaColNone, kTaColNone,
     1, {{"timeperiod", kTaInteger, 10, 1, 100000}},
     1, {{"real", kTaOutReal}}, 1, 3, 0},
    // Description inferred from the name the entry goes by; batch_fast absent (inferred).
    {"SQZMOM", kGroupMomentum, "Squeeze Momentum and Level", kHLC, kTaColNone, kTaColNone,
     6, {{"bbperiod", kTaInteger, 20, 2, 100000}, {"nbdev", kTaReal, 2, 0, kTaRealMax},
         {"kcperiod", kTaInteger, 20, 2, 100000}, {"factorwide", kTaReal, 2, 0, kTaRealMax},
         {"factornormal", kTaReal, 1.5, 0, kTaRealMax}, {"factornarrow", kTaReal, 1, 0, kTaRealMax}},
     2, {{"momentum", kTaOutReal}, {"squeeze", kTaOutInteger}}, 1, 3, kTaHasCheckParams},
    {"TSI", kGroupMomentum, "True Strength Index", kTaX0, kTaColClose, kTaColNone,
     2, {{"firstperiod", kTaInteger, 25, 2, 100000}, {"secondperiod", kTaInteger, 13, 2, 100000}},
     1, {{"real", kTaOutReal}}, 2, 3, 0},  // no optional slots (inferred)
    {"ULTOSC", kGroupMomentum, "Ultimate Oscillator", kHLC, kTaColNone, kTaColNone,
     3, {{"timeperiod1", kTaInteger, 7, 1, 100000}, {"timeperiod2", kTaInteger, 14, 1, 100000},
         {"timeperiod3", kTaInteger, 28, 1, 100000}},
     1, {{"real", kTaOutReal}}, 2, 3, 0},
    {"VHF", kGroupMomentum, "Vertical Horizontal Filter", kTaX0, kTaColClose, kTaColNone,
     1, {{"timeperiod", kTaInteger, 28, 2, 100000}},
     1, {{"real", kTaOutReal}}, 1, 3, 0},
    {"VORTEX", kGroupMomentum, "Vortex Indicator", kHLC, kTaColNone, kTaColNone,
     1, {{"timeperiod", kTaInteger, 14, 1, 100000}},
     2, {{"plusvi", kTaOutReal}, {"minusvi", kTaOutReal}}, 1, 3, 0},
    {"WAVETREND", kGroupMomentum, "WaveTrend Oscillator", kHLC, kTaColNone, kTaColNone,
     3, {{"channelperiod", kTaInteger, 10, 2, 100000}, {"averageperiod", kTaInteger, 21, 1, 100000},
         {"signalperiod", kTaInteger, 4, 1, 100000}},
     2, {{"wt1", kTaOutReal}, {"wt2", kTaOutReal}}, 2, 3, 0},  // no optional slots (inferred)
};
}  // namespace

// A const object at namespace scope has internal linkage by default, so extern is what lets other
// translation units link to this list; kRows itself stays private to this one and is reached
// through the pointer. The length comes from the array's size, so a new row is counted without an
// edit here.
extern const TaRowList ta_rows_momentum = {kRows, static_cast<int32_t>(sizeof kRows / sizeof kRows[0])};

}  // namespace kr::ta
