// Raw-SVI total variance and Durrleman's butterfly function g, shared by the slice fits, their
// evaluators and the scanner's smile check.
#pragma once

#include <cmath>

namespace kr {

// w(k) = a + b (rho (k - m) + sqrt((k - m)^2 + sigma^2)), in this order of operations.
inline double svi_w(double a, double b, double rho, double m, double sigma, double k) {
  const double x = k - m;
  return ((x * rho) + std::sqrt(x * x + sigma * sigma)) * b + a;
}

// Durrleman's g at k for a raw-SVI slice: w the total variance, w1 = dw/dk, s = sqrt(x^2 + sigma^2)
// and curv = b sigma^2 in the caller's order of operations (w'' = curv / s^3).
//   g = (1 - k w1 / (2 w))^2 - (1/w + 1/4) w1^2 / 4 + w'' / 2
// T is double or a lane type of the kernel builds (the same operations on every lane); s3 is
// (s * s) * s.
template <class T>
inline T durrleman_g_s3(T k, T w, T w1, T curv, T s3) {
  const T t = T(1.0) - (k * w1) / (w + w);
  return (t * t - (T(1.0) / w + T(0.25)) * (w1 * (w1 * T(0.25)))) + curv / s3 * T(0.5);
}
template <class T>
inline T durrleman_g(T k, T w, T w1, T curv, T s) {
  return durrleman_g_s3(k, w, w1, curv, (s * s) * s);
}

}  // namespace kr
