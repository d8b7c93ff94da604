// Registry rows of this group.
#include "ta/include/ta_meta.h"

namespace kr::ta {

namespace {
const TaRowMeta kRows[] = {
    {},  // placeholder until the rows are transcribed
};
}  // namespace

extern const TaRowList ta_rows_math_operators = {kRows, 0};

}  // namespace kr::ta
