// Keeps C++ exceptions inside the exported surface.
#pragma once

#include <cstdint>
#include <new>
#include <string>
#include <exception>

#include "runtime/status.h"

namespace kr {

// Runs body (returning an int32 status) and turns an escaping exception into a status:
// std::bad_alloc gives -4 with "<name>: out of memory", anything else -2 with
// "<name>: internal error".
template <class Body>
int32_t guarded(const char* name, Body&& body) noexcept {
  try {
    return body();
  } catch (const std::bad_alloc&) {
    try {
      return set_error(kErrNoMem, (std::string(name) + ": out of memory").c_str());
    } catch (...) {
      return set_error(kErrNoMem, nullptr);
    }
  } catch (...) {
    try {
      return set_error(kErrArg, (std::string(name) + ": internal error").c_str());
    } catch (...) {
      return set_error(kErrArg, nullptr);
    }
  }
}

}  // namespace kr
