// CCI, CG, QSTICK, IMI and MFI: exact integer sums over a sliding window of timeperiod bars,
// each output one exact ratio rounded once. The sums are 128-bit so that no admitted window
// can wrap them.
#include "ta/include/ta_column_window.h"
#include "ta/include/ta_lanes.h"
#include "ta/include/ta_record.h"
#include "ta/include/ta_record_helpers.h"
#include "runtime/simd.h"

namespace kr::ta::KR_NS {
namespace {

int32_t ring_length(const TaParams* p) { return cap_of(ta_param_int(p, 0)); }

struct CciState {
  TickRingWideSum typical;
  int32_t period;

  static int32_t lookback(const TaParams* p, int) { return ta_param_int(p, 0) - 1; }
  bool init(const TaParams* p, int64_t, int) {
    period = ta_param_int(p, 0);
    return tick_ring_wide_sum_init(&typical, ring_length(p));
  }
  void update(const TaBar& bar, double* out) {
    const int64_t x = bar.high + bar.low + bar.close;
    tick_ring_wide_sum_push(&typical, x);
    if (!ta_ring_full(typical)) {
      out[0] = kNaN;
      return;
    }
    // The mean deviation is summed afresh: n |n x_j - S| keeps it an exact integer.
    const i128 s = typical.sum;
    i128 d = 0;
    for (int32_t j = 0; j < typical.capacity; ++j) {
      const i128 v = i128(period) * typical.slots.data[j] - s;
      d += v < 0 ? -v : v;
    }
    out[0] = d == 0 ? 0.0 : exact_ratio_to_double(i128(200) * period * (i128(period) * x - s), d * 3);
  }
  template <class F>
  static void members(CciState& a, const CciState& b, F f) { f(a.typical.slots, b.typical.slots); }
};

struct CgState {
  TickRingWideSum values;
  i128 weighted_sum;
  int32_t period;

  static int32_t lookback(const TaParams* p, int) { return ta_param_int(p, 0) - 1; }
  bool init(const TaParams* p, int64_t, int) {
    period = ta_param_int(p, 0);
    weighted_sum = 0;
    return tick_ring_wide_sum_init(&values, ring_length(p));
  }
  void update(const TaBar& bar, double* out) {
    const bool was_full = ta_ring_full(values);
    const int64_t v = tick_ring_wide_sum_push(&values, bar.x0);
    // Every value ages by one: W gains the new sum, and the value that left loses its n weight.
    weighted_sum += values.sum;
    if (was_full) weighted_sum -= i128(values.capacity) * v;
    if (!ta_ring_full(values)) {
      out[0] = kNaN;
      return;
    }
    out[0] = values.sum == 0 ? 0.0 : exact_ratio_to_double(-weighted_sum, values.sum);
  }
  template <class F>
  static void members(CgState& a, const CgState& b, F f) { f(a.values.slots, b.values.slots); }
};

struct QstickState {
  TickRingWideSum body;
  int32_t period;
  int64_t scale;

  static int32_t lookback(const TaParams* p, int) { return ta_param_int(p, 0) - 1; }
  bool init(const TaParams* p, int64_t sc, int) {
    period = ta_param_int(p, 0);
    scale = sc;
    return tick_ring_wide_sum_init(&body, ring_length(p));
  }
  void update(const TaBar& bar, double* out) {
    tick_ring_wide_sum_push(&body, bar.close - bar.open);
    const i128 den = i128(period) * scale;
    out[0] = !ta_ring_full(body) || den == 0 ? kNaN : exact_ratio_to_double(body.sum, den);
  }
  template <class F>
  static void members(QstickState& a, const QstickState& b, F f) { f(a.body.slots, b.body.slots); }
};

struct ImiState {
  TickRingWideSum gains;
  TickRingWideSum losses;

  static int32_t lookback(const TaParams* p, int) { return ta_param_int(p, 0) - 1; }
  bool init(const TaParams* p, int64_t, int) {
    const bool a = tick_ring_wide_sum_init(&gains, ring_length(p));
    const bool b = tick_ring_wide_sum_init(&losses, ring_length(p));
    return a && b;
  }
  void update(const TaBar& bar, double* out) {
    const int64_t d = bar.close - bar.open;
    tick_ring_wide_sum_push(&gains, d > 0 ? d : 0);
    tick_ring_wide_sum_push(&losses, d < 0 ? -d : 0);
    const i128 total = gains.sum + losses.sum;
    out[0] = total == 0 ? 50.0 : exact_ratio_to_double(gains.sum * 100, total);
  }
  template <class F>
  static void members(ImiState& a, const ImiState& b, F f) {
    f(a.gains.slots, b.gains.slots);
    f(a.losses.slots, b.losses.slots);
  }
};

struct MfiState {
  TickRing128 positive_flow;
  TickRing128 negative_flow;
  int64_t previous_typical;
  int64_t count;

  static int32_t lookback(const TaParams* p, int) { return ta_param_int(p, 0); }
  bool init(const TaParams* p, int64_t, int) {
    positive_flow.slots = Int128Buffer{nullptr, 0};
    negative_flow.slots = Int128Buffer{nullptr, 0};
    const bool a = tick_ring128_init(&positive_flow, ring_length(p));
    const bool b = tick_ring128_init(&negative_flow, ring_length(p));
    return a && b;
  }
  void update(const TaBar& bar, double* out) {
    const int64_t x = bar.high + bar.low + bar.close;
    if (count++ == 0) {
      previous_typical = x;
      out[0] = kNaN;
      return;
    }
    const i128 flow = i128(x) * bar.volume;
    tick_ring128_push(&positive_flow, x > previous_typical ? flow : 0);
    tick_ring128_push(&negative_flow, x < previous_typical ? flow : 0);
    previous_typical = x;
    if (positive_flow.count < positive_flow.capacity) {
      out[0] = kNaN;
      return;
    }
    const i128 total = positive_flow.sum + negative_flow.sum;
    out[0] = total == 0 ? 0.0 : exact_ratio_to_double(positive_flow.sum * 100, total);
  }
  template <class F>
  static void members(MfiState& a, const MfiState& b, F f) {
    f(a.positive_flow.slots, b.positive_flow.slots);
    f(a.negative_flow.slots, b.negative_flow.slots);
  }
};

constexpr int64_t kCciLaneWindow = 1024;

// CCI over lanes of bars, for windows up to kCciLaneWindow and 400 n^2 M at most 2^53 - 1 (M as
// below): every integer of the record loop (n x_j - S, the deviation sum d, 200 n (n x - S) and
// 3 d) is then below 2^53, so doubles form each exactly in any order, and the output is the
// record's one division (0 where d is 0). The typical prices of a block and the window before
// it as doubles, each bar's window re-summed a vector of bars at a time.
void cci_lanes(const TaColumns* c, int64_t n, int64_t nbar) noexcept {
  const int64_t *high = c->high, *low = c->low, *close = c->close;
  double* o = c->out[0];
  constexpr int64_t kBlock = 256;
  constexpr int64_t L = kr::KR_NS::kLanes;
  alignas(64) double typ[kCciLaneWindow - 1 + kBlock], sum[kBlock];
  const double nd = static_cast<double>(n), k200n = static_cast<double>(200 * n);
  int64_t s = 0;
  for (int64_t b0 = 0; b0 < nbar; b0 += kBlock) {
    const int64_t m = nbar - b0 < kBlock ? nbar - b0 : kBlock;
    // typ[w + i] is bar b0 + i's typical price, w = n - 1 bars of the window before the block.
    const int64_t w = n - 1;
    for (int64_t i = b0 - w < 0 ? w - b0 : 0; i < w + m; ++i) {
      const int64_t t = b0 - w + i;
      typ[i] = static_cast<double>(high[t] + low[t] + close[t]);
    }
    for (int64_t i = 0; i < m; ++i) {
      const int64_t t = b0 + i;
      s += high[t] + low[t] + close[t];
      if (t >= n) s -= high[t - n] + low[t - n] + close[t - n];
      sum[i] = static_cast<double>(s);
    }
    const auto bar = [&](auto lane, int64_t i) {
      using T = decltype(lane);
      const T S = lane_load<T>(sum + i);
      T d(0.0);
      for (int64_t j = 0; j < n; ++j) {
        using std::abs;
        d = d + abs(T(nd) * lane_load<T>(typ + i + j) - S);
      }
      const T r = T(k200n) * (T(nd) * lane_load<T>(typ + w + i) - S) / (T(3.0) * d);
      lane_store(o + b0 + i, lane_select(d == T(0.0), T(0.0), r));
    };
    int64_t i = w - b0 > 0 ? (w - b0 < m ? w - b0 : m) : 0;
    for (int64_t q = 0; q < i; ++q) o[b0 + q] = kNaN;  // before the window fills
    for (; i + L <= m; i += L) bar(Vd(0.0), i);
    for (; i < m; ++i) bar(0.0, i);
  }
}

// CCI straight from the columns, in int64 where the series allows it. With M the largest
// |high + low + close| of the series and n the period, |n x_j - S| <= 2 n M, the deviation sum
// d <= 2 n^2 M and the numerator 200 n (n x - S) <= 400 n^2 M; below 2^62 every one of these
// integers is the exact value the 128-bit record loop forms, so the same ratio is rounded (one
// division while both integers stay below 2^53). Other series keep the record loop.
bool cci_batch(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar) noexcept {
  const int64_t *high = c->high, *low = c->low, *close = c->close;
  double* o = c->out[0];
  const int64_t n = ta_param_int(p, 0);
  if (high == nullptr || low == nullptr || close == nullptr || o == nullptr || n < 1 || n > nbar)
    return TaRecordSlots<CciState, 1, 0>::batch(c, p, scale, nbar);
  uint64_t m = 0;
  for (int64_t t = 0; t < nbar; ++t) {
    const int64_t x = high[t] + low[t] + close[t];
    const uint64_t a = static_cast<uint64_t>(x < 0 ? -x : x);
    m = a > m ? a : m;
  }
  if (static_cast<u128>(m) * 400 * static_cast<u128>(n) * static_cast<u128>(n) >= (u128(1) << 62))
    return TaRecordSlots<CciState, 1, 0>::batch(c, p, scale, nbar);
  constexpr int64_t kMax = (int64_t{1} << 53) - 1;
  if (n <= kCciLaneWindow && static_cast<u128>(m) * 400 * static_cast<u128>(n) * static_cast<u128>(n) <= u128(kMax)) {
    cci_lanes(c, n, nbar);
    ta_zero_further_outputs(c, 1, nbar);
    return true;
  }
  int64_t s = 0;
  for (int64_t t = 0; t < n - 1; ++t) {
    s += high[t] + low[t] + close[t];
    o[t] = kNaN;
  }
  for (int64_t t = n - 1; t < nbar; ++t) {
    const int64_t x = high[t] + low[t] + close[t];
    s += x;
    const int64_t j0 = t - n + 1;
    int64_t d = 0;
    for (int64_t j = j0; j <= t; ++j) {
      const int64_t v = n * (high[j] + low[j] + close[j]) - s;
      d += v < 0 ? -v : v;
    }
    double r = 0.0;
    if (d != 0) {
      const int64_t num = 200 * n * (n * x - s), den = 3 * d;
      r = num >= -kMax && num <= kMax && den <= kMax ? static_cast<double>(num) / static_cast<double>(den)
                                                     : exact_ratio_to_double(i128(num), i128(den));
    }
    o[t] = r;
    s -= high[j0] + low[j0] + close[j0];
  }
  ta_zero_further_outputs(c, 1, nbar);
  return true;
}

// MFI straight from the columns, in int64 where the series allows it. With X the largest
// |high + low + close|, V the largest |volume| and n the window, every flow is at most X V, each
// window's sums at most n X V and 100 times the positive one at most 100 n X V; below 2^63 these
// are the integers the 128-bit record loop holds, and the ratio is exact_ratio_to_double's (one
// division while both stay below 2^53). A flow that leaves is formed again from its bar's columns.
// Other series keep the record loop.
bool mfi_batch(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar) noexcept {
  using kr::KR_NS::kLanes;
  using kr::KR_NS::Vd;
  const int64_t *high = c->high, *low = c->low, *close = c->close, *volume = c->volume;
  double* o = c->out[0];
  if (high == nullptr || low == nullptr || close == nullptr || volume == nullptr || o == nullptr || nbar < 1)
    return TaRecordSlots<MfiState, 1, 0>::batch(c, p, scale, nbar);
  const int64_t n = ring_length(p);
  uint64_t mx = 0, mv = 0;
  for (int64_t t = 0; t < nbar; ++t) {
    const int64_t x = high[t] + low[t] + close[t], v = volume[t];
    const uint64_t ax = x < 0 ? uint64_t{0} - static_cast<uint64_t>(x) : static_cast<uint64_t>(x);
    const uint64_t av = v < 0 ? uint64_t{0} - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
    mx = ax > mx ? ax : mx;
    mv = av > mv ? av : mv;
  }
  if ((mx >> 50) != 0 || (mv >> 50) != 0 ||
      static_cast<u128>(mx) * static_cast<u128>(mv) * 100 * static_cast<u128>(n) >= (u128(1) << 63))
    return TaRecordSlots<MfiState, 1, 0>::batch(c, p, scale, nbar);
  constexpr int64_t kMax = (int64_t{1} << 53) - 1;
  // The positive and the negative flow of each bar (0 at bar 0), then each window's sums from
  // them.
  int64_t* pf = static_cast<int64_t*>(std::malloc(static_cast<size_t>(nbar) * 2 * sizeof(int64_t)));
  if (pf == nullptr) return false;
  int64_t* nf = pf + nbar;
  pf[0] = nf[0] = 0;
  int64_t prev = high[0] + low[0] + close[0];
  for (int64_t t = 1; t < nbar; ++t) {
    const int64_t x = high[t] + low[t] + close[t], flow = x * volume[t];
    pf[t] = x > prev ? flow : 0;
    nf[t] = x < prev ? flow : 0;
    prev = x;
  }
  int64_t pos = 0, neg = 0;
  const int64_t warm = n < nbar ? n : nbar;
  for (int64_t t = 0; t < warm; ++t) {
    pos += pf[t];
    neg += nf[t];
    o[t] = kNaN;
  }
  // Each chunk's numerators wait in o and their denominators in den, then are divided a lane of
  // bars at a time (the same IEEE divisions); a bar whose value is already final gets 1.
  constexpr int64_t kChunk = 512;
  double den[kChunk];
  for (int64_t t0 = warm; t0 < nbar; t0 += kChunk) {
    const int64_t t1 = nbar - t0 > kChunk ? t0 + kChunk : nbar;
    for (int64_t t = t0; t < t1; ++t) {
      pos += pf[t] - pf[t - n];  // pf[0] = 0: the window's first sum gains bar n and loses nothing
      neg += nf[t] - nf[t - n];
      int64_t num = pos * 100, total = pos + neg;
      if (total < 0) num = -num, total = -total;
      double q = static_cast<double>(num), d = static_cast<double>(total);
      if (total == 0 || num < -kMax || num > kMax || total > kMax) [[unlikely]] {
        q = total == 0 ? 0.0 : exact_ratio_to_double(i128(num), i128(total));
        d = 1.0;
      }
      o[t] = q;
      den[t - t0] = d;
    }
    int64_t t = t0;
    for (; t + kLanes <= t1; t += kLanes) (Vd::load(o + t) / Vd::load(den + (t - t0))).store(o + t);
    for (; t < t1; ++t) o[t] = o[t] / den[t - t0];
  }
  std::free(pf);
  ta_zero_further_outputs(c, 1, nbar);
  return true;
}

const TaSlotRow kSlots[] = {
    {"CCI", ta_with_batch(TaRecordSlots<CciState, 1, 0>::slots(), cci_batch)},
    {"CG", TaRecordSlots<CgState, 1, 0>::slots()},
    {"IMI", TaRecordSlots<ImiState, 1, 0>::slots()},
    {"MFI", ta_with_batch(TaRecordSlots<MfiState, 1, 0>::slots(), mfi_batch)},
    {"QSTICK", TaRecordSlots<QstickState, 1, 0>::slots()},
};

}  // namespace
KR_TA_REGISTER_SLOTS(kSlots)
}  // namespace kr::ta::KR_NS
