// Registry rows of this group.
#include "ta/include/ta_meta.h"

namespace kr::ta {

namespace {
// Builds a constant table of metadata rows, one for each statistic, and exports it as a pointer
// and a count. Three constexpr helpers fill in the fields that rows of one shape share; PERCENTILE
// is written out in full because its second parameter fits none of them.
constexpr const char* G = kGroupStatistic;

// One input x0 (close by default), one window parameter, one real output.
constexpr TaRowMeta window_row(const char* name, const char* description, double default_period,
                               double min_period, int32_t output_class, uint32_t flags) {
  // Initialisation is positional, and each count (1 here) must match the braced list after it. For
  // KURTOSIS, the arguments 30, 4, 2, 3 give default period 30, minimum 4, output class 2 and
  // flags 3.
  return {name, G, description, kTaX0, kTaColClose, kTaColNone,
          1, {{"timeperiod", kTaInteger, default_period, min_period, 100000}},
          1, {{"real", kTaOutReal}}, output_class, flags, 0};
}

// Two inputs, x0 high and x1 low by default.
constexpr TaRowMeta pair_row(const char* name, const char* description, double default_period) {
  return {name, G, description, kTaX0 | kTaX1, kTaColHigh, kTaColLow,
          1, {{"timeperiod", kTaInteger, default_period, 1, 100000}},
          1, {{"real", kTaOutReal}}, 2, 3, 0};
}

// VAR and STDDEV: a window and a multiplier (which VAR accepts and ignores).
constexpr TaRowMeta variance_row(const char* name, const char* description, double min_period) {
  // The order of parameters matters: variance_init reads the multiplier at index 1, so nbdev must
  // stay second.
  return {name, G, description, kTaX0, kTaColClose, kTaColNone,
          2, {{"timeperiod", kTaInteger, 5, min_period, 100000},
              {"nbdev", kTaReal, 1.0, -kTaRealMax, kTaRealMax}},
          1, {{"real", kTaOutReal}}, 1, 3, 0};
}

// The names VAR, STDDEV and STDERR also key the slot rows in variance.cpp, so a rename has to be
// made in both places.
const TaRowMeta kRows[] = {
    pair_row("BETA", "Beta", 5),
    pair_row("CORREL", "Pearson's Correlation Coefficient (r)", 30),

    window_row("KURTOSIS", "Rolling Excess Kurtosis", 30, 4, 2, 3),

    window_row("LINEARREG", "Linear Regression", 14, 2, 1, 3),
    window_row("LINEARREG_ANGLE", "Linear Regression Angle", 14, 2, 2, 3),
    window_row("LINEARREG_INTERCEPT", "Linear Regression Intercept", 14, 2, 1, 3),
    window_row("LINEARREG_SLOPE", "Linear Regression Slope", 14, 2, 1, 3),
    window_row("TSF", "Time Series Forecast", 14, 2, 1, 3),

    window_row("MEDIAN", "Rolling Median", 30, 1, 1, 3),
    {"PERCENTILE", G, "Percentile (nearest rank)", kTaX0, kTaColClose, kTaColNone,
     2, {{"timeperiod", kTaInteger, 100, 1, 100000}, {"percentile", kTaReal, 50.0, 0.0, 100.0}},
     1, {{"real", kTaOutReal}}, 1, 3, 0},
    window_row("PERCENTRANK", "Percent Rank", 100, 1, 1, 3),

    variance_row("STDDEV", "Standard Deviation", 2),
    window_row("STDERR", "Standard Error of the mean over period", 14, 2, 1, 5),
    variance_row("VAR", "Variance", 1),
};
}  // namespace

// The count follows the array's size, so a new row needs no edit here.
extern const TaRowList ta_rows_statistic = {kRows, static_cast<int32_t>(sizeof kRows / sizeof kRows[0])};

}  // namespace kr::ta
