// Every kernel of the indicator engine, declared once per instruction-set build.
//
// Each build's kernels live in krind::scalar, krind::avx2 and krind::avx512 (and the test-only
// krind::emu8) under the names below.
// A kernel is DEFINED in its own source (compiled by kr_add_kernels inside namespace
// krind::KR_NS); the declarations are weak, so a kind whose kernel is not linked has a null entry
// and run_jobs returns at once for it, and a stream slot whose code is absent stays null.
//
// Contract of a kernel entry  void k(const Job* job, int64_t first, int64_t end):
//  - It is called only by run_jobs of its own build, from krind::run's pool tasks, concurrently
//    with calls on disjoint ranges of the same job; 0 <= first <= end <= job->nsym. krind::run
//    hands out ranges of 4 x KR_LANES series starting at multiples of that, but a kernel must
//    accept any range.
//  - The filler has checked everything the export or routed entry checks: nsym, nbar >= 0,
//    nsym * nbar * 16 bytes fit (so every index s * nbar + t and every derived length fits
//    int64), scale in [1, 2^31] for the exports (any scale >= 1 for routed jobs), windows in
//    [1, 65536] and the kind's own parameter rules. Nothing else about the data is known: ticks
//    may be any int64 (INT64_MIN and INT64_MAX included) and must be handled without undefined
//    behaviour (tick differences in unsigned arithmetic; tick_magnitude() for |tick|).
//  - The final-division setting (final_division_setting()) is settled before any kernel runs;
//    the tile settings (tile.h) are read on first use per build; the thread's running tick
//    maximum slot was taken when the library was loaded.
//  - The job is read only. A kernel writes only its own series' rows of the non-null output
//    columns, and reports a broken tick limit only by raise_error(job) (tile.h), never clearing
//    it; what a failing series' outputs hold is the kernel's own rule.
//  - A kernel may throw std::bad_alloc (its scratch, through TileScratch or kernel_alloc); the
//    pool carries it to the export, which returns -4 "<name>: out of memory". Scratch is released
//    on every exit (RAII). Nothing else may be thrown. A kernel must not start a parallel loop.
//  - Every NaN written is the canonical 0x7ff8000000000000, and every build gives the same bits:
//    kernels use the lane types of runtime/simd.h, fma only where the algorithm says fma, and the
//    double-double steps of dd.h.
#pragma once

#include <cstdint>

#include "indicators/job.h"

#define KR_DECLARE_INDICATOR_KERNELS(ns)                                                                     \
  namespace krind::ns {                                                                                     \
  /* the job runner and the slots of IndicatorKernelSet */                                                  \
  [[gnu::weak, gnu::visibility("hidden")]] void run_jobs(const Job* job, int64_t first, int64_t end);      \
  [[gnu::weak, gnu::visibility("hidden")]] IndicatorStreamState* indicator_stream_new(                      \
      int32_t kind, int64_t nsym, int64_t scale, const int32_t ip[4], const double dp[4]);                  \
  [[gnu::weak, gnu::visibility("hidden")]] void indicator_stream_update(                                    \
      IndicatorStreamState* state, const int64_t* a, const int64_t* high, const int64_t* low,               \
      const int64_t* close, const int64_t* volume, const int64_t* y, int32_t key, double* out);             \
  [[gnu::weak, gnu::visibility("hidden")]] void indicator_stream_free(IndicatorStreamState* state);         \
  [[gnu::weak, gnu::visibility("hidden")]] int64_t quantize_ticks(const double* x, int64_t n, int64_t* out, \
                                                                  double scale);                            \
  [[gnu::weak, gnu::visibility("hidden")]] int64_t max_abs_ticks(const int64_t* x, int64_t n);              \
  /* the build's tile settings (tile.h) */                                                                  \
  [[gnu::weak, gnu::visibility("hidden")]] int32_t block_bars() noexcept;                                   \
  [[gnu::weak, gnu::visibility("hidden")]] int32_t nontemporal() noexcept;                                  \
  [[gnu::weak, gnu::visibility("hidden")]] int32_t prefetch() noexcept;                                     \
  /* exported indicators, kinds 1 to 21 (14, 18 and 21 are computed by run_jobs itself; */         \
  /* rv_close_kernel is its body of kind 17, defined with the log ratios it needs) */             \
  [[gnu::weak, gnu::visibility("hidden")]] void sma_kernel(const Job*, int64_t, int64_t);             /* 1 */  \
  [[gnu::weak, gnu::visibility("hidden")]] void ema_kernel(const Job*, int64_t, int64_t);             /* 2 */  \
  [[gnu::weak, gnu::visibility("hidden")]] void wma_kernel(const Job*, int64_t, int64_t);             /* 3 */  \
  [[gnu::weak, gnu::visibility("hidden")]] void rolling_moments_kernel(const Job*, int64_t, int64_t); /* 4-6 */\
  [[gnu::weak, gnu::visibility("hidden")]] void rsi_kernel(const Job*, int64_t, int64_t);             /* 7 */  \
  [[gnu::weak, gnu::visibility("hidden")]] void macd_kernel(const Job*, int64_t, int64_t);            /* 8 */  \
  [[gnu::weak, gnu::visibility("hidden")]] void stoch_kernel(const Job*, int64_t, int64_t);           /* 9 */  \
  [[gnu::weak, gnu::visibility("hidden")]] void atr_kernel(const Job*, int64_t, int64_t);             /* 10 */ \
  [[gnu::weak, gnu::visibility("hidden")]] void adx_kernel(const Job*, int64_t, int64_t);             /* 11 */ \
  [[gnu::weak, gnu::visibility("hidden")]] void keltner_kernel(const Job*, int64_t, int64_t);         /* 12 */ \
  [[gnu::weak, gnu::visibility("hidden")]] void donchian_kernel(const Job*, int64_t, int64_t);        /* 13 */ \
  [[gnu::weak, gnu::visibility("hidden")]] void vwap_kernel(const Job*, int64_t, int64_t);            /* 15 */ \
  [[gnu::weak, gnu::visibility("hidden")]] void correl_kernel(const Job*, int64_t, int64_t);          /* 16 */ \
  [[gnu::weak, gnu::visibility("hidden")]] void rv_close_kernel(const Job*, int64_t, int64_t);        /* 17 */ \
  [[gnu::weak, gnu::visibility("hidden")]] void realized_kernel(const Job*, int64_t, int64_t);        /* 19 */ \
  [[gnu::weak, gnu::visibility("hidden")]] void har_kernel(const Job*, int64_t, int64_t);             /* 20 */ \
  /* routed technical-analysis kernels, kinds 40 to 55 */                                                   \
  [[gnu::weak, gnu::visibility("hidden")]] void dema_kernel(const Job*, int64_t, int64_t);            /* 40 */ \
  [[gnu::weak, gnu::visibility("hidden")]] void tema_kernel(const Job*, int64_t, int64_t);            /* 41 */ \
  [[gnu::weak, gnu::visibility("hidden")]] void t3_kernel(const Job*, int64_t, int64_t);              /* 42 */ \
  [[gnu::weak, gnu::visibility("hidden")]] void trix_kernel(const Job*, int64_t, int64_t);            /* 43 */ \
  [[gnu::weak, gnu::visibility("hidden")]] void cmo_kernel(const Job*, int64_t, int64_t);             /* 44 */ \
  [[gnu::weak, gnu::visibility("hidden")]] void natr_kernel(const Job*, int64_t, int64_t);            /* 45 */ \
  [[gnu::weak, gnu::visibility("hidden")]] void plus_dm_kernel(const Job*, int64_t, int64_t);         /* 46 */ \
  [[gnu::weak, gnu::visibility("hidden")]] void minus_dm_kernel(const Job*, int64_t, int64_t);        /* 47 */ \
  [[gnu::weak, gnu::visibility("hidden")]] void dx_kernel(const Job*, int64_t, int64_t);              /* 48 */ \
  [[gnu::weak, gnu::visibility("hidden")]] void adxr_kernel(const Job*, int64_t, int64_t);            /* 49 */ \
  [[gnu::weak, gnu::visibility("hidden")]] void apo_kernel(const Job*, int64_t, int64_t);             /* 50 */ \
  [[gnu::weak, gnu::visibility("hidden")]] void ppo_kernel(const Job*, int64_t, int64_t);             /* 51 */ \
  [[gnu::weak, gnu::visibility("hidden")]] void macdfix_kernel(const Job*, int64_t, int64_t);         /* 52 */ \
  [[gnu::weak, gnu::visibility("hidden")]] void rma_kernel(const Job*, int64_t, int64_t);             /* 53 */ \
  [[gnu::weak, gnu::visibility("hidden")]] void macdext_kernel(const Job*, int64_t, int64_t);         /* 54 */ \
  [[gnu::weak, gnu::visibility("hidden")]] void kc_kernel(const Job*, int64_t, int64_t);              /* 55 */ \
  }

KR_DECLARE_INDICATOR_KERNELS(scalar)
KR_DECLARE_INDICATOR_KERNELS(avx2)
KR_DECLARE_INDICATOR_KERNELS(avx512)
KR_DECLARE_INDICATOR_KERNELS(emu8)
