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

/* Prices to ticks: ticks[i] = x[i]*scale rounded to the nearest integer (ties to even, exact below
 * 2^51); NaN, infinities and magnitudes of 2^63 or more give INT64_MIN, which every tick check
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

/* ---- end of Technical-analysis registry ---- */

/* ==== Surrogate models ===================================================================== */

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
 * start is clamped first. Certificates record the call under the name without "kr_", path "cpu". */

/* Heston prices (discounted) of nq European quotes under p = (v0, kappa, theta, sigma, rho), by
 * the Lewis integral on `nodes` Gauss-Legendre nodes per maturity over [0, u_max], u_max =
 * min(36 / max(1e-9, (kappa theta T + v0) sqrt(max(1e-4, 1 - rho^2)) / sigma), 3000).
 * Maturities: nmat values of T (years), F (forward), D (discount factor) and optional atm_vol
 * (a value > 0 subtracts the Black characteristic function at that volatility as a control
 * variate). Quotes: mat_idx (0 .. nmat-1), strike K, is_call (nonzero call, 0 put by parity).
 * price: nq outputs. jac (NULL or 5 nq): per quote d price / d (v0, kappa, theta, sigma, rho),
 * exact (carried forward through the characteristic function), the same for a call and a put.
 * nodes: 8 .. 4096. Parameters are not checked.
 * -2 "kr_calib_heston_price: bad argument" (nmat or nq <= 0, a required pointer NULL, nodes
 *    outside 8 .. 4096); "kr_calib_heston_price: mat_idx out of range"; "kr_calib_heston_price:
 *    sizes too large" (nmat nodes beyond 2^31 - 1 or a work area beyond the array limit);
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
 * out of range", "kr_calib_heston: sizes too large", "kr_calib_heston: fit failed: ..." (info
 * NULL only); -4 "kr_calib_heston: allocation failed" (p holds the rounds completed). */
KR_API kr_status kr_calib_heston(int32_t nmat, const double* T, const double* F, const double* D,
                                 const double* atm_vol, int32_t nq, const int32_t* mat_idx, const double* K,
                                 const int32_t* is_call, const double* price_mkt, const double* weight, double* p,
                                 const double* lo, const double* hi, int32_t nodes, int32_t rounds, int32_t max_iter,
                                 double* info);

/* SABR lognormal volatilities of nq quotes grouped by maturity (mat_idx never decreases; a
 * maturity may have no quote). Maturities: nmat values of T and F. params: 3 nmat, maturity j at
 * 3j: alpha, rho, nu. beta: one exponent for the call. formula: 0 Hagan (2002), 1 Obloj (2008).
 * vol: nq outputs; jac (NULL or 3 nq): per quote d vol / d (alpha, rho, nu), exact. Near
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
 *    options must be grouped by mat_idx" (params and info untouched); with info NULL,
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
 *    of range", "kr_calib_rbergomi: fit failed: ..." (info NULL only);
 * -4 "kr_calib_rbergomi: allocation failed". */
KR_API kr_status kr_calib_rbergomi(int32_t nlayers, const int32_t* dims, const double* weights, const double* net_lo,
                                   const double* net_hi, const double* out_mean, const double* out_std, int32_t nT,
                                   int32_t nk, const double* grid_T, const double* grid_k, int32_t nslices,
                                   int32_t nq, const int32_t* slice, const double* T, const double* k,
                                   const double* iv_mkt, const double* weight, double* p, const double* lo,
                                   const double* hi, int32_t max_iter, int32_t* used, double* info);

/* ---- end of Calibration ---- */

/* ==== Volatility surfaces and the scanner ================================================== */

/* ---- end of Volatility surfaces and the scanner ---- */

/* ==== Options-chain analytics ============================================================== */

/* ---- end of Options-chain analytics ---- */

/* ==== Early exercise and chain indicators ================================================== */

/* ---- end of Early exercise and chain indicators ---- */

#ifdef __cplusplus
}
#endif

#endif /* KORVANE_H */
