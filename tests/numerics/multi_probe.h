// One build's side of the multi-vector test (kr::<build>::multi_*), defined in multi_probe.cpp.
#pragma once

#include <cstdint>

namespace multitest {
enum Fn : int { exp, log, sin, cos, atan2, kFnCount };
// Inputs come in multiples of kBlock doubles: a whole number of groups for every K and build.
inline constexpr int kBlock = 96;
}  // namespace multitest

#define MULTITEST_DECLARE(ns)                                                                        \
  namespace kr::ns {                                                                                 \
  int multi_lanes();                                                                                 \
  /* fn over n doubles x (and y for atan2), k vectors of lanes at a time (1: the one-vector        \
     routine); n a multiple of kBlock */                                                    \
  void multi_apply(int fn, int k, int64_t n, const double* x, const double* y, double* out);        \
  }
MULTITEST_DECLARE(scalar)
MULTITEST_DECLARE(avx2)
MULTITEST_DECLARE(avx512)
MULTITEST_DECLARE(emu8)
