// The state behind an indicator stream and the per-series records of its seventeen kinds.
//
// A state keeps one record per series in `series` (and `series2` for the Keltner channel), each
// array 64-byte aligned, and the rings of the windowed kinds in up to three plain storage
// blocks; everything is allocated at creation, so an update allocates nothing.
#pragma once

#include <cstdint>

#include "numerics/double_double.h"

namespace krind {

using kr::DoubleDouble;
using kr::i128;
using kr::u128;

// Stream kinds (the job kinds of the indicator engine that have a stream).
enum StreamKind : int32_t {
  kStreamSma = 1,
  kStreamEma = 2,
  kStreamWma = 3,
  kStreamRollingVar = 4,
  kStreamBbands = 5,
  kStreamZscore = 6,
  kStreamRsi = 7,
  kStreamMacd = 8,
  kStreamStoch = 9,
  kStreamAtr = 10,
  kStreamAdx = 11,
  kStreamKeltner = 12,
  kStreamDonchian = 13,
  kStreamObv = 14,
  kStreamVwap = 15,
  kStreamCorrel = 16,
  kStreamRvClose = 17,
};

// Outputs per bar and series: 3 for kinds 4, 5, 8, 11, 12, 13; 2 for 9 and 16; 1 otherwise.
inline int32_t stream_nout(int32_t kind) {
  switch (kind) {
    case 4: case 5: case 8: case 11: case 12: case 13: return 3;
    case 9: case 16: return 2;
    default: return 1;
  }
}

struct IndicatorStreamState {
  int32_t kind;
  int64_t nseries;
  int64_t ngroups;  // lane groups of the build that made the state
  int64_t scale;
  int32_t ip[4];
  double dp[4];
  void* series;
  void* series2;
  void* store1;
  void* store2;
  void* store3;
  DoubleDouble inverse_scale;  // 1 / scale as the updates use it, formed once at creation
};

template <class T>
struct StreamRing {
  T* data;
  int32_t capacity;
  int32_t position;
};

// Replaces the entry at the position by v and returns the replaced one; the entry is read only
// once the ring has been filled, so unwritten storage is never used.
template <class T>
[[gnu::always_inline]] inline T ring_push(StreamRing<T>& r, T v) {
  const T old = r.data[r.position];
  r.data[r.position] = v;
  r.position = r.position + 1 == r.capacity ? 0 : r.position + 1;
  return old;
}

// Monotonic deque over the last `capacity` bars of one tick column; the two rings of a deque
// lie in the state's store1.
struct StreamDeque {
  int64_t* indices;
  int64_t* values;
  int32_t capacity;
  int32_t head;
  int32_t size;
};

struct SmaStreamSeries {
  StreamRing<int64_t> ring;  // deviations of the last w closes from the anchor
  int64_t anchor;            // the series' first close
  int64_t sum;
  int64_t count;
  int32_t w;
};

struct EmaStreamSeries {
  DoubleDouble value;  // ticks
  DoubleDouble alpha;  // 2 / (w + 1)
  DoubleDouble beta;   // (w - 1) / (w + 1), its own quotient
  double seed_sum;
  int64_t count;
  int32_t w;
};

struct WmaStreamSeries {
  StreamRing<int64_t> ring;
  int64_t anchor;
  int64_t sum;
  int64_t count;
  i128 wsum;  // weights 1 (oldest) to w (newest)
  int32_t w;
};

struct MomentStreamSeries {
  StreamRing<int64_t> ring;
  int64_t anchor;
  int64_t sum;
  int64_t count;
  i128 sqsum;
  int32_t w;
};

struct RsiStreamSeries {
  DoubleDouble avg_gain;
  DoubleDouble avg_loss;
  DoubleDouble alpha;  // 1 / w
  DoubleDouble beta;   // (w - 1) / w
  double prev_close;
  double gain_sum;
  double loss_sum;
  int64_t count;
  int32_t w;
};

struct MacdStreamSeries {
  DoubleDouble fast_ema;
  DoubleDouble slow_ema;
  DoubleDouble signal;
  DoubleDouble signal_sum;
  DoubleDouble alpha_fast, alpha_slow, alpha_signal;
  DoubleDouble beta_fast, beta_slow, beta_signal;
  double fast_sum;
  double slow_sum;
  int64_t count;
  int32_t fast_w;
  int32_t slow_w;
  int32_t signal_w;
};

struct StochStreamSeries {
  StreamDeque max_deque;
  StreamDeque min_deque;
  StreamRing<DoubleDouble> raw_k;
  StreamRing<DoubleDouble> slow_k;
  DoubleDouble inv_slowk;
  DoubleDouble inv_slowd;
  int64_t count;
  int32_t fastk;
  int32_t slowk;
  int32_t slowd;
};

struct AtrStreamSeries {
  DoubleDouble value;  // ticks
  DoubleDouble alpha;  // 1 / w
  DoubleDouble beta;   // (w - 1) / w
  double prev_close;
  double tr_sum;
  int64_t count;
  int32_t w;
};

struct AdxStreamSeries {
  DoubleDouble plus_dm;
  DoubleDouble minus_dm;
  DoubleDouble tr;
  DoubleDouble dx_sum;
  DoubleDouble adx;
  DoubleDouble inv_w;
  DoubleDouble beta;
  double prev_high;
  double prev_low;
  double prev_close;
  int64_t count;
  int32_t w;
  int32_t parts;
};

struct DonchianStreamSeries {
  StreamDeque max_deque;
  StreamDeque min_deque;
  int64_t count;
  int32_t w;
};

struct ObvStreamSeries {
  int64_t prev_close;
  int64_t obv;
  int64_t count;
};

struct VwapStreamSeries {
  StreamRing<int64_t> volume_ring;
  StreamRing<i128> pv_ring;
  i128 pv_sum;
  int64_t volume_sum;
  int64_t count;
  int32_t w;  // 0: one value per session
  int32_t key;
  uint8_t has_key;
};

struct CorrelStreamSeries {
  StreamRing<int64_t> x_ring;
  StreamRing<int64_t> y_ring;
  int64_t x_anchor;
  int64_t y_anchor;
  int64_t sum_x;
  int64_t sum_y;
  int64_t count;
  i128 sum_xx;
  i128 sum_yy;
  i128 sum_xy;
  int32_t w;
};

struct RvCloseStreamSeries {
  StreamRing<u128> ring;  // squared log returns, fixed point with 100 fraction bits
  DoubleDouble inv_w;
  int64_t prev_close;
  int64_t count;
  u128 sum_sq;
  int32_t w;
  int64_t undefined_until;  // bars before this one have a return of a non-positive close in the window
};

}  // namespace krind
