// The named Greek sets "european-20" and "american-17".
#pragma once

#include <cstdint>

namespace kr {

struct named_greek {
  const char* name;
  int32_t exponent[5];  // powers of S, sigma, T, r, q
  double sign;          // -1 where the Greek measures the change as time passes
};

inline constexpr int kEuropeanNamed = 20;
inline constexpr int kAmericanNamed = 17;

extern const named_greek european_20[kEuropeanNamed];
extern const char* const american_17[kAmericanNamed];

}  // namespace kr
