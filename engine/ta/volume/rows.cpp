// Registry rows of this group.
#include "ta/include/ta_meta.h"

namespace kr::ta {

namespace {
// Describes the volume indicators as constant data: each row gives a name, a title, the columns
// read, the parameters and the outputs. The calculations live in the slot table of
// volume_slots.cpp, which has the same fifteen names in a different order, so the name is what
// ties a row to its step. The rows are gathered in one array and exposed through a single list at
// the end.
constexpr const char* G = kGroupVolume;
constexpr uint32_t kHLCV = kTaHigh | kTaLow | kTaClose | kTaVolume;
// For EMV and MARKETFI, whose steps never read the close.
constexpr uint32_t kHLV = kTaHigh | kTaLow | kTaVolume;
constexpr uint32_t kCV = kTaClose | kTaVolume;

// Parameter order is a contract: the steps fetch values by index, so swapping KVO's fastperiod and
// signalperiod would change its results. The counts before the parameter and output lists are
// written by hand and must match them, as KVO's 3 and 2 do. OBV compares x0 rather than the close
// field, hence its kTaX0 bit with kTaColClose beside it.
const TaRowMeta kRows[] = {
    // Money-flow volume family.
    {"AD", G, "Chaikin A/D Line", kHLCV, kTaColNone, kTaColNone,
     0, {},
     1, {{"real", kTaOutReal}}, 2, 3, 0},
    {"ADOSC", G, "Chaikin A/D Oscillator", kHLCV, kTaColNone, kTaColNone,
     2, {{"fastperiod", kTaInteger, 3, 2, 100000}, {"slowperiod", kTaInteger, 10, 2, 100000}},
     1, {{"real", kTaOutReal}}, 2, 3, 0},
    {"CMF", G, "Chaikin Money Flow", kHLCV, kTaColNone, kTaColNone,
     1, {{"timeperiod", kTaInteger, 20, 1, 100000}},
     1, {{"real", kTaOutReal}}, 2, 3, 0},

    // Smoothed volume quantities.
    {"EFI", G, "Elder's Force Index", kCV, kTaColNone, kTaColNone,
     1, {{"timeperiod", kTaInteger, 13, 1, 100000}},
     1, {{"real", kTaOutReal}}, 2, 3, 0},
    {"EMV", G, "Arms Ease of Movement", kHLV, kTaColNone, kTaColNone,
     2, {{"timeperiod", kTaInteger, 14, 1, 100000}, {"volumedivisor", kTaReal, 10000, 1e-12, kTaRealMax}},
     1, {{"real", kTaOutReal}}, 2, 3, 0},
    {"KVO", G, "Klinger Volume Oscillator", kHLCV, kTaColNone, kTaColNone,
     3, {{"fastperiod", kTaInteger, 34, 1, 100000}, {"slowperiod", kTaInteger, 55, 1, 100000},
         {"signalperiod", kTaInteger, 13, 1, 100000}},
     2, {{"kvo", kTaOutReal}, {"kvosignal", kTaOutReal}}, 2, 3, 0},
    {"PVO", G, "Percentage Volume Oscillator", kTaVolume, kTaColNone, kTaColNone,
     3, {{"fastperiod", kTaInteger, 12, 2, 100000}, {"slowperiod", kTaInteger, 26, 2, 100000},
         {"matype", kTaMatype, 1, 0, 15}},
     1, {{"real", kTaOutReal}}, 2, 3, 0},

    // Cumulative indices.
    {"NVI", G, "Negative Volume Index", kCV, kTaColNone, kTaColNone,
     0, {},
     1, {{"real", kTaOutReal}}, 2, 3, 0},
    {"OBV", G, "On Balance Volume", kTaVolume | kTaX0, kTaColClose, kTaColNone,
     0, {},
     1, {{"real", kTaOutReal}}, 0, 3, 0},
    {"PVI", G, "Positive Volume Index", kCV, kTaColNone, kTaColNone,
     0, {},
     1, {{"real", kTaOutReal}}, 2, 3, 0},
    {"PVT", G, "Price Volume Trend", kCV, kTaColNone, kTaColNone,
     0, {},
     1, {{"real", kTaOutReal}}, 2, 3, 0},

    // Exact volume ratios.
    {"MARKETFI", G, "Market Facilitation Index", kHLV, kTaColNone, kTaColNone,
     0, {},
     1, {{"real", kTaOutReal}}, 1, 3, 0},
    {"RVOL", G, "Relative Volume", kTaVolume, kTaColNone, kTaColNone,
     1, {{"timeperiod", kTaInteger, 20, 1, 100000}},
     1, {{"real", kTaOutReal}}, 1, 3, 0},
    {"VOSC", G, "Volume Oscillator", kTaVolume, kTaColNone, kTaColNone,
     2, {{"shortperiod", kTaInteger, 5, 1, 100000}, {"longperiod", kTaInteger, 10, 1, 100000}},
     1, {{"real", kTaOutReal}}, 1, 5, 0},
    {"VWAP", G, "Volume Weighted Average Price", kHLCV, kTaColNone, kTaColNone,
     0, {},
     1, {{"real", kTaOutReal}}, 1, 3, 0},
};
}  // namespace

// A const at namespace scope is otherwise local to its source file, so extern is what lets other
// sources link to it. The count follows the array, now 15, when rows are added.
extern const TaRowList ta_rows_volume = {kRows, static_cast<int32_t>(sizeof kRows / sizeof kRows[0])};

}  // namespace kr::ta
