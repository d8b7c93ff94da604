// The American option mix of the price and implied-volatility benchmarks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <random>
#include <vector>

namespace krbench {

struct AmericanMix {
  std::vector<double> S, K, T, r, q, sigma;
  std::vector<int32_t> call;
};

// n options: spot 100, strikes 0.7-1.3 of spot, T from a week to 3 years, sigma 0.1-0.8, r and q
// 0-6%, calls and puts; the first m options are the same for every n >= m.
inline AmericanMix american_mix(size_t n) {
  AmericanMix x;
  std::mt19937_64 g(12345);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (size_t i = 0; i < n; ++i) {
    x.S.push_back(100.0);
    x.K.push_back(100.0 * (0.7 + 0.6 * u(g)));
    x.T.push_back(7.0 / 365.0 + (3.0 - 7.0 / 365.0) * u(g));
    x.sigma.push_back(0.1 + 0.7 * u(g));
    x.r.push_back(0.06 * u(g));
    x.q.push_back(0.06 * u(g));
    x.call.push_back(u(g) < 0.5 ? 1 : 0);
  }
  return x;
}

}  // namespace krbench
