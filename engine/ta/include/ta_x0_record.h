// One-output records stepped by the x0 tick alone: the stream reads x0 from its bar, the batch
// straight from the tick column (no per-bar TaBar, no output loop), both through the same step;
// and what the entries' own column batches share. Kernel sources only: every build compiles its
// own copy.
#pragma once

#include "ta/include/ta_record.h"

namespace kr::ta::KR_NS {

// A row's slots with its batch replaced by a column batch.
constexpr TaSlots ta_slots_with_batch(TaSlots s, TaBatchFn batch) {
  s.batch = batch;
  return s;
}

// S lists its owned members as ta_record.h asks; Init and Step are its per-series functions.
template <class S, bool (*Init)(S*, const TaParams*, int64_t) noexcept, double (*Step)(S*, int64_t) noexcept>
struct TaX0Record : S {
  bool init(const TaParams* p, int64_t scale) noexcept { return Init(this, p, scale); }
  void update(const TaBar& b, double* out) noexcept { out[0] = canonical(Step(this, b.x0)); }

  static bool batch(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar) noexcept {
    const int64_t* x = c->x0;
    double* o = c->out[0];
    if (x == nullptr) return false;
    ta_zero_further_outputs(c, 1, nbar);
    if (o == nullptr) return true;  // nothing asked for
    TaX0Record s;
    std::memset(static_cast<void*>(&s), 0, sizeof s);
    if (!s.init(p, scale)) {
      ta_record_free(&s);
      return false;
    }
    for (int64_t t = 0; t < nbar; ++t) o[t] = canonical(Step(&s, x[t]));
    ta_record_free(&s);
    return true;
  }
  static constexpr TaSlots slots(TaLookbackFn lookback) {
    return ta_slots_with_batch(TaRecordSlots<TaX0Record, 1>::slots(lookback), batch);
  }
};

}  // namespace kr::ta::KR_NS
