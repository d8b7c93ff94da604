// The indicator engine's job record, job kinds, per-build kernel sets and the job runner.
//
// A filler (an export, or the routed-job entry) zero-fills a Job, sets the fields its kind uses
// and calls krind::run. run picks the IndicatorKernelSet for the kind, cuts the series into tiles
// of 4 x lanes series and runs one pool task per tile; each task calls the set's run_jobs, which
// hands its range of series to the kind's kernel (kernels.h). Kernels write straight into the
// caller's output columns and report a broken tick limit by storing 1 through job.error.
#pragma once

#include <cstdint>

namespace kr {
struct PricingKernelSet;
}

namespace krind {

// Job kinds. 1 to 21 are the exported indicators, 40 to 55 the routed technical-analysis kernels;
// every other value (0, 22 to 39, above 55, negative) does nothing.
using JobKind = int32_t;
enum : int32_t {
  kJobNone = 0,
  kJobSma = 1,
  kJobEma = 2,
  kJobWma = 3,
  kJobRollingVar = 4,
  kJobBbands = 5,
  kJobZscore = 6,
  kJobRsi = 7,
  kJobMacd = 8,
  kJobStoch = 9,
  kJobAtr = 10,
  kJobAdx = 11,
  kJobKeltner = 12,
  kJobDonchian = 13,
  kJobObv = 14,
  kJobVwap = 15,
  kJobCorrel = 16,
  kJobRvClose = 17,
  kJobTwap = 18,
  kJobRealized = 19,
  kJobHar = 20,
  kJobIvRank = 21,
  kJobDema = 40,
  kJobTema = 41,
  kJobT3 = 42,
  kJobTrix = 43,
  kJobCmo = 44,
  kJobNatr = 45,
  kJobPlusDm = 46,
  kJobMinusDm = 47,
  kJobDx = 48,
  kJobAdxr = 49,
  kJobApo = 50,
  kJobPpo = 51,
  kJobMacdfix = 52,
  kJobRma = 53,
  kJobMacdext = 54,
  kJobKc = 55,
  kJobKindCount = 56,  // run_jobs acts on kinds below this
};

// One request over nsym series of nbar bars. Every per-series column holds its series one after
// another (bar t of series s at s * nbar + t); session holds nbar keys shared by all series, and
// y with y_shared set holds one series of nbar values. Fields a kind does not use stay zero.
struct Job {
  int32_t kind;
  int64_t nsym;
  int64_t nbar;
  int64_t scale;            // ticks per price unit; 1 for the kinds whose input is dinput
  const int64_t* open;
  const int64_t* high;
  const int64_t* low;
  const int64_t* x;         // close, or the single input series
  const int64_t* volume;
  const int64_t* y;
  int32_t y_shared;
  const int32_t* session;
  int64_t nsess;
  int64_t max_abs;          // largest input tick magnitude when the filler knows it; < 1: kernels scan
  int32_t* error;           // kernels store 1 when a tick limit is broken; may be null
  int32_t check_product;
  int64_t product_window;
  const int64_t* offsets;
  const double* dinput;
  int32_t w[4];
  double d[4];
  double* out[4];           // nsym * nbar values each; a null column is not written
};

// Streaming state of the indicator streams (defined by the streams' code).
struct IndicatorStreamState;

using RunJobsFn = void (*)(const Job* job, int64_t first, int64_t end);
using StreamNewFn = IndicatorStreamState* (*)(int32_t kind, int64_t nsym, int64_t scale, const int32_t ip[4],
                                              const double dp[4]);
using StreamUpdateFn = void (*)(IndicatorStreamState* state, const int64_t* a, const int64_t* high,
                                const int64_t* low, const int64_t* close, const int64_t* volume,
                                const int64_t* y, int32_t key, double* out);
using StreamFreeFn = void (*)(IndicatorStreamState* state);
using QuantizeFn = int64_t (*)(const double* x, int64_t n, int64_t* out, double scale);
using MaxAbsFn = int64_t (*)(const int64_t* x, int64_t n);

// The table of one build. A stream slot whose code is not linked is null.
struct IndicatorKernelSet {
  const char* name;  // "scalar", "avx2x4", "avx512x8"
  int32_t lanes;     // 1, 4, 8
  RunJobsFn run_jobs;
  StreamNewFn stream_new;
  StreamUpdateFn stream_update;
  StreamFreeFn stream_free;
  QuantizeFn quantize;
  MaxAbsFn max_abs;
};

const IndicatorKernelSet* indicator_kernels_scalar() noexcept;
const IndicatorKernelSet* indicator_kernels_avx2() noexcept;
const IndicatorKernelSet* indicator_kernels_avx512() noexcept;
// The test-only emulated 8-lane set, chosen for kr::kEmu8Set (null slots in the shared library).
const IndicatorKernelSet* indicator_kernels_emu8() noexcept;

// The set for a job of this kind under the current CPU path (kr_cpu_path): "avx512..." gives the
// 8-lane set, except SMA and WMA (kinds 1 and 3) on an AuthenticAMD processor, which get the
// 4-lane set; "avx2..." the 4-lane set; anything else the scalar set. Callers without a job
// pass 0 (quantization, tick scans, stream creation, the execution path of certificates).
const IndicatorKernelSet* select_kernel_set(int32_t kind) noexcept;
// The same rule for a given pricing set (an export reads the current one once and passes it on).
const IndicatorKernelSet* select_kernel_set(const kr::PricingKernelSet* path, int32_t kind) noexcept;
// The same rule for a CPU-path name and a vendor flag (the rule itself, for tests).
const IndicatorKernelSet* select_kernel_set_by_name(const char* path, int32_t kind, bool amd) noexcept;

// Runs the whole job on the pool (max_threads: the caller's IndicatorShape limit, 0 = all) with
// the set of select_kernel_set(job.kind); returns when every series is done. An exception of a
// kernel (std::bad_alloc of its scratch) reaches the caller after the loop.
void run(const Job& job, int max_threads);
// The same with the set chosen from the given pricing set.
void run(const Job& job, int max_threads, const kr::PricingKernelSet* path);

// Releases a per-thread running-maximum cell (8 bytes); null is ignored.
void free_slot_value(void* p) noexcept;

// The final-division setting: 1 (on, default) or 0, from KR_IND_FIN, read once per process.
// run_jobs settles it before any kernel runs; kernels of kinds 1, 3 to 6, 13 and 16 consult it.
int32_t final_division_setting() noexcept;

// Parsers of the indicator settings (exposed for tests).
// KR_IND_FIN text: unset (null) on; otherwise a decimal integer as strtol reads it, nonzero on.
int32_t parse_final_division(const char* text) noexcept;
// KR_IND_BT text: unset (null) 1024; otherwise strtol's leading number as int32, at most 2048,
// at least 16, rounded down to a multiple of 16.
int32_t parse_block_bars(const char* text) noexcept;
// KR_IND_NT / KR_IND_PF text: unset 0; otherwise 1 when strtol's leading number (as int32) is nonzero.
int32_t parse_flag(const char* text) noexcept;

// Test hook of the kernels' scratch allocations: the next n allocations fail as if the system had
// no memory (the kernels then throw std::bad_alloc). 0 restores normal operation.
void set_scratch_alloc_failures(int64_t n) noexcept;
// True (and counts one failure down) while failures are pending.
bool scratch_alloc_should_fail() noexcept;

// The name under which a successful call of kinds 1 to 21 is recorded ("ind_sma", ...); null for
// other kinds.
const char* job_kind_name(int32_t kind) noexcept;

}  // namespace krind
