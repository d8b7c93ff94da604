#include "numerics/double_double.h"

#include <bit>
#include <cmath>

#include "numerics/wide_int.h"

namespace kr {

namespace {

// Binary exponent of a positive finite double.
int exponent_of(double k) {
  int e;
  (void)std::frexp(k, &e);
  return e - 1;
}

// Two's complement arithmetic modulo 2^256 on U256, for remainders that may be negative.
U256 u256_sub(U256 a, U256 b) { return U256{a.hi - b.hi - (a.lo < b.lo), a.lo - b.lo}; }
U256 u256_add(U256 a, U256 b) {
  const u128 lo = a.lo + b.lo;
  return U256{a.hi + b.hi + (lo < a.lo), lo};
}
bool u256_negative(U256 v) { return (v.hi >> 127) != 0; }

}  // namespace

// The quotient is formed in integers: with a and b the magnitudes shifted up to 128 bits, r = a/b
// lies in (1/2, 2) and Q = floor(r 2^54) in [2^53, 2^55) carries the 53-bit significand, the
// rounding bit and (with the remainder) the sticky bit. An estimate of Q from the leading 53 bits
// of a and b, then of the remainder's quotient, is corrected by an exact 256-bit remainder test,
// so no step depends on a rounding error bound at the decision.
double exact_ratio_to_double_slow(i128 num, i128 den) noexcept {
  if (den == 0) return kNaN;
  if (num == 0) return 0.0;
  const bool negative = (num < 0) != (den < 0);
  const u128 an = abs_u128(num), ad = abs_u128(den);
  const int sa = 128 - u128_bitlen(an), sb = 128 - u128_bitlen(ad);
  const u128 a = an << sa, b = ad << sb;  // both in [2^127, 2^128)
  const uint64_t tb = static_cast<uint64_t>(b >> 75);  // [2^52, 2^53): exact as a double
  // ta/tb is within a relative 2^-52 of r from each side's truncation and the division adds 2^-53,
  // so |y - r| < 1.51 2^-52 r and |y 2^54 - r 2^54| < 12.1. y 2^54 is a whole number: y >= 1/2
  // has a unit of at least 2^-53.
  const double y = static_cast<double>(static_cast<int64_t>(a >> 75)) / static_cast<double>(static_cast<int64_t>(tb));
  uint64_t q = static_cast<uint64_t>(y * 0x1p54);
  // R = a 2^54 - b q, exact; |R| < 12.1 b < 2^132.
  U256 R = u256_sub(U256{a >> 74, a << 54}, u256_mul(b, q));
  // floor(R / b) lies in [-13, 12]; from R's and b's leading bits it is estimated within 2^-47,
  // so the estimate's floor is off by at most one, which the exact test below mends.
  const int64_t rh = static_cast<int64_t>(static_cast<uint64_t>(R.lo >> 75) | static_cast<uint64_t>(R.hi << 53));
  const int c = static_cast<int>(static_cast<double>(rh) / static_cast<double>(static_cast<int64_t>(tb)) + 16.0) - 16;
  if (c >= 0) {
    R = u256_sub(R, u256_mul(b, static_cast<uint64_t>(c)));
    q += static_cast<uint64_t>(c);
  } else {
    R = u256_add(R, u256_mul(b, static_cast<uint64_t>(-c)));
    q -= static_cast<uint64_t>(-c);
  }
  if (u256_negative(R)) {
    R = u256_add(R, u256_from(b));
    q -= 1;
  } else if (R.hi != 0 || R.lo >= b) {
    R = u256_sub(R, u256_from(b));
    q += 1;
  }
  // Now q = Q and 0 <= R < b.
  bool sticky = R.hi != 0 || R.lo != 0;
  int E = sb - sa;  // x = r 2^(sb - sa)
  uint64_t m, half;
  if (q >= (UINT64_C(1) << 54)) {
    m = q >> 2, half = (q >> 1) & 1, sticky = sticky || (q & 1) != 0;
  } else {
    m = q >> 1, half = q & 1, E -= 1;
  }
  if (half != 0 && (sticky || (m & 1) != 0)) m += 1;
  if (m == (UINT64_C(1) << 53)) m >>= 1, E += 1;
  // |E| <= 128: the result is always normal.
  const uint64_t bits = (static_cast<uint64_t>(E + 1023) << 52) | (m - (UINT64_C(1) << 52));
  return std::bit_cast<double>(bits | (negative ? UINT64_C(1) << 63 : 0));
}

bool dd_round_check(double* out, DoubleDouble x) noexcept {
  const double c = x.hi + x.lo;
  const double ac = std::fabs(c);
  if (!(ac >= 0x1p-1020) || ac >= 0x1p1022) return false;
  const double r = (x.hi - c) + x.lo;
  const double rr = c < 0.0 ? -r : r;
  const int E = exponent_of(ac);
  const double U = std::ldexp(1.0, E - 52);
  const double up = U * 0.5 - rr;
  const double below = ac == std::ldexp(1.0, E) ? U * 0.25 : U * 0.5;
  const double B = ac * 0x1p-88 * 1.001;
  if (up > B && rr + below > B) {
    *out = c;
    return true;
  }
  return false;
}

}  // namespace kr
