// CORREL (Pearson's r of the two tick series, exact window sums of offsets) and BETA (the
// regression slope of x1's one-bar returns on x0's, re-summed over the window every bar).
#include "ta/include/ta_lanes.h"
#include "ta/include/ta_record_helpers.h"
#include "ta/include/ta_x0_record.h"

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

// The four terms of one bar: the returns rx, ry and the products rx rx, rx ry.
template <class T>
struct BetaTerms {
  DdT<T> rx, ry, xx, xy;
};
template <class T>
KR_DD_INLINE BetaTerms<T> beta_terms(DdT<T> rx, DdT<T> ry) {
  using krind::KR_NS::dd_mul;
  return {rx, ry, dd_mul(rx, rx), dd_mul(rx, ry)};
}

// The slope of the window's y returns on its x returns, from sums taken oldest first from 0;
// fetch(i) gives the i-th oldest bar's terms. For one bar (T double) or kLanes bars, each lane
// doing the double case's operations in its order.
// The sums begin at the oldest terms, +0.0 added to each part, which is what adding a term to
// (0, 0) gives: every term here is the result of a fast two-sum whose larger part came first
// (the quotient and its remainder's, the product and its errors'), so its high part is its
// rounded value, and two-summing 0 with such a pair returns it with its zeros made +0.
template <class T, class F>
KR_DD_INLINE T beta_of(F&& fetch, int32_t n) {
  using namespace krind::KR_NS;
  const T z(0.0);
  const BetaTerms<T> first = fetch(0);
  const auto plus_zero = [z](DdT<T> v) { return DdT<T>{v.hi + z, v.lo + z}; };
  DdT<T> Sx = plus_zero(first.rx), Sy = plus_zero(first.ry), Sxx = plus_zero(first.xx), Sxy = plus_zero(first.xy);
  for (int32_t i = 1; i < n; ++i) {
    const BetaTerms<T> b = fetch(i);
    Sx = dd_add(Sx, b.rx);
    Sy = dd_add(Sy, b.ry);
    Sxx = dd_add(Sxx, b.xx);
    Sxy = dd_add(Sxy, b.xy);
  }
  const T nn(static_cast<double>(n));
  const DdT<T> den = dd_sub(dd_mul_d(Sxx, nn), dd_mul(Sx, Sx));
  const DdT<T> v = dd_div(dd_sub(dd_mul_d(Sxy, nn), dd_mul(Sx, Sy)), den);
  return lane_select(den.hi == z, z, v.hi + v.lo);
}

double beta_update(BetaState* s, const TaBar* b) noexcept {
  const int64_t bars = s->bars;
  s->bars += 1;
  double out = kNaN;
  if (bars > 0) {
    ta_ring_push(&s->ring_x, ta_simple_return(b->x0, s->prev_x));
    ta_ring_push(&s->ring_y, ta_simple_return(b->x1, s->prev_y));
    if (s->ring_x.count >= s->ring_x.capacity)
      out = beta_of<double>(
          [s](int32_t i) {
            const DoubleDouble x = ta_ring_oldest(s->ring_x, i), y = ta_ring_oldest(s->ring_y, i);
            return beta_terms<double>({x.hi, x.lo}, {y.hi, y.lo});
          },
          s->period);
  }
  s->prev_x = b->x0, s->prev_y = b->x1;
  return out;
}

bool beta_init(BetaState* s, const TaParams* p, int64_t) noexcept {
  s->period = ta_period(p);
  return dd_ring_init(&s->ring_x, s->period) && dd_ring_init(&s->ring_y, s->period);
}

using BetaSlots = TaRecordSlots<TaStepRecord<BetaState, beta_init, beta_update>, 1>;

// The simple returns of kLanes bars t .. t + L - 1 (t >= 1) as ta_simple_return forms them:
// the tick difference and the previous tick negated together in integers when the previous is
// negative (no -0 arises), both below 2^53 and so exact as doubles, then the quotient, its fma
// remainder's quotient and the fast two-sum; a previous tick of 0 gives (0, 0).
KR_DD_INLINE DdT<Vd> lane_simple_returns(const int64_t* x, int64_t t) {
  using kr::KR_NS::Vi;
  const Vi cur = Vi::load(x + t), prev = Vi::load(x + t - 1), zero(0);
  const auto neg = prev < zero;
  const Vi z = cur - prev;
  const Vd zd = kr::KR_NS::to_double(select(neg, zero - z, z));
  const Vd dd = kr::KR_NS::to_double(select(neg, zero - prev, prev));
  const Vd q = zd / dd;
  const Vd r = fma(dd, -q, zd);
  const DdT<Vd> v = krind::KR_NS::fast_two_sum(q, r / dd);
  const auto none = prev == zero;
  return {select(none, Vd(0.0), v.hi), select(none, Vd(0.0), v.lo)};
}

// A whole series for windows up to 1024: a block of bars' terms (with the n - 1 before it) into
// columns, each formed once, then the slopes of several bars per vector, each lane summing its
// window as the stream does.
bool beta_batch(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar) noexcept {
  const int64_t *x = c->x0, *y = c->x1;
  const int32_t n = ta_period(p);
  if (x == nullptr || y == nullptr || n > 1024 || c->out[0] == nullptr) return BetaSlots::batch(c, p, scale, nbar);
  ta_zero_further_outputs(c, 1, nbar);
  constexpr int64_t kBlock = 256, kKeep = 1024;
  constexpr int L = kr::KR_NS::kLanes;
  // x returns hi, lo; y returns; x x products; x y products
  alignas(64) double col[8][kKeep + kBlock];
  double* o = c->out[0];
  const auto put = [&](int64_t at, const BetaTerms<double>& b) {
    col[0][at] = b.rx.hi, col[1][at] = b.rx.lo, col[2][at] = b.ry.hi, col[3][at] = b.ry.lo;
    col[4][at] = b.xx.hi, col[5][at] = b.xx.lo, col[6][at] = b.xy.hi, col[7][at] = b.xy.lo;
  };
  const auto terms = [&](int64_t t) {
    // Bar 0 has no return and lies in no window.
    const DoubleDouble rx = t > 0 ? ta_simple_return(x[t], x[t - 1]) : DoubleDouble{0.0, 0.0};
    const DoubleDouble ry = t > 0 ? ta_simple_return(y[t], y[t - 1]) : DoubleDouble{0.0, 0.0};
    return beta_terms<double>({rx.hi, rx.lo}, {ry.hi, ry.lo});
  };
  for (int64_t b0 = 0; b0 < nbar; b0 += kBlock) {
    const int64_t m = nbar - b0 < kBlock ? nbar - b0 : kBlock;
    if (b0 > 0)
      for (auto& k : col) std::memmove(k + kKeep - n, k + kKeep + kBlock - n, sizeof(double) * n);
    int64_t i = 0;
    for (; i < m && b0 + i == 0; ++i) put(kKeep + i, terms(b0 + i));
    for (; i + L <= m; i += L) {
      const BetaTerms<Vd> b = beta_terms<Vd>(lane_simple_returns(x, b0 + i), lane_simple_returns(y, b0 + i));
      const int64_t at = kKeep + i;
      b.rx.hi.store(col[0] + at), b.rx.lo.store(col[1] + at), b.ry.hi.store(col[2] + at), b.ry.lo.store(col[3] + at);
      b.xx.hi.store(col[4] + at), b.xx.lo.store(col[5] + at), b.xy.hi.store(col[6] + at), b.xy.lo.store(col[7] + at);
    }
    for (; i < m; ++i) put(kKeep + i, terms(b0 + i));
    i = n - b0 > 0 ? n - b0 : 0;  // the first bar of the block with a full window
    for (int64_t q = 0; q < i && q < m; ++q) o[b0 + q] = kNaN;
    const auto fetch_at = [&](int64_t first) {
      return [&col, first](int32_t j) {
        const int64_t at = first + j;
        return BetaTerms<Vd>{{Vd::load(col[0] + at), Vd::load(col[1] + at)},
                             {Vd::load(col[2] + at), Vd::load(col[3] + at)},
                             {Vd::load(col[4] + at), Vd::load(col[5] + at)},
                             {Vd::load(col[6] + at), Vd::load(col[7] + at)}};
      };
    };
    for (; i + L <= m; i += L) beta_of<Vd>(fetch_at(kKeep + i - n + 1), n).store(o + b0 + i);
    for (; i < m; ++i) {
      const int64_t first = kKeep + i - n + 1;
      o[b0 + i] = beta_of<double>(
          [&](int32_t j) {
            const int64_t at = first + j;
            return BetaTerms<double>{{col[0][at], col[1][at]}, {col[2][at], col[3][at]},
                                     {col[4][at], col[5][at]}, {col[6][at], col[7][at]}};
          },
          n);
    }
  }
  return true;
}

const TaSlotRow kSlots[] = {
    {"BETA", ta_slots_with_batch(BetaSlots::slots(ta_lookback_period), beta_batch)},
    {"CORREL", TaRecordSlots<TaStepRecord<CorrelState, correl_init, correl_update>, 1>::slots(ta_lookback_period_minus_1)},
};
}  // namespace
KR_TA_REGISTER_SLOTS(kSlots)
}  // namespace kr::ta::KR_NS
