// Metadata of the technical-analysis registry's rows: what every build's registry holds of an
// entry apart from its slot functions. Each family folder keeps its rows beside its code (rows.cpp)
// as one array of TaRowMeta; the registry gathers the arrays in one list.
#pragma once

#include <cstdint>

namespace kr::ta {

enum TaParamType : int32_t { kTaInteger = 0, kTaReal = 1, kTaMatype = 2 };
enum TaOutputType : int32_t { kTaOutReal = 0, kTaOutInteger = 1 };

// Input-column bits of input_mask.
enum TaInputBit : uint32_t {
  kTaOpen = 1, kTaHigh = 2, kTaLow = 4, kTaClose = 8, kTaVolume = 16, kTaX0 = 32, kTaX1 = 64,
  kTaReal0 = 128, kTaReal1 = 256, kTaPeriods = 512, kTaBid = 1024, kTaAsk = 2048,
  kTaBidSize = 4096, kTaAskSize = 8192, kTaSession = 16384,
};

// Default columns of x0 and x1.
enum TaColumnCode : int32_t { kTaColNone = 0, kTaColOpen = 1, kTaColHigh = 2, kTaColLow = 3, kTaColClose = 4, kTaColVolume = 5 };

// Optional slots an entry has (the other seven slots are required).
enum TaOptionalSlot : uint32_t { kTaHasCheckParams = 1, kTaHasBatchFast = 2 };

// The usual bound of real parameters: the largest magnitude whose exact fraction (an int64
// numerator) the resolver forms, 9e18 itself included.
inline constexpr double kTaRealMax = 9e18;

struct TaParamSpec {
  const char* name;
  int32_t type;  // TaParamType
  double default_value;
  double min_value;
  double max_value;
};

struct TaOutputSpec {
  const char* name;
  int32_t type;  // TaOutputType
};

struct TaRowMeta {
  const char* name;         // table name in capitals, unique
  const char* group;        // one of the twelve group names
  const char* description;
  uint32_t input_mask;
  int32_t x0_default;       // TaColumnCode
  int32_t x1_default;
  int32_t nparams;          // 0..12
  TaParamSpec params[12];
  int64_t noutputs;         // 1..4
  TaOutputSpec outputs[4];
  int32_t output_class;     // 0, 1 or 2
  uint32_t flags;           // 3, 5, 9 or 17
  uint32_t optional_slots;  // TaOptionalSlot bits
};

// The group names, as the registry reports them.
inline constexpr const char* kGroupCycle = "Cycle Indicators";
inline constexpr const char* kGroupMathOperators = "Math Operators";
inline constexpr const char* kGroupMathTransform = "Math Transform";
inline constexpr const char* kGroupMomentum = "Momentum Indicators";
inline constexpr const char* kGroupOverlap = "Overlap Studies";
inline constexpr const char* kGroupPatterns = "Pattern Recognition";
inline constexpr const char* kGroupPrice = "Price Transform";
inline constexpr const char* kGroupStatistic = "Statistic Functions";
inline constexpr const char* kGroupVolatility = "Volatility Indicators";
inline constexpr const char* kGroupVolume = "Volume Indicators";
inline constexpr const char* kGroupQuant = "Quant Features";
inline constexpr const char* kGroupOptions = "Options and Volatility";

// One row of the candlestick table (61 rows, alphabetical by name); the registry forms the
// pattern entries from it.
struct CandlePatternRow {
  const char* name;
  const char* description;
  int32_t lookback;         // the pattern's constant warm-up, 2 to 14
  int32_t has_penetration;  // non-zero on 7 rows
  double penetration;       // default penetration, 0.3 or 0.5
  int32_t always_test;      // 1 when the test runs from the first bar on (the hikkake rows)
};

// The row fragments, one per family folder (defined in <family>/rows.cpp; math holds two, one per
// family it keeps). The registry sorts the entries by group, so a family need not be a group.
struct TaRowList {
  const TaRowMeta* rows;
  int32_t count;
};
extern const TaRowList ta_rows_adaptive, ta_rows_averages, ta_rows_change, ta_rows_channels, ta_rows_cyclic,
    ta_rows_math_operators, ta_rows_math_transform, ta_rows_momentum, ta_rows_options, ta_rows_oscillators,
    ta_rows_price, ta_rows_quant, ta_rows_statistic, ta_rows_volatility, ta_rows_volume;
extern const CandlePatternRow candle_pattern_rows[];
extern const int32_t candle_pattern_row_count;

}  // namespace kr::ta
