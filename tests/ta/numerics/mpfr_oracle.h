// MPFR as the oracle of the correctly rounded functions: the double nearest to f(x) (ties to
// even, subnormals rounded once), and conversions between BigFloat and MPFR numbers.
#pragma once

#include <mpfr.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "ta/math/transform.h"
#include "ta/numerics/bigfloat.h"

namespace krtest {

// Sets MPFR's exponent range to the double format for the rounding steps; restores on exit.
struct DoubleRange {
  mpfr_exp_t emin = mpfr_get_emin(), emax = mpfr_get_emax();
  DoubleRange() {
    mpfr_set_emin(-1073);
    mpfr_set_emax(1024);
  }
  ~DoubleRange() {
    mpfr_set_emin(emin);
    mpfr_set_emax(emax);
  }
};

// Rounds a wide value w (full exponent range) to the nearest double.
inline double round_to_double(mpfr_srcptr w) {
  mpfr_t y;
  mpfr_init2(y, 53);
  double d;
  {
    DoubleRange r;
    int t = mpfr_set(y, w, MPFR_RNDN);
    t = mpfr_check_range(y, t, MPFR_RNDN);
    mpfr_subnormalize(y, t, MPFR_RNDN);
    d = mpfr_get_d(y, MPFR_RNDN);
  }
  mpfr_clear(y);
  return d;
}

// The correctly rounded value of Math Transform function id at x.
inline double oracle(int id, double x) {
  using namespace kr::ta;
  if (std::isnan(x)) return NAN;
  mpfr_t X, Y;
  mpfr_init2(X, 53);
  mpfr_init2(Y, 53);
  mpfr_set_d(X, x, MPFR_RNDN);
  double out;
  if (id == kTfTodeg || id == kTfTorad) {
    // x times pi/180 or 180/pi at 600 bits, then rounded once (no product of a double lands
    // within 2^-540 of a midpoint).
    mpfr_t P, W;
    mpfr_init2(P, 600);
    mpfr_init2(W, 600);
    mpfr_const_pi(P, MPFR_RNDN);
    if (id == kTfTorad) {
      mpfr_div_ui(P, P, 180, MPFR_RNDN);
    } else {
      mpfr_ui_div(P, 180, P, MPFR_RNDN);
    }
    mpfr_mul(W, X, P, MPFR_RNDN);
    out = round_to_double(W);
    mpfr_clear(P);
    mpfr_clear(W);
  } else {
    DoubleRange r;
    int t = 0;
    switch (id) {
      case kTfAbs: t = mpfr_abs(Y, X, MPFR_RNDN); break;
      case kTfAcos: t = mpfr_acos(Y, X, MPFR_RNDN); break;
      case kTfAsin: t = mpfr_asin(Y, X, MPFR_RNDN); break;
      case kTfAtan: t = mpfr_atan(Y, X, MPFR_RNDN); break;
      case kTfCeil: t = mpfr_ceil(Y, X); break;
      case kTfCos: t = mpfr_cos(Y, X, MPFR_RNDN); break;
      case kTfCosh: t = mpfr_cosh(Y, X, MPFR_RNDN); break;
      case kTfExp: t = mpfr_exp(Y, X, MPFR_RNDN); break;
      case kTfFloor: t = mpfr_floor(Y, X); break;
      case kTfLn: t = mpfr_log(Y, X, MPFR_RNDN); break;
      case kTfLog10: t = mpfr_log10(Y, X, MPFR_RNDN); break;
      case kTfRound: t = mpfr_round(Y, X); break;
      case kTfSin: t = mpfr_sin(Y, X, MPFR_RNDN); break;
      case kTfSinh: t = mpfr_sinh(Y, X, MPFR_RNDN); break;
      case kTfSqrt: t = mpfr_sqrt(Y, X, MPFR_RNDN); break;
      case kTfTan: t = mpfr_tan(Y, X, MPFR_RNDN); break;
      case kTfTanh: t = mpfr_tanh(Y, X, MPFR_RNDN); break;
      case kTfTrunc: t = mpfr_trunc(Y, X); break;
      default: break;
    }
    t = mpfr_check_range(Y, t, MPFR_RNDN);
    mpfr_subnormalize(Y, t, MPFR_RNDN);
    out = mpfr_get_d(Y, MPFR_RNDN);
  }
  mpfr_clear(X);
  mpfr_clear(Y);
  return out;
}

// Same double, bit for bit; any two NaNs match here (the canonical pattern is tested apart).
inline bool same_double(double a, double b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  uint64_t x, y;
  std::memcpy(&x, &a, 8);
  std::memcpy(&y, &b, 8);
  return x == y;
}

// An upper bound e with |got - want| / |want| < 2^e (-100000 when they are equal).
inline long rel_err_exponent(mpfr_srcptr got, mpfr_srcptr want) {
  mpfr_t d;
  mpfr_init2(d, 600);
  mpfr_sub(d, got, want, MPFR_RNDN);
  long e = -100000;
  if (!mpfr_zero_p(d)) {
    mpfr_div(d, d, want, MPFR_RNDN);
    mpfr_get_d_2exp(&e, d, MPFR_RNDN);
  }
  mpfr_clear(d);
  return e;
}

// A BigFloat as an MPFR number of 256 bits (exact).
inline void to_mpfr(mpfr_ptr out, const kr::ta::BigFloat& b) {
  mpfr_set_prec(out, 256);
  mpz_t z;
  mpz_init(z);
  mpz_import(z, 4, -1, sizeof(uint64_t), 0, 0, b.limbs);
  mpfr_set_z_2exp(out, z, b.exponent - 256, MPFR_RNDN);
  if (b.sign) mpfr_neg(out, out, MPFR_RNDN);
  mpz_clear(z);
}

}  // namespace krtest
