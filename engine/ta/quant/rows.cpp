// Registry rows of this group.
#include "ta/include/ta_meta.h"

namespace kr::ta {

namespace {
// Declares the quant group's rows as constant data, with no computation code. The three row
// helpers fill in the fields a family shares, and kRows mixes their results with rows written out
// in full. ta_rows_quant hands the table to the registry build, which copies each row into a
// descriptor and pairs it with its code by name.
constexpr const char* G = kGroupQuant;
constexpr uint32_t kQuant = 9;  // streaming form, quant family
constexpr uint32_t kOHLC = kTaOpen | kTaHigh | kTaLow | kTaClose;
constexpr uint32_t kQuotes = kTaBid | kTaAsk | kTaBidSize | kTaAskSize;

// The annualised volatility estimators: a window and an annualisation factor.
constexpr TaRowMeta estimator_row(const char* name, const char* description, uint32_t mask,
                                  double min_period) {
  // Each parameter reads name, type, default, minimum, maximum. Only the window's minimum varies
  // by row: BIPOWER and YANGZHANG pass 2, the others 1.
  return {name, G, description, mask, kTaColNone, kTaColNone,
          2, {{"timeperiod", kTaInteger, 20, min_period, 100000},
              {"annualization", kTaReal, 252, 0, kTaRealMax}},
          1, {{"real", kTaOutReal}}, 2, kQuant, 0};
}

// Regression of x0 returns on x1 returns.
constexpr TaRowMeta regression_row(const char* name, const char* description) {
  // x0 falls back to close, but x1 has no default column, so binding fails unless the caller
  // supplies x1.
  return {name, G, description, kTaX0 | kTaX1, kTaColClose, kTaColNone,
          1, {{"timeperiod", kTaInteger, 60, 2, 100000}},
          1, {{"real", kTaOutReal}}, 2, kQuant, 0};
}

// Moments of one column over a window.
constexpr TaRowMeta moment_row(const char* name, const char* description) {
  return {name, G, description, kTaX0, kTaColClose, kTaColNone,
          1, {{"timeperiod", kTaInteger, 20, 2, 100000}},
          1, {{"real", kTaOutReal}}, 2, kQuant, 0};
}

// Row order is free, since the build sorts by group and name. Names must be unique and match the
// slot rows exactly, case included.
const TaRowMeta kRows[] = {
    estimator_row("BIPOWER", "Bipower variation volatility (annualized)", kTaClose, 2),
    estimator_row("GARMANKLASS", "Garman-Klass volatility (annualized)", kOHLC, 1),
    estimator_row("PARKINSON", "Parkinson volatility (annualized)", kTaHigh | kTaLow, 1),
    estimator_row("RV", "Realized volatility (close to close, zero mean, annualized)", kTaClose, 1),
    estimator_row("YANGZHANG", "Yang-Zhang volatility (annualized)", kOHLC, 2),

    {"HURST", G, "Rolling Hurst exponent (lagged differences)", kTaX0, kTaColClose, kTaColNone,
     2, {{"timeperiod", kTaInteger, 100, 8, 100000}, {"maxlag", kTaInteger, 20, 3, 4096}},
     1, {{"real", kTaOutReal}}, 2, kQuant, kTaHasCheckParams},

    {"OFI", G, "Order-flow imbalance (best bid / ask)", kQuotes, kTaColNone, kTaColNone,
     1, {{"timeperiod", kTaInteger, 10, 1, 100000}},
     1, {{"real", kTaOutReal}}, 0, kQuant, 0},

    regression_row("REGALPHA", "Rolling regression alpha (per bar) of x0 returns on x1 returns"),
    regression_row("REGBETA", "Rolling regression beta of x0 returns on x1 returns"),
    regression_row("REGR2", "Rolling regression R-squared of x0 returns on x1 returns"),

    moment_row("SKEW", "Rolling skewness (population)"),
    moment_row("ZSCORE", "Rolling z-score"),

    {"TWAP", G, "Time-weighted average price since the session start", kTaX0 | kTaSession, kTaColClose,
     kTaColNone,
     0, {},
     1, {{"real", kTaOutReal}}, 1, kQuant, 0},
};
}  // namespace

// The extern is needed because a namespace-scope const otherwise has internal linkage and other
// sources could not refer to it.
extern const TaRowList ta_rows_quant = {kRows, static_cast<int32_t>(sizeof kRows / sizeof kRows[0])};

}  // namespace kr::ta
