/* Loads libkorvane.so as the user interface does and calls kr_indicators_cuda once per scenario.
 *
 *   cuda_probe LIB call KIND NIP NDP      one call; prints rc, the error text and the first plane
 *   cuda_probe LIB twice SRC DST          a call, then SRC copied to DST (a module installed
 *                                         late), then a second call
 *   cuda_probe LIB cert KIND              a call inside a certificate session; prints the JSON
 *                                         and the SHA-256 of each output plane
 */
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "korvane.h"

typedef kr_status (*cuda_fn)(int32_t, const IndicatorShape*, const int64_t*, const int64_t*, const int64_t*,
                             const int64_t*, const int32_t*, uint32_t, const double*, uint32_t, double*, int32_t);

enum { NSYM = 2, NBAR = 10, N = NSYM * NBAR };
static int64_t high[N], low[N], x[N], volume[N];
static double out[3 * N];
static const int32_t ip[4] = {5, 1, 7, 9};
static const double dp[4] = {1.5, 0.25, 3.0, 4.0};

static void* lib;
static cuda_fn cuda;
static const char* (*last_error)(void);

static int call(int kind, unsigned nip, unsigned ndp) {
  const IndicatorShape shape = {NSYM, NBAR, 100, 0};
  for (int i = 0; i < N; ++i) {
    x[i] = 1000 + i;
    high[i] = 2000 + i;
    low[i] = 500 + i;
    volume[i] = 7 + i;
  }
  int rc = cuda(kind, &shape, high, low, x, volume, ip, nip, dp, ndp, out, 42);
  printf("rc=%d err=[%s] out=", rc, last_error());
  for (int i = 0; i < 18; ++i) printf("%s%.17g", i ? "," : "", out[i]);
  printf("\n");
  return rc;
}

static int copy_file(const char* src, const char* dst) {
  FILE* a = fopen(src, "rb");
  FILE* b = fopen(dst, "wb");
  if (!a || !b) return 1;
  char buf[65536];
  size_t k;
  while ((k = fread(buf, 1, sizeof buf, a)) > 0) fwrite(buf, 1, k, b);
  fclose(a);
  fclose(b);
  return 0;
}

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  lib = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!lib) {
    fprintf(stderr, "cuda_probe: %s\n", dlerror());
    return 1;
  }
  cuda = (cuda_fn)dlsym(lib, "kr_indicators_cuda");
  last_error = (const char* (*)(void))dlsym(lib, "kr_last_error");
  if (!cuda || !last_error) return 1;
  if (strcmp(argv[2], "call") == 0 && argc == 6) {
    call(atoi(argv[3]), (unsigned)atoi(argv[4]), (unsigned)atoi(argv[5]));
    return 0;
  }
  if (strcmp(argv[2], "twice") == 0 && argc == 5) {
    call(1, 1, 0);
    if (copy_file(argv[3], argv[4]) != 0) return 1;
    call(1, 1, 0);
    return 0;
  }
  if (strcmp(argv[2], "cert") == 0 && argc == 4) {
    kr_status (*begin)(void) = (kr_status(*)(void))dlsym(lib, "kr_cert_begin");
    kr_status (*end)(char*, int64_t, int64_t*) = (kr_status(*)(char*, int64_t, int64_t*))dlsym(lib, "kr_cert_end");
    kr_status (*sha)(const void*, int64_t, char*) = (kr_status(*)(const void*, int64_t, char*))dlsym(lib, "kr_sha256");
    begin();
    const int kind = atoi(argv[3]);
    call(kind, 2, 1);
    static char json[1 << 16];
    int64_t len = 0;
    end(json, sizeof json, &len);
    printf("json=%s\n", json);
    for (int p = 0; p < 3; ++p) {
      char hex[65];
      sha(out + p * N, N * 8, hex);
      printf("plane%d=%s\n", p, hex);
    }
    return 0;
  }
  return 2;
}
