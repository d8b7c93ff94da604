// Kernel sets, their selection, the job runner's pool loop and the process-wide settings.
#include "indicators/job.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <new>

#include "indicators/kernels.h"
#include "runtime/cpu.h"
#include "runtime/kernel_set.h"
#include "runtime/pool.h"

namespace krind {

namespace {

// Ties each instruction-set build of the kernels to a constant table and turns a job into pool
// work. The CPU path, the job kind and, for two kinds, the processor vendor pick the table; its
// lane count then fixes the tile width, and one pool task per tile calls the table's run_jobs on
// its own range of series. The shared state is three relaxed atomics: two values settled on first
// use, where -1 means not settled yet, and a countdown of simulated allocation failures.
#define KRIND_SET(ns, name, lanes)                                                                    \
  IndicatorKernelSet {                                                                                \
    name, lanes, &ns::run_jobs, &ns::indicator_stream_new, &ns::indicator_stream_update,              \
        &ns::indicator_stream_free, &ns::quantize_ticks, &ns::max_abs_ticks                           \
  }

const IndicatorKernelSet kScalar = KRIND_SET(scalar, "scalar", 1);
const IndicatorKernelSet kAvx2 = KRIND_SET(avx2, "avx2x4", 4);
const IndicatorKernelSet kAvx512 = KRIND_SET(avx512, "avx512x8", 8);
const IndicatorKernelSet kEmu8 = KRIND_SET(emu8, "emu8x8", 8);

// Relaxed order is enough because no other data is published through these values; threads that
// race on the first use each derive the value and store it themselves.
std::atomic<int32_t> g_final_division{-1};
std::atomic<int32_t> g_vendor_amd{-1};
std::atomic<int64_t> g_alloc_failures{0};

// strtol's leading decimal number (leading blanks and a sign allowed; 0 without digits), its low
// 32 bits taken as a signed int.
int32_t leading_int32(const char* text) noexcept {
  // With a 64-bit long, "4294967296" (2^32) has low bits of zero and so counts as 0, like text
  // without digits.
  const long v = std::strtol(text, nullptr, 10);
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long>(v)));
}

}  // namespace

const IndicatorKernelSet* indicator_kernels_scalar() noexcept { return &kScalar; }
const IndicatorKernelSet* indicator_kernels_avx2() noexcept { return &kAvx2; }
const IndicatorKernelSet* indicator_kernels_avx512() noexcept { return &kAvx512; }
const IndicatorKernelSet* indicator_kernels_emu8() noexcept { return &kEmu8; }

int32_t parse_final_division(const char* text) noexcept {
  if (text == nullptr) return 1;
  return leading_int32(text) != 0 ? 1 : 0;
}

int32_t parse_block_bars(const char* text) noexcept {
  if (text == nullptr) return 1024;
  int32_t v = leading_int32(text);
  if (v > 2048) v = 2048;
  if (v < 16) v = 16;
  // Both clamps are multiples of 16, so rounding down cannot leave the range 16 to 2048: "100"
  // gives 96, "5" gives 16 and "5000" gives 2048.
  return v & ~15;
}

int32_t parse_flag(const char* text) noexcept {
  if (text == nullptr) return 0;
  return leading_int32(text) != 0 ? 1 : 0;
}

int32_t final_division_setting() noexcept {
  int32_t v = g_final_division.load(std::memory_order_relaxed);
  if (v < 0) {
    v = parse_final_division(std::getenv("KR_IND_FIN"));
    g_final_division.store(v, std::memory_order_relaxed);
  }
  return v;
}

const IndicatorKernelSet* select_kernel_set_by_name(const char* path, int32_t kind, bool amd) noexcept {
  if (path != nullptr && std::strncmp(path, "avx512", 6) == 0) {
    if ((kind == kJobSma || kind == kJobWma) && amd) return &kAvx2;
    return &kAvx512;
  }
  if (path != nullptr && std::strncmp(path, "avx2", 4) == 0) return &kAvx2;
  return &kScalar;
}

const IndicatorKernelSet* select_kernel_set(const kr::PricingKernelSet* path, int32_t kind) noexcept {
  if (path == nullptr) path = kr::current_cpu_path();
  if (path == &kr::kEmu8Set) return &kEmu8;  // the tests' 8-lane set, whatever the vendor
  const char* name = path->name;
  bool amd = false;
  // The vendor matters to these two kinds on the 8-lane path alone, so the CPU features are
  // consulted just there and the answer is cached.
  if ((kind == kJobSma || kind == kJobWma) && std::strncmp(name, "avx512", 6) == 0) {
    int32_t v = g_vendor_amd.load(std::memory_order_relaxed);
    if (v < 0) {
      v = kr::cpu_features().amd ? 1 : 0;
      g_vendor_amd.store(v, std::memory_order_relaxed);
    }
    amd = v == 1;
  }
  return select_kernel_set_by_name(name, kind, amd);
}

const IndicatorKernelSet* select_kernel_set(int32_t kind) noexcept {
  return select_kernel_set(kr::current_cpu_path(), kind);
}

void run(const Job& job, int max_threads, const kr::PricingKernelSet* path) {
  const IndicatorKernelSet* set = select_kernel_set(path, job.kind);
  const int64_t tile = 4 * static_cast<int64_t>(set->lanes);
  // A zero-area shape has nothing to compute; the task count is formed without overflow.
  if (job.nsym <= 0 || job.nbar <= 0) return;
  // Rounding up this way avoids nsym + tile - 1, which could overflow. With 8 lanes a tile is 32
  // series, so 70 series make 3 tasks, the last covering series 64 to 69.
  const int64_t tasks = job.nsym / tile + (job.nsym % tile != 0 ? 1 : 0);
  const RunJobsFn fn = set->run_jobs;
  // run_jobs is a weak symbol, so its entry is null when that build is not linked; the job then
  // ends with its outputs untouched.
  if (fn == nullptr) return;
  const Job* jp = &job;
  kr::pool().parallel_for(tasks, max_threads, [jp, fn, tile](int64_t k) {
    const int64_t first = k * tile;
    const int64_t end = jp->nsym - first > tile ? first + tile : jp->nsym;
    fn(jp, first, end);
  });
}

void run(const Job& job, int max_threads) { run(job, max_threads, kr::current_cpu_path()); }

void free_slot_value(void* p) noexcept {
  if (p != nullptr) ::operator delete(p);
}

void set_scratch_alloc_failures(int64_t n) noexcept { g_alloc_failures.store(n < 0 ? 0 : n, std::memory_order_relaxed); }

bool scratch_alloc_should_fail() noexcept {
  int64_t v = g_alloc_failures.load(std::memory_order_relaxed);
  while (v > 0) {
    // A failed exchange reloads v, so the loop retries with the fresh count until it takes one
    // failure or sees 0; two threads cannot take the same one.
    if (g_alloc_failures.compare_exchange_weak(v, v - 1, std::memory_order_relaxed)) return true;
  }
  return false;
}

const char* job_kind_name(int32_t kind) noexcept {
  static const char* const names[22] = {nullptr,          "ind_sma",     "ind_ema",      "ind_wma",
                                        "ind_rolling_var", "ind_bbands",  "ind_zscore",   "ind_rsi",
                                        "ind_macd",        "ind_stoch",   "ind_atr",      "ind_adx",
                                        "ind_keltner",     "ind_donchian", "ind_obv",     "ind_vwap",
                                        "ind_correl",      "ind_rv_close", "ind_twap",    "ind_realized",
                                        "ind_har",         "ind_iv_rank"};
  // Kinds from 40 up and negative kinds would index outside the 22 entries.
  if (kind < 1 || kind > 21) return nullptr;
  return names[kind];
}

}  // namespace krind
