// Slots of this folder's entries: the record frame of ta_record.h, and for the entries that read
// only x0 a batch that takes the tick column directly and runs the same per-bar step.
#pragma once

#include "ta/include/ta_column_window.h"
#include "ta/include/ta_record.h"

namespace kr::ta::KR_NS {

// S provides init, members (as ta_record.h asks) and step(int64_t x0, double* out), which writes
// out[0 .. NOut - 1].
template <class S, int NOut>
struct ChangeX0Slots : TaRecordSlots<S, NOut> {
  using Base = TaRecordSlots<S, NOut>;

  static int32_t stream_update(TaState st, const TaBar* b, double* out) noexcept {
    static_cast<S*>(st)->step(b->x0, out);
    return 0;
  }
  static bool batch(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar) noexcept {
    S s;
    std::memset(static_cast<void*>(&s), 0, sizeof(S));
    if (!s.init(p, scale)) {
      Base::release(&s);
      return false;
    }
    const int64_t* x0 = c->x0;
    double* out[NOut];
    for (int32_t k = 0; k < NOut; ++k) out[k] = c->out[k];
    for (int64_t t = 0; t < nbar; ++t) {
      double v[NOut];
      s.step(x0 != nullptr ? x0[t] : 0, v);
      for (int32_t k = 0; k < NOut; ++k)
        if (out[k] != nullptr) out[k][t] = v[k];
    }
    ta_zero_further_outputs(c, NOut, nbar);
    Base::release(&s);
    return true;
  }
  static constexpr TaSlots slots(TaLookbackFn lookback) {
    return TaSlots{lookback,          nullptr,           Base::stream_new, stream_update, Base::stream_free,
                   Base::stream_clone, Base::stream_copy, batch,            nullptr};
  }
};

// A record that owns no heap member.
#define KR_CHANGE_NO_MEMBERS(S) \
  template <class F>            \
  static void members(S&, const S&, F&&) {}

}  // namespace kr::ta::KR_NS
