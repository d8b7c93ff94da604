// The MESA adaptive moving average on the Hilbert core, and the coefficients of the Swiss Army
// Knife filters.
#include "ta/cores/cycle_cores.h"

#include <cstdlib>

#include "ta/cores/ma_records.h"
#include "ta/numerics/dd_functions.h"

namespace kr::ta::KR_NS {

namespace {

// Holds two separate computations. For the adaptive average, mama_update feeds a price to the
// Hilbert core and turns its i1 and q1 into a phase, then mama_follow converts the phase change
// into a smoothing factor for mama and fama, which MamaState carries from bar to bar. For the
// filters, swak_coefficients clears the history of a SwakState and sets its six coefficients for
// the chosen kind, so it has to run before the first filter step.
constexpr DoubleDouble kOne{1.0, 0.0};
constexpr DoubleDouble kPi{3.141592653589793, 1.2246467991473532e-16};
constexpr DoubleDouble kSwakBeta{2.415, -3.552713678800501e-17};  // nearest 2415/1000

// 1 - x formed exactly from 1 and the leading part, then minus the trailing part.
KR_DD_INLINE DoubleDouble one_minus(DoubleDouble x) {
  return dd_sub(ddc::two_sum(1.0, -x.hi), DoubleDouble{x.lo, 0.0});
}
// x - 1 formed the same way.
KR_DD_INLINE DoubleDouble minus_one(DoubleDouble x) {
  return dd_add(ddc::two_sum(x.hi, -1.0), DoubleDouble{x.lo, 0.0});
}

}  // namespace

void mama_state_init(MamaState* s, DoubleDouble fast_limit, DoubleDouble slow_limit) noexcept {
  hilbert_state_init(&s->core, 12);
  s->fast_limit = fast_limit;
  s->slow_limit = slow_limit;
  s->phase = DoubleDouble{0.0, 0.0};
  s->mama = DoubleDouble{0.0, 0.0};
  s->fama = DoubleDouble{0.0, 0.0};
}

MamaState* mama_state_new(DoubleDouble fast_limit, DoubleDouble slow_limit) noexcept {
  auto* s = static_cast<MamaState*>(std::calloc(1, sizeof(MamaState)));
  if (s != nullptr) mama_state_init(s, fast_limit, slow_limit);
  return s;
}

bool mama_update(MamaState* s, DoubleDouble price, double* fama_hi) noexcept {
  hilbert_update(&s->core, price);
  if (!s->core.ready) return false;
  const HilbertConstants& c = hilbert_constants();
  DoubleDouble phase = s->phase;
  // A zero i1 has no quotient, so the previous phase stays; mama_follow then sees no change and
  // uses the larger of the two limits.
  if (s->core.i1.hi != 0.0) phase = dd_mul(dd_atan(dd_div(s->core.q1, s->core.i1)), c.rad_to_deg);
  mama_follow(s, price, phase, fama_hi);
  // The averages already move on earlier bars once the core is ready, so false does not mean the
  // state stood still.
  return s->core.count > 32;
}

void mama_follow(MamaState* s, DoubleDouble price, DoubleDouble phase, double* fama_hi) noexcept {
  const DoubleDouble prev = s->phase;
  s->phase = phase;
  DoubleDouble delta = dd_sub(prev, s->phase);
  // A phase that rises or barely falls gives the fast limit. With limits 0.5 and 0.05, a drop of 5
  // gives 0.1, while a drop of 20 gives 0.025 and is lifted to 0.05.
  if (dd_less(delta, kOne)) delta = kOne;
  DoubleDouble alpha = dd_div(s->fast_limit, delta);
  if (dd_greater(s->slow_limit, alpha)) alpha = s->slow_limit;
  s->mama = dd_add(dd_mul(alpha, price), dd_mul(one_minus(alpha), s->mama));
  const DoubleDouble h = dd_mul_d(alpha, 0.5);
  // Has to come after the mama update, because fama follows the new mama at half the rate.
  s->fama = dd_add(dd_mul(h, s->mama), dd_mul(one_minus(h), s->fama));
  if (fama_hi != nullptr) *fama_hi = s->fama.hi;
}

void swak_coefficients(SwakState* s, const TaParams* params, int64_t scale, int32_t kind) noexcept {
  s->kind = kind;
  s->count = 0;
  tick_scale_init(&s->tick_scale, scale);
  const DoubleDouble zero{0.0, 0.0};
  s->x1 = s->x2 = s->y1 = s->y2 = zero;
  const double n = static_cast<double>(ta_param_int(params, 0));
  const DoubleDouble theta = dd_div_d(dd_mul_d(kPi, 2.0), n);
  const SinCos sc = dd_sincos(theta);
  s->c0 = kOne;
  s->c1 = kOne;
  s->c2 = s->c3 = s->c4 = s->c5 = zero;
  const DoubleDouble beta = dd_mul(kSwakBeta, one_minus(sc.c));
  const DoubleDouble alpha = dd_sub(dd_sqrt(dd_add(dd_mul(beta, beta), dd_mul_d(beta, 2.0))), beta);
  switch (kind) {
    case 0: {
      const DoubleDouble a0 = dd_div(dd_sub(dd_add(sc.c, sc.s), kOne), sc.c);
      s->c0 = dd_sub(kOne, dd_mul_d(a0, 0.5));
      s->c2 = DoubleDouble{-1.0, 0.0};
      s->c4 = dd_sub(kOne, a0);
      // Returning here keeps this kind's c4 and c5, which the shared tail would overwrite.
      return;
    }
    case 1: {
      const DoubleDouble t = dd_sub(kOne, dd_mul_d(alpha, 0.5));
      s->c0 = dd_mul(t, t);
      s->c2 = DoubleDouble{-2.0, 0.0};
      s->c3 = kOne;
      break;
    }
    case 2: {
      const int64_t num = params->numerator[1], den = params->denominator[1];
      const DoubleDouble delta =
          den == 1 ? DoubleDouble{static_cast<double>(num), 0.0}
                   : dd_quotient(static_cast<double>(num), DoubleDouble{static_cast<double>(den), 0.0});
      const DoubleDouble g = dd_quotient(1.0, dd_sincos(dd_mul(dd_mul_d(theta, 2.0), delta)).c);
      // With n = 24 and delta = 2 the angle is pi/3, so g = 2, a is about 0.268 and c0 about
      // 0.366.
      const DoubleDouble a = dd_sub(g, dd_sqrt(minus_one(dd_mul(g, g))));
      s->c0 = dd_mul_d(dd_sub(kOne, a), 0.5);
      s->c2 = zero;
      s->c3 = DoubleDouble{-1.0, 0.0};
      s->c4 = dd_mul(sc.c, dd_add(kOne, a));
      s->c5 = dd_neg(a);
      return;
    }
    case 3: {
      // The input weights 1, 2, 1 add up to 4, so the quarter lets a constant input pass
      // unchanged.
      s->c0 = dd_mul_d(dd_mul(alpha, alpha), 0.25);
      s->c2 = DoubleDouble{2.0, 0.0};
      s->c3 = kOne;
      break;
    }
    default:
      s->c0 = dd_mul(alpha, alpha);
      break;
  }
  // Shared by kinds 1, 3 and 4: both poles sit at 1 - alpha.
  const DoubleDouble oma = dd_sub(kOne, alpha);
  s->c4 = dd_mul_d(oma, 2.0);
  s->c5 = dd_neg(dd_mul(oma, oma));
}

}  // namespace kr::ta::KR_NS
