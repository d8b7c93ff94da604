// Shared pieces of the chain suites: bit-exact comparison of whole arrays and a run at a given
// pool size.
#pragma once

#include <gtest/gtest.h>
#include <korvane.h>

#include <cstring>
#include <vector>

#include "common/bits.h"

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

}  // namespace chaintest
