/*
 * Names the Math Transform entries in TransformId order and hands out one build's table of element
 * functions, with the scalar table for any other build number.
 */
#include "ta/math/transform.h"

#include "ta/include/ta.h"

namespace kr::ta {

const char* const kTransformNames[kTransformCount] = {
    "ABS", "ACOS", "ASIN", "ATAN", "CEIL", "COS", "COSH", "EXP", "FLOOR", "LN",
    "LOG10", "ROUND", "SIN", "SINH", "SQRT", "TAN", "TANH", "TODEG", "TORAD", "TRUNC",
};

const TransformFn* transform_fns(int32_t build) noexcept {
  if (build == kTaBuildAvx512) return avx512::kTransformFns;
  if (build == kTaBuildAvx2) return avx2::kTransformFns;
  return scalar::kTransformFns;
}

}  // namespace kr::ta
