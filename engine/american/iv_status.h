// Per-option status codes of the American implied-volatility exports.
#pragma once

#include <cstdint>

namespace kr {

enum : int32_t {
  kIvFound = 0,          // volatility found
  kIvAtIntrinsic = 1,    // quote not above the intrinsic value by more than the price tolerance
  kIvAboveRange = 2,     // quote at or above the upper bound, or above the price at volatility 5
  kIvBelowRange = 3,     // quote below the price at volatility 0.001
  kIvNoConvergence = 4,  // NaN price, Brent residual too large, or search exhausted
  kIvInvalidInput = 5,   // a non-finite input, or S, K or T not above 0
  kIvFlat = 6,           // the price does not move with the volatility there
};

// Volatility range of every American implied-volatility search.
inline constexpr double kIvSigmaMin = 0.001;
inline constexpr double kIvSigmaMax = 5.0;

}  // namespace kr
