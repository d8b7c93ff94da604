/* A stand-in for the GPU module libkorvane_cuda, built by the tests: it reports what the engine
 * handed it in the first plane and returns the status named by KR_FAKE_CUDA_RC (default 0).
 * KR_FAKE_ID tells the copies apart; KR_FAKE_NO_ENTRY builds a module without the entry point. */
#include <stdint.h>
#include <stdlib.h>

#define EXPORT __attribute__((visibility("default")))

#ifdef KR_FAKE_NO_ENTRY
EXPORT int krcuda_something_else(void) { return 0; }
#else
EXPORT int krcuda_ind_batch(int32_t kind, int64_t nsym, int64_t nbar, int64_t scale, const int64_t* high,
                            const int64_t* low, const int64_t* x, const int64_t* volume, const int32_t* ints,
                            const double* dbl, double* out, int32_t flag) {
  const int64_t n = nsym * nbar;
  const int planes = kind == 4 || kind == 5 ? 3 : 1;
  for (int p = 0; p < planes; ++p)
    for (int64_t i = 0; i < n; ++i) out[p * n + i] = 1000.0 * p + (double)i;
  if (n >= 18) {
    out[0] = KR_FAKE_ID;
    out[1] = kind;
    out[2] = (double)nsym;
    out[3] = (double)nbar;
    out[4] = (double)scale;
    for (int k = 0; k < 4; ++k) out[5 + k] = ints[k];
    for (int k = 0; k < 4; ++k) out[9 + k] = dbl[k];
    out[13] = flag;
    out[14] = (double)x[0];
    out[15] = high ? (double)high[0] : -1.0;
    out[16] = low ? (double)low[0] : -1.0;
    out[17] = volume ? (double)volume[0] : -1.0;
  }
  const char* rc = getenv("KR_FAKE_CUDA_RC");
  return rc ? atoi(rc) : 0;
}
#endif
