/*
 * Builds the JSON text fragments that certificates are made of. Parameter members are formed one
 * at a time, joined with commas and later placed between braces as they are, so names have to be
 * escaped here. Numbers go through std::to_chars, which ignores the locale.
 */
#include <charconv>
#include <cmath>
#include <cstdio>

#include "certificates/record.h"

namespace kr {

// Seventeen significant digits let every finite double be read back exactly; 0.1 becomes
// 0.10000000000000001. The longest result has 24 characters, so buf cannot run out.
std::string format_g17(double value) {
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::general, 17);
  return std::string(buf, res.ptr);
}

std::string cert_param_number(const char* name, double value) {
  std::string s = json_quote(name);
  s += ':';
  // JSON has no NaN or infinity.
  s += std::isfinite(value) ? format_g17(value) : std::string("null");
  return s;
}

std::string cert_param_int(const char* name, int64_t value) {
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, value);
  std::string s = json_quote(name);
  s += ':';
  s.append(buf, res.ptr);
  return s;
}

std::string cert_join(std::initializer_list<std::string> members) {
  std::string s;
  for (const auto& m : members) {
    if (!s.empty()) s += ',';
    s += m;
  }
  return s;
}

std::string json_quote(const char* text) {
  std::string s = "\"";
  for (const char* p = text ? text : ""; *p; ++p) {
    // Unsigned, so that bytes from 0x80 up, as in UTF-8 text, are not taken for control characters
    // and pass through unchanged.
    unsigned char c = static_cast<unsigned char>(*p);
    switch (c) {
      case '"': s += "\\\""; break;
      case '\\': s += "\\\\"; break;
      case '\n': s += "\\n"; break;
      case '\r': s += "\\r"; break;
      case '\t': s += "\\t"; break;
      default:
        if (c < 0x20) {
          char u[8];
          std::snprintf(u, sizeof u, "\\u%04x", c);
          s += u;
        } else {
          s += static_cast<char>(c);
        }
    }
  }
  s += '"';
  return s;
}

}  // namespace kr
