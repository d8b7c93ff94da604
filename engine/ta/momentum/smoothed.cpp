// TSI, WAVETREND, COPPOCK, KST and KSTEXT: rates of change and distances in ticks smoothed by
// the shared moving-average cores in DoubleDouble; every result is scale-free.
#include "indicators/dd.h"
#include "runtime/simd.h"
#include "ta/cores/ma_cores.h"
#include "ta/include/ta_column_window.h"
#include "ta/include/ta_lane_div.h"
#include "ta/include/ta_lanes.h"
#include "ta/include/ta_prefetch.h"
#include "ta/include/ta_record.h"
#include "ta/include/ta_record_helpers.h"
#include "ta/numerics/dd_window_sums.h"

#include <cstring>
#include <type_traits>

namespace kr::ta::KR_NS {
namespace {

KR_DD_INLINE DoubleDouble dd_of(int64_t v) { return DoubleDouble{static_cast<double>(v), 0.0}; }
KR_DD_INLINE double dd_round(DoubleDouble v) { return v.hi + v.lo; }

// 100 (current - past) / past; 0 for a zero past value.
KR_DD_INLINE DoubleDouble roc_percent_dd(int64_t current, int64_t past) {
  if (past == 0) return DoubleDouble{0.0, 0.0};
  return ta_ratio_dd(i128(current - past) * 100, past);
}

struct TsiState {
  EmaState mom_ema_first, mom_ema_second, abs_ema_first, abs_ema_second;
  int64_t prev;
  int64_t count;

  static int32_t lookback(const TaParams* p, int) { return ta_param_int(p, 0) + ta_param_int(p, 1) - 1; }
  bool init(const TaParams* p, int64_t, int) {
    ema_init(&mom_ema_first, ta_param_int(p, 0));
    ema_init(&mom_ema_second, ta_param_int(p, 1));
    ema_init(&abs_ema_first, ta_param_int(p, 0));
    ema_init(&abs_ema_second, ta_param_int(p, 1));
    return true;
  }
  void update(const TaBar& bar, double* out) {
    out[0] = kNaN;
    const int64_t old = prev;
    prev = bar.x0;
    if (count++ == 0) return;
    const int64_t m = bar.x0 - old;
    DoubleDouble a, b, c, d;
    const bool va = ema_update(&mom_ema_first, &a, dd_of(m));
    const bool vb = ema_update(&abs_ema_first, &b, dd_of(m < 0 ? -m : m));
    if (!va || !vb) return;
    const bool vc = ema_update(&mom_ema_second, &c, a);
    const bool vd = ema_update(&abs_ema_second, &d, b);
    if (!vc || !vd) return;
    out[0] = d.hi == 0 ? 0.0 : dd_round(dd_div(dd_mul_d(c, 100.0), d));
  }
  template <class F>
  static void members(TsiState&, const TsiState&, F) {}
};

// EmaState's update in lanes for a bar where the average has had k inputs (x the k-th): the
// seed sums its first n inputs and divides by n, later inputs take alpha x + (1 - alpha) value.
// The lane dd_add, dd_mul and dd_div are DoubleDouble's operation for operation (products'
// terms commuted). k is the same in every lane: the series of a group share their bars.
struct TsiLaneEma {
  LaneDd value, seed;
  KR_DD_INLINE bool step(int64_t k, int64_t n, LaneDd x, LaneDd alpha, LaneDd rest) {
    using kr::KR_NS::Vd;
    if (k <= n) {
      seed = krind::KR_NS::dd_add(seed, x);
      if (k < n) return false;
      value = krind::KR_NS::dd_div(seed, LaneDd{Vd(static_cast<double>(n)), Vd(0.0)});
      return true;
    }
    value = krind::KR_NS::dd_add(krind::KR_NS::dd_mul(alpha, x), krind::KR_NS::dd_mul(rest, value));
    return true;
  }
};

struct TsiLanes {
  TsiLaneEma mom_first, abs_first, mom_second, abs_second;
};

// The averages of K vectors of series over m bars of a block from bar b (bar i, vector k at
// [i * w + (j0 + k) * lanes]): the changes and their magnitudes in (mh, ah), the second
// averages out to (ch, cl) and (dh, dl) from the first bar both are defined on.
template <int K>
KR_DD_INLINE void tsi_chains(TsiLanes* lanes, const double* mh, const double* ah, double* ch, double* cl, double* dh,
                             double* dl, int64_t b, int64_t m, int64_t w, int j0, int64_t r, int64_t s,
                             const EmaState& first, const EmaState& second) {
  using kr::KR_NS::Vd;
  constexpr int L = kr::KR_NS::kLanes;
  const LaneDd a1{Vd(first.alpha.hi), Vd(first.alpha.lo)}, r1{Vd(first.one_minus_alpha.hi), Vd(first.one_minus_alpha.lo)};
  const LaneDd a2{Vd(second.alpha.hi), Vd(second.alpha.lo)},
      r2{Vd(second.one_minus_alpha.hi), Vd(second.one_minus_alpha.lo)};
  TsiLanes v[K];
  for (int j = 0; j < K; ++j) v[j] = lanes[j0 + j];
  for (int64_t i = 0; i < m; ++i) {
    const int64_t t = b + i;
    if (t == 0) continue;
    for (int j = 0; j < K; ++j) {
      const int64_t at = i * w + (j0 + j) * L;
      const bool va = v[j].mom_first.step(t, r, LaneDd{Vd::load(mh + at), Vd(0.0)}, a1, r1);
      const bool vb = v[j].abs_first.step(t, r, LaneDd{Vd::load(ah + at), Vd(0.0)}, a1, r1);
      if (!va || !vb) continue;
      const bool vc = v[j].mom_second.step(t - r + 1, s, v[j].mom_first.value, a2, r2);
      const bool vd = v[j].abs_second.step(t - r + 1, s, v[j].abs_first.value, a2, r2);
      if (!vc || !vd) continue;
      v[j].mom_second.value.hi.store(ch + at);
      v[j].mom_second.value.lo.store(cl + at);
      v[j].abs_second.value.hi.store(dh + at);
      v[j].abs_second.value.lo.store(dl + at);
    }
  }
  for (int j = 0; j < K; ++j) lanes[j0 + j] = v[j];
}

// TSI of up to 16 series at once, one series per lane, so that the serial averages of the
// series overlap: per block of bars, the changes per series in integers (a difference of two
// ticks below 2^46 is exact, as the update's m), the four averages in lanes (the serial part),
// then the quotients in lanes with TsiState's operations. Lanes beyond the last series run on
// zeros and are never stored.
bool tsi_batch_group(const TaColumns* cols, int32_t ns, const TaParams* p, int64_t, int64_t nbar,
                     uint32_t* bad_ticks) noexcept {
  using kr::KR_NS::Vd;
  constexpr int L = kr::KR_NS::kLanes;
  constexpr int kMaxSeries = kTaGroupMax, kMaxVectors = (kMaxSeries + L - 1) / L;
  if (nbar < 1 || !ta_x0_group_bound(cols, ns, bad_ticks)) return false;
  const int nv = (ns + L - 1) / L;
  const int64_t w = nv * L;
  const int64_t r = ta_param_int(p, 0), sp = ta_param_int(p, 1);
  EmaState first{}, second{};
  ema_init(&first, ta_param_int(p, 0));
  ema_init(&second, ta_param_int(p, 1));
  const int64_t warm = r + sp - 1;  // the first bar with an output
  TsiLanes lanes[kMaxVectors];
  for (int j = 0; j < nv; ++j) {
    const LaneDd zero{Vd(0.0), Vd(0.0)};
    const TsiLaneEma e{zero, zero};
    lanes[j] = TsiLanes{e, e, e, e};
  }
  // Bar i of the block, series s at [i * w + s]; the padding lanes stay zero.
  constexpr int64_t kBlock = 32, kCells = kBlock * kMaxSeries;
  alignas(64) double mh[kCells] = {}, ah[kCells] = {}, ch[kCells] = {}, cl[kCells] = {}, dh[kCells] = {},
                     dl[kCells] = {};
  for (int64_t b = 0; b < nbar; b += kBlock) {
    const int64_t m = nbar - b < kBlock ? nbar - b : kBlock;
    for (int32_t s = 0; s < ns; ++s) {
      const int64_t* x = cols[s].x0;
      ta_prefetch_read(x + b + 8 * kBlock, kBlock * 8);
      ta_prefetch_write(cols[s].out[0] + b + 8 * kBlock, kBlock * 8);
      for (int64_t i = b == 0 ? 1 : 0; i < m; ++i) {
        const int64_t d = x[b + i] - x[b + i - 1];
        mh[i * w + s] = static_cast<double>(d);
        ah[i * w + s] = static_cast<double>(d < 0 ? -d : d);
      }
    }
    lane_vector_groups(nv, [&](auto kv, int j0) {
      tsi_chains<decltype(kv)::value>(lanes, mh, ah, ch, cl, dh, dl, b, m, w, j0, r, sp, first, second);
    });
    // The first bar of the block with an output, then its quotients, in place of the changes.
    const int64_t i0 = warm > b ? (warm - b < m ? warm - b : m) : 0;
    for (int64_t at = i0 * w; at < m * w; at += L) {
      const LaneDd c{Vd::load(ch + at), Vd::load(cl + at)}, d{Vd::load(dh + at), Vd::load(dl + at)};
      const LaneDd q = krind::KR_NS::dd_div(krind::KR_NS::dd_mul_d(c, Vd(100.0)), d);
      select(d.hi == Vd(0.0), Vd(0.0), q.hi + q.lo).store(mh + at);
    }
    for (int32_t s = 0; s < ns; ++s) {
      double* o = cols[s].out[0] + b;
      for (int64_t i = 0; i < i0; ++i) o[i] = kNaN;
      for (int64_t i = i0; i < m; ++i) o[i] = mh[i * w + s];
    }
  }
  for (int32_t s = 0; s < ns; ++s) ta_zero_further_outputs(&cols[s], 1, nbar);
  return true;
}

// A deviation at most this fraction of the price level is rounding residue of the DoubleDouble
// averages of a flat market (their own errors are near 2^-104 of it), not a move.
constexpr double kResidue = 0x1p-80;

struct WavetrendState {
  EmaState esa, dev, tci;
  DdSumRing wt2_sma;
  int32_t signal_period;
  DoubleDouble factor;

  static int32_t lookback(const TaParams* p, int) {
    return 2 * ta_param_int(p, 0) + ta_param_int(p, 1) + ta_param_int(p, 2) - 4;
  }
  bool init(const TaParams* p, int64_t, int) {
    ema_init(&esa, ta_param_int(p, 0));
    ema_init(&dev, ta_param_int(p, 0));
    ema_init(&tci, ta_param_int(p, 1));
    signal_period = ta_param_int(p, 2);
    factor = dd_quotient(3.0, DoubleDouble{200.0, 0.0});
    return dd_sum_ring_init(&wt2_sma, signal_period);
  }
  void update(const TaBar& bar, double* out) {
    out[0] = out[1] = kNaN;
    const DoubleDouble ap = dd_of(bar.high + bar.low + bar.close);
    DoubleDouble e, dv, wt1;
    if (!ema_update(&esa, &e, ap)) return;
    const DoubleDouble diff = dd_sub(ap, e);
    if (!ema_update(&dev, &dv, dd_abs(diff))) return;
    const bool moved = dv.hi != 0 && std::fabs(dv.hi) > std::fabs(e.hi) * kResidue;
    const DoubleDouble ci = moved ? dd_div(diff, dd_mul(dv, factor)) : DoubleDouble{0.0, 0.0};
    if (!ema_update(&tci, &wt1, ci)) return;
    sma_update(&wt2_sma, wt1);
    if (wt2_sma.count < wt2_sma.capacity) return;
    out[0] = dd_round(wt1);
    out[1] = dd_round(dd_div_d(wt2_sma.sum, static_cast<double>(signal_period)));
  }
  template <class F>
  static void members(WavetrendState& a, const WavetrendState& b, F f) { f(a.wt2_sma.slots, b.wt2_sma.slots); }
};

// WAVETREND's chain in lanes for a vector of series: WavetrendState::update's operations with
// its averages as TsiLaneEma (EmaState's update) and wt2's window re-added from zero oldest
// first as sma_update does for signal periods up to 64 (the only windows taken here). Bar t is
// esa's input t + 1 and each later average's input count is t less the bars before its first
// input; t is the same in every lane.
struct WavetrendLanes {
  TsiLaneEma esa, dev, tci;
  LaneDd ring[64];  // the last wt1 values, slot u % sp for the u-th
};

struct WavetrendConstants {
  LaneDd a1, r1, a2, r2, factor;  // the channel and average alphas and decays, and 0.015
  int64_t n1, n2, sp;
};

template <int K>
KR_DD_INLINE void wavetrend_chains(WavetrendLanes* lanes, const double* ap, double* w1, double* w2, int64_t b, int64_t m,
                                   int64_t w, int j0, const WavetrendConstants& k) {
  namespace kd = krind::KR_NS;
  using V = kr::KR_NS::Vd;
  constexpr int L = kr::KR_NS::kLanes;
  const V residue(kResidue), dsp(static_cast<double>(k.sp));
  const int64_t n1 = k.n1, n2 = k.n2, sp = k.sp;
  for (int64_t i = 0; i < m; ++i) {
    const int64_t t = b + i;
    const int64_t u = t - (2 * n1 + n2 - 3);  // wt1's index
    const int64_t slot = u >= 0 ? u % sp : 0;
    for (int j = 0; j < K; ++j) {
      WavetrendLanes& v = lanes[j0 + j];
      const int64_t at = i * w + (j0 + j) * L;
      const LaneDd x{V::load(ap + at), V(0.0)};
      if (!v.esa.step(t + 1, n1, x, k.a1, k.r1)) continue;
      const LaneDd e = v.esa.value;
      const LaneDd diff = kd::dd_sub(x, e);
      const auto neg = (diff.hi < V(0.0)) | ((diff.hi == V(0.0)) & (diff.lo < V(0.0)));
      const LaneDd a{select(neg, -diff.hi, diff.hi), select(neg, -diff.lo, diff.lo)};
      if (!v.dev.step(t - n1 + 2, n1, a, k.a1, k.r1)) continue;
      const LaneDd dv = v.dev.value;
      const auto moved = (dv.hi != V(0.0)) & (abs(dv.hi) > abs(e.hi) * residue);
      const LaneDd q = kd::dd_div(diff, kd::dd_mul(dv, k.factor));
      const LaneDd ci{select(moved, q.hi, V(0.0)), select(moved, q.lo, V(0.0))};
      if (!v.tci.step(t - 2 * n1 + 3, n2, ci, k.a2, k.r2)) continue;
      v.ring[slot] = v.tci.value;
      if (u < sp - 1) continue;
      // Oldest first from slot + 1; the first addition to zero as short_window_quotients takes
      // it (each wt1 is an average's fast_two_sum pair), and the division by the whole sp in
      // dd_div_d_short's form (a finite quotient).
      int64_t q2 = slot + 1 == sp ? 0 : slot + 1;
      LaneDd sum{v.ring[q2].hi + V(0.0), v.ring[q2].lo + V(0.0)};
      for (int64_t j = 1; j < sp; ++j) {
        q2 = q2 + 1 == sp ? 0 : q2 + 1;
        sum = kd::dd_add(sum, v.ring[q2]);
      }
      const LaneDd wt2 = kd::dd_div_d_short(sum, dsp);
      (v.tci.value.hi + v.tci.value.lo).store(w1 + at);
      (wt2.hi + wt2.lo).store(w2 + at);
    }
  }
}

// WAVETREND of up to 16 series at once, one series per lane, so that the serial averages of
// the series overlap: per block of bars, ap per series in integers (three ticks below 2^46 sum
// exactly, and below 2^53 the double is exact), then the chain in lanes. With bad_ticks the
// series' high, low and close are checked first; a bad series' lane runs on zeros. Lanes beyond
// the last series run on zeros and are never stored. Signal periods above 64 (a running sum)
// are declined.
bool wavetrend_batch_group(const TaColumns* cols, int32_t ns, const TaParams* p, int64_t, int64_t nbar,
                           uint32_t* bad_ticks) noexcept {
  using V = kr::KR_NS::Vd;
  constexpr int L = kr::KR_NS::kLanes;
  constexpr int kMaxSeries = kTaGroupMax, kMaxVectors = (kMaxSeries + L - 1) / L;
  const int64_t n1 = ta_param_int(p, 0), n2 = ta_param_int(p, 1), sp = ta_param_int(p, 2);
  if (ns < 1 || ns > kMaxSeries || nbar < 1 || n1 < 1 || n2 < 1 || sp < 1 || sp > 64) return false;
  for (int32_t s = 0; s < ns; ++s) {
    const TaColumns& c = cols[s];
    if (c.high == nullptr || c.low == nullptr || c.close == nullptr || c.out[0] == nullptr || c.out[1] == nullptr)
      return false;
  }
  const uint32_t bad = bad_ticks != nullptr ? ta_hlc_bad_series(cols, ns, nbar) : 0;
  WavetrendState rec;
  std::memset(static_cast<void*>(&rec), 0, sizeof(rec));
  if (!rec.init(p, 0, 0)) {
    TaRecordSlots<WavetrendState, 2, 0>::release(&rec);
    return false;
  }
  const int nv = (ns + L - 1) / L;
  const int64_t w = nv * L;
  const auto lane = [](DoubleDouble d) { return LaneDd{V(d.hi), V(d.lo)}; };
  const WavetrendConstants k{lane(rec.esa.alpha), lane(rec.esa.one_minus_alpha), lane(rec.tci.alpha),
                             lane(rec.tci.one_minus_alpha), lane(rec.factor), n1, n2, sp};
  TaRecordSlots<WavetrendState, 2, 0>::release(&rec);
  WavetrendLanes lanes[kMaxVectors];
  for (int j = 0; j < nv; ++j) {
    const LaneDd zero{V(0.0), V(0.0)};
    const TsiLaneEma e{zero, zero};
    lanes[j].esa = lanes[j].dev = lanes[j].tci = e;
  }
  const int64_t warm = WavetrendState::lookback(p, 0);
  // Bar i of the block, series s at [i * w + s]; the padding lanes stay zero.
  constexpr int64_t kBlock = 32, kCells = kBlock * kMaxSeries;
  alignas(64) double ap[kCells] = {}, w1[kCells] = {}, w2[kCells] = {};
  for (int64_t b = 0; b < nbar; b += kBlock) {
    const int64_t m = nbar - b < kBlock ? nbar - b : kBlock;
    for (int32_t s = 0; s < ns; ++s) {
      if ((bad >> s & 1) != 0) continue;
      const int64_t *h = cols[s].high + b, *l = cols[s].low + b, *c = cols[s].close + b;
      for (int64_t i = 0; i < m; ++i) ap[i * w + s] = static_cast<double>(h[i] + l[i] + c[i]);
    }
    lane_vector_groups(nv, [&](auto kv, int j0) {
      wavetrend_chains<decltype(kv)::value>(lanes, ap, w1, w2, b, m, w, j0, k);
    });
    const int64_t i0 = warm > b ? (warm - b < m ? warm - b : m) : 0;  // the block's first output
    for (int32_t s = 0; s < ns; ++s) {
      double *o0 = cols[s].out[0] + b, *o1 = cols[s].out[1] + b;
      for (int64_t i = 0; i < i0; ++i) o0[i] = o1[i] = kNaN;
      for (int64_t i = i0; i < m; ++i) o0[i] = w1[i * w + s], o1[i] = w2[i * w + s];
    }
  }
  for (int32_t s = 0; s < ns; ++s) ta_zero_further_outputs(&cols[s], 2, nbar);
  if (bad_ticks != nullptr) *bad_ticks |= bad;
  return true;
}

struct CoppockState {
  TickRingWideSum x0_ring;  // its sum unused
  WmaState wma;
  int32_t roc1_period, roc2_period, max_roc;

  static int32_t lookback(const TaParams* p, int) {
    const int32_t a = ta_param_int(p, 1), b = ta_param_int(p, 2);
    return (a > b ? a : b) + ta_param_int(p, 0) - 1;
  }
  bool init(const TaParams* p, int64_t, int) {
    roc1_period = ta_param_int(p, 1);
    roc2_period = ta_param_int(p, 2);
    max_roc = roc1_period > roc2_period ? roc1_period : roc2_period;
    wma.slots = DdBuffer{nullptr, 0};
    const bool a = wma_init(&wma, ta_param_int(p, 0));
    const bool b = tick_ring_wide_sum_init(&x0_ring, max_roc + 1);
    return a && b;
  }
  void update(const TaBar& bar, double* out) {
    out[0] = kNaN;
    tick_ring_wide_sum_push(&x0_ring, bar.x0);
    if (!ta_ring_full(x0_ring)) return;
    const DoubleDouble r2 = roc_percent_dd(bar.x0, ta_ring_back(x0_ring, roc2_period));
    const DoubleDouble r1 = roc_percent_dd(bar.x0, ta_ring_back(x0_ring, roc1_period));
    DoubleDouble v;
    if (wma_update(&wma, &v, dd_add(r1, r2))) out[0] = dd_round(v);
  }
  template <class F>
  static void members(CoppockState& a, const CoppockState& b, F f) {
    f(a.x0_ring.slots, b.x0_ring.slots);
    f(a.wma.slots, b.wma.slots);
  }
};

// KST (variant 0, simple averages) and KSTEXT (variant 1, the two matype parameters).
struct KstState {
  TickRingWideSum x0_ring;  // its sum unused
  MaState roc_ma[4];
  MaState signal_ma;
  int32_t roc_period[4];
  int32_t ma_start[4];
  int32_t max_roc;
  int64_t count;
  int32_t ready_bar;

  static int32_t roc_type(const TaParams* p, int variant) { return variant == 0 ? kMaSma : ta_param_int(p, 9); }
  static int32_t signal_type(const TaParams* p, int variant) { return variant == 0 ? kMaSma : ta_param_int(p, 10); }
  static int32_t ready(const TaParams* p, int variant) {
    int32_t r = 0;
    for (int i = 0; i < 4; ++i) {
      const int32_t v = ta_param_int(p, i) + ma_type_lookback(roc_type(p, variant), ta_param_int(p, 4 + i));
      r = v > r ? v : r;
    }
    return r;
  }
  static int32_t lookback(const TaParams* p, int variant) {
    return ready(p, variant) + ma_type_lookback(signal_type(p, variant), ta_param_int(p, 8));
  }
  bool init(const TaParams* p, int64_t, int variant) {
    ready_bar = ready(p, variant);
    max_roc = 0;
    bool ok = true;
    for (int i = 0; i < 4; ++i) {
      roc_period[i] = ta_param_int(p, i);
      max_roc = roc_period[i] > max_roc ? roc_period[i] : max_roc;
      ma_start[i] = ready_bar - ma_type_lookback(roc_type(p, variant), ta_param_int(p, 4 + i));
      ok = ma_init(&roc_ma[i], roc_type(p, variant), ta_param_int(p, 4 + i)) && ok;
    }
    ok = ma_init(&signal_ma, signal_type(p, variant), ta_param_int(p, 8)) && ok;
    return tick_ring_wide_sum_init(&x0_ring, max_roc + 1) && ok;
  }
  void update(const TaBar& bar, double* out) {
    const int64_t n = count++;
    tick_ring_wide_sum_push(&x0_ring, bar.x0);
    out[0] = out[1] = kNaN;
    DoubleDouble k{0.0, 0.0};
    bool all_valid = true;
    for (int i = 0; i < 4; ++i) {
      if (n < ma_start[i]) {
        all_valid = false;
        continue;
      }
      DoubleDouble v;
      if (ma_update(&roc_ma[i], &v, roc_percent_dd(bar.x0, ta_ring_back(x0_ring, roc_period[i])))) {
        k = dd_add(k, dd_mul_d(v, static_cast<double>(i + 1)));
      } else {
        all_valid = false;
      }
    }
    if (!all_valid) return;
    DoubleDouble sig;
    if (!ma_update(&signal_ma, &sig, k)) return;
    out[0] = dd_round(k);
    out[1] = dd_round(sig);
  }
  template <class F>
  static void members(KstState& a, const KstState& b, F f) {
    f(a.x0_ring.slots, b.x0_ring.slots);
    for (int i = 0; i < 4; ++i) f(a.roc_ma[i], b.roc_ma[i]);
    f(a.signal_ma, b.signal_ma);
  }
};

// The short averages the cores re-add in full every bar, over a column: put(t, q) takes q =
// dd_div(S, divisor) for t in [from, to), divisor a whole number with a zero low part, S the
// window v[t - n + 1 .. t] (v[j] = (th[j], tl[j])) added from zero oldest first, each term as it
// is (simple) or times its weight 1 .. n (weighted; the weighted average's first window, summed
// as its ring fills, takes the same additions). The windows kLanes bars a vector and four
// vectors side by side, each lane adding the same terms in the same order; the lane division
// is dd_div_double_lanes. q is a DoubleDouble of double or of lanes (kLanes bars from t).
// The first addition is taken as {v.hi + 0, v.lo + 0}: v is a normalised pair (a fast_two_sum's,
// RN(v.hi + v.lo) = v.hi), so dd_mul_d(v, 1) is exact with +0 errors and gives v back with a -0
// part made +0 (x + 0 does the same), and dd_add from {+0, +0} gives such a pair back (each
// two_sum with a +0 operand returns the other operand and a +0 error, each fast_two_sum of a
// normalised pair returns it), so S has dd_add's bits.
template <bool Weighted, class Put>
void short_window_quotients(const double* th, const double* tl, int32_t n, DoubleDouble divisor, int64_t from,
                            int64_t to, Put&& put) {
  using kr::KR_NS::Vd;
  using SDd = krind::KR_NS::DoubleDoubleT<double>;
  constexpr int64_t L = kr::KR_NS::kLanes, kStride = 4 * L;
  const Vd dv(divisor.hi);
  const auto term = [](int64_t m, auto v) {
    using T = decltype(v.hi);
    if constexpr (Weighted)
      return krind::KR_NS::dd_mul_d(v, T(static_cast<double>(m + 1)));
    else
      return v;
  };
  int64_t t = from;
  for (; t + kStride <= to; t += kStride) {
    const int64_t base = t - n + 1;
    LaneDd acc[4];
    for (int u = 0; u < 4; ++u) acc[u] = LaneDd{Vd::load(th + base + u * L) + Vd(0.0), Vd::load(tl + base + u * L) + Vd(0.0)};
    for (int64_t k = 1; k < n; ++k)
      for (int u = 0; u < 4; ++u) {
        const int64_t at = base + k + u * L;
        acc[u] = krind::KR_NS::dd_add(acc[u], term(k, LaneDd{Vd::load(th + at), Vd::load(tl + at)}));
      }
    LaneDd q[4];
    dd_div_double_lanes<4>(acc, dv, q);
    for (int u = 0; u < 4; ++u) put(t + u * L, q[u]);
  }
  for (; t < to; ++t) {
    const int64_t base = t - n + 1;
    SDd sum{th[base] + 0.0, tl[base] + 0.0};
    for (int64_t k = 1; k < n; ++k) sum = krind::KR_NS::dd_add(sum, term(k, SDd{th[base + k], tl[base + k]}));
    const DoubleDouble q = dd_div(DoubleDouble{sum.hi, sum.lo}, divisor);
    put(t, SDd{q.hi, q.lo});
  }
}
// The simple average's division by n (dd_div_d is that division) into (oh, ol).
void short_sma_column(const double* th, const double* tl, int32_t n, int64_t from, int64_t to, double* oh, double* ol) {
  short_window_quotients<false>(th, tl, n, DoubleDouble{static_cast<double>(n), 0.0}, from, to, [&](int64_t t, auto q) {
    if constexpr (std::is_same_v<decltype(q.hi), double>) {
      oh[t] = q.hi, ol[t] = q.lo;
    } else {
      q.hi.store(oh + t);
      q.lo.store(ol + t);
    }
  });
}

// roc_percent_dd(x[t + i], x[t + i - roc]) for a vector of bars: ta_ratio_dd's first road lane
// by lane, the sign moved to the difference as it moves to the numerator there (a difference of
// ticks is exact, and so is 100 times it below 2^53, which the test sees since rounding keeps a
// larger product at 2^53 or more). False, *r untouched, when a lane needs the second road.
KR_DD_INLINE bool roc_percent_lane(const int64_t* x, int64_t t, int32_t roc, LaneDd* r) {
  using V = kr::KR_NS::Vd;
  const V cur = lane_tick<V>(x + t), past = lane_tick<V>(x + t - roc);
  const auto neg = past < V(0.0);
  const V z = select(neg, past - cur, cur - past) * V(100.0), d = select(neg, -past, past);
  if (!kr::KR_NS::all(abs(z) <= V(0x1p53 - 1.0))) return false;
  const V q = z / d;
  const LaneDd v = krind::KR_NS::fast_two_sum(q, kr::KR_NS::fma(d, -q, z) / d);
  const auto zero = past == V(0.0);
  *r = LaneDd{select(zero, V(0.0), v.hi), select(zero, V(0.0), v.lo)};
  return true;
}
// The same into (rh, rl)[t + i].
KR_DD_INLINE bool roc_percent_lanes(const int64_t* x, int64_t t, int32_t roc, double* rh, double* rl) {
  LaneDd r;
  if (!roc_percent_lane(x, t, roc, &r)) return false;
  r.hi.store(rh + t);
  r.lo.store(rl + t);
  return true;
}

// Whether COPPOCK's column loop takes the series: a weighted average of 1 to 64 bars (re-added
// in full every bar, so each value depends only on its window), rates of change of at least one
// bar, and bars past the warm-up.
bool coppock_columns_fit(const TaColumns* c, const TaParams* p, int64_t nbar) {
  const int32_t n = ta_param_int(p, 0), roc1 = ta_param_int(p, 1), roc2 = ta_param_int(p, 2);
  return c->x0 != nullptr && c->out[0] != nullptr && n >= 1 && n <= 64 && roc1 >= 1 && roc2 >= 1 &&
         CoppockState::lookback(p, 0) < nbar;
}

// COPPOCK as columns by the record's operations, where coppock_columns_fit holds; false when the
// scratch cannot be had.
bool coppock_columns(const TaColumns* c, const TaParams* p, int64_t nbar) noexcept {
  const int64_t* x = c->x0;
  double* o = c->out[0];
  const int32_t n = ta_param_int(p, 0), roc1 = ta_param_int(p, 1), roc2 = ta_param_int(p, 2);
  const int32_t lookback = CoppockState::lookback(p, 0);
  const int32_t max_roc = roc1 > roc2 ? roc1 : roc2;
  const size_t len = static_cast<size_t>(nbar);
  double* work = static_cast<double*>(std::malloc(2 * len * sizeof(double)));
  if (work == nullptr) return false;
  double *sh = work, *sl = work + len;
  // A vector of bars at a time where both rates take ta_ratio_dd's first road; the lane dd_add
  // is DoubleDouble's.
  constexpr int L = kr::KR_NS::kLanes;
  for (int64_t t = max_roc; t < nbar;) {
    LaneDd r1, r2;
    if (t + L <= nbar && roc_percent_lane(x, t, roc2, &r2) && roc_percent_lane(x, t, roc1, &r1)) {
      const LaneDd v = krind::KR_NS::dd_add(r1, r2);
      v.hi.store(sh + t);
      v.lo.store(sl + t);
      t += L;
      continue;
    }
    for (const int64_t e = t + L < nbar ? t + L : nbar; t < e; ++t) {
      const DoubleDouble a = roc_percent_dd(x[t], x[t - roc2]);
      const DoubleDouble b = roc_percent_dd(x[t], x[t - roc1]);
      const DoubleDouble v = dd_add(b, a);
      sh[t] = v.hi, sl[t] = v.lo;
    }
  }
  const double dn = static_cast<double>(n);
  // The record's average, rounded as the record rounds it.
  short_window_quotients<true>(sh, sl, n, DoubleDouble{dn * (dn + 1.0) / 2.0, 0.0}, lookback, nbar,
                               [o](int64_t t, auto q) {
                                 if constexpr (std::is_same_v<decltype(q.hi), double>)
                                   o[t] = q.hi + q.lo;
                                 else
                                   (q.hi + q.lo).store(o + t);
                               });
  for (int64_t t = 0; t < lookback; ++t) o[t] = kNaN;
  ta_zero_further_outputs(c, 1, nbar);
  std::free(work);
  return true;
}

// Other parameters keep the record loop.
bool coppock_batch(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar) noexcept {
  if (!coppock_columns_fit(c, p, nbar)) return TaRecordSlots<CoppockState, 1, 0>::batch(c, p, scale, nbar);
  return coppock_columns(c, p, nbar);
}

// The columns finished: their lookback is NaN already and no later value is NaN (rates of
// change of ticks below 2^46, 0 for a zero past, and their finite weighted average), so only a
// longer warm-up is left to write.
int32_t coppock_final(const TaColumns* c, const TaParams* p, int64_t, int64_t nbar, int64_t warm,
                      bool check_ticks) noexcept {
  if (!coppock_columns_fit(c, p, nbar)) return kTaFinalDeclined;
  if (check_ticks && ta_ticks_out_of_range(c->x0, nbar) != 0) return kTaFinalBadTick;
  if (!coppock_columns(c, p, nbar)) return kTaFinalDeclined;
  for (int64_t t = CoppockState::lookback(p, 0); t < warm && t < nbar; ++t) c->out[0][t] = kNaN;
  return kTaFinalDone;
}

constexpr TaSlots coppock_slots() {
  TaSlots s = TaRecordSlots<CoppockState, 1, 0>::slots();
  s.batch = coppock_batch;
  s.batch_final = coppock_final;
  return s;
}

// KST and KSTEXT with simple averages of 2 to 64 bars (re-added in full every bar, so each
// value depends only on its window) as columns: the rates of change, their averages, the
// weighted line and its signal, by the record's operations in the record's order. Other
// parameters keep the record loop.
template <int Variant>
bool kst_batch(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar) noexcept {
  const int64_t* x = c->x0;
  double *o0 = c->out[0], *o1 = c->out[1];
  bool plain = x != nullptr && o0 != nullptr && o1 != nullptr && KstState::roc_type(p, Variant) == kMaSma &&
               KstState::signal_type(p, Variant) == kMaSma;
  for (int i = 0; i < 4 && plain; ++i) plain = ta_param_int(p, i) >= 1;
  for (int i = 4; i < 9 && plain; ++i) plain = ta_param_int(p, i) >= 2 && ta_param_int(p, i) <= 64;
  const int32_t lookback = plain ? KstState::lookback(p, Variant) : 0;
  if (!plain || lookback >= nbar) return TaRecordSlots<KstState, 2, Variant>::batch(c, p, scale, nbar);
  const int32_t ready = KstState::ready(p, Variant);
  // Three columns of pairs: a rate of change, its average (then the signal), and the line.
  const size_t len = static_cast<size_t>(nbar);
  double* work = static_cast<double*>(std::malloc(6 * len * sizeof(double)));
  if (work == nullptr) return false;
  double *rh = work, *rl = work + len, *ah = work + 2 * len, *al = work + 3 * len;
  double *lh = work + 4 * len, *ll = work + 5 * len;
  for (int64_t t = ready; t < nbar; ++t) lh[t] = ll[t] = 0.0;
  for (int i = 0; i < 4; ++i) {
    const int32_t roc = ta_param_int(p, i), n = ta_param_int(p, 4 + i);
    const int64_t start = ready - (n - 1);  // the first bar this average takes
    constexpr int L = kr::KR_NS::kLanes;
    for (int64_t t = start; t < nbar;) {
      if (t + L <= nbar && roc_percent_lanes(x, t, roc, rh, rl)) {
        t += L;
        continue;
      }
      for (const int64_t e = t + L < nbar ? t + L : nbar; t < e; ++t) {
        const DoubleDouble r = roc_percent_dd(x[t], x[t - roc]);
        rh[t] = r.hi, rl[t] = r.lo;
      }
    }
    short_sma_column(rh, rl, n, ready, nbar, ah, al);
    for (int64_t t = ready; t < nbar; ++t) {
      const DoubleDouble v = dd_add(DoubleDouble{lh[t], ll[t]}, dd_mul_d(DoubleDouble{ah[t], al[t]}, static_cast<double>(i + 1)));
      lh[t] = v.hi, ll[t] = v.lo;
    }
  }
  short_sma_column(lh, ll, ta_param_int(p, 8), lookback, nbar, ah, al);
  for (int64_t t = 0; t < lookback; ++t) o0[t] = o1[t] = kNaN;
  for (int64_t t = lookback; t < nbar; ++t) {
    o0[t] = lh[t] + ll[t];
    o1[t] = ah[t] + al[t];
  }
  ta_zero_further_outputs(c, 2, nbar);
  std::free(work);
  return true;
}

template <int Variant>
constexpr TaSlots kst_slots() {
  TaSlots s = TaRecordSlots<KstState, 2, Variant>::slots();
  s.batch = kst_batch<Variant>;
  return s;
}

const TaSlotRow kSlots[] = {
    {"COPPOCK", coppock_slots()},
    {"KST", kst_slots<0>()},
    {"KSTEXT", kst_slots<1>()},
    {"TSI", ta_with_batch_group(TaRecordSlots<TsiState, 1, 0>::slots(), tsi_batch_group)},
    {"WAVETREND", ta_with_batch_group(TaRecordSlots<WavetrendState, 2, 0>::slots(), wavetrend_batch_group)},
};

}  // namespace
KR_TA_REGISTER_SLOTS(kSlots)
}  // namespace kr::ta::KR_NS
