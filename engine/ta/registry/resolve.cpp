// Parameter resolution: defaults, whole-number and range checks, exact fractions, and the
// entry's own check. Numbers are printed and read with to_chars/from_chars, so the process
// locale plays no part.
#include <charconv>
#include <cmath>
#include <cstring>
#include <string>

#include "runtime/status.h"
#include "ta/registry/registry.h"

namespace kr::ta {

namespace {

int32_t fail(const std::string& msg) noexcept { return set_error(kErrArg, msg.c_str()); }

// printf's %g in the C locale (six significant digits, inf for infinity).
std::string format_g(double v) {
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::general, 6);
  return std::string(buf, r.ptr);
}

// The exact fraction of a finite, non-zero v; false when it has none within int64 / 2^62.
bool exact_fraction(double v, int64_t* num, int64_t* den) {
  // Whole values.
  if (std::fabs(v) < 9e15) {
    const int64_t t = static_cast<int64_t>(v);
    if (static_cast<double>(t) == v) {
      *num = t;
      *den = 1;
      return true;
    }
  }
  // The shortest "%.*e" text that reads back as v. No text with fewer digits than the shortest
  // round-trip form reads back, so the search starts at its length.
  char shortest[64];
  const auto sr = std::to_chars(shortest, shortest + sizeof shortest, v, std::chars_format::scientific);
  int first = -1;
  for (const char* c = shortest; c != sr.ptr && *c != 'e'; ++c) first += *c >= '0' && *c <= '9';
  if (first < 0) first = 0;
  for (int p = first; p <= 16; ++p) {
    char buf[64];
    const auto w = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific, p);
    double back = 0.0;
    const auto rd = std::from_chars(buf, w.ptr, back);
    if (rd.ec != std::errc() || back != v) continue;
    const char* c = buf;
    const bool neg = *c == '-';
    if (neg) ++c;
    uint64_t D = 0;
    for (; *c != 'e'; ++c)
      if (*c >= '0' && *c <= '9') D = D * 10 + static_cast<uint64_t>(*c - '0');
    int E = 0;
    std::from_chars(c + 1 + (c[1] == '+'), w.ptr, E);
    int k = E - p;
    if (k < 0) {
      while (k < 0 && D % 10 == 0) {
        D /= 10;
        ++k;
      }
      if (k < 0) {
        if (k < -18) break;
        int64_t pow10 = 1;
        for (int i = 0; i < -k; ++i) pow10 *= 10;
        *num = neg ? -static_cast<int64_t>(D) : static_cast<int64_t>(D);
        *den = pow10;
        return true;
      }
    }
    double F = static_cast<double>(D);
    for (int i = 0; i < k; ++i) F *= 10.0;
    if (!(F <= 9e18)) break;
    int64_t n = static_cast<int64_t>(D);
    for (int i = 0; i < k; ++i) n *= 10;
    *num = neg ? -n : n;
    *den = 1;
    return true;
  }
  // Binary reading.
  int e = 0;
  const double f = std::frexp(v, &e);
  int64_t m = static_cast<int64_t>(std::ldexp(f, 53));
  int n = 53 - e;
  while (n > 0 && (m & 1) == 0) {
    m /= 2;
    --n;
  }
  if (n < 0 || n > 62) return false;
  *num = m;
  *den = INT64_C(1) << n;
  return true;
}

}  // namespace

int32_t resolve_ta_params(const TaDescriptor* entry, const double* params, int32_t nparams, TaParams* out) noexcept {
  try {
    if (nparams < 0 || nparams > kTaMaxParams) return fail("ta: bad parameter count");
    if (nparams > entry->nparams) return fail(ta_named(entry->name, "too many parameters"));
    std::memset(out, 0, sizeof *out);
    for (int32_t j = 0; j < entry->nparams; ++j) {
      const TaParamSpec& spec = entry->params[j];
      double v = spec.default_value;
      if (params != nullptr && j < nparams && !std::isnan(params[j])) v = params[j];
      bool whole_test = spec.type == kTaInteger || spec.type == kTaMatype;
      if (spec.type == kTaMatype && v == 11.0) {
        v = spec.default_value;
        if (v == 11.0) {
          v = 0.0;
          whole_test = false;
        }
      }
      if (whole_test) {
        double r = v;
        if (std::fabs(v) < 0x1p52) {
          r = static_cast<double>(static_cast<int64_t>(v));
          if (r > v) r -= 1.0;
        }
        if (r != v) return fail(std::string(entry->name) + ": " + spec.name + " must be a whole number");
      }
      if (!(spec.min_value <= v && v <= spec.max_value)) {
        std::string msg = std::string(entry->name) + ": " + spec.name + " = " + format_g(v) + " outside [" +
                          format_g(spec.min_value) + ", " + format_g(spec.max_value) + "]";
        if (msg.size() > 199) msg.resize(199);  // the text the 200-byte buffer holds
        return fail(msg);
      }
      out->value[j] = v;
      out->numerator[j] = 0;
      out->denominator[j] = 1;
      if (v == 0.0) continue;
      int64_t num = 0, den = 0;
      if (!exact_fraction(v, &num, &den)) {
        out->denominator[j] = 0;
        return fail(std::string(entry->name) + ": " + spec.name + " has no exact decimal reading");
      }
      out->numerator[j] = num;
      out->denominator[j] = den;
    }
    if (entry->slots.check_params != nullptr) {
      const char* reason = entry->slots.check_params(out);
      if (reason != nullptr) return fail(ta_named(entry->name, reason));
    }
    return kOk;
  } catch (...) {
    return set_error(kErrNoMem, "ta: out of memory");
  }
}

}  // namespace kr::ta
