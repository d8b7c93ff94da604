// BOP, IBS, DPO, FRACTAL and ULTOSC: a bar or a short run of bars within its own range or
// against a window; exact ratios rounded once (ULTOSC combines three in DoubleDouble).
#include "indicators/dd.h"
#include "runtime/simd.h"
#include "ta/include/ta_lane_div.h"
#include "ta/include/ta_lanes.h"
#include "ta/include/ta_record.h"
#include "ta/include/ta_record_helpers.h"

#include <algorithm>
#include <cstdlib>

namespace kr::ta::KR_NS {
namespace {

using LaneDd = krind::KR_NS::DoubleDoubleT<kr::KR_NS::Vd>;


// The one-byte state of the per-bar entries (every series owns a distinct object).
struct BopState {
  uint8_t kind;  // 0 BOP, 1 IBS

  static int32_t lookback(const TaParams*, int) { return 0; }
  bool init(const TaParams*, int64_t, int variant) {
    kind = static_cast<uint8_t>(variant);
    return true;
  }
  void update(const TaBar& bar, double* out) {
    const int64_t range = bar.high - bar.low;
    if (kind == 0) {
      out[0] = range == 0 ? 0.0 : exact_ratio_to_double(bar.close - bar.open, range);
    } else {
      out[0] = range == 0 ? 0.5 : exact_ratio_to_double(bar.close - bar.low, range);
    }
  }
  template <class F>
  static void members(BopState&, const BopState&, F) {}
};

struct DpoState {
  TickRingWideSum x0_ring;  // the last n/2 + 2 values (its sum unused)
  TickRingWideSum window;
  int32_t period;
  int32_t shift;
  int64_t scale;

  static int32_t lookback(const TaParams* p, int) {
    const int32_t n = ta_param_int(p, 0);
    return n / 2 + 1 > n - 1 ? n / 2 + 1 : n - 1;
  }
  bool init(const TaParams* p, int64_t sc, int) {
    period = ta_param_int(p, 0);
    shift = period / 2 + 1;
    scale = sc;
    const bool a = tick_ring_wide_sum_init(&x0_ring, period / 2 + 2);
    const bool b = tick_ring_wide_sum_init(&window, cap_of(period));
    return a && b;
  }
  void update(const TaBar& bar, double* out) {
    tick_ring_wide_sum_push(&x0_ring, bar.x0);
    tick_ring_wide_sum_push(&window, bar.x0);
    const i128 den = i128(period) * scale;
    if (!ta_ring_full(x0_ring) || window.count < period || den == 0) {
      out[0] = kNaN;
      return;
    }
    const int64_t old = x0_ring.slots.data[x0_ring.head];
    out[0] = exact_ratio_to_double(i128(period) * old - window.sum, den);
  }
  template <class F>
  static void members(DpoState& a, const DpoState& b, F f) {
    f(a.x0_ring.slots, b.x0_ring.slots);
    f(a.window.slots, b.window.slots);
  }
};

struct FractalState {
  TickRingWideSum high_ring;
  TickRingWideSum low_ring;
  int32_t leftbars;
  int32_t rightbars;

  static int32_t lookback(const TaParams* p, int) { return ta_param_int(p, 0) + ta_param_int(p, 1); }
  bool init(const TaParams* p, int64_t, int) {
    leftbars = ta_param_int(p, 0);
    rightbars = ta_param_int(p, 1);
    const int32_t w = cap_of(leftbars + rightbars + 1);
    const bool a = tick_ring_wide_sum_init(&high_ring, w);
    const bool b = tick_ring_wide_sum_init(&low_ring, w);
    return a && b;
  }
  void update(const TaBar& bar, double* out) {
    tick_ring_wide_sum_push(&high_ring, bar.high);
    tick_ring_wide_sum_push(&low_ring, bar.low);
    if (!ta_ring_full(high_ring)) {
      out[0] = out[1] = kNaN;
      return;
    }
    const int32_t w = high_ring.capacity;
    // The candidate is rightbars back from the newest value (head - 1).
    int32_t at = high_ring.head - 1 - rightbars;
    while (at < 0) at += w;
    const int64_t ch = high_ring.slots.data[at], cl = low_ring.slots.data[at];
    bool swing_high = true, swing_low = true;
    for (int32_t j = 0; j < w; ++j) {
      if (j == at) continue;
      swing_high = swing_high && ch > high_ring.slots.data[j];
      swing_low = swing_low && cl < low_ring.slots.data[j];
    }
    out[0] = swing_high ? 100.0 : 0.0;
    out[1] = swing_low ? 100.0 : 0.0;
  }
  template <class F>
  static void members(FractalState& a, const FractalState& b, F f) {
    f(a.high_ring.slots, b.high_ring.slots);
    f(a.low_ring.slots, b.low_ring.slots);
  }
};

struct UltoscState {
  TickRingWideSum bp_short, tr_short, bp_medium, tr_medium, bp_long, tr_long;
  int64_t prev_close;
  int64_t count;

  static int32_t lookback(const TaParams* p, int) {
    const int32_t a = ta_param_int(p, 0), b = ta_param_int(p, 1), c = ta_param_int(p, 2);
    return a > b ? (a > c ? a : c) : (b > c ? b : c);
  }
  bool init(const TaParams* p, int64_t, int) {
    int32_t s = ta_param_int(p, 0), m = ta_param_int(p, 1), l = ta_param_int(p, 2);
    if (s > m) std::swap(s, m);
    if (m > l) std::swap(m, l);
    if (s > m) std::swap(s, m);
    const bool ok[] = {tick_ring_wide_sum_init(&bp_short, cap_of(s)), tick_ring_wide_sum_init(&tr_short, cap_of(s)),
                       tick_ring_wide_sum_init(&bp_medium, cap_of(m)), tick_ring_wide_sum_init(&tr_medium, cap_of(m)),
                       tick_ring_wide_sum_init(&bp_long, cap_of(l)), tick_ring_wide_sum_init(&tr_long, cap_of(l))};
    return ok[0] && ok[1] && ok[2] && ok[3] && ok[4] && ok[5];
  }
  static DoubleDouble average(const TickRingWideSum& bp, const TickRingWideSum& tr) {
    return tr.sum == 0 ? DoubleDouble{0.0, 0.0} : ta_ratio_dd(bp.sum, tr.sum);
  }
  void update(const TaBar& bar, double* out) {
    out[0] = kNaN;
    if (count++ == 0) {
      prev_close = bar.close;
      return;
    }
    const int64_t pc = prev_close;
    const int64_t tl = bar.low < pc ? bar.low : pc;
    const int64_t bp = bar.close - tl;
    const int64_t tr = (bar.high > pc ? bar.high : pc) - tl;
    prev_close = bar.close;
    tick_ring_wide_sum_push(&bp_short, bp);
    tick_ring_wide_sum_push(&bp_medium, bp);
    tick_ring_wide_sum_push(&bp_long, bp);
    tick_ring_wide_sum_push(&tr_short, tr);
    tick_ring_wide_sum_push(&tr_medium, tr);
    tick_ring_wide_sum_push(&tr_long, tr);
    if (!ta_ring_full(bp_long)) return;
    const DoubleDouble a1 = average(bp_short, tr_short), a2 = average(bp_medium, tr_medium),
                       a3 = average(bp_long, tr_long);
    const DoubleDouble v = dd_div_d(dd_mul_d(dd_add(dd_add(dd_mul_d(a1, 4.0), dd_mul_d(a2, 2.0)), a3), 100.0), 7.0);
    out[0] = v.hi + v.lo;
  }
  template <class F>
  static void members(UltoscState& a, const UltoscState& b, F f) {
    f(a.bp_short.slots, b.bp_short.slots);
    f(a.tr_short.slots, b.tr_short.slots);
    f(a.bp_medium.slots, b.bp_medium.slots);
    f(a.tr_medium.slots, b.tr_medium.slots);
    f(a.bp_long.slots, b.bp_long.slots);
    f(a.tr_long.slots, b.tr_long.slots);
  }
};

// AO: fast minus slow simple average of high + low, in price units; AC subtracts AO's own
// simple average. The numerators are exact 128-bit integers, each output one rounding.
struct AoState {
  TickRingWideSum fast_ring;
  TickRingWideSum slow_ring;
  TickRing128 signal_ring;
  int32_t fast_period, slow_period, signal_period;
  uint8_t with_signal;
  int64_t scale;

  static int32_t lookback(const TaParams* p, int variant) {
    const int32_t f = ta_param_int(p, 0), s = ta_param_int(p, 1);
    const int32_t m = f > s ? f : s;
    return variant == 0 ? m - 1 : m + ta_param_int(p, 2) - 2;
  }
  bool init(const TaParams* p, int64_t sc, int variant) {
    fast_period = ta_param_int(p, 0);
    slow_period = ta_param_int(p, 1);
    with_signal = static_cast<uint8_t>(variant);
    signal_period = variant == 0 ? 1 : ta_param_int(p, 2);
    scale = sc;
    signal_ring.slots = Int128Buffer{nullptr, 0};
    const bool a = tick_ring_wide_sum_init(&fast_ring, cap_of(fast_period));
    const bool b = tick_ring_wide_sum_init(&slow_ring, cap_of(slow_period));
    const bool c = tick_ring128_init(&signal_ring, cap_of(signal_period));
    return a && b && c;
  }
  void update(const TaBar& bar, double* out) {
    const int64_t v = bar.high + bar.low;
    tick_ring_wide_sum_push(&fast_ring, v);
    tick_ring_wide_sum_push(&slow_ring, v);
    // Sums below 2^64 and periods below 2^17 keep N within 2^82 and D within 2^87.
    const i128 n = i128(slow_period) * fast_ring.sum - i128(fast_period) * slow_ring.sum;
    const i128 d = i128(2) * fast_period * slow_period * scale;
    if (with_signal == 0) {
      out[0] = d == 0 ? kNaN : exact_ratio_to_double(n, d);
      return;
    }
    if (!ta_ring_full(fast_ring) || !ta_ring_full(slow_ring)) {
      out[0] = kNaN;
      return;
    }
    tick_ring128_push(&signal_ring, n);
    const i128 m = signal_period;
    out[0] = m * d == 0 ? kNaN : exact_ratio_to_double(m * n - signal_ring.sum, m * d);
  }
  template <class F>
  static void members(AoState& a, const AoState& b, F f) {
    f(a.fast_ring.slots, b.fast_ring.slots);
    f(a.slow_ring.slots, b.slow_ring.slots);
    f(a.signal_ring.slots, b.signal_ring.slots);
  }
};

// UltoscState's result from the three window sums of buying pressure (z) and true range (d).
KR_DD_INLINE double ultosc_value(const int64_t* z, const int64_t* d) {
  DoubleDouble a[3];
  for (int k = 0; k < 3; ++k) a[k] = d[k] == 0 ? DoubleDouble{0.0, 0.0} : ta_ratio_dd(z[k], d[k]);
  const DoubleDouble v = dd_div_d(dd_mul_d(dd_add(dd_add(dd_mul_d(a[0], 4.0), dd_mul_d(a[1], 2.0)), a[2]), 100.0), 7.0);
  return v.hi + v.lo;
}

// The quick road of ultosc_value for K vectors of bars side by side, operation by operation, so
// that the chains of divisions of different vectors overlap (one vector's chain is longer than
// the core's window of waiting operations). Sum k of bar i at zh/dh[k * kBlock + i]; the lane
// operations are ta_ratio_dd's quick steps and DoubleDouble's dd_mul_d, dd_add and dd_div with
// the same terms (the division by 7 as dd_div_double_lanes), and a zero d selects zero.
template <int K, int64_t kBlock>
KR_DD_INLINE void ultosc_quick_lanes(const double* zh, const double* dh, int64_t i0, double* res) {
  using kr::KR_NS::Vd;
  namespace kd = krind::KR_NS;
  constexpr int L = kr::KR_NS::kLanes;
  LaneDd a[3][K], w[K];
  for (int k = 0; k < 3; ++k) {
    Vd z[K], d[K], q[K], r[K];
    for (int j = 0; j < K; ++j) z[j] = Vd::load(zh + k * kBlock + i0 + j * L), d[j] = Vd::load(dh + k * kBlock + i0 + j * L);
    for (int j = 0; j < K; ++j) q[j] = z[j] / d[j];
    for (int j = 0; j < K; ++j) r[j] = fma(d[j], -q[j], z[j]);
    for (int j = 0; j < K; ++j) r[j] = r[j] / d[j];
    for (int j = 0; j < K; ++j) {
      const LaneDd f = kd::fast_two_sum(q[j], r[j]);
      const auto none = d[j] == Vd(0.0);
      a[k][j] = LaneDd{select(none, Vd(0.0), f.hi), select(none, Vd(0.0), f.lo)};
    }
  }
  for (int j = 0; j < K; ++j) w[j] = kd::dd_add(kd::dd_mul_d(a[0][j], Vd(4.0)), kd::dd_mul_d(a[1][j], Vd(2.0)));
  for (int j = 0; j < K; ++j) w[j] = kd::dd_mul_d(kd::dd_add(w[j], a[2][j]), Vd(100.0));
  LaneDd v[K];
  dd_div_double_lanes<K>(w, Vd(7.0), v);
  for (int j = 0; j < K; ++j) (v[j].hi + v[j].lo).store(res + i0 + j * L);
}

// ULTOSC over a whole series without the record frame: the same buying pressures, true ranges
// and window sums, the sums kept in int64 rather than a ring's i128 (the same integers: every
// term is below 2^47 in magnitude, so a long window of at most 2^16 - 1 bars, one more term
// while the oldest leaves, stays below 2^63), each bar's terms formed once into a column the
// leaving terms are read back from. Longer windows take the frame. Each bar's result is
// ultosc_value's; a block's bars whose sums all lie in ta_ratio_dd's quick range (|z| and d in
// [0, 2^53 - 1], every sum a double) take ultosc_quick_lanes, several vectors of consecutive
// bars at a time.
bool ultosc_batch(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar) noexcept {
  using Frame = TaRecordSlots<UltoscState, 1, 0>;
  constexpr int L = kr::KR_NS::kLanes;
  int32_t n[3] = {cap_of(ta_param_int(p, 0)), cap_of(ta_param_int(p, 1)), cap_of(ta_param_int(p, 2))};
  std::sort(n, n + 3);
  const int64_t* hi = c->high;
  const int64_t* lo = c->low;
  const int64_t* cl = c->close;
  double* o = c->out[0];
  if (hi == nullptr || lo == nullptr || cl == nullptr || o == nullptr || n[2] > 65535 || nbar < 1)
    return Frame::batch(c, p, scale, nbar);
  int64_t* bpt = static_cast<int64_t*>(std::malloc(static_cast<size_t>(nbar) * 2 * sizeof(int64_t)));
  if (bpt == nullptr) return false;
  int64_t* trt = bpt + nbar;
  // Bar t >= 1's buying pressure and true range (bar 0 has none and is never read).
  bpt[0] = trt[0] = 0;
  for (int64_t t = 1; t < nbar; ++t) {
    const int64_t pc = cl[t - 1];
    const int64_t tl = lo[t] < pc ? lo[t] : pc;
    bpt[t] = cl[t] - tl;
    trt[t] = (hi[t] > pc ? hi[t] : pc) - tl;
  }
  ta_zero_further_outputs(c, 1, nbar);
  constexpr int64_t kBlock = 64;
  // Sum k of block bar i at [k * kBlock + i]; bars past the block's end hold 0 / 1.
  int64_t zs[3 * kBlock], ds[3 * kBlock];
  alignas(64) double zh[3 * kBlock], dh[3 * kBlock], res[kBlock];
  int64_t bs[3] = {0, 0, 0}, ts[3] = {0, 0, 0};
  // The window sums after bar t's terms.
  const auto advance = [&](int64_t t) {
    for (int k = 0; k < 3; ++k) {
      bs[k] += bpt[t];
      ts[k] += trt[t];
      if (t > n[k]) {
        bs[k] -= bpt[t - n[k]];
        ts[k] -= trt[t - n[k]];
      }
    }
  };
  for (int64_t t = 0; t < nbar && t < n[2]; ++t) o[t] = kNaN;
  for (int64_t t = 1; t < n[2] && t < nbar; ++t) advance(t);
  for (int64_t b = n[2]; b < nbar; b += kBlock) {
    const int64_t m = nbar - b < kBlock ? nbar - b : kBlock;
    const int64_t mv = (m + L - 1) / L * L;
    // |z| and d ORed together: all in [0, 2^53 - 1] exactly when no bit from 53 on is set (a
    // negative d sets the top bit).
    uint64_t wide = 0;
    for (int64_t i = 0; i < mv; ++i) {
      if (i < m) advance(b + i);
      for (int k = 0; k < 3; ++k) {
        const int64_t z = i < m ? bs[k] : 0, d = i < m ? ts[k] : 1;
        zs[k * kBlock + i] = z;
        ds[k * kBlock + i] = d;
        wide |= (z < 0 ? 0 - static_cast<uint64_t>(z) : static_cast<uint64_t>(z)) | static_cast<uint64_t>(d);
        zh[k * kBlock + i] = static_cast<double>(z);
        dh[k * kBlock + i] = static_cast<double>(d);
      }
    }
    if ((wide >> 53) == 0) {
      lane_vector_groups(static_cast<int>(mv / L), [&](auto kk, int j0) {
        ultosc_quick_lanes<decltype(kk)::value, kBlock>(zh, dh, int64_t{j0} * L, res);
      });
    } else {
      for (int64_t i = 0; i < m; ++i) {
        const int64_t z[3] = {zs[i], zs[kBlock + i], zs[2 * kBlock + i]};
        const int64_t d[3] = {ds[i], ds[kBlock + i], ds[2 * kBlock + i]};
        res[i] = ultosc_value(z, d);
      }
    }
    for (int64_t i = 0; i < m; ++i) o[b + i] = res[i];
  }
  std::free(bpt);
  return true;
}

// AC over a whole series without the record frame: AoState's integers, kept in int64 where
// every one fits. With ticks below 2^46 a bar's high + low is below 2^47 in magnitude, a window
// sum of w bars (one more term while the oldest leaves) below (w + 1) 2^47, N = slow F - fast S
// below fast slow 2^48, and with fast slow signal at most 2^13 the running sum of the last
// `signal` N (the oldest taken out first) and signal N - that sum below 2^62. Each output is
// then exact_ratio_to_double of the very integers the record forms; larger products keep it.
bool ac_fits(const TaParams* p, int64_t scale) {
  const int64_t f = ta_param_int(p, 0), s = ta_param_int(p, 1), m = ta_param_int(p, 2);
  return f >= 1 && s >= 1 && m >= 1 && f * s * m <= (1 << 13) && scale != 0;
}
bool ac_series(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar) {
  const int64_t f = ta_param_int(p, 0), s = ta_param_int(p, 1), m = ta_param_int(p, 2);
  const int64_t *hi = c->high, *lo = c->low;
  double* o = c->out[0];
  const i128 d = i128(m) * (i128(2) * f * s * scale);
  const int64_t full = (f > s ? f : s) - 1;  // the first bar with both windows full
  const int64_t lb = full + m - 1;           // the first output
  int64_t* nn = static_cast<int64_t*>(std::malloc(static_cast<size_t>(nbar > 0 ? nbar : 1) * sizeof(int64_t)));
  if (nn == nullptr) return false;
  int64_t fs = 0, ss = 0, g = 0;
  for (int64_t t = 0; t < nbar; ++t) {
    const int64_t v = hi[t] + lo[t];
    fs += v;
    ss += v;
    if (t >= f) fs -= hi[t - f] + lo[t - f];
    if (t >= s) ss -= hi[t - s] + lo[t - s];
    if (t < full) {
      o[t] = kNaN;
      continue;
    }
    const int64_t n = s * fs - f * ss;
    nn[t] = n;
    if (t - m >= full) g -= nn[t - m];
    g += n;
    o[t] = t < lb ? kNaN : exact_ratio_to_double(i128(m * n - g), d);
  }
  std::free(nn);
  ta_zero_further_outputs(c, 1, nbar);
  return true;
}
bool ac_batch(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar) noexcept {
  if (c->high == nullptr || c->low == nullptr || c->out[0] == nullptr || !ac_fits(p, scale))
    return TaRecordSlots<AoState, 1, 1>::batch(c, p, scale, nbar);
  return ac_series(c, p, scale, nbar);
}
// ac_series finished: no output but the warm-up's is NaN (a zero denominator takes the record),
// and the frame checks its ticks (high and low).
int32_t ac_final(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar, int64_t warm,
                 bool check_ticks) noexcept {
  if (check_ticks || c->high == nullptr || c->low == nullptr || c->out[0] == nullptr || !ac_fits(p, scale) ||
      !ac_series(c, p, scale, nbar))
    return kTaFinalDeclined;
  for (int64_t t = 0; t < warm; ++t) c->out[0][t] = kNaN;
  return kTaFinalDone;
}

const TaSlotRow kSlots[] = {
    {"AC", ta_with_batch_final(ta_with_batch(TaRecordSlots<AoState, 1, 1>::slots(), ac_batch), ac_final)},
    {"AO", TaRecordSlots<AoState, 1, 0>::slots()},
    {"BOP", TaRecordSlots<BopState, 1, 0>::slots()},
    {"DPO", TaRecordSlots<DpoState, 1, 0>::slots()},
    {"FRACTAL", TaRecordSlots<FractalState, 2, 0>::slots()},
    {"IBS", TaRecordSlots<BopState, 1, 1>::slots()},
    {"ULTOSC", ta_with_batch(TaRecordSlots<UltoscState, 1, 0>::slots(), ultosc_batch)},
};

}  // namespace
KR_TA_REGISTER_SLOTS(kSlots)
}  // namespace kr::ta::KR_NS
