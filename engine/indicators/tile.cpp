// The tile frame, one copy per instruction-set build.
#include "indicators/tile.h"

#include <atomic>
#include <cstdlib>
#include <new>

#include "indicators/kernels.h"
#include "runtime/tls.h"

namespace krind::KR_NS {

namespace {

// Stored nontemporal, prefetch, then block_bars last: a nonzero block_bars means all are set.
std::atomic<int32_t> g_block_bars{0};
std::atomic<int32_t> g_nontemporal{0};
std::atomic<int32_t> g_prefetch{0};

// This is a constant initializer, so it is in place before the object below runs its constructor
// and cannot overwrite the slot taken there.
int32_t g_tick_slot = -1;

// Takes this build's per-thread slot while the library is loaded.
void init_tick_slot() noexcept { g_tick_slot = kr::tls_slot_new(); }
struct TickSlotInit {
  TickSlotInit() noexcept { init_tick_slot(); }
} g_tick_slot_init;

inline void prefetch_after(const void* block, int32_t cnt, size_t elem) {
  // The lines that follow the block, as many as the block spanned; a hint reads nothing.
  const uintptr_t start = reinterpret_cast<uintptr_t>(block) + static_cast<uintptr_t>(cnt) * elem;
  // The size is rounded up to whole 64-byte lines: 100 elements of 8 bytes are 800 bytes, which
  // become 832, or 13 prefetches.
  const uintptr_t bytes = (static_cast<uintptr_t>(cnt) * elem + 63) & ~static_cast<uintptr_t>(63);
  for (uintptr_t off = 0; off < bytes; off += 64) __builtin_prefetch(reinterpret_cast<const void*>(start + off), 0, 1);
}

}  // namespace

// Several threads may get past the first test and parse the environment at once; with an unchanged
// environment they store the same values. The parsed bar count must be nonzero, because zero means
// that nothing has been read yet.
void read_tile_settings() noexcept {
  if (g_block_bars.load(std::memory_order_acquire) != 0) return;
  const int32_t bt = parse_block_bars(std::getenv("KR_IND_BT"));
  const int32_t nt = parse_flag(std::getenv("KR_IND_NT"));
  const int32_t pf = parse_flag(std::getenv("KR_IND_PF"));
  g_nontemporal.store(nt, std::memory_order_relaxed);
  g_prefetch.store(pf, std::memory_order_relaxed);
  // This release store pairs with the acquire loads of the same variable: whoever sees a nonzero
  // count also sees both flags.
  g_block_bars.store(bt, std::memory_order_release);
}

int32_t block_bars() noexcept {
  int32_t v = g_block_bars.load(std::memory_order_acquire);
  if (v == 0) {
    read_tile_settings();
    v = g_block_bars.load(std::memory_order_acquire);
  }
  return v;
}
int32_t nontemporal() noexcept {
  (void)block_bars();
  // The relaxed load is enough because block_bars() has just done the acquire load, or the stores
  // themselves, on this thread.
  return g_nontemporal.load(std::memory_order_relaxed);
}
int32_t prefetch() noexcept {
  (void)block_bars();
  return g_prefetch.load(std::memory_order_relaxed);
}

int32_t tick_peak_slot() noexcept { return g_tick_slot; }

// Returns this thread's running peak of tick magnitudes and creates it at zero on first use. If
// the allocation throws, the slot stays empty and a later call can try again.
double* tick_peak_cell() {
  kr::TlsSlot* block = kr::tls_block(true);
  kr::TlsSlot& slot = block[g_tick_slot];
  if (slot.data == nullptr) {
    double* cell = static_cast<double*>(::operator new(sizeof(double)));
    *cell = 0.0;
    slot.dtor = &free_slot_value;
    slot.data = cell;
  }
  return static_cast<double*>(slot.data);
}

// Checks the peak that the tile loaders left on the calling thread, so it has to run on the thread
// that loaded the tiles. A thread without a cell has recorded nothing and passes.
void range_test(const Job* job) {
  if (job->check_product == 0 || job->error == nullptr) return;
  kr::TlsSlot* block = kr::tls_block(true);
  if (block[g_tick_slot].data == nullptr) {
    (void)tick_peak_cell();
    return;
  }
  const double p = *static_cast<double*>(block[g_tick_slot].data);
  // The fixed limit is 2^46. A sum over a window must also stay below 2^53, which is the tighter
  // rule for windows above 128 bars: a window of 256 lowers the limit to 2^45.
  if (p >= 0x1p46) {
    raise_error(job);
  } else if (job->product_window > 0 && static_cast<double>(job->product_window) * p >= 0x1p53) {
    raise_error(job);
  }
}

TileScratch::TileScratch(int regions) {
  // The region size follows the block size in force, so a tile of up to block_bars() bars fits.
  region_bytes_ = kRegionBytesPerBar * block_bars();
  int64_t bytes = region_bytes_ * regions;
  if (bytes < 64) bytes = 64;
  void* p = nullptr;
  // posix_memalign reports failure by its return code and does not throw, so the failure is turned
  // into bad_alloc here. Its memory goes back through std::free in the destructor.
  if (scratch_alloc_should_fail() || posix_memalign(&p, 64, static_cast<size_t>(bytes)) != 0) throw std::bad_alloc();
  base_ = static_cast<unsigned char*>(p);
}
TileScratch::~TileScratch() { std::free(base_); }

KernelBuffer::KernelBuffer(int64_t bytes) {
  if (bytes < 64) bytes = 64;
  if (scratch_alloc_should_fail() || posix_memalign(&p_, 64, static_cast<size_t>(bytes)) != 0) {
    p_ = nullptr;
    throw std::bad_alloc();
  }
}
KernelBuffer::~KernelBuffer() { std::free(p_); }

#if KR_LANES == 4
// 4 x 4 transpose: rows r[l] (4 bars of lane l) to columns c[m] (bar m of lanes 0..3), and back.
inline void transpose4(__m256d r0, __m256d r1, __m256d r2, __m256d r3, __m256d* c) {
  // The unpack steps pair rows within each 128-bit half: t0 holds r0[0], r1[0], r0[2], r1[2]. The
  // permutes then join matching halves, so c[0] becomes element 0 of all four rows.
  const __m256d t0 = _mm256_unpacklo_pd(r0, r1), t1 = _mm256_unpackhi_pd(r0, r1);
  const __m256d t2 = _mm256_unpacklo_pd(r2, r3), t3 = _mm256_unpackhi_pd(r2, r3);
  c[0] = _mm256_permute2f128_pd(t0, t2, 0x20);
  c[1] = _mm256_permute2f128_pd(t1, t3, 0x20);
  c[2] = _mm256_permute2f128_pd(t0, t2, 0x31);
  c[3] = _mm256_permute2f128_pd(t1, t3, 0x31);
}
#endif

// Converts cnt bars of the tile's series to doubles and interleaves them: bar j, slot k, lane l
// lands at (4 * j + k) * KR_LANES + l. It also raises the thread's peak, which range_test reads
// later.
void tile_load_column(const int64_t* column, int64_t nbar, const int64_t* lane, int64_t start, int32_t cnt,
                      double* tile) {
  const bool pf = prefetch() != 0;
  // The largest magnitude is taken from the converted values while they are in registers (a
  // maximum of the same doubles, whatever the order).
  Vd m(0.0);
#if KR_LANES == 4
  // Four bars of the slot's four series at a time: exact conversion by the 1.5 * 2^52 shift when
  // every tick of the group lies within 2^51 (the plain conversion otherwise), then a transpose.
  for (int k = 0; k < kSlots; ++k) {
    const int64_t* src[4];
    for (int l = 0; l < 4; ++l) src[l] = column + lane[4 * k + l] * nbar + start;
    int32_t j = 0;
    for (; j + 4 <= cnt; j += 4) {
      Vi r[4];
      Md bad = kr::KR_NS::mask_first(0);
      for (int l = 0; l < 4; ++l) {
        r[l] = Vi::load(src[l] + j);
        // Adding 2^51 moves the range -2^51 to 2^51 onto 0 to 2^52, so two compares test both
        // ends. A huge positive tick wraps to a negative number and is caught by the second one.
        const Vi u = r[l] + Vi(INT64_C(1) << 51);
        bad = bad | (u > Vi(INT64_C(1) << 52)) | (u < Vi(INT64_C(0)));
      }
      if (kr::KR_NS::any(bad)) {
        // One tick out of range sends all sixteen values of the group through the scalar
        // conversion, which handles the full 64-bit range.
        for (int mm = 0; mm < 4; ++mm)
          for (int l = 0; l < 4; ++l) tile[(4 * (j + mm) + k) * 4 + l] = static_cast<double>(src[l][j + mm]);
        for (int mm = 0; mm < 4; ++mm) m = max(m, abs(Vd::load(tile + (4 * (j + mm) + k) * 4)));
        continue;
      }
      Vd d[4];
      for (int l = 0; l < 4; ++l) {
        d[l] = kr::KR_NS::to_double(r[l]);
        m = max(m, abs(d[l]));
      }
      __m256d c[4];
      transpose4(d[0].v, d[1].v, d[2].v, d[3].v, c);
      for (int mm = 0; mm < 4; ++mm) _mm256_store_pd(tile + (4 * (j + mm) + k) * 4, c[mm]);
    }
    // Up to three bars are left when cnt is not a multiple of four; they join the peak as well.
    for (; j < cnt; ++j) {
      for (int l = 0; l < 4; ++l) tile[(4 * j + k) * 4 + l] = static_cast<double>(src[l][j]);
      m = max(m, abs(Vd::load(tile + (4 * j + k) * 4)));
    }
    if (pf)
      for (int l = 0; l < 4; ++l) prefetch_after(src[l], cnt, sizeof(int64_t));
  }
#else
  for (int i = 0; i < kTileSeries; ++i) {
    const int64_t* src = column + lane[i] * nbar + start;
    double* dst = tile + (i / KR_LANES) * KR_LANES + (i % KR_LANES);
    for (int32_t j = 0; j < cnt; ++j) dst[static_cast<int64_t>(4 * KR_LANES) * j] = static_cast<double>(src[j]);
    if (pf) prefetch_after(src, cnt, sizeof(int64_t));
  }
  // A bar fills four vectors, so 4 * cnt loads cover the whole tile.
  for (int64_t v = 0; v < 4 * static_cast<int64_t>(cnt); ++v) m = max(m, abs(Vd::load(tile + v * KR_LANES)));
#endif
  double h = 0.0;
  for (int l = 0; l < KR_LANES; ++l) h = m.lane(l) > h ? m.lane(l) : h;
  tick_peak_raise(h);
}

// Interleaves columns that lie block_bars() entries apart, the same spacing hlc_tile writes them
// with. It leaves the peak alone, since the price loops have already recorded it.
void tile_gather(const int64_t* columns, int32_t cnt, double* tile) {
  const bool pf = prefetch() != 0;
  const int64_t bb = block_bars();
  for (int i = 0; i < kTileSeries; ++i) {
    const int64_t* src = columns + i * bb;
    double* dst = tile + (i / KR_LANES) * KR_LANES + (i % KR_LANES);
    for (int32_t j = 0; j < cnt; ++j) dst[static_cast<int64_t>(4 * KR_LANES) * j] = static_cast<double>(src[j]);
    if (pf) prefetch_after(src, cnt, sizeof(int64_t));
  }
}

// Reads the full columns, so the first bar of a later tile still finds the close before it. Only
// bar 0 of the series has none and gets 0. High 105, low 101 and previous close 98 give 7, 3 and
// 4, so the range is 7.
void true_range_tile(const int64_t* high, const int64_t* low, const int64_t* close, int64_t start, int32_t cnt,
                     int64_t* out) {
  uint64_t peak = 0;
  for (int32_t j = 0; j < cnt; ++j) {
    const int64_t c = start + j;
    const int64_t h = high[c], l = low[c];
    if (c == 0) {
      out[j] = 0;
    } else {
      const int64_t pc = close[c - 1];
      const int64_t a = static_cast<int64_t>(tick_magnitude(tick_sub(h, pc)));
      const int64_t b = static_cast<int64_t>(tick_magnitude(tick_sub(l, pc)));
      const int64_t d = tick_sub(h, l);
      int64_t t = a > b ? a : b;
      out[j] = d > t ? d : t;
    }
    // The peak is taken from the prices themselves and not from the ranges, which can be small
    // even when the prices are large.
    uint64_t m = tick_magnitude(h);
    const uint64_t ml = tick_magnitude(l), mc = tick_magnitude(close[c]);
    if (ml > m) m = ml;
    if (mc > m) m = mc;
    if (m > peak) peak = m;
  }
  tick_peak_raise(static_cast<double>(peak));
}

void directional_move_tile(const int64_t* high, const int64_t* low, int64_t start, int32_t cnt, int64_t* plus,
                           int64_t* minus) {
  uint64_t peak = 0;
  for (int32_t j = 0; j < cnt; ++j) {
    const int64_t c = start + j;
    // Bar 0 is compared with itself, so both its moves are 0 without a separate branch.
    const int64_t p = c > 0 ? c - 1 : 0;
    const int64_t up = tick_sub(high[c], high[p]);
    const int64_t down = tick_sub(low[p], low[c]);
    plus[j] = (up > down && up > 0) ? up : 0;
    minus[j] = (down > up && down > 0) ? down : 0;
    uint64_t m = tick_magnitude(high[c]);
    const uint64_t ml = tick_magnitude(low[c]);
    if (ml > m) m = ml;
    if (m > peak) peak = m;
  }
  tick_peak_raise(static_cast<double>(peak));
}

// Builds the three integer columns of each series first and interleaves them afterwards. Each
// scratch array needs kTileSeries * block_bars() entries, and cnt must not exceed block_bars(), or
// one series would run into the next.
void hlc_tile(const int64_t* high, const int64_t* low, const int64_t* close, int64_t nbar, const int64_t* lane,
              int64_t start, int32_t cnt, double* plus_tile, double* minus_tile, double* tr_tile, int64_t* plus_cols,
              int64_t* minus_cols, int64_t* tr_cols) {
  const int64_t bb = block_bars();
  for (int i = 0; i < kTileSeries; ++i) {
    const int64_t s = lane[i] * nbar;
    directional_move_tile(high + s, low + s, start, cnt, plus_cols + i * bb, minus_cols + i * bb);
    true_range_tile(high + s, low + s, close + s, start, cnt, tr_cols + i * bb);
  }
  tile_gather(plus_cols, cnt, plus_tile);
  tile_gather(minus_cols, cnt, minus_tile);
  tile_gather(tr_cols, cnt, tr_tile);
}

// Undoes the interleaving of tile_load_column. A null out means the caller does not want this
// output. When nontemporal() is set, store_fence() has to follow before another thread relies on
// the results.
void tile_store_column(double* out, int64_t nbar, const int64_t* lane, int64_t start, int32_t cnt,
                       const double* tile) {
  if (out == nullptr) return;
#if KR_LANES == 4
  // Four bars of a slot at a time, transposed into four bars of each of its series; streaming
  // stores where the destination is 32-byte aligned when nontemporal() is set.
  const bool nt = nontemporal() != 0;
  for (int k = 0; k < kSlots; ++k) {
    double* dst[4];
    bool aligned[4];
    for (int l = 0; l < 4; ++l) {
      dst[l] = out + lane[4 * k + l] * nbar + start;
      // One test per column is enough, because each step moves on by four doubles, which is 32
      // bytes.
      aligned[l] = nt && (reinterpret_cast<uintptr_t>(dst[l]) % 32) == 0;
    }
    int32_t j = 0;
    for (; j + 4 <= cnt; j += 4) {
      __m256d r[4];
      transpose4(_mm256_load_pd(tile + (4 * j + k) * 4), _mm256_load_pd(tile + (4 * (j + 1) + k) * 4),
                 _mm256_load_pd(tile + (4 * (j + 2) + k) * 4), _mm256_load_pd(tile + (4 * (j + 3) + k) * 4), r);
      for (int l = 0; l < 4; ++l) {
        if (aligned[l]) {
          _mm256_stream_pd(dst[l] + j, r[l]);
        } else {
          _mm256_storeu_pd(dst[l] + j, r[l]);
        }
      }
    }
    for (; j < cnt; ++j)
      for (int l = 0; l < 4; ++l) dst[l][j] = tile[(4 * j + k) * 4 + l];
  }
  return;
#else
  constexpr int64_t stride = 4 * KR_LANES;
#if KR_LANES > 1
  if (nontemporal() != 0) {
    // The shift by 5 multiplies by 32, which equals the stride for eight lanes.
    const Vi idx = kr::KR_NS::shl<5>(kr::KR_NS::lane_index());  // lane l -> l * stride
    for (int i = 0; i < kTileSeries; ++i) {
      double* dst = out + lane[i] * nbar + start;
      const double* src = tile + (i / KR_LANES) * KR_LANES + (i % KR_LANES);
      int64_t j = 0;
      // Plain stores run until the destination reaches a vector boundary, which streaming stores
      // require; another plain loop writes the bars left over at the end.
      for (; j < cnt && (reinterpret_cast<uintptr_t>(dst + j) % (8 * KR_LANES)) != 0; ++j) dst[j] = src[stride * j];
      for (; j + KR_LANES <= cnt; j += KR_LANES) kr::KR_NS::gather(src + stride * j, idx).store_stream(dst + j);
      for (; j < cnt; ++j) dst[j] = src[stride * j];
    }
    return;
  }
#endif
  for (int i = 0; i < kTileSeries; ++i) {
    double* dst = out + lane[i] * nbar + start;
    const double* src = tile + (i / KR_LANES) * KR_LANES + (i % KR_LANES);
    for (int32_t j = 0; j < cnt; ++j) dst[j] = src[stride * j];
  }
#endif
}

void store_fence() noexcept {
#if KR_LANES > 1
  // Streaming stores are weakly ordered, so without this fence another thread could see a
  // completion flag before the data.
  _mm_sfence();
#endif
}

}  // namespace krind::KR_NS
