// Shared pieces of the chain suites: bit-exact comparison of whole arrays and a run at a given
// pool size.
#pragma once

#include <gtest/gtest.h>
#include <korvane.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "common/bits.h"
#include "common/black_scholes.h"

namespace chaintest {

inline bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(double)) == 0);
}

// Runs body with the pool at n threads, then restores the default size.
template <class F>
void with_threads(int32_t n, F&& body) {
  kr_set_threads(n);
  body();
  kr_set_threads(0);
}

// Strikes lo, lo + step, ... up to hi.
inline std::vector<double> strikes(double lo, double hi, double step) {
  std::vector<double> k;
  for (double x = lo; x <= hi + 1e-9; x += step) k.push_back(x);
  return k;
}

// Discounted Black-76 call and put values at the strikes (platform exp and erfc, independent of
// the engine's functions).
struct Quotes {
  std::vector<double> call, put;
};
inline Quotes black_quotes(const std::vector<double>& k, double F, double sigma, double T, double rate) {
  Quotes q;
  const double D = std::exp(-rate * T);
  for (double x : k) {
    const double cu = krtest::black_call(F, x, sigma * std::sqrt(T));
    q.call.push_back(D * cu);
    q.put.push_back(D * (cu - (F - x)));
  }
  return q;
}

// Appends src to dst (one group's column onto the flat column).
inline void append(std::vector<double>& dst, const std::vector<double>& src) { dst.insert(dst.end(), src.begin(), src.end()); }

}  // namespace chaintest
