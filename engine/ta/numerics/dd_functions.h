// Double-double elementary functions: the fast paths of the correctly rounded Math Transform
// functions, and the sine, cosine and arctangent cores that the cycle and filter functions use
// without rounding to double.
//
// Each function is a fixed sequence of IEEE operations and fused multiply-adds, so every build
// gives the same bits; a kernel source gets its own build's copy through KRTA_NS.
#pragma once

#include <cstdint>

#include "numerics/double_double.h"
#include "ta/numerics/build_ns.h"

namespace kr::ta {

// Pi/2 in four doubles (P1 + P2 + P3 + P4 to about 2^-215), ln 2 in three.
inline constexpr double kPio2P1 = 0x1.921fb54442d18p+0;     // 1.5707963267948966
inline constexpr double kPio2P2 = 0x1.1a62633145c07p-54;    // 6.123233995736766e-17
inline constexpr double kPio2P3 = -0x1.f1976b7ed8fbcp-110;  // -1.4973849048591698e-33
inline constexpr double kPio2P4 = 0x1.4cf98e804177dp-164;   // 5.562271104316826e-50
inline constexpr double kLn2L1 = 0.6931471805599453;
inline constexpr double kLn2L2 = 2.3190468138462996e-17;
inline constexpr double kLn2L3 = 5.707708438416212e-34;
inline constexpr DoubleDouble kLn10Dd{2.302585092994046, -2.1707562233822494e-16};
inline constexpr DoubleDouble kPiDd{3.141592653589793, 1.2246467991473532e-16};
// pi/180 and 180/pi: the 256-bit constants rounded to double-doubles.
inline constexpr DoubleDouble kPiOver180Dd{0.017453292519943295, 2.9486522708701687e-19};
inline constexpr DoubleDouble k180OverPiDd{57.29577951308232, -1.9878495670576283e-15};

struct SinCos {
  DoubleDouble s;
  DoubleDouble c;
};

// The fixed quotients of the series, formed once with the steps the series would repeat.
struct SeriesCoefficients {
  DoubleDouble inv_fact[12];  // 1/n!, n = 0..11
  DoubleDouble inv_odd[24];   // 1/(2n+1), n = 0..23
  DoubleDouble sin_coef[15];  // (-1)^i / (2i+1)!
  DoubleDouble cos_coef[15];  // (-1)^i / (2i)!
};

namespace KRTA_NS {

const SeriesCoefficients& series_coefficients() noexcept;

// e^x; (+inf, 0) above 709.79, (0, 0) below -745.2, NaN returned unchanged.
DoubleDouble dd_exp(DoubleDouble x) noexcept;
// ln x for x.hi a positive normal double; (-inf, 0) at zero, (NaN, 0) below zero or for NaN.
DoubleDouble dd_log(DoubleDouble x) noexcept;
// sinh x by its series to x^31/31! (meant for |x| < 0.25).
DoubleDouble dd_sinh_series(double x) noexcept;

// Sine and cosine of a reduced argument (|r| about pi/4 or less).
SinCos dd_sincos_series(DoubleDouble r) noexcept;
// Sine and cosine of a double by fast reduction; false when the reduction cannot be trusted
// (|x| >= 2^20, or x within 2^-20 of a non-zero multiple of pi/2).
bool sincos_reduced(double x, SinCos* out) noexcept;
// Sine and cosine of a double-double of any magnitude; no acceptance test. Infinities and NaN
// give (NaN, 0) twice.
SinCos dd_sincos(DoubleDouble x) noexcept;
// Sine and cosine of 2 pi k / n (k may be negative; n < 1 gives NaN twice); multiples of 30
// degrees are exact.
SinCos sincos_of_ratio(int32_t k, int32_t n) noexcept;
// Arctangent of a double-double; infinities give +-pi/2, NaN is returned unchanged.
DoubleDouble dd_atan(DoubleDouble x) noexcept;

}  // namespace KRTA_NS

}  // namespace kr::ta
