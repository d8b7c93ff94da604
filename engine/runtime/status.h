// Status codes and the per-thread last-error text.
#pragma once

#include <cstdint>

namespace kr {

enum : int32_t {
  kOk = 0,
  kErrVerify = -1,
  kErrArg = -2,
  kErrGpu = -3,
  kErrNoMem = -4,
};

// Replaces the calling thread's last-error text (NULL gives ""), creating it on first use;
// returns code unchanged so refusals read `return set_error(-2, "...")`.
int32_t set_error(int32_t code, const char* msg) noexcept;

// Empties the calling thread's text when it has one; creates nothing.
void clear_error() noexcept;

// The calling thread's text, "" when it has none. Valid until the thread's next set_error.
const char* last_error() noexcept;

}  // namespace kr
