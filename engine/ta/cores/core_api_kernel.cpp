/*
 * Fills one build's function table by position, so the entries must follow the field order of
 * TaCoreApi; without the cycle cores their five slots are null.
 */
#include "ta/cores/core_api.h"

namespace kr::ta::KR_NS {

extern const TaCoreApi kTaCoreApi {
  sma_update, ema_init, ema_update, rma_init, rma_update, wma_init, wma_update, t3_init, t3_update, vidya_init,
      vidya_update, vidya_free, dd_ring_copy, dd_buffer_copy, ma_init, ma_update, ma_free, ma_copy, ma_substate_clone,
#if KR_TA_CYCLE_CORES
      hilbert_update, hilbert_phase_update, mama_state_new, mama_update, swak_coefficients,
#else
      nullptr, nullptr, nullptr, nullptr, nullptr,
#endif
};

}  // namespace kr::ta::KR_NS
