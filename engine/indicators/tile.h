// The tile frame of the tiled indicator kernels (kernel sources only: compiled per build).
//
// A tile is 4 slots of KR_LANES series each (4, 16 or 32 series). Series index i of a tile
// (0 <= i < kTileSeries) sits in slot i / KR_LANES, lane i % KR_LANES; lane_series[i] names its
// series, the slots past the range's end repeating the range's last series. Bars go in blocks
// of block_bars() bars (KR_IND_BT).
//
//  - Tile buffer: one quantity of the tile over one block, bar-major: bar j of slot k is the
//    lane vector at doubles (4 j + k) * KR_LANES (tile_at / tile_put). Scalar build: element
//    4 j + k, one double per slot.
//  - Column buffer: one int64 quantity per series over one block: series i's values at
//    [i * block_bars(), i * block_bars() + cnt).
//  - TileScratch: regions of 512 * block_bars() bytes, 64-byte aligned; each region holds one
//    tile buffer or one column buffer in every build.
//  - Running tick maximum (tick_peak): one double per thread and build, in the thread's TlsSlot
//    taken by init_tick_slot at load time; reset at the start of each tile, raised by the
//    gathers, tested by range_test at the end of the tile.
//
// Walk of a kernel: TileScratch; for each tile (s = first; s < end; s += kTileSeries):
// set_lane_series, tick_peak_reset, per-tile constants and state, blocks (gather, step bar by
// bar, tile_store_column for each output), range_test(job). After the last tile: store_fence().
#pragma once

#include <cstdint>
#include <cstring>

#include "indicators/dd.h"
#include "indicators/exact.h"
#include "indicators/job.h"
#include "runtime/simd.h"

#if !defined(KR_NS) || !defined(KR_LANES)
#error "tile.h belongs to kernel sources compiled with kr_add_kernels"
#endif

namespace krind::KR_NS {

using kr::KR_NS::Md;
using kr::KR_NS::Vd;
using kr::KR_NS::Vi;
using DD = DoubleDoubleT<Vd>;

inline constexpr int kSlots = 4;
inline constexpr int kTileSeries = 4 * KR_LANES;
inline constexpr int64_t kRegionBytesPerBar = 512;

// ---- tile settings (read once per build from KR_IND_BT, KR_IND_NT, KR_IND_PF) ----

void read_tile_settings() noexcept;
int32_t block_bars() noexcept;   // 16..2048, a multiple of 16; default 1024
int32_t nontemporal() noexcept;  // 0 or 1: streaming stores of the outputs (vector builds)
int32_t prefetch() noexcept;     // 0 or 1: prefetch the next block of every column read

// ---- the running tick maximum ----

// The calling thread's cell (created holding 0.0 when absent; throws std::bad_alloc).
double* tick_peak_cell();
inline void tick_peak_reset() { *tick_peak_cell() = 0.0; }
inline void tick_peak_raise(double h) {
  double* c = tick_peak_cell();
  if (h > *c) *c = h;
}
// The per-thread slot index of this build, taken once when the library is loaded.
int32_t tick_peak_slot() noexcept;

// Stores 1 into the job's error flag (relaxed atomic: several tasks may store at once).
inline void raise_error(const Job* job) {
  if (job->error != nullptr) __atomic_store_n(job->error, 1, __ATOMIC_RELAXED);
}

// End-of-tile test: when check_product and error are set, a running maximum p >= 2^46, or
// product_window > 0 and (double)product_window * p >= 2^53, raises the error flag.
void range_test(const Job* job);

// ---- lanes, buffers, scratch ----

// lane[i] = s + min(i, r - 1) with r = min(end - s, kTileSeries) real series.
inline void set_lane_series(int64_t* lane, int64_t s, int64_t end) {
  const int64_t r = end - s < kTileSeries ? end - s : kTileSeries;
  for (int i = 0; i < kTileSeries; ++i) lane[i] = s + (i < r ? i : r - 1);
}

inline Vd tile_at(const double* tile, int64_t j, int k) { return Vd::load(tile + (4 * j + k) * KR_LANES); }
inline void tile_put(double* tile, int64_t j, int k, Vd v) { v.store(tile + (4 * j + k) * KR_LANES); }

// 64-byte aligned scratch of `regions` regions of 512 * block_bars() bytes, released on scope
// exit. Throws std::bad_alloc when the memory cannot be had.
class TileScratch {
 public:
  explicit TileScratch(int regions);
  ~TileScratch();
  TileScratch(const TileScratch&) = delete;
  TileScratch& operator=(const TileScratch&) = delete;
  double* tile(int region) const { return reinterpret_cast<double*>(base_ + region * region_bytes_); }
  int64_t* columns(int region) const { return reinterpret_cast<int64_t*>(base_ + region * region_bytes_); }

 private:
  unsigned char* base_ = nullptr;
  int64_t region_bytes_ = 0;
};

// 64-byte aligned buffer of `bytes` bytes for a kernel's own scratch (rings, block areas),
// released on scope exit. Throws std::bad_alloc.
class KernelBuffer {
 public:
  explicit KernelBuffer(int64_t bytes);
  ~KernelBuffer();
  KernelBuffer(const KernelBuffer&) = delete;
  KernelBuffer& operator=(const KernelBuffer&) = delete;
  template <class T>
  T* as() const {
    return reinterpret_cast<T*>(p_);
  }

 private:
  void* p_ = nullptr;
};

// ---- tile helpers ----

// Bars [start, start + cnt) of the tile's series of column (series lane[i] at column +
// lane[i] * nbar) into a tile buffer, each int64 converted to double; then raises tick_peak to
// the largest magnitude among the converted values (0.0 when cnt <= 0).
void tile_load_column(const int64_t* column, int64_t nbar, const int64_t* lane, int64_t start, int32_t cnt,
                      double* tile);
// A column buffer into a tile buffer (int64 to double); tick_peak untouched.
void tile_gather(const int64_t* columns, int32_t cnt, double* tile);
// One series (pointers at its bar 0): out[i] for bar c = start + i: 0 at c = 0, else
// max(|high[c] - close[c-1]|, |low[c] - close[c-1]|, high[c] - low[c]) in wrapping int64
// arithmetic; raises tick_peak to the largest |high|, |low|, |close| of the block's bars.
void true_range_tile(const int64_t* high, const int64_t* low, const int64_t* close, int64_t start, int32_t cnt,
                     int64_t* out);
// One series: up = high[c] - high[c-1], down = low[c-1] - low[c] (0 and 0 at c = 0);
// plus = up when up > 0 and up > down else 0; minus = down when down > 0 and down > up else 0;
// raises tick_peak to the largest |high|, |low| of the block's bars.
void directional_move_tile(const int64_t* high, const int64_t* low, int64_t start, int32_t cnt, int64_t* plus,
                           int64_t* minus);
// For every series of the tile: directional_move_tile into plus_cols/minus_cols and
// true_range_tile into tr_cols (series i at + i * block_bars()); then tile_gather of the three.
void hlc_tile(const int64_t* high, const int64_t* low, const int64_t* close, int64_t nbar, const int64_t* lane,
              int64_t start, int32_t cnt, double* plus_tile, double* minus_tile, double* tr_tile, int64_t* plus_cols,
              int64_t* minus_cols, int64_t* tr_cols);
// Write-back of one output tile to its column (nothing when out is null): out[lane[i] * nbar +
// start + j] for every series i and j < cnt. Streaming stores where aligned when nontemporal()
// is set (vector builds).
void tile_store_column(double* out, int64_t nbar, const int64_t* lane, int64_t start, int32_t cnt,
                       const double* tile);
// Store fence after the last tile of a kernel (orders streaming stores; no-op in the scalar build).
void store_fence() noexcept;

// ---- scans ----

// Smallest and largest of n ticks (n >= 1).
inline void block_minmax(const int64_t* x, int64_t n, int64_t* lo, int64_t* hi) {
  int64_t mn = x[0], mx = x[0];
  int64_t i = 0;
#if KR_LANES > 1
  if (n >= KR_LANES) {
    Vi vmn = Vi::load(x), vmx = vmn;
    for (i = KR_LANES; i + KR_LANES <= n; i += KR_LANES) {
      const Vi v = Vi::load(x + i);
      vmn = kr::KR_NS::select(v < vmn, v, vmn);
      vmx = kr::KR_NS::select(v > vmx, v, vmx);
    }
    for (int l = 0; l < KR_LANES; ++l) {
      mn = vmn.lane(l) < mn ? vmn.lane(l) : mn;
      mx = vmx.lane(l) > mx ? vmx.lane(l) : mx;
    }
  }
#endif
  for (; i < n; ++i) {
    mn = x[i] < mn ? x[i] : mn;
    mx = x[i] > mx ? x[i] : mx;
  }
  *lo = mn;
  *hi = mx;
}

// max |x[i] - base| over n ticks (0 when n <= 0), from the extremes: exact whenever the
// differences do not wrap (every tick below 2^46 in magnitude); otherwise some value that the
// tick limit refuses anyway. base 0 gives the largest magnitude (INT64_MIN counts as 2^63).
inline uint64_t block_max_mag(const int64_t* x, int64_t n, int64_t base) {
  if (n <= 0) return 0;
  int64_t lo, hi;
  block_minmax(x, n, &lo, &hi);
  const uint64_t a = tick_magnitude(tick_sub(lo, base)), b = tick_magnitude(tick_sub(hi, base));
  return a > b ? a : b;
}

// ---- shared numerics of the tiled kernels ----

// Before a reciprocal of a decaying average: when |den.hi| < 2^-960 (a long flat stretch), scale
// both operands by 2^960, exactly, so that 1 / den.hi cannot overflow. Lanes at or above the
// threshold are multiplied by 1 and keep their bits.
inline void scale_tiny_ratio(DD& num, DD& den) {
  const Vd tiny(0x1p-960);
  const Md m = abs(den.hi) < tiny;
  const Vd f = select(m, Vd(0x1p960), Vd(1.0));
  num.hi = num.hi * f;
  num.lo = num.lo * f;
  den.hi = den.hi * f;
  den.lo = den.lo * f;
}

// inv_scale: the double-double 1 / scale, kdd_div((1, 0), (scale, 0)).
inline DD inv_scale_of(int64_t scale) {
  return kdd_div(DD{Vd(1.0), Vd(0.0)}, DD{Vd(static_cast<double>(scale)), Vd(0.0)});
}

}  // namespace krind::KR_NS
