// CVI (percentage change of the EMA of the bar range over rocperiod bars) and MASSI (the sum
// of the ratios of that EMA to its own EMA over slowperiod bars).
#include "ta/cores/lane_smoothing.h"
#include "ta/cores/ma_cores.h"
#include "ta/include/ta_lanes.h"
#include "ta/include/ta_record.h"
#include "ta/include/ta_record_helpers.h"
#include "ta/numerics/dd_function_lanes.h"
#include "ta/numerics/dd_window_sums.h"
#include "ta/volatility/band_steps.h"

namespace kr::ta::KR_NS {
namespace {

using kr::KR_NS::kLanes;
using kr::KR_NS::Vd;

KR_DD_INLINE DoubleDouble bar_range(const TaBar* b) { return {static_cast<double>(b->high - b->low), 0.0}; }

struct CviState {
  EmaState ema;
  DdRing history;  // the last rocperiod + 1 averages
  int32_t rocperiod;
  template <class F>
  static void members(CviState& a, const CviState& b, F&& f) {
    f(a.history, b.history);
  }
};

double cvi_update(CviState* s, const TaBar* b) noexcept {
  DoubleDouble e;
  if (!ema_update(&s->ema, &e, bar_range(b))) return kNaN;
  ta_ring_push(&s->history, e);
  if (s->history.count < s->history.capacity) return kNaN;
  const DoubleDouble old = ta_ring_oldest(s->history, 0);
  if (old.hi == 0.0 && old.lo == 0.0) return 0.0;
  const DoubleDouble v = dd_div(dd_mul_d(dd_sub(e, old), 100.0), old);
  return v.hi + v.lo;
}

bool cvi_init(CviState* s, const TaParams* p, int64_t) noexcept {
  ema_init(&s->ema, ta_period(p));
  const int32_t r = ta_param_int(p, 1);
  s->rocperiod = r < 1 ? 1 : r;
  return dd_ring_init(&s->history, s->rocperiod + 1);
}
int32_t cvi_lookback(const TaParams* p) noexcept { return ta_param_int(p, 0) + ta_param_int(p, 1) - 1; }

// The changes in percent of the averages (eh, el) at [from, to) against those r places back,
// into o at the same places, a lane of places at a time (dd_sub, dd_mul_d and dd_div lane by
// lane, as cvi_update; a zero old value keeps its 0, its lanes' quotients discarded).
void cvi_changes(const double* eh, const double* el, int64_t r, int64_t from, int64_t to, double* o) {
  int64_t t = from;
  for (; t + kLanes <= to; t += kLanes) {
    const LaneDd e{Vd::load(eh + t), Vd::load(el + t)}, old{Vd::load(eh + t - r), Vd::load(el + t - r)};
    const LaneDd v = krind::KR_NS::dd_div(krind::KR_NS::dd_mul_d(krind::KR_NS::dd_sub(e, old), Vd(100.0)), old);
    const kr::KR_NS::Md zero = (old.hi == Vd(0.0)) & (old.lo == Vd(0.0));
    kr::KR_NS::select(zero, Vd(0.0), v.hi + v.lo).store(o + t);
  }
  for (; t < to; ++t) {
    const DoubleDouble e{eh[t], el[t]}, old{eh[t - r], el[t - r]};
    if (old.hi == 0.0 && old.lo == 0.0) {
      o[t] = 0.0;
    } else {
      const DoubleDouble v = dd_div(dd_mul_d(dd_sub(e, old), 100.0), old);
      o[t] = v.hi + v.lo;
    }
  }
}

int64_t cvi_rocperiod(const TaParams* p) {
  const int32_t r = ta_param_int(p, 1);
  return r < 1 ? 1 : r;
}

// CVI over a whole series: the average's chain bar by bar, then its changes (cvi_changes).
bool cvi_batch(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar) noexcept {
  using Frame = TaRecordSlots<TaStepRecord<CviState, cvi_init, cvi_update>, 1>;
  const int64_t *h = c->high, *l = c->low;
  double* o = c->out[0];
  if (h == nullptr || l == nullptr || o == nullptr || nbar < 1) return Frame::batch(c, p, scale, nbar);
  EmaState ema;
  std::memset(static_cast<void*>(&ema), 0, sizeof(ema));
  ema_init(&ema, ta_period(p));
  const int64_t r = cvi_rocperiod(p);
  double* eh = static_cast<double*>(std::malloc(static_cast<size_t>(nbar) * 2 * sizeof(double)));
  if (eh == nullptr) return false;
  double* el = eh + nbar;
  // Once the average holds a value it holds one on every later bar.
  int64_t first = nbar;
  for (int64_t t = 0; t < nbar; ++t) {
    TaBar b{};
    b.high = h[t];
    b.low = l[t];
    DoubleDouble e;
    o[t] = kNaN;
    if (!ema_update(&ema, &e, bar_range(&b))) continue;
    if (first == nbar) first = t;
    eh[t] = e.hi, el[t] = e.lo;
  }
  cvi_changes(eh, el, r, first + r < nbar ? first + r : nbar, nbar, o);
  std::free(eh);
  ta_zero_further_outputs(c, 1, nbar);
  return true;
}

// The range groups' columns: every series' high, low and output, and where the frame has not
// checked the ticks, none of 2^46 or more (such a group is declined; its series go one by one).
bool range_group_columns(const TaColumns* cols, int32_t ns, int64_t nbar, const uint32_t* bad_ticks) noexcept {
  for (int32_t q = 0; q < ns; ++q) {
    const TaColumns& c = cols[q];
    if (c.high == nullptr || c.low == nullptr || c.out[0] == nullptr) return false;
    if (bad_ticks != nullptr && (ta_ticks_out_of_range(c.high, nbar) | ta_ticks_out_of_range(c.low, nbar)) != 0)
      return false;
  }
  return true;
}
// Bar t's range of every series, series q in range[q] (exact: ticks below 2^46).
KR_DD_INLINE void bar_ranges(const TaColumns* cols, int32_t ns, int64_t t, double* range) noexcept {
  for (int32_t q = 0; q < ns; ++q) range[q] = static_cast<double>(cols[q].high[t] - cols[q].low[t]);
}

// CVI for up to kTaGroupMax series, one series per lane: the averages' serial chains of all
// series side by side (LaneSmoothing: the cores' EMA steps lane by lane, every lane on the same
// input count), then per series the changes of a block of bars' averages (cvi_changes), the last
// rocperiod averages carried over. Declined for a group with a bad tick (the series then go one
// by one) and for long rocperiods (the carried averages stay small).
bool cvi_batch_group(const TaColumns* cols, int32_t ns, const TaParams* p, int64_t, int64_t nbar,
                     uint32_t* bad_ticks) noexcept {
  constexpr int kMaxVectors = (kTaGroupMax + kLanes - 1) / kLanes;
  const int64_t r = cvi_rocperiod(p);
  if (ns < 1 || ns > kTaGroupMax || nbar < 1 || r > 4096) return false;
  if (!range_group_columns(cols, ns, nbar, bad_ticks)) return false;
  EmaState ema;
  std::memset(static_cast<void*>(&ema), 0, sizeof(ema));
  ema_init(&ema, ta_period(p));
  const int nv = (ns + kLanes - 1) / kLanes;
  LaneSmoothing e[kMaxVectors];
  for (int j = 0; j < nv; ++j) e[j].init(ema);
  const int64_t n1 = e[0].lookback();  // the inputs before the first average
  constexpr int64_t kBlock = 128;
  const int64_t w = int64_t{nv} * kLanes, span = r + kBlock;
  // Per series: its carried and new averages (hi, lo); then the block's averages, bar i and
  // series q at i w + q.
  const size_t cells = static_cast<size_t>(kBlock * w);
  double* buf = static_cast<double*>(std::calloc(static_cast<size_t>(ns * 2 * span) + 2 * cells, sizeof(double)));
  if (buf == nullptr) return false;
  double* ah = buf + ns * 2 * span;
  double* al = ah + cells;
  alignas(64) double range[kMaxVectors * kLanes] = {};
  const Vd zero(0.0);
  int64_t g_lo = 0;  // the count of averages before the block: average g is bar n1 + g
  for (int64_t b0 = 0; b0 < nbar; b0 += kBlock) {
    const int64_t bm = nbar - b0 < kBlock ? nbar - b0 : kBlock;
    int64_t i0 = bm;  // the block's first bar with an average
    for (int64_t i = 0; i < bm; ++i) {
      const int64_t t = b0 + i;
      bar_ranges(cols, ns, t, range);
      for (int j = 0; j < nv; ++j) {
        if (!e[j].step(t, LaneVDd{Vd::load(range + j * kLanes), zero})) continue;
        if (i0 == bm) i0 = i;  // the same bar in every lane
        const int64_t c = i * w + j * kLanes;
        e[j].value.hi.store(ah + c), e[j].value.lo.store(al + c);
      }
    }
    const int64_t g_hi = g_lo + (bm - i0);
    // average g sits at r + g - g_lo and belongs to bar n1 + g; its change needs g >= r
    const int64_t from = (g_lo > r ? g_lo : r) - g_lo + r, to = g_hi - g_lo + r;
    for (int32_t q = 0; q < ns; ++q) {
      double* eh = buf + q * 2 * span;
      double* el = eh + span;
      for (int64_t i = i0; i < bm; ++i) eh[r + i - i0] = ah[i * w + q], el[r + i - i0] = al[i * w + q];
      double* o = cols[q].out[0];
      for (int64_t t = b0; t < b0 + bm; ++t) o[t] = kNaN;
      if (from < to) cvi_changes(eh, el, r, from, to, o + (n1 + g_lo - r));
      std::memmove(eh, eh + (to - r), static_cast<size_t>(r) * sizeof(double));
      std::memmove(el, el + (to - r), static_cast<size_t>(r) * sizeof(double));
    }
    g_lo = g_hi;
  }
  std::free(buf);
  for (int32_t q = 0; q < ns; ++q) ta_zero_further_outputs(&cols[q], 1, nbar);
  return true;
}

struct MassiState {
  EmaState ema1, ema2;
  SmaRing ratios;
  template <class F>
  static void members(MassiState& a, const MassiState& b, F&& f) {
    f(a.ratios.ring, b.ratios.ring);
  }
};

// The bar's range average and the average of that; false while either warms up.
KR_DD_INLINE bool massi_averages(MassiState* s, int64_t range, DoubleDouble* e1, DoubleDouble* e2) noexcept {
  if (!ema_update(&s->ema1, e1, DoubleDouble{static_cast<double>(range), 0.0})) return false;
  return ema_update(&s->ema2, e2, *e1);
}
// Their ratio (1 for two zeros, 0 over a zero).
KR_DD_INLINE DoubleDouble massi_quotient(DoubleDouble e1, DoubleDouble e2) noexcept {
  if (e2.hi == 0.0 && e2.lo == 0.0) return (e1.hi == 0.0 && e1.lo == 0.0) ? DoubleDouble{1.0, 0.0} : DoubleDouble{0.0, 0.0};
  return dd_div(e1, e2);
}
// massi_quotient over lanes: dd_div's operations lane by lane, a zero e2 keeping the scalar rule
// (its lanes' quotients discarded). Averages of whole ranges are 0 or from 2^-600 to 2^600 but
// for long runs of zero ranges: band_div's shorter form there.
KR_DD_INLINE LaneDd massi_lane_quotient(LaneDd e1, LaneDd e2) {
  using kr::KR_NS::select;
  const Vd zero(0.0);
  const kr::KR_NS::Md z2 = (e2.hi == zero) & (e2.lo == zero), z1 = (e1.hi == zero) & (e1.lo == zero);
  const LaneDd q = band_div_where_moderate(e1, e2);
  return LaneDd{select(z2, select(z1, Vd(1.0), zero), q.hi), select(z2, zero, q.lo)};
}
// The bar's ratio of the range's average to its own average; false while either warms up.
KR_DD_INLINE bool massi_ratio(MassiState* s, int64_t range, DoubleDouble* ratio) noexcept {
  DoubleDouble e1, e2;
  if (!massi_averages(s, range, &e1, &e2)) return false;
  *ratio = massi_quotient(e1, e2);
  return true;
}

double massi_update(MassiState* s, const TaBar* b) noexcept {
  DoubleDouble ratio;
  if (!massi_ratio(s, b->high - b->low, &ratio)) return kNaN;
  sma_update(&s->ratios.ring, ratio);
  if (s->ratios.ring.count < s->ratios.period) return kNaN;
  return s->ratios.ring.sum.hi + s->ratios.ring.sum.lo;
}

bool massi_init(MassiState* s, const TaParams* p, int64_t) noexcept {
  const int32_t fast = ta_period(p);
  const int32_t slow0 = ta_param_int(p, 1), slow = slow0 < 1 ? 1 : slow0;
  ema_init(&s->ema1, fast);
  ema_init(&s->ema2, fast);
  s->ratios.period = slow;
  return dd_sum_ring_init(&s->ratios.ring, slow);
}
int32_t massi_lookback(const TaParams* p) noexcept { return 2 * ta_param_int(p, 0) + ta_param_int(p, 1) - 3; }

using MassiRecord = TaStepRecord<MassiState, massi_init, massi_update>;

// The window sums of MASSI's ratios th, tl (dd_window_sums' re-sums from zero, oldest first,
// for bars [from, to)) in fewer steps with their bits. The first add, dd_add((0, 0), v) for a
// normalised v (every ratio is dd_div's, 1 or 0), is (v.hi + 0, v.lo + 0) signs of zeros
// included; a NaN or infinite v leaves a NaN there, as dd_add does, and the window's next add
// (n >= 2) makes the sum NaN either way. Where every ratio of the windows has a finite hi from
// mn > 0 to mx, a sum of j terms has hi at least j mn (1 - 2^-51) (positive terms, each add within
// a relative 2^-100), so from the j with j mn (1 - 2^-30) >= mx on, each add takes dd_add_ordered
// (the sum's hi the larger, neither hi -0: dd_add's bits).
void massi_window_sums(const double* th, const double* tl, int64_t n, int64_t from, int64_t to, double* sh, double* sl) {
  if (from >= to) return;
  if (n < 2) return dd_window_sums(th, tl, n, from, to, sh, sl);
  double mn = th[from - n + 1], mx = mn;
  bool finite = true;
  for (int64_t i = from - n + 1; i < to; ++i) {
    const double h = th[i];
    finite &= h - h == 0.0;
    mn = h < mn ? h : mn, mx = h > mx ? h : mx;
  }
  int64_t ordered = n;
  if (finite && mn > 0.0) {
    ordered = 1;
    while (ordered < n && static_cast<double>(ordered) * mn * (1.0 - 0x1p-30) < mx) ++ordered;
  }
  namespace kd = krind::KR_NS;
  const auto sum = [&](auto lane, int64_t base) {
    using T = decltype(lane);
    using D = kd::DoubleDoubleT<T>;
    const auto at = [&](int64_t k) { return D{lane_load<T>(th + base + k), lane_load<T>(tl + base + k)}; };
    D acc = at(0);
    acc = D{acc.hi + T(0.0), acc.lo + T(0.0)};
    int64_t k = 1;
    for (; k < ordered; ++k) acc = kd::dd_add(acc, at(k));
    for (; k < n; ++k) {
      const D v = at(k);
      acc = kd::dd_add_ordered(acc.hi, v.hi, acc, v);
    }
    return acc;
  };
  int64_t t = from;
  constexpr int64_t kStride = 4 * kLanes;
  for (; t + kStride <= to; t += kStride) {
    // Four vectors side by side, as dd_window_sums runs them.
    LaneDd acc[4];
    const int64_t base = t - n + 1;
    for (int u = 0; u < 4; ++u) {
      const LaneDd v{Vd::load(th + base + u * kLanes), Vd::load(tl + base + u * kLanes)};
      acc[u] = LaneDd{v.hi + Vd(0.0), v.lo + Vd(0.0)};
    }
    int64_t k = 1;
    for (; k < ordered; ++k)
      for (int u = 0; u < 4; ++u) {
        const int64_t a = base + k + u * kLanes;
        acc[u] = kd::dd_add(acc[u], LaneDd{Vd::load(th + a), Vd::load(tl + a)});
      }
    for (; k < n; ++k)
      for (int u = 0; u < 4; ++u) {
        const int64_t a = base + k + u * kLanes;
        const LaneDd v{Vd::load(th + a), Vd::load(tl + a)};
        acc[u] = kd::dd_add_ordered(acc[u].hi, v.hi, acc[u], v);
      }
    for (int u = 0; u < 4; ++u) acc[u].hi.store(sh + t + u * kLanes), acc[u].lo.store(sl + t + u * kLanes);
  }
  for (; t < to; ++t) {
    const kd::DoubleDoubleT<double> v = sum(0.0, t - n + 1);
    sh[t] = v.hi, sl[t] = v.lo;
  }
}

// A whole series for sums of up to 64 ratios (re-added every bar): the averages' chain, then the
// ratios a lane of bars at a time, then the sums of the full windows in lanes (dd_window_sums). Longer windows take
// the record.
bool massi_batch(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar) noexcept {
  const int64_t *h = c->high, *l = c->low;
  double* o = c->out[0];
  MassiState s;
  std::memset(static_cast<void*>(&s), 0, sizeof(MassiState));
  const int32_t fast = ta_period(p);
  const int32_t slow0 = ta_param_int(p, 1), slow = slow0 < 1 ? 1 : slow0;
  if (slow > 64 || nbar < 1 || h == nullptr || l == nullptr || o == nullptr)
    return TaRecordSlots<MassiRecord, 1>::batch(c, p, scale, nbar);
  ema_init(&s.ema1, fast);
  ema_init(&s.ema2, fast);
  double* th = static_cast<double*>(std::malloc(static_cast<size_t>(nbar) * 4 * sizeof(double)));
  if (th == nullptr) return false;
  double *tl = th + nbar, *sh = tl + nbar, *sl = sh + nbar;
  // Once both averages hold a value they hold one on every later bar: ratio k is bar first + k.
  int64_t first = nbar, m = 0, t = 0;
  DoubleDouble e1, e2;
  for (; t < nbar && m == 0; ++t) {
    if (!massi_averages(&s, h[t] - l[t], &e1, &e2)) continue;
    first = t;
    th[m] = e1.hi, tl[m] = e1.lo, sh[m] = e2.hi, sl[m] = e2.lo, ++m;
  }
  // Both averages past their seeds: each bar is the cores' EMA step, held in registers here.
  const DoubleDouble a1 = s.ema1.alpha, d1 = s.ema1.one_minus_alpha, a2 = s.ema2.alpha, d2 = s.ema2.one_minus_alpha;
  for (; t < nbar; ++t) {
    e1 = dd_add(dd_mul(a1, DoubleDouble{static_cast<double>(h[t] - l[t]), 0.0}), dd_mul(d1, e1));
    e2 = dd_add(dd_mul(a2, e1), dd_mul(d2, e2));
    th[m] = e1.hi, tl[m] = e1.lo, sh[m] = e2.hi, sl[m] = e2.lo, ++m;
  }
  // The ratios a lane of bars at a time.
  int64_t i = 0;
  for (; i + kLanes <= m; i += kLanes) {
    const LaneDd q = massi_lane_quotient(LaneDd{Vd::load(th + i), Vd::load(tl + i)}, LaneDd{Vd::load(sh + i), Vd::load(sl + i)});
    q.hi.store(th + i), q.lo.store(tl + i);
  }
  for (; i < m; ++i) {
    const DoubleDouble r = massi_quotient(DoubleDouble{th[i], tl[i]}, DoubleDouble{sh[i], sl[i]});
    th[i] = r.hi, tl[i] = r.lo;
  }
  massi_window_sums(th, tl, slow, slow - 1, m, sh, sl);
  for (int64_t t = 0; t < nbar; ++t) {
    const int64_t k = t - first;
    o[t] = k >= slow - 1 ? sh[k] + sl[k] : kNaN;
  }
  std::free(th);
  ta_zero_further_outputs(c, 1, nbar);
  return true;
}

// MASSI for up to kTaGroupMax series, one series per lane: the two averages' serial chains of
// all series side by side (LaneSmoothing: the cores' EMA steps lane by lane, every lane on the same
// input count), the ratios on the same lanes (massi_batch's lane rule), then per series the window
// sums of its ratios, re-added as massi_batch re-adds them, a block of bars at a time with the
// last slow - 1 ratios carried over. Declined where massi_batch would take the record, and for a
// group with a bad tick (the series then go one by one).
bool massi_batch_group(const TaColumns* cols, int32_t ns, const TaParams* p, int64_t, int64_t nbar,
                       uint32_t* bad_ticks) noexcept {
  constexpr int kMaxVectors = (kTaGroupMax + kLanes - 1) / kLanes;
  const int32_t fast = ta_period(p);
  const int32_t slow0 = ta_param_int(p, 1), slow = slow0 < 1 ? 1 : slow0;
  if (ns < 1 || ns > kTaGroupMax || nbar < 1 || slow > 64) return false;
  if (!range_group_columns(cols, ns, nbar, bad_ticks)) return false;
  MassiState s;
  std::memset(static_cast<void*>(&s), 0, sizeof(MassiState));
  ema_init(&s.ema1, fast);
  ema_init(&s.ema2, fast);
  const int nv = (ns + kLanes - 1) / kLanes;
  LaneSmoothing e1[kMaxVectors], e2[kMaxVectors];
  for (int j = 0; j < nv; ++j) e1[j].init(s.ema1), e2[j].init(s.ema2);
  const int64_t n1 = e1[0].lookback();  // the inputs before each average's first value
  constexpr int64_t kBlock = 128;
  const int64_t w = int64_t{nv} * kLanes, keep = slow - 1, span = keep + kBlock;
  // Per series: its carried and new ratios (hi, lo) and the block's window sums (hi, lo); then
  // the block's averages, bar i and series q at i w + q, which the ratios overwrite.
  const size_t cells = static_cast<size_t>(kBlock * w);
  double* buf = static_cast<double*>(std::calloc(static_cast<size_t>(ns * 4 * span) + 4 * cells, sizeof(double)));
  if (buf == nullptr) return false;
  double* ah = buf + ns * 4 * span;
  double *al = ah + cells, *bh = al + cells, *bl = bh + cells;
  alignas(64) double range[kMaxVectors * kLanes] = {};
  const Vd zero(0.0);
  int64_t g_lo = 0;  // the count of ratios before the block: ratio g is bar 2 n1 + g
  for (int64_t b0 = 0; b0 < nbar; b0 += kBlock) {
    const int64_t bm = nbar - b0 < kBlock ? nbar - b0 : kBlock;
    // The chains first, the vectors of a bar side by side; the ratios after, cell by cell, so
    // that their divisions do not wait on the chains.
    int64_t i0 = bm;  // the block's first bar with both averages
    for (int64_t i = 0; i < bm; ++i) {
      const int64_t t = b0 + i;
      bar_ranges(cols, ns, t, range);
      for (int j = 0; j < nv; ++j) {
        if (!e1[j].step(t, LaneVDd{Vd::load(range + j * kLanes), zero}) || !e2[j].step(t - n1, e1[j].value)) continue;
        if (i0 == bm) i0 = i;  // the same bar in every lane
        const int64_t c = i * w + j * kLanes;
        e1[j].value.hi.store(ah + c), e1[j].value.lo.store(al + c), e2[j].value.hi.store(bh + c), e2[j].value.lo.store(bl + c);
      }
    }
    for (int64_t c = i0 * w; c < bm * w; c += kLanes) {
      const LaneDd r = massi_lane_quotient(LaneDd{Vd::load(ah + c), Vd::load(al + c)}, LaneDd{Vd::load(bh + c), Vd::load(bl + c)});
      r.hi.store(ah + c), r.lo.store(al + c);
    }
    const int64_t g_hi = g_lo + (bm - i0);
    for (int32_t q = 0; q < ns; ++q) {
      double* rh = buf + q * 4 * span;
      for (int64_t i = i0; i < bm; ++i) rh[keep + i - i0] = ah[i * w + q], rh[span + keep + i - i0] = al[i * w + q];
    }
    const int64_t from = (g_lo > keep ? g_lo : keep) - g_lo + keep, to = g_hi - g_lo + keep;
    for (int32_t q = 0; q < ns; ++q) {
      double* rh = buf + q * 4 * span;
      double *rl = rh + span, *sh = rl + span, *sl = sh + span;
      double* o = cols[q].out[0];
      for (int64_t t = b0; t < b0 + bm; ++t) o[t] = kNaN;
      if (from < to) {
        massi_window_sums(rh, rl, slow, from, to, sh, sl);
        // ratio g sits at keep + g - g_lo and belongs to bar 2 n1 + g
        for (int64_t u = from; u < to; ++u) o[2 * n1 + g_lo + u - keep] = sh[u] + sl[u];
      }
      if (keep > 0) {
        std::memmove(rh, rh + (to - keep), static_cast<size_t>(keep) * sizeof(double));
        std::memmove(rl, rl + (to - keep), static_cast<size_t>(keep) * sizeof(double));
      }
    }
    g_lo = g_hi;
  }
  std::free(buf);
  for (int32_t q = 0; q < ns; ++q) ta_zero_further_outputs(&cols[q], 1, nbar);
  return true;
}

const TaSlotRow kSlots[] = {
    {"CVI", ta_with_batch_group(ta_with_batch(TaRecordSlots<TaStepRecord<CviState, cvi_init, cvi_update>, 1>::slots(cvi_lookback), cvi_batch),
                                cvi_batch_group)},
    {"MASSI", ta_with_batch_group(ta_with_batch(TaRecordSlots<MassiRecord, 1>::slots(massi_lookback), massi_batch),
                                  massi_batch_group)},
};
}  // namespace
KR_TA_REGISTER_SLOTS(kSlots)
}  // namespace kr::ta::KR_NS
