// The American named set: one pool task per option, lattice Greeks with ALO values on top.
#include <korvane.h>

#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "american/alo.h"
#include "certificates/record.h"
#include "greeks/american_lattice.h"
#include "greeks/named_sets.h"
#include "numerics/checked.h"
#include "numerics/fp.h"
#include "runtime/guard.h"
#include "runtime/kernel_set.h"
#include "runtime/pool.h"
#include "runtime/status.h"
#include "runtime/tls.h"

namespace {

// Prices a batch of American options on the thread pool, writing one row of kAmericanNamed doubles
// per option. american_named checks the arguments, resolves the settings and reads the kernel set,
// then runs one_option for each index. There the lattice fills the row, ALO values replace its
// first nine entries unless method is 1, and the row is then held to the exercise value. Tasks
// share only read-only inputs, since scratch belongs to the thread and rows do not overlap.
struct lattice_scratch {
  std::vector<double> node_scratch;
  std::vector<double> exercise_scratch;
};

// The calling thread's scratch, grown (never shrunk) to the largest lattice of these steps.
lattice_scratch& thread_scratch(int32_t steps) {
  auto& ls = kr::tls_object<lattice_scratch>();
  const size_t h = static_cast<size_t>(kr::lattice_exercise_scratch_size(steps));
  // Zeros are written only when a buffer grows; otherwise it still holds what the thread's
  // previous option left, so nothing may count on cleared scratch.
  if (ls.node_scratch.size() < 8 * h) ls.node_scratch.assign(8 * h, 0.0);
  if (ls.exercise_scratch.size() < h) ls.exercise_scratch.assign(h, 0.0);
  return ls;
}

// These defaults stand when the caller passes no options. A given options struct replaces all
// five, so its zero smoothing stays 0 while its zero steps still becomes 500.
struct settings {
  int32_t steps = 500;
  int32_t smoothing = 1;
  int32_t method = 0;
  int32_t accuracy = 0;
  int32_t max_threads = 0;
};

void one_option(const settings& cfg, const kr::PricingKernelSet* set, int32_t is_call, double S, double K, double T, double r, double q, double sigma,
                double* out) {
  lattice_scratch& ls = thread_scratch(cfg.steps);
  // The negated comparisons also catch NaN, which fails every ordering test. r and q are not
  // checked here.
  if (!(S > 0) || !(K > 0) || !(T > 0) || !(sigma > 0)) {
    for (int j = 0; j < kr::kAmericanNamed; ++j) out[j] = kr::kNaN;
    return;
  }
  // Methods 0 and 2 both take the ALO path below.
  const bool lattice_only = cfg.method == 1;
  kr::american_greeks_lattice(is_call, cfg.steps, cfg.smoothing, ls.node_scratch, ls.exercise_scratch, out, S, K, T,
                              r, q, sigma, lattice_only);
  if (!lattice_only) {
    const int scheme = kr::select_alo_scheme(is_call, cfg.accuracy, sigma, r, q, T);
    double E[9];
    // With the set the export read once, so a concurrent change of the CPU path never mixes two
    // builds in one batch.
    kr::alo_price_greeks_one(is_call, scheme, E, S, K, T, r, q, sigma, set);
    // E is ordered differently from the row: E[6] lands in slot 3 with its sign flipped, and E[3]
    // to E[5] move up one slot. Slots from 9 on keep their lattice values.
    out[0] = E[0];
    out[1] = E[1];
    out[2] = E[2];
    out[3] = -E[6];
    out[4] = E[3];
    out[5] = E[4];
    out[6] = E[5];
    out[7] = E[7];
    out[8] = E[8];
  }
  const double P = out[0];
  const double I = is_call ? S - K : K - S;
  const double unit = is_call ? 1.0 : -1.0;
  // Without a positive exercise value, a price below zero turns the whole row to zeros. A NaN
  // price fails this test and those of the other branch, so it is passed on.
  if (!(I > 0)) {
    if (P < 0) {
      for (int j = 0; j < kr::kAmericanNamed; ++j) out[j] = 0.0;
    }
  } else if (P < I || (P >= I && std::fabs(P - I) <= 1e-13 * std::max(S, K))) {
    if (P < I) out[0] = I;
    out[1] = unit;
    for (int j = 2; j < kr::kAmericanNamed; ++j) out[j] = 0.0;
  }
  for (int j = 0; j < kr::kAmericanNamed; ++j) out[j] = kr::canonical(out[j]);
}

int32_t american_named(int64_t n, const double* S, const double* K, const double* T, const double* r, const double* q,
                       const double* sigma, const int32_t* is_call, double* greeks, const kr_american_options* opt) {
  if (n < 0 || !S || !K || !T || !r || !q || !sigma || !is_call || !greeks) {
    return kr::set_error(kr::kErrArg, "greeks_american: NULL argument");
  }
  settings cfg;
  if (opt != nullptr) {
    // The default is applied before the range check, so 0 or -5 steps run as 500 while 8 is
    // rejected.
    cfg.steps = opt->steps > 0 ? opt->steps : 500;
    cfg.smoothing = opt->smoothing != 0 ? 1 : 0;
    cfg.method = opt->method;
    cfg.accuracy = opt->accuracy;
    cfg.max_threads = opt->max_threads;
    if (cfg.method < 0 || cfg.method > 2 || cfg.accuracy < 0 || cfg.accuracy > 2) {
      return kr::set_error(kr::kErrArg, "greeks_american: method 0..2, accuracy 0..2");
    }
    if (cfg.steps < 16 || cfg.steps > 100000) {
      return kr::set_error(kr::kErrArg, "greeks_american: steps must be 16..100000");
    }
  }
  // Must precede the loop, which forms the offsets i * kAmericanNamed into greeks.
  if (!kr::bytes_fit(n, kr::kAmericanNamed * static_cast<int64_t>(sizeof(double)))) {
    return kr::set_error(kr::kErrArg, "greeks_american: n too large");
  }
  const kr::PricingKernelSet* set = kr::current_cpu_path();
  kr::pool().parallel_for(n, cfg.max_threads, [&](int64_t i) {
    one_option(cfg, set, is_call[i], S[i], K[i], T[i], r[i], q[i], sigma[i], greeks + i * kr::kAmericanNamed);
  });
  if (kr::cert_recording_on()) {
    // Records the resolved settings, so a request for 0 steps appears as 500. The thread limit is
    // left out.
    const std::string params = "\"set\":\"american-17\"," +
                               kr::cert_join({kr::cert_param_int("steps", cfg.steps),
                                              kr::cert_param_int("smoothing", cfg.smoothing),
                                              kr::cert_param_int("method", cfg.method),
                                              kr::cert_param_int("accuracy", cfg.accuracy)});
    kr::cert_record_call("greeks_american_named", n,
                         kr::cert_option_inputs(n, S, K, T, r, q, sigma, "is_call", is_call),
                         params, {{"greeks", greeks, nullptr, n * kr::kAmericanNamed}}, "cpu");
  }
  kr::clear_error();
  return 0;
}

}  // namespace

extern "C" {

KR_API kr_status kr_greeks_american_named(int64_t n, const double* S, const double* K, const double* T,
                                          const double* r, const double* q, const double* sigma,
                                          const int32_t* is_call, double* greeks,
                                          const kr_american_options* options) {
  return kr::guarded("greeks_american",
                     [&] { return american_named(n, S, K, T, r, q, sigma, is_call, greeks, options); });
}

}  // extern "C"
