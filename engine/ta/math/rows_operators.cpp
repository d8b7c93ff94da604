// Registry rows of the Math Operators.
#include "ta/include/ta_meta.h"

namespace kr::ta {

namespace {
constexpr TaOutputSpec kReal = {"real", kTaOutReal};
// Integer outputs still travel as doubles: the slot functions write 1.0 or a bar index cast to
// double.
constexpr TaOutputSpec kInteger = {"integer", kTaOutInteger};
// Input mask for the entries that read two series.
constexpr uint32_t kX01 = kTaX0 | kTaX1;
// The window extremes share their parameter, flags and batch_fast slot.
constexpr TaParamSpec kWindow = {"timeperiod", kTaInteger, 30, 2, 100000};
// Names must match those in the kSlots tables of the operator sources, and the rows are kept in
// alphabetical order. The parameter and output counts are written by hand beside their lists, so
// change them together. Output order follows the slot code: MINMAX and MINMAXINDEX write the
// minimum to output 0 and the maximum to output 1. Set kTaHasBatchFast just on rows whose slots
// fill batch_fast, here the six window extremes. Parameter minimums differ by entry: LAG accepts
// 0, which returns the current bar, while the extremes start at 2.
const TaRowMeta kRows[] = {
    {"ADD", kGroupMathOperators, "Vector Arithmetic Add", kX01, kTaColHigh, kTaColLow, 0, {}, 1, {kReal}, 1, 3, 0},
    {"CROSSANY", kGroupMathOperators, "Crossany (x0 crosses x1 either way)", kX01, kTaColClose, kTaColOpen, 0, {}, 1,
     {kInteger}, 0, 5, 0},
    {"CROSSOVER", kGroupMathOperators, "Crossover (x0 crosses above x1)", kX01, kTaColClose, kTaColOpen, 0, {}, 1,
     {kInteger}, 0, 5, 0},
    {"CUMSUM", kGroupMathOperators, "Cumulative Sum", kTaX0, kTaColClose, kTaColNone, 0, {}, 1, {kReal}, 1, 3, 0},
    {"DECAY", kGroupMathOperators, "Linear Decay", kTaX0, kTaColClose, kTaColNone, 1,
     {{"timeperiod", kTaInteger, 5, 1, 100000}}, 1, {kReal}, 2, 5, 0},
    {"DIV", kGroupMathOperators, "Vector Arithmetic Div", kX01, kTaColHigh, kTaColLow, 0, {}, 1, {kReal}, 1, 3, 0},
    {"EDECAY", kGroupMathOperators, "Exponential Decay", kTaX0, kTaColClose, kTaColNone, 1,
     {{"timeperiod", kTaInteger, 5, 1, 100000}}, 1, {kReal}, 2, 5, 0},
    {"LAG", kGroupMathOperators, "Lag", kTaX0, kTaColClose, kTaColNone, 1, {{"timeperiod", kTaInteger, 1, 0, 100000}},
     1, {kReal}, 1, 5, 0},
    {"MAX", kGroupMathOperators, "Highest value over a specified period", kTaX0, kTaColClose, kTaColNone, 1,
     {kWindow}, 1, {kReal}, 1, 3, kTaHasBatchFast},
    {"MAXINDEX", kGroupMathOperators, "Index of highest value over a specified period", kTaX0, kTaColClose,
     kTaColNone, 1, {kWindow}, 1, {kInteger}, 0, 3, kTaHasBatchFast},
    {"MIN", kGroupMathOperators, "Lowest value over a specified period", kTaX0, kTaColClose, kTaColNone, 1,
     {kWindow}, 1, {kReal}, 1, 3, kTaHasBatchFast},
    {"MININDEX", kGroupMathOperators, "Index of lowest value over a specified period", kTaX0, kTaColClose,
     kTaColNone, 1, {kWindow}, 1, {kInteger}, 0, 3, kTaHasBatchFast},
    {"MINMAX", kGroupMathOperators, "Lowest and highest values over a specified period", kTaX0, kTaColClose,
     kTaColNone, 1, {kWindow}, 2, {{"min", kTaOutReal}, {"max", kTaOutReal}}, 1, 3, kTaHasBatchFast},
    {"MINMAXINDEX", kGroupMathOperators, "Indexes of lowest and highest values over a specified period", kTaX0,
     kTaColClose, kTaColNone, 1, {kWindow}, 2, {{"minidx", kTaOutInteger}, {"maxidx", kTaOutInteger}}, 0, 3,
     kTaHasBatchFast},
    {"MULT", kGroupMathOperators, "Vector Arithmetic Mult", kX01, kTaColHigh, kTaColLow, 0, {}, 1, {kReal}, 1, 3, 0},
    {"SUB", kGroupMathOperators, "Vector Arithmetic Substraction", kX01, kTaColHigh, kTaColLow, 0, {}, 1, {kReal}, 1,
     3, 0},
    {"SUM", kGroupMathOperators, "Summation", kTaX0, kTaColClose, kTaColNone, 1,
     {{"timeperiod", kTaInteger, 30, 1, 100000}}, 1, {kReal}, 1, 3, 0},
};
}  // namespace

// A const object at namespace scope has internal linkage by default, so extern is what lets other
// sources link to this list. The count is computed from the array, so adding a row needs no change
// here.
extern const TaRowList ta_rows_math_operators = {kRows, static_cast<int32_t>(sizeof kRows / sizeof kRows[0])};

}  // namespace kr::ta
