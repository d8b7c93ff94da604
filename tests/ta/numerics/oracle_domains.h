// The argument domains of the oracle runs: random doubles spread evenly over the binades of each
// Math Transform function's domain.
#pragma once

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>

#include "ta/math/transform.h"

namespace krtest {

struct Domain {
  int min_binade, max_binade;  // x in [2^e, 2^(e+1)) for e in this range (below -1022: subnormal)
  bool negative;               // negative arguments too
  double limit;                // |x| <= limit
};

inline Domain domain_of(int id) {
  using namespace kr::ta;
  switch (id) {
    case kTfSqrt: case kTfLn: case kTfLog10: return {-1074, 1023, false, HUGE_VAL};
    case kTfAsin: case kTfAcos: return {-1074, -1, true, 1.0};
    case kTfExp: return {-60, 9, true, 750.0};
    case kTfSinh: case kTfCosh: return {-60, 9, true, 712.0};
    case kTfTanh: return {-60, 5, true, 64.0};
    default: return {-1074, 1023, true, HUGE_VAL};
  }
}

// A double of binade e with a uniform random significand.
inline double in_binade(std::mt19937_64& g, int e) {
  const uint64_t frac = g() & ((UINT64_C(1) << 52) - 1);
  if (e >= -1022) return std::bit_cast<double>((static_cast<uint64_t>(e + 1023) << 52) | frac);
  const int top = e + 1074;  // the leading bit of a subnormal significand
  const uint64_t m = (UINT64_C(1) << top) | (frac & ((UINT64_C(1) << top) - 1));
  return std::bit_cast<double>(m);
}

inline double random_arg(int id, std::mt19937_64& g) {
  const Domain d = domain_of(id);
  for (;;) {
    const int e = std::uniform_int_distribution<int>(d.min_binade, d.max_binade)(g);
    double x = in_binade(g, e);
    if (x > d.limit) continue;
    if (d.negative && (g() & 1)) x = -x;
    return x;
  }
}

}  // namespace krtest
