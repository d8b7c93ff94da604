// Registry rows of this group.
#include "ta/include/ta_meta.h"

namespace kr::ta {

namespace {
// The outputs stand in the order IvrankState::update writes them, rank in out[0] and percentile in
// out[1].
const TaRowMeta kRows[] = {
    {"IVRANK", kGroupOptions, "Implied volatility rank and percentile", kTaReal0, kTaColNone, kTaColNone,
     1, {{"timeperiod", kTaInteger, 252, 2, 100000}},
     2, {{"rank", kTaOutReal}, {"percentile", kTaOutReal}}, 1, 17, 0},
};
}  // namespace

// Without extern this const would have internal linkage, and other sources could not link to it.
extern const TaRowList ta_rows_options = {kRows, static_cast<int32_t>(sizeof kRows / sizeof kRows[0])};

}  // namespace kr::ta
