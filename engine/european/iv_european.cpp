// kr_iv_european and kr_iv_european_spot: argument checks, blocks of 512 options through kernel
// slot 0 of one kernel set, the spot-quoted conversion and the certificate records.
#include <korvane.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "certificates/record.h"
#include "european/ivctx.h"
#include "numerics/checked.h"
#include "numerics/det.h"
#include "numerics/fp.h"
#include "runtime/guard.h"
#include "runtime/kernel_set.h"
#include "runtime/pool.h"
#include "runtime/status.h"
#include "runtime/tls.h"

namespace kr {

// Blocks run at the same time on several threads and the kernel keeps its intermediate arrays
// here, so each thread needs its own.
IvScratch* iv_scratch() { return &tls_object<IvScratch>(); }

namespace {

constexpr int64_t kBlock = 512;
constexpr int32_t kMaxEvalsCap = 64;

// Missing options, zero and negative counts mean 3 evaluations; larger requests are cut to 64.
int32_t effective_max_evals(const kr_iv_options* opt) {
  const int32_t m = opt ? opt->max_evals : 0;
  return m <= 0 ? 3 : std::min(m, kMaxEvalsCap);
}

int32_t thread_limit(const kr_iv_options* opt) { return opt ? opt->max_threads : 0; }

// Runs slot 0 of set over n options in blocks; the arrays were checked by the caller.
void run_blocks(const PricingKernelSet* set, const ivctx& ctx, int32_t max_threads) {
  const PricingKernelFn fn = set->slot[kSlotIvEuropean];
  // Rounds up: n = 1000 gives 2 blocks, the second holding 488 options.
  const int64_t nblocks = (ctx.n + kBlock - 1) / kBlock;
  // The kernel signature takes a mutable pointer, but kernel slot 0 reads the context as const and
  // writes only through its sigma and greeks pointers.
  ivctx* c = const_cast<ivctx*>(&ctx);
  pool().parallel_for(nblocks, max_threads, [&](int64_t b) {
    const int64_t start = b * kBlock;
    fn(c, start, std::min(kBlock, ctx.n - start));
  });
}

std::string params_text(int32_t max_evals, bool greeks) {
  return cert_join({cert_param_int("max_evals", max_evals), cert_param_int("greeks", greeks ? 1 : 0)});
}

// The body of kr_iv_european on a given kernel set.
int32_t iv_european_on(const PricingKernelSet* set, int64_t n, const double* price, const double* F, const double* K,
                       const double* T, const int32_t* is_call, double* sigma, double* greeks, const kr_iv_options* opt) {
  // greeks and opt may be null and are not tested here. The spot entry point also calls this
  // function, with its converted arrays.
  if (n < 0 || !price || !F || !K || !T || !is_call || !sigma) return set_error(kErrArg, "iv: NULL argument or n < 0");
  if (!bytes_fit(n, greeks ? 6 * 8 : 8)) return set_error(kErrArg, "iv: n too large");
  if (set->slot[kSlotIvEuropean] == nullptr) return set_error(kErrArg, "iv: internal error");
  const int32_t max_evals = effective_max_evals(opt);
  const ivctx ctx{price, F, K, T, is_call, sigma, greeks, n, max_evals};
  // An empty batch skips the kernel but still reaches the certificate record and clears the error.
  if (n > 0) run_blocks(set, ctx, thread_limit(opt));
  if (cert_recording_on()) {
    cert_record_call("iv_european", n,
                     {{"price", price, nullptr, n}, {"F", F, nullptr, n}, {"K", K, nullptr, n}, {"T", T, nullptr, n},
                      {"is_call", nullptr, is_call, n}},
                     params_text(max_evals, greeks != nullptr),
                     {{"sigma", sigma, nullptr, n}, {"greeks", greeks, nullptr, greeks ? 6 * n : 0}}, set->name);
  }
  clear_error();
  return kOk;
}

// Forward terms of one spot quote: F = S e^((r - q) T), price / e^(-r T). An exponent beyond
// +-708 would put the discount factor or the forward out of the double range (the fused
// exponential clamps instead of overflowing), so such a quote and non-finite S, r, q get NaN.
inline bool spot_to_forward(double price, double S, double T, double r, double q, double* Fw, double* Vw, double* D,
                            double* G) {
  const double a = -r * T;
  const double g = (r - q) * T;
  // Comparisons with NaN are false, so NaN inputs fail here without a test of their own. The price
  // is not tested: a NaN price passes into Vw, and the kernel answers it with a NaN sigma.
  const bool ok = std::fabs(a) <= 708.0 && std::fabs(g) <= 708.0 && std::fabs(S) <= 1.7976931348623157e308;
  if (!ok) {
    *Fw = kNaN;
    *Vw = kNaN;
    *D = kNaN;
    *G = kNaN;
    return false;
  }
  *D = det_exp_poly(a);
  *G = det_exp_poly(g);
  *Fw = S * *G;
  *Vw = price / *D;
  return true;
}

}  // namespace

}  // namespace kr

extern "C" {

KR_API kr_status kr_iv_european(int64_t n, const double* price, const double* F, const double* K, const double* T,
                                const int32_t* is_call, double* sigma, double* greeks, const kr_iv_options* opt) {
  return kr::guarded("iv", [&]() -> int32_t {
    return kr::iv_european_on(kr::current_cpu_path(), n, price, F, K, T, is_call, sigma, greeks, opt);
  });
}

KR_API kr_status kr_iv_european_spot(int64_t n, const double* price, const double* S, const double* K, const double* T,
                                     const double* r, const double* q, const int32_t* is_call, double* sigma,
                                     double* greeks, const kr_iv_options* opt) {
  return kr::guarded("iv_spot", [&]() -> int32_t {
    using namespace kr;
    if (n < 0 || !price || !S || !K || !T || !r || !q || !is_call || !sigma)
      return set_error(kErrArg, "iv_spot: NULL argument");
    // The first test covers the two temporary arrays Fw and Vw, the second the caller's output.
    if (!bytes_fit(n, 2 * 8) || !bytes_fit(n, greeks ? 6 * 8 : 8)) return set_error(kErrArg, "iv_spot: n too large");
    // Chosen once, so that the solve and the certificate's kernel name refer to the same set.
    const PricingKernelSet* set = current_cpu_path();
    const int32_t max_threads = thread_limit(opt);
    // Shared by the empty batch and the full path. It records the caller's spot inputs, not the
    // converted forwards.
    auto finish = [&]() -> int32_t {
      if (cert_recording_on()) {
        cert_record_call("iv_european_spot", n,
                         {{"price", price, nullptr, n}, {"S", S, nullptr, n}, {"K", K, nullptr, n}, {"T", T, nullptr, n},
                          {"r", r, nullptr, n}, {"q", q, nullptr, n}, {"is_call", nullptr, is_call, n}},
                         params_text(effective_max_evals(opt), greeks != nullptr),
                         {{"sigma", sigma, nullptr, n}, {"greeks", greeks, nullptr, greeks ? 6 * n : 0}}, set->name);
      }
      clear_error();
      return kOk;
    };
    if (n == 0) return finish();
    // Forward and undiscounted price per option, then the forward solve, then spot Greeks.
    std::vector<double> Fw(static_cast<size_t>(n)), Vw(static_cast<size_t>(n));
    const int64_t nblocks = (n + kBlock - 1) / kBlock;
    pool().parallel_for(nblocks, max_threads, [&](int64_t b) {
      const int64_t end = std::min(n, (b + 1) * kBlock);
      double D, G;
      // The return value can be ignored: a rejected quote has a NaN forward, which the kernel
      // turns into a NaN sigma. D and G are not kept but computed again for the Greeks.
      for (int64_t i = b * kBlock; i < end; ++i) spot_to_forward(price[i], S[i], T[i], r[i], q[i], &Fw[i], &Vw[i], &D, &G);
    });
    int32_t st;
    {
      // Covers just the inner solve and closes before finish runs, so that the call is recorded as
      // iv_european_spot with its spot inputs.
      CertNestScope nest;
      st = iv_european_on(set, n, Vw.data(), Fw.data(), K, T, is_call, sigma, greeks, opt);
    }
    // Inner errors are restated under iv_spot, the function the caller used.
    if (st == kErrNoMem) return set_error(kErrNoMem, "iv_spot: out of memory");
    if (st != kOk) return set_error(st, "iv_spot: NULL argument");
    if (greeks != nullptr) {
      pool().parallel_for(nblocks, max_threads, [&](int64_t b) {
        const int64_t end = std::min(n, (b + 1) * kBlock);
        for (int64_t i = b * kBlock; i < end; ++i) {
          double Fi, Vi, D, G;
          const bool ok = spot_to_forward(price[i], S[i], T[i], r[i], q[i], &Fi, &Vi, &D, &G);
          // Greeks are stored plane by plane, Greek p of option i at greeks[p * n + i]: with n =
          // 1000, the vega of option 7 is at 2007.
          double* g0 = greeks + i;
          // A quote at intrinsic value has sigma 0, not NaN, so its limiting Greeks go through the
          // conversion below.
          if (!ok || sigma[i] != sigma[i]) {
            for (int p = 0; p < 6; ++p) g0[p * n] = kNaN;
            continue;
          }
          const double dq = det_exp_poly(-q[i] * T[i]);  // e^(-q T)
          // The planes are overwritten in place, so the forward Greeks are read first; the last
          // line still needs dF after g0[0] has changed.
          const double dF = g0[0], gF = g0[n], vF = g0[2 * n], wF = g0[3 * n], aF = g0[4 * n], tF = g0[5 * n];
          // The chain rule gives D * G * dF, and D * G = e^(-q T): r = 0.05, q = 0.02, T = 2 give
          // e^-0.1 * e^0.06 = e^-0.04. Gamma takes one more factor G, vanna none; vega and volga
          // hold S fixed and are just discounted.
          g0[0] = canonical(dq * dF);
          g0[n] = canonical(dq * gF * G);
          g0[2 * n] = canonical(D * vF);
          g0[3 * n] = canonical(D * wF);
          g0[4 * n] = canonical(dq * aF);
          // d/dT of D V(F(T), T) at fixed S, r, q, sigma.
          g0[5 * n] = canonical(D * (tF + (r[i] - q[i]) * Fi * dF - r[i] * Vi));
        }
      });
    }
    // Runs after the conversion, so the certificate holds the spot Greeks.
    return finish();
  });
}

}  // extern "C"
