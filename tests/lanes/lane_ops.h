// The operations of the lane-type test: each is applied lane by lane to the test's input tables
// by every build's lane type (lane_probe.cpp) and compared with the scalar lane type.
#pragma once

#include <cstdint>

namespace lanetest {

// What an operation writes and how it is compared:
//  kArith  doubles, bits compared except that a NaN only has to be a NaN (arithmetic NaN
//          payloads and signs follow operand order, which the compiler may change);
//  kExact  doubles, bits compared, NaNs included (the result is one of the operands, or a
//          fixed formula of their bits);
//  kInt    int64 values; kMask 0 or 1 per lane.
enum Kind { kArith, kExact, kInt, kMask };

#define LANETEST_OPS(X)                                                      \
  X(add, kArith) X(sub, kArith) X(mul, kArith) X(div, kArith) X(sqrt, kArith) \
  X(fma, kArith) X(fms, kArith) X(floor, kArith) X(ceil, kArith)              \
  X(trunc, kArith) X(round_even, kArith) X(neg, kExact) X(abs, kExact)        \
  X(copysign, kExact) X(min, kExact) X(max, kExact) X(fmin, kExact)           \
  X(fmax, kExact) X(select, kExact) X(to_double, kExact) X(pow2i, kExact)     \
  X(as_double, kExact) X(gather, kExact) X(canonical_nan, kExact)             \
  X(lt, kMask) X(le, kMask) X(gt, kMask) X(ge, kMask) X(eq, kMask) X(ne, kMask) \
  X(isnan, kMask) X(mask_and, kMask) X(mask_or, kMask) X(mask_xor, kMask)     \
  X(mask_not, kMask) X(andnot, kMask) X(ieq, kMask) X(igt, kMask) X(ilt, kMask) \
  X(to_int_round, kInt) X(as_int, kInt) X(iadd, kInt) X(isub, kInt)           \
  X(iand, kInt) X(ior, kInt) X(ixor, kInt) X(iselect, kInt)                   \
  X(shl1, kInt) X(shl7, kInt) X(shl32, kInt) X(shl52, kInt) X(shl63, kInt)    \
  X(shr1, kInt) X(shr7, kInt) X(shr32, kInt) X(shr52, kInt) X(shr63, kInt)    \
  X(sar1, kInt) X(sar7, kInt) X(sar32, kInt) X(sar52, kInt) X(sar63, kInt)    \
  X(atan2, kArith)

enum Op : int {
#define LANETEST_ENUM(name, kind) op_##name,
  LANETEST_OPS(LANETEST_ENUM)
#undef LANETEST_ENUM
  kOpCount
};

// The inputs of n lanes (n a multiple of 8): doubles a, b, c, int64 i, j, and gather indices g
// into a (0 <= g < n).
struct Inputs {
  int64_t n;
  const double *a, *b, *c;
  const int64_t *i, *j, *g;
};

}  // namespace lanetest

// One build's side of the test (kr::<build>::lane_*), defined in lane_probe.cpp.
#define LANETEST_DECLARE(ns)                                                                     \
  namespace kr::ns {                                                                            \
  int lane_count();                                                                             \
  /* op over every lane of the inputs: doubles into out, integers and mask bits into iout */    \
  void lane_op(int op, const lanetest::Inputs& in, double* out, int64_t* iout);                \
  /* per vector of the inputs, from m = a < b: bits(m) | any << 8 | all << 9 | none << 10 */  \
  void lane_mask_summary(const lanetest::Inputs& in, int64_t* iout);                            \
  unsigned lane_mask_first(int n);                                                              \
  /* load_partial(p, n, fill) stored whole into loaded; store_partial(p, n) into stored */    \
  void lane_partial(const double* p, int n, double fill, double* loaded, double* stored);      \
  /* x.lane(l) and lane_index().lane(l) of the vector at p; store_stream of it into dst */     \
  void lane_extract(const double* p, double* lanes, int64_t* index, double* dst);              \
  }
LANETEST_DECLARE(scalar)
LANETEST_DECLARE(avx2)
LANETEST_DECLARE(avx512)
LANETEST_DECLARE(emu8)
