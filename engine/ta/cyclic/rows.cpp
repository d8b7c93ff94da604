// Registry rows of the entries on the Hilbert, MAMA and Swiss Army Knife cores.
#include "ta/include/ta_meta.h"

namespace kr::ta {

namespace {
// Describes each entry as static data (group, description, input columns, parameters, outputs) and
// holds no computation. The registry joins a row to its slot functions by the name string, so a
// renamed row loses its slots until the slot list is renamed too. The hand-written counts must
// agree with the braced lists after them and with the slots: HT_PHASOR declares 2 outputs, and its
// record writes out[0] and out[1]. Parameter order matters as well, since a slot reads parameters
// by index: MAMA's init takes fastlimit as parameter 0 and slowlimit as parameter 1.
const TaRowMeta kRows[] = {
    {"HT_DCPERIOD", kGroupCycle, "Hilbert Transform - Dominant Cycle Period", kTaX0, kTaColClose, kTaColNone,
     0, {},
     1, {{"real", kTaOutReal}}, 2, 3, 0},
    {"HT_DCPHASE", kGroupCycle, "Hilbert Transform - Dominant Cycle Phase", kTaX0, kTaColClose, kTaColNone,
     0, {},
     1, {{"real", kTaOutReal}}, 2, 3, 0},
    {"HT_PHASOR", kGroupCycle, "Hilbert Transform - Phasor Components", kTaX0, kTaColClose, kTaColNone,
     0, {},
     2, {{"inphase", kTaOutReal}, {"quadrature", kTaOutReal}}, 2, 3, 0},
    {"HT_SINE", kGroupCycle, "Hilbert Transform - SineWave", kTaX0, kTaColClose, kTaColNone,
     0, {},
     2, {{"sine", kTaOutReal}, {"leadsine", kTaOutReal}}, 2, 3, 0},
    {"HT_TRENDMODE", kGroupCycle, "Hilbert Transform - Trend vs Cycle Mode", kTaX0, kTaColClose, kTaColNone,
     0, {},
     1, {{"integer", kTaOutInteger}}, 2, 3, 0},
    {"MSW", kGroupCycle, "Mesa Sine Wave (fixed period)", kTaX0, kTaColClose, kTaColNone,
     1, {{"period", kTaInteger, 5, 1, 100000}},
     2, {{"sine", kTaOutReal}, {"lead", kTaOutReal}}, 2, 5, 0},
    {"SWAK_2PHP", kGroupCycle, "Swiss Army Knife - Two-Pole High-Pass Filter", kTaX0, kTaColClose, kTaColNone,
     1, {{"timeperiod", kTaInteger, 20, 2, 100000}},
     1, {{"real", kTaOutReal}}, 2, 3, 0},
    {"SWAK_BP", kGroupCycle, "Swiss Army Knife - Band-Pass Filter", kTaX0, kTaColClose, kTaColNone,
     2, {{"timeperiod", kTaInteger, 20, 2, 100000}, {"delta", kTaReal, 0.1, 0, kTaRealMax}},
     1, {{"real", kTaOutReal}}, 2, 3, kTaHasCheckParams},
    {"SWAK_HP", kGroupCycle, "Swiss Army Knife - High-Pass Filter", kTaX0, kTaColClose, kTaColNone,
     1, {{"timeperiod", kTaInteger, 20, 2, 100000}},
     1, {{"real", kTaOutReal}}, 2, 3, 0},

    // The overlap studies among them.
    {"HT_TRENDLINE", kGroupOverlap, "Hilbert Transform - Instantaneous Trendline", kTaX0, kTaColClose,
     kTaColNone,
     0, {},
     1, {{"real", kTaOutReal}}, 2, 3, 0},
    {"MAMA", kGroupOverlap, "MESA Adaptive Moving Average", kTaX0, kTaColClose, kTaColNone,
     2, {{"fastlimit", kTaReal, 0.5, 0.01, 0.99}, {"slowlimit", kTaReal, 0.05, 0.01, 0.99}},
     2, {{"mama", kTaOutReal}, {"fama", kTaOutReal}}, 2, 3, 0},
    {"SWAK_BUTTER", kGroupOverlap, "Swiss Army Knife - Butterworth Filter", kTaX0, kTaColClose, kTaColNone,
     1, {{"timeperiod", kTaInteger, 20, 2, 100000}},
     1, {{"real", kTaOutReal}}, 2, 3, 0},
    {"SWAK_GAUSS", kGroupOverlap, "Swiss Army Knife - Gaussian Filter", kTaX0, kTaColClose, kTaColNone,
     1, {{"timeperiod", kTaInteger, 20, 2, 100000}},
     1, {{"real", kTaOutReal}}, 2, 3, 0},
};
}  // namespace

// A const at namespace scope has internal linkage by default, so extern is what lets other sources
// link to this list, while kRows itself stays private and is reached through the pointer. The
// count comes from the array size, 13 rows here, so an added or removed row needs no edit on this
// line.
extern const TaRowList ta_rows_cyclic = {kRows, static_cast<int32_t>(sizeof kRows / sizeof kRows[0])};

}  // namespace kr::ta
