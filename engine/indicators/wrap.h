// Tick arithmetic that wraps in two's complement instead of overflowing: exact for ticks within
// the limits, and free of undefined behaviour for any integers a kernel may be handed.
#pragma once

#include <cstdint>

#include "indicators/local_ns.h"

KRIND_LOCAL_BEGIN

[[gnu::always_inline]] inline int64_t wadd(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
[[gnu::always_inline]] inline int64_t wsub(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}
[[gnu::always_inline]] inline int64_t wmul(int64_t a, int64_t b) {
  return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b));
}
[[gnu::always_inline]] inline __int128 wadd(__int128 a, __int128 b) {
  return static_cast<__int128>(static_cast<unsigned __int128>(a) + static_cast<unsigned __int128>(b));
}
[[gnu::always_inline]] inline __int128 wsub(__int128 a, __int128 b) {
  return static_cast<__int128>(static_cast<unsigned __int128>(a) - static_cast<unsigned __int128>(b));
}
[[gnu::always_inline]] inline __int128 wmul(__int128 a, __int128 b) {
  return static_cast<__int128>(static_cast<unsigned __int128>(a) * static_cast<unsigned __int128>(b));
}

KRIND_LOCAL_END
