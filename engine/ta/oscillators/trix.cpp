// TRIX: the one-bar percentage change of a triple exponential average of ticks (a ratio, so
// the scale plays no part).
#include "ta/cores/ma_cores.h"
#include "ta/include/ta_record.h"
#include "ta/oscillators/common.h"

namespace kr::ta::KR_NS {
namespace {

// Runs each bar's x0 through three chained averages of one period, each fed by the one before, and
// writes 100 (e3 - previous) / previous. A stage without a value ends the step, so the output
// stays NaN and later stages take in nothing.
struct TrixState {
  EmaState ema1, ema2, ema3;
  DoubleDouble previous;
  uint8_t has_previous;

  bool init(const TaParams* p, int64_t) {
    const int32_t n = ta_param_int(p, 0);
    ema_init(&ema1, n);
    ema_init(&ema2, n);
    ema_init(&ema3, n);
    has_previous = 0;
    return true;
  }
  void update(const TaBar& bar, double* out) {
    out[0] = kNaN;
    DoubleDouble e1, e2, e3;
    if (!ema_update(&ema1, &e1, tick_dd(bar.x0))) return;
    if (!ema_update(&ema2, &e2, e1)) return;
    if (!ema_update(&ema3, &e3, e2)) return;
    if (has_previous) {
      // A zero base gives 0, since the ratio would divide by it.
      if (previous.hi == 0.0) {
        out[0] = 0.0;
      } else {
        const DoubleDouble r = dd_div(dd_mul_d(dd_sub(e3, previous), 100.0), previous);
        out[0] = dd_round(r);
      }
    }
    // Reached only once the third average has a value; the first one just seeds the base.
    previous = e3;
    has_previous = 1;
  }
  template <class F>
  static void members(TrixState&, const TrixState&, F&&) {}
};

// With n = 5 this gives 13.
int32_t trix_lookback(const TaParams* p) noexcept { return 3 * ta_param_int(p, 0) - 2; }

const TaSlotRow kSlots[] = {
    {"TRIX", TaRecordSlots<TrixState, 1>::slots(trix_lookback)},
};

}  // namespace
KR_TA_REGISTER_SLOTS(kSlots)
}  // namespace kr::ta::KR_NS
