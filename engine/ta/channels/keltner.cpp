// KC and ACCBANDS: bands around an average of the price. KC puts Wilder's true range, times a
// factor, on either side of the EMA of the typical price (both averages aligned to become valid
// on the lookback bar); ACCBANDS averages per-bar widened highs and narrowed lows, from exact
// products, around the exact mean of the closes.
#include "ta/channels/channels.h"
#include "ta/include/ta_lanes.h"
#include "ta/include/ta_pivot_window.h"
#include "ta/include/ta_x0_record.h"

namespace kr::ta::KR_NS {
namespace {

struct KcState {
  EmaState ema;  // of high + low + close
  RmaState atr;
  int32_t period, atr_period, lookback;
  int64_t count;
  int64_t prev_close;
  DoubleDouble multiplier;
  TickScale scale;

  static int32_t lookback_of(const TaParams* p) {
    const int32_t n = ta_param_int(p, 0), m = ta_param_int(p, 1);
    return n - 1 > m ? n - 1 : m;
  }
  bool init(const TaParams* p, int64_t s) {
    period = ta_param_int(p, 0);
    atr_period = ta_param_int(p, 1);
    lookback = lookback_of(p);
    ema_init(&ema, period);
    rma_init(&atr, atr_period);
    multiplier = channels_param_dd(p, 2);
    tick_scale_init(&scale, s);
    return true;
  }
  void update(const TaBar& bar, double* out) {
    const int64_t c = count;
    count = c + 1;
    int64_t tr = 0;
    if (c != 0) {
      const int64_t a = bar.high - bar.low, b = bar.high - prev_close, d = bar.low - prev_close;
      tr = a;
      tr = (b < 0 ? -b : b) > tr ? (b < 0 ? -b : b) : tr;
      tr = (d < 0 ? -d : d) > tr ? (d < 0 ? -d : d) : tr;
    }
    prev_close = bar.close;
    out[0] = out[1] = out[2] = kNaN;
    // Both averages start late enough to become valid on the lookback bar together; the first
    // bar's zero true range is never taken.
    bool ema_valid = false;
    DoubleDouble e{0.0, 0.0}, a{0.0, 0.0};
    if (c >= int64_t(lookback) - period + 1) ema_valid = ema_update(&ema, &e, channels_tick(bar.high + bar.low + bar.close));
    if (c < int64_t(lookback) - atr_period + 1) return;
    if (!rma_update(&atr, &a, channels_tick(tr)) || !ema_valid) return;
    const DoubleDouble mid = dd_div_d(e, 3.0);
    const DoubleDouble width = dd_mul(multiplier, a);
    out[0] = ta_dd_price(dd_add(mid, width), scale);
    out[1] = ta_dd_price(mid, scale);
    out[2] = ta_dd_price(dd_sub(mid, width), scale);
  }
  template <class F>
  static void members(KcState&, const KcState&, F&&) {}
};

// h (1 + 4 (h - l)/(h + l)) and l (1 - 4 (h - l)/(h + l)) from exact numerators; the bar's
// high and low when h + l is 0.
KR_DD_INLINE void accbands_widened(int64_t h, int64_t l, DoubleDouble* u, DoubleDouble* d) {
  const i128 s = i128(h) + l;
  *u = channels_tick(h), *d = channels_tick(l);
  if (s != 0) {
    const DoubleDouble sd = dd_from_int128(s);
    *u = dd_div(dd_from_int128(i128(h) * (5 * h - 3 * l)), sd);
    *d = dd_div(dd_from_int128(i128(l) * (5 * l - 3 * h)), sd);
  }
}

// accbands_widened over lanes for ticks of magnitude at most 2^25: the numerators (at most 2^53)
// and h + l are then exact doubles, converted as dd_from_int128 converts the integers (a zero
// product made +0 as the integer's is), and the lane dd_div is dd_div's sequence.
KR_DD_INLINE void accbands_widened_lanes(Vd h, Vd l, DdT<Vd>* u, DdT<Vd>* d) {
  namespace kd = krind::KR_NS;
  const Vd zero(0.0), s = h + l;
  const DdT<Vd> sd = lane_dd_of_int(s);
  const DdT<Vd> up = kd::dd_div(lane_dd_of_int(h * (Vd(5.0) * h - Vd(3.0) * l) + zero), sd);
  const DdT<Vd> dn = kd::dd_div(lane_dd_of_int(l * (Vd(5.0) * l - Vd(3.0) * h) + zero), sd);
  const auto flat = s == zero;
  *u = DdT<Vd>{select(flat, h, up.hi), select(flat, zero, up.lo)};
  *d = DdT<Vd>{select(flat, l, dn.hi), select(flat, zero, dn.lo)};
}

struct AccbandsState {
  DdSumRing upper;
  DdSumRing lower;
  TickRing closes;
  int32_t period;
  TickScale scale;

  bool init(const TaParams* p, int64_t s) {
    period = ta_param_int(p, 0);
    tick_scale_init(&scale, s);
    const int32_t w = channels_window(p, 0);
    const bool a = dd_sum_ring_init(&upper, w);
    const bool b = dd_sum_ring_init(&lower, w);
    const bool c = tick_ring_init(&closes, w);
    return a && b && c;
  }
  void update(const TaBar& bar, double* out) {
    DoubleDouble u, d;
    accbands_widened(bar.high, bar.low, &u, &d);
    sma_update(&upper, u);
    sma_update(&lower, d);
    tick_ring_push(&closes, bar.close);
    const double n = static_cast<double>(period);
    const i128 den = i128(period) * scale.scale;
    out[0] = ta_dd_price(dd_div_d(upper.sum, n), scale);
    out[1] = den == 0 ? kNaN : exact_ratio_to_double(closes.sum, den);
    out[2] = ta_dd_price(dd_div_d(lower.sum, n), scale);
  }
  template <class F>
  static void members(AccbandsState& a, const AccbandsState& b, F&& f) {
    f(a.upper.slots, b.upper.slots);
    f(a.lower.slots, b.lower.slots);
    f(a.closes.slots, b.closes.slots);
  }
};

int32_t kc_lookback(const TaParams* p) noexcept { return KcState::lookback_of(p); }
int32_t accbands_lookback(const TaParams* p) noexcept { return ta_param_int(p, 0) - 1; }

using AccbandsSlots = TaRecordSlots<AccbandsState, 3>;

// The window sums of the two DoubleDouble columns (widened highs, narrowed lows), for G groups
// of one bar (T double) or kLanes consecutive bars, the newest at column slot `at`, into the
// block's sums (hi, then lo kAccBlock further): each lane re-sums its window oldest first from 0,
// as the stream's short windows (64 values or fewer) do. The 2 G sums are independent chains,
// side by side so that their latencies overlap. Before the series the columns hold zeros, whose
// additions to the zero start change no bit, so the first bars get the stream's sums of fewer
// values. The first addition, of the oldest value (h, l) to (0, 0), gives (h + 0, l + 0): each
// value is a normalised pair (a closing fast two-sum's, a whole tick's or a zero), so the
// two-sums with 0 are exact with zero errors and the renormalisations return the pair, -0
// becoming +0 as 0 + -0 does.
constexpr int64_t kAccKeep = 64, kAccBlock = 256;
template <class T, int G>
KR_DD_INLINE void accbands_sums(const double* const col[4], int64_t at, int32_t n, double* const sums[2]) {
  constexpr int64_t kKeep = kAccKeep, kBlock = kAccBlock;
  using krind::KR_NS::dd_add;
  constexpr int64_t L = std::is_same_v<T, double> ? 1 : kr::KR_NS::kLanes;
  DdT<T> s[2][G];
  for (int b = 0; b < 2; ++b)
    for (int g = 0; g < G; ++g) {
      const int64_t i = at - n + 1 + g * L;
      s[b][g] = DdT<T>{lane_load<T>(col[2 * b] + i) + T(0.0), lane_load<T>(col[2 * b + 1] + i) + T(0.0)};
    }
  for (int64_t i = at - n + 2; i <= at; ++i)
    for (int b = 0; b < 2; ++b)
      for (int g = 0; g < G; ++g)
        s[b][g] = dd_add(s[b][g], DdT<T>{lane_load<T>(col[2 * b] + i + g * L), lane_load<T>(col[2 * b + 1] + i + g * L)});
  for (int b = 0; b < 2; ++b)
    for (int g = 0; g < G; ++g) {
      double* dst = sums[b] + at - kKeep + g * L;
      if constexpr (std::is_same_v<T, double>) {
        dst[0] = s[b][g].hi, (dst + kBlock)[0] = s[b][g].lo;
      } else {
        s[b][g].hi.store(dst), s[b][g].lo.store(dst + kBlock);
      }
    }
}

// A band from its window sum at slot i of (sh, sl): the sum over n, scaled, rounded to a double.
template <class T>
KR_DD_INLINE T accbands_mean(const double* sh, const double* sl, int64_t i, int32_t n, const TickScale& ts) {
  const DdT<T> nn{T(static_cast<double>(n)), T(0.0)}, inv{T(ts.inverse.hi), T(ts.inverse.lo)};
  DdT<T> v = krind::KR_NS::dd_div(DdT<T>{lane_load<T>(sh + i), lane_load<T>(sl + i)}, nn);
  if (ts.scale != 1) v = krind::KR_NS::dd_mul(v, inv);
  return v.hi + v.lo;
}

// A whole series for windows of 64 bars or fewer: the widened highs and narrowed lows of a
// block of bars (with the n - 1 before it) into columns, then the bands of several bars per
// vector, the same additions in the same order as the stream's re-summed windows.
bool accbands_batch(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar) noexcept {
  const int32_t n = ta_param_int(p, 0);
  if (n < 1 || n > 64 || c->high == nullptr || c->low == nullptr || c->close == nullptr)
    return AccbandsSlots::batch(c, p, scale, nbar);
  TickScale ts;
  tick_scale_init(&ts, scale);
  constexpr int64_t kBlock = kAccBlock, kKeep = kAccKeep;
  constexpr uint64_t kSmall = uint64_t{1} << 25;
  alignas(64) double col[4][kKeep + kBlock];  // upper hi, lo; lower hi, lo
  alignas(64) double o[3][kBlock], sum[2][2 * kBlock];  // the block's window sums: upper, lower (hi, then lo)
  double* const sums[2] = {sum[0], sum[1]};
  for (auto& k : col) std::memset(k, 0, sizeof(double) * kKeep);
  const i128 den = i128(n) * scale;
  int64_t close_sum = 0;
  for (int64_t b0 = 0; b0 < nbar; b0 += kBlock) {
    const int64_t m = nbar - b0 < kBlock ? nbar - b0 : kBlock;
    if (b0 > 0)
      for (auto& k : col) std::memmove(k, k + kBlock, sizeof(double) * kKeep);
    const int64_t *hp = c->high + b0, *lp = c->low + b0;
    uint64_t wide = 0;  // a tick outside [-2^25, 2^25) sets bit 26 or a higher one
    for (int64_t i = 0; i < m; ++i)
      wide |= (static_cast<uint64_t>(hp[i]) + kSmall) | (static_cast<uint64_t>(lp[i]) + kSmall);
    int64_t i = 0;
    if (wide < 2 * kSmall)
      for (; i + kr::KR_NS::kLanes <= m; i += kr::KR_NS::kLanes) {
        DdT<Vd> u, d;
        accbands_widened_lanes(lane_tick<Vd>(hp + i), lane_tick<Vd>(lp + i), &u, &d);
        u.hi.store(col[0] + kKeep + i), u.lo.store(col[1] + kKeep + i), d.hi.store(col[2] + kKeep + i), d.lo.store(col[3] + kKeep + i);
      }
    for (; i < m; ++i) {
      DoubleDouble u, d;
      accbands_widened(hp[i], lp[i], &u, &d);
      col[0][kKeep + i] = u.hi, col[1][kKeep + i] = u.lo, col[2][kKeep + i] = d.hi, col[3][kKeep + i] = d.lo;
    }
    double* dst[3];
    for (int32_t j = 0; j < 3; ++j) dst[j] = c->out[j] != nullptr ? c->out[j] + b0 : o[j];
    for (int64_t i = 0; i < m; ++i) {
      const int64_t t = b0 + i;
      close_sum += c->close[t] - (t >= n ? c->close[t - n] : 0);
      dst[1][i] = den == 0 ? kNaN : exact_ratio_to_double(close_sum, den);
    }
    const double* const cols[4] = {col[0], col[1], col[2], col[3]};
    constexpr int64_t kStep = 2 * kr::KR_NS::kLanes;
    i = 0;
    for (; i + kStep <= m; i += kStep) accbands_sums<Vd, 2>(cols, kKeep + i, n, sums);
    const int64_t mv = i;
    for (; i < m; ++i) accbands_sums<double, 1>(cols, kKeep + i, n, sums);
    // The divisions after the sums, independent across bars, so that they overlap.
    for (i = 0; i < mv; i += kr::KR_NS::kLanes)
      for (int b = 0; b < 2; ++b) accbands_mean<Vd>(sum[b], sum[b] + kBlock, i, n, ts).store(dst[2 * b] + i);
    for (; i < m; ++i)
      for (int b = 0; b < 2; ++b) dst[2 * b][i] = accbands_mean<double>(sum[b], sum[b] + kBlock, i, n, ts);
  }
  ta_zero_further_outputs(c, 3, nbar);
  return true;
}

const TaSlotRow kSlots[] = {
    {"KC", TaRecordSlots<KcState, 3>::slots(kc_lookback)},
    {"ACCBANDS", ta_slots_with_batch(AccbandsSlots::slots(accbands_lookback), accbands_batch)},
};

}  // namespace
KR_TA_REGISTER_SLOTS(kSlots)
}  // namespace kr::ta::KR_NS
