// The named sets, their queries and the European named export.
#include "greeks/named_sets.h"

#include <korvane.h>

#include <algorithm>
#include <vector>

#include "certificates/record.h"
#include "greeks/jet_european.h"
#include "greeks/jet_table.h"
#include "numerics/checked.h"
#include "numerics/fp.h"
#include "runtime/guard.h"
#include "runtime/status.h"

namespace kr {

// Row order is the output column order, since european_named writes entry j to column j. Exponents
// follow the jet variable order S, sigma, T, r, q. The entries with sign -1 are those
// differentiated once in T, turning a derivative by time to expiry into one by passing time. Total
// degree must stay within 3, the order requested below, or the coefficient search finds no match.
const named_greek european_20[kEuropeanNamed] = {
    {"price", {0, 0, 0, 0, 0}, 1.0},     {"delta", {1, 0, 0, 0, 0}, 1.0},     {"vega", {0, 1, 0, 0, 0}, 1.0},
    {"theta", {0, 0, 1, 0, 0}, -1.0},    {"rho", {0, 0, 0, 1, 0}, 1.0},       {"phi", {0, 0, 0, 0, 1}, 1.0},
    {"gamma", {2, 0, 0, 0, 0}, 1.0},     {"vanna", {1, 1, 0, 0, 0}, 1.0},     {"charm", {1, 0, 1, 0, 0}, -1.0},
    {"volga", {0, 2, 0, 0, 0}, 1.0},     {"veta", {0, 1, 1, 0, 0}, -1.0},     {"vera", {0, 1, 0, 1, 0}, 1.0},
    {"rho2", {0, 0, 0, 2, 0}, 1.0},      {"phi2", {0, 0, 0, 0, 2}, 1.0},      {"delta_rho", {1, 0, 0, 1, 0}, 1.0},
    {"speed", {3, 0, 0, 0, 0}, 1.0},     {"color", {2, 0, 1, 0, 0}, -1.0},    {"zomma", {2, 1, 0, 0, 0}, 1.0},
    {"ultima", {0, 3, 0, 0, 0}, 1.0},    {"vanna_vol", {1, 2, 0, 0, 0}, 1.0},
};

// Positions differ from european_20: gamma is 2 here but 6 there, so an index is meaningful only
// together with its set.
const char* const american_17[kAmericanNamed] = {"price", "delta", "gamma", "theta", "vega",  "volga",
                                                  "ultima", "rho",  "phi",   "vanna", "zomma", "charm",
                                                  "veta",  "speed", "color", "vera",  "rho2"};

}  // namespace kr

namespace {

constexpr int64_t kChunk = 4096;

int32_t european_named(int64_t n, const double* S, const double* K, const double* T, const double* r,
                       const double* q, const double* sigma, const int32_t* kind, double* greeks) {
  // With n = 0 the arrays must still be non-null.
  if (n < 0 || !S || !K || !T || !r || !q || !sigma || !kind || !greeks) {
    return kr::set_error(kr::kErrArg, "greeks_named: NULL argument");
  }
  if (!kr::bytes_fit(n, kr::kEuropeanNamed * static_cast<int64_t>(sizeof(double)))) {
    return kr::set_error(kr::kErrArg, "greeks_named: n too large");
  }
  // Five variables to order 3 give binomial(8, 3) = 56 coefficients per option.
  const int64_t ncoef = kr::jet_coef_count(5, 3);
  int32_t coef_index[kr::kEuropeanNamed];
  for (int j = 0; j < kr::kEuropeanNamed; ++j) {
    coef_index[j] = -1;
    // Stops at the first monomial with equal exponents. For charm, {1,0,1,0,0}, that is k = 8: one
    // value, five first derivatives, then SS and S-sigma come before it.
    for (int64_t k = 0; k < ncoef && coef_index[j] < 0; ++k) {
      int32_t e[5];
      const int32_t st = kr::jet_monomial(5, 3, k, e);
      if (st != 0) return st;
      if (std::equal(e, e + 5, kr::european_20[j].exponent)) coef_index[j] = static_cast<int32_t>(k);
    }
  }
  // Sized for one full chunk and reused, so scratch memory does not grow with n.
  std::vector<double> buffer(static_cast<size_t>(ncoef * kChunk), 0.0);
  {
    kr::CertNestScope nest;
    // For n = 10000 the chunks hold 4096, 4096 and 1808 options; for n = 0 the loop is skipped and
    // the call succeeds.
    for (int64_t m = 0; m < n; m += kChunk) {
      const int64_t c = std::min(kChunk, n - m);
      const int32_t st = kr::greeks_european(c, S + m, K + m, T + m, r + m, q + m, sigma + m, kind + m, 5, 3,
                                             buffer.data());
      // Rows of earlier chunks are already in greeks when a later chunk fails.
      if (st != 0) return st;
      for (int64_t i = 0; i < c; ++i) {
        const double* row = buffer.data() + i * ncoef;
        double* out = greeks + (m + i) * kr::kEuropeanNamed;
        // canonical comes after the sign multiplication, so it acts on the value actually stored.
        for (int j = 0; j < kr::kEuropeanNamed; ++j) out[j] = kr::canonical(kr::european_20[j].sign * row[coef_index[j]]);
      }
    }
  }
  // Reached once the nest scope has closed and every chunk succeeded, so the record covers all n
  // options.
  if (kr::cert_recording_on()) {
    kr::cert_record_call("greeks_european_named", n, kr::cert_option_inputs(n, S, K, T, r, q, sigma, "kind", kind),
                         "\"set\":\"european-20\"", {{"greeks", greeks, nullptr, n * kr::kEuropeanNamed}}, "cpu");
  }
  kr::clear_error();
  return 0;
}

}  // namespace

extern "C" {

KR_API int32_t kr_greeks_named_count(int32_t american) { return american ? kr::kAmericanNamed : kr::kEuropeanNamed; }

KR_API const char* kr_greeks_named_name(int32_t american, int32_t i) {
  if (american) return (i >= 0 && i < kr::kAmericanNamed) ? kr::american_17[i] : "";
  return (i >= 0 && i < kr::kEuropeanNamed) ? kr::european_20[i].name : "";
}

KR_API kr_status kr_greeks_european_named(int64_t n, const double* S, const double* K, const double* T,
                                          const double* r, const double* q, const double* sigma,
                                          const int32_t* kind, double* greeks) {
  // The buffer allocation can throw, so the body runs inside guarded rather than directly in this
  // C-linkage function.
  return kr::guarded("greeks_named", [&] { return european_named(n, S, K, T, r, q, sigma, kind, greeks); });
}

}  // extern "C"
