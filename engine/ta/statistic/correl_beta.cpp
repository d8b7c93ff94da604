// CORREL (Pearson's r of the two tick series, exact window sums of offsets) and BETA (the
// regression slope of x1's one-bar returns on x0's, re-summed over the window every bar).
#include "ta/include/ta_record.h"
#include "ta/include/ta_record_helpers.h"

namespace kr::ta::KR_NS {
namespace {

struct CorrelState {
  TickRing ring_x, ring_y;  // offsets from the first bar
  int64_t anchor_x, anchor_y;
  i128 sum_x, sum_y;  // 128 bits: long windows of offsets near 2^47 pass int64
  i128 sum_xx, sum_yy, sum_xy;  // modulo 2^128; the moments formed from them are exact
  int32_t period;
  uint8_t anchored;
  template <class F>
  static void members(CorrelState& a, const CorrelState& b, F&& f) {
    f(a.ring_x, b.ring_x), f(a.ring_y, b.ring_y);
  }
};

KR_DD_INLINE i128 wadd(i128 a, i128 b) { return static_cast<i128>(static_cast<u128>(a) + static_cast<u128>(b)); }
KR_DD_INLINE i128 wsub(i128 a, i128 b) { return static_cast<i128>(static_cast<u128>(a) - static_cast<u128>(b)); }
KR_DD_INLINE i128 wmul(i128 a, i128 b) { return static_cast<i128>(static_cast<u128>(a) * static_cast<u128>(b)); }

double correl_update(CorrelState* s, const TaBar* b) noexcept {
  int64_t dx = 0, dy = 0;
  if (!s->anchored) {
    s->anchor_x = b->x0, s->anchor_y = b->x1, s->anchored = 1;
  } else {
    dx = b->x0 - s->anchor_x, dy = b->x1 - s->anchor_y;
  }
  const bool full = ta_ring_full(s->ring_x);
  const int64_t ex = ta_ring_push(&s->ring_x, dx);
  const int64_t ey = ta_ring_push(&s->ring_y, dy);
  s->sum_x += dx, s->sum_y += dy;
  s->sum_xx = wadd(s->sum_xx, i128(dx) * dx);
  s->sum_yy = wadd(s->sum_yy, i128(dy) * dy);
  s->sum_xy = wadd(s->sum_xy, i128(dx) * dy);
  if (full) {
    s->sum_x -= ex, s->sum_y -= ey;
    s->sum_xx = wsub(s->sum_xx, i128(ex) * ex);
    s->sum_yy = wsub(s->sum_yy, i128(ey) * ey);
    s->sum_xy = wsub(s->sum_xy, i128(ex) * ey);
  }
  const int32_t n = s->period;
  const i128 VX = wsub(wmul(n, s->sum_xx), wmul(s->sum_x, s->sum_x));
  const i128 VY = wsub(wmul(n, s->sum_yy), wmul(s->sum_y, s->sum_y));
  if (VX <= 0 || VY <= 0) return 0.0;
  const i128 CV = wsub(wmul(n, s->sum_xy), wmul(s->sum_x, s->sum_y));
  const DoubleDouble vy = dd_from_int128(VY), vx = dd_from_int128(VX), cv = dd_from_int128(CV);
  // sqrt(VY VX) in DoubleDouble: the root of the product, not a product of roots.
  const double h = vy.hi * vx.hi;
  const double l = (std::fma(vy.hi, vx.hi, -h) + vy.hi * vx.lo) + vy.lo * vx.hi;
  const double K = h + l;
  const double r0 = std::sqrt(K);
  const double ss = r0 * r0;
  const double e = std::fma(r0, r0, -ss);
  const double m = ((l - (K - h)) + ((K - ss) - e)) / (2.0 * r0);
  const DoubleDouble R = ddc::fast_two_sum(r0, m);
  const DoubleDouble r = dd_div(cv, R);
  return r.hi + r.lo;
}

bool correl_init(CorrelState* s, const TaParams* p, int64_t) noexcept {
  s->period = ta_period(p);
  return tick_ring_init(&s->ring_x, s->period) && tick_ring_init(&s->ring_y, s->period);
}

struct BetaState {
  DdRing ring_x, ring_y;  // one-bar returns
  int64_t prev_x, prev_y;
  int64_t bars;
  int32_t period;
  template <class F>
  static void members(BetaState& a, const BetaState& b, F&& f) {
    f(a.ring_x, b.ring_x), f(a.ring_y, b.ring_y);
  }
};

double beta_update(BetaState* s, const TaBar* b) noexcept {
  const int64_t bars = s->bars;
  s->bars += 1;
  double out = kNaN;
  if (bars > 0) {
    ta_ring_push(&s->ring_x, ta_simple_return(b->x0, s->prev_x));
    ta_ring_push(&s->ring_y, ta_simple_return(b->x1, s->prev_y));
    if (s->ring_x.count >= s->ring_x.capacity) {
      DoubleDouble Sx{0, 0}, Sy{0, 0}, Sxx{0, 0}, Sxy{0, 0};
      const int32_t n = s->period;
      for (int32_t i = 0; i < n; ++i) {
        const DoubleDouble rx = ta_ring_oldest(s->ring_x, i), ry = ta_ring_oldest(s->ring_y, i);
        Sx = dd_add(Sx, rx);
        Sy = dd_add(Sy, ry);
        Sxx = dd_add(Sxx, dd_mul(rx, rx));
        Sxy = dd_add(Sxy, dd_mul(rx, ry));
      }
      const double nn = static_cast<double>(n);
      const DoubleDouble den = dd_sub(dd_mul_d(Sxx, nn), dd_mul(Sx, Sx));
      if (den.hi == 0.0) {
        out = 0.0;
      } else {
        const DoubleDouble v = dd_div(dd_sub(dd_mul_d(Sxy, nn), dd_mul(Sx, Sy)), den);
        out = v.hi + v.lo;
      }
    }
  }
  s->prev_x = b->x0, s->prev_y = b->x1;
  return out;
}

bool beta_init(BetaState* s, const TaParams* p, int64_t) noexcept {
  s->period = ta_period(p);
  return dd_ring_init(&s->ring_x, s->period) && dd_ring_init(&s->ring_y, s->period);
}

const TaSlotRow kSlots[] = {
    {"BETA", TaRecordSlots<TaStepRecord<BetaState, beta_init, beta_update>, 1>::slots(ta_lookback_period)},
    {"CORREL", TaRecordSlots<TaStepRecord<CorrelState, correl_init, correl_update>, 1>::slots(ta_lookback_period_minus_1)},
};
}  // namespace
KR_TA_REGISTER_SLOTS(kSlots)
}  // namespace kr::ta::KR_NS
