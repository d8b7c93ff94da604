// Bit-level helpers on doubles shared by every subsystem.
#pragma once

#include <bit>
#include <cstdint>

namespace kr {

inline constexpr uint64_t kCanonicalNanBits = UINT64_C(0x7ff8000000000000);
// The one NaN the engine writes; built from its bits, since x86 arithmetic produces 0xfff8...
inline constexpr double kNaN = std::bit_cast<double>(kCanonicalNanBits);

inline constexpr bool is_nan(double x) { return x != x; }
// Every NaN becomes the canonical pattern; other values pass unchanged.
inline constexpr double canonical(double x) { return x != x ? kNaN : x; }
// Finite values pass; infinities and NaN become the canonical NaN.
inline constexpr double finite_or_nan(double x) { return x - x == 0.0 ? x : kNaN; }
inline constexpr uint64_t bits_of(double x) { return std::bit_cast<uint64_t>(x); }

}  // namespace kr
