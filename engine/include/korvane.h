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

/* ---- end of American prices and sensitivities ---- */

/* ==== American implied volatility =============================================================== */

/* ---- end of American implied volatility ---- */

/* ==== Greeks: jets and named sets =============================================================== */

/* ---- end of Greeks: jets and named sets ---- */

/* ==== Greeks: closed-form batches =============================================================== */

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

/* ---- end of Indicators: streams and GPU batch ---- */

#ifdef __cplusplus
}
#endif

#endif /* KORVANE_H */
