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
 * The size is capped at four times the number of processors, and never below 64 nor above 1024
 * (the cap also applies to KORVANE_THREADS); when the system refuses a thread the pool runs with
 * those it got. Returns the new size. Called from inside an engine task, it changes nothing. */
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
 * into hex (65 bytes). data may be NULL when len is 0 (the digest of no bytes). -2 "sha256: NULL
 * argument or len < 0" for a NULL hex, a negative len, or a NULL data with len above 0. */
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
 * r or q not finite, or |r T|, |q T| or |(r - q) T| + sigma^2 T above 300 (near where discount
 * factors and the forward leave the range of doubles) gets NaN in every output; the call still
 * succeeds.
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

/* Batch indicators over integer ticks. shape->nsym series of shape->nbar bars each are stored one
 * after another (bar t of series s at s*nbar + t) in x and in every output; shape->scale is the
 * number of ticks per price unit (1 to 2^31) and shape->max_threads the thread limit (0 = all).
 * Outputs are nsym*nbar doubles; bars before the warm-up is complete are NaN
 * (0x7ff8000000000000). Window sums are exact integers and each result is rounded once.
 * Common refusals (status -2, last-error text): "indicators: NULL shape", "indicators: nsym and
 * nbar must be >= 0", "indicators: scale must be in [1, 2^31]", "indicators: shape too large"
 * (nsym*nbar beyond the addressable range), "<name>: window must be in [1, 65536]",
 * "<name>: NULL input", "<name>: no output", where <name> is "ind_sma", "ind_ema", ... as below.
 * Ticks of magnitude 2^46 or more give -2 "<name>: |ticks| must be below 2^46" (EMA and RSI:
 * "<name>: |ticks| must be below 2^46 and |ticks| x window below 2^53", also when the largest
 * magnitude times the window reaches 2^53); the other series are computed all the same. A work
 * buffer that cannot be allocated gives -4 "<name>: out of memory". On success the last-error
 * text is cleared and, inside a certificate session, the call is recorded as "<name>". */

/* Simple moving average over w bars: the exact window sum / (w * scale), correctly rounded. "ind_sma". */
KR_API kr_status kr_indicators_sma(const IndicatorShape* shape, const int64_t* x, int32_t w, double* out);
/* Exponential moving average, alpha = 2/(w+1), seeded at bar w-1 with the mean of the first w
 * ticks, kept in double-double and divided by scale once. "ind_ema". */
KR_API kr_status kr_indicators_ema(const IndicatorShape* shape, const int64_t* x, int32_t w, double* out);
/* Weighted moving average (weights 1..w, newest heaviest): exact numerator / (scale*w(w+1)/2),
 * correctly rounded. "ind_wma". */
KR_API kr_status kr_indicators_wma(const IndicatorShape* shape, const int64_t* x, int32_t w, double* out);
/* Rolling mean (out0), variance (out1) and standard deviation (out2) over w bars, each correctly
 * rounded from exact integer moments; ddof 0 (population) or 1 (sample). Any output may be NULL
 * (not all). -2 "rolling_var: ddof must be 0 or 1", "rolling_var: ddof 1 needs w >= 2".
 * "ind_rolling_var". */
KR_API kr_status kr_indicators_rolling_var(const IndicatorShape* shape, const int64_t* x, int32_t w, int32_t ddof,
                                           double* out0, double* out1, double* out2);
/* Bollinger bands over w bars: out0 = fma(d0, sd, mean), out1 = mean, out2 = fma(-d1, sd, mean)
 * with the population standard deviation; any output may be NULL (not all). "ind_bbands". */
KR_API kr_status kr_indicators_bbands(const IndicatorShape* shape, const int64_t* x, int32_t w, double* out0,
                                      double* out1, double* out2, double d0, double d1);
/* Rolling z-score of the newest bar against its window of w bars (+0 for a flat window). "ind_zscore". */
KR_API kr_status kr_indicators_zscore(const IndicatorShape* shape, const int64_t* x, int32_t w, double* out);
/* Relative strength index with Wilder smoothing over w >= 2 bars, in percent; first value at bar
 * w; +0 when there is neither gain nor loss. -2 "rsi: w >= 2". "ind_rsi". */
KR_API kr_status kr_indicators_rsi(const IndicatorShape* shape, const int64_t* x, int32_t w, double* out);

/* Prices to ticks: ticks[i] is the double product x[i]*scale (itself rounded to double, not the
 * exact product) rounded to the nearest integer, ties to even; the integer rounding is exact for
 * products below 2^51. So 5/6 at scale 3 gives 2: its double product is exactly 2.5. NaN, infinities and magnitudes of 2^63 or more give INT64_MIN, which every tick check
 * refuses. *n_inexact (when not NULL) receives how many products lay more than 1e-6 away from
 * their tick (NaN and infinities not counted). -2 "quantize: bad argument" for n < 0, NULL x or
 * ticks, scale <= 0. Not recorded in certificates. */
KR_API kr_status kr_indicators_quantize(int64_t n, const double* x, int64_t scale, int64_t* ticks,
                                        uint64_t* n_inexact);


/* ---- end of Indicators: windowed exports and quantization ---- */

/* ==== Indicators: recurrence, range, session and volatility exports ============================= */

/* These exports take integer ticks (price x shape->scale, |tick| < 2^46) in columns of
 * shape->nsym series of shape->nbar bars, series after series (bar t of series s at s*nbar + t),
 * and write nsym*nbar doubles into every output given (NULL outputs are skipped), except where
 * stated. Bars before an indicator's warm-up is complete hold NaN (0x7ff8000000000000). Sums of
 * ticks are exact; every result is rounded to double once. Results are identical in every
 * instruction-set build and for every thread count. They return 0, -2 with the last-error text
 * for bad arguments or ticks outside the limits, or -4 when a work buffer cannot be allocated.
 * Shape checks (all of them): NULL shape "indicators: NULL shape"; negative nsym or nbar
 * "indicators: nsym and nbar must be >= 0"; scale outside [1, 2^31]
 * "indicators: scale must be in [1, 2^31]". Windows must lie in [1, 65536]
 * ("<name>: window must be in [1, 65536]"). */

/* Close-to-close realized volatility: sqrt(annual x mean of the w squared log returns ln(c[t]/c[t-1])
 * ending at bar t); bars 0..w-1 NaN. Closes must be >= 1 tick. annual must be > 0 (checked first:
 * "rv_close: annual > 0"). Does not depend on scale. */
KR_API kr_status kr_indicators_rv_close(const IndicatorShape* shape, const int64_t* close, int32_t w, double* out,
                                        double annual);
/* MACD: out0 the line (fast EMA - slow EMA), out1 the signal (EMA of the line over signal bars),
 * out2 the histogram (line - signal), in price units. The shorter of fast and slow is the fast
 * period. Both price EMAs start at bar slow-1 from the means of their windows ending there; the
 * signal starts at bar slow+signal-2 from the mean of its first values; earlier bars NaN.
 * Ticks: |tick| < 2^46 and |tick| x max(fast, slow) < 2^53, else -2 (outputs written all the same). */
KR_API kr_status kr_indicators_macd(const IndicatorShape* shape, const int64_t* x, int32_t fast, int32_t slow,
                                    int32_t signal, double* out0, double* out1, double* out2);
/* On-balance volume in volume units (not scaled): volume[0], then +volume when the close rises,
 * -volume when it falls. |close| and |volume| < 2^46; a failing series is left untouched. */
KR_API kr_status kr_indicators_obv(const IndicatorShape* shape, const int64_t* close, const int64_t* volume,
                                   double* out);
/* Rolling correlation of x and y over w bars (out0) and the least-squares slope of x on y (out1);
 * bars 0..w-2 NaN, NaN where a variance is 0 (the slope is 0 when only x is constant). y_shared
 * nonzero: y holds nbar values paired with every series. A series with |x| or |y| >= 2^46 is left
 * untouched and the call fails. */
KR_API kr_status kr_indicators_correl(const IndicatorShape* shape, const int64_t* x, const int64_t* y,
                                      int32_t y_shared, int32_t w, double* out0, double* out1);
/* Time-weighted average price: the mean tick of the session so far divided by scale, every bar.
 * session: nbar keys shared by every series (a change of key starts a session) or NULL. */
KR_API kr_status kr_indicators_twap(const IndicatorShape* shape, const int64_t* x, const int32_t* session,
                                    double* out);

/* Keltner channel: out1 the EMA of the close over w0 bars, out0/out2 that EMA plus/minus mult times
 * the Wilder ATR over w1 bars (true range max(|h-pc|, |l-pc|, h-l)), in price units; first values
 * at bar max(w0-1, w1). mult is used unchecked. Ticks: |tick| < 2^46 and
 * |tick| x (2 max(w0, w1) + 2) < 2^53, else -2 (outputs written all the same). */
KR_API kr_status kr_indicators_keltner(const IndicatorShape* shape, const int64_t* high, const int64_t* low,
                                       const int64_t* close, int32_t w0, int32_t w1, double mult, double* out0,
                                       double* out1, double* out2);
/* Slow stochastic in percent: out_k the mean of slowk raw values 100 (close - LL)/(HH - LL) over
 * fastk bars (0 where HH = LL), out_d the mean of slowd %K values; both NaN at bars 0..L-1,
 * L = fastk + slowk + slowd - 3. Does not depend on scale. A series with a tick >= 2^46 in
 * magnitude is left untouched and the call fails. */
KR_API kr_status kr_indicators_stoch(const IndicatorShape* shape, const int64_t* high, const int64_t* low,
                                     const int64_t* close, int32_t fastk, int32_t slowk, int32_t slowd, double* out_k,
                                     double* out_d);
/* Average true range: the mean true range of bars 1..w at bar w, then (tr + (w-1) ATR)/w, in price
 * units; bars 0..w-1 NaN. Ticks: |tick| < 2^46 and |tick| x (2w + 2) < 2^53. */
KR_API kr_status kr_indicators_atr(const IndicatorShape* shape, const int64_t* high, const int64_t* low,
                                   const int64_t* close, int32_t w, double* out);
/* Wilder's directional movement system in percent: +DI and -DI from bar w, ADX from bar 2w-1
 * (earlier bars NaN). A zero smoothed true range gives +DI = -DI = 0; bars without directional
 * movement leave ADX unchanged. w >= 2 ("adx: w >= 2", checked first). Does not depend on scale. */
KR_API kr_status kr_indicators_adx(const IndicatorShape* shape, const int64_t* high, const int64_t* low,
                                   const int64_t* close, int32_t w, double* adx, double* plus_di, double* minus_di);
/* Donchian channel: out0 the highest high of the last w bars, out2 the lowest low, out1 their
 * midpoint (HH + LL)/(2 scale) rounded once; bars 0..w-2 NaN. A series with a tick >= 2^46 in
 * magnitude is left untouched and the call fails. */
KR_API kr_status kr_indicators_donchian(const IndicatorShape* shape, const int64_t* high, const int64_t* low,
                                        int32_t w, double* out0, double* out1, double* out2);

/* HAR regressors of realized variances rv (nsym series of nbar doubles, each finite, >= 0 and below
 * 6.7e7): out0 the value, out1 its mean over the last 5 bars (NaN at bars 0..3), out2 over the last
 * 22 bars (NaN at bars 0..20). The means are exact (values below 2^-100 count as 0) and rounded
 * once. Runs on all pool threads. */
KR_API kr_status kr_indicators_har(int64_t nsym, int64_t nbar, const double* rv, double* out0, double* out1,
                                   double* out2);
/* Implied-volatility rank 100 (v - lo)/(hi - lo) over the w values ending at the bar (out0; NaN when
 * lo = hi and at bars 0..w-2) and percentile 100 x (number of the w preceding values below v)/w
 * (out1; NaN at bars 0..w-1). Values must have magnitude below 1e300. */
KR_API kr_status kr_indicators_iv_rank(int64_t nsym, int64_t nbar, const double* iv, int32_t w, double* out0,
                                       double* out1);
/* Volatility risk premium of n pairs: vol_spread = iv - rv, var_spread = iv^2 - rv^2 from the exact
 * squares, rounded once. No value is checked; computed on the calling thread. */
KR_API kr_status kr_indicators_vrp(int64_t n, const double* iv, const double* rv, double* vol_spread,
                                   double* var_spread);

/* Volume-weighted average price: sum(price x volume) / (scale x sum(volume)), rounded once, with
 * price the given price column, or (when price is NULL) the typical price (high + low + close)/3,
 * divided only at the final rounding. w in [1, 65536]: over the last w bars (bars 0..w-2 NaN);
 * w = 0: from the first bar of the bar's session (session: nbar keys shared by every series, a
 * change of key starts a session; NULL: each series is one session). No volume in scope gives NaN.
 * Volumes must lie in [0, 2^40). */
KR_API kr_status kr_indicators_vwap(const IndicatorShape* shape, const int64_t* price, const int64_t* high,
                                    const int64_t* low, const int64_t* close, const int64_t* volume,
                                    const int32_t* session, int32_t w, double* out);
/* Per-session realized measures; session i of every series is bars offsets[i]..offsets[i+1]-1
 * (nsess + 1 non-decreasing offsets in [0, nbar]). Outputs hold nsym x nsess values (series s,
 * session i at s*nsess + i): rv the sum of squared log returns, bv pi/2 times the sum of products
 * of adjacent absolute returns, pk ln(H/L)^2/(4 ln 2), gk 0.5 ln(H/L)^2 - (2 ln 2 - 1) ln(cl/op)^2.
 * NaN where a session is too short (rv < 2 bars, bv < 3 bars, pk and gk empty) or gk has no open.
 * Ticks must be >= 1 and < 2^46; pk and gk need high and low. No output is required. */
KR_API kr_status kr_indicators_realized(const IndicatorShape* shape, const int64_t* open, const int64_t* high,
                                        const int64_t* low, const int64_t* close, int64_t nsess,
                                        const int64_t* offsets, double* rv, double* bv, double* pk, double* gk);


/* ---- end of Indicators: recurrence, range, session and volatility exports ---- */

/* ==== Indicators: streams and GPU batch ========================================================= */

/* Indicator streams: one indicator kind with one set of parameters over nsym series, fed one bar
 * of every series per call. Kinds (outputs per bar and series; parameters ip / dp; columns):
 *    1 SMA (1; ip[0] = w; close)               2 EMA (1; w; close)        3 WMA (1; w; close)
 *    4 rolling variance (3: mean, variance, deviation; w, ip[1] = ddof 0 or 1; close)
 *    5 Bollinger bands (3: upper, middle, lower; w, dp[0], dp[1] multipliers, default 2 and 2;
 *      close)                                 6 z-score (1; w; close)     7 RSI (1; w; close)
 *    8 MACD (3: line, signal, histogram; ip[0..2] default 12, 26, 9; close)
 *    9 stochastic (2: slow %K, %D; ip[0..2] default 5, 3, 3; high, low, close)
 *   10 ATR (1; w; high, low, close)           11 ADX (3: ADX, +DI, -DI; w; high, low, close)
 *   12 Keltner (3: upper, middle, lower; ip[0..1] default 20, 10, dp[0] multiplier default 2;
 *      high, low, close)                     13 Donchian (3: upper, middle, lower; w; high, low)
 *   14 OBV (1; none; close, volume)
 *   15 VWAP (1; w, 0 = per session, a change of the update's key starting one; close and volume,
 *      and y as the price or else high and low for the typical price)
 *   16 correlation (2: correlation, beta of close against y; w; close, y)
 *   17 close-to-close realized volatility (1; w, dp[0] annualisation, default 98280; close)
 * Windows lie in [1, 65536]. A group of defaults replaces the caller's values when fewer are
 * given than the group holds. Outputs before a series' warm-up are NaN.
 *
 * Creates a stream over nsym series at scale ticks per price unit, with nip integer (ip) and ndp
 * double (dp) parameters, on the instruction-set build current at creation; *out receives the
 * handle. -2 "stream: bad argument" (out NULL, nsym <= 0, scale <= 0, nip or ndp above 4, a NULL
 * ip or dp with a count above 0), "stream: scale must be in [1, 2^31]", "stream: window must be in
 * [1, 65536]", "stream: ddof must be 0 or 1", "stream: ddof 1 needs w >= 2", "stream: nsym too
 * large", "stream: unsupported kind"; -4 "stream: out of memory" (nothing stays allocated). */
KR_API kr_status kr_indicators_stream_create(int32_t kind, int64_t nsym, int64_t scale, const int32_t* ip,
                                             uint32_t nip, const double* dp, uint32_t ndp, IndicatorStream** out);
/* Outputs per bar and series of the stream; 0 for NULL. */
KR_API int32_t kr_indicators_stream_nout(const IndicatorStream* stream);
/* Pushes one bar of every series (each column holds nsym ticks; a is not read; key is the session
 * key of kind 15) and writes output k of series s at out[k * nsym + s]. Ticks and volumes must
 * stay below 2^46 in magnitude; nothing on this path checks them. -2 "stream_update: NULL
 * argument" (stream or out NULL), "stream_update: missing input" (a column the kind needs is
 * NULL; the stream is unchanged). On success the last-error text is left as it was. */
KR_API kr_status kr_indicators_stream_update(IndicatorStream* stream, const int64_t* a, const int64_t* high,
                                             const int64_t* low, const int64_t* close, const int64_t* volume,
                                             const int64_t* y, int32_t key, double* out);
/* Releases the stream; NULL is ignored. */
KR_API void kr_indicators_stream_free(IndicatorStream* stream);

/* Batch indicator on the GPU module libkorvane_cuda (looked up once per process, in the engine
 * library's directory first, then by name): kind 1 SMA, 2 EMA, 4 rolling variance, 5 Bollinger
 * bands, 6 z-score, 7 RSI (x; ip[0] = w; kind 4 ip[1] = ddof; kind 5 dp[0], dp[1] default 2, 2)
 * or 15 VWAP (high, low, x, volume; ip[0] = w, 0 per session). out holds 3 planes of
 * nsym * nbar values for kinds 4 and 5 (the three outputs of the CPU export), else one; flag is
 * passed to the module. -2 for a bad argument ("ind_cuda: bad argument": x or out NULL, nip not in
 * 1..4, ndp above 4, ip NULL, dp NULL with ndp above 0; the shape, window and tick messages of the
 * CPU exports with "ind_cuda"; "ind_cuda: vwap needs high, low, volume"; "ind_cuda: kind not on
 * the GPU path"); -3 "ind_cuda: CUDA module not installed or has no indicators"; a nonzero status
 * of the module is returned unchanged with "ind_cuda: device error". */
KR_API kr_status kr_indicators_cuda(int32_t kind, const IndicatorShape* shape, const int64_t* high,
                                    const int64_t* low, const int64_t* x, const int64_t* volume, const int32_t* ip,
                                    uint32_t nip, const double* dp, uint32_t ndp, double* out, int32_t flag);

/* ---- end of Indicators: streams and GPU batch ---- */

/* ==== Technical-analysis registry ========================================================== */

/* The registry holds 265 functions (204 studies, 61 candlestick patterns), each found by its id:
 * its position in the table sorted by group and then by name (byte order). Ids and metadata are
 * the same in every instruction-set build; every call reads the registry of the current build.
 * Tick columns are int64 prices times the scale; every tick a function reads must have a
 * magnitude below 2^46. */

/* Input-column bits of TaInfo.input_mask. */
#define KR_TA_IN_OPEN 1u
#define KR_TA_IN_HIGH 2u
#define KR_TA_IN_LOW 4u
#define KR_TA_IN_CLOSE 8u
#define KR_TA_IN_VOLUME 16u
#define KR_TA_IN_X0 32u
#define KR_TA_IN_X1 64u
#define KR_TA_IN_REAL0 128u
#define KR_TA_IN_REAL1 256u
#define KR_TA_IN_PERIODS 512u
#define KR_TA_IN_BID 1024u
#define KR_TA_IN_ASK 2048u
#define KR_TA_IN_BID_SIZE 4096u
#define KR_TA_IN_ASK_SIZE 8192u
#define KR_TA_IN_SESSION 16384u

/* One entry (72 bytes; reserved bytes are written as zero). flags: bit 0 streaming form, then one
 * family bit (2 studies and patterns, 4 plain transforms, 8 quant features, 16 options). */
typedef struct TaInfo {
  int32_t id;
  int32_t reserved0;
  const char* name;
  const char* group;
  const char* description;
  uint32_t input_mask;
  int32_t nparams;
  int32_t noutputs;
  int32_t output_class; /* 0 signals and positions, 1 window or element-wise, 2 recursive */
  uint32_t flags;
  uint8_t reserved1[20];
} TaInfo;

/* One parameter (48 bytes). type: 0 integer, 1 real, 2 matype (moving-average kind 0..15). */
typedef struct TaParamInfo {
  const char* name;
  int32_t type;
  int32_t reserved0;
  double default_value;
  double min_value;
  double max_value;
  uint8_t reserved1[8];
} TaParamInfo;

/* One output (24 bytes). type: 0 real, 1 integer (every output array holds doubles). */
typedef struct TaOutputInfo {
  const char* name;
  int32_t type;
  uint8_t reserved[12];
} TaOutputInfo;

/* The input columns (128 bytes). Whole-column call: series one after another (series s, bar t at
 * s*nbar + t), nsym*nbar values per column; x1 holds nbar values shared by every series when
 * x1_shared is non-zero; session holds one key per bar. Streams: one value per series (element i
 * for series i), x1_shared ignored, session element 0 the bar's key (NULL: key 0). A column may be
 * NULL when the function does not read it; x0 (x1) falls back to the function's default column. */
typedef struct TaInputs {
  const int64_t* open;
  const int64_t* high;
  const int64_t* low;
  const int64_t* close;
  const int64_t* volume;
  const int64_t* x0;
  const int64_t* x1;
  const double* real0;
  const double* real1;
  const double* periods;
  const int64_t* bid;
  const int64_t* ask;
  const int64_t* bid_size;
  const int64_t* ask_size;
  const int32_t* session;
  int32_t x1_shared;
  int32_t reserved;
} TaInputs;

/* Handle of a technical-analysis stream. */
typedef struct TaStream TaStream;

/* Number of entries, 265. Sets and clears no error text. */
KR_API int32_t kr_ta_count(void);
/* Fills *out for entry id. -2 "ta_info: bad id" for an id outside [0, 265) or a NULL out (out not
 * written). On success the last-error text is left as it was. */
KR_API kr_status kr_ta_info(int32_t id, TaInfo* out);
/* Parameter k of entry id. -2 "ta_param: bad id or index" (out not written). Leaves the text. */
KR_API kr_status kr_ta_param(int32_t id, int32_t k, TaParamInfo* out);
/* Output k of entry id. -2 "ta_output: bad id or index" (out not written). Leaves the text. */
KR_API kr_status kr_ta_output(int32_t id, int32_t k, TaOutputInfo* out);
/* The id of the entry whose name equals name with a..z read as A..Z; -1 for NULL or no match.
 * Sets and clears no error text. */
KR_API int32_t kr_ta_find(const char* name);
/* The warm-up (leading NaN bars) of entry id for the given parameters into *out.
 * Parameters (here and in kr_ta_call, kr_ta_stream_create): params[k] for k < nparams, NULL or a
 * NaN value asking for the default. Integers and matypes must be whole, every value within its
 * [min, max]; matype 11 means the parameter's default; each value becomes an exact fraction
 * (denominator 1, 10^1..10^18 or 2^1..2^62): real parameters range over at most [-9e18, 9e18], and
 * a value that needs more than 18 decimal places and is no multiple of 2^-62 (such as 1e-19) has
 * no exact reading. Failures (-2): "ta: bad parameter count" (nparams
 * outside [0, 12]), "<NAME>: too many parameters", "<NAME>: <param> must be a whole number",
 * "<NAME>: <param> = <v> outside [<min>, <max>]" (numbers as %g in the C locale),
 * "<NAME>: <param> has no exact decimal reading", "<NAME>: <reason>" of the function's own check.
 * -2 "ta_lookback: bad id" for a bad id or NULL out; -2 "<NAME>: not available in this build"
 * when the function's code is not part of this build and its warm-up is not known. On success
 * *out is written and the error text cleared. */
KR_API kr_status kr_ta_lookback(int32_t id, const double* params, int32_t nparams, int32_t* out);
/* Runs entry id over shape->nsym series of shape->nbar bars: outputs[k] (k < the entry's output
 * count; NULL: not computed) receives nsym*nbar doubles laid out like the inputs. The first
 * min(lookback, nbar) values of every series are NaN; every NaN written is canonical. A shape
 * with no bars (nsym or nbar 0) returns 0 after the argument checks and writes nothing. Some
 * functions are handed to the indicator engine (routes) when the scale is at most 2^31, no
 * certificate is being recorded and KR_TA_NO_ROUTES is unset or 0 (read once); routed results
 * equal the function's own where docs/behaviour.md does not say otherwise. Recorded in an open
 * certificate session as "ta_<NAME>" (inputs the entry reads, parameters, outputs).
 * Failures (-2 unless said): "ta_call: bad id", "ta_call: bad shape" (NULL, nsym or nbar < 0),
 * "ta: shape too large" (nsym*nbar or an array size overflows), "ta_call: scale must be in
 * [1, 2^52]", "ta_call: NULL outputs", "<NAME>: no output", the parameter messages of
 * kr_ta_lookback, "<NAME>: NULL inputs", "<NAME>: needs <column>", "<NAME>: needs x0 (or its
 * default column)", "<NAME>: needs x1 (or its default column)", "<NAME>: |ticks| must be below
 * 2^46" on every road (the failing series hold NaN, every other series what a call of it alone
 * gives), "<NAME>: not available in this build"; a route's -4 with the indicator engine's text;
 * -4 "ta: out of memory". */
KR_API kr_status kr_ta_call(int32_t id, const IndicatorShape* shape, const TaInputs* in, const double* params,
                            int32_t nparams, double* const* outputs);
/* A stream of entry id over nseries series at the given scale (the current build's code for its
 * whole life). -2 "ta_stream_create: bad argument" (bad id, NULL out, nseries < 1, scale outside
 * [1, 2^52]); -2 "ta: shape too large" (nseries of 2^57 or more); the parameter messages; "<NAME>: not available in this build"; -4 "ta: out of
 * memory" (nothing left allocated). *out is written only on success; clears the error text. */
KR_API kr_status kr_ta_stream_create(int32_t id, int64_t nseries, int64_t scale, const double* params,
                                     int32_t nparams, TaStream** out);
/* Consumes one bar of every series (column element i = series i) and writes output k of series i
 * at out[k*nseries + i] (NaN while fewer bars than the warm-up have been seen before this one).
 * -2 "ta_stream_update: NULL argument", the binding messages of kr_ta_call, "ta_stream_update:
 * |ticks| must be below 2^46"; a failure changes neither the stream nor out. On success the
 * error text is left as it was. Not recorded. */
KR_API kr_status kr_ta_stream_update(TaStream* s, const TaInputs* in, double* out);
/* What an update with this bar would write, without changing the stream. -2 "ta_stream_peek: NULL
 * argument", the binding messages, "ta_stream_peek: |ticks| must be below 2^46"; -4 "ta: out of
 * memory" (first peek only). Clears the error text on success. */
KR_API kr_status kr_ta_stream_peek(TaStream* s, const TaInputs* in, double* out);
/* A new stream with the full state of s. -2 "ta_stream_clone: NULL argument"; -4 "ta: out of
 * memory". Clears the error text on success. */
KR_API kr_status kr_ta_stream_clone(const TaStream* s, TaStream** out);
/* The stream's output count (1..4); 0 for NULL. */
KR_API int32_t kr_ta_stream_nout(const TaStream* s);
/* Releases a stream; NULL is ignored. */
KR_API void kr_ta_stream_free(TaStream* s);

/* ---- end of Technical-analysis registry ---- */

/* ==== Surrogate models ===================================================================== */

/* A surrogate model: a small dense network loaded from a .krsur file (magic "KRSUR001"), owned by
 * the caller from a successful load until kr_surrogate_free. A loaded model is read-only, so any
 * number of threads may evaluate it at once. Kinds: 1 put and 2 call on a spot paying discrete
 * cash dividends (inputs m, T, sigma, r, d, t1); 3 average-price call and 4 put (m, T, sigma, r, q);
 * 5 grid of 12 maturities x 17 log-strikes of a five-parameter model (p0..p4); 6 the same grid of
 * a four-parameter model (p0..p3); 7 a curve of 33 volatilities of the five-parameter model at
 * one maturity (p0..p4, T). The surrogate exports' texts carry no prefix. Only evaluations are
 * recorded in certificates; the network build is chosen once per process from KR_CPU_PATH
 * ("scalar", "avx2"; anything else or unset: the best build the processor runs). */
typedef struct kr_surrogate kr_surrogate;

/* Load a model from len bytes at data into *out (untouched on failure). The image is copied; it
 * may be discarded after the call. Returns 0, or -2 with one of: "NULL argument",
 * "model image too large" (len >= 2^63), "not an .krsur model", "truncated .krsur header",
 * "bad .krsur header" (also for a key line indented by blanks or tabs: keys start their lines),
 * "bad .krsur layer width" (a width not in [1, 4096]), "bad .krsur payload size",
 * "too many network parameters" (above 2^24), "vol grid missing", "domain missing",
 * "network shape does not fit the model kind", "bad feature scaling" (fc, fhw or ys not finite, or
 * fhw 0, for a used input), "non-finite weight or bias", "bad vol grid" (maturities not positive,
 * finite and strictly ascending, or a row of log-strikes not finite and strictly ascending),
 * "bad domain" (lo or hi not finite, lo > hi, or a kind-7 lowest T not above 0); the first
 * fault found is reported. -4 "kr_surrogate_load_mem: out of memory". */
KR_API kr_status kr_surrogate_load_mem(const void* data, uint64_t len, kr_surrogate** out);
/* The same for a regular file at path (at most 256 MiB). Additional texts: "cannot open model file",
 * "not a regular file", "model file too large", "short read"; -4 "kr_surrogate_load_file: out of memory". */
KR_API kr_status kr_surrogate_load_file(const char* path, kr_surrogate** out);
/* Release a model; NULL does nothing. */
KR_API void kr_surrogate_free(kr_surrogate* model);
/* Describe a model: each non-NULL output gets the kind, the inputs per item, the values per item
 * (6, 3, 204 or 33) and the 64 lower-case hexadecimal digits of the SHA-256 of the payload bytes
 * with a NUL (65 bytes). -2 "NULL model". */
KR_API kr_status kr_surrogate_info(const kr_surrogate* model, int32_t* kind, int32_t* n_in, int32_t* n_out,
                                   char* weights_sha256);
/* The model's error metric of that exact name into *value. -2 "NULL argument",
 * -2 "no such error metric in this model". */
KR_API kr_status kr_surrogate_error_bound(const kr_surrogate* model, const char* metric, double* value);
/* The grid of a kind 5 or 6 model: 12 maturities into grid_T and 204 log-strikes (row after row)
 * into grid_k, each when not NULL. -2 "not a fixed-grid model" (also for NULL). */
KR_API kr_status kr_surrogate_grid(const kr_surrogate* model, double* grid_T, double* grid_k);

/* Prices of n options with a kind 1 to 4 model, in units of the strike: inputs holds n_in array
 * pointers (m, T, sigma, r, d, t1 for kinds 1, 2; m, T, sigma, r, q for kinds 3, 4), n values each.
 * price: n. greeks (NULL or n G, option after option): G = 5 for kinds 1, 2 (delta d/dm, vega
 * d/dsigma, d/dT, d/dr, gamma d2/dm2), G = 2 for kinds 3, 4 (delta, vega). An option outside the
 * model's domain gets NaN price and Greeks; a price or Greek that the network takes beyond the
 * double range is NaN as well (never +-infinity). Returns 0; -2 "NULL argument or n < 0",
 * "vol-grid model: use kr_surrogate_vol_grid / kr_surrogate_iv", "NULL input array", "n too large";
 * -4 "kr_surrogate_price: out of memory" (nothing written). Recorded as "surrogate_price". */
KR_API kr_status kr_surrogate_price(const kr_surrogate* model, int64_t n, const double* const* inputs, double* price,
                                    double* greeks);
/* Volatility grids of nsets parameter vectors (n_par = 5 or 4 values each, set after set) of a
 * kind 5 or 6 model: iv[s*204 + g] (g = 17 row + column) and, when jac is not NULL,
 * jac[(s*204 + g)*n_par + p] = d iv / d p. A set outside the domain gets NaN, and so does a
 * volatility or derivative beyond the double range. Returns 0;
 * -2 "NULL argument or nsets < 0", "not a fixed-grid model (kind 7: kr_surrogate_curve)",
 * "nsets too large"; -4 "kr_surrogate_vol_grid: out of memory". Recorded as "surrogate_vol_grid". */
KR_API kr_status kr_surrogate_vol_grid(const kr_surrogate* model, int64_t nsets, const double* params, double* iv,
                                       double* jac);
/* Volatility curves of a kind-7 model: x holds (p0, p1, p2, p3, p4, T) per item; iv[i*33 + j] at the
 * log-strike j of the curve's nodes (from max(-0.5, -1.5 sqrt T) to min(0.3, 0.8 sqrt T) in 32 equal
 * steps); jac (NULL or 165 n) jac[(i*33 + j)*5 + p] = d iv / d p for p0..p4. Items outside the
 * domain get NaN, and so does a value beyond the double range. Returns 0; -2 "NULL argument or n < 0", "not a curve model (kind 7)",
 * "n too large"; -4 "kr_surrogate_curve: out of memory". Recorded as "surrogate_curve". */
KR_API kr_status kr_surrogate_curve(const kr_surrogate* model, int64_t n, const double* x, double* iv, double* jac);
/* Implied volatilities of one parameter vector (n_par values) at n points (log-strike k[i],
 * maturity T[i]) of a kind 5, 6 or 7 model, read from its grid or curves by natural cubic splines
 * in log-strike (kinds 5, 6: total variance linear in maturity between grid rows). jac (NULL or
 * n n_par): jac[i*n_par + p] = d iv[i] / d p. A point outside the grid's maturities or its row's
 * log-strikes (1e-12 of slack), parameters outside the domain, a non-positive interpolated
 * variance, or a grid row or curve value beyond the double range give NaN. Returns 0; -2 "NULL argument or n < 0", "not a vol-grid model", "n too large";
 * -4 "kr_surrogate_iv: out of memory". Recorded as "surrogate_iv". */
KR_API kr_status kr_surrogate_iv(const kr_surrogate* model, const double* params, int64_t n, const double* k,
                                 const double* T, double* iv, double* jac);


/* ---- end of Surrogate models ---- */

/* ==== Calibration ========================================================================== */

/* The calibration exports share these rules. Messages begin with the export's full name, a colon
 * and a blank ("kr_calib_heston: bad argument"); they print no number. On success an export
 * returns 0 and leaves the thread's last-error text as it was. Each fit reports its optimiser run
 * in an info record of five doubles: iterations (accepted steps), evaluations, status, initial
 * cost, final cost (cost = half the sum of squared weighted residuals). Status: 1 gradient zero
 * over the free parameters; 2 step below xtol; 3 relative decrease below ftol; 0 max_iter steps
 * made (also max_iter <= 0); -1 not fitted (kr_calib_sabr: fewer than three quotes); -2 the model
 * cannot be evaluated at the (clamped) start; -3 damping overflow; -4 a jacobian entry not finite.
 * The optimiser runs with ftol 1e-12, xtol 1e-10, gtol 0, tau 1e-3. When info is NULL, a fit that
 * ends with status -2, -3 or -4 makes the export return -2 with "<name>: fit failed: <reason>",
 * so a failed fit is never reported as success. Parameters always stay inside [lo, hi]: the
 * start is clamped first. A box with lo > hi or a NaN bound is refused with -2 "<name>: empty
 * bounds" before any fit; lo = hi pins that parameter. Certificates record the call under the name without "kr_", path "cpu". */

/* Heston prices (discounted) of nq European quotes under p = (v0, kappa, theta, sigma, rho), by
 * the Lewis integral on `nodes` Gauss-Legendre nodes per maturity over [0, u_max], u_max =
 * min(max(36 / t, sqrt(72 / w)), 3000): the integrand falls like exp(-u t) far out, t = max(1e-9,
 * (kappa theta T + v0) sqrt(max(1e-4, 1 - rho^2)) / sigma), and like exp(-w u^2 / 2) before that,
 * w = theta T + (v0 - theta)(1 - e^(-kappa T)) / kappa the expected integrated variance (or
 * atm_vol^2 T when that is smaller and atm_vol > 0), so the range reaches e^-36 of both: at small
 * sigma the first alone ends the integral long before it has decayed. A NaN parameter, or w <= 0,
 * gives 3000. Prices are within 1e-10 of spot at 1024 nodes for sigma 0.01 .. 3, T a week to 5
 * years and strikes 50% .. 200% of spot (v0 = theta = 0.04, kappa 1, rho -0.5), and within 1e-8
 * at 256 nodes for sigma up to 0.5; where w 3000^2 < 72 (T below about 2e-4 years at 20%
 * volatility) the cap shortens the range and the error grows to about sqrt(F K) / (pi 3000).
 * Maturities: nmat values of T (years, finite, >= 0; T = 0 gives the discounted intrinsic value
 * with a zero jacobian), F (forward), D (discount factor) and optional atm_vol (a value > 0
 * subtracts the Black characteristic function at that volatility as a control variate). Quotes: mat_idx (0 .. nmat-1), strike K, is_call (nonzero call, 0 put by parity).
 * price: nq outputs. jac (NULL or 5 nq): per quote d price / d (v0, kappa, theta, sigma, rho),
 * exact (carried forward through the characteristic function), the same for a call and a put;
 * with jac NULL only the prices are computed, with the same bits.
 * nodes: 8 .. 4096. Parameters are not checked.
 * -2 "kr_calib_heston_price: bad argument" (nmat or nq <= 0, a required pointer NULL, nodes
 *    outside 8 .. 4096); "kr_calib_heston_price: mat_idx out of range"; "kr_calib_heston_price:
 *    sizes too large" (nmat nodes beyond 2^31 - 1 or a work area beyond the array limit);
 *    "kr_calib_heston_price: T must be finite and not negative";
 * -4 "kr_calib_heston_price: allocation failed". Results are identical at every thread count. */
KR_API kr_status kr_calib_heston_price(int32_t nmat, const double* T, const double* F, const double* D,
                                       const double* atm_vol, int32_t nq, const int32_t* mat_idx, const double* K,
                                       const int32_t* is_call, const double* p, int32_t nodes, double* price,
                                       double* jac);

/* Fits p = (v0, kappa, theta, sigma, rho) to price_mkt by minimising half the sum of
 * ((model - price_mkt) weight)^2 inside [lo, hi] (5 each), in `rounds` rounds of at most
 * max_iter accepted steps, each round on nodes placed for the parameters the previous round left.
 * Arguments as kr_calib_heston_price; weight NULL means 1. p: in start, out fitted. info (NULL or
 * 5): iterations and evaluations summed over the rounds, then status, initial and final cost of
 * the last round. The model fails to evaluate when kappa or sigma is not positive or a residual is
 * not finite. -2 "kr_calib_heston: bad argument" (also rounds <= 0), "kr_calib_heston: mat_idx
 * out of range", "kr_calib_heston: sizes too large", "kr_calib_heston: T must be finite and not
 * negative", "kr_calib_heston: empty bounds", "kr_calib_heston: price_mkt must be finite",
 * "kr_calib_heston: weight must be finite" (all before any fit), "kr_calib_heston: fit failed:
 * ..." (info NULL only); -4 "kr_calib_heston: allocation failed" (p holds the rounds completed). */
KR_API kr_status kr_calib_heston(int32_t nmat, const double* T, const double* F, const double* D,
                                 const double* atm_vol, int32_t nq, const int32_t* mat_idx, const double* K,
                                 const int32_t* is_call, const double* price_mkt, const double* weight, double* p,
                                 const double* lo, const double* hi, int32_t nodes, int32_t rounds, int32_t max_iter,
                                 double* info);

/* SABR lognormal volatilities of nq quotes grouped by maturity (mat_idx never decreases; a
 * maturity may have no quote). Maturities: nmat values of T and F. params: 3 nmat, maturity j at
 * 3j: alpha, rho, nu. beta: one exponent for the call. formula: 0 Hagan (2002), 1 Obloj (2008).
 * vol: nq outputs; jac (NULL or 3 nq): per quote d vol / d (alpha, rho, nu), exact; with jac
 * NULL only the volatilities are computed, with the same bits. Near
 * |z| < 1e-7 (z the scaled moneyness, also at K = F) the expansion's limit is used, continuous
 * with the general form. Parameters are not checked: values outside the model's domain give
 * whatever the formulas yield (NaN as 0x7ff8000000000000).
 * -2 "kr_calib_sabr_vols: bad argument" (nmat or nq <= 0, a required pointer NULL, formula not 0
 *    or 1); "kr_calib_sabr_vols: mat_idx out of range"; "kr_calib_sabr_vols: options must be
 *    grouped by mat_idx". Nothing is written on failure. */
KR_API kr_status kr_calib_sabr_vols(int32_t nmat, const double* T, const double* F, int32_t nq,
                                    const int32_t* mat_idx, const double* K, double beta, int32_t formula,
                                    const double* params, double* vol, double* jac);

/* Fits (alpha, rho, nu) of every maturity to iv_mkt, one optimiser run per maturity (a pool
 * task each), minimising half the sum of ((vol - iv_mkt) weight)^2 inside lo, hi (3 each:
 * alpha, rho, nu; shared by all maturities). weight NULL means 1. params (3 nmat): in start,
 * out fitted. A point is admissible when alpha > 0, nu > 0 and |rho| < 1. A maturity with fewer
 * than three quotes is not fitted: its parameters stay exactly as passed and its info record is
 * {0, 0, -1, 0, 0}. info (NULL or 5 nmat): per maturity at 5j the five values of its run.
 * -2 "kr_calib_sabr: bad argument", "kr_calib_sabr: mat_idx out of range", "kr_calib_sabr:
 *    options must be grouped by mat_idx", "kr_calib_sabr: empty bounds", "kr_calib_sabr: iv_mkt
 *    must be finite", "kr_calib_sabr: weight must be finite" (params and info untouched); with
 *    info NULL,
 *    "kr_calib_sabr: too few quotes to fit a maturity" (a maturity with one or two quotes) and
 *    "kr_calib_sabr: fit failed: ..." (after the fits: params hold their results);
 * -4 "kr_calib_sabr: allocation failed". */
KR_API kr_status kr_calib_sabr(int32_t nmat, const double* T, const double* F, int32_t nq, const int32_t* mat_idx,
                               const double* K, double beta, const double* iv_mkt, const double* weight,
                               int32_t formula, double* params, const double* lo, const double* hi,
                               int32_t max_iter, double* info);
/* Fits a rough Bergomi model to implied volatilities of nslices slices (1 .. 37) through a grid
 * model of its surface: the caller's feed-forward network of nlayers weight layers, widths dims
 * (nlayers + 1 values, each >= 1; dims[0] = 4 inputs, dims[nlayers] = nT nk outputs), weights
 * (per layer its dims[l+1] x dims[l] weights, row by output unit, then its dims[l+1] biases),
 * input bounds net_lo/net_hi (4 each; inputs scaled to [-1, 1]), softplus on every layer but the
 * last, outputs times out_std plus out_mean (nT nk each). Grid: grid_T (nT, strictly
 * increasing) and per maturity row nk increasing log-strikes grid_k (nT nk). p (nslices + 3): in
 * start, out fitted; slice s's grid is the network at (p[0], p[1], p[2], p[3 + s]). Quotes: slice
 * (0 .. nslices-1), T, log-strike k, iv_mkt, optional weight. A quote inside the grid (its T within
 * grid_T, its k within both bracketing rows) takes part (used = 1, else 0): linear in log-strike
 * within a row, linear in total variance across rows. lo, hi: nslices + 3 bounds. info as the
 * other fits; when no quote lies inside the grid the run has nothing to fit (status 1). With
 * nT or nk = 1 no quote can lie inside.
 * -2 "kr_calib_rbergomi: bad argument" (a count or pointer as above), "kr_calib_rbergomi: sizes
 *    too large", "kr_calib_rbergomi: grid_T must be increasing", "kr_calib_rbergomi: slice out
 *    of range", "kr_calib_rbergomi: empty bounds", "kr_calib_rbergomi: fit failed: ..." (info
 *    NULL only);
 * -4 "kr_calib_rbergomi: allocation failed". */
KR_API kr_status kr_calib_rbergomi(int32_t nlayers, const int32_t* dims, const double* weights, const double* net_lo,
                                   const double* net_hi, const double* out_mean, const double* out_std, int32_t nT,
                                   int32_t nk, const double* grid_T, const double* grid_k, int32_t nslices,
                                   int32_t nq, const int32_t* slice, const double* T, const double* k,
                                   const double* iv_mkt, const double* weight, double* p, const double* lo,
                                   const double* hi, int32_t max_iter, int32_t* used, double* info);
/* The rough-Bergomi fit of kr_calib_rbergomi on a loaded vol-grid surrogate of kind 6
 * ("rbergomi.krsur"): its 12 x 17 grid, its input domain and its network come from the model,
 * which is only read and must stay loaded during the call. Arguments as kr_calib_rbergomi;
 * weight, lo, hi (nslices + 3 each) and info may be NULL. The effective bounds of parameter q are
 * the model's domain for its input (q for q < 3, else 3) narrowed by lo[q] and hi[q]; a start
 * outside them, or NaN, is moved to their middle before the fit, so the model is never evaluated
 * outside its domain. max_iter must be above 0.
 * -2 "kr_calib_rbergomi_surrogate: model must be a rough Bergomi vol-grid surrogate
 *    (rbergomi.krsur)"; "kr_calib_rbergomi_surrogate: bad argument" (nslices outside 1 .. 37,
 *    nq <= 0, a required pointer NULL, max_iter <= 0); "kr_calib_rbergomi_surrogate: slice out of
 *    range"; "kr_calib_rbergomi_surrogate: empty bounds" (an effective lower bound above the
 *    upper one or NaN; equal bounds pin the parameter; the entries of p before the failing one
 *    already moved); "kr_calib_rbergomi_surrogate: no quote inside the model's maturity / strike
 *    grid" (used all 0); "kr_calib_rbergomi_surrogate: fit failed: ..." (info NULL only);
 * -4 "kr_calib_rbergomi_surrogate: allocation failed". */
KR_API kr_status kr_calib_rbergomi_surrogate(const kr_surrogate* model, int32_t nslices, int32_t nq,
                                             const int32_t* slice, const double* T, const double* k,
                                             const double* iv_mkt, const double* weight, double* p, const double* lo,
                                             const double* hi, int32_t max_iter, int32_t* used, double* info);

/* ---- end of Calibration ---- */

/* ==== Volatility surfaces and the scanner ================================================== */

/* Result of one raw-SVI slice fit, w(k) = a + b (rho (k - m) + sqrt((k - m)^2 + sigma^2)) in
 * total variance over log-moneyness k. 64 bytes; arrays of it have a stride of 64 bytes. */
typedef struct kr_svi_fit {
  double a, b, rho, m, sigma; /* of a fitted slice: b >= 0, |rho| <= 1, sigma > 0 */
  double rmse;         /* root-mean-square implied-volatility error (weighted when weights are given);
                          NaN when the weights (or the quote count) do not sum above 0 */
  double g_min;        /* smallest Durrleman g over 201 points spanning the slice's k range */
  int32_t evaluations; /* penalised-objective evaluations of the search */
  int32_t status;      /* 0 fitted; 1 fitted, the winning simplex run hit its 400-step limit;
                          -1 not fitted (fewer than 5 quotes, T not above 0, a weight negative or
                          NaN, or no feasible smile) */
} kr_svi_fit;

/* Result of an SSVI surface fit. 40 bytes; rho, eta, gamma have the layout of kr_ssvi_iv's params. */
typedef struct kr_ssvi_fit {
  double rho;          /* |rho| < 1 */
  double eta;          /* 0 < eta (1 + |rho|) < 2 */
  double gamma;        /* 0.01 < gamma < 0.5 */
  double rmse;         /* root-mean-square implied-volatility error over all quotes; NaN when the
                          weights (or the quote count) do not sum above 0 */
  int32_t evaluations; /* objective evaluations of the simplex runs (at most 33044) */
  int32_t status;      /* 0 the run that gave the parameters converged; 1 it stopped at 600 steps
                          (or no run improved on the starting point) */
} kr_ssvi_fit;

/* Fit one raw-SVI slice to n implied-volatility quotes (log-moneyness k, volatility iv, optional
 * weights of the squared total-variance errors) at expiry T. The search: a 9 x 7 grid over
 * (m, log sigma) and nine fixed starts ranked by a least-squares objective with a butterfly
 * penalty, the best two refined by Nelder-Mead; (a, b, rho) follow from a constrained linear fit.
 * n below 5, T not above 0 or a weight negative or NaN gives status -1 (not an error). Writes *fit.
 * Returns 0; -2 "svi: NULL argument" (n < 0 or k, iv, fit NULL). Recorded as "surface_fit_svi"
 * (params "T"; output "fit": a, b, rho, m, sigma, rmse, g_min). Clears the last-error text. */
KR_API kr_status kr_surface_fit_svi(int64_t n, const double* k, const double* iv, const double* weights,
                                    kr_svi_fit* fit, double T);

/* Fit every slice of a CSR batch: slice i holds quotes offsets[i] .. offsets[i+1]-1 of k, iv and
 * weights (may be NULL) with expiry T[i], into fits[i]; one pool task per slice, results
 * independent of the thread count. Returns 0; -2 "svi: NULL argument" (nslices < 0 or a NULL
 * argument other than weights); -2 "svi: offsets must be non-negative and non-decreasing"
 * (checked before any quote is read). Recorded as "surface_fit_svi_batch" (params "expiries"). */
KR_API kr_status kr_surface_fit_svi_batch(int32_t nslices, const int64_t* offsets, const double* k, const double* iv,
                                          const double* weights, const double* T, kr_svi_fit* fits);

/* Implied volatilities sqrt(w(k[i]) / T) of a fitted slice at n points into iv (NaN where w is not
 * above 0). Returns 0; -2 "svi: bad argument" (fit, k or iv NULL, n < 0, T not above 0).
 * Not recorded; leaves the last-error text as it was on success. */
KR_API kr_status kr_svi_iv(const kr_svi_fit* fit, int64_t n, const double* k, double* iv, double T);

/* Calendar check: over the grid k_j = j (kmax - kmin) / (npts - 1) + kmin, counts the pairs
 * (slice i, point j) with w_i(k_j) - 1e-14 > w_(i+1)(k_j) for consecutive slices of fits. reserved
 * must be non-NULL and is not read. Returns the count (0 for fewer than 2 slices); -2
 * "svi: bad argument" (nslices < 0, fits or reserved NULL, npts <= 1). Not recorded. */
KR_API int64_t kr_svi_calendar_violations(int32_t nslices, const kr_svi_fit* fits, const void* reserved, int32_t npts,
                                          double kmin, double kmax);

/* SSVI implied volatilities of one slice: params = (rho, eta, gamma), at-the-money total variance
 * theta, expiry T; w = theta/2 (1 + rho phi k + sqrt((phi k + rho)^2 + 1 - rho^2)) with
 * phi = eta / (theta^gamma (1 + theta)^(1 - gamma)); iv[i] = sqrt(w / T), NaN where w is not above 0
 * (everywhere when rho, eta or gamma is NaN).
 * Returns 0; -2 "ssvi: bad argument" (a NULL pointer, n < 0, T or theta not above 0).
 * Not recorded; leaves the last-error text as it was on success. */
KR_API kr_status kr_ssvi_iv(const double* params, int64_t n, const double* k, double* iv, double theta, double T);

/* Fit an SSVI surface to CSR slices of quotes (k, iv, optional weights; slice i has expiry T[i]):
 * thetas from the quotes nearest k = 0 under a calendar floor, then (rho, eta, gamma) by 11
 * Nelder-Mead runs with 7 golden-section refinements of the thetas. Writes *fit and theta
 * (nslices: the fitted at-the-money total variances). On the calling thread.
 * Returns 0; -2 "ssvi: bad argument" (nslices < 1 or a NULL argument other than weights);
 * -2 "ssvi: offsets must be non-negative and non-decreasing" (checked before any quote is read).
 * Recorded as "surface_fit_ssvi" (params "expiries"; outputs "fit": rho, eta, gamma, rmse; "theta"). */
KR_API kr_status kr_surface_fit_ssvi(int32_t nslices, const int64_t* offsets, const double* k, const double* iv,
                                     const double* weights, const double* T, kr_ssvi_fit* fit, double* theta);

/* Scanner prices: price[i] = D[i] x Black-76(F[i], K[i], T[i], sigma[i]) for a call (is_call[i]
 * nonzero) or a put, never below D x intrinsic; a NaN F, K, T or sigma gives NaN; T at or below 0,
 * or sigma sqrt(T) at or below 1e-12, gives D x intrinsic; an infinite sigma sqrt(T) (T > 0) gives
 * the price's limit D x F for a call, D x K for a put. Returns 0; -2 "kr_scanner_price: NULL argument" (also n < 0).
 * Recorded as "scanner_price". */
KR_API kr_status kr_scanner_price(int64_t n, const double* F, const double* D, const double* K, const double* T,
                                  const double* sigma, const int32_t* is_call, double* price);

/* Scanner smile fits: for every expiry slice s (quotes offsets[s] .. offsets[s+1]-1, strikes K
 * strictly ascending; forward F[s], discount factor D[s], expiry T[s]) a robust, arbitrage-checked
 * raw-SVI fit in k = ln(K/F) (750 candidates, then irls Huber reweighting passes, 0..20), and a
 * grading of every quote.
 *   params  out, 6 per slice: a, b, rho, m, sigma, weighted rms total-variance residual (NaN unless fitted)
 *   status  out, per slice: 1 fitted; 0 no admissible smile; -1 not attempted (5 quotes or fewer, T <= 0)
 *   out     out, 7 per quote: k, fitted iv, fitted price, neighbour iv, neighbour price,
 *           leave-one-out iv, leave-one-out price (NaN where not computed; prices are D x Black-76)
 *   flags   out, per quote: 1 fitted price, 2 neighbour price, 4 leave-one-out price more than hs from mid
 *   loo     NULL or per quote: nonzero asks for a refit without that quote (fitted slices only)
 * iv_spread scales each quote's error: iv x iv_spread x T in total variance.
 * Returns 0; -2 "kr_scanner_slices: NULL argument", "kr_scanner_slices: offsets[0] must be 0, irls 0..20",
 * "kr_scanner_slices: offsets must be non-decreasing", "kr_scanner_slices: strikes must be strictly
 * ascending per slice" (in this order, before anything is written). Recorded as "scanner_slices". */
KR_API kr_status kr_scanner_slices(int32_t nslices, const int64_t* offsets, const double* K, const double* iv,
                                   const double* iv_spread, const double* mid, const double* hs, const int32_t* is_call,
                                   const int32_t* loo, const double* F, const double* D, const double* T, int32_t irls,
                                   double* params, int32_t* status, double* out, int32_t* flags);

/* ---- end of Volatility surfaces and the scanner ---- */

/* ==== Options-chain analytics ============================================================== */

/* Options-chain exports share these rules. Inputs are structures of arrays; groups of rows
 * (expiries) are given by int64 CSR offsets (ngroups + 1 entries, offsets[0] = 0, never
 * decreasing; checked before any other array is read). Per-group and per-row problems go to
 * int32 status arrays and leave that group's double outputs NaN; the export returns 0 once its
 * arguments pass. Messages begin with the export's name. -4 "<name>: out of memory" when a work
 * buffer cannot be allocated (nothing is written then). Sums over rows are formed on the calling
 * thread in row order, so results are the same at every thread count. Successful calls are
 * recorded in an open certificate session (path "cpu") under the name given with each export. */

/* Replay attribution of n positions (records "replay_attribute"). Per row i: dF = F1 - F0,
 * dT = T1 - T0, dsigma = iv1 - iv0 (0 when either volatility is not finite); greeks holds 7 values
 * per row (delta, gamma, theta, vega, volga, vanna, charm); out receives 7 per row, each times
 * scale[i]: delta g0 dF, gamma (g1/2) dF^2, theta g2 dT, vega and volga g3 ds + (g4/2) ds^2, vanna
 * g5 dF ds, charm dF g6 dT, and the residual (v1 - v0) less their unscaled sum. group (may be
 * NULL) gives each row's group in [0, ngroups); totals (7 x ngroups, may be NULL, needs group when
 * n > 0) is written from zero with the per-group sums of out. With n = 0 the row arrays and group
 * may be NULL (totals are then zeros).
 * -2 "kr_replay_attribute: negative size" (n or ngroups < 0), "...: NULL argument", "...: totals
 * need group", "...: group out of range", "...: n too large". Runs on all pool threads. */
KR_API kr_status kr_replay_attribute(int64_t n, const double* F0, const double* F1, const double* T0, const double* T1,
                                     const double* iv0, const double* iv1, const double* v0, const double* v1,
                                     const double* greeks, const double* scale, const int32_t* group, int32_t ngroups,
                                     double* out, double* totals);
/* Marks of ngroups groups of weighted rows (CSR offsets over bid, ask, w; records "replay_mark"):
 * out[2g] = sum ((ask + bid)/2) w, out[2g+1] = sum (w > 0 ? bid : ask) w, in row order (0 and 0
 * for an empty group). bid, ask, w may be NULL when offsets[ngroups] = 0. -2 "kr_replay_mark:
 * NULL argument" (also ngroups < 0), "...: offsets[0] must be 0", "...: offsets must be
 * non-decreasing". On the calling thread. */
KR_API kr_status kr_replay_mark(int32_t ngroups, const int64_t* offsets, const double* bid, const double* ask,
                                const double* w, double* out);
/* out[i] = the engine's e^x[i] (NaN for NaN, +0 below -745, +infinity from about 709.78) and
 * ln x[i] (NaN for NaN or negative, -infinity for +-0, +infinity for +infinity), bit for bit the
 * values the engine computes with. -2 "kr_replay_exp: NULL argument" / "kr_replay_log: NULL
 * argument" (n < 0, or n > 0 with x or out NULL). Records "replay_exp" / "replay_log". On the
 * calling thread. */
KR_API kr_status kr_replay_exp(int64_t n, const double* x, double* out);
KR_API kr_status kr_replay_log(int64_t n, const double* x, double* out);

/* At-the-money measures per expiry group (strikes K strictly ascending with call and put mids;
 * records "event_atm"): out[3g] the forward, the median of the parity forwards
 * (call - put) / e^(-r T_disc) + K of the four usable strikes nearest S; out[3g+1] the
 * at-the-money volatility, variance linear in ln(K/F) between the Black-76 volatilities (by
 * bisection on [1e-4, 5] over T_vol) of the out-of-the-money options at the two usable strikes
 * that bracket F; out[3g+2] the straddle call + put at the usable strike nearest F. A strike is
 * usable when both mids are finite. status[g]: 0 success; 1 empty group or fewer than two usable
 * strikes; 2 the forward is not bracketed (or NaN); 3 a bracketing price is not above its
 * discounted intrinsic value + 1e-6; 4 T_disc or T_vol not > 0, or strikes not strictly ascending;
 * 5 a bracketing volatility lies outside [1e-4, 5]. -2 "kr_event_atm: NULL argument" (also
 * ngroups < 0), "...: offsets[0] must be 0", "...: offsets must be non-decreasing". One pool task
 * per group. */
KR_API kr_status kr_event_atm(int32_t ngroups, const int64_t* offsets, const double* K, const double* call_mid,
                              const double* put_mid, double S, const double* T_disc, const double* T_vol,
                              const double* r, double* out, int32_t* status);
/* Event variance per row from the expiries before (t1, iv1), containing (t2, iv2) and after
 * (t3, iv3) the event; a missing front or later expiry is passed as a non-finite time or
 * volatility. The diffusive rate v_d is the forward variance rate between t2 and t3 when the
 * later expiry is present and that rate is positive, else iv1^2; E = (w2 - w1) - (t2 - t1) v_d
 * (w = iv^2 t), or w2 - t2 v_d without a front expiry. out (6 per row): v_d, E, sqrt(E), the
 * expected absolute move sqrt(E) sqrt(2/pi), the event day's variance v_d/252 + E, and its
 * expected absolute move. status: 0 success; 5 E not positive (out[2] = out[3] = 0, the day's
 * values from v_d alone); 6 no diffusive rate can be formed; 7 t2 or iv2 not finite, or the
 * times used not in the order 0 < t1 < t2 < t3; with 6 and 7 all six outputs are NaN.
 * -2 "kr_event_implied: NULL argument" (any pointer NULL or n < 0), "...: n too large". Records
 * "event_implied". On the calling thread. */
KR_API kr_status kr_event_implied(int64_t n, const double* t1, const double* iv1, const double* t2, const double* iv2,
                                  const double* t3, const double* iv3, double* out, int32_t* status);

/* Dealer exposures of n options (records "gex_exposure"). Dealer position pos by convention:
 * 0 calls +oi puts -oi; 1 calls -oi puts +oi; 2 -oi; 3 +oi; 4 dealer_pos (required); NaN open
 * interest counts as 0. m = multiplier[i] (NULL or NaN: 100). series (6 per option, may be NULL):
 * pos, gamma pos m S^2 / 100, delta pos m S, vanna pos m S / 100, pos charm m S / 365, and the
 * open-interest gamma oi gamma m S^2 / 100. by_bucket (12 per bucket, may be NULL, needs bucket
 * ids in [0, nbuckets)): per side (calls 0, puts 1) the sums of series columns 1..5 and of oi;
 * totals (5, may be NULL): the sums of columns 1..5. Sums skip NaN terms, are compensated
 * (Neumaier) and taken in option order. -2 "kr_gex_exposure: NULL argument", "...: convention must
 * be 0..4", "...: OI_SIGNED needs dealer_pos", "...: by_bucket needs bucket ids", "...: bucket id
 * out of range", "...: n too large"; -4 "...: out of memory". Rows in pool tasks of 4096. */
KR_API kr_status kr_gex_exposure(int64_t n, const double* gamma, const double* delta, const double* vanna,
                                 const double* charm, const double* oi, double S, const double* dealer_pos,
                                 const double* multiplier, const int32_t* is_call, int32_t convention,
                                 const int32_t* bucket, int32_t nbuckets, double* series, double* by_bucket,
                                 double* totals);
/* Max pain of one expiry (records "gex_max_pain"): pain[i] = sum_j oi_call[j] max(K[i] - K[j], 0)
 * + sum_j oi_put[j] max(K[j] - K[i], 0), NaN open interest and NaN differences counting as 0; a NaN
 * strike has NaN pain. *argmin (may be NULL) the first index of the smallest pain that is not NaN
 * (-1 for n = 0 or when every pain is NaN). O(n^2), in pool tasks of 256 strikes. -2 "kr_gex_max_pain: NULL argument" (also n < 0). */
KR_API kr_status kr_gex_max_pain(int32_t n, const double* K, const double* oi_call, const double* oi_put, double* pain,
                                 int32_t* argmin);

/* Volatility-index variance per expiry (strikes K strictly ascending with call and put bid and
 * ask; records "ivix_strip"). The forward F = (call - put) e^(R T) + K* at the strike K* of the
 * smallest |call - put| among strikes with valid call and put quotes (finite, ask >= bid), mids or
 * call_price / put_price where finite; K0 the highest strike <= F; the strip: out-of-the-money
 * puts below K0 and calls above it (each wing walked outwards, skipping strikes without finite
 * quotes, ending at the second zero-bid or zero-ask strike in a row) and K0 at the mean of its call
 * and put; sigma^2 = (2/T) sum dK / K^2 e^(R T) Q - (1/T)(F/K0 - 1)^2, the sum compensated in strike
 * order. term (7 per expiry): F, K0, K*, sigma^2, strikes in the strip, its lowest and highest
 * strike. status: 0 success; 1 no strike with both quotes valid; 2 no strike <= F; 3 K0 lacks a
 * valid quote; 4 a wing is empty; 5 T not a finite number > 0, R not finite, strikes not finite,
 * positive and strictly ascending, or no strikes.
 * Optional per-strike outputs (0 where not in the strip): sel (1 put, 2 call, 3 K0), Q the value
 * used, dK the strike interval, contrib the term of the sum. -2 "kr_ivix_strip: NULL argument"
 * (also nexp < 0), "...: offsets[0] must be 0", "...: offsets must be non-decreasing". One pool
 * task per expiry. */
KR_API kr_status kr_ivix_strip(int32_t nexp, const int64_t* offsets, const double* K, const double* call_bid,
                               const double* call_ask, const double* put_bid, const double* put_ask,
                               const double* call_price, const double* put_price, const double* T, const double* R,
                               double* term, int32_t* status, int32_t* sel, double* Q, double* dK, double* contrib);
/* Constant-maturity index per row: 100 sqrt(v), with times M1, M2, M_cm in a unit of which M_year
 * make a year. With T2 given and sigma2_2, M2 not NaN, v = (T1 s1 (M2 - M_cm) + s2 T2 (M_cm - M1))
 * / (M2 - M1) x M_year / M_cm; otherwise v = T1 s1 M_year / M1 (NaN when M1 = 0). A negative or
 * NaN v gives NaN. -2 "kr_ivix_constant_maturity: NULL argument" (n < 0, or T1, sigma2_1, M1,
 * M_cm or index NULL), "...: T2 needs sigma2_2 and M2". Records "ivix_constant_maturity" with
 * "M_year". On the calling thread. */
KR_API kr_status kr_ivix_constant_maturity(int64_t n, const double* T1, const double* sigma2_1, const double* M1,
                                           const double* T2, const double* sigma2_2, double M_year, const double* M2,
                                           const double* M_cm, double* index);

/* ---- end of Options-chain analytics ---- */

/* ==== Early exercise and chain indicators ================================================== */

/* American options on a stock paying discrete cash dividends, priced on a trinomial lattice in
 * ln S whose nodes keep their places (7 standard deviations above and below the spot, extended
 * downwards by the dividends' total, at most 95 % of S). At a dividend's time step (t / dt rounded
 * to the nearest integer, ties to even, within 1..steps) the values are read at the ex-dividend
 * price S - D by cubic interpolation through the four nearest nodes (linear in the grid's two end
 * segments, the highest node's value above the grid; below it a call reads 0 and a put its
 * exercise value) and early exercise is tested at the cum-dividend price.
 * Dividends come as CSR groups, one per row: div_offsets (n + 1 int64: first 0, never decreasing)
 * cuts div_t (years from now) and div_amount (cash per share). Only dividends with 0 < t <= T and
 * amount > 0 are paid (in all three exports); in kr_exercise_value and kr_exercise_iv every amount
 * counts in the grid's downward extent.
 * Accuracy: puts and calls of half a year to two years at volatilities of 20 % to 40 % with up to
 * four dividends are within 4 / steps of the exact price from 500 steps on (2e-3 at 2000 steps),
 * checked against finite-difference solutions; the error falls roughly as 1/steps.
 * A row is not priced, its outputs NaN, when S, K, sigma or T is not above 0, when a dividend
 * amount is NaN, when its lattice would need more than 1048576 nodes (a tiny sigma with
 * dividends), or when a branch probability 1/6 +- nu, nu = (r - sigma^2/2) sqrt(dt/12) / sigma,
 * is negative or NaN (a large r against a small sigma with few steps). r may be any number.
 * Every export runs one pool task per row, writes every element of its outputs on success, and
 * returns 0; a row whose work memory cannot be had keeps NaN (should -1) and the call returns -4
 * "<name>: out of memory" after every other row is done. Failed checks return -2 and write
 * nothing. Recorded in certificates (execution path "cpu") as "exercise_value",
 * "exercise_iv" and "exercise_decision" with the parameter "steps" (and "iters"). */

/* Value and delta of n American options.
 *   S, K, sigma, r, T  spot, strike, volatility, rate, years to expiry (n each)
 *   is_call            nonzero: call
 *   div_offsets        n + 1 offsets, or NULL: no dividends (div_t, div_amount then unread)
 *   steps              time steps, 3..100000
 *   value, delta       out: n each (delta may be NULL)
 * -2 "kr_exercise_value: NULL argument" (also n < 0), "kr_exercise_value: steps must be >= 3",
 * "kr_exercise_value: steps must be <= 100000", "kr_exercise_value: n too large",
 * "kr_exercise_value: bad dividend offsets" (first not 0, a decrease, or div_offsets[n] != 0 with
 * div_t or div_amount NULL). */
KR_API kr_status kr_exercise_value(int64_t n, const double* S, const double* K, const double* sigma, const double* r,
                                   const double* T, const int32_t* is_call, const int64_t* div_offsets,
                                   const double* div_t, const double* div_amount, int32_t steps, double* value,
                                   double* delta);

/* Volatility at which the lattice value equals price (American prices, n each), by iters
 * bisection steps (1..60) on [0.01, 3]; sigma (out, n) is the final bracket's midpoint.
 * NaN for a row with S, K or T not above 0, a NaN price, a price above the value at volatility 3
 * (or one that cannot be formed), or a price at or below the value at volatility 0.01 plus 1e-9.
 * -2 "kr_exercise_iv: NULL argument", "kr_exercise_iv: steps >= 3, iters 1..60",
 * "kr_exercise_iv: steps must be <= 100000", "kr_exercise_iv: n too large",
 * "kr_exercise_iv: bad dividend offsets". */
KR_API kr_status kr_exercise_iv(int64_t n, const double* price, const double* S, const double* K, const double* r,
                                const double* T, const int32_t* is_call, const int64_t* div_offsets,
                                const double* div_t, const double* div_amount, int32_t steps, int32_t iters,
                                double* sigma);

/* Whether exercising now beats holding, per row. h: years from now to the decision moment;
 * d_ovn (calls only, may be NULL): years over which the hold value lets the price move before
 * the next dividend is deducted. div_offsets is required. out: five doubles per row at out[5i]:
 *   0 exercise value now (call S - K, put K - S)
 *   1 hold value at today's price (call: kept through the next dividend, the row's earliest
 *     paid one by time, all amounts at that time paid together; put: kept to the decision
 *     moment, the paid dividends up to h deducted)
 *   2 call: the stock price from which exercising before the dividend beats holding through it,
 *     searched over 241 log prices within 7 sigma sqrt(max(h, 1e-8)) (at least 0.15) of the spot;
 *     +infinity when holding wins throughout, -infinity when exercise wins at the window's bottom
 *     and no later point moves from holding to exercise; put: NaN
 *   3 value at today's price (the better of exercise and hold; for a call with h > 1e-8 the value
 *     now of deciding at h)
 *   4 delta of that value
 * should (out, n): 1 when out[5i] > out[5i + 1], 0 otherwise, -1 when the row is not evaluated.
 * Not evaluated (NaN, -1): S, K, sigma, T not above 0 or h below 0; a call without d_ovn, with
 * d_ovn[i] not >= 0, without a paid dividend (0 < t <= T, amount > 0) or whose next one is not
 * before T; a put with h >= T.
 * -2 "kr_exercise_decision: NULL argument", "kr_exercise_decision: steps must be >= 3",
 * "kr_exercise_decision: steps must be <= 100000", "kr_exercise_decision: n too large",
 * "kr_exercise_decision: bad dividend offsets". */
KR_API kr_status kr_exercise_decision(int64_t n, const double* S, const double* K, const double* sigma,
                                      const double* r, const double* T, const int32_t* is_call, const double* h,
                                      const double* d_ovn, const int64_t* div_offsets, const double* div_t,
                                      const double* div_amount, int32_t steps, double* out, int32_t* should);

/* Fifteen indicators per option chain. Group g holds options off[g] .. off[g+1]-1 (off: ngroups + 1
 * int64, off[0] >= 0, never decreasing) of K, T (options of one expiry share bit-identical T),
 * is_call, mid (the price inverted), oi and volume (int64 contracts, each may be NULL); S, r, q
 * per group; mult the contract multiplier. Each group's implied volatilities and spot delta and
 * gamma come from kr_iv_european_spot on the group's own thread. Row g at out[15g]:
 *   0 IV30, 1 IV90: at-the-money volatility at 30 / 90 days (out-of-the-money smile of each expiry
 *     of at least a day, linear in ln(K/F) at the forward; total variance linear in maturity
 *     between expiries, the nearest expiry's value beyond them)   2 IV90 - IV30
 *   3 30-day risk reversal (25-delta call vol - 25-delta put vol), 4 butterfly ((call + put) / 2
 *     - IV30); wing vols linear in spot delta, then linear in maturity
 *   5 front at-the-money volatility   6 30-day expected move IV30 S sqrt(30/365)
 *   7 front straddle: call + put mid at the strike nearest the forward of the front expiry
 *   8 put/call volume ratio, 9 put/call open-interest ratio: sums of the non-negative entries held
 *     exactly in 128 bits, the ratio rounded once (NaN when not given or the call sum is 0)
 *   10 net gamma exposure (11 + 12), 11 calls' S^2 mult / 100 oi gamma, 12 minus the puts' (double-
 *     double sums; 0 without oi)
 *   13 two int32: option count (low 32 bits), options with a usable volatility
 *   14 two int32: expiries with a smile, 1 when IV30 or IV90 came from an end expiry
 * The int32 pairs are stored in the 8 bytes of their slot, the first at the lower address.
 * Returns 0; -2 "chain: NULL argument" (also ngroups < 0; oi and volume may be NULL),
 * "chain: offsets must not decrease" (also a negative offset), "chain: ngroups too large";
 * otherwise the status of the lowest-numbered failing group with its text as the caller's
 * last-error text ("chain: out of memory" or the solver's, such as "iv_spot: out of memory").
 * Every row is written either way; a failed group's row has NaN in slots 0 to 12, a usable count
 * of -1 and zeros in slot 14. Recorded as "ind_chain" (parameter "mult", output "indicators":
 * slots 0 to 12 of every row). */
KR_API kr_status kr_indicators_chain(int64_t ngroups, const int64_t* off, const double* K, const double* T,
                                     const int32_t* is_call, const double* mid, const int64_t* oi,
                                     const int64_t* volume, const double* S, const double* r, const double* q,
                                     double mult, double* out);


/* ---- end of Early exercise and chain indicators ---- */

#ifdef __cplusplus
}
#endif

#endif /* KORVANE_H */
