/* The demo of the README: loads libkorvane.so with dlopen, as the user interface does, and
 * exercises its main jobs. Usage: korvane_demo [path/to/libkorvane.so] */
#include <dlfcn.h>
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
  return 0;
}
