// The candlestick table: one row per pattern, alphabetical by name.
#include "ta/include/ta_meta.h"

namespace kr::ta {

extern const CandlePatternRow candle_pattern_rows[] = {
    {"", "", 0, 0, 0.0},  // placeholder until the table is transcribed
};
extern const int32_t candle_pattern_row_count = 0;

}  // namespace kr::ta
