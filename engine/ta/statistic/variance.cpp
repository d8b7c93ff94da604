// VAR, STDDEV and STDERR: exact window sums of offsets from the first tick, one rounding.
#include "numerics/sqrt_ratio.h"
#include "ta/include/ta_pivot_window.h"
#include "ta/include/ta_x0_record.h"

namespace kr::ta::KR_NS {
namespace {

struct VarState {
  PivotWindow window;
  TickScale scale;
  uint8_t kind;  // 0 VAR, 1 STDDEV, 2 STDERR
  int64_t nbdev_num, nbdev_den;
  // scale^2 n^k (k = 3 for STDERR, else 2) when it stays below 2^127: fixed per series.
  uint8_t exact_d;
  i128 D;
  u128 L1, L2;  // STDDEV's bounds on N and D for the exact scaled ratio
  template <class F>
  static void members(VarState& a, const VarState& b, F&& f) {
    f(a.window.ring, b.window.ring);
  }
};

// scale^2 n^k, false when it passes 2^127.
KR_DD_INLINE bool scaled_power(int64_t scale, int32_t n, int k, i128* out) {
  i128 v = i128(scale) * scale;
  for (int j = 0; j < k; ++j)
    if (__builtin_mul_overflow(v, i128(n), &v)) return false;
  *out = v;
  return true;
}
// The same as a DoubleDouble (scale^2 exact, each factor n rounded once).
KR_DD_INLINE DoubleDouble scaled_power_dd(int64_t scale, int32_t n, int k) {
  const double c = static_cast<double>(scale);
  const double p = c * c;
  DoubleDouble v = ddc::fast_two_sum(p, std::fma(c, c, -p));
  for (int j = 0; j < k; ++j) v = dd_mul_d(v, static_cast<double>(n));
  return v;
}

KR_DD_INLINE double dd_round(DoubleDouble v) { return v.hi + v.lo; }

double variance_update(VarState* s, int64_t x) noexcept {
  pivot_window_push(&s->window, x);
  const i128 N = pivot_window_variance(&s->window);
  const int32_t n = s->window.period;
  const int64_t scale = s->scale.scale;
  const bool exact_d = s->exact_d;
  const i128 D = s->D;
  if (s->kind == 2) {
    if (N < 0) return kNaN;
    if (exact_d) return D <= 0 ? kNaN : sqrt_ratio_to_double(N, D);
    return dd_round(dd_sqrt(dd_div(dd_from_int128(N), scaled_power_dd(scale, n, 3))));
  }
  if (s->kind == 0) {
    if (exact_d) return D == 0 ? kNaN : exact_ratio_to_double(N, D);
    return dd_round(dd_div(dd_from_int128(N), scaled_power_dd(scale, n, 2)));
  }
  const int64_t p = s->nbdev_num, q = s->nbdev_den;
  if (N < 0) return kNaN;
  double v;
  if (p == q) {
    if (exact_d) return D <= 0 ? kNaN : sqrt_ratio_to_double(N, D);
    return dd_round(dd_sqrt(dd_div(dd_from_int128(N), scaled_power_dd(scale, n, 2))));
  }
  const u128 m = abs_u128(p);
  if (exact_d && static_cast<u128>(N) < s->L1 && static_cast<u128>(D) < s->L2) {
    const i128 N2 = static_cast<i128>(static_cast<u128>(N) * m * m);
    const i128 D2 = D * q * q;
    if (D2 <= 0 || N2 < 0) return kNaN;
    v = sqrt_ratio_to_double(N2, D2);
  } else {
    const DoubleDouble k = dd_div_d(DoubleDouble{static_cast<double>(m), 0.0}, static_cast<double>(q));
    const DoubleDouble den = exact_d ? dd_from_int128(D) : scaled_power_dd(scale, n, 2);
    const DoubleDouble r = dd_sqrt(dd_div(dd_from_int128(N), den));
    v = dd_round(dd_mul(r, k));
  }
  return p < 0 ? -v : v;
}

bool variance_init(VarState* s, const TaParams* p, int64_t scale, uint8_t kind) noexcept {
  s->kind = kind;
  tick_scale_init(&s->scale, scale);
  s->nbdev_num = kind == 1 ? p->numerator[1] : 1;
  s->nbdev_den = kind == 1 ? p->denominator[1] : 1;
  s->exact_d = scaled_power(scale, ta_period(p), kind == 2 ? 3 : 2, &s->D);
  if (s->nbdev_num != s->nbdev_den) {
    const u128 m = abs_u128(s->nbdev_num);
    s->L1 = (u128(1) << 100) / (m * m + 1);
    s->L2 = (u128(1) << 100) / (u128(s->nbdev_den) * u128(s->nbdev_den));
  }
  return pivot_window_init(&s->window, ta_period(p));
}
bool var_init(VarState* s, const TaParams* p, int64_t scale) noexcept { return variance_init(s, p, scale, 0); }
bool stddev_init(VarState* s, const TaParams* p, int64_t scale) noexcept { return variance_init(s, p, scale, 1); }
bool stderr_init(VarState* s, const TaParams* p, int64_t scale) noexcept { return variance_init(s, p, scale, 2); }
using VarSlots = TaX0Record<VarState, var_init, variance_update>;
using StddevSlots = TaX0Record<VarState, stddev_init, variance_update>;
using StderrSlots = TaX0Record<VarState, stderr_init, variance_update>;

const TaSlotRow kSlots[] = {
    {"VAR", VarSlots::slots(ta_lookback_period_minus_1)},
    {"STDDEV", StddevSlots::slots(ta_lookback_period_minus_1)},
    {"STDERR", StderrSlots::slots(ta_lookback_period_minus_1)},
};
}  // namespace
KR_TA_REGISTER_SLOTS(kSlots)
}  // namespace kr::ta::KR_NS
