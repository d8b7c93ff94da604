/*
 * Turns failed checks and failed fits into a status plus a message, and formats numbers for
 * certificates. The checks return kOk or go through calib_error, which stores the text with
 * set_error and hands the code back, so a caller can return the result directly.
 */
#include "calibration/calib_common.h"

#include <charconv>
#include <cmath>
#include <string>

#include "calibration/lm.h"

namespace kr {

int32_t calib_error(int32_t code, const char* name, const char* reason) {
  return set_error(code, (std::string(name) + ": " + reason).c_str());
}

std::string cert_param_fixed(const char* name, double value) {
  std::string s = "\"";
  s += name;
  s += "\":";
  if (!std::isfinite(value)) return s + "null";
  // Fixed notation can need over 300 characters at either end of the double range, which 400
  // holds.
  char buf[400];
  const auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  std::string num(buf, res.ptr);
  const size_t dot = num.find('.');
  size_t decimals = dot == std::string::npos ? 0 : num.size() - dot - 1;
  if (dot == std::string::npos) num += '.';
  // Only pads, never cuts: 0.5 gains five zeros, while a value with ten decimals keeps them.
  for (; decimals < 6; ++decimals) num += '0';
  return s + num;
}

int32_t calib_check_box(const char* name, int n, const double* lo, const double* hi) {
  return lm_box_valid(n, lo, hi) ? kOk : calib_error(kErrArg, name, "empty bounds");
}

int32_t calib_check_data(const char* name, const char* what, const double* data, const double* weight, int32_t n) {
  constexpr double kMax = 1.7976931348623157e308;
  for (int32_t q = 0; q < n; ++q) {
    // Written as a negated comparison so that NaN, which fails every comparison, is refused along
    // with the infinities.
    if (!(std::fabs(data[q]) <= kMax)) return calib_error(kErrArg, name, (std::string(what) + " must be finite").c_str());
    if (weight != nullptr && !(std::fabs(weight[q]) <= kMax)) return calib_error(kErrArg, name, "weight must be finite");
  }
  return kOk;
}

int32_t calib_fit_failure(const char* name, int32_t status) {
  switch (status) {
    case kLmStartFailed: return calib_error(kErrArg, name, "fit failed: the model cannot be evaluated at the start point");
    case kLmDamping: return calib_error(kErrArg, name, "fit failed: damping overflow");
    case kLmJacobian: return calib_error(kErrArg, name, "fit failed: jacobian not finite");
    // Every other status counts as usable here.
    default: return kOk;
  }
}

}  // namespace kr
