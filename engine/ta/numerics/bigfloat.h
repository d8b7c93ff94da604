// Wide floats: a sign, a binary exponent and a 256-bit mantissa, the slow exact path behind the
// correctly rounded Math Transform functions.
//
// Every operation keeps the leading 256 bits of its result and drops the rest (truncation); the
// one rounding to double happens in bigfloat_to_double. Plain code, compiled once: it is integer
// work whose bits do not depend on the instruction set.
#pragma once

#include <cstdint>

#include "numerics/double_double.h"

namespace kr::ta {

// Value (-1)^sign * M * 2^(exponent - 256), M = limbs read as one integer, least significant
// limb first; normalised (top bit of limbs[3] set) unless M is zero.
struct BigFloat {
  int32_t sign;
  int64_t exponent;
  uint64_t limbs[4];
};

BigFloat bigfloat_set(int32_t sign, uint64_t m, int64_t k) noexcept;
BigFloat bigfloat_from_limbs(const uint64_t* limbs, int count, int64_t k) noexcept;
BigFloat bigfloat_from_double(double x) noexcept;
double bigfloat_to_double(const BigFloat& x) noexcept;
DoubleDouble bigfloat_to_dd(const BigFloat& x) noexcept;

BigFloat bigfloat_mul(const BigFloat& x, const BigFloat& y) noexcept;
BigFloat bigfloat_add(const BigFloat& x, const BigFloat& y) noexcept;
BigFloat bigfloat_recip(const BigFloat& x) noexcept;
BigFloat bigfloat_sqrt(const BigFloat& x) noexcept;
BigFloat bigfloat_exp(const BigFloat& x) noexcept;
BigFloat bigfloat_log(const BigFloat& x) noexcept;
double bigfloat_log10(double x) noexcept;

// Sine and cosine of any finite double (Payne-Hanek reduction on the 2/pi table).
void bigfloat_sincos(double x, BigFloat* s, BigFloat* c) noexcept;
BigFloat bigfloat_atan(const BigFloat& x) noexcept;

inline bool bigfloat_is_zero(const BigFloat& x) {
  return (x.limbs[0] | x.limbs[1] | x.limbs[2] | x.limbs[3]) == 0;
}
inline BigFloat bigfloat_neg(BigFloat x) {
  x.sign ^= 1;
  return x;
}
inline BigFloat bigfloat_sub(const BigFloat& x, const BigFloat& y) { return bigfloat_add(x, bigfloat_neg(y)); }
// x * 2^n, exact (a zero stays unchanged).
inline BigFloat bigfloat_scale(BigFloat x, int64_t n) {
  if (!bigfloat_is_zero(x)) x.exponent += n;
  return x;
}

// Calls that took a wide-float path since the process started (counted by the correctly rounded
// functions, read by the benchmarks and the sweep tool).
void count_fallback() noexcept;
uint64_t fallback_count() noexcept;

// The 256-bit constants, truncated toward zero.
const BigFloat& bigfloat_ln2() noexcept;
const BigFloat& bigfloat_ln10() noexcept;
const BigFloat& bigfloat_pi_over_180() noexcept;
const BigFloat& bigfloat_180_over_pi() noexcept;
const BigFloat& bigfloat_pi_over_2() noexcept;
const BigFloat& bigfloat_pi() noexcept;

}  // namespace kr::ta
