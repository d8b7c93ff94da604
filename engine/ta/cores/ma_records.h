// Records of the moving-average cores shared by the technical-analysis groups. Plain data, the
// same layout in every build; the operations on them are compiled per build (ma_cores.h).
#pragma once

#include <cstdint>

#include "numerics/double_double.h"
#include "numerics/stream_blocks.h"
#include "ta/include/ta_dd_rings.h"

namespace kr::ta {

struct SmaRing {
  DdSumRing ring;
  int32_t period;
};

struct EmaState {
  DoubleDouble value;
  DoubleDouble alpha;            // 2/(n + 1)
  DoubleDouble one_minus_alpha;  // (n - 1)/(n + 1), its own quotient
  DoubleDouble seed_sum;
  int64_t count;
  int32_t period;
  DoubleDouble last;  // the last output
};

// Wilder smoothing: the EmaState layout with alpha 1/n and one_minus_alpha (n - 1)/n.
using RmaState = EmaState;

struct WmaState {
  DdBuffer slots;
  int32_t capacity;
  int32_t head;
  int64_t count;
  DoubleDouble weighted_sum;
  DoubleDouble sum;
  int32_t period;
  int32_t updates_since_resum;
  DoubleDouble divisor;  // n (n + 1)/2
};

struct T3State {
  EmaState ema[6];
  DoubleDouble c1, c2, c3, c4;
};

struct VidyaState {
  DdSumRing up;
  DdSumRing down;
  DoubleDouble alpha;
  DoubleDouble value;
  DoubleDouble prev;
  int64_t count;
  int32_t cmo_length;  // floor(0.75 n + 0.5)
};

// ---- the generic moving average ----

enum MaType : int32_t {
  kMaSma = 0,
  kMaEma = 1,
  kMaWma = 2,
  kMaDema = 3,
  kMaTema = 4,
  kMaTrima = 5,
  kMaKama = 6,
  kMaMama = 7,
  kMaT3 = 8,
  kMaHma = 9,
  kMaIdentity = 10,
  kMaDefault = 11,  // replaced by the parameter's default before any state sees it
  kMaZlema = 12,
  kMaRma = 13,
  kMaVidya = 14,
  kMaAlma = 15,
};

struct MaState {
  int32_t type;  // 10 once ma_init made it an identity
  int32_t period;
  int64_t count;
  int32_t lookback;
  void* sub;  // the kind's sub-state, null for the identity
};

struct DemaState {
  EmaState ema[2];
};
struct TemaState {
  EmaState ema[3];
};

struct TrimaState {
  SmaRing first;   // period t1
  SmaRing second;  // period t2
};

struct KamaState {
  DdRing prices;      // n + 1 inputs
  DdSumRing changes;  // |x - previous x| over n inputs
  DoubleDouble kama;
  DoubleDouble fast_minus_slow;  // 2/3 - 2/31
  DoubleDouble slow;             // 2/31
  DoubleDouble last_input;
  int64_t inputs;
  int32_t period;
};

struct HmaState {
  WmaState half;
  WmaState full;
  WmaState root;
};

struct ZlemaState {
  DdRing inputs;  // lag + 1 inputs
  EmaState ema;
  int32_t lag;  // floor((n - 1)/2)
};

struct AlmaState {
  DdRing inputs;
  DdBuffer weights;
  DoubleDouble weight_sum;
  int32_t period;
};

// floor(sqrt(n)) exactly, 0 for n <= 0.
int32_t isqrt_int32(int32_t n) noexcept;

// Leading bars without output of a moving average of the type and period.
int32_t ma_type_lookback(int32_t type, int32_t n) noexcept;

}  // namespace kr::ta
