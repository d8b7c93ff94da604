// What the calibration exports share: the guard that turns exceptions into statuses with the
// exports' own texts, the certificate member format, and the refusal of failed fits.
#pragma once

#include <cstdint>
#include <new>
#include <string>

#include "runtime/guard.h"
#include "runtime/status.h"

namespace kr {

// Sets "<name>: <reason>" and returns code.
int32_t calib_error(int32_t code, const char* name, const char* reason);

// Runs body under the exported surface's guard, with the calibration exports' own text for a
// failed allocation: -4 "<name>: allocation failed".
template <class Body>
int32_t calib_guarded(const char* name, Body&& body) noexcept {
  return guarded(name, [&]() -> int32_t {
    try {
      return body();
    } catch (const std::bad_alloc&) {
      return calib_error(kErrNoMem, name, "allocation failed");
    }
  });
}

// "name":value in fixed notation with at least six decimals and as many more as the value
// needs to read back exactly (100 gives 100.000000, 0.1234567891 gives 0.1234567891), in no
// locale; non-finite values give null.
std::string cert_param_fixed(const char* name, double value);

// -2 "<name>: empty bounds" when some lo[k] <= hi[k] fails (lo above hi, or a NaN bound).
int32_t calib_check_box(const char* name, int n, const double* lo, const double* hi);
// Market data and weights (weight may be null) must be finite: bad data would fail the first
// evaluation and read as a model that cannot be evaluated at its start. -2 "<name>: <what> must
// be finite" or "<name>: weight must be finite".
int32_t calib_check_data(const char* name, const char* what, const double* data, const double* weight, int32_t n);

// When a fit ended without a usable result (optimiser status -2, -3 or -4), sets
// "<name>: fit failed ..." and returns -2; otherwise returns 0. Used when the caller passed no
// info record, so a failure cannot pass for success.
int32_t calib_fit_failure(const char* name, int32_t status);

}  // namespace kr
