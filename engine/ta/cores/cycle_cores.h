// The Hilbert-transform core with its phase layer, the MESA adaptive average and the Swiss Army
// Knife coefficients, one copy per build (kr::ta::scalar, kr::ta::avx2, kr::ta::avx512, and the
// tests' emulated kr::ta::emu8).
#pragma once

#include "ta/cores/cycle_records.h"
#include "ta/include/ta.h"

namespace kr::ta {
#define KR_TA_PER_BUILD_API "ta/cores/cycle_cores_api.inc"
#include "ta/cores/per_build_api.inc"
}  // namespace kr::ta
