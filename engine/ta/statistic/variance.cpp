// VAR, STDDEV and STDERR: exact window sums of offsets from the first tick, one rounding.
#include "numerics/sqrt_ratio.h"
#include "ta/include/ta_lanes.h"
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

// sqrt(N / D) over lanes for integers 1 <= N, D < 2^53 held exactly, with inv = RN(1 / D): the
// correctly rounded root with no division (the divider's one operation per bar is the root).
// With x = N / D, u = RN(N inv) (within 2^-51 x of x), f = RN(sqrt(u)) (normal, 2^-27 to 2^27)
// and not a power of two, ulp its unit in the last place and F = f ulp, sqrt(x) is within
// 1.5 ulp of f and the answer is chosen by X = x - f^2 against the squared midpoints: f when
// -F + ulp^2 / 4 <= X <= F + ulp^2 / 4, else f + ulp with X's sign while |X| < 2F (the next
// midpoints lie near 3F and -3F, or -2.5F where f - ulp is a power of two; beyond 2F the root
// may be two steps away). X is (N - D u) / D + (u - f^2), the second term exact, the first at
// most about 4F and the second F, and the lanes form it as RN(RN(fma(-D, u, N)) inv +
// fma(-f, f, u)), within 2^-47 F of X; ulp^2 / 4 is below 2^-54 F. So every decision taken
// outside 2^-40 F of F and 2F is the exact one. Lanes inside that margin, beyond 2F, or whose f
// is a power of two (the neighbour below half an ulp away) are set in *hard: the caller takes
// sqrt_ratio_to_double there. The caller gives f, sqrt_ratio_guess(n, inv), from a pass of its
// own: the roots' latency then overlaps instead of filling the reorder window.
KR_DD_INLINE Vd sqrt_ratio_guess(Vd n, Vd inv) { return sqrt(n * inv); }
KR_DD_INLINE Vd sqrt_ratio_lanes(Vd n, Vd f, Vd d, Vd inv, kr::KR_NS::Md* hard) {
  using kr::KR_NS::Vi;
  const Vd u = n * inv;
  const Vd X = fma(-d, u, n) * inv + fma(-f, f, u);
  const Vi fb = as_int(f);
  const Vd ulp = as_double((fb & Vi(INT64_C(0x7ff0000000000000))) - Vi(INT64_C(52) << 52));
  const auto pow2 = (fb & Vi(INT64_C(0x000fffffffffffff))) == Vi(0);
  const Vd F = f * ulp, A = abs(X);
  constexpr double kOut = 1.0 + 0x1p-40, kIn = 1.0 - 0x1p-40, kFar = 2.0 * kIn;
  const auto stay = A < F * Vd(kIn), step = (A > F * Vd(kOut)) & (A < F * Vd(kFar));
  *hard = ~(stay | step) | pow2;
  return select(step, f + as_double(as_int(ulp) | (as_int(X) & Vi(INT64_MIN))), f);
}

// A series whose window moments doubles hold exactly (pivot_window_fits_lanes) and whose scaled
// denominator D is below 2^53, for VAR and for STDDEV and STDERR without a multiplier: Q, the
// stream's exact integer, per lane; VAR is then Q / D, one division (exact_ratio_to_double's
// fast form), and the roots sqrt_ratio_to_double's. Other series are declined (false).
// warm >= 0: the output finished as the frame finishes it, NaN on the first warm bars; every
// other value is finite (D >= 1, Q >= 0) or sqrt_ratio_to_double's canonical NaN. With
// check_ticks, the extremes' pass is the tick check (*bad_tick on a tick of 2^46 or more).
template <uint8_t Kind>
bool variance_lanes(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar, int64_t warm,
                    bool check_ticks, bool* bad_tick) noexcept {
  const int64_t* x = c->x0;
  double* o = c->out[0];
  const int64_t n = ta_period(p);
  i128 D = 0;
  if (x == nullptr || o == nullptr || nbar < 1 || (Kind == 1 && p->numerator[1] != p->denominator[1]) ||
      !scaled_power(scale, static_cast<int32_t>(n), Kind == 2 ? 3 : 2, &D) || D > (i128(1) << 53) - 1)
    return false;
  int64_t lo, hi;
  ta_series_extremes(x, nbar, &lo, &hi);
  if (check_ticks && (ta_tick_out_of_range(lo) | ta_tick_out_of_range(hi)) != 0) {
    *bad_tick = true;
    return false;
  }
  if (!pivot_window_fits_lanes(n, lo, hi, x[0])) return false;
  ta_zero_further_outputs(c, 1, nbar);
  const double nd = static_cast<double>(n), dd = static_cast<double>(static_cast<int64_t>(D)), inv = 1.0 / dd;
  constexpr int64_t kBlock = 256;
  constexpr int64_t L = kr::KR_NS::kLanes;
  alignas(64) int64_t dsum[kBlock], psum[kBlock];
  alignas(64) double qs[kBlock], roots[kBlock];
  int64_t sum = 0, squares = 0;
  const auto scalar = [&](int64_t i) {
    const i128 q = i128(n) * psum[i] - i128(dsum[i]) * dsum[i];
    return Kind == 0 ? exact_ratio_to_double(q, D) : q < 0 ? kNaN : sqrt_ratio_to_double(q, D);
  };
  for (int64_t b0 = 0; b0 < nbar; b0 += kBlock) {
    const int64_t m = nbar - b0 < kBlock ? nbar - b0 : kBlock;
    pivot_window_block(x, n, b0, m, &sum, &squares, dsum, psum);
    double* dst = o + b0;
    // Bars before the window fills (the stream's values on a partial window) one by one, or the
    // warm-up's NaN.
    int64_t i = n - 1 - b0 > 0 ? (n - 1 - b0 < m ? n - 1 - b0 : m) : 0;
    for (int64_t j = 0; j < i; ++j) dst[j] = b0 + j < warm ? kNaN : scalar(j);
    const int64_t i0 = i;
    for (; i + L <= m; i += L) {
      const Vd off = lane_tick<Vd>(dsum + i);
      const Vd q = Vd(nd) * lane_tick<Vd>(psum + i) - off * off;
      if constexpr (Kind == 0) {
        (q / Vd(dd)).store(dst + i);
      } else {
        q.store(qs + i);
        sqrt_ratio_guess(q, Vd(inv)).store(roots + i);
      }
    }
    if constexpr (Kind != 0)
      for (int64_t j = i0; j < i; j += L) {
        const Vd q = Vd::load(qs + j);
        kr::KR_NS::Md hard;
        const Vd v = sqrt_ratio_lanes(q, Vd::load(roots + j), Vd(dd), Vd(inv), &hard);
        const auto zero = q == Vd(0.0);
        select(zero, Vd(0.0), v).store(dst + j);
        const unsigned b = bits(andnot(zero, hard));
        if (b != 0)
          for (int64_t k = 0; k < L; ++k)
            if ((b >> k) & 1u) dst[j + k] = scalar(j + k);
      }
    for (; i < m; ++i) dst[i] = scalar(i);
  }
  // Past the window's fill only when the caller's warm-up is longer than the lookback.
  for (int64_t t = n - 1; t < warm && t < nbar; ++t) o[t] = kNaN;
  return true;
}

template <uint8_t Kind, TaBatchFn Fallback>
bool variance_batch(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar) noexcept {
  bool bad = false;
  return variance_lanes<Kind>(c, p, scale, nbar, -1, false, &bad) || Fallback(c, p, scale, nbar);
}

template <uint8_t Kind>
int32_t variance_final(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar, int64_t warm,
                       bool check_ticks) noexcept {
  bool bad = false;
  if (variance_lanes<Kind>(c, p, scale, nbar, warm, check_ticks, &bad)) return kTaFinalDone;
  return bad ? kTaFinalBadTick : kTaFinalDeclined;
}

template <uint8_t Kind, class Slots>
constexpr TaSlots variance_slots() {
  return ta_with_batch_final(
      ta_slots_with_batch(Slots::slots(ta_lookback_period_minus_1), variance_batch<Kind, Slots::batch>),
      variance_final<Kind>);
}

const TaSlotRow kSlots[] = {
    {"VAR", variance_slots<0, VarSlots>()},
    {"STDDEV", variance_slots<1, StddevSlots>()},
    {"STDERR", variance_slots<2, StderrSlots>()},
};
}  // namespace
KR_TA_REGISTER_SLOTS(kSlots)
}  // namespace kr::ta::KR_NS
