// SQZMOM: the least-squares momentum of the close's distance from the Donchian and simple means,
// and the squeeze level of the Bollinger bands inside three Keltner channels, decided exactly by
// squared 256-bit inequalities.
#include <cstring>
#include <initializer_list>

#include "numerics/wide_int.h"
#include "ta/momentum/quotient_bounds.h"
#include "ta/momentum/regression.h"
#include "ta/include/ta_column_window.h"

namespace kr::ta::KR_NS {
namespace {

constexpr i128 kTwo120 = i128(1) << 120;
constexpr int64_t kFractionLimit = int64_t(1) << 20;

const char* sqzmom_check_params(const TaParams* p) noexcept {
  for (int k : {1, 3, 4, 5})
    if (p->numerator[k] > kFractionLimit || p->denominator[k] > kFractionLimit)
      return "nbdev and factors need numerators and denominators of at most 2^20";
  return nullptr;
}

struct SqzmomState {
  WindowExtremum high_max;
  WindowExtremum low_min;
  TickRingWideSum kc_closes;
  TickRingWideSum bb_closes;
  TickRingWideSum true_ranges;
  RegressionWindow regression;
  TickBuffer offsets;  // the last bb closes minus the anchor
  int32_t offsets_head;
  int64_t offsets_count;
  int64_t anchor;
  i128 offset_sum;
  i128 offset_sq_sum;
  uint8_t anchored;
  int32_t bb_period, kc_period;
  int64_t prev_close;
  int64_t count;
  int64_t scale;
  u128 band_sq[3];  // (kc |nbdev numerator| factor_i denominator)^2: narrow, normal, wide
  int64_t factor_num[3];
  int64_t factor_den[3];
  int64_t nbdev_den;
  // The momentum's constants of kc alone, formed once: Sx, Dx, floor(2^120 / (Sx + n t + 1)) and
  // the denominator 4 scale kc n Dx when it fits.
  i128 sx, dx, b_limit, den;
  uint8_t den_fits;

  static int32_t lookback(const TaParams* p, int) {
    const int32_t bb = ta_param_int(p, 0), kc = ta_param_int(p, 2);
    int32_t l = bb - 1 > kc ? bb - 1 : kc;
    return l > 2 * kc - 2 ? l : 2 * kc - 2;
  }
  bool init(const TaParams* p, int64_t sc, int) {
    bb_period = ta_param_int(p, 0);
    kc_period = ta_param_int(p, 2);
    scale = sc;
    nbdev_den = p->denominator[1];
    const int order[3] = {5, 4, 3};  // narrow, normal, wide
    for (int i = 0; i < 3; ++i) {
      factor_num[i] = p->numerator[order[i]] < 0 ? -p->numerator[order[i]] : p->numerator[order[i]];
      factor_den[i] = p->denominator[order[i]];
      const u128 b = u128(static_cast<uint64_t>(kc_period)) * static_cast<uint64_t>(abs64(p->numerator[1])) *
                     static_cast<uint64_t>(factor_den[i]);
      band_sq[i] = b * b;
    }
    {
      const int64_t n = kc_period, t = n - 1;
      sx = position_sum(n);
      dx = position_spread(n);
      b_limit = kTwo120 / (sx + i128(n) * t + 1);
      den_fits = !__builtin_mul_overflow(i128(4) * scale * kc_period * n, dx, &den);
    }
    const int32_t kc = kc_period < 1 ? 1 : kc_period, bb = bb_period < 1 ? 1 : bb_period;
    offsets = TickBuffer{nullptr, 0};
    const bool ok[] = {window_extremum_init(&high_max, kc, true), window_extremum_init(&low_min, kc, false),
                       tick_ring_wide_sum_init(&kc_closes, kc),  tick_ring_wide_sum_init(&bb_closes, bb),
                       tick_ring_wide_sum_init(&true_ranges, kc), regression_init(&regression, kc_period),
                       tick_buffer_reset(&offsets, bb)};
    return ok[0] && ok[1] && ok[2] && ok[3] && ok[4] && ok[5] && ok[6];
  }
  // Sign of band_sq[i] V - (W nbdev_den)^2, W = bb num_i S_tr -+ den_i |M|, in 256 bits.
  int squeeze_compare(int i, u128 v, i128 w) const {
    const u128 wd = static_cast<u128>(abs128(w)) * static_cast<uint64_t>(nbdev_den);
    return product_minus_square_sign(band_sq[i], v, wd);
  }
  double momentum() const {
    const int64_t n = kc_period, t = n - 1;
    const i128 b = i128(n) * regression.sum_xy - sx * regression.sum_y;
    if (den_fits != 0 && below_floor_quotient(dx, abs128(regression.sum_y) + 1, kTwo120) && abs128(b) < b_limit)
      return exact_ratio_to_double(regression.sum_y * dx + (i128(n) * t - sx) * b, den);
    // 4 kc scale can pass 2^63: its DoubleDouble is the exact product of two doubles.
    const DoubleDouble d = dd_mul(DoubleDouble{4.0 * kc_period, 0.0}, DoubleDouble{static_cast<double>(scale), 0.0});
    const DoubleDouble v = dd_div(linreg_value_at(&regression, t), d);
    return v.hi + v.lo;
  }
  void update(const TaBar& bar, double* out) {
    const int64_t h = bar.high, l = bar.low, c = bar.close;
    const int64_t k = count++;
    out[0] = out[1] = kNaN;
    window_extremum_update(&high_max, h);
    window_extremum_update(&low_min, l);
    tick_ring_wide_sum_push(&kc_closes, c);
    tick_ring_wide_sum_push(&bb_closes, c);
    if (anchored == 0) anchor = c, anchored = 1;
    const int64_t d = c - anchor;
    const int32_t bb_cap = static_cast<int32_t>(offsets.length);
    if (offsets_count >= bb_cap) {
      const int64_t v = offsets.data[offsets_head];
      offset_sum -= v;
      offset_sq_sum -= i128(v) * v;
    }
    offsets.data[offsets_head] = d;
    offsets_head = offsets_head + 1 == bb_cap ? 0 : offsets_head + 1;
    offsets_count += 1;
    offset_sum += d;
    offset_sq_sum += i128(d) * d;
    if (k > 0) {
      const int64_t a = abs64(l - prev_close), b = abs64(h - prev_close), r = h - l;
      tick_ring_wide_sum_push(&true_ranges, a > b ? (a > r ? a : r) : (b > r ? b : r));
    }
    prev_close = c;
    if (!ta_ring_full(kc_closes)) return;
    outputs(c, extremum_value(high_max), extremum_value(low_min), kc_closes.sum, bb_closes.sum,
            ta_ring_full(true_ranges) && offsets_count >= bb_cap, true_ranges.sum, offset_sum, offset_sq_sum, out);
  }
  // A bar's outputs once kc closes are in, from its close c, the window's extremes hh and ll, the
  // sums of the last kc and bb closes and, when `squeeze` (kc true ranges and bb offsets are in),
  // the sum s_tr of the last kc true ranges and the sums of the last bb offsets and their squares.
  void outputs(int64_t c, int64_t hh, int64_t ll, i128 kc_sum, i128 bb_sum, bool squeeze, i128 s_tr, i128 osum,
               i128 osq, double* out) {
    const i128 y = i128(4) * kc_period * c - i128(kc_period) * (i128(hh) + ll) - 2 * kc_sum;
    regression_push(&regression, y);
    if (regression.count >= regression.length) out[0] = momentum();
    if (!squeeze) return;
    // bb^2 times the variance of the closes; past 128 bits no exact squeeze exists. Sums below
    // 2^62 in magnitude cannot take it there (bb < 2^17), so they skip the overflow checks.
    constexpr i128 k62 = i128(1) << 62;
    i128 bsq, sq, v;
    if (osq < k62 && osum < k62 && osum > -k62) {
      v = i128(bb_period) * osq - osum * osum;
    } else if (__builtin_mul_overflow(i128(bb_period), osq, &bsq) || __builtin_mul_overflow(osum, osum, &sq) ||
               __builtin_sub_overflow(bsq, sq, &v)) {
      return;
    }
    const u128 var = v < 0 ? 0 : static_cast<u128>(v);
    const i128 m = i128(bb_period) * kc_sum - i128(kc_period) * bb_sum;
    for (int i = 0; i < 3; ++i) {
      const i128 w = i128(bb_period) * factor_num[i] * s_tr - i128(factor_den[i]) * abs128(m);
      if (w > 0 && squeeze_compare(i, var, w) < 0) {
        out[1] = 3.0 - i;
        return;
      }
    }
    const i128 wide = i128(bb_period) * factor_num[2] * s_tr + i128(factor_den[2]) * abs128(m);
    out[1] = squeeze_compare(2, var, wide) > 0 ? -1.0 : 0.0;
  }
  template <class F>
  static void members(SqzmomState& a, const SqzmomState& b, F f) {
    f(a.high_max, b.high_max);
    f(a.low_min, b.low_min);
    f(a.kc_closes.slots, b.kc_closes.slots);
    f(a.bb_closes.slots, b.bb_closes.slots);
    f(a.true_ranges.slots, b.true_ranges.slots);
    f(a.regression.ring, b.regression.ring);
    f(a.offsets, b.offsets);
  }
};

// A whole series from its columns: the window's extremes by blocks (the values the record's
// trackers hold) and the window sums of closes, offsets and true ranges kept in exact integers
// from the columns (the rings' sums, exact in any order), then the record's outputs.
bool sqzmom_batch(const TaColumns* col, const TaParams* p, int64_t scale, int64_t nbar) noexcept {
  using Frame = TaRecordSlots<SqzmomState, 2, 0>;
  const int64_t *h = col->high, *l = col->low, *c = col->close;
  double *o0 = col->out[0], *o1 = col->out[1];
  const int64_t kc = ta_param_int(p, 2), bb = ta_param_int(p, 0);
  if (h == nullptr || l == nullptr || c == nullptr || o0 == nullptr || o1 == nullptr || nbar < 1 || kc < 1 || bb < 1)
    return Frame::batch(col, p, scale, nbar);
  SqzmomState s;
  std::memset(static_cast<void*>(&s), 0, sizeof(s));
  if (!s.init(p, scale, 0)) {
    Frame::release(&s);
    return false;
  }
  const int64_t anchor = c[0];
  const auto true_range = [&](int64_t t) {
    const int64_t a = abs64(l[t] - c[t - 1]), b = abs64(h[t] - c[t - 1]), r = h[t] - l[t];
    return a > b ? (a > r ? a : r) : (b > r ? b : r);
  };
  i128 kc_sum = 0, bb_sum = 0, tr_sum = 0, osum = 0, osq = 0;
  const bool ok = column_range_blocks(h, l, nbar, kc, [&](int64_t t, int64_t jh, int64_t jl) {
    const int64_t d = c[t] - anchor;
    kc_sum += c[t];
    bb_sum += c[t];
    osum += d;
    osq += i128(d) * d;
    if (t >= kc) kc_sum -= c[t - kc];
    if (t >= bb) {
      const int64_t v = c[t - bb] - anchor;
      bb_sum -= c[t - bb];
      osum -= v;
      osq -= i128(v) * v;
    }
    if (t > 0) tr_sum += true_range(t);
    if (t - kc >= 1) tr_sum -= true_range(t - kc);  // the first bar has no true range
    double v[2] = {kNaN, kNaN};
    if (t >= kc - 1) s.outputs(c[t], h[jh], l[jl], kc_sum, bb_sum, t >= kc && t >= bb - 1, tr_sum, osum, osq, v);
    o0[t] = v[0];
    o1[t] = v[1];
  });
  Frame::release(&s);
  if (!ok) return false;
  ta_zero_further_outputs(col, 2, nbar);
  return true;
}

constexpr TaSlots sqzmom_slots() {
  TaSlots s = TaRecordSlots<SqzmomState, 2, 0>::slots(sqzmom_check_params);
  s.batch = sqzmom_batch;
  return s;
}

const TaSlotRow kSlots[] = {
    {"SQZMOM", sqzmom_slots()},
};

}  // namespace
KR_TA_REGISTER_SLOTS(kSlots)
}  // namespace kr::ta::KR_NS
