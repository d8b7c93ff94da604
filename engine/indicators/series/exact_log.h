// Exact building blocks of the volatility measures: logarithms of tick ratios that never call the
// platform's logarithm, and FixedSum, a 128-bit fixed-point accumulator with 100 fraction bits in
// which nonnegative doubles are added and removed exactly.
//
// Every operation sequence here decides bits that callers publish, so the double-double steps
// below belong to these functions alone (the tile kernels, STOCH and the realized measures keep
// their own, whose orders differ).
//
// Kernel sources get their own copy of these helpers in krind::KR_NS, plain code the one in krind
// (local_ns.h), so code compiled for one instruction-set build never runs in another.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>

#include "indicators/exact.h"
#include "indicators/local_ns.h"
#include "numerics/fp.h"

KRIND_LOCAL_BEGIN

// Value S * 2^-100 of a signed 128-bit integer S.
using FixedSum = __int128;

// hi + lo, |lo| at most half an ulp of hi.
struct LogDD {
  double hi;
  double lo;
};

namespace exlog {

inline constexpr double kTwo43 = 8796093022208.0;
inline constexpr double kTwo86 = 77371252455336267181195264.0;
inline constexpr double kTwoM100 = 7.888609052210118e-31;  // 2^-100
static_assert(kTwoM100 == 0x1p-100);
static_assert(kTwo86 == 0x1p86);

inline LogDD two_sum(double x, double y) {
  const double s = x + y;
  const double bb = s - x;
  return {s, (x - (s - bb)) + (y - bb)};
}
inline LogDD fast_two_sum(double x, double y) {
  const double s = x + y;
  return {s, y - (s - x)};
}
inline LogDD add(LogDD x, LogDD y) {
  LogDD s = two_sum(x.hi, y.hi);
  const LogDD t = two_sum(x.lo, y.lo);
  s.lo = s.lo + t.hi;
  s = fast_two_sum(s.hi, s.lo);
  s.lo = s.lo + t.lo;
  return fast_two_sum(s.hi, s.lo);
}
inline LogDD neg(LogDD x) { return {-x.hi, -x.lo}; }
inline LogDD sub(LogDD x, LogDD y) { return add(x, neg(y)); }
inline LogDD mul_d(LogDD d, double q) {
  const double p = d.hi * q;
  const double e = std::fma(q, d.lo, std::fma(d.hi, q, -p));
  return fast_two_sum(p, e);
}
inline LogDD sqr(LogDD x) {
  const double p = x.hi * x.hi;
  const double e = std::fma(x.lo, x.hi, std::fma(x.lo, x.hi, std::fma(x.hi, x.hi, -p)));
  return fast_two_sum(p, e);
}
inline LogDD mul(LogDD x, LogDD y) {
  const double p = x.hi * y.hi;
  const double e = std::fma(x.lo, y.hi, std::fma(x.hi, y.lo, std::fma(x.hi, y.hi, -p)));
  return fast_two_sum(p, e);
}
inline LogDD div(LogDD n, LogDD d) {
  const double q1 = n.hi / d.hi;
  const LogDD r1 = sub(n, mul_d(d, q1));
  const double q2 = r1.hi / d.hi;
  const LogDD r2 = sub(r1, mul_d(d, q2));
  const double q3 = (r2.hi + r2.lo) / d.hi;
  const LogDD w = fast_two_sum(q1, q2);
  const LogDD a = two_sum(w.hi, q3);
  return fast_two_sum(a.hi, a.lo + w.lo);
}
inline double round(LogDD x) { return x.hi + x.lo; }

// Magnitude of a 128-bit integer as unsigned (the most negative value counts as 2^127).
inline unsigned __int128 mag128(__int128 v) {
  return v < 0 ? static_cast<unsigned __int128>(0) - static_cast<unsigned __int128>(v) : static_cast<unsigned __int128>(v);
}

// Exact double-double of an integer below 2^65 in magnitude: the bits from 43 up and the low 43 bits.
inline LogDD int_to_dd(__int128 v) {
  const unsigned __int128 m = mag128(v);
  const double hi = static_cast<double>(static_cast<uint64_t>(m >> 43)) * kTwo43;
  const double lo = static_cast<double>(static_cast<uint64_t>(m & ((static_cast<uint64_t>(1) << 43) - 1)));
  LogDD r = two_sum(hi, lo);
  r = fast_two_sum(r.hi, r.lo);
  return v < 0 ? neg(r) : r;
}

// floor(sqrt(p)) for p below 2^126.
inline uint64_t isqrt128(unsigned __int128 p) {
  const double est = std::sqrt(static_cast<double>(p));
  uint64_t g;
  constexpr double kTwo63 = 9223372036854775808.0;
  if (est >= kTwo63)
    g = static_cast<uint64_t>(est - kTwo63) + (static_cast<uint64_t>(1) << 63);
  else
    g = static_cast<uint64_t>(est);
  while (static_cast<unsigned __int128>(g) * g > p) --g;
  while (static_cast<unsigned __int128>(g + 1) * (g + 1) <= p) ++g;
  return g;
}

// Nearest double to 1/k for the series coefficients (one correctly rounded division).
inline double inv(double k) { return 1.0 / k; }

}  // namespace exlog

// 2 atanh(t) by its 13-term series, for |t| < 0.1 (the short path of adjacent-bar returns
// evaluates the same function, so both give the same bits).
inline double log_series13(double t) {
  using namespace exlog;
  const double u = t * t;
  double p = std::fma(u, inv(25), inv(23));
  for (int k = 21; k >= 3; k -= 2) p = std::fma(p, u, inv(k));
  p = std::fma(p, u, 1.0);
  return (t * p) * 2.0;
}

// ln(a/b) for a, b >= 1 with max(a, b) < 4 min(a, b): 2 atanh(t), t = (a - b)/(a + b) rounded once.
inline double log_ratio_near(int64_t a, int64_t b) {
  using namespace exlog;
  const __int128 num = static_cast<__int128>(a) - b;
  const __int128 den = static_cast<__int128>(a) + b;
  const double t = exact_ratio_to_double(num, den);
  if (std::fabs(t) < 0.1) return log_series13(t);
  const double u = t * t;
  const int top = std::fabs(t) < 0.3 ? 49 : 113;
  double p = inv(top);
  for (int k = top - 2; k >= 1; k -= 2) p = std::fma(p, u, 1.0 / static_cast<double>(k));
  return (t * p) * 2.0;
}

namespace exlog {
// The series coefficients 1/(2n + 1), n <= 75, each the double-double division a term would
// make: built once, on first use (never at load, so a build's copy runs only where its
// instructions do), they are the values the divisions give.
struct InverseOdds {
  LogDD v[76];
  InverseOdds() {
    for (int n = 0; n < 76; ++n) v[n] = div(LogDD{1.0, 0.0}, LogDD{static_cast<double>(2 * n + 1), 0.0});
  }
};
inline const LogDD* inverse_odds() {
  static const InverseOdds table;
  return table.v;
}
}  // namespace exlog

// ln(a/b) as a double-double, for max(a, b) < 4 min(a, b).
inline LogDD log_ratio_near_dd(int64_t a, int64_t b) {
  using namespace exlog;
  const LogDD num = int_to_dd(static_cast<__int128>(a) - b);
  const LogDD den = int_to_dd(static_cast<__int128>(a) + b);
  const LogDD t = div(num, den);
  const double at = std::fabs(t.hi);
  const int K = at < 0.01 ? 8 : at < 0.1 ? 16 : at < 0.3 ? 33 : 74;
  const LogDD x = sqr(t);
  const LogDD* c = inverse_odds();
  LogDD acc = c[K + 1];
  for (int n = K; n >= 0; --n) acc = add(mul(acc, x), c[n]);
  const LogDD r = mul(t, acc);
  return {r.hi * 2.0, r.lo * 2.0};
}

namespace exlog {
// Ticks below 1 are outside the domain; they get a NaN in bounded time.
inline bool bad_ticks(int64_t a, int64_t b) { return a < 1 || b < 1; }
}  // namespace exlog

// ln(a/b) for a, b >= 1: ratios of 4 or more are split at the integer geometric mean, so no
// logarithm constant enters; each level takes a square root of the ratio.
inline double log_ratio(int64_t a, int64_t b) {
  using namespace exlog;
  if (a == b) return bad_ticks(a, b) ? kr::kNaN : 0.0;
  if (bad_ticks(a, b)) return kr::kNaN;
  const int64_t lo = a < b ? a : b;
  const int64_t hi = a < b ? b : a;
  if (static_cast<__int128>(hi) < 4 * static_cast<__int128>(lo)) return log_ratio_near(a, b);
  const int64_t g = static_cast<int64_t>(isqrt128(static_cast<unsigned __int128>(a) * static_cast<uint64_t>(b)));
  return log_ratio(a, g) + log_ratio(g, b);
}

inline LogDD log_ratio_dd(int64_t a, int64_t b) {
  using namespace exlog;
  if (bad_ticks(a, b)) return {kr::kNaN, kr::kNaN};
  if (a == b) return {0.0, 0.0};
  const int64_t lo = a < b ? a : b;
  const int64_t hi = a < b ? b : a;
  if (static_cast<__int128>(hi) < 4 * static_cast<__int128>(lo)) return log_ratio_near_dd(a, b);
  const int64_t g = static_cast<int64_t>(isqrt128(static_cast<unsigned __int128>(a) * static_cast<uint64_t>(b)));
  return add(log_ratio_dd(a, g), log_ratio_dd(g, b));
}

// Adding and removing terms: two's-complement 128-bit arithmetic, wrapping past 2^127.
inline FixedSum fixed_add(FixedSum s, FixedSum v) {
  return static_cast<FixedSum>(static_cast<unsigned __int128>(s) + static_cast<unsigned __int128>(v));
}
inline FixedSum fixed_sub(FixedSum s, FixedSum v) {
  return static_cast<FixedSum>(static_cast<unsigned __int128>(s) - static_cast<unsigned __int128>(v));
}

// floor(v * 2^100) for 2^-100 <= v < 2^25; 0 for v <= 0, NaN, subnormals and tiny values;
// 2^125 (the image of 2^25) for every larger value and +infinity.
inline FixedSum fixed_image(double v) {
  const uint64_t u = std::bit_cast<uint64_t>(v);
  if (u >> 63) return 0;  // negative, -0.0 and negative NaNs
  const int E = static_cast<int>(u >> 52);
  if (E == 0) return 0;  // +0.0 and subnormals
  if (E == 2047) return (u & ((static_cast<uint64_t>(1) << 52) - 1)) ? 0 : static_cast<FixedSum>(1) << 125;
  const uint64_t M = (u & ((static_cast<uint64_t>(1) << 52) - 1)) | (static_cast<uint64_t>(1) << 52);
  const int shift = E - 975;
  if (shift >= 0) {
    if (E > 1047) return static_cast<FixedSum>(1) << 125;
    return static_cast<FixedSum>(M) << shift;
  }
  if (-shift >= 64) return 0;
  return static_cast<FixedSum>(M >> (-shift));
}

// s * 2^-100 / n, rounded once (n >= 1); +0.0 for a zero sum.
inline double fixed_to_double(FixedSum s, int64_t n) {
  if (s == 0) return 0.0;
  return exact_ratio_to_double(s, n) * exlog::kTwoM100;
}

// s * 2^-100 as a double-double.
inline LogDD fixed_to_dd(FixedSum s) {
  using namespace exlog;
  const unsigned __int128 m = mag128(s);
  const uint64_t mask43 = (static_cast<uint64_t>(1) << 43) - 1;
  const double top = static_cast<double>(static_cast<uint64_t>(m >> 86)) * kTwo86;
  const double mid = static_cast<double>(static_cast<uint64_t>(m >> 43) & mask43) * kTwo43;
  const double low = static_cast<double>(static_cast<uint64_t>(m) & mask43);
  const LogDD s1 = two_sum(top, mid);
  const LogDD s2 = two_sum(s1.hi, low);
  const double e = s1.lo + s2.lo;
  LogDD r = fast_two_sum(s2.hi, e);
  if (s < 0) r = neg(r);
  return {r.hi * kTwoM100, r.lo * kTwoM100};
}

KRIND_LOCAL_END
