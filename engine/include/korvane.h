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

/* American prices of n options (spot S, strike K, time to expiry T in years, continuously
 * compounded rate r, dividend yield q, volatility sigma; is_call nonzero for a call).
 * price: n values. greeks (optional): two planes of n, dV/dsigma at i and d2V/dsigma2 at n + i.
 * options (optional, see kr_american_options): method 0 or 2 prices by the ALO exercise-boundary
 * method with the scheme that accuracy 0..2 selects; method 1 on the trinomial tree with steps
 * (16..100000, default 500), richardson (2 P(N) - P(N/2)) and smoothing (closed-form last step).
 * Prices are never below the exercise value (the planes are 0 where it binds) nor below 0.
 * Options the one-boundary method cannot price (puts with r <= 0 and q < r, calls with q <= 0 and
 * r < q) go to the tree with the record's settings. T = 0 gives the exercise value. An option with
 * S or K not positive or not finite, T negative or not finite, sigma not positive or not finite, or
 * r or q not finite gets NaN in every output; the call still succeeds.
 * -2 "price_american: NULL argument" (a required pointer is NULL or n < 0),
 * -2 "price_american: steps must be 16..100000", -2 "price_american: method 0..2, accuracy 0..2",
 * -2 "price_american: n too large", -4 "price_american: out of memory". */
KR_API kr_status kr_price_american(int64_t n, const double* S, const double* K, const double* T, const double* r,
                                   const double* q, const double* sigma, const int32_t* is_call, double* price,
                                   double* greeks, const kr_american_options* options);

/* ALO price and eight sensitivities of n American options, nine doubles per option at out[9i]:
 * price, delta, gamma, vega, volga, ultima, dV/dT (theta is its negation), rho, phi, all per unit
 * of the input. accuracy 0..2 selects the scheme; all pool threads. An option exercised at once
 * gets its exercise value, delta -1 (put) or +1 (call) and zeros. Options outside the domain (as
 * for kr_price_american) get nine NaN; T = 0 gives the exercise value, delta +-1 when strictly in
 * the money, zeros otherwise.
 * -2 "greeks_american_alo: NULL argument", -2 "greeks_american_alo: accuracy 0..2",
 * -2 "greeks_american_alo: n too large", -4 "greeks_american_alo: out of memory". */
KR_API kr_status kr_greeks_american_alo(int64_t n, const double* S, const double* K, const double* T, const double* r,
                                        const double* q, const double* sigma, const int32_t* is_call, int32_t accuracy,
                                        double* out);

/* ---- end of American prices and sensitivities ---- */

/* ==== American implied volatility =============================================================== */

/* American implied volatilities of n quotes (structures of arrays: price, S, K, T in years,
 * continuously compounded r, dividend yield q; is_call nonzero = call). Each quote is inverted as
 * a European quote for a start value, then solved on the ALO method by scheme (method 0 or 2) or
 * on the trinomial tree (method 1), confirmed by repricing, and handed to a bracketing search with
 * Brent's method when that fails. sigma[i] is NaN where no volatility was found. The options
 * record may be NULL (defaults as kr_american_options says; its max_evals <= 0 means 16 for the
 * tree and 12 for the ALO kernel). Quotes that cannot be solved are not refused: they get NaN.
 * Returns 0, or -2 with nothing written:
 *   "iv_american: NULL argument" (a required array is NULL or n < 0),
 *   "iv_american: steps must be 16..100000", "iv_american: method 0..2, accuracy 0..2".
 *
 * kr_iv_american: greeks (optional, 3n) receives three planes: entry p*n + i holds the first,
 *   second and third derivative of the price in the volatility at sigma[i] (vega, volga and ultima
 *   on the ALO path; on the tree the derivatives its root finder of the record's order provides,
 *   NaN for the others). All three are NaN where sigma[i] is NaN. */
KR_API kr_status kr_iv_american(int64_t n, const double* price, const double* S, const double* K, const double* T,
                                const double* r, const double* q, const int32_t* is_call, double* sigma,
                                double* greeks, const kr_american_options* options);

/* As kr_iv_american, also writing status[i] (required; -2 "iv_american_status: NULL argument"):
 *   0 volatility found;
 *   1 quote not more than 4e-12 max(S, K) above the intrinsic value (or below it);
 *   2 quote at or above S for a call (K for a put), or above the American price at volatility 5;
 *   3 quote below the American price at volatility 0.001;
 *   4 no convergence (a NaN price, Brent's method ending with too large a residual);
 *   5 invalid input: price, S, K, T, r or q not finite, or S, K or T not above 0;
 *   6 the price does not move with the volatility there, so the volatility is not determined.
 * Every nonzero status comes with sigma[i] = NaN. */
KR_API kr_status kr_iv_american_status(int64_t n, const double* price, const double* S, const double* K,
                                       const double* T, const double* r, const double* q, const int32_t* is_call,
                                       double* sigma, double* greeks, int32_t* status,
                                       const kr_american_options* options);

/* Implied volatilities as kr_iv_american, and in greeks (required, 9n) the ALO price and eight
 * sensitivities at each solved volatility, option i at 9i..9i+8: price, delta, gamma, vega,
 * volga, ultima, dV/dT (theta is its negation), rho, phi (as kr_greeks_american_alo gives them);
 * nine NaN where sigma[i] is NaN. Messages name "iv_greeks_american_alo". */
KR_API kr_status kr_iv_greeks_american_alo(int64_t n, const double* price, const double* S, const double* K,
                                           const double* T, const double* r, const double* q, const int32_t* is_call,
                                           double* sigma, double* greeks, const kr_american_options* options);

/* As kr_iv_greeks_american_alo with the status of kr_iv_american_status (required;
 * -2 "iv_greeks_american_alo_status: NULL argument"). */
KR_API kr_status kr_iv_greeks_american_alo_status(int64_t n, const double* price, const double* S, const double* K,
                                                  const double* T, const double* r, const double* q,
                                                  const int32_t* is_call, double* sigma, double* greeks,
                                                  int32_t* status, const kr_american_options* options);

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
