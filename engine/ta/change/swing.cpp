// ASI and SI (Wilder's swing index, accumulated or per bar), WAD (Williams' accumulation/
// distribution) and ERI (the Elder ray): whole-bar entries.
#include "numerics/wide_int.h"
#include "ta/change/change_slots.h"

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

// ASI and SI straight from the four price columns: the record's update bar by bar, without the
// frame's assembly of every column of a bar.
template <bool Accumulate>
bool swing_batch(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar) noexcept {
  using S = SwingState<Accumulate>;
  using Frame = TaRecordSlots<S, 1>;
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
  for (int64_t t = 0; t < nbar; ++t) {
    TaBar bar{};
    bar.open = open[t], bar.high = high[t], bar.low = low[t], bar.close = close[t];
    s.update(bar, o + t);
  }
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
