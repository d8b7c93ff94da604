// The state of SAR and SAREXT and its creation from the acceleration settings (kernel sources
// only; the tests read a state's factors through it).
#pragma once

#include <bit>

#include "ta/channels/channels.h"

namespace kr::ta::KR_NS {
namespace {

// Exact division by a fixed D > 0 without a 128-bit division: with D = 2^t d (d odd) and e the
// inverse of d modulo 2^128, m is a multiple of D exactly when rotr(m e, t) <= (2^128 - 1) / D,
// and the rotated product is then m / D (Granlund and Montgomery; Warren, Hacker's Delight 10-17).
struct ExactDivisor {
  u128 inverse, limit;
  int shift;

  void init(int64_t D) {
    shift = __builtin_ctzll(static_cast<uint64_t>(D));
    const u128 d = static_cast<u128>(D) >> shift;
    u128 x = d;  // right to 3 bits; each step doubles them
    for (int k = 0; k < 6; ++k) x *= 2 - d * x;
    inverse = x;
    limit = ~u128(0) / static_cast<u128>(D);
  }

  // v / D into *q when D divides v.
  bool divides(i128 v, i128* q) const {
    const u128 p = abs_u128(v) * inverse;
    const u128 r = shift == 0 ? p : (p >> shift) | (p << (128 - shift));
    if (r > limit) return false;
    *q = v < 0 ? -static_cast<i128>(r) : static_cast<i128>(r);
    return true;
  }
};

// exact_ratio_to_double(n, den) for int64 n and 0 < den, without its 128-bit road where the
// quotient y = m 2^E (2^52 <= m < 2^53) of the parts as doubles, or a neighbour, is proven the
// nearest double to r = |n| / den by an exact residual: R = |n| 2^-E - m den (|n| - m den 2^E
// when E > 0) is (r - y) B / 2^E with B = den (den 2^E), so y is nearest when r - y lies
// strictly inside half the gap to either neighbour, -B < 2 R < B (-B < 4 R below y at m = 2^52,
// where the gap below halves). A tie or any other case takes exact_ratio_to_double. y is within
// 3 units of r (three roundings of relative error 2^-53 each), so |R| < 4 B and no product below
// leaves 128 bits.
KR_DD_INLINE double sar_ratio64(int64_t n, int64_t den) {
  constexpr int64_t kMax = (INT64_C(1) << 53) - 1;
  if ((n >= -kMax && n <= kMax && den <= kMax) || n == INT64_MIN || n == 0) return exact_ratio_to_double(n, den);
  const uint64_t a = static_cast<uint64_t>(n < 0 ? -n : n);
  const double y = static_cast<double>(static_cast<int64_t>(a)) / static_cast<double>(den);
  const uint64_t bits = std::bit_cast<uint64_t>(y);
  const int E = static_cast<int>(bits >> 52) - 1075;
  int64_t m = static_cast<int64_t>((bits & ((UINT64_C(1) << 52) - 1)) | (UINT64_C(1) << 52));
  i128 R, B;
  if (E <= 0) {
    if (E < -60) return exact_ratio_to_double(n, den);  // |n| 2^-E stays below 2^124
    R = (i128(a) << -E) - i128(m) * den;
    B = den;
  } else {
    if (E > 60) return exact_ratio_to_double(n, den);
    R = i128(a) - ((i128(m) * den) << E);
    B = i128(den) << E;
  }
  // One step to a neighbour where y is off by more than half a unit.
  if (2 * R >= B) {
    m += 1, R -= B;
  } else if (-2 * R >= B) {
    m -= 1, R += B;
  }
  const bool nearest = m >= (INT64_C(1) << 52) && m < (INT64_C(1) << 53) && 2 * R < B &&
                       (m == (INT64_C(1) << 52) ? -4 * R < B : -2 * R < B);
  if (!nearest) return exact_ratio_to_double(n, den);
  const uint64_t out = (static_cast<uint64_t>(E + 1075) << 52) | (static_cast<uint64_t>(m) - (UINT64_C(1) << 52));
  return std::bit_cast<double>(out | (n < 0 ? UINT64_C(1) << 63 : 0));
}

struct SarState {
  int64_t af_denominator;
  ExactDivisor by_denominator;
  i128 guard;  // 2^100 / af_denominator: the fraction's parts stay below it
  int64_t af_init_long, af_step_long, af_max_long, af_init_short, af_step_short, af_max_short;
  uint8_t sar_exact;
  i128 sar_numerator, sar_denominator;
  DoubleDouble sar_approx;
  int64_t extreme_point;
  int64_t af;
  int64_t prev_low, prev_high;
  int64_t prev2_low, prev2_high;
  int32_t position;
  int64_t bars_seen;
  TickScale scale;
  uint8_t extended;
  double startvalue, offsetonreverse;
  int64_t startvalue_numerator, startvalue_denominator, offset_numerator, offset_denominator;
  int64_t first_high, first_low;
  DoubleDouble quotient;  // quotient_of / af_denominator, once quotient_ready
  int64_t quotient_of;
  uint8_t quotient_ready;

  void set_level(i128 v) {
    sar_exact = 1;
    sar_numerator = v;
    sar_denominator = 1;
  }

  // The sign of level - v, exact while the level is a fraction.
  int compare(int64_t v) const {
    if (sar_exact) {
      i128 prod, diff;
      if (!__builtin_mul_overflow(i128(v), sar_denominator, &prod) && !__builtin_sub_overflow(sar_numerator, prod, &diff))
        return (diff > 0) - (diff < 0);
      // v times the denominator would leave 128 bits: compare with the floor of the fraction.
      i128 q = sar_numerator / sar_denominator, r = sar_numerator % sar_denominator;
      if (r < 0) q -= 1, r += sar_denominator;
      if (q != v) return q > v ? 1 : -1;
      return r > 0 ? 1 : 0;
    }
    const DoubleDouble t = ddc::two_sum(sar_approx.hi, -static_cast<double>(v));
    const double r = t.hi + (t.lo + sar_approx.lo);
    return (r > 0.0) - (r < 0.0);
  }

  double output(int side) const {
    double v;
    i128 den;
    const int64_t n64 = static_cast<int64_t>(sar_numerator), d64 = static_cast<int64_t>(sar_denominator);
    int64_t s64;
    if (sar_exact && n64 == sar_numerator && d64 == sar_denominator && !__builtin_mul_overflow(d64, scale.scale, &s64) &&
        s64 > 0)
      v = sar_ratio64(n64, s64);  // the ratio of the same two integers
    else if (!sar_exact)
      v = ta_dd_price(sar_approx, scale);
    else if (!__builtin_mul_overflow(sar_denominator, i128(scale.scale), &den))
      v = den == 0 ? kNaN : exact_ratio_to_double(sar_numerator, den);
    else
      v = ta_dd_price(dd_div(dd_from_int128(sar_numerator), dd_from_int128(sar_denominator)), scale);
    return extended && side < 0 ? -v : v;
  }

  // level + (af / D) (extreme - level), exactly while the fraction stays under the guard and
  // every product fits 128 bits.
  void advance() {
    const int64_t D = af_denominator, a = af;
    const i128 E = extreme_point;
    if (sar_exact) {
      const i128 G = guard;
      const i128 n = sar_numerator, d = sar_denominator;
      i128 t1, t2, nn, dd;
      if (d < G && n < G && n > -G && !__builtin_mul_overflow(n, i128(D) - a, &t1) &&
          !__builtin_mul_overflow(i128(a) * E, d, &t2) && !__builtin_add_overflow(t1, t2, &nn) &&
          !__builtin_mul_overflow(d, i128(D), &dd)) {
        if (D > 1) {
          i128 qn, qd;
          while (dd > 1 && by_denominator.divides(nn, &qn) && by_denominator.divides(dd, &qd)) nn = qn, dd = qd;
        }
        sar_numerator = nn;
        sar_denominator = dd;
        return;
      }
      sar_approx = dd_div(dd_from_int128(n), dd_from_int128(d));
      sar_exact = 0;
    }
    // a / D depends on a alone: taken again only when the factor has changed.
    if (!quotient_ready || quotient_of != a) {
      quotient = dd_div_d(DoubleDouble{static_cast<double>(a), 0.0}, static_cast<double>(D));
      quotient_of = a;
      quotient_ready = 1;
    }
    const DoubleDouble q = quotient;
    sar_approx = dd_add(sar_approx, dd_mul(q, dd_sub(channels_tick(extreme_point), sar_approx)));
  }

  static int64_t raised(int64_t a, int64_t step, int64_t max) {
    int64_t s;
    if (__builtin_add_overflow(a, step, &s) || s > max) s = max;
    return s;
  }

  // The offset of a reversal, exactly: the integer level times (den +- num) / den.
  void offset_level(int sign) {
    if (!extended || offset_numerator == 0) return;
    sar_numerator = sar_numerator * (i128(offset_denominator) + sign * i128(offset_numerator));
    sar_denominator = offset_denominator;
  }

  void step(int64_t h, int64_t l, double* out) {
    if (position == 1) {
      if (compare(l) < 0) {
        *out = output(1);
        if (h > extreme_point) extreme_point = h, af = raised(af, af_step_long, af_max_long);
      } else {
        position = -1;
        set_level(extreme_point);
        const int64_t m = prev_high > h ? prev_high : h;
        if (compare(m) < 0) set_level(m);
        offset_level(1);
        *out = output(-1);
        extreme_point = l;
        af = af_init_short;
      }
    } else {
      if (compare(h) > 0) {
        *out = output(-1);
        if (l < extreme_point) extreme_point = l, af = raised(af, af_step_short, af_max_short);
      } else {
        position = 1;
        set_level(extreme_point);
        const int64_t m = prev_low < l ? prev_low : l;
        if (compare(m) > 0) set_level(m);
        offset_level(-1);
        *out = output(1);
        extreme_point = h;
        af = af_init_long;
      }
    }
    prev2_low = prev_low, prev2_high = prev_high;
    prev_low = l, prev_high = h;
  }

  void update(const TaBar& bar, double* out) { advance_bar(bar.high, bar.low, out); }

  // One bar from its high and low ticks.
  void advance_bar(int64_t h, int64_t l, double* out) {
    out[0] = kNaN;
    bars_seen += 1;
    if (bars_seen == 1) {
      first_high = prev_high = h;
      first_low = prev_low = l;
      return;
    }
    if (position == 0) {
      bool is_short;
      if (extended && startvalue != 0.0) {
        // |startvalue| in ticks, exactly.
        const i128 sn = startvalue_numerator;
        i128 num = (sn < 0 ? -sn : sn) * scale.scale, den = startvalue_denominator;
        if (num % den == 0) num /= den, den = 1;
        sar_exact = 1;
        sar_numerator = num;
        sar_denominator = den;
        is_short = startvalue < 0.0;
      } else {
        const int64_t up = h - first_high > 0 ? h - first_high : 0;
        const int64_t down = first_low - l;
        is_short = down > up;
        set_level(is_short ? first_high : first_low);
      }
      position = is_short ? -1 : 1;
      extreme_point = is_short ? l : h;
      af = is_short ? af_init_short : af_init_long;
      prev_low = prev2_low = l;
      prev_high = prev2_high = h;
      step(h, l, out);
      return;
    }
    advance();
    if (position == 1) {
      const int64_t t = prev_low < prev2_low ? prev_low : prev2_low;
      if (compare(t) > 0) set_level(t);
    } else {
      const int64_t t = prev_high > prev2_high ? prev_high : prev2_high;
      if (compare(t) < 0) set_level(t);
    }
    step(h, l, out);
  }
};

// The common denominator D of the given parameters' fractions and each factor over D; the index
// (into `which`) of the parameter that does not fit int64, or -1.
int sar_factors(const TaParams* p, const int* which, int count, int64_t* D, int64_t* factors) {
  int64_t d = 1;
  for (int k = 0; k < count; ++k) {
    const int64_t q = p->denominator[which[k]];
    if (q <= 0) continue;
    int64_t a = d, b = q;
    while (b != 0) {
      const int64_t r = a % b;
      a = b, b = r;
    }
    if (__builtin_mul_overflow(d / a, q, &d)) return k;
  }
  for (int k = 0; k < count; ++k) {
    const int64_t q = p->denominator[which[k]] <= 0 ? 1 : p->denominator[which[k]];
    if (__builtin_mul_overflow(p->numerator[which[k]], d / q, &factors[k])) return k;
  }
  *D = d;
  return -1;
}

constexpr int kSarParams[2] = {0, 1};
constexpr int kSarextParams[6] = {2, 3, 4, 5, 6, 7};

// The six factors (init, step and max, long then short) and the start and offset fields.
template <int Extended>
bool sar_init(SarState* s, const TaParams* p, int64_t scale) {
  int64_t f[6] = {0, 0, 0, 0, 0, 0};
  if (Extended) {
    if (sar_factors(p, kSarextParams, 6, &s->af_denominator, f) >= 0) return false;
  } else {
    int64_t g[2] = {0, 0};
    if (sar_factors(p, kSarParams, 2, &s->af_denominator, g) >= 0) return false;
    f[0] = f[1] = f[3] = f[4] = g[0];
    f[2] = f[5] = g[1];
  }
  s->guard = (i128(1) << 100) / s->af_denominator;
  s->by_denominator.init(s->af_denominator);
  s->af_init_long = f[0], s->af_step_long = f[1], s->af_max_long = f[2];
  s->af_init_short = f[3], s->af_step_short = f[4], s->af_max_short = f[5];
  s->sar_denominator = 1;
  tick_scale_init(&s->scale, scale);
  s->extended = Extended;
  s->startvalue = p->value[0], s->offsetonreverse = p->value[1];
  s->startvalue_numerator = p->numerator[0], s->startvalue_denominator = p->denominator[0] <= 0 ? 1 : p->denominator[0];
  s->offset_numerator = p->numerator[1], s->offset_denominator = p->denominator[1] <= 0 ? 1 : p->denominator[1];
  return true;
}

struct SarRecord : SarState {
  bool init(const TaParams* p, int64_t scale) { return sar_init<0>(this, p, scale); }
  template <class F>
  static void members(SarRecord&, const SarRecord&, F&&) {}
};
struct SarextRecord : SarState {
  bool init(const TaParams* p, int64_t scale) { return sar_init<1>(this, p, scale); }
  template <class F>
  static void members(SarextRecord&, const SarextRecord&, F&&) {}
};

}  // namespace
}  // namespace kr::ta::KR_NS
