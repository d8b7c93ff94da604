// The recording hook of the certificate sessions.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kr {

// One recorded array: double data or int32 data (the other pointer null), length in elements.
// Int32 data is digested as its raw little-endian bytes (an int64 column passes as int32 data
// of twice its length); doubles with every NaN as 0x7ff8000000000000. Null data records an
// absent array of length 0.
struct CertArray {
  const char* name;
  const double* f64;
  const int32_t* i32;
  int64_t len;
};

// True when the calling thread has an open session at nesting depth 0.
bool cert_recording_on() noexcept;

// Adds delta to the calling thread's nesting depth (+1 around an exported call an export makes
// itself, -1 after it), creating an empty, closed session record on first use.
void cert_nest(int delta) noexcept;

// Raises the nesting depth for the lifetime of the object.
struct CertNestScope {
  CertNestScope() noexcept { cert_nest(+1); }
  ~CertNestScope() { cert_nest(-1); }
  CertNestScope(const CertNestScope&) = delete;
  CertNestScope& operator=(const CertNestScope&) = delete;
};

// Appends one call record (name, item count, params between braces, inputs with their digests,
// outputs with their digests whole and per block of 4096 elements, execution path) when the
// thread is recording; otherwise does nothing. Never fails towards the caller: a record that
// cannot be stored marks the certificate incomplete.
void cert_record_call(const char* function, int64_t n, const std::vector<CertArray>& inputs,
                      const std::string& params, const std::vector<CertArray>& outputs,
                      const char* path) noexcept;

// The inputs of an option batch as recorded: S, K, T, r, q and sigma (n doubles each), then the
// n int32 values of the flag column (is_call or kind) under flag_name.
inline std::vector<CertArray> cert_option_inputs(int64_t n, const double* S, const double* K, const double* T,
                                                 const double* r, const double* q, const double* sigma,
                                                 const char* flag_name, const int32_t* flag) {
  return {{"S", S, nullptr, n},         {"K", K, nullptr, n}, {"T", T, nullptr, n},
          {"r", r, nullptr, n},         {"q", q, nullptr, n}, {"sigma", sigma, nullptr, n},
          {flag_name, nullptr, flag, n}};
}

// JSON members: "name":value. Numbers as "%.17g" in the C locale (non-finite as null),
// integers in decimal; flags pass as 0 or 1.
std::string cert_param_number(const char* name, double value);
std::string cert_param_int(const char* name, int64_t value);
// Joins members with commas.
std::string cert_join(std::initializer_list<std::string> members);

// Locale-free "%.17g" of a finite double (shared with other JSON writers).
std::string format_g17(double value);

// JSON string literal (quotes and escapes included).
std::string json_quote(const char* text);

}  // namespace kr
