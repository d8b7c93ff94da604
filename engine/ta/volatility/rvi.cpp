// RVI and RVIR: an RSI-like index whose moves are the window's standard deviation, fed to a
// Wilder average of up moves and one of down moves; RVIR averages the index of highs and lows.
#include "ta/cores/ma_cores.h"
#include "ta/include/ta_pivot_window.h"
#include "ta/include/ta_record.h"

namespace kr::ta::KR_NS {
namespace {

struct RviHalf {
  PivotWindow window;
  RmaState up, down;
  int64_t prev;
  int64_t count;
};

KR_DD_INLINE bool rvi_half_init(RviHalf* h, const TaParams* p) {
  rma_init(&h->up, ta_period(p));
  rma_init(&h->down, ta_period(p));
  const int32_t sd = ta_param_int(p, 1);
  return pivot_window_init(&h->window, sd < 1 ? 1 : sd);
}

bool rvi_update(RviHalf* h, int64_t x, DoubleDouble* out) noexcept {
  pivot_window_push(&h->window, x);
  const int64_t last = h->prev;
  h->prev = x;
  const int64_t seen = h->count;
  h->count += 1;
  if (seen == 0 || !pivot_window_full(&h->window)) return false;
  // n times the deviation: the factor is common to both averages and cancels.
  const DoubleDouble R = dd_sqrt(dd_from_int128(pivot_window_variance(&h->window)));
  const DoubleDouble zero{0.0, 0.0};
  const DoubleDouble up_in = x > last ? R : zero, down_in = x < last ? R : zero;
  DoubleDouble U, D;
  const bool vu = rma_update(&h->up, &U, up_in);
  const bool vd = rma_update(&h->down, &D, down_in);
  if (!vu || !vd) return false;
  const DoubleDouble S = dd_add(U, D);
  *out = S.hi == 0.0 ? DoubleDouble{50.0, 0.0} : dd_div(dd_mul_d(U, 100.0), S);
  return true;
}

struct RviState {
  RviHalf half;
  template <class F>
  static void members(RviState& a, const RviState& b, F&& f) {
    f(a.half.window.ring, b.half.window.ring);
  }
};
bool rvi_init(RviState* s, const TaParams* p, int64_t) noexcept { return rvi_half_init(&s->half, p); }
double rvi_step(RviState* s, const TaBar* b) noexcept {
  DoubleDouble v;
  return rvi_update(&s->half, b->x0, &v) ? v.hi + v.lo : kNaN;
}

struct RvirState {
  RviHalf high, low;
  template <class F>
  static void members(RvirState& a, const RvirState& b, F&& f) {
    f(a.high.window.ring, b.high.window.ring), f(a.low.window.ring, b.low.window.ring);
  }
};
bool rvir_init(RvirState* s, const TaParams* p, int64_t) noexcept {
  return rvi_half_init(&s->high, p) && rvi_half_init(&s->low, p);
}
double rvir_step(RvirState* s, const TaBar* b) noexcept {
  DoubleDouble va, vb;
  const bool a = rvi_update(&s->high, b->high, &va);
  const bool c = rvi_update(&s->low, b->low, &vb);
  if (!a || !c) return kNaN;
  const DoubleDouble v = dd_mul_d(dd_add(va, vb), 0.5);
  return v.hi + v.lo;
}

int32_t rvi_lookback(const TaParams* p) noexcept { return ta_param_int(p, 0) + ta_param_int(p, 1) - 2; }

const TaSlotRow kSlots[] = {
    {"RVI", TaRecordSlots<TaStepRecord<RviState, rvi_init, rvi_step>, 1>::slots(rvi_lookback)},
    {"RVIR", TaRecordSlots<TaStepRecord<RvirState, rvir_init, rvir_step>, 1>::slots(rvi_lookback)},
};
}  // namespace
KR_TA_REGISTER_SLOTS(kSlots)
}  // namespace kr::ta::KR_NS
