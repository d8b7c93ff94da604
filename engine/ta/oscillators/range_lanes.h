// Several series of a range oscillator at once, one series per lane: each series' window
// extremes by blocks (the values range_batch's trackers hold), two exact terms of them per bar,
// then the entry's serial averages in lanes, each lane running the record's operations in the
// record's order, so every series gets its one-series bits while the averages of up to 16
// series overlap. Kernel sources only.
#pragma once

#include <cstring>

#include "ta/cores/lane_smoothing.h"
#include "ta/cores/ma_cores.h"
#include "ta/oscillators/fastk.h"
#include "ta/include/ta_block_cells.h"
#include "ta/include/ta_lanes.h"

#ifndef KR_NS
#error "range_lanes.h is for kernel sources"
#endif


namespace kr::ta::KR_NS {

using RangeV = kr::KR_NS::Vd;
using RangeVDd = krind::KR_NS::DoubleDoubleT<RangeV>;

// f(record) on a record of S initialised for the call's parameters, then released: for a
// group's constants. False when the init or f fails.
template <class S, int NOut, class F>
bool with_record(const TaParams* p, int64_t scale, F&& f) noexcept {
  S st;
  std::memset(static_cast<void*>(&st), 0, sizeof(st));
  const bool ok = st.init(p, scale) && f(st);
  TaRecordSlots<S, NOut>::release(&st);
  return ok;
}

// The group's first half: checks the columns, parks each series' two terms from the window's
// extremes in its first two output columns until the lanes replace them, a block of bars at a
// time (range_extreme_blocks): terms(x, close, m, a, b) for the block's m bars and extremes x,
// and puts NaN in the NOut outputs' warm-up. With bad_ticks each series' high, low and close
// are checked just before its terms; a series with a tick of 2^46 or more is reported there and
// its lane runs on zeros. False (nothing promised) when a column is missing or an allocation
// fails.
template <int NOut, class Terms>
bool range_lanes_park(const TaColumns* cols, int32_t ns, int32_t period, int64_t nbar, uint32_t* bad_ticks,
                      Terms&& terms) noexcept {
  static_assert(NOut >= 2 && NOut <= 3, "the terms wait in two outputs");
  if (ns < 1 || ns > kTaGroupMax || nbar < 1 || period < 1) return false;
  for (int32_t s = 0; s < ns; ++s) {
    const TaColumns& c = cols[s];
    bool ok = c.high != nullptr && c.low != nullptr && c.close != nullptr;
    for (int k = 0; k < NOut; ++k) ok = ok && c.out[k] != nullptr;
    if (!ok) return false;
  }
  uint32_t bad = 0;
  for (int32_t s = 0; s < ns; ++s) {
    const TaColumns& c = cols[s];
    double *a = c.out[0], *b = c.out[1];
    // Checked just before the extremes read the same columns, which are then still in cache.
    if (bad_ticks != nullptr && ta_hlc_bad_series(&c, 1, nbar) != 0) {
      bad |= uint32_t{1} << s;
      for (int64_t t = 0; t < nbar; ++t) a[t] = b[t] = 0.0;
      continue;
    }
    const int64_t *high = c.high, *low = c.low, *close = c.close;
    const bool ok = range_extreme_blocks(high, low, nbar, period, [&](int64_t b0, int64_t m, const RangeBlock& x) {
      terms(x, close + b0, m, a + b0, b + b0);
    });
    if (!ok) return false;
  }
  for (int32_t s = 0; s < ns; ++s) {
    ta_zero_further_outputs(&cols[s], NOut, nbar);
    for (int64_t t = 0; t < nbar && t < period - 1; ++t)
      for (int k = 0; k < NOut; ++k) cols[s].out[k][t] = kNaN;
  }
  if (bad_ticks != nullptr) *bad_ticks |= bad;
  return true;
}

// The group's second half, after range_lanes_park: a block of bars at a time, the parked terms
// gathered into cells (bar i of the block, series s at [i w + s], w the lanes of the vectors
// that hold the ns series; the padding lanes stay zero), bar(row, u, cells) for each bar of the
// block (row = i w, u counted from bar period - 1), which replaces cells[k] with output k, and
// the NOut outputs written back.
template <int NOut, class Bar>
void range_lanes_blocks(const TaColumns* cols, int32_t ns, int32_t period, int64_t nbar, Bar&& bar) noexcept {
  constexpr int L = kr::KR_NS::kLanes;
  const int64_t w = int64_t{(ns + L - 1) / L} * L;
  constexpr int64_t kBlock = 32, kCells = kBlock * kTaGroupMax;
  alignas(64) double cells[NOut][kCells] = {};
  double* rows[NOut];
  for (int k = 0; k < NOut; ++k) rows[k] = cells[k];
  for (int64_t b0 = period - 1; b0 < nbar; b0 += kBlock) {
    const int64_t m = nbar - b0 < kBlock ? nbar - b0 : kBlock;
    double* series[kTaGroupMax];
    for (int k = 0; k < 2; ++k) {
      for (int32_t s = 0; s < ns; ++s) series[s] = cols[s].out[k] + b0;
      block_rows_to_cells(series, ns, m, w, cells[k]);
    }
    for (int64_t i = 0; i < m; ++i) bar(i * w, b0 + i - (period - 1), rows);
    for (int k = 0; k < NOut; ++k) {
      for (int32_t s = 0; s < ns; ++s) series[s] = cols[s].out[k] + b0;
      block_cells_to_rows(cells[k], w, ns, m, series);
    }
  }
}

// Up to 16 series (range_lanes_park, then range_lanes_blocks); lanes(j, u, a, b, out): vector j's
// step on the bar u of the full windows (u = 0 at bar period - 1), writing the NOut outputs (NaN
// where the record gives NaN). Lanes beyond the last series run on zeros and are never stored.
template <int NOut, class Terms, class Lanes>
bool range_lanes_group(const TaColumns* cols, int32_t ns, int32_t period, int64_t nbar, uint32_t* bad_ticks,
                       Terms&& terms, Lanes&& lanes) noexcept {
  using V = RangeV;
  constexpr int L = kr::KR_NS::kLanes;
  if (!range_lanes_park<NOut>(cols, ns, period, nbar, bad_ticks, terms)) return false;
  const int nv = (ns + L - 1) / L;
  range_lanes_blocks<NOut>(cols, ns, period, nbar, [&](int64_t row, int64_t u, double* const* cells) {
    for (int j = 0; j < nv; ++j) {
      const int64_t at = row + j * L;
      V out[NOut];
      lanes(j, u, V::load(cells[0] + at), V::load(cells[1] + at), out);
      for (int k = 0; k < NOut; ++k) out[k].store(cells[k] + at);
    }
  });
  return true;
}

}  // namespace kr::ta::KR_NS

