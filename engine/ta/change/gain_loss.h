// The Wilder gain-loss state that RSI, CMO, CRSI, DOSC and STOCHRSI advance, and the ratios read
// from it.
#pragma once

#include "numerics/double_double.h"
#include "ta/include/ta_tiny_ratio.h"

namespace kr::ta::KR_NS {

struct RsiState {
  DoubleDouble avg_gain;
  DoubleDouble avg_loss;
  DoubleDouble alpha;  // 1/n
  DoubleDouble beta;   // (n - 1)/n
  double prev;
  double seed_gain;
  double seed_loss;
  int64_t count;  // bars seen, held at n + 1 once seeded
  int32_t period;
};

KR_DD_INLINE void rsi_state_init(RsiState* s, int32_t n) {
  const DoubleDouble dn{static_cast<double>(n), 0.0};
  s->avg_gain = DoubleDouble{0.0, 0.0};
  s->avg_loss = DoubleDouble{0.0, 0.0};
  s->alpha = dd_quotient(1.0, dn);
  s->beta = dd_quotient(static_cast<double>(n) - 1.0, dn);
  s->prev = 0.0;
  s->seed_gain = 0.0;
  s->seed_loss = 0.0;
  s->count = 0;
  s->period = n;
}

// One input; true once the averages hold a value (from the n-th change on).
KR_DD_INLINE bool gain_loss_update(RsiState* s, double x) {
  const int64_t n = s->period;
  if (s->count == 0) {
    s->prev = x;
    s->count = 1;
    return false;
  }
  const double d = x - s->prev;
  s->prev = x;
  const double gain = d > 0.0 ? d : 0.0;
  const double loss = -d > 0.0 ? -d : 0.0;
  if (s->count < n) {
    // The seed is a plain double sum in input order.
    s->seed_gain = s->seed_gain + gain;
    s->seed_loss = s->seed_loss + loss;
    s->count = s->count + 1;
    return false;
  }
  if (s->count == n) {
    s->seed_gain = s->seed_gain + gain;
    s->seed_loss = s->seed_loss + loss;
    const DoubleDouble dn{static_cast<double>(n), 0.0};
    s->avg_gain = dd_quotient(s->seed_gain, dn);
    s->avg_loss = dd_quotient(s->seed_loss, dn);
    s->count = n + 1;
    return true;
  }
  s->avg_gain = dd_add(dd_mul_d(s->alpha, gain), dd_mul(s->beta, s->avg_gain));
  s->avg_loss = dd_add(dd_mul_d(s->alpha, loss), dd_mul(s->beta, s->avg_loss));
  return true;
}

// 100 G / (G + L) by one correction of the double quotient, rounded once; 0 when G + L is 0.
KR_DD_INLINE double rsi_ratio(const RsiState& s) {
  DoubleDouble sum = dd_add(s.avg_gain, s.avg_loss);
  if (sum.hi == 0.0) return 0.0;
  DoubleDouble num = dd_mul_d(s.avg_gain, 100.0);
  ta_scale_tiny_ratio(num, sum);
  const double r = 1.0 / sum.hi;
  const double q = num.hi * r;
  const DoubleDouble p = dd_mul_d(sum, q);
  const double e = dd_sub(num, p).hi;
  return q + e * r;
}

// 100 (G - L) / (G + L), the high part of the DoubleDouble quotient; 0 when G + L is 0.
KR_DD_INLINE double cmo_ratio(const RsiState& s) {
  const DoubleDouble sum = dd_add(s.avg_gain, s.avg_loss);
  if (sum.hi == 0.0) return 0.0;
  return dd_div(dd_mul_d(dd_sub(s.avg_gain, s.avg_loss), 100.0), sum).hi;
}

// 100 G / (G + L) kept in DoubleDouble; 0 when G + L is 0.
KR_DD_INLINE DoubleDouble rsi_value_dd(const RsiState& s) {
  const DoubleDouble sum = dd_add(s.avg_gain, s.avg_loss);
  if (sum.hi == 0.0) return DoubleDouble{0.0, 0.0};
  return dd_div(dd_mul_d(s.avg_gain, 100.0), sum);
}

}  // namespace kr::ta::KR_NS
