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

/* ---- end of American implied volatility ---- */

/* ==== Greeks: jets and named sets =============================================================== */

/* Variables of the jet engine, in this order: S, sigma, T, r, q, K; nvars m differentiates by the
 * first m (the others are constants). Every value returned is a plain partial derivative per unit
 * of its variables; the derivative in T is by time to expiry (+dV/dT). kind: 0 call, 1 put,
 * 2 cash-or-nothing call paying 1. An option with S, K, T or sigma not above 0 (NaN included) or
 * another kind gets NaN in its whole row and does not fail the call; r and q are not checked.
 *
 * Coefficient order: grouped by total degree 0 .. order; within a degree the exponent lists in
 * descending lexicographic order. Index 0 is the value, variable v sits at index v + 1. */

/* Number of coefficients per option, binomial(nvars + order, order), for 1 <= nvars <= 6 and
 * 0 <= order <= 8; -1 otherwise. Touches no error text. */
KR_API int64_t kr_greeks_ncoef(int32_t nvars, int32_t order);
/* Writes the nvars exponents of coefficient k (variable 0 first) to exponents and nothing else.
 * -2 "greeks: bad nvars / order" (also for a NULL exponents), -2 "greeks: coefficient index out
 * of range". Leaves the last-error text as it was on success; records nothing. */
KR_API kr_status kr_greeks_monomial(int32_t nvars, int32_t order, int64_t k, int32_t* exponents);
/* Every partial derivative up to total order `order` in the first nvars variables, for n
 * European Black-Scholes options with continuous dividend yield. derivatives: n rows of
 * kr_greeks_ncoef(nvars, order) values, option-major. -2 "greeks: NULL argument" (n < 0 or a
 * NULL array), -2 "greeks: nvars must be 1..6 and order 0..8", -2 "greeks: n too large",
 * -4 "greeks: out of memory". Recorded as "greeks_european". */
KR_API kr_status kr_greeks_european(int64_t n, const double* S, const double* K, const double* T, const double* r,
                                    const double* q, const double* sigma, const int32_t* kind, int32_t nvars,
                                    int32_t order, double* derivatives);

/* Named sets. "european-20": price, delta, vega, theta, rho, phi, gamma, vanna, charm, volga,
 * veta, vera, rho2, phi2, delta_rho, speed, color, zomma, ultima, vanna_vol.
 * "american-17": price, delta, gamma, theta, vega, volga, ultima, rho, phi, vanna, zomma, charm,
 * veta, speed, color, vera, rho2. theta, charm, veta and color are negated derivatives in T: they
 * measure the change as time passes. No Greek is rescaled (per unit of S, sigma, r, q and year). */

/* 17 when american is nonzero, else 20. */
KR_API int32_t kr_greeks_named_count(int32_t american);
/* Name i of the set ("" for an index outside it; never NULL). Touches no error text. */
KR_API const char* kr_greeks_named_name(int32_t american, int32_t i);
/* The 20 European Greeks of each option, greeks[20 i + j] (room for 20 n doubles), from the jet
 * engine at nvars 5, order 3. -2 "greeks_named: NULL argument", -2 "greeks_named: n too large",
 * -4 "greeks_named: out of memory". Recorded as "greeks_european_named". */
KR_API kr_status kr_greeks_european_named(int64_t n, const double* S, const double* K, const double* T,
                                          const double* r, const double* q, const double* sigma,
                                          const int32_t* kind, double* greeks);
/* The 17 American Greeks of each option, greeks[17 i + j] (room for 17 n doubles); is_call
 * nonzero for a call. All of them come from an American trinomial lattice of `steps` steps that
 * carries the volatility derivatives at every node; with method 0 or 2 price to phi are replaced
 * by the ALO price and sensitivities (method 1: lattice only). options (NULL: steps 500,
 * smoothing on, method 0, accuracy 0, all threads): steps (<= 0 means 500; 16..100000),
 * smoothing, method 0..2, accuracy 0..2, max_threads. An option worth no more than its immediate
 * exercise gets price = intrinsic value, delta +-1 and zeros. Options with S, K, T or sigma not
 * above 0 get 17 NaN. -2 "greeks_american: NULL argument", -2 "greeks_american: method 0..2,
 * accuracy 0..2", -2 "greeks_american: steps must be 16..100000", -2 "greeks_american: n too
 * large", -4 "greeks_american: out of memory". Recorded as "greeks_american_named". */
KR_API kr_status kr_greeks_american_named(int64_t n, const double* S, const double* K, const double* T,
                                          const double* r, const double* q, const double* sigma,
                                          const int32_t* is_call, double* greeks,
                                          const kr_american_options* options);


/* ---- end of Greeks: jets and named sets ---- */

/* ==== Greeks: closed-form batches =============================================================== */

/* Black-Scholes values and their partial derivatives in the spot S, the volatility sigma, the
 * continuous rate r and the expiry T (no dividend yield; the strike K and the call flag are
 * parameters), computed in closed form for n options.
 *
 * set 0: 9 planes, the value and 8 Greeks (list A below); set 1: the same planes in mixed
 * precision (double-double for the densities and the planes of order 2 and 3);
 * set 2: 35 planes, every derivative of total order 0 to 3 (list B below); set 3: the same planes
 * in mixed precision.
 *
 * out receives ncoef*n doubles, plane-major: option i of plane k at out[k*n + i]. Each plane holds
 * the partial derivative itself (plane 5 of set 0 is gamma); the derivative in T is by time to
 * expiry (theta with the opposite sign). is_call[i] nonzero is a call, zero a put.
 * List A (sets 0, 1), exponents (e_S, e_sigma, e_r, e_T): V, delta (1,0,0,0), vega (0,1,0,0),
 * rho (0,0,1,0), dV/dT (0,0,0,1), gamma (2,0,0,0), vanna (1,1,0,0), volga (0,2,0,0),
 * speed (3,0,0,0). List B (sets 2, 3): all monomials of degree 0..3, by degree and within a degree
 * in descending lexicographic order of the exponents; kr_greeks_bs_simd_monomial lists them.
 *
 * The kernels run on blocks of 2 (scalar build), 4 (avx2x4) or 8 (avx512x8) options, chosen on
 * every call from kr_cpu_path(). Sets 0 and 1 give the same bits in every build; sets 2 and 3 may
 * differ between builds in the last bits. Inputs are not validated: an option outside the model's
 * domain (T or sigma not positive, non-finite values, non-positive S or K) gets what the
 * arithmetic gives, typically NaN planes, and the call still succeeds.
 *
 * Returns 0, or -2 with "greeks_bs_simd: NULL argument" (a null pointer or n < 0),
 * "greeks_bs_simd: set 0 (8 Greeks), 1 (8, mixed), 2 (35), 3 (35, mixed)" (another set) or
 * "greeks_bs_simd: n too large" (ncoef*n doubles exceed the addressable size); a failing call
 * writes nothing. Recorded in certificates as "greeks_bs_simd". */
KR_API kr_status kr_greeks_bs_simd(int64_t n, const double* S, const double* K, const double* T, const double* r,
                                   const double* sigma, const int32_t* is_call, int32_t set, double* out);
/* Planes of a set: 9 for sets 0 and 1, 35 for sets 2 and 3, -1 for any other value. Sets no
 * message. */
KR_API int32_t kr_greeks_bs_simd_ncoef(int32_t set);
/* The exponents (e_S, e_sigma, e_r, e_T) of plane k of a set into exponents[0..3]. Returns 0
 * (leaving the last-error text as it was), or -2 with "greeks_bs_simd: bad set" (bad set or
 * NULL exponents) or "greeks_bs_simd: coefficient index out of range". */
KR_API kr_status kr_greeks_bs_simd_monomial(int32_t set, int32_t k, int32_t* exponents);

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
