/* The demo of the README: loads libkorvane.so with dlopen, as the user interface does, and
 * exercises its main jobs. Usage: korvane_demo [path/to/libkorvane.so] */
#include <dlfcn.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "korvane.h"

/* Set once by main before the first lookup. need() reads it on each call, so no demo may run
   before main has opened the library. */
static void* lib;

/* Resolves one export or ends the process with status 1. Callers therefore cast and call the
   result without a null test of their own. */
static void* need(const char* name) {
  void* p = dlsym(lib, name);
  if (!p) {
    fprintf(stderr, "demo: %s missing from the library\n", name);
    exit(1);
  }
  return p;
}

/* An export as a pointer of its declared type. */
#define NEED(fn) ((__typeof__(&fn))need(#fn))

/* The monotonic clock is not moved by changes of the wall time, so the difference of two readings
   is a duration. A single reading means nothing by itself. */
static double now_seconds(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + 1e-9 * (double)ts.tv_nsec;
}

/* Undiscounted Black price (the demo's own, from the C library). */
static double black(int call, double F, double K, double T, double sigma) {
  /* s is the volatility over the whole life of the option. It is a divisor, so sigma and T must
     both be above zero. With F = K = 100, T = 1 and sigma = 0.2, s is 0.2, d1 is 0.1, d2 is -0.1,
     and the call comes to about 7.97. The normal distribution function is written as 0.5 * erfc(-x
     / sqrt(2)), which keeps its precision in the far lower tail. */
  double s = sigma * sqrt(T), d1 = log(F / K) / s + 0.5 * s, d2 = d1 - s;
  double c = F * 0.5 * erfc(-d1 / sqrt(2.0)) - K * 0.5 * erfc(-d2 / sqrt(2.0));
  /* The put follows from undiscounted parity, put = call - (F - K), so both sides of a strike
     share one evaluation of the formula. */
  return call ? c : c - (F - K);
}

/* Implied volatilities of a generated chain: 1 000 strikes x 250 expiries, calls and puts, priced
 * from a smile, then solved back with their six Greeks. */
static int european_chain(void) {
  typedef kr_status (*iv_fn)(int64_t, const double*, const double*, const double*, const double*, const int32_t*,
                             double*, double*, const kr_iv_options*);
  iv_fn iv = (iv_fn)need("kr_iv_european");
  const char* (*last_error)(void) = (const char* (*)(void))need("kr_last_error");
  const int nk = 1000, nt = 250;
  /* 1 000 x 250 x 2 = 500 000 options, the length of each column below. */
  const int64_t n = (int64_t)nk * nt * 2;
  double* price = malloc(sizeof(double) * n);
  double* F = malloc(sizeof(double) * n);
  double* K = malloc(sizeof(double) * n);
  double* T = malloc(sizeof(double) * n);
  double* truth = malloc(sizeof(double) * n);
  double* sigma = malloc(sizeof(double) * n);
  /* Six columns of n values, one Greek after another: Greek g of option i sits at g * n + i. The
     table at the end reads delta from column 0 and vega from column 2. */
  double* greeks = malloc(sizeof(double) * 6 * n);
  int32_t* call = malloc(sizeof(int32_t) * n);
  if (!price || !F || !K || !T || !truth || !sigma || !greeks || !call) return 1;
  int64_t i = 0;
  for (int it = 0; it < nt; ++it) {
    /* Expiries run from seven days (0.019 years) to about 3.007 years. The offset keeps t above
       zero, which black() needs for its division. */
    double t = 7.0 / 365.0 + 3.0 * it / nt;
    for (int ik = 0; ik < nk; ++ik) {
      /* Strikes are evenly spaced in log-moneyness m from -1.5 to 1.5, that is from about 22.3 to
         448.2 around the forward of 100. Dividing by nk - 1 makes the last strike land on the
         upper end. */
      double k = 100.0 * exp(-1.5 + 3.0 * ik / (nk - 1)), m = log(k / 100.0);
      /* The smile stays positive over the whole range: 0.6875 at m = -1.5, 0.2 at the money,
         0.3875 at m = 1.5, with its lowest point near 0.183 at m = 1/3. */
      double vol = 0.2 - 0.1 * m + 0.15 * m * m;
      /* The put (c = 0) is stored before the call (c = 1), so even positions are puts and odd ones
         calls. Option (it, ik, c) sits at 2 * (it * nk + ik) + c, and the printed table depends on
         this order. */
      for (int c = 0; c < 2; ++c, ++i) {
        F[i] = 100.0;
        K[i] = k;
        T[i] = t;
        call[i] = c;
        truth[i] = vol;
        price[i] = black(c, 100.0, k, t, vol);
      }
    }
  }
  double t0 = now_seconds();
  /* The first run passes no Greeks buffer and times the solve alone. The second repeats it with
     the buffer, so the two printed times show what the Greeks add. */
  kr_status st = iv(n, price, F, K, T, call, sigma, NULL, NULL);
  double t1 = now_seconds();
  kr_status st2 = iv(n, price, F, K, T, call, sigma, greeks, NULL);
  double t2 = now_seconds();
  if (st != 0 || st2 != 0) {
    fprintf(stderr, "demo: %s\n", last_error());
    return 1;
  }
  /* Accuracy where the price carries the volatility: a time value above 1e-6 of the forward. */
  double worst = 0.0;
  int64_t checked = 0;
  for (i = 0; i < n; ++i) {
    /* Prices are undiscounted, so the intrinsic value is taken from the forward with no discount
       factor. Below the threshold of 1e-6 * 100 = 0.0001, rounding in the price outweighs the
       effect of the volatility and a comparison would say little. */
    double intrinsic = call[i] ? fmax(F[i] - K[i], 0.0) : fmax(K[i] - F[i], 0.0);
    if (price[i] - intrinsic > 1e-6 * F[i]) {
      double e = fabs(sigma[i] - truth[i]) / truth[i];
      if (!(e <= worst)) worst = e;
      ++checked;
    }
  }
  printf("implied volatility of %lld chain options: %.1f ns per option, %.1f ns with the six Greeks\n",
         (long long)n, 1e9 * (t1 - t0) / (double)n, 1e9 * (t2 - t1) / (double)n);
  printf("  worst error %.2g relative over the %lld quotes with a time value above 1e-6 F\n", worst,
         (long long)checked);
  /* First option of expiry 83 (250 / 3 in integers): 83 * 1000 * 2 = 166 000, at about 1.015
     years. */
  int64_t row = (int64_t)(nt / 3) * nk * 2;
  printf("  expiry %.3f   strike     sigma     delta      vega\n", T[row]);
  /* Steps of 111 visit strikes 0, 111, ... 999, ten rows that include both ends of the strike
     range. */
  for (int ik = 0; ik < nk; ik += 111) {
    int64_t j = row + 2 * ik + 1; /* the call */
    printf("                %7.2f  %.6f  %+.5f  %8.4f\n", K[j], sigma[j], greeks[j], greeks[2 * n + j]);
  }
  free(price);
  free(F);
  free(K);
  free(T);
  free(truth);
  free(sigma);
  free(greeks);
  free(call);
  return 0;
}

/* American options: price a small chain on the ALO method, then recover the volatilities from the
 * prices through the status variant of the American implied volatility. */
static int american_chain(void) {
  typedef kr_status (*price_fn)(int64_t, const double*, const double*, const double*, const double*, const double*,
                                const double*, const int32_t*, double*, double*, const kr_american_options*);
  typedef kr_status (*iv_fn)(int64_t, const double*, const double*, const double*, const double*, const double*,
                             const double*, const int32_t*, double*, double*, int32_t*, const kr_american_options*);
  price_fn price_american = (price_fn)need("kr_price_american");
  iv_fn iv_american = (iv_fn)need("kr_iv_american_status");
  enum { N = 240 };
  /* Static arrays keep the columns off the stack, and the enum gives them the constant size they
     need. */
  static double S[N], K[N], T[N], r[N], q[N], sig[N], price[N], back[N];
  static int32_t call[N], status[N];
  for (int i = 0; i < N; ++i) {
    S[i] = 100.0;
    /* Strikes cycle fastest, 20 values from 70 to 130. The expiry moves on after each 20 options
       through 0.1, 0.6, ... 2.6. The grid of 120 pairs then repeats, once for the puts and once
       for the calls. */
    K[i] = 70.0 + 60.0 * (i % 20) / 19.0;
    T[i] = 0.1 + 0.5 * ((i / 20) % 6);
    r[i] = 0.04;
    q[i] = 0.01;
    /* Volatilities run from 0.15 to 0.222 in a cycle of 37, which does not line up with the strike
       cycle of 20, so one strike meets different volatilities. */
    sig[i] = 0.15 + 0.002 * (i % 37);
    call[i] = i >= N / 2;
  }
  double t0 = now_seconds();
  if (price_american(N, S, K, T, r, q, sig, call, price, NULL, NULL) != 0) return 1;
  double t1 = now_seconds();
  /* The prices just computed are the input here, and sig is kept aside as the reference for back.
     The status array reports on each option separately from the returned status of the call. */
  if (iv_american(N, price, S, K, T, r, q, call, back, NULL, status, NULL) != 0) return 1;
  double t2 = now_seconds();
  double worst = 0.0;
  int solved = 0, at_intrinsic = 0;
  for (int i = 0; i < N; ++i) {
    /* At the exercise value the price no longer moves with the volatility, so such options are
       counted but left out of the error. An option with another nonzero status enters neither
       count, so the two need not add up to N. */
    at_intrinsic += status[i] == 1;
    if (status[i] != 0) continue;
    ++solved;
    double e = fabs(back[i] - sig[i]) / sig[i];
    if (e > worst) worst = e;
  }
  printf("american: %d options priced in %.1f us each, volatilities recovered in %.1f us each\n", N,
         1e6 * (t1 - t0) / N, 1e6 * (t2 - t1) / N);
  printf("  %d solved (status 0) with worst relative error %.2g, %d at their exercise value (status 1)\n", solved,
         worst, at_intrinsic);
  /* Option 9 lies in the put half: its strike is 70 + 60 * 9 / 19 = 98.42, its expiry 0.1 and its
     volatility 0.168. */
  printf("  put K=%.2f T=%.1f: price %.6f, volatility %.6f (priced at %.6f)\n", K[9], T[9], price[9], back[9], sig[9]);
  return 0;
}

/* Greeks: the 20 named European Greeks of one call and closed-form set 0 for a batch. */
static int greeks_demo(void) {
  typedef kr_status (*named_fn)(int64_t, const double*, const double*, const double*, const double*, const double*,
                                const double*, const int32_t*, double*);
  typedef kr_status (*bs_fn)(int64_t, const double*, const double*, const double*, const double*, const double*,
                             const int32_t*, int32_t, double*);
  named_fn named = (named_fn)need("kr_greeks_european_named");
  const char* (*name)(int32_t, int32_t) = (const char* (*)(int32_t, int32_t))need("kr_greeks_named_name");
  bs_fn bs = (bs_fn)need("kr_greeks_bs_simd");
  double S = 100, K = 105, T = 0.5, r = 0.03, q = 0.01, sigma = 0.25, g[20];
  /* The demo treats kind 0 as the call here, while american_chain marks calls with 1, so a flag
     array of one must not be handed to the other unchanged. */
  int32_t kind = 0; /* call */
  /* A batch of one: the address of each scalar serves as a column of length 1, and g receives the
     20 values. */
  if (named(1, &S, &K, &T, &r, &q, &sigma, &kind, g) != 0) return 1;
  printf("greeks of the call S=100 K=105 T=0.5 r=3%% q=1%% sigma=25%%:\n ");
  for (int j = 0; j < 20; ++j) printf(" %s %.6g%s", name(0, j), g[j], j % 5 == 4 ? "\n " : "");
  enum { N = 1 << 16 };
  /* out holds nine columns of 65 536 doubles, 4.5 MiB in all. Static storage matters here, since
     an automatic array of this size could exceed the stack. */
  static double bS[N], bK[N], bT[N], br[N], bsig[N], out[9 * N];
  static int32_t bc[N];
  for (int i = 0; i < N; ++i) {
    /* Spots climb from 80 to just under 120 against a fixed strike of 100, so the batch covers
       both sides of the money. The flag in bc alternates between 0 and 1. */
    bS[i] = 80.0 + 40.0 * i / N;
    bK[i] = 100.0;
    bT[i] = 0.25;
    br[i] = 0.02;
    bsig[i] = 0.3;
    bc[i] = i & 1;
  }
  double t0 = now_seconds();
  if (bs(N, bS, bK, bT, br, bsig, bc, 0, out) != 0) return 1;
  double t1 = now_seconds();
  printf("closed-form set 0 (value and 8 Greeks) for %d options: %.1f ns per option\n", N, 1e9 * (t1 - t0) / N);
  return 0;
}

/* Indicators: quantize prices to ticks, batch SMA / RSI / MACD over many series, one stream, and a
 * certificate of two recorded calls. The ticks are handed on to the registry's demo (*series). */
static int indicators_demo(int64_t** series, int64_t* series_bars) {
  typedef kr_status (*win_fn)(const IndicatorShape*, const int64_t*, int32_t, double*);
  kr_status (*quantize)(int64_t, const double*, int64_t, int64_t*, uint64_t*) =
      (kr_status (*)(int64_t, const double*, int64_t, int64_t*, uint64_t*))need("kr_indicators_quantize");
  win_fn sma = (win_fn)need("kr_indicators_sma");
  win_fn rsi = (win_fn)need("kr_indicators_rsi");
  kr_status (*macd)(const IndicatorShape*, const int64_t*, int32_t, int32_t, int32_t, double*, double*, double*) =
      (kr_status (*)(const IndicatorShape*, const int64_t*, int32_t, int32_t, int32_t, double*, double*, double*))need(
          "kr_indicators_macd");
  kr_status (*stream_create)(int32_t, int64_t, int64_t, const int32_t*, uint32_t, const double*, uint32_t,
                             IndicatorStream**) =
      (kr_status (*)(int32_t, int64_t, int64_t, const int32_t*, uint32_t, const double*, uint32_t,
                     IndicatorStream**))need("kr_indicators_stream_create");
  kr_status (*stream_update)(IndicatorStream*, const int64_t*, const int64_t*, const int64_t*, const int64_t*,
                             const int64_t*, const int64_t*, int32_t, double*) =
      (kr_status (*)(IndicatorStream*, const int64_t*, const int64_t*, const int64_t*, const int64_t*, const int64_t*,
                     const int64_t*, int32_t, double*))need("kr_indicators_stream_update");
  void (*stream_free)(IndicatorStream*) = (void (*)(IndicatorStream*))need("kr_indicators_stream_free");
  kr_status (*cert_begin)(void) = (kr_status (*)(void))need("kr_cert_begin");
  kr_status (*cert_end)(char*, int64_t, int64_t*) = (kr_status (*)(char*, int64_t, int64_t*))need("kr_cert_end");
  const char* (*last_error)(void) = (const char* (*)(void))need("kr_last_error");

  /* Ten million bars, stored series after series: bar t of series s is at s * nbar + t. */
  const int64_t nsym = 1000, nbar = 10000, n = nsym * nbar;
  *series_bars = nbar;
  double* px = malloc(sizeof(double) * n);
  int64_t* ticks = malloc(sizeof(int64_t) * n);
  /* Three columns, because MACD writes three outputs. SMA borrows the first and RSI the second. */
  double* out = malloc(sizeof(double) * 3 * n);
  if (!px || !ticks || !out) return 1;
  /* A fixed seed makes each run produce the same prices. The generator relies on unsigned
     arithmetic wrapping modulo 2^64. */
  uint64_t state = 12345;
  for (int64_t s = 0; s < nsym; ++s) {
    double p = 50.0 + (double)(s % 100);
    for (int64_t t = 0; t < nbar; ++t) {
      state = state * 6364136223846793005ULL + 1442695040888963407ULL;
      /* The top 53 bits divided by 2^53 give a number in [0, 1), so each bar multiplies the price
         by a factor between 0.995 and 1.005. The price therefore stays positive. */
      p *= 1.0 + 0.01 * ((double)(state >> 11) / 9007199254740992.0 - 0.5);
      /* Only the stored price is rounded to cents, for example 50.1234 to 50.12. p itself goes on
         unrounded, so rounding errors do not build up along the series. */
      px[s * nbar + t] = floor(p * 100.0 + 0.5) / 100.0;
    }
  }
  uint64_t inexact = 0;
  /* With 100 ticks to the unit, 50.12 becomes 5012. The same 100 goes into the shape below, and
     the two have to agree for averages to come out in price units. */
  if (quantize(n, px, 100, ticks, &inexact) != 0) return 1;
  IndicatorShape shape = {nsym, nbar, 100, 0};
  double t0 = now_seconds();
  if (sma(&shape, ticks, 20, out) != 0) return 1;
  double t1 = now_seconds();
  if (rsi(&shape, ticks, 14, out + n) != 0) return 1;
  double t2 = now_seconds();
  /* MACD writes over the SMA and RSI columns. Their values are not needed again after the timing,
     except for the SMA, which is computed once more before the comparison with the stream. */
  if (macd(&shape, ticks, 12, 26, 9, out, out + n, out + 2 * n) != 0) return 1;
  double t3 = now_seconds();
  printf("indicators over %lld series x %lld bars (%llu prices off their tick): SMA %.2f ns, RSI %.2f ns, MACD %.2f ns"
         " per bar\n",
         (long long)nsym, (long long)nbar, (unsigned long long)inexact, 1e9 * (t1 - t0) / (double)n,
         1e9 * (t2 - t1) / (double)n, 1e9 * (t3 - t2) / (double)n);

  /* The same SMA, one bar at a time for the first three series. */
  IndicatorStream* st = NULL;
  int32_t w = 20;
  if (stream_create(1, 3, 100, &w, 1, NULL, 0, &st) != 0) return 1;
  double last[3] = {0, 0, 0};
  for (int64_t t = 0; t < nbar; ++t) {
    /* A stream takes one value per series for each bar, whereas ticks is stored by series, so the
       three values are gathered from positions nbar apart. */
    int64_t bar[3] = {ticks[t], ticks[nbar + t], ticks[2 * nbar + t]};
    /* Each update overwrites last, so after the loop it holds the averages at the final bar, the
       same bar that the batch line reads at nbar - 1 of each series. */
    stream_update(st, NULL, NULL, NULL, bar, NULL, NULL, 0, last);
  }
  stream_free(st);
  if (sma(&shape, ticks, 20, out) != 0) return 1;
  printf("  streamed SMA(20) of series 0..2 at the last bar: %.4f %.4f %.4f (batch: %.4f %.4f %.4f)\n", last[0],
         last[1], last[2], out[nbar - 1], out[2 * nbar - 1], out[3 * nbar - 1]);

  /* A certificate of one call; then a refusal and its message. */
  IndicatorShape small = {2, 500, 100, 0};
  cert_begin();
  sma(&small, ticks, 5, out);
  int64_t len = 0;
  /* Called first without a buffer to learn the length, then again with one. The second call relies
     on the recording still being available after the first. The buffer has one byte more than the
     reported length, as the text is printed as a C string. */
  cert_end(NULL, 0, &len);
  char* cert = malloc((size_t)len + 1);
  if (!cert || cert_end(cert, len + 1, &len) != 0) return 1;
  printf("  certificate of one recorded call: %lld bytes, begins %.90s...\n", (long long)len, cert);
  free(cert);
  /* The first tick is replaced to provoke the refusal and put back afterwards, because the same
     array goes on to ta_demo. The status is printed and not tested, since a nonzero value is the
     expected outcome, and the message is read before another call can replace it. */
  int64_t first = ticks[0];
  ticks[0] = (int64_t)1 << 46;
  kr_status bad = sma(&small, ticks, 5, out);
  printf("  a tick of 2^46: status %d, \"%s\"\n", (int)bad, last_error());
  ticks[0] = first;
  free(px);
  free(out);
  *series = ticks;
  return 0;
}

/* The technical-analysis registry: a few entries and their parameters, whole-column calls of
 * BBANDS and a candlestick pattern over the first 100 series of the indicators demo (bars built
 * around its closes), and a stream of BBANDS whose peek at the last bar equals the batch. */
static int ta_demo(const int64_t* close, int64_t nbar) {
  __typeof__(&kr_ta_info) info = NEED(kr_ta_info);
  __typeof__(&kr_ta_param) param = NEED(kr_ta_param);
  __typeof__(&kr_ta_lookback) lookback = NEED(kr_ta_lookback);
  __typeof__(&kr_ta_call) call = NEED(kr_ta_call);
  __typeof__(&kr_ta_find) find = NEED(kr_ta_find);
  printf("technical-analysis registry: %d functions\n", (int)NEED(kr_ta_count)());
  const char* names[] = {"BBANDS", "MAMA", "CDLENGULFING", "ADX"};
  for (int j = 0; j < 4; ++j) {
    TaInfo e;
    int32_t lb = -1;
    /* The id found by name is the key to all that follows: info fills e, and e.id and e.nparams
       then drive the lookback and parameter queries. Passing no parameters to lookback asks for it
       without any chosen here. */
    if (info(find(names[j]), &e) != 0 || lookback(e.id, NULL, 0, &lb) != 0) return 1;
    printf("  %3d %-12s %-19s %d outputs, lookback %2d:", (int)e.id, e.name, e.group, (int)e.noutputs, (int)lb);
    for (int k = 0; k < e.nparams; ++k) {
      TaParamInfo pi;
      if (param(e.id, k, &pi) != 0) return 1;
      printf(" %s=%g [%g, %g]", pi.name, pi.default_value, pi.min_value, pi.max_value);
    }
    printf("\n");
  }

  const int64_t nsym = 100, n = nsym * nbar;
  /* One block carries the four columns, so the pointers below are offsets into it and a single
     free releases them all. */
  int64_t* col = malloc(sizeof(int64_t) * 4 * n); /* open, high, low, close */
  double* out = malloc(sizeof(double) * 4 * n);
  if (!col || !out) return 1;
  int64_t *open = col, *high = col + n, *low = col + 2 * n, *cl = col + 3 * n;
  uint64_t state = 777;
  for (int64_t i = 0; i < n; ++i) {
    cl[i] = close[i];
    /* A bar opens at the previous close. The first bar of each series opens at its own close,
       since the entry before it belongs to another series, or lies before the array when i is 0. */
    open[i] = i % nbar == 0 ? close[i] : close[i - 1];
    state = state * 6364136223846793005ULL + 1442695040888963407ULL;
    int64_t top = open[i] > cl[i] ? open[i] : cl[i], bottom = open[i] < cl[i] ? open[i] : cl[i];
    /* Two separate groups of three random bits give wicks of 0 to 7 ticks, so low <= open, close
       <= high holds for each bar. With open 5000, close 5003 and draws of 2 and 5, high is 5005
       and low is 4995. */
    high[i] = top + (int64_t)(state >> 61);
    low[i] = bottom - (int64_t)((state >> 58) & 7);
  }
  IndicatorShape shape = {nsym, nbar, 100, 0};
  /* Zeroing leaves the columns that are not assigned below as null pointers. */
  TaInputs in = {0};
  in.open = open;
  in.high = high;
  in.low = low;
  in.close = cl;
  const int32_t bbands = find("BBANDS"), engulfing = find("CDLENGULFING");
  const double bb_params[4] = {20, 2, 2, 0}; /* timeperiod, nbdevup, nbdevdn, matype (SMA) */
  /* The bands take the first three columns of out and the pattern the fourth. The second call thus
     leaves the bands intact for the comparison with the stream. */
  double* bands[3] = {out, out + n, out + 2 * n};
  double* signal[1] = {out + 3 * n};
  double t0 = now_seconds();
  kr_status st = call(bbands, &shape, &in, bb_params, 4, bands);
  double t1 = now_seconds();
  kr_status st2 = call(engulfing, &shape, &in, NULL, 0, signal);
  double t2 = now_seconds();
  int64_t up = 0, down = 0;
  for (int64_t i = 0; i < n; ++i) {
    /* The sign carries the direction: above zero counts as bullish, below zero as bearish, and
       zero means no pattern. */
    up += signal[0][i] > 0;
    down += signal[0][i] < 0;
  }
  printf("  BBANDS(20, 2, 2) over %lld series x %lld bars: status %d, %.2f ns per bar; series 0 at the last bar:"
         " %.4f %.4f %.4f\n",
         (long long)nsym, (long long)nbar, (int)st, 1e9 * (t1 - t0) / (double)n, bands[0][nbar - 1],
         bands[1][nbar - 1], bands[2][nbar - 1]);
  printf("  CDLENGULFING: status %d, %.2f ns per bar, %lld bullish and %lld bearish signals\n", (int)st2,
         1e9 * (t2 - t1) / (double)n, (long long)up, (long long)down);

  /* The stream of series 0: every bar but the last, then a peek at the last. */
  TaStream* stream = NULL;
  if (NEED(kr_ta_stream_create)(bbands, 1, 100, bb_params, 4, &stream) != 0) return 1;
  __typeof__(&kr_ta_stream_update) update = NEED(kr_ta_stream_update);
  double now[3], peeked[3];
  TaInputs bar = {0};
  for (int64_t t = 0; t < nbar; ++t) {
    bar.close = cl + t;
    /* The peek has to come before the update with the same bar. If it changed the state of the
       stream, the update would see the last bar twice and the results could differ. */
    if (t == nbar - 1) NEED(kr_ta_stream_peek)(stream, &bar, peeked);
    if (update(stream, &bar, now) != 0) return 1;
  }
  NEED(kr_ta_stream_free)(stream);
  /* Peek and update are compared byte for byte over the three bands, then the outer two bands of
     the peek are compared with the batch by exact equality, without a tolerance. */
  printf("  BBANDS stream of series 0: peek at the last bar %.4f %.4f %.4f, %s the update and the batch\n", peeked[0],
         peeked[1], peeked[2],
         memcmp(peeked, now, sizeof now) == 0 && peeked[0] == bands[0][nbar - 1] && peeked[2] == bands[2][nbar - 1]
             ? "equal to"
             : "DIFFERENT from");
  free(col);
  free(out);
  return 0;
}

/* Calibration: Heston prices of a call and put strip (parity as the check), then a SABR fit of
 * two maturities to volatilities of known parameters from another start. */
static int calibration_demo(void) {
  enum { NK = 9 };
  double T = 1.0, F = 100.0, D = exp(-0.03), p[5] = {0.04, 1.5, 0.04, 0.5, -0.7}; /* v0 kappa theta sigma rho */
  double K[2 * NK], price[2 * NK];
  int32_t mat[2 * NK], is_call[2 * NK];
  for (int i = 0; i < 2 * NK; ++i) {
    /* Strikes 80 to 120 in steps of 5, first for nine calls and then again for nine puts. Entries
       i and NK + i therefore share a strike, which the parity check uses. */
    K[i] = 80.0 + 5.0 * (i % NK);
    mat[i] = 0;
    is_call[i] = i < NK;
  }
  double t0 = now_seconds();
  kr_status st = NEED(kr_calib_heston_price)(1, &T, &F, &D, NULL, 2 * NK, mat, K, is_call, p, 256, price, NULL);
  double t1 = now_seconds();
  double parity = 0.0;
  /* Call minus put must equal D * (F - K) whatever the model. At K = 90 that is 0.97045 * 10 =
     9.7045. The largest gap measures the numerical error of the pricing. */
  for (int i = 0; i < NK; ++i) parity = fmax(parity, fabs(price[i] - price[NK + i] - D * (F - K[i])));
  printf("heston (v0 0.04, kappa 1.5, theta 0.04, sigma 0.5, rho -0.7), T=1: status %d, %.1f us for %d prices\n",
         (int)st, 1e6 * (t1 - t0), 2 * NK);
  printf("  call K=90 %.6f, K=100 %.6f, K=110 %.6f; worst put-call parity gap %.1e\n", price[2], price[4], price[6],
         parity);

  enum { NQ = 2 * NK };
  double sT[2] = {0.5, 1.5}, sF[2] = {100.0, 102.0}, truth[6] = {0.25, -0.4, 0.8, 0.22, -0.3, 0.5};
  /* fit is both input and output: it enters as the starting point and returns the fitted values.
     Each maturity has three parameters in the order alpha, rho, nu, and five entries in info. */
  double sK[NQ], iv[NQ], fit[6] = {0.2, 0.0, 0.3, 0.2, 0.0, 0.3}, info[10];
  double lo[3] = {1e-4, -0.999, 1e-4}, hi[3] = {5.0, 0.999, 5.0};
  int32_t smat[NQ];
  for (int i = 0; i < NQ; ++i) {
    smat[i] = i / NK;
    /* Nine strikes from 0.7 to 1.3 times the forward of their own maturity, so 70 to 130 for the
       first and 71.4 to 132.6 for the second. */
    sK[i] = sF[smat[i]] * (0.7 + 0.6 * (i % NK) / (NK - 1.0));
  }
  /* The target volatilities come from the same model with the parameters in truth, so an exact fit
     exists and the printed difference is the error of the solver. */
  if (NEED(kr_calib_sabr_vols)(2, sT, sF, NQ, smat, sK, 1.0, 0, truth, iv, NULL) != 0) return 1;
  t0 = now_seconds();
  st = NEED(kr_calib_sabr)(2, sT, sF, NQ, smat, sK, 1.0, iv, NULL, 0, fit, lo, hi, 100, info);
  t1 = now_seconds();
  printf("sabr fit (beta 1, Hagan) of 2 maturities x %d strikes: status %d, %.1f us\n", NK, (int)st, 1e6 * (t1 - t0));
  for (int j = 0; j < 2; ++j)
    printf("  T=%.1f alpha %.6f rho %+.6f nu %.6f (true %.2f %+.2f %.2f): %g steps, status %g, cost %.1e\n", sT[j],
           fit[3 * j], fit[3 * j + 1], fit[3 * j + 2], truth[3 * j], truth[3 * j + 1], truth[3 * j + 2],
           info[5 * j], info[5 * j + 2], info[5 * j + 4]);
  return st != 0;
}

/* An SVI slice fitted to volatilities of a known raw-SVI smile. */
static int svi_demo(void) {
  enum { N = 21 };
  const double T = 0.5, a = 0.01, b = 0.1, rho = -0.5, m = 0.05, sig = 0.2;
  double k[N], iv[N];
  for (int i = 0; i < N; ++i) {
    k[i] = -0.5 + 0.05 * i;
    double x = k[i] - m;
    /* The raw form gives total variance, so it is divided by T before the root. At k = m = 0.05 it
       is 0.01 + 0.1 * 0.2 = 0.03, and 0.03 / 0.5 gives a volatility of 0.245. With |rho| below 1
       and a positive a, the value under the root stays positive. */
    iv[i] = sqrt((a + b * (rho * x + sqrt(x * x + sig * sig))) / T);
  }
  kr_svi_fit fit;
  double t0 = now_seconds();
  kr_status st = NEED(kr_surface_fit_svi)(N, k, iv, NULL, &fit, T);
  double t1 = now_seconds();
  printf("svi slice of %d quotes, T=0.5: status %d, fit status %d, %.1f us, %d evaluations\n", N, (int)st,
         (int)fit.status, 1e6 * (t1 - t0), (int)fit.evaluations);
  printf("  a %.6f b %.6f rho %+.6f m %.6f sigma %.6f (true %.2f %.2f %+.2f %.2f %.2f); rmse %.1e, min g %.3f\n",
         fit.a, fit.b, fit.rho, fit.m, fit.sigma, a, b, rho, m, sig, fit.rmse, fit.g_min);
  return st != 0;
}

/* One expiry of a small chain: max pain of its open interest and the volatility-index variance of
 * its quotes (a 20 %% at-the-money smile, bid and ask 2 %% around the price). */
static int chain_demo(void) {
  enum { N = 41 };
  /* The forward is about 100.25, carried from the spot at rate R, and D takes the undiscounted
     prices of black() back to today. */
  const double S = 100.0, T = 30.0 / 365.0, R = 0.03, F = S * exp(R * T), D = exp(-R * T);
  double K[N], oi_call[N], oi_put[N], pain[N], cb[N], ca[N], pb[N], pa[N];
  for (int i = 0; i < N; ++i) {
    K[i] = 60.0 + 2.0 * i;
    double m = log(K[i] / F), vol = 0.2 - 0.15 * m + 0.3 * m * m;
    double c = D * black(1, F, K[i], T, vol), p = D * black(0, F, K[i], T, vol);
    /* Bids round down and asks round up to whole cents, so the spread never closes: 2.345 is
       quoted 2.29 to 2.40. A nearly worthless option gets a bid of 0 and an ask of 0.01. */
    cb[i] = floor(c * 0.98 * 100.0) / 100.0;
    ca[i] = ceil(c * 1.02 * 100.0 + 1e-9) / 100.0;
    pb[i] = floor(p * 0.98 * 100.0) / 100.0;
    pa[i] = ceil(p * 1.02 * 100.0 + 1e-9) / 100.0;
    /* Open interest peaks at 1 000 calls near strike 110 and 1 500 puts near 92, so the point of
       least payout falls inside the chain. */
    oi_call[i] = 1000.0 * exp(-0.5 * pow((K[i] - 110.0) / 8.0, 2));
    oi_put[i] = 1500.0 * exp(-0.5 * pow((K[i] - 92.0) / 6.0, 2));
  }
  /* The -1 marks a result that was not set. The print below tests it before using it as an index
     and shows NAN instead. */
  int32_t at = -1, status = -1;
  kr_status st = NEED(kr_gex_max_pain)(N, K, oi_call, oi_put, pain, &at);
  printf("chain of %d strikes, 30 days: max pain at K=%.0f (status %d, pain %.0f)\n", N, at >= 0 ? K[at] : NAN,
         (int)st, at >= 0 ? pain[at] : NAN);
  /* Offsets delimit the quotes of each expiry: expiry e covers off[e] up to but not including
     off[e + 1]. A single expiry needs two entries. */
  int64_t off[2] = {0, N};
  double term[7];
  double t0 = now_seconds();
  st = NEED(kr_ivix_strip)(1, off, K, cb, ca, pb, pa, NULL, NULL, &T, &R, term, &status, NULL, NULL, NULL, NULL);
  double t1 = now_seconds();
  /* The index is 100 times the root of the variance in term[3], so 0.04 would print as 20. The
     smile is evaluated at the strike in term[1] to give a figure to compare it with. */
  printf("  volatility-index strip: status %d/%d, %.1f us; F %.4f K0 %.0f, %g strikes in [%.0f, %.0f],"
         " index %.3f (smile at the money %.3f)\n",
         (int)st, (int)status, 1e6 * (t1 - t0), term[0], term[1], term[4], term[5], term[6], 100.0 * sqrt(term[3]),
         100.0 * (0.2 - 0.15 * log(term[1] / F) + 0.3 * pow(log(term[1] / F), 2)));
  /* The call has a status for the whole batch and one for the expiry. Either being nonzero counts
     as a failure. */
  return st != 0 || status != 0;
}

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : KR_LIB_PATH;
  /* RTLD_NOW resolves the library's function references at load, so an unresolved one is reported
     here and not in the middle of a demo. RTLD_LOCAL keeps its symbols out of the global scope,
     which leaves dlsym on this handle as the way in. */
  lib = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "demo: %s\n", dlerror());
    return 1;
  }
  const char* (*version)(void) = (const char* (*)(void))need("kr_version");
  const char* (*cpu_path)(void) = (const char* (*)(void))need("kr_cpu_path");
  int32_t (*get_threads)(void) = (int32_t (*)(void))need("kr_get_threads");
  const char* (*cuda_device)(void) = (const char* (*)(void))need("kr_cuda_device");
  kr_status (*sha256)(const void*, int64_t, char*) = (kr_status (*)(const void*, int64_t, char*))need("kr_sha256");

  printf("libkorvane %s\n", version());
  printf("cpu path   %s\n", cpu_path());
  printf("threads    %d\n", (int)get_threads());
  printf("gpu        %s\n", cuda_device());

  size_t nbytes = (size_t)64 << 20;
  unsigned char* buf = malloc(nbytes);
  if (!buf) return 1;
  /* Only the low byte is kept, so the pattern starts 7, 138, 13 and repeats after 256 bytes.
     Writing the buffer also brings its pages into memory before the clock starts. */
  for (size_t i = 0; i < nbytes; ++i) buf[i] = (unsigned char)(i * 131u + 7u);
  /* 64 hexadecimal digits and the terminator. */
  char hex[65];
  double t0 = now_seconds();
  sha256(buf, (int64_t)nbytes, hex);
  double t1 = now_seconds();
  printf("sha256 of 64 MiB: %s (%.0f MB/s)\n", hex, (double)nbytes / 1e6 / (t1 - t0));
  free(buf);
  int64_t* series = NULL;
  int64_t series_bars = 0;
  /* || runs the demos from left to right and stops at the first nonzero return. The order matters:
     indicators_demo has to fill series and series_bars before they are read as arguments of
     ta_demo. */
  if (european_chain() || american_chain() || greeks_demo() || indicators_demo(&series, &series_bars) ||
      ta_demo(series, series_bars) || calibration_demo() || svi_demo() || chain_demo()) {
    fprintf(stderr, "demo: a computation failed: %s\n", NEED(kr_last_error)());
    return 1;
  }
  free(series);
  return 0;
}
