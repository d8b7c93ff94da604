// The moving-average cores and the generic moving average. Each build compiles its own copy of
// the operations (kr::ta::scalar, kr::ta::avx2, kr::ta::avx512, and the tests' emulated
// kr::ta::emu8); a group's kernel source, itself inside kr::ta::KR_NS, calls its build's copy
// unqualified.
#pragma once

#include "ta/cores/ma_records.h"

namespace kr::ta {
#define KR_TA_PER_BUILD_API "ta/cores/ma_cores_api.inc"
#include "ta/cores/per_build_api.inc"
}  // namespace kr::ta
