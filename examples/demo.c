/* The demo of the README: loads libkorvane.so with dlopen, as the user interface does, and
 * exercises its main jobs. Usage: korvane_demo [path/to/libkorvane.so] */
#include <dlfcn.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>

#include "korvane.h"

static void* lib;

static void* need(const char* name) {
  void* p = dlsym(lib, name);
  if (!p) {
    fprintf(stderr, "demo: %s missing from the library\n", name);
    exit(1);
  }
  return p;
}

static double now_seconds(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return (double)ts.tv_sec + 1e-9 * (double)ts.tv_nsec;
}

/* Undiscounted Black price (the demo's own, from the C library). */
static double black(int call, double F, double K, double T, double sigma) {
  double s = sigma * sqrt(T), d1 = log(F / K) / s + 0.5 * s, d2 = d1 - s;
  double c = F * 0.5 * erfc(-d1 / sqrt(2.0)) - K * 0.5 * erfc(-d2 / sqrt(2.0));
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
  const int64_t n = (int64_t)nk * nt * 2;
  double* price = malloc(sizeof(double) * n);
  double* F = malloc(sizeof(double) * n);
  double* K = malloc(sizeof(double) * n);
  double* T = malloc(sizeof(double) * n);
  double* truth = malloc(sizeof(double) * n);
  double* sigma = malloc(sizeof(double) * n);
  double* greeks = malloc(sizeof(double) * 6 * n);
  int32_t* call = malloc(sizeof(int32_t) * n);
  if (!price || !F || !K || !T || !truth || !sigma || !greeks || !call) return 1;
  int64_t i = 0;
  for (int it = 0; it < nt; ++it) {
    double t = 7.0 / 365.0 + 3.0 * it / nt;
    for (int ik = 0; ik < nk; ++ik) {
      double k = 100.0 * exp(-1.5 + 3.0 * ik / (nk - 1)), m = log(k / 100.0);
      double vol = 0.2 - 0.1 * m + 0.15 * m * m;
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
  int64_t row = (int64_t)(nt / 3) * nk * 2;
  printf("  expiry %.3f   strike     sigma     delta      vega\n", T[row]);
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

int main(int argc, char** argv) {
  const char* path = argc > 1 ? argv[1] : KR_LIB_PATH;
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
  for (size_t i = 0; i < nbytes; ++i) buf[i] = (unsigned char)(i * 131u + 7u);
  char hex[65];
  double t0 = now_seconds();
  sha256(buf, (int64_t)nbytes, hex);
  double t1 = now_seconds();
  printf("sha256 of 64 MiB: %s (%.0f MB/s)\n", hex, (double)nbytes / 1e6 / (t1 - t0));
  free(buf);
  return european_chain();
}
