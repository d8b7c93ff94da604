// The MACD line: two exponential averages of ticks seeded by plain-double sums over the last
// fast_period and slow_period of the first slow_period inputs, so that both lines start on the
// same bar. MACD and STC step it alike. Kernel sources only.
#pragma once

#include "ta/oscillators/common.h"

#ifndef KR_NS
#error "macd_line.h is for kernel sources"
#endif

namespace kr::ta::KR_NS {

struct MacdLine {
  DoubleDouble fast, slow;
  DoubleDouble fast_alpha, slow_alpha;
  DoubleDouble fast_decay, slow_decay;  // (n - 1)/(n + 1), its own quotient, not 1 - alpha
  double fast_sum, slow_sum;            // seed sums, plain double additions in input order
  int64_t count;
  int32_t fast_period, slow_period;
};

KR_DD_INLINE DoubleDouble macd_quotient(double a, int32_t n) { return dd_div_d(DoubleDouble{a, 0.0}, static_cast<double>(n)); }

// The shorter period drives the fast line whichever parameter carries it.
inline void macd_line_init(MacdLine* m, int32_t fastperiod, int32_t slowperiod) noexcept {
  const int32_t f = fastperiod > slowperiod ? slowperiod : fastperiod;
  const int32_t s = fastperiod > slowperiod ? fastperiod : slowperiod;
  *m = MacdLine{};
  m->fast_period = f;
  m->slow_period = s;
  m->fast_alpha = macd_quotient(2.0, f + 1);
  m->fast_decay = macd_quotient(static_cast<double>(f) - 1.0, f + 1);
  m->slow_alpha = macd_quotient(2.0, s + 1);
  m->slow_decay = macd_quotient(static_cast<double>(s) - 1.0, s + 1);
}

// The EMA step of the cores: alpha x + decay value, both products exact-error, one sum.
KR_DD_INLINE DoubleDouble ema_step(DoubleDouble alpha, DoubleDouble decay, DoubleDouble x, DoubleDouble value) {
  return dd_add(dd_mul(alpha, x), dd_mul(decay, value));
}

// One input; true (with the line fast - slow in *m) from bar slow_period - 1 on.
KR_DD_INLINE bool macd_line_step(MacdLine* s, int64_t tick, DoubleDouble* m) {
  const int64_t t = s->count;
  s->count = t + 1;
  const double v = static_cast<double>(tick);
  const int64_t S = s->slow_period, F = s->fast_period;
  if (t < S - 1) {
    s->slow_sum = s->slow_sum + v;
    if (t >= S - F) s->fast_sum = s->fast_sum + v;
    return false;
  }
  if (t == S - 1) {
    s->slow = macd_quotient(s->slow_sum + v, s->slow_period);
    s->fast = macd_quotient(s->fast_sum + v, s->fast_period);
  } else {
    s->slow = ema_step(s->slow_alpha, s->slow_decay, tick_dd(tick), s->slow);
    s->fast = ema_step(s->fast_alpha, s->fast_decay, tick_dd(tick), s->fast);
  }
  *m = dd_sub(s->fast, s->slow);
  return true;
}

}  // namespace kr::ta::KR_NS
