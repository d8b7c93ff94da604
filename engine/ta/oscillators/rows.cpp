// Registry rows of the MACD family, TRIX, the stochastics, SMI, PSO and STC.
#include "ta/include/ta_meta.h"

namespace kr::ta {

namespace {
// Input mask shared by the rows that read a bar's high, low and close, such as SMI and PSO, whose
// group kernels refuse a call when one of these columns is missing. Rows on a single series use
// kTaX0 and name kTaColClose instead.
constexpr uint32_t kHLC = kTaHigh | kTaLow | kTaClose;

// Parameter order is a contract with the kernels, which read by position: SmiState::init takes
// timeperiod, fastperiod, slowperiod and signalperiod as indices 0 to 3, so reordering a row would
// silently swap periods. The number before each braced list is its length and must change with it;
// the output count must also match the kernel's, as the 3 in TaRecordSlots<MacdState, 3> does for
// MACD. The numbers in a parameter are its default, minimum and maximum. A signalperiod of 1 is
// allowed for MACD: alpha is 2/2 and decay 0/2, so the signal equals the line. The upper bound of
// 100000 keeps the int32 lookback sums far from overflow.
const TaRowMeta kRows[] = {
    {"APO", kGroupMomentum, "Absolute Price Oscillator", kTaX0, kTaColClose, kTaColNone,
     3, {{"fastperiod", kTaInteger, 12, 2, 100000}, {"slowperiod", kTaInteger, 26, 2, 100000},
         {"matype", kTaMatype, 1, 0, 15}},
     1, {{"real", kTaOutReal}}, 2, 3, 0},
    {"KDJ", kGroupMomentum, "KDJ Stochastic", kHLC, kTaColNone, kTaColNone,
     5, {{"fastk_period", kTaInteger, 9, 1, 100000}, {"slowk_period", kTaInteger, 3, 1, 100000},
         {"slowk_matype", kTaMatype, 13, 0, 15}, {"slowd_period", kTaInteger, 3, 1, 100000},
         {"slowd_matype", kTaMatype, 13, 0, 15}},
     3, {{"k", kTaOutReal}, {"d", kTaOutReal}, {"j", kTaOutReal}}, 2, 3, 0},
    {"MACD", kGroupMomentum, "Moving Average Convergence/Divergence", kTaX0, kTaColClose, kTaColNone,
     3, {{"fastperiod", kTaInteger, 12, 2, 100000}, {"slowperiod", kTaInteger, 26, 2, 100000},
         {"signalperiod", kTaInteger, 9, 1, 100000}},
     3, {{"macd", kTaOutReal}, {"macdsignal", kTaOutReal}, {"macdhist", kTaOutReal}}, 2, 3, 0},
    {"MACDEXT", kGroupMomentum, "MACD with controllable MA type", kTaX0, kTaColClose, kTaColNone,
     6, {{"fastperiod", kTaInteger, 12, 2, 100000}, {"fastmatype", kTaMatype, 0, 0, 15},
         {"slowperiod", kTaInteger, 26, 2, 100000}, {"slowmatype", kTaMatype, 0, 0, 15},
         {"signalperiod", kTaInteger, 9, 1, 100000}, {"signalmatype", kTaMatype, 0, 0, 15}},
     3, {{"macd", kTaOutReal}, {"macdsignal", kTaOutReal}, {"macdhist", kTaOutReal}}, 2, 3, 0},
    {"MACDFIX", kGroupMomentum, "Moving Average Convergence/Divergence Fix 12/26", kTaX0, kTaColClose,
     kTaColNone,
     1, {{"signalperiod", kTaInteger, 9, 1, 100000}},
     3, {{"macd", kTaOutReal}, {"macdsignal", kTaOutReal}, {"macdhist", kTaOutReal}}, 2, 3, 0},
    {"PPO", kGroupMomentum, "Percentage Price Oscillator", kTaX0, kTaColClose, kTaColNone,
     3, {{"fastperiod", kTaInteger, 12, 2, 100000}, {"slowperiod", kTaInteger, 26, 2, 100000},
         {"matype", kTaMatype, 1, 0, 15}},
     1, {{"real", kTaOutReal}}, 2, 3, 0},
    {"PSO", kGroupMomentum, "Premier Stochastic Oscillator", kHLC, kTaColNone, kTaColNone,
     2, {{"fastk_period", kTaInteger, 8, 1, 100000}, {"emaperiod", kTaInteger, 5, 1, 100000}},
     1, {{"real", kTaOutReal}}, 2, 3, 0},
    {"SMI", kGroupMomentum, "Stochastic Momentum Index", kHLC, kTaColNone, kTaColNone,
     4, {{"timeperiod", kTaInteger, 13, 2, 100000}, {"fastperiod", kTaInteger, 2, 2, 100000},
         {"slowperiod", kTaInteger, 25, 2, 100000}, {"signalperiod", kTaInteger, 9, 2, 100000}},
     2, {{"smi", kTaOutReal}, {"smisignal", kTaOutReal}}, 2, 3, 0},
    {"STC", kGroupMomentum, "Schaff Trend Cycle", kTaX0, kTaColClose, kTaColNone,
     3, {{"fastperiod", kTaInteger, 23, 2, 100000}, {"slowperiod", kTaInteger, 50, 2, 100000},
         {"cycleperiod", kTaInteger, 10, 2, 100000}},
     1, {{"real", kTaOutReal}}, 2, 3, 0},
    {"STOCH", kGroupMomentum, "Stochastic", kHLC, kTaColNone, kTaColNone,
     5, {{"fastk_period", kTaInteger, 5, 1, 100000}, {"slowk_period", kTaInteger, 3, 1, 100000},
         {"slowk_matype", kTaMatype, 0, 0, 15}, {"slowd_period", kTaInteger, 3, 1, 100000},
         {"slowd_matype", kTaMatype, 0, 0, 15}},
     2, {{"slowk", kTaOutReal}, {"slowd", kTaOutReal}}, 2, 3, 0},
    {"STOCHF", kGroupMomentum, "Stochastic Fast", kHLC, kTaColNone, kTaColNone,
     3, {{"fastk_period", kTaInteger, 5, 1, 100000}, {"fastd_period", kTaInteger, 3, 1, 100000},
         {"fastd_matype", kTaMatype, 0, 0, 15}},
     2, {{"fastk", kTaOutReal}, {"fastd", kTaOutReal}}, 2, 3, 0},
    {"TRIX", kGroupMomentum, "1-day Rate-Of-Change (ROC) of a Triple Smooth EMA", kTaX0, kTaColClose,
     kTaColNone,
     1, {{"timeperiod", kTaInteger, 30, 1, 100000}},
     1, {{"real", kTaOutReal}}, 2, 3, 0},
    {"WILLR", kGroupMomentum, "Williams' %R", kHLC, kTaColNone, kTaColNone,
     1, {{"timeperiod", kTaInteger, 14, 2, 100000}},
     1, {{"real", kTaOutReal}}, 1, 3, 0},
};
}  // namespace

// The explicit extern gives the list external linkage, which a const at namespace scope does not
// get by default, so other sources can refer to it. It points into kRows rather than copying it,
// which holds because kRows has static storage. The count comes from the array's size, now 13, so
// an added row is included without further edits.
extern const TaRowList ta_rows_oscillators = {kRows, static_cast<int32_t>(sizeof kRows / sizeof kRows[0])};

}  // namespace kr::ta
