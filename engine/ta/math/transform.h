// The Math Transform entries' element functions, per instruction-set build, in the registry's
// order of names (ABS .. TRUNC). Each build's slot functions apply these; tests and benchmarks
// reach one build's copy through transform_fns.
#pragma once

#include <cstdint>

namespace kr::ta {

using TransformFn = double (*)(double) noexcept;
inline constexpr int kTransformCount = 20;

enum TransformId : int {
  kTfAbs, kTfAcos, kTfAsin, kTfAtan, kTfCeil, kTfCos, kTfCosh, kTfExp, kTfFloor, kTfLn,
  kTfLog10, kTfRound, kTfSin, kTfSinh, kTfSqrt, kTfTan, kTfTanh, kTfTodeg, kTfTorad, kTfTrunc,
};

extern const char* const kTransformNames[kTransformCount];

// The element functions of one build (TaBuild: 0 scalar, 1 AVX2, 2 AVX-512). Only a build the
// processor supports may be called.
const TransformFn* transform_fns(int32_t build) noexcept;

namespace scalar { extern const TransformFn kTransformFns[kTransformCount]; }
namespace avx2 { extern const TransformFn kTransformFns[kTransformCount]; }
namespace avx512 { extern const TransformFn kTransformFns[kTransformCount]; }

}  // namespace kr::ta
