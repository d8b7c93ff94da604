// Each build's entry points of the shared cores, for the tests and benchmarks that compare the
// builds (the groups' kernel sources call their own build's functions directly).
#pragma once

#include "ta/cores/cycle_cores.h"
#include "ta/cores/ma_cores.h"
#include "runtime/kernel_set.h"
#include "ta/include/ta.h"

namespace kr::ta {

struct TaCoreApi {
  DoubleDouble (*sma_update)(DdSumRing*, DoubleDouble) noexcept;
  void (*ema_init)(EmaState*, int32_t) noexcept;
  bool (*ema_update)(EmaState*, DoubleDouble*, DoubleDouble) noexcept;
  void (*rma_init)(RmaState*, int32_t) noexcept;
  bool (*rma_update)(RmaState*, DoubleDouble*, DoubleDouble) noexcept;
  bool (*wma_init)(WmaState*, int32_t) noexcept;
  bool (*wma_update)(WmaState*, DoubleDouble*, DoubleDouble) noexcept;
  void (*t3_init)(T3State*, int32_t, DoubleDouble) noexcept;
  bool (*t3_update)(T3State*, DoubleDouble*, DoubleDouble) noexcept;
  bool (*vidya_init)(VidyaState*, int32_t) noexcept;
  bool (*vidya_update)(VidyaState*, DoubleDouble*, DoubleDouble) noexcept;
  void (*vidya_free)(VidyaState*) noexcept;
  bool (*dd_ring_copy)(SmaRing*, const SmaRing*) noexcept;
  bool (*dd_buffer_copy)(WmaState*, const WmaState*) noexcept;
  bool (*ma_init)(MaState*, int32_t, int32_t) noexcept;
  bool (*ma_update)(MaState*, DoubleDouble*, DoubleDouble) noexcept;
  void (*ma_free)(MaState*) noexcept;
  bool (*ma_copy)(MaState*, const MaState*) noexcept;
  void* (*ma_substate_clone)(int32_t, const void*) noexcept;
  // Null where the cycle cores are not compiled (KR_TA_CYCLE_CORES 0).
  DoubleDouble (*hilbert_update)(HilbertState*, DoubleDouble) noexcept;
  void (*hilbert_phase_update)(HilbertPhaseState*, DoubleDouble) noexcept;
  MamaState* (*mama_state_new)(DoubleDouble, DoubleDouble) noexcept;
  bool (*mama_update)(MamaState*, DoubleDouble, double*) noexcept;
  void (*swak_coefficients)(SwakState*, const TaParams*, int64_t, int32_t) noexcept;
};

// The entry points of one build (TaBuild); the caller makes sure the processor runs it. Null
// for the emulated build where it is not linked.
const TaCoreApi* ta_core_api(int32_t build) noexcept;

namespace scalar {
extern const TaCoreApi kTaCoreApi;
}
namespace avx2 {
extern const TaCoreApi kTaCoreApi;
}
namespace avx512 {
extern const TaCoreApi kTaCoreApi;
}
// Only the test builds of the library carry the emulated build's objects.
namespace emu8 {
KR_EMU8_WEAK extern const TaCoreApi kTaCoreApi;
}

}  // namespace kr::ta
