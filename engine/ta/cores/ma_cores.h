// The moving-average cores and the generic moving average. Each build compiles its own copy of
// the operations (kr::ta::scalar, kr::ta::avx2, kr::ta::avx512, and the tests' emulated
// kr::ta::emu8); a group's kernel source, itself inside kr::ta::KR_NS, calls its build's copy
// unqualified.
#pragma once

#include "ta/cores/ma_records.h"

namespace kr::ta {
namespace scalar {
#include "ta/cores/ma_cores_api.inc"
}
namespace avx2 {
#include "ta/cores/ma_cores_api.inc"
}
namespace avx512 {
#include "ta/cores/ma_cores_api.inc"
}
namespace emu8 {
#include "ta/cores/ma_cores_api.inc"
}
}  // namespace kr::ta
