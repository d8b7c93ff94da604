// STOCH, STOCHF, KDJ and WILLR: the close's position in the range of the window's highest high
// and lowest low, smoothed by moving averages (STOCH, STOCHF, KDJ) or as Williams' %R.
#include "ta/cores/ma_cores.h"
#include "ta/cores/ma_lookback.h"
#include "ta/include/ta_record.h"
#include "ta/oscillators/fastk.h"
#include "ta/oscillators/range_lanes.h"
#include "ta/numerics/dd_window_sums.h"

namespace kr::ta::KR_NS {
namespace {

constexpr MaState kIdentityMa{kMaIdentity, 1, 0, 0, nullptr};

// The SMA road's deque of the last `length` bars: bar numbers and values at fixed offsets of
// the state's one buffer, so that a clone or copy addresses its own buffer.
KR_DD_INLINE void sma_deque_push(int64_t* idx, int64_t* val, int32_t length, int32_t* head, int32_t* size, int64_t t,
                                 int64_t v, bool is_max) {
  while (*size > 0 && idx[*head] <= t - length) {
    *head = *head + 1 == length ? 0 : *head + 1;
    *size = *size - 1;
  }
  while (*size > 0) {
    int32_t back = *head + *size - 1;
    if (back >= length) back -= length;
    if (is_max ? val[back] > v : val[back] < v) break;
    *size = *size - 1;
  }
  int32_t at = *head + *size;
  if (at >= length) at -= length;
  idx[at] = t;
  val[at] = v;
  *size = *size + 1;
}

// The last n entries of a full ring whose next write goes to `position`, summed oldest first.
KR_DD_INLINE DoubleDouble ring_sum(const DoubleDouble* ring, int32_t length, int32_t position, int32_t n) {
  int32_t at = position - n;
  if (at < 0) at += length;
  DoubleDouble s = ring[at];
  for (int32_t k = 1; k < n; ++k) {
    at = at + 1 == length ? 0 : at + 1;
    s = dd_add(s, ring[at]);
  }
  return s;
}

// The generic road of STOCH and STOCHF, and KDJ: fastk of the window, smoothed into the K line
// by k_ma (passed through for STOCHF) and into the D line by d_ma.
struct SmoothedRange {
  WindowExtremum high_tracker, low_tracker;
  MaState k_ma, d_ma;
  int32_t fastk_period;
  int64_t count;

  bool init_trackers(int32_t period) {
    k_ma = kIdentityMa;
    d_ma = kIdentityMa;
    fastk_period = period;
    count = 0;
    return range_trackers_init(&high_tracker, &low_tracker, period);
  }
  // true when both lines are valid.
  bool step(const TaBar& bar, bool smooth_k, DoubleDouble* k, DoubleDouble* d) {
    push_range(&high_tracker, &low_tracker, bar);
    return step_range(front_value(high_tracker), front_value(low_tracker), bar.close, smooth_k, k, d);
  }
  // The same from the window's extremes.
  bool step_range(int64_t hh, int64_t ll, int64_t close, bool smooth_k, DoubleDouble* k, DoubleDouble* d) {
    const int64_t t = count;
    count = t + 1;
    if (t < fastk_period - 1) return false;
    const DoubleDouble fastk = stoch_fastk(hh, ll, close, true);
    *k = fastk;
    if (smooth_k && !ma_update(&k_ma, k, fastk)) return false;
    return ma_update(&d_ma, d, *k);
  }
  template <class F>
  static void members(SmoothedRange& a, const SmoothedRange& b, F&& f) {
    tracker_members(a.high_tracker, b.high_tracker, f);
    tracker_members(a.low_tracker, b.low_tracker, f);
    f(a.k_ma, b.k_ma);
    f(a.d_ma, b.d_ma);
  }
};

struct StochState {
  SmoothedRange general;
  uint8_t is_stochf;
  uint8_t sma_path;
  // The SMA road: [high bar numbers | high values | low bar numbers | low values], each
  // fastk_period long.
  TickBuffer deque_buffer;
  int32_t high_head, high_size, low_head, low_size;
  DdBuffer fastk_ring, slowk_ring;
  int32_t fastk_position, slowk_position;
  int32_t fastk_length, slowk_length;
  DoubleDouble inv_slowk, inv_slowd;
  int64_t sma_count;
  int32_t fastk_period, slowk_period, slowd_period;

  bool init(const TaParams* p, int variant) {
    fastk_period = ta_param_int(p, 0);
    is_stochf = static_cast<uint8_t>(variant);
    if (!general.init_trackers(fastk_period)) return false;
    if (variant == 1) return ma_init(&general.d_ma, ta_param_int(p, 2), ta_param_int(p, 1));
    const int32_t kt = ta_param_int(p, 2), dt = ta_param_int(p, 4);
    slowk_period = ta_param_int(p, 1);
    slowd_period = ta_param_int(p, 3);
    if (kt != kMaSma || dt != kMaSma) {
      const bool a = ma_init(&general.k_ma, kt, slowk_period);
      const bool b = ma_init(&general.d_ma, dt, slowd_period);
      return a && b;
    }
    sma_path = 1;
    fastk_length = slowk_period < 1 ? 1 : slowk_period;
    slowk_length = slowd_period < 1 ? 1 : slowd_period;
    inv_slowk = dd_quotient(1.0, DoubleDouble{static_cast<double>(slowk_period), 0.0});
    inv_slowd = dd_quotient(1.0, DoubleDouble{static_cast<double>(slowd_period), 0.0});
    const bool a = tick_buffer_reset(&deque_buffer, 4 * int64_t{fastk_period < 1 ? 1 : fastk_period});
    const bool b = dd_buffer_reset(&fastk_ring, fastk_length);
    const bool c = dd_buffer_reset(&slowk_ring, slowk_length);
    return a && b && c;
  }

  void update_general(const TaBar& bar, double* out) {
    DoubleDouble k, d;
    const bool valid = general.step(bar, !is_stochf, &k, &d);
    out[0] = valid ? dd_round(k) : kNaN;
    out[1] = valid ? dd_round(d) : kNaN;
  }
  void update_general_range(int64_t hh, int64_t ll, int64_t close, double* out) {
    DoubleDouble k, d;
    const bool valid = general.step_range(hh, ll, close, !is_stochf, &k, &d);
    out[0] = valid ? dd_round(k) : kNaN;
    out[1] = valid ? dd_round(d) : kNaN;
  }

  void update_sma(const TaBar& bar, double* out) {
    const int64_t t = sma_count;
    const int32_t fp = fastk_period;
    int64_t* buf = deque_buffer.data;
    sma_deque_push(buf, buf + fp, fp, &high_head, &high_size, t, bar.high, true);
    sma_deque_push(buf + 2 * int64_t{fp}, buf + 3 * int64_t{fp}, fp, &low_head, &low_size, t, bar.low, false);
    update_sma_range(buf[fp + high_head], buf[3 * int64_t{fp} + low_head], bar.close, out);
  }
  // The rest of a bar of the SMA road from the window's extremes (read only once it is full).
  void update_sma_range(int64_t hh, int64_t ll, int64_t close, double* out) {
    const int64_t t = sma_count;
    const int32_t fp = fastk_period;
    sma_count = t + 1;
    out[0] = out[1] = kNaN;
    if (t < fp - 1) return;
    fastk_ring.data[fastk_position] = stoch_fastk(hh, ll, close, false);
    fastk_position = fastk_position + 1 == fastk_length ? 0 : fastk_position + 1;
    if (t < int64_t{fp} + slowk_period - 2) return;
    // Both windows are summed afresh at every bar.
    const DoubleDouble slowk = dd_mul(ring_sum(fastk_ring.data, fastk_length, fastk_position, slowk_period), inv_slowk);
    slowk_ring.data[slowk_position] = slowk;
    slowk_position = slowk_position + 1 == slowk_length ? 0 : slowk_position + 1;
    if (t < int64_t{fp} + slowk_period + slowd_period - 3) return;
    const DoubleDouble slowd = dd_mul(ring_sum(slowk_ring.data, slowk_length, slowk_position, slowd_period), inv_slowd);
    out[0] = dd_round(slowk);
    out[1] = dd_round(slowd);
  }

  void update(const TaBar& bar, double* out) {
    if (sma_path)
      update_sma(bar, out);
    else
      update_general(bar, out);
  }
  template <class F>
  static void members(StochState& a, const StochState& b, F&& f) {
    SmoothedRange::members(a.general, b.general, f);
    f(a.deque_buffer, b.deque_buffer);
    f(a.fastk_ring, b.fastk_ring);
    f(a.slowk_ring, b.slowk_ring);
  }
};

template <int Variant>
struct StochVariant : StochState {
  void update_range(int64_t hh, int64_t ll, int64_t close, double* out) {
    if (sma_path)
      update_sma_range(hh, ll, close, out);
    else
      update_general_range(hh, ll, close, out);
  }
  bool init(const TaParams* p, int64_t) { return StochState::init(p, Variant); }
  template <class F>
  static void members(StochVariant& a, const StochVariant& b, F&& f) {
    StochState::members(a, b, f);
  }
};

struct KdjState {
  SmoothedRange lines;

  bool init(const TaParams* p, int64_t) {
    const bool a = lines.init_trackers(ta_param_int(p, 0));
    const bool b = ma_init(&lines.k_ma, ta_param_int(p, 2), ta_param_int(p, 1));
    const bool c = ma_init(&lines.d_ma, ta_param_int(p, 4), ta_param_int(p, 3));
    return a && b && c;
  }
  void update(const TaBar& bar, double* out) {
    out[0] = out[1] = out[2] = kNaN;
    DoubleDouble k, d;
    if (!lines.step(bar, true, &k, &d)) return;
    out[0] = dd_round(k);
    out[1] = dd_round(d);
    out[2] = dd_round(dd_sub(dd_mul_d(k, 3.0), dd_mul_d(d, 2.0)));
  }
  template <class F>
  static void members(KdjState& a, const KdjState& b, F&& f) {
    SmoothedRange::members(a.lines, b.lines, f);
  }
};

// KDJ of up to 16 series at once (range_lanes_group), for K and D lines each an exponential or
// Wilder average or none: fastk per series as the record forms it (its two parts are the terms),
// then SmoothedRange::step's averages and the J line in lanes; other averages decline.
bool kdj_batch_group(const TaColumns* cols, int32_t ns, const TaParams* p, int64_t scale, int64_t nbar,
                     uint32_t* bad_ticks) noexcept {
  using V = RangeV;
  using VDd = RangeVDd;
  namespace kd = krind::KR_NS;
  constexpr int kMaxVectors = (kTaGroupMax + kr::KR_NS::kLanes - 1) / kr::KR_NS::kLanes;
  LaneSmoothing k_ma[kMaxVectors], d_ma[kMaxVectors];
  int32_t period = 0;
  const bool ok = with_record<KdjState, 3>(p, scale, [&](const KdjState& st) {
    bool taken = true;
    for (int j = 0; j < kMaxVectors && taken; ++j) taken = k_ma[j].init(st.lines.k_ma) && d_ma[j].init(st.lines.d_ma);
    period = st.lines.fastk_period;
    return taken;
  });
  if (!ok) return false;
  const int64_t k_lookback = k_ma[0].lookback();
  const V three(3.0), two(2.0);
  return range_lanes_group<3>(
      cols, ns, period, nbar, bad_ticks,
      [](const RangeBlock& x, const int64_t* close, int64_t m, double* a, double* b) { fastk_values(x, close, a, b, m); },
      [&](int j, int64_t u, V fh, V fl, V* out) {
        out[0] = out[1] = out[2] = V(kNaN);
        if (!k_ma[j].step(u, VDd{fh, fl})) return;
        const VDd k = k_ma[j].value;
        if (!d_ma[j].step(u - k_lookback, k)) return;
        const VDd d = d_ma[j].value;
        out[0] = k.hi + k.lo;
        out[1] = d.hi + d.lo;
        const VDd jl = kd::dd_sub(kd::dd_mul_d(k, three), kd::dd_mul_d(d, two));
        out[2] = jl.hi + jl.lo;
      });
}

// No warm-up test of its own: the registry masks the partial windows.
struct WillrState {
  WindowExtremum high_tracker, low_tracker;

  bool init(const TaParams* p, int64_t) { return range_trackers_init(&high_tracker, &low_tracker, ta_param_int(p, 0)); }
  void update(const TaBar& bar, double* out) {
    push_range(&high_tracker, &low_tracker, bar);
    update_range(front_value(high_tracker), front_value(low_tracker), bar.close, out);
  }
  // Ticks below 2^46 keep 100 (close - HH) and HH - LL in int64; while the first is below 2^53
  // in magnitude and the second positive, exact_ratio_to_double is their one division.
  static void update_range(int64_t hh, int64_t ll, int64_t close, double* out) {
    constexpr int64_t kMax = (int64_t{1} << 53) - 1;
    const int64_t num = 100 * (close - hh), den = hh - ll;
    if (den > 0 && num >= -kMax && num <= kMax)
      out[0] = static_cast<double>(num) / static_cast<double>(den);
    else
      out[0] = hh == ll ? 0.0 : exact_ratio_to_double(i128(num), i128(den));
  }
  template <class F>
  static void members(WillrState& a, const WillrState& b, F&& f) {
    tracker_members(a.high_tracker, b.high_tracker, f);
    tracker_members(a.low_tracker, b.low_tracker, f);
  }
};

// One bar of WILLR from the window's extremes and the close, all exact whole doubles (the ticks
// are below 2^46 and to_double takes them exactly). Both differences are below 2^47, so exact,
// and 100 (close - HH) is 4 times an integer below 2^52, exact too; the lane test is
// update_range's integer one (below 2^53 in magnitude and the range positive), and there the
// quotient of the two exact doubles is its division. A vector with a lane off that road takes
// update_range bar by bar, from the same integers.
KR_DD_INLINE void willr_vector(kr::KR_NS::Vd hh, kr::KR_NS::Vd ll, kr::KR_NS::Vd close, double* o) {
  using kr::KR_NS::kLanes;
  using kr::KR_NS::Vd;
  const Vd num = Vd(100.0) * (close - hh), den = hh - ll;
  if (all((den > Vd(0.0)) & (num < Vd(0x1p53)) & (num > Vd(-0x1p53)))) {
    (num / den).store(o);
    return;
  }
  alignas(64) double h[kLanes], l[kLanes], c[kLanes];
  hh.store(h), ll.store(l), close.store(c);
  for (int k = 0; k < kLanes; ++k)
    WillrState::update_range(static_cast<int64_t>(h[k]), static_cast<int64_t>(l[k]), static_cast<int64_t>(c[k]), o + k);
}

// WILLR's whole series: the window's extremes (the trackers' values) a block of bars at a time,
// then the quotients a vector of bars at a time. False when a column is missing or scratch
// cannot be had.
bool willr_series(const TaColumns* c, const TaParams* p, int64_t nbar) noexcept {
  using kr::KR_NS::kLanes;
  using kr::KR_NS::Vd;
  using kr::KR_NS::Vi;
  const int64_t *high = c->high, *low = c->low, *close = c->close;
  double* o = c->out[0];
  const int32_t period = ta_param_int(p, 0);
  if (high == nullptr || low == nullptr || close == nullptr || o == nullptr || period < 1) return false;
  return range_extreme_blocks(high, low, nbar, period, [&](int64_t b0, int64_t m, const RangeBlock& x) {
    int64_t j = 0;
    for (; j + kLanes <= m; j += kLanes) willr_vector(x.high(j), x.low(j), to_double(Vi::load(close + b0 + j)), o + b0 + j);
    for (; j < m; ++j) WillrState::update_range(x.high_tick(j), x.low_tick(j), close[b0 + j], o + b0 + j);
  });
}

bool willr_batch(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar) noexcept {
  if (!willr_series(c, p, nbar)) return range_batch<WillrState, 1>(c, p, scale, nbar);
  ta_zero_further_outputs(c, 1, nbar);
  return true;
}

// willr_batch finished: no value of it is NaN (a flat range gives 0), so the warm-up is all
// there is to add. Its ticks are high, low and close, which the frame checks.
int32_t willr_final(const TaColumns* c, const TaParams* p, int64_t, int64_t nbar, int64_t warm,
                    bool check_ticks) noexcept {
  if (check_ticks || !willr_series(c, p, nbar)) return kTaFinalDeclined;
  for (int64_t t = 0; t < warm; ++t) c->out[0][t] = kNaN;
  ta_zero_further_outputs(c, 1, nbar);
  return kTaFinalDone;
}

// fastd's period when STOCHF's fastd is a simple average of 64 bars or fewer (the road of
// stochf_series), else 0.
int32_t stochf_simple_period(const TaParams* p, int64_t scale) noexcept {
  using S = StochVariant<1>;
  int32_t dp = 0;
  const bool simple = ta_param_int(p, 0) >= 1 && with_record<S, 2>(p, scale, [&dp](const S& st) {
    dp = st.general.d_ma.period;
    return st.general.d_ma.type == kMaSma && st.general.d_ma.sub != nullptr && dp >= 1 && dp <= 64;
  });
  return simple ? dp : 0;
}

// STOCHF with a simple fastd of dp bars (stochf_simple_period), a block of bars at a time: the
// record's fastk from the window's extremes (fastk_values), then fastd as ma_update's simple
// average gives it, the window re-added from zero, oldest first, and divided by the period
// (dd_div_d_short, dd_div_d's bits for the finite sums), a vector of bars at a time, each lane
// running those operations in that order. NaN before the first bar with both lines. False when
// a column is missing or scratch cannot be had.
bool stochf_series(const TaColumns* c, int32_t fp, int32_t dp, int64_t nbar) noexcept {
  using kr::KR_NS::kLanes;
  using kr::KR_NS::Vd;
  namespace kd = krind::KR_NS;
  const int64_t *high = c->high, *low = c->low, *close = c->close;
  double *o0 = c->out[0], *o1 = c->out[1];
  if (high == nullptr || low == nullptr || close == nullptr || o0 == nullptr || o1 == nullptr || nbar < 1) return false;
  double* fh = static_cast<double*>(std::malloc(static_cast<size_t>(nbar) * 2 * sizeof(double)));
  if (fh == nullptr) return false;
  double* fl = fh + nbar;
  const int64_t first = int64_t{fp} - 1 + (dp - 1);
  const double period = static_cast<double>(dp);
  const bool ok = range_extreme_blocks(high, low, nbar, fp, [&](int64_t b0, int64_t m, const RangeBlock& x) {
    fastk_values(x, close + b0, fh + b0, fl + b0, m);
    const int64_t e = b0 + m, from = first > b0 ? (first < e ? first : e) : b0;
    int64_t t = from;
    for (; t + kLanes <= e; t += kLanes) (Vd::load(fh + t) + Vd::load(fl + t)).store(o0 + t);
    for (; t < e; ++t) o0[t] = fh[t] + fl[t];
    for (t = b0; t < from; ++t) o0[t] = o1[t] = kNaN;
    dd_window_sums_of(
        fh, fl, dp, from, e, [](int32_t, auto v) { return v; },
        [o1, period](int64_t at, auto sum) {
          using T = decltype(sum.hi);
          const auto d = kd::dd_div_d_short(sum, T(period));
          lane_store(o1 + at, d.hi + d.lo);
        });
  });
  std::free(fh);
  return ok;
}

// Other averages take range_batch.
bool stochf_batch(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar) noexcept {
  const int32_t dp = stochf_simple_period(p, scale);
  if (dp == 0 || !stochf_series(c, ta_param_int(p, 0), dp, nbar)) return range_batch<StochVariant<1>, 2>(c, p, scale, nbar);
  ta_zero_further_outputs(c, 2, nbar);
  return true;
}

// stochf_series finished: its values are finite and its NaNs canonical, so the frame's warm-up
// is all there is to add. Its ticks are high, low and close, which the frame checks.
int32_t stochf_final(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar, int64_t warm,
                     bool check_ticks) noexcept {
  const int32_t dp = stochf_simple_period(p, scale);
  if (check_ticks || dp == 0 || !stochf_series(c, ta_param_int(p, 0), dp, nbar)) return kTaFinalDeclined;
  for (int64_t t = 0; t < warm; ++t) c->out[0][t] = c->out[1][t] = kNaN;
  ta_zero_further_outputs(c, 2, nbar);
  return kTaFinalDone;
}

int32_t stoch_lookback(const TaParams* p) noexcept {
  return (ta_param_int(p, 0) - 1) + ma_type_lookback(ta_param_int(p, 2), ta_param_int(p, 1)) +
         ma_type_lookback(ta_param_int(p, 4), ta_param_int(p, 3));
}
int32_t stochf_lookback(const TaParams* p) noexcept {
  return (ta_param_int(p, 0) - 1) + ma_type_lookback(ta_param_int(p, 2), ta_param_int(p, 1));
}
int32_t willr_lookback(const TaParams* p) noexcept { return ta_param_int(p, 0) - 1; }

const TaSlotRow kSlots[] = {
    {"STOCH", range_slots<StochVariant<0>, 2>(stoch_lookback)},
    {"STOCHF", ta_with_batch_final(ta_with_batch(range_slots<StochVariant<1>, 2>(stochf_lookback), stochf_batch),
                                   stochf_final)},
    {"KDJ", ta_with_batch_group(TaRecordSlots<KdjState, 3>::slots(stoch_lookback), kdj_batch_group)},
    {"WILLR", ta_with_batch_final(ta_with_batch(range_slots<WillrState, 1>(willr_lookback), willr_batch), willr_final)},
};

}  // namespace
KR_TA_REGISTER_SLOTS(kSlots)
}  // namespace kr::ta::KR_NS
