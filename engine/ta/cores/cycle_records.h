// Records of the Hilbert-transform, MESA adaptive and Swiss Army Knife cores (plain data, the
// same in every build) and the two process-wide tables they read.
//
// The cores need the double-double sine, cosine and arctangent: their definitions are compiled
// when the build defines KR_TA_CYCLE_CORES as 1 (cores.cmake does when those functions are part
// of the tree).
#pragma once

#include <cstdint>

#include "numerics/double_double.h"
#include "numerics/stream_blocks.h"

#ifndef KR_TA_CYCLE_CORES
#define KR_TA_CYCLE_CORES 0
#endif

namespace kr::ta {

struct HilbertConstants {
  DoubleDouble outer_coef;     // 0.0962
  DoubleDouble inner_coef;     // 0.5769
  DoubleDouble period_gain;    // 0.075
  DoubleDouble period_offset;  // 0.54
  DoubleDouble new_weight;     // 0.2
  DoubleDouble old_weight;     // 0.8
  DoubleDouble max_growth;     // 1.5
  DoubleDouble min_shrink;     // 0.67
  DoubleDouble smooth_new;     // 0.33
  DoubleDouble smooth_old;     // 0.67
  DoubleDouble trend_band;     // 0.015
  DoubleDouble rad_to_deg;     // 180/pi
  DoubleDouble two_pi;
  DoubleDouble deg_to_rad;  // pi/180
};

struct HilbertState {
  int64_t count;          // prices seen
  int32_t warmup;         // prices that only fill the history: 12 or 37
  DoubleDouble price[4];  // newest first
  DoubleDouble smooth_ring[7];
  DoubleDouble detrender_ring[7];
  DoubleDouble i1_ring[7];
  DoubleDouble q1_ring[7];
  int32_t ring_pos;  // slot of the newest ring entries
  DoubleDouble i2, q2, re, im;
  DoubleDouble period, smooth_period;
  DoubleDouble smooth, i1, q1;  // of the last transform step
  uint8_t ready;                // 1 when the last update ran the transform
};

struct HilbertPhaseState {
  HilbertState core;             // warm-up 37
  DoubleDouble smooth_hist[50];  // newest first
  DoubleDouble price_hist[50];   // newest first
  DoubleDouble itrend[4];        // newest first
  DoubleDouble phase, prev_phase;
  DoubleDouble sine, lead_sine, prev_sine, prev_lead_sine;
  DoubleDouble trendline;
  int64_t days_in_trend;
  int32_t trend;  // 1 trend mode, 0 cycle mode
  int64_t count;
};

struct MamaState {
  HilbertState core;  // warm-up 12
  DoubleDouble fast_limit;
  DoubleDouble slow_limit;
  DoubleDouble phase;  // degrees
  DoubleDouble mama;
  DoubleDouble fama;
};

// sin and cos of 2 pi j / n for rows n = 1 .. 50 and columns j < n.
struct CycleSinCosTable {
  DoubleDouble sin[51][50];
  DoubleDouble cos[51][50];
};

// Built once per process on first use (one one-time initialisation each), never freed.
const HilbertConstants& hilbert_constants() noexcept;
const CycleSinCosTable& cycle_sincos_table() noexcept;

// A new core: all zero, ring_pos 6 so that the first transform step writes slot 0.
void hilbert_state_init(HilbertState* s, int32_t warmup) noexcept;
// A new phase state: core warm-up 37, trend 1, everything else zero.
void hilbert_phase_state_init(HilbertPhaseState* s) noexcept;

}  // namespace kr::ta
