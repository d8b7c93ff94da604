// The process-wide constants of the Hilbert and MAMA cores and the sine table of the phase
// layer: plain code, built once on first use under one one-time initialisation each.
#include <cstring>

#include "ta/cores/cycle_records.h"
#if KR_TA_CYCLE_CORES
#include "ta/numerics/dd_functions.h"
#endif

namespace kr::ta {

namespace {

// Pi as a pair: the nearest double plus the part that rounding leaves off.
constexpr DoubleDouble kPi{3.141592653589793, 1.2246467991473532e-16};

// Dividing whole numbers keeps a decimal such as 0.0962 accurate to double-double; a plain literal
// would carry its double rounding error into the constant.
DoubleDouble ratio(double a, double b) { return dd_quotient(a, DoubleDouble{b, 0.0}); }

HilbertConstants build_constants() {
  HilbertConstants c;
  c.outer_coef = ratio(962, 10000);
  c.inner_coef = ratio(5769, 10000);
  c.period_gain = ratio(75, 1000);
  c.period_offset = ratio(54, 100);
  c.new_weight = ratio(2, 10);
  c.old_weight = ratio(8, 10);
  c.max_growth = ratio(15, 10);
  c.min_shrink = ratio(67, 100);
  c.smooth_new = ratio(33, 100);
  c.smooth_old = ratio(67, 100);
  c.trend_band = ratio(15, 1000);
  c.rad_to_deg = dd_quotient(180.0, kPi);
  c.two_pi = dd_mul_d(kPi, 2.0);
  c.deg_to_rad = dd_div_d(kPi, 180.0);
  return c;
}

}  // namespace

const HilbertConstants& hilbert_constants() noexcept {
  static const HilbertConstants c = build_constants();  // the one-time initialisation
  return c;
}

#if KR_TA_CYCLE_CORES
const CycleSinCosTable& cycle_sincos_table() noexcept {
  // The lambda runs inside the initialisation of a function-local static, so threads that arrive
  // together wait for one finished table.
  static const CycleSinCosTable* t = [] {
    static CycleSinCosTable table;
    // The loops reach only rows 1 to 50 and columns j < n; row 0 and the tail of each shorter row
    // stay zero.
    std::memset(&table, 0, sizeof(table));
    for (int32_t n = 1; n <= 50; ++n) {
      for (int32_t j = 0; j < n; ++j) {
        // The scalar kernel is named explicitly so that the wider builds read the same table
        // values.
        const SinCos sc = scalar::sincos_of_ratio(j, n);
        table.sin[n][j] = sc.s;
        table.cos[n][j] = sc.c;
      }
    }
    return &table;
  }();
  return *t;
}
#endif

void hilbert_state_init(HilbertState* s, int32_t warmup) noexcept {
  std::memset(static_cast<void*>(s), 0, sizeof(*s));
  s->warmup = warmup;
  s->ring_pos = 6;
}

void hilbert_phase_state_init(HilbertPhaseState* s) noexcept {
  std::memset(static_cast<void*>(s), 0, sizeof(*s));
  // Must follow the memset, which would otherwise wipe the core's warm-up length and ring
  // position.
  hilbert_state_init(&s->core, 37);
  s->trend = 1;
}

}  // namespace kr::ta
