// Helpers of the core tests: the tick series of the golden model, a hash of output bits, and
// each available build's entry points.
#pragma once

#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

#include "common/builds.h"
#include "ta/cores/core_api.h"

namespace cores_test {

using kr::DoubleDouble;

// The series of tools/ta_cores_golden.py: kind 0 a random walk around 5e6, kind 1 independent
// ticks below 2^45 in magnitude.
inline std::vector<int64_t> golden_series(int kind, int64_t nbar, uint64_t seed) {
  std::vector<int64_t> out;
  uint64_t state = seed;
  int64_t p = 5000000;
  for (int64_t i = 0; i < nbar; ++i) {
    state += 0x9E3779B97F4A7C15ull;
    uint64_t z = state;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    if (kind == 0) {
      p += static_cast<int64_t>((z >> 40) % 2001) - 1000;
      out.push_back(p);
    } else {
      out.push_back(static_cast<int64_t>(z >> 18) - (int64_t(1) << 45));
    }
  }
  return out;
}

struct Fnv {
  uint64_t h = 0xCBF29CE484222325ull;
  void word(uint64_t w) {
    for (int k = 0; k < 8; ++k) {
      h ^= (w >> (8 * k)) & 0xFF;
      h *= 0x100000001B3ull;
    }
  }
  void dd(DoubleDouble v) {
    uint64_t a, b;
    std::memcpy(&a, &v.hi, 8);
    std::memcpy(&b, &v.lo, 8);
    word(a);
    word(b);
  }
};

inline DoubleDouble tick(int64_t t) { return DoubleDouble{static_cast<double>(t), 0.0}; }

inline bool same_bits(DoubleDouble a, DoubleDouble b) {
  return std::memcmp(&a.hi, &b.hi, 8) == 0 && std::memcmp(&a.lo, &b.lo, 8) == 0;
}

// body(build name, that build's entry points) for every build this machine runs.
inline void for_each_core_build(const std::function<void(const std::string&, const kr::ta::TaCoreApi&)>& body) {
  krtest::for_each_build(
      [&](const std::string& name) { body(name, *kr::ta::ta_core_api(kr::ta::ta_current_build())); });
}

}  // namespace cores_test
