// The least-squares line over the window: LINEARREG, LINEARREG_SLOPE, LINEARREG_INTERCEPT and
// TSF from exact window sums, rounded once where 128 bits hold the closed form;
// LINEARREG_ANGLE through the DoubleDouble arctangent.
#include "ta/include/ta_record_helpers.h"
#include "ta/include/ta_x0_record.h"
#include "runtime/simd.h"
#include "ta/numerics/dd_function_lanes.h"
#include "ta/numerics/dd_functions.h"

namespace kr::ta::KR_NS {
namespace {

struct LinearregState {
  TickRing ring;  // raw ticks
  int64_t sum_y;
  i128 sum_xy;
  int32_t period;
  int32_t kind;  // 0 value at the newest bar, 1 slope, 2 intercept, 3 angle, 4 forecast
  TickScale scale;
  // Fixed per series: the sums of x and the determinant, and for the value kinds the closed
  // form's numerator as A sum_y + B sum_xy over den when `exact` (see linearreg_init).
  i128 Sx, D;
  i128 A, B, den;
  int64_t x;
  uint8_t exact;
  template <class F>
  static void members(LinearregState& a, const LinearregState& b, F&& f) {
    f(a.ring, b.ring);
  }
};

// The line's value at position x in price units.
double linearreg_value_at(const LinearregState* s, i128 num, i128 D, int64_t x, i128 Sx) noexcept {
  const int32_t n = s->period;
  const i128 G1 = (i128(1) << 120) / (i128(s->sum_y < 0 ? -s->sum_y : s->sum_y) + 1);
  const i128 G2 = (i128(1) << 120) / (i128(x) * n + Sx + 1);
  const i128 anum = num < 0 ? -num : num;
  i128 den;
  // scale n D passes 2^127 for the longest windows at large scales: the DoubleDouble path then.
  if (D < G1 && anum < G2 && !__builtin_mul_overflow(i128(s->scale.scale) * n, D, &den)) {
    if (den == 0) return kNaN;
    const i128 numer = D * s->sum_y + i128(x) * n * num - num * Sx;
    return exact_ratio_to_double(numer, den);
  }
  const DoubleDouble slope = dd_div(dd_from_int128(num), dd_from_int128(D));
  const DoubleDouble m = dd_mul(slope, dd_from_int128(Sx));
  DoubleDouble c = dd_sub(DoubleDouble{static_cast<double>(s->sum_y), 0.0}, m);
  c = dd_div_d(c, static_cast<double>(n));
  const DoubleDouble v = dd_add(c, dd_mul_d(slope, static_cast<double>(x)));
  if (s->scale.scale == 1) return v.hi + v.lo;
  const DoubleDouble w = dd_mul(v, s->scale.inverse);
  return w.hi + w.lo;
}

double linearreg_step(LinearregState* s, int64_t y) noexcept {
  const int64_t p = s->ring.count;
  const bool full = ta_ring_full(s->ring);
  const int64_t evicted = ta_ring_push(&s->ring, y);
  const int32_t n = s->period;
  if (!full) {
    s->sum_xy += i128(y) * p;
    s->sum_y += y;
  } else {
    s->sum_xy += i128(y) * (n - 1) - (i128(s->sum_y) - evicted);
    s->sum_y += y - evicted;
  }
  if (s->ring.count < s->ring.capacity) return kNaN;
  // D sum_y + (x n - Sx) num with num = n sum_xy - Sx sum_y: the numerator linearreg_value_at
  // forms on its exact path, which it always takes when `exact` holds.
  if (s->exact) return exact_ratio_to_double(s->A * s->sum_y + s->B * s->sum_xy, s->den);
  const i128 Sx = s->Sx, D = s->D;
  const i128 num = i128(n) * s->sum_xy - Sx * s->sum_y;
  switch (s->kind) {
    case 1: {
      const i128 den = D * s->scale.scale;
      return den == 0 ? kNaN : exact_ratio_to_double(num, den);
    }
    case 3: {
      DoubleDouble slope = dd_div(dd_from_int128(num), dd_from_int128(D));
      if (s->scale.scale != 1) slope = dd_mul(slope, s->scale.inverse);
      const DoubleDouble a = dd_div(dd_mul_d(dd_atan(slope), 180.0), kPiDd);
      return a.hi + a.lo;
    }
    default:
      return linearreg_value_at(s, num, D, s->x, Sx);
  }
}

// The abscissa each kind evaluates the line at (the slope and angle use none).
constexpr int64_t linearreg_abscissa(int32_t kind, int32_t n) { return kind == 2 ? 0 : kind == 4 ? n : n - 1; }

template <int32_t Kind>
bool linearreg_init(LinearregState* s, const TaParams* p, int64_t scale) noexcept {
  const int32_t n = ta_period(p);
  s->period = n;
  s->kind = Kind;
  tick_scale_init(&s->scale, scale);
  s->Sx = i128(n) * (n - 1) / 2;
  s->D = i128(n) * (i128(n) * (n - 1) * (2 * i128(n) - 1) / 6) - s->Sx * s->Sx;
  s->x = linearreg_abscissa(Kind, n);
  // The value kinds: for n <= 1024, D < 2^40, |sum_y| < 2^56 and |num| < n^3 2^46 <= 2^76, so
  // linearreg_value_at's guards D < 2^120 / (|sum_y| + 1) and |num| < 2^120 / (x n + Sx + 1)
  // always hold, and with scale n D below 2^53 it rounds D sum_y + (x n - Sx) num over scale n D,
  // which is A sum_y + B sum_xy for the A and B below (all below 2^98 in magnitude). The slope is
  // num over scale D, exactly A sum_y + B sum_xy over den as well. The angle keeps its path.
  const i128 den = Kind == 1 ? s->D * scale : i128(scale) * n * s->D;
  if (Kind != 3 && n <= 1024 && den >= 1 && den < (i128(1) << 53)) {
    const i128 c = Kind == 1 ? 1 : i128(s->x) * n - s->Sx;  // the weight of num
    s->A = (Kind == 1 ? 0 : s->D) - c * s->Sx;
    s->B = c * n;
    s->den = den;
    s->exact = 1;
  }
  return tick_ring_init(&s->ring, n);
}

template <int32_t Kind>
using LinearregRecord = TaX0Record<LinearregState, linearreg_init<Kind>, linearreg_step>;

// A whole series from its tick column with the sums in locals: the steps' arithmetic for the
// exact kinds (the window's ticks read back from the column). For n <= 512 the sum of x y stays
// below n (n - 1) / 2 2^46 < 2^63 and A, B below 2^41, so int64 sums and one 64 x 64 product each
// give the same numerator.
template <int32_t Kind>
bool linearreg_batch(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar) noexcept {
  LinearregState s;
  std::memset(static_cast<void*>(&s), 0, sizeof s);
  if (!linearreg_init<Kind>(&s, p, scale)) {
    ta_record_free(&s);
    return false;
  }
  ta_record_free(&s);  // the ring is not needed here
  const int32_t n = s.period;
  if (!s.exact || n > 512) return LinearregRecord<Kind>::batch(c, p, scale, nbar);
  const int64_t* x = c->x0;
  double* o = c->out[0];
  if (x == nullptr) return false;
  ta_zero_further_outputs(c, 1, nbar);
  if (o == nullptr) return true;
  const int64_t A = static_cast<int64_t>(s.A), B = static_cast<int64_t>(s.B);
  const i128 den = s.den;
  const int64_t warm = n - 1 < nbar ? n - 1 : nbar;
  int64_t sum_y = 0, sum_xy = 0;
  for (int64_t t = 0; t < warm; ++t) {
    sum_xy += x[t] * t;
    sum_y += x[t];
    o[t] = kNaN;
  }
  if (warm < nbar) {
    sum_xy += x[warm] * warm;
    sum_y += x[warm];
    o[warm] = exact_ratio_to_double(i128(A) * sum_y + i128(B) * sum_xy, den);
  }
  for (int64_t t = n; t < nbar; ++t) {
    const int64_t y = x[t], e = x[t - n];
    sum_xy += y * (n - 1) - (sum_y - e);
    sum_y += y - e;
    o[t] = exact_ratio_to_double(i128(A) * sum_y + i128(B) * sum_xy, den);
  }
  return true;
}

// LINEARREG_ANGLE over a whole series: the step's window sums and each bar's slope first, then
// the arctangents and degrees a vector of bars at a time (each lane dd_atan's and the step's
// operations, in their order).
bool linearreg_angle_batch(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar) noexcept {
  using V = kr::KR_NS::Vd;
  using LaneDD = krind::KR_NS::DoubleDoubleT<V>;
  constexpr int L = kr::KR_NS::kLanes;
  LinearregState s;
  std::memset(static_cast<void*>(&s), 0, sizeof s);
  if (!linearreg_init<3>(&s, p, scale)) {
    ta_record_free(&s);
    return false;
  }
  ta_record_free(&s);  // the ring is not needed here
  const int64_t* x = c->x0;
  double* o = c->out[0];
  if (x == nullptr) return false;
  ta_zero_further_outputs(c, 1, nbar);
  if (o == nullptr) return true;
  const size_t len = static_cast<size_t>(nbar) + L;
  // Slopes (or their numerators, where `whole` is 1), then room for a vector past the last.
  double* sh = static_cast<double*>(std::calloc(3 * len, sizeof(double)));
  if (sh == nullptr) return false;  // declined: the registry streams, which reports the shortage
  double* sl = sh + len;
  double* whole = sl + len;
  constexpr i128 k53 = i128(1) << 53;
  const int32_t n = s.period;
  const DoubleDouble D = dd_from_int128(s.D);
  int64_t sum_y = 0;
  i128 sum_xy = 0;
  for (int64_t t = 0; t < nbar; ++t) {
    const int64_t y = x[t];
    if (t < n) {
      sum_xy += i128(y) * t;
      sum_y += y;
    } else {
      const int64_t evicted = x[t - n];
      sum_xy += i128(y) * (n - 1) - (i128(sum_y) - evicted);
      sum_y += y - evicted;
    }
    if (t < n - 1) {
      o[t] = kNaN;
      continue;
    }
    const i128 num = i128(n) * sum_xy - s.Sx * sum_y;
    if (num > -k53 && num < k53) {
      // dd_from_int128 of a numerator below 2^53: the whole number and a zero of its sign.
      sh[t] = static_cast<double>(static_cast<int64_t>(num)), sl[t] = num < 0 ? -0.0 : 0.0, whole[t] = 1.0;
      continue;
    }
    DoubleDouble slope = dd_div(dd_from_int128(num), D);
    if (s.scale.scale != 1) slope = dd_mul(slope, s.scale.inverse);
    sh[t] = slope.hi, sl[t] = slope.lo;
  }
  // A few vectors of slopes side by side (the arctangent is one long serial chain per vector),
  // then the rest a vector at a time; the zeros past the last bar are finite slopes too.
  const LaneDD to_deg_den{V(kPiDd.hi), V(kPiDd.lo)};
  const LaneDD lane_d{V(D.hi), V(D.lo)}, inverse{V(s.scale.inverse.hi), V(s.scale.inverse.lo)};
  const auto degrees = [&]<int K>(int64_t j) {
    LaneDD x[K], a[K];
    for (int k = 0; k < K; ++k) {
      // The step's slope, its operations lane by lane, where the lane holds a numerator.
      const LaneDD q{V::load(sh + j + k * L), V::load(sl + j + k * L)};
      LaneDD slope = krind::KR_NS::dd_div(q, lane_d);
      if (s.scale.scale != 1) slope = krind::KR_NS::dd_mul(slope, inverse);
      const kr::KR_NS::Md w = V::load(whole + j + k * L) != V(0.0);
      x[k] = LaneDD{kr::KR_NS::select(w, slope.hi, q.hi), kr::KR_NS::select(w, slope.lo, q.lo)};
    }
    dd_atan_lanes_k<K>(x, a);
    for (int k = 0; k < K; ++k) {
      const LaneDD d = krind::KR_NS::dd_div(krind::KR_NS::dd_mul_d(a[k], V(180.0)), to_deg_den);
      alignas(64) double e[L];
      (d.hi + d.lo).store(e);
      for (int q = 0; q < L && j + k * L + q < nbar; ++q) o[j + k * L + q] = canonical(e[q]);
    }
  };
  constexpr int kVectors = 3;
  int64_t j = n - 1;
  for (; j + kVectors * L <= nbar; j += kVectors * L) degrees.template operator()<kVectors>(j);
  for (; j < nbar; j += L) degrees.template operator()<1>(j);
  std::free(sh);
  return true;
}

template <int32_t Kind>
constexpr TaSlots linearreg_slots() {
  return ta_slots_with_batch(LinearregRecord<Kind>::slots(ta_lookback_period_minus_1),
                             Kind == 3 ? linearreg_angle_batch : linearreg_batch<Kind>);
}

const TaSlotRow kSlots[] = {
    {"LINEARREG", linearreg_slots<0>()},
    {"LINEARREG_SLOPE", linearreg_slots<1>()},
    {"LINEARREG_ANGLE", linearreg_slots<3>()},
    {"LINEARREG_INTERCEPT", linearreg_slots<2>()},
    {"TSF", linearreg_slots<4>()},
};
}  // namespace
KR_TA_REGISTER_SLOTS(kSlots)
}  // namespace kr::ta::KR_NS
