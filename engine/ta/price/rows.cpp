// Registry rows of this group.
#include "ta/include/ta_meta.h"

namespace kr::ta {

namespace {
// Describes the six price functions as constant data, with their inputs, parameters and outputs,
// and exposes the table as one list. The names are the same strings the slot tables register.
constexpr TaOutputSpec kReal = {"real", kTaOutReal};
// Order matters within a row: AVGDEV reads its period as parameter 0, and HA's outputs follow
// out[0] to out[3].
const TaRowMeta kRows[] = {
    {"AVGDEV", kGroupPrice, "Average Deviation", kTaX0, kTaColClose, kTaColNone, 1,
     {{"timeperiod", kTaInteger, 14, 2, 100000}}, 1, {kReal}, 1, 3, 0},
    {"AVGPRICE", kGroupPrice, "Average Price", kTaOpen | kTaHigh | kTaLow | kTaClose, kTaColNone, kTaColNone, 0,
     {}, 1, {kReal}, 1, 3, 0},
    {"HA", kGroupPrice, "Heikin-Ashi Candles", kTaOpen | kTaHigh | kTaLow | kTaClose, kTaColNone, kTaColNone, 0,
     {}, 4, {{"haopen", kTaOutReal}, {"hahigh", kTaOutReal}, {"halow", kTaOutReal}, {"haclose", kTaOutReal}}, 2, 3, 0},
    {"MEDPRICE", kGroupPrice, "Median Price", kTaHigh | kTaLow, kTaColNone, kTaColNone, 0, {}, 1, {kReal}, 1, 3, 0},
    {"TYPPRICE", kGroupPrice, "Typical Price", kTaHigh | kTaLow | kTaClose, kTaColNone, kTaColNone, 0, {}, 1,
     {kReal}, 1, 3, 0},
    {"WCLPRICE", kGroupPrice, "Weighted Close Price", kTaHigh | kTaLow | kTaClose, kTaColNone, kTaColNone, 0, {},
     1, {kReal}, 1, 3, 0},
};
}  // namespace

// A const at namespace scope is internal by default, so extern is needed for other sources to link
// to it.
extern const TaRowList ta_rows_price = {kRows, static_cast<int32_t>(sizeof kRows / sizeof kRows[0])};

}  // namespace kr::ta
