// ASI and SI (Wilder's swing index, accumulated or per bar), WAD (Williams' accumulation/
// distribution) and ERI (the Elder ray): whole-bar entries.
#include "numerics/wide_int.h"
#include "ta/change/change_slots.h"
#include "ta/include/ta_lane_div.h"
#include "ta/include/ta_lanes.h"

namespace kr::ta::KR_NS {
namespace {

KR_DD_INLINE int64_t abs64(int64_t v) { return v < 0 ? -v : v; }

// Both products fit a signed 128-bit integer when their bit lengths leave room.
KR_DD_INLINE bool product_fits(i128 a, i128 b) { return u128_bitlen(abs_u128(a)) + u128_bitlen(abs_u128(b)) <= 126; }

template <bool Accumulate>
struct SwingState {
  int64_t prev_close;
  int64_t prev_open;
  int64_t bars;
  int64_t limit_num;  // limitmove = limit_num / limit_den price units
  int64_t limit_den;
  int64_t scale;
  DoubleDouble asi;

  bool init(const TaParams* p, int64_t sc) {
    limit_num = p->numerator[0];
    limit_den = p->denominator[0];
    scale = sc;
    return true;
  }
  void update(const TaBar& bar, double* out) {
    const int64_t k = bars;
    bars = k + 1;
    if (k == 0) {
      out[0] = Accumulate ? 0.0 : kNaN;
    } else {
      swing(bar, out);
    }
    prev_close = bar.close;
    prev_open = bar.open;
  }
  void swing(const TaBar& bar, double* out) {
    const int64_t pc = prev_close, po = prev_open;
    const int64_t a = abs64(bar.high - pc), b = abs64(bar.low - pc), r = bar.high - bar.low, j = abs64(pc - po);
    // Four times the range term; ties go to a, then b.
    i128 r4;
    if (a >= (b > r ? b : r)) {
      r4 = i128(j) + 4 * i128(a) - 2 * i128(b);
    } else if (b >= (a > r ? a : r)) {
      r4 = i128(j) + 4 * i128(b) - 2 * i128(a);
    } else {
      r4 = i128(j) + 4 * i128(r);
    }
    const i128 kk = a > b ? a : b;
    const i128 n4 = i128(pc - po) + 4 * (i128(bar.close) - pc) + 2 * (i128(bar.close) - bar.open);
    const i128 top = 50 * i128(limit_den) * kk;   // below 2^117
    const i128 bottom = i128(scale) * limit_num;  // below 2^116
    if (r4 == 0 || bottom == 0) {
      out[0] = Accumulate ? asi.hi + asi.lo : 0.0;
      return;
    }
    if (Accumulate) {
      // Both products below 2^53 in magnitude are exact doubles, and dd_from_int128 gives such an
      // integer as it with a zero low part of its sign: the same quotient without 128-bit work.
      constexpr i128 kExact = i128(1) << 53;
      const i128 tn = top * (n4 < 0 ? -n4 : n4), bd = bottom * (r4 < 0 ? -r4 : r4);
      if (top < kExact && bottom > 0 && bottom < kExact && n4 > -kExact && n4 < kExact && r4 > -kExact && r4 < kExact &&
          tn < kExact && bd < kExact) {
        const int64_t num = static_cast<int64_t>(top * n4), den = static_cast<int64_t>(bottom * r4);
        const DoubleDouble a{static_cast<double>(num), num < 0 ? -0.0 : 0.0};
        const DoubleDouble d{static_cast<double>(den), den < 0 ? -0.0 : 0.0};
        asi = dd_add(asi, dd_div(a, d));
        out[0] = asi.hi + asi.lo;
        return;
      }
    }
    if (product_fits(top, n4) && product_fits(bottom, r4)) {
      const i128 num = top * n4, den = bottom * r4;
      if (Accumulate) {
        asi = dd_add(asi, dd_div(dd_from_int128(num), dd_from_int128(den)));
        out[0] = asi.hi + asi.lo;
      } else {
        out[0] = exact_ratio_to_double(num, den);
      }
      return;
    }
    // Products beyond 128 bits (extreme ticks with a limit move of a very long fraction): the
    // quotient of the factors in DoubleDouble rather than an overflowed integer.
    const DoubleDouble q = dd_div(dd_mul(dd_from_int128(top), dd_from_int128(n4)),
                                  dd_mul(dd_from_int128(bottom), dd_from_int128(r4)));
    if (Accumulate) {
      asi = dd_add(asi, q);
      out[0] = asi.hi + asi.lo;
    } else {
      out[0] = q.hi + q.lo;
    }
  }
  KR_CHANGE_NO_MEMBERS(SwingState)
};

struct WadState {
  i128 total;  // ticks
  int64_t prev_close;
  int64_t bars;
  TickScale ts;

  bool init(const TaParams*, int64_t scale) {
    tick_scale_init(&ts, scale);
    return true;
  }
  void update(const TaBar& bar, double* out) {
    const int64_t k = bars;
    bars = k + 1;
    const int64_t c = bar.close, pc = prev_close;
    if (k > 0) {
      if (c > pc) total += i128(c) - (bar.low < pc ? bar.low : pc);
      if (c < pc) total += i128(c) - (bar.high > pc ? bar.high : pc);
    }
    prev_close = c;
    out[0] = ta_tick_price(total, ts);
  }
  KR_CHANGE_NO_MEMBERS(WadState)
};

struct EriState {
  DoubleDouble ema;  // of the close, ticks
  DoubleDouble alpha;
  DoubleDouble one_minus_alpha;
  double seed_sum;
  int64_t count;
  int32_t period;
  TickScale ts;

  bool init(const TaParams* p, int64_t scale) {
    period = ta_param_int(p, 0);
    const DoubleDouble n1{static_cast<double>(period) + 1.0, 0.0};
    alpha = dd_quotient(2.0, n1);
    one_minus_alpha = dd_quotient(static_cast<double>(period) - 1.0, n1);
    tick_scale_init(&ts, scale);
    return true;
  }
  void update(const TaBar& bar, double* out) {
    const double x = static_cast<double>(bar.close);
    if (count < period) {
      count = count + 1;
      seed_sum = seed_sum + x;
      if (count < period) {
        out[0] = out[1] = kNaN;
        return;
      }
      ema = dd_quotient(seed_sum, DoubleDouble{static_cast<double>(period), 0.0});
    } else {
      ema = dd_add(dd_mul_d(alpha, x), dd_mul(one_minus_alpha, ema));
    }
    out[0] = ta_dd_price(dd_sub(DoubleDouble{static_cast<double>(bar.high), 0.0}, ema), ts);
    out[1] = ta_dd_price(dd_sub(DoubleDouble{static_cast<double>(bar.low), 0.0}, ema), ts);
  }
  KR_CHANGE_NO_MEMBERS(EriState)
};

// The swing terms of L consecutive bars t .. t + L - 1, one bar per lane, in doubles: the ticks
// are below 2^46, so every difference and the sums of the range rule and of n4 (below 2^51) are
// exact whole numbers, and the comparisons of the rule see the integers themselves. top, num
// and den are rounded products of whole numbers; one below 2^53 in magnitude is the exact
// product (rounding is monotone and 2^53 is a double), so `fast` holds exactly where SwingState
// takes its products below 2^53 as doubles. Only `fast` or `flat` lanes are used.
struct SwingLanes {
  Vd num, den;
  kr::KR_NS::Md fast, flat;
};

KR_DD_INLINE SwingLanes swing_lanes(const int64_t* open, const int64_t* high, const int64_t* low,
                                    const int64_t* close, int64_t t, Vd c50, Vd bottom) {
  const Vd o = lane_tick<Vd>(open + t), h = lane_tick<Vd>(high + t), l = lane_tick<Vd>(low + t);
  const Vd c = lane_tick<Vd>(close + t), pc = lane_tick<Vd>(close + t - 1), po = lane_tick<Vd>(open + t - 1);
  const Vd a = abs(h - pc), b = abs(l - pc), r = h - l, j = abs(pc - po);
  const Vd four(4.0), two(2.0), limit(0x1p53);
  const kr::KR_NS::Md take_a = a >= max(b, r), take_b = andnot(take_a, b >= max(a, r));
  const Vd r4 = select(take_a, j + four * a - two * b, select(take_b, j + four * b - two * a, j + four * r));
  const Vd n4 = (pc - po) + four * (c - pc) + two * (c - o);
  const Vd top = c50 * max(a, b);
  SwingLanes s;
  s.num = top * n4;
  s.den = bottom * r4;
  s.flat = r4 == Vd(0.0);
  s.fast = andnot(s.flat, (top < limit) & (abs(s.num) < limit) & (abs(s.den) < limit));
  return s;
}

// ASI and SI straight from the four price columns. Several bars go per vector while the limit
// move's factors are small enough for the double products; a vector with a lane outside them
// takes the record's own step bar by bar, as do bar 0 and the last bars.
template <bool Accumulate>
bool swing_batch(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar) noexcept {
  using S = SwingState<Accumulate>;
  using Frame = TaRecordSlots<S, 1>;
  constexpr int L = kr::KR_NS::kLanes;
  const int64_t *open = c->open, *high = c->high, *low = c->low, *close = c->close;
  double* o = c->out[0];
  if (open == nullptr || high == nullptr || low == nullptr || close == nullptr || o == nullptr)
    return Frame::batch(c, p, scale, nbar);
  S s;
  std::memset(static_cast<void*>(&s), 0, sizeof(S));
  if (!s.init(p, scale)) {
    Frame::release(&s);
    return false;
  }
  auto bar_at = [&](int64_t t) {
    TaBar bar{};
    bar.open = open[t], bar.high = high[t], bar.low = low[t], bar.close = close[t];
    return bar;
  };
  constexpr i128 kExact = i128(1) << 53;
  const i128 c50 = 50 * i128(s.limit_den), bottom = i128(scale) * s.limit_num;
  int64_t t = 0;
  if (c50 >= 0 && c50 < kExact && bottom > 0 && bottom < kExact && nbar > L) {
    s.update(bar_at(0), o);
    const Vd c50v(static_cast<double>(static_cast<int64_t>(c50)));
    const Vd bottomv(static_cast<double>(static_cast<int64_t>(bottom)));
    // The running sum in registers: the record's copy is kept for its own step only.
    DoubleDouble asi = s.asi;
    // The record's double-product quotients of K vectors, side by side so that their chains
    // of divisions overlap, then its running sum bar by bar. A zero numerator is +0 whatever
    // the signs of its factors (x + 0.0 turns -0 into +0 and keeps every other x), as the
    // double of the integer product is.
    auto accumulate = [&]<int K>(int64_t at, const SwingLanes* w) {
      const Vd zero(0.0), neg_zero(-0.0);
      DdT<Vd> num[K], den[K], q[K];
      for (int k = 0; k < K; ++k) {
        const Vd n = w[k].num + zero;
        num[k] = DdT<Vd>{n, select(n < zero, neg_zero, zero)};
        den[k] = DdT<Vd>{w[k].den, select(w[k].den < zero, neg_zero, zero)};
      }
      dd_div_side_by_side<K>(num, den, q);
      for (int k = 0; k < K; ++k) {
        double qh[L], ql[L];
        q[k].hi.store(qh), q[k].lo.store(ql);
        const unsigned flat = bits(w[k].flat);
        for (int j = 0; j < L; ++j) {
          if (((flat >> j) & 1u) == 0) asi = dd_add(asi, DoubleDouble{qh[j], ql[j]});
          o[at + k * L + j] = asi.hi + asi.lo;
        }
      }
    };
    constexpr int K = 4;
    for (t = 1; t + L <= nbar;) {
      if constexpr (Accumulate) {
        if (t + K * L <= nbar) {
          SwingLanes w[K];
          bool fast = true;
          for (int k = 0; k < K; ++k) {
            w[k] = swing_lanes(open, high, low, close, t + k * L, c50v, bottomv);
            fast = fast && all(w[k].fast | w[k].flat);
          }
          if (fast) {
            accumulate.template operator()<K>(t, w);
            t += K * L;
            continue;
          }
        }
      }
      const SwingLanes w = swing_lanes(open, high, low, close, t, c50v, bottomv);
      if (!all(w.fast | w.flat)) {
        s.asi = asi;
        for (int k = 0; k < L; ++k) {
          s.prev_close = close[t + k - 1], s.prev_open = open[t + k - 1];
          s.swing(bar_at(t + k), o + t + k);
        }
        asi = s.asi;
      } else if constexpr (Accumulate) {
        accumulate.template operator()<1>(t, &w);
      } else {
        // exact_ratio_to_double's one division: negating both integers for a negative den
        // changes no nonzero quotient, and a zero one is +0 (the + 0.0 again).
        const Vd zero(0.0);
        select(w.flat, zero, (w.num + zero) / w.den + zero).store(o + t);
      }
      t += L;
    }
    s.asi = asi;
    s.bars = t;
    s.prev_close = close[t - 1], s.prev_open = open[t - 1];
  }
  for (; t < nbar; ++t) s.update(bar_at(t), o + t);
  ta_zero_further_outputs(c, 1, nbar);
  Frame::release(&s);
  return true;
}

int32_t asi_lookback(const TaParams*) noexcept { return 0; }
int32_t si_lookback(const TaParams*) noexcept { return 1; }
int32_t eri_lookback(const TaParams* p) noexcept { return ta_param_int(p, 0) - 1; }

const TaSlotRow kSlots[] = {
    {"ASI", ta_with_batch(TaRecordSlots<SwingState<true>, 1>::slots(asi_lookback), swing_batch<true>)},
    {"SI", ta_with_batch(TaRecordSlots<SwingState<false>, 1>::slots(si_lookback), swing_batch<false>)},
    {"WAD", TaRecordSlots<WadState, 1>::slots(asi_lookback)},
    {"ERI", TaRecordSlots<EriState, 2>::slots(eri_lookback)},
};

}  // namespace
KR_TA_REGISTER_SLOTS(kSlots)
}  // namespace kr::ta::KR_NS
