/*
 * korvane.h - the public interface of libkorvane.
 *
 * Every function has C linkage and plain arguments. Arrays belong to the caller and are read or
 * written only during the call; strings returned by the engine belong to the engine.
 *
 * Status codes (kr_status): 0 success; -1 a signature does not verify; -2 bad argument or bad data;
 * -3 GPU module missing or failing; -4 a work buffer could not be allocated. On failure the calling
 * thread's last-error text (kr_last_error) says why; most exports clear it on success.
 *
 * Inputs are structures of arrays: one array per quantity, n values each, in the order
 * S, K, T, r, q, sigma as far as an export takes them (the price first for implied volatilities).
 * Integer flags are int32 arrays, nonzero meaning true. Every NaN the engine writes has the bit
 * pattern 0x7ff8000000000000.
 */
#ifndef KORVANE_H
#define KORVANE_H

#include <stdint.h>

#if defined(__GNUC__)
#define KR_API __attribute__((visibility("default")))
#else
#define KR_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef int32_t kr_status;

#define KR_OK 0
#define KR_ERR_VERIFY (-1)
#define KR_ERR_ARG (-2)
#define KR_ERR_GPU (-3)
#define KR_ERR_NOMEM (-4)

/* ==== Engine runtime ========================================================================== */

/* Library version text, e.g. "0.1.0". */
KR_API const char* kr_version(void);
/* ABI version; changes whenever an export changes incompatibly (also the soname's number). */
KR_API int32_t kr_abi_version(void);
/* The calling thread's last failure text; "" when there is none. Never NULL. */
KR_API const char* kr_last_error(void);
/* Name of the current instruction-set build: "scalar", "avx2x4" or "avx512x8". Never NULL. */
KR_API const char* kr_cpu_path(void);
/* Switch the instruction-set build. name: "scalar", "avx2" (or "avx2x4"), "avx512" (or "avx512x8");
 * NULL or "auto" re-resolve from KORVANE_CPU_PATH and the processor. A build the processor cannot
 * run falls back to the best one it can. Returns 0, or -2 for an unknown name (nothing changes). */
KR_API kr_status kr_set_cpu_path(const char* name);
/* Resize the thread pool to n participating threads (the caller counts as one); n <= 0 means
 * KORVANE_THREADS when it reads as a number above 0, else the number of processors.
 * Returns the new size. Called from inside an engine task, it changes nothing. */
KR_API int32_t kr_set_threads(int32_t n);
/* Number of participating threads of the pool. */
KR_API int32_t kr_get_threads(void);
/* Name of the GPU device of the optional GPU module, or "none" when the module is absent. */
KR_API const char* kr_cuda_device(void);

/* ==== Computation certificates ================================================================ */

/* Open a certificate session on the calling thread. Later successful batch computations of this
 * thread are recorded with SHA-256 digests of their inputs and outputs.
 * -2 "cert: session already open" when one is open. */
KR_API kr_status kr_cert_begin(void);
/* Close the session and write its JSON certificate ("korvane-certificate v1", see
 * docs/certificates.md) with a terminating NUL into buf (cap bytes). *len (when not NULL) receives
 * the length of the JSON text without the NUL. When buf is NULL or cap is too small, returns -2
 * "cert: buffer too small" with *len set and the session left open, so the caller can retry.
 * -2 "cert: no open session" when the thread has none. */
KR_API kr_status kr_cert_end(char* buf, int64_t cap, int64_t* len);
/* Discard the calling thread's session, if any. Returns 0. */
KR_API kr_status kr_cert_abort(void);
/* SHA-256 (FIPS 180-4) of len bytes, written as 64 lower-case hexadecimal characters and a NUL
 * into hex (65 bytes). -2 "sha256: NULL argument or len < 0". */
KR_API kr_status kr_sha256(const void* data, int64_t len, char* hex);

/* ==== Shared records ========================================================================== */

/* Options of the European implied-volatility exports; NULL means all defaults. */
typedef struct kr_iv_options {
  int32_t max_evals;   /* refinement steps; <= 0 means 3 */
  int32_t max_threads; /* thread limit; 0 means all pool threads */
} kr_iv_options;

/* Options of the American exports and of kr_greeks_american_named; NULL means all defaults:
 * steps 500, richardson off, smoothing on, order 2, max_evals 16 (tree) / 12 (ALO implied
 * volatility), all threads, method 0, accuracy 0, alo_start off. */
typedef struct kr_american_options {
  int32_t steps;
  int32_t richardson;
  int32_t smoothing;
  int32_t order;
  int32_t max_evals;
  int32_t max_threads;
  int32_t method;
  int32_t accuracy;
  int32_t alo_start;
} kr_american_options;

/* Shape of a batch of tick series: nsym series of nbar bars each, stored one after another
 * (bar t of series s at index s*nbar + t); scale ticks per price unit; thread limit (0 = all). */
typedef struct IndicatorShape {
  int64_t nsym;
  int64_t nbar;
  int64_t scale;
  int32_t max_threads;
} IndicatorShape;

/* Handle of an indicator stream (kr_indicators_stream_*). */
typedef struct IndicatorStream IndicatorStream;

/* ==== European implied volatility ============================================================= */

/* Black (forward, undiscounted) implied volatility of n European options by Let's Be Rational:
 * rational initial guesses on four branches, then Householder steps of third order on the
 * normalised Black function, to the accuracy the quote allows in every branch (deep out of the
 * money and tiny time values included).
 *
 *   price    undiscounted option price (the spot price divided by the discount factor)
 *   F, K, T  forward, strike, time to expiry in years
 *   is_call  nonzero: call; zero: put
 *   sigma    out: the implied volatility (annualised, per sqrt(year))
 *   greeks   out or NULL: 6 n doubles, plane-major (value p of option i at greeks[p*n + i]), of the
 *            undiscounted Black price V at sigma[i]:
 *              0 delta dV/dF   1 gamma d2V/dF2   2 vega dV/dsigma   3 volga d2V/dsigma2
 *              4 vanna d2V/dF dsigma   5 dV/dT (F, K, sigma fixed)
 *   opt      NULL or max_evals (refinement steps: <= 0 means 3, above 64 counts as 64) and
 *            max_threads (0 = all pool threads)
 *
 * Per option: sigma > 0 for a price strictly between the intrinsic value max(+-(F - K), 0) and
 * the upper bound (F for a call, K for a put); 0 for a price at the intrinsic value; NaN for a
 * price outside the bounds, a NaN price, or F, K, T not finite and positive. The Greek planes are
 * NaN where sigma is NaN; at sigma = 0 they hold their limits as sigma -> 0.
 * Returns 0; -2 "iv: NULL argument or n < 0"; -4 "iv: out of memory".
 * Recorded in certificates as "iv_european" (parameters "max_evals", "greeks"). */
KR_API kr_status kr_iv_european(int64_t n, const double* price, const double* F, const double* K, const double* T,
                                const int32_t* is_call, double* sigma, double* greeks, const kr_iv_options* opt);

/* The same for spot quotes: price is the discounted option price on spot S with rate r and
 * dividend yield q (n each). Each option is solved in forward terms, F = S e^((r-q)T) and
 * price / e^(-rT) (an exponent r T or (r - q) T beyond +-708, or a non-finite S, r or q, gives NaN).
 * greeks (6 n or NULL) hold the spot price's planes: 0 delta dP/dS = e^(-qT) N(d1) (call) or
 * e^(-qT) (N(d1) - 1) (put); 1 gamma d2P/dS2 = e^(-qT) phi(d1) / (S sigma sqrt T); 2 vega;
 * 3 volga; 4 vanna d2P/dS dsigma; 5 dP/dT at fixed S, r, q, sigma. With max_threads 1 the whole
 * call runs on the calling thread.
 * Returns 0; -2 "iv_spot: NULL argument" (also for n < 0); -4 "iv_spot: out of memory".
 * Recorded as "iv_european_spot" (the inner forward solve is not recorded). */
KR_API kr_status kr_iv_european_spot(int64_t n, const double* price, const double* S, const double* K, const double* T,
                                     const double* r, const double* q, const int32_t* is_call, double* sigma,
                                     double* greeks, const kr_iv_options* opt);

/* ---- end of European implied volatility ---- */

/* ==== American prices and sensitivities ========================================================= */

/* ---- end of American prices and sensitivities ---- */

/* ==== American implied volatility =============================================================== */

/* ---- end of American implied volatility ---- */

/* ==== Greeks: jets and named sets =============================================================== */

/* ---- end of Greeks: jets and named sets ---- */

/* ==== Greeks: closed-form batches =============================================================== */

/* ---- end of Greeks: closed-form batches ---- */

/* ==== Indicators: windowed exports and quantization ============================================= */

/* ---- end of Indicators: windowed exports and quantization ---- */

/* ==== Indicators: recurrence, range, session and volatility exports ============================= */

/* ---- end of Indicators: recurrence, range, session and volatility exports ---- */

/* ==== Indicators: streams and GPU batch ========================================================= */

/* ---- end of Indicators: streams and GPU batch ---- */

#ifdef __cplusplus
}
#endif

#endif /* KORVANE_H */
