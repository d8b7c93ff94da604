// STOCHRSI: the RSI placed within the range of its last fastk_period values (fastk), and a
// moving average of that (fastd).
#include <initializer_list>
#include <type_traits>

#include "ta/change/change_slots.h"
#include "ta/change/gain_loss.h"
#include "ta/change/rsi_lanes.h"
#include "ta/cores/ma_cores.h"
#include "ta/include/ta_lane_div.h"
#include "ta/include/ta_lanes.h"

namespace kr::ta::KR_NS {
namespace {

struct StochrsiState {
  RsiState rsi;
  DdBuffer rsi_ring;  // the last fastk_period RSI values, each with a zero low part
  int32_t ring_capacity;
  int32_t ring_pos;
  int64_t ring_pushed;
  MaState fastd_ma;
  int32_t fastk_period;

  bool init(const TaParams* p, int64_t) {
    rsi_state_init(&rsi, ta_param_int(p, 0));
    fastk_period = ta_param_int(p, 1);
    ring_capacity = fastk_period < 1 ? 1 : fastk_period;
    ring_pos = 0;
    ring_pushed = 0;
    const bool a = dd_buffer_reset(&rsi_ring, ring_capacity);
    const bool b = ma_init(&fastd_ma, ta_param_int(p, 3), ta_param_int(p, 2));
    return a && b;
  }
  void step(int64_t x, double* out) {
    out[0] = out[1] = kNaN;
    if (!gain_loss_update(&rsi, static_cast<double>(x))) return;
    const double r = rsi_ratio(rsi);
    const DoubleDouble v{r, 0.0};
    DoubleDouble* ring = rsi_ring.data;
    const int32_t newest = ring_pos;
    ring[newest] = v;
    ring_pos = newest + 1 == ring_capacity ? 0 : newest + 1;
    ring_pushed = ring_pushed + 1;
    if (ring_pushed < ring_capacity) return;
    // Newest to oldest; an older value replaces a candidate only when strictly beyond it.
    DoubleDouble hi = v, lo = v;
    int32_t at = newest;
    for (int32_t k = 1; k < ring_capacity; ++k) {
      at = at == 0 ? ring_capacity - 1 : at - 1;
      if (dd_greater(ring[at], hi)) hi = ring[at];
      if (dd_less(ring[at], lo)) lo = ring[at];
    }
    DoubleDouble fastk;
    if (hi.hi == lo.hi && hi.lo == lo.lo) {
      fastk = DoubleDouble{0.0, 0.0};  // a flat window, a steady rise included
    } else if (r == hi.hi && hi.lo == 0.0) {
      fastk = DoubleDouble{100.0, 0.0};
    } else if (r == lo.hi && lo.lo == 0.0) {
      fastk = DoubleDouble{0.0, 0.0};
    } else {
      fastk = dd_div(dd_mul_d(dd_sub(v, lo), 100.0), dd_sub(hi, lo));
    }
    DoubleDouble fastd;
    if (!ma_update(&fastd_ma, &fastd, fastk)) return;
    out[0] = fastk.hi + fastk.lo;
    out[1] = fastd.hi + fastd.lo;
  }
  template <class F>
  static void members(StochrsiState& a, const StochrsiState& b, F&& f) {
    f(a.rsi_ring, b.rsi_ring);
    f(a.fastd_ma, b.fastd_ma);
  }
};

int32_t stochrsi_lookback(const TaParams* p) noexcept {
  return ta_param_int(p, 0) + ta_param_int(p, 1) - 1 + ma_type_lookback(ta_param_int(p, 3), ta_param_int(p, 2));
}

// dd_sub({a, +0}, {b, +0}) for finite a and b, in fewer operations: the low parts' two_sum is
// (+0, +0), the error of a two_sum is never -0 (so adding +0 leaves it as it is), and
// fast_two_sum gives a two_sum's own pair back unchanged, so dd_sub is two_sum(a, -b).
template <class T>
KR_DD_INLINE DdT<T> dd_sub_of_doubles(T a, T b) {
  return krind::KR_NS::two_sum(a, -b);
}

// fastk of the bars [from, to) of the RSI column r, the window [t - cap + 1, t] full for each:
// the step's extremes (newest to oldest, an older value taken only when strictly beyond, which
// for values with zero low parts is the double comparison) and its cases, for K vectors of bars
// from t at a time, operation by operation across the vectors so that their chains of divisions
// overlap. A flat window's lane divides by 1 and keeps the step's zero.
template <class T, int K>
KR_DD_INLINE void stochrsi_fastk(const double* r, int64_t t, int64_t cap, double* kh, double* kl) {
  namespace kd = krind::KR_NS;
  constexpr int64_t W = std::is_same_v<T, double> ? 1 : kr::KR_NS::kLanes;
  const T zero(0.0), hundred(100.0);
  T v[K], hi[K], lo[K];
  for (int j = 0; j < K; ++j) v[j] = hi[j] = lo[j] = lane_load<T>(r + t + j * W);
  for (int64_t k = 1; k < cap; ++k)
    for (int j = 0; j < K; ++j) {
      const T w = lane_load<T>(r + t + j * W - k);
      hi[j] = lane_select(w > hi[j], w, hi[j]);
      lo[j] = lane_select(w < lo[j], w, lo[j]);
    }
  DdT<T> range[K], x[K], q[K];
  for (int j = 0; j < K; ++j) {
    const auto flat = hi[j] == lo[j];
    range[j] = dd_sub_of_doubles(lane_select(flat, T(1.0), hi[j]), lane_select(flat, zero, lo[j]));
  }
  for (int j = 0; j < K; ++j) x[j] = kd::dd_mul_d(dd_sub_of_doubles(v[j], lo[j]), hundred);
  dd_div_side_by_side<K>(x, range, q);
  for (int j = 0; j < K; ++j) {
    const auto flat = hi[j] == lo[j];
    T h = lane_select(v[j] == lo[j], zero, q[j].hi), l = lane_select(v[j] == lo[j], zero, q[j].lo);
    h = lane_select(v[j] == hi[j], hundred, h), l = lane_select(v[j] == hi[j], zero, l);
    lane_store(kh + t + j * W, lane_select(flat, zero, h));
    lane_store(kl + t + j * W, lane_select(flat, zero, l));
  }
}

// fastd's simple average of dp fastk pairs (kh, kl) ending at each of the bars [from, to), as
// ma_update forms it (the window added from zero, oldest first, then divided by dp) into o, four
// vectors of bars side by side. The first addition is taken as {v.hi + 0, v.lo + 0}: a fastk pair
// is normalised (a fast_two_sum's, or {0, 0} or {100, 0}), and dd_add from {+0, +0} gives a
// normalised pair back with a -0 part made +0 (each two_sum with a +0 operand returns the other
// operand and a +0 error, each fast_two_sum of a normalised pair returns it), as x + 0 does.
KR_DD_INLINE void stochrsi_fastd(const double* kh, const double* kl, int64_t dp, int64_t from, int64_t to, double* o) {
  namespace kd = krind::KR_NS;
  using kr::KR_NS::Vd;
  constexpr int64_t L = kr::KR_NS::kLanes;
  const double period = static_cast<double>(dp);
  int64_t t = from;
  for (; t + 4 * L <= to; t += 4 * L) {
    const int64_t base = t - dp + 1;
    DdT<Vd> acc[4];
    for (int u = 0; u < 4; ++u) acc[u] = DdT<Vd>{Vd::load(kh + base + u * L) + Vd(0.0), Vd::load(kl + base + u * L) + Vd(0.0)};
    for (int64_t k = 1; k < dp; ++k)
      for (int u = 0; u < 4; ++u)
        acc[u] = kd::dd_add(acc[u], DdT<Vd>{Vd::load(kh + base + k + u * L), Vd::load(kl + base + k + u * L)});
    DdT<Vd> q[4];
    dd_div_double_lanes<4>(acc, Vd(period), q);
    for (int u = 0; u < 4; ++u) (q[u].hi + q[u].lo).store(o + t + u * L);
  }
  for (; t < to; ++t) {
    const int64_t base = t - dp + 1;
    DdT<double> acc{kh[base] + 0.0, kl[base] + 0.0};
    for (int64_t k = 1; k < dp; ++k) acc = kd::dd_add(acc, DdT<double>{kh[base + k], kl[base + k]});
    const DdT<double> q = kd::dd_div_d_short(acc, period);
    o[t] = q.hi + q.lo;
  }
}

// STOCHRSI straight from the x0 column, in blocks of bars: the RSI's averages bar by bar, the RSI
// from them (which the recurrence never reads), fastk for a vector of bars at a time, then fastd
// by ma_update, or for a simple average of 64 or fewer as ma_update forms it (the window
// re-added from zero, oldest first, and divided by the period) a vector of bars at a time. A
// block's values follow the last `carry` of those before, as many as a window reaches back.
// rsi(t, &v): bar t's RSI, false before the first; called once per bar in order, before the
// bar's outputs are written.
template <class Rsi>
bool stochrsi_blocks(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar, Rsi&& rsi) noexcept {
  using Frame = ChangeX0Slots<StochrsiState, 2>;
  using kr::KR_NS::Vd;
  constexpr int64_t L = kr::KR_NS::kLanes, kBlock = 512;
  double *o0 = c->out[0], *o1 = c->out[1];
  StochrsiState s;
  std::memset(static_cast<void*>(&s), 0, sizeof(StochrsiState));
  if (!s.init(p, scale)) {
    Frame::release(&s);
    return false;  // the frame then streams, which reports the shortage
  }
  const int64_t cap = s.ring_capacity;
  const MaState& m = s.fastd_ma;
  const bool simple = m.type == kMaSma && m.sub != nullptr && m.period <= 64;
  const int64_t dp = simple ? m.period : 1;
  const int64_t carry = cap - 1 > dp - 1 ? cap - 1 : dp - 1, cells = carry + kBlock;
  double* r = static_cast<double*>(std::malloc(static_cast<size_t>(cells) * 3 * sizeof(double)));
  if (r == nullptr) {
    Frame::release(&s);
    return false;
  }
  double *kh = r + cells, *kl = kh + cells;
  int64_t t0 = -1;  // the first RSI
  for (int64_t b = 0; b < nbar; b += kBlock) {
    const int64_t e = nbar - b < kBlock ? nbar : b + kBlock;
    const int64_t z = b - carry;  // bar t sits at t - z
    for (int64_t t = b; t < e; ++t) {
      double v;
      const bool valid = rsi(t, &v);
      o0[t] = o1[t] = kNaN;
      if (!valid) continue;
      if (t0 < 0) t0 = t;
      r[t - z] = v;
    }
    const int64_t tk = t0 < 0 ? e : (t0 + cap - 1 > b ? t0 + cap - 1 : b);  // the block's first fastk
    int64_t t = tk;
    for (; t + 4 * L <= e; t += 4 * L) stochrsi_fastk<Vd, 4>(r, t - z, cap, kh, kl);
    for (; t + L <= e; t += L) stochrsi_fastk<Vd, 1>(r, t - z, cap, kh, kl);
    for (; t < e; ++t) stochrsi_fastk<double, 1>(r, t - z, cap, kh, kl);
    if (simple) {
      const int64_t first = t0 < 0 ? e : (t0 + cap + dp - 2 > b ? t0 + cap + dp - 2 : b);
      for (t = first; t < e; ++t) o0[t] = kh[t - z] + kl[t - z];
      stochrsi_fastd(kh, kl, dp, first < e ? first - z : e - z, e - z, o1 + z);
    } else {
      for (t = tk; t < e; ++t) {
        DoubleDouble fastd;
        const DoubleDouble fastk{kh[t - z], kl[t - z]};
        if (!ma_update(&s.fastd_ma, &fastd, fastk)) continue;
        o0[t] = fastk.hi + fastk.lo;
        o1[t] = fastd.hi + fastd.lo;
      }
    }
    if (e < nbar)
      for (double* v : {r, kh, kl}) std::memmove(v, v + kBlock, static_cast<size_t>(carry) * sizeof(double));
  }
  ta_zero_further_outputs(c, 2, nbar);
  std::free(r);
  Frame::release(&s);
  return true;
}

bool stochrsi_batch(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar) noexcept {
  const int64_t* x = c->x0;
  if (x == nullptr || c->out[0] == nullptr || c->out[1] == nullptr || nbar < 1)
    return ChangeX0Slots<StochrsiState, 2>::batch(c, p, scale, nbar);
  RsiState rsi;
  rsi_state_init(&rsi, ta_param_int(p, 0));
  return stochrsi_blocks(c, p, scale, nbar, [&rsi, x](int64_t t, double* v) {
    if (!gain_loss_update(&rsi, static_cast<double>(x[t]))) return false;
    *v = rsi_ratio(rsi);
    return true;
  });
}

// STOCHRSI of up to 16 series: the RSIs of the series side by side, one series per lane
// (rsi_lanes.h, the averages' chains first, then the ratios), left in each series' fastd column,
// then each series' fastk and fastd from them as its batch forms them. Lanes beyond the last
// series run on zeros and are never stored.
bool stochrsi_batch_group(const TaColumns* cols, int32_t ns, const TaParams* p, int64_t scale, int64_t nbar,
                          uint32_t* bad_ticks) noexcept {
  constexpr int L = kr::KR_NS::kLanes;
  constexpr int kMaxVectors = (kTaGroupMax + L - 1) / L;
  if (nbar < 1 || !ta_x0_group_bound(cols, ns, bad_ticks)) return false;
  for (int32_t s = 0; s < ns; ++s)
    if (cols[s].out[1] == nullptr) return false;
  const int nv = (ns + L - 1) / L;
  const int64_t w = nv * L;
  RsiState coeffs;
  rsi_state_init(&coeffs, ta_param_int(p, 0));
  const int64_t n = coeffs.period;
  RsiLanes rsi[kMaxVectors];
  for (int j = 0; j < nv; ++j) rsi[j].init();
  constexpr int64_t kBlock = 32, kCells = kBlock * kTaGroupMax;
  alignas(64) double xs[kCells] = {};
  RsiCells rc;
  for (int64_t b = 0; b < nbar; b += kBlock) {
    const int64_t m = nbar - b < kBlock ? nbar - b : kBlock;
    rsi_lanes_block(rsi, nv, cols, ns, b, m, w, coeffs, xs, rc);
    rc.ratios<4>((n - b > 0 ? (n - b < m ? n - b : m) : 0) * w, m * w, xs);
    for (int32_t s = 0; s < ns; ++s) {
      double* o = cols[s].out[1] + b;
      for (int64_t i = 0; i < m; ++i) o[i] = xs[i * w + s];
    }
  }
  for (int32_t s = 0; s < ns; ++s) {
    const double* r = cols[s].out[1];
    const bool ok = stochrsi_blocks(&cols[s], p, scale, nbar, [r, n](int64_t t, double* v) {
      *v = r[t];
      return t >= n;
    });
    if (!ok) return false;
  }
  return true;
}

constexpr TaSlots stochrsi_slots() {
  TaSlots s = ChangeX0Slots<StochrsiState, 2>::slots(stochrsi_lookback);
  s.batch = stochrsi_batch;
  s.batch_group = stochrsi_batch_group;
  return s;
}

const TaSlotRow kSlots[] = {
    {"STOCHRSI", stochrsi_slots()},
};

}  // namespace
KR_TA_REGISTER_SLOTS(kSlots)
}  // namespace kr::ta::KR_NS
