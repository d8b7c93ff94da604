// Exact references of the suites: quotients of 128-bit integers rounded once by MPFR, and
// high-precision values for the DoubleDouble recurrences.
#pragma once

#include <mpfr.h>

#include <cstdint>

namespace tatest {

using i128 = __int128;

// An MPFR number of 512 bits that holds every value of the suites' recurrences exactly or
// nearly so.
struct Big {
  mpfr_t v;
  Big() { mpfr_init2(v, 512), mpfr_set_zero(v, 1); }
  explicit Big(i128 x) : Big() {
    const bool neg = x < 0;
    unsigned __int128 m = neg ? static_cast<unsigned __int128>(0) - static_cast<unsigned __int128>(x) : static_cast<unsigned __int128>(x);
    mpfr_set_ui(v, static_cast<unsigned long>(m >> 64), MPFR_RNDN);
    mpfr_mul_2ui(v, v, 64, MPFR_RNDN);
    mpfr_add_ui(v, v, static_cast<unsigned long>(m & ~static_cast<unsigned long>(0)), MPFR_RNDN);
    if (neg) mpfr_neg(v, v, MPFR_RNDN);
  }
  Big(const Big& o) : Big() { mpfr_set(v, o.v, MPFR_RNDN); }
  Big& operator=(const Big& o) {
    mpfr_set(v, o.v, MPFR_RNDN);
    return *this;
  }
  ~Big() { mpfr_clear(v); }
  friend Big operator+(const Big& a, const Big& b) { Big r; mpfr_add(r.v, a.v, b.v, MPFR_RNDN); return r; }
  friend Big operator-(const Big& a, const Big& b) { Big r; mpfr_sub(r.v, a.v, b.v, MPFR_RNDN); return r; }
  friend Big operator*(const Big& a, const Big& b) { Big r; mpfr_mul(r.v, a.v, b.v, MPFR_RNDN); return r; }
  friend Big operator/(const Big& a, const Big& b) { Big r; mpfr_div(r.v, a.v, b.v, MPFR_RNDN); return r; }
  friend bool operator>=(const Big& a, const Big& b) { return mpfr_cmp(a.v, b.v) >= 0; }
  friend bool operator>(const Big& a, const Big& b) { return mpfr_cmp(a.v, b.v) > 0; }
  double to_double() const { return mpfr_get_d(v, MPFR_RNDN); }
};

// num / den rounded once to the nearest double, ties to even.
inline double round_ratio(i128 num, i128 den) {
  if (num == 0) return 0.0;  // a zero quotient is +0 whatever the signs
  const Big a(num), b(den);
  mpfr_t q;
  mpfr_init2(q, 53);
  mpfr_div(q, a.v, b.v, MPFR_RNDN);
  const double r = mpfr_get_d(q, MPFR_RNDN);
  mpfr_clear(q);
  return r;
}

}  // namespace tatest
