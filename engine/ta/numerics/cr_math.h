// Correctly rounded elementary functions of one double: the element functions of the Math
// Transform entries. Each returns the double nearest to the exact value (ties to even): a table
// path with a proven error bound and its rounding test (cr_quick.h), then a double-double path
// accepted by dd_round_check, otherwise a 256-bit recomputation rounded once. A NaN result is
// always the canonical 0x7ff8000000000000.
#pragma once

#include "ta/numerics/build_ns.h"

namespace kr::ta::KRTA_NS {

double cr_abs(double x) noexcept;
double cr_ceil(double x) noexcept;
double cr_floor(double x) noexcept;
double cr_round(double x) noexcept;   // half away from zero
double cr_trunc(double x) noexcept;
double cr_sqrt(double x) noexcept;
double cr_todeg(double x) noexcept;   // every double (special values included)
double cr_torad(double x) noexcept;
double cr_exp(double x) noexcept;
double cr_ln(double x) noexcept;
double cr_log10(double x) noexcept;
double cr_sinh(double x) noexcept;
double cr_cosh(double x) noexcept;
double cr_tanh(double x) noexcept;
double cr_sin(double x) noexcept;
double cr_cos(double x) noexcept;
double cr_tan(double x) noexcept;
double cr_asin(double x) noexcept;    // the whole ASIN rule: domain, +-1, then the function
double cr_acos(double x) noexcept;
double cr_atan(double x) noexcept;

}  // namespace kr::ta::KRTA_NS
