// The arguments of the Math Transform benchmarks and the platform's libm beside each function.
#pragma once

#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "ta/math/transform.h"

namespace krbench {

using namespace kr::ta;

// Bounds of a half-open interval: the distribution that reads them can return lo but not hi.
struct Range {
  double lo, hi;
};

// The common range of each function's arguments.
inline Range range_of(int id) {
  switch (id) {
    // Outside this interval the real arc functions are undefined and libm returns NaN.
    case kTfAcos: case kTfAsin: return {-1.0, 1.0};
    case kTfExp: return {-50.0, 50.0};
    // The lower bound stays above zero, where the logarithm is finite. Draws are uniform, not
    // logarithmic, so only about one argument in a thousand lies below 1.
    case kTfLn: case kTfLog10: return {1e-3, 1e3};
    case kTfSinh: case kTfCosh: return {-20.0, 20.0};
    case kTfTanh: return {-5.0, 5.0};
    case kTfSin: case kTfCos: case kTfTan: return {-100.0, 100.0};
    case kTfSqrt: return {0.0, 1e6};
    case kTfTodeg: case kTfTorad: return {-1000.0, 1000.0};
    default: return {-100.0, 100.0};
  }
}

// n uniform arguments of function id over its common range.
inline std::vector<double> args(int id, int64_t n) {
  // The seed depends on the id alone, so separate calls for one function get the same column and
  // the engine and libm are timed on equal arguments.
  std::mt19937_64 g(42 + static_cast<uint64_t>(id));
  const Range r = range_of(id);
  std::uniform_real_distribution<double> u(r.lo, r.hi);
  std::vector<double> v(static_cast<size_t>(n));
  for (double& x : v) x = u(g);
  return v;
}

// Ids without a case of their own end in trunc.
inline double libm(int id, double x) {
  switch (id) {
    case kTfAbs: return std::fabs(x);
    case kTfAcos: return std::acos(x);
    case kTfAsin: return std::asin(x);
    case kTfAtan: return std::atan(x);
    case kTfCeil: return std::ceil(x);
    case kTfCos: return std::cos(x);
    case kTfCosh: return std::cosh(x);
    case kTfExp: return std::exp(x);
    case kTfFloor: return std::floor(x);
    case kTfLn: return std::log(x);
    case kTfLog10: return std::log10(x);
    case kTfRound: return std::round(x);
    case kTfSin: return std::sin(x);
    case kTfSinh: return std::sinh(x);
    case kTfSqrt: return std::sqrt(x);
    case kTfTan: return std::tan(x);
    case kTfTanh: return std::tanh(x);
    // The factor is a constant, which leaves one multiplication per value.
    case kTfTodeg: return x * (180.0 / M_PI);
    case kTfTorad: return x * (M_PI / 180.0);
    default: return std::trunc(x);
  }
}

}  // namespace krbench
