// kr_price_american and kr_greeks_american_alo.
#include <korvane.h>

#include <string>
#include <vector>

#include "american/drivers.h"
#include "certificates/record.h"
#include "numerics/checked.h"
#include "runtime/guard.h"
#include "runtime/status.h"

using namespace kr;

// Prices n options, with vega in greeks[i] and volga in greeks[n + i] when greeks is given. greeks
// and options may be null, the other pointers may not, even for n = 0. Refusals come before any
// output is written.
extern "C" KR_API kr_status kr_price_american(int64_t n, const double* S, const double* K, const double* T,
                                              const double* r, const double* q, const double* sigma,
                                              const int32_t* is_call, double* price, double* greeks,
                                              const kr_american_options* options) {
  return guarded("price_american", [&]() -> int32_t {
    if (!S || !K || !T || !r || !q || !sigma || !is_call || !price || n < 0)
      return set_error(kErrArg, "price_american: NULL argument");
    if (const int32_t rc = american_options_check("price_american", options)) return rc;
    // The bound is nine doubles per option because american_price_batch allocates that much
    // scratch when greeks are wanted. It must come before that allocation.
    if (!bytes_fit(n, 9 * static_cast<int64_t>(sizeof(double))))
      return set_error(kErrArg, "price_american: n too large");
    // Without a record smoothing is on, whereas a record with smoothing 0 turns it off.
    const treectx st = options ? american_tree_settings(options->steps, options->richardson, options->smoothing,
                                                        options->order, options->max_evals)
                               : american_tree_settings(0, 0, 1, 2, 0);
    const int32_t method = options ? options->method : 0;
    const int32_t accuracy = options ? options->accuracy : 0;
    const int32_t max_threads = options ? options->max_threads : 0;
    // Fetched once, so the set that prices is also the one named in the record.
    const PricingKernelSet* set = current_cpu_path();
    american_price_batch(nullptr, n, S, K, T, r, q, sigma, is_call, price, greeks, method, accuracy, st, max_threads,
                         set);
    // Runs after pricing because the record includes the outputs; the arrays and strings are built
    // only when recording is on.
    if (cert_recording_on()) {
      const std::vector<CertArray> in = cert_option_inputs(n, S, K, T, r, q, sigma, "is_call", is_call);
      std::vector<CertArray> out{{"price", price, nullptr, n}};
      if (greeks) out.push_back({"greeks", greeks, nullptr, 2 * n});
      // st holds resolved settings, so a request for 0 steps is recorded as 500.
      const std::string params =
          cert_join({cert_param_int("method", method), cert_param_int("accuracy", accuracy),
                     cert_param_int("steps", st.steps), cert_param_int("richardson", st.richardson),
                     cert_param_int("smoothing", st.smoothing), cert_param_int("greeks", greeks ? 1 : 0)});
      cert_record_call("price_american", n, in, params, out, (std::string("alo+tree/") + set->name).c_str());
    }
    // Reached only on success; the refusals above return earlier and so keep their message.
    clear_error();
    return 0;
  });
}

// Writes nine values per option, those of option i starting at out[9 * i], unlike the planes of
// kr_price_american. There is no method choice: the tree serves only options the ALO kernels
// cannot price.
extern "C" KR_API kr_status kr_greeks_american_alo(int64_t n, const double* S, const double* K, const double* T,
                                                   const double* r, const double* q, const double* sigma,
                                                   const int32_t* is_call, int32_t accuracy, double* out) {
  return guarded("greeks_american_alo", [&]() -> int32_t {
    if (!S || !K || !T || !r || !q || !sigma || !is_call || !out || n < 0)
      return set_error(kErrArg, "greeks_american_alo: NULL argument");
    // The cast makes negative values large, so they are refused too.
    if (static_cast<uint32_t>(accuracy) > 2u) return set_error(kErrArg, "greeks_american_alo: accuracy 0..2");
    if (!bytes_fit(n, 9 * static_cast<int64_t>(sizeof(double))))
      return set_error(kErrArg, "greeks_american_alo: n too large");
    // american_greeks_batch takes its list by reference and has no null shorthand for all options,
    // so the full index list is built here. The checks above guarantee that n is not negative.
    std::vector<int64_t> list(static_cast<size_t>(n));
    for (int64_t i = 0; i < n; ++i) list[static_cast<size_t>(i)] = i;
    american_greeks_batch(list, n, S, K, T, r, q, sigma, is_call, accuracy, out, 0, current_cpu_path());
    const std::vector<CertArray> in = cert_option_inputs(n, S, K, T, r, q, sigma, "is_call", is_call);
    cert_record_call("greeks_american_alo", n, in, cert_param_int("accuracy", accuracy),
                     {{"greeks", out, nullptr, 9 * n}}, "cpu");
    clear_error();
    return 0;
  });
}
