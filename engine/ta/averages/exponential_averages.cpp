// EMA, T3 and the entries that are one MaState (RMA, DEMA, TEMA, ZLEMA, HMA, KAMA): DoubleDouble
// recurrences in ticks, turned into prices once per output.
#include "ta/averages/averages_entry.h"
#include "ta/averages/averages_wide.h"
#include "indicators/dd.h"
#include "runtime/simd.h"
#include "ta/include/ta_lane_div.h"
#include "ta/include/ta_lanes.h"
#include "ta/include/ta_prefetch.h"
#include "ta/include/ta_record_helpers.h"
#include "ta/numerics/dd_window_sums.h"

#include <algorithm>
#include <cstdlib>

namespace kr::ta::KR_NS {
namespace {

// T3 with its volume factor taken as the exact fraction of the parameter (0.7 enters as 7/10,
// not as the double 0.7).
struct T3Entry {
  T3TickState t;

  bool init(const TaParams* p, int64_t scale) noexcept {
    const int64_t num = p->numerator[1], den = p->denominator[1];
    const DoubleDouble a = den == 1 ? DoubleDouble{static_cast<double>(num), 0.0}
                                    : dd_quotient(static_cast<double>(num), DoubleDouble{static_cast<double>(den), 0.0});
    t3_init(&t.smoother, ta_param_int(p, 0), a);
    tick_scale_init(&t.scale, scale);
    return true;
  }
  void update(const TaBar& b, double* out) noexcept { out[0] = t3_tick_update(&t, b.x0); }
  template <class F>
  static void members(T3Entry&, const T3Entry&, F&&) {}
};

// KAMA on ticks: the prices and their absolute changes are whole tick values, so the window of
// changes is an exact integer sum kept by one add and one subtract per bar (the same DoubleDouble
// the generic average gets by re-adding its window), and the rest is the generic step.
struct KamaTickEntry {
  TickRingWideSum prices;   // the last n + 1 ticks
  TickRingWideSum changes;  // |tick - previous tick| of the last n bars
  DoubleDouble kama, fast_minus_slow, slow;
  int64_t last, inputs;
  int32_t period;
  TickScale scale;

  bool init(const TaParams* p, int64_t s) noexcept {
    period = ta_param_int(p, 0);
    slow = dd_quotient(2.0, DoubleDouble{31.0, 0.0});
    fast_minus_slow = dd_sub(dd_quotient(2.0, DoubleDouble{3.0, 0.0}), slow);
    kama = DoubleDouble{0.0, 0.0};
    last = inputs = 0;
    tick_scale_init(&scale, s);
    const bool a = tick_ring_wide_sum_init(&prices, period + 1);
    const bool b = tick_ring_wide_sum_init(&changes, period);
    return a && b;
  }
  void update(const TaBar& b, double* out) noexcept {
    const int64_t x = b.x0, f = inputs;
    const DoubleDouble xd{static_cast<double>(x), 0.0};
    if (f > 0) tick_ring_wide_sum_push(&changes, abs64(x - last));
    tick_ring_wide_sum_push(&prices, x);
    last = x;
    inputs = f + 1;
    out[0] = kNaN;
    if (f < period - 1) return;
    if (f == period - 1) {
      kama = xd;
      return;
    }
    const int64_t back = ta_ring_back(prices, period);
    const DoubleDouble change = dd_abs(dd_sub(xd, DoubleDouble{static_cast<double>(back), 0.0}));
    const DoubleDouble v = dd_from_int128(changes.sum);
    const DoubleDouble er = v.hi == 0.0 ? DoubleDouble{1.0, 0.0} : dd_div(change, v);
    const DoubleDouble t = dd_add(dd_mul(er, fast_minus_slow), slow);
    kama = dd_add(kama, dd_mul(dd_mul(t, t), dd_sub(xd, kama)));
    out[0] = ta_dd_price(kama, scale);
  }
  template <class F>
  static void members(KamaTickEntry& a, const KamaTickEntry& b, F&& f) {
    f(a.prices.slots, b.prices.slots);
    f(a.changes.slots, b.changes.slots);
  }
};

// KAMA over a whole series straight from its tick column, in blocks: the smoothing factors of a
// block (efficiency ratio and its square, which never read the average) first, then the
// average's own recurrence over the block. Each value is the same expression the per-bar step
// evaluates on the same operands (the change n bars back read from the column, the window of
// changes kept as the same exact integer sum), so the bits are those of the stream.
bool kama_batch(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar) noexcept {
  const int64_t* x = c->x0;
  double* o = c->out[0];
  if (x == nullptr || o == nullptr) return TaRecordSlots<KamaTickEntry, 1>::batch(c, p, scale, nbar);
  ta_zero_further_outputs(c, 1, nbar);
  const int64_t n = ta_param_int(p, 0);
  const DoubleDouble slow = dd_quotient(2.0, DoubleDouble{31.0, 0.0});
  const DoubleDouble fast_minus_slow = dd_sub(dd_quotient(2.0, DoubleDouble{3.0, 0.0}), slow);
  TickScale ts;
  tick_scale_init(&ts, scale);
  const int64_t warm = n < nbar ? n : nbar;
  for (int64_t t = 0; t < warm; ++t) o[t] = kNaN;
  if (nbar <= n) return true;
  i128 sum = 0;  // |x[i] - x[i - 1]| for i in (t - n, t]
  for (int64_t i = 1; i < n; ++i) sum += abs64(x[i] - x[i - 1]);
  DoubleDouble kama{static_cast<double>(x[n - 1]), 0.0};
  constexpr int64_t kBlock = 256;
  using V = kr::KR_NS::Vd;
  using VDd = krind::KR_NS::DoubleDoubleT<V>;
  constexpr int L = kr::KR_NS::kLanes;
  static_assert(kBlock % L == 0);
  const VDd vfms{V(fast_minus_slow.hi), V(fast_minus_slow.lo)}, vslow{V(slow.hi), V(slow.lo)};
  double ch[kBlock], cl[kBlock], vh[kBlock], vl[kBlock];
  DoubleDouble factor[kBlock];
  for (int64_t b = n; b < nbar; b += kBlock) {
    const int64_t e = nbar - b < kBlock ? nbar : b + kBlock;
    for (int64_t t = b; t < e; ++t) {
      sum += abs64(x[t] - x[t - 1]);
      if (t > n) sum -= abs64(x[t - n] - x[t - n - 1]);
      const DoubleDouble xd{static_cast<double>(x[t]), 0.0};
      const DoubleDouble change = dd_abs(dd_sub(xd, DoubleDouble{static_cast<double>(x[t - n]), 0.0}));
      const DoubleDouble v = dd_from_int128(sum);
      ch[t - b] = change.hi;
      cl[t - b] = change.lo;
      vh[t - b] = v.hi;
      vl[t - b] = v.lo;
    }
    // The factors of L bars per vector: krind's dd_div, dd_mul and dd_add are dd_div, dd_mul and
    // dd_add operation for operation, and a zero window takes the ratio 1 as the step does.
    int64_t j = 0;
    for (; j + L <= e - b; j += L) {
      const VDd change{V::load(ch + j), V::load(cl + j)}, v{V::load(vh + j), V::load(vl + j)};
      const VDd q = lane_dd_div_whole(change, v);  // whole changes and window sums
      const auto none = v.hi == V(0.0);
      const VDd er{select(none, V(1.0), q.hi), select(none, V(0.0), q.lo)};
      const VDd f = krind::KR_NS::dd_add(krind::KR_NS::dd_mul(er, vfms), vslow);
      const VDd f2 = krind::KR_NS::dd_mul(f, f);
      double fh[L], fl[L];
      f2.hi.store(fh);
      f2.lo.store(fl);
      for (int k = 0; k < L; ++k) factor[j + k] = DoubleDouble{fh[k], fl[k]};
    }
    for (; j < e - b; ++j) {
      const DoubleDouble change{ch[j], cl[j]}, v{vh[j], vl[j]};
      const DoubleDouble er = v.hi == 0.0 ? DoubleDouble{1.0, 0.0} : dd_div(change, v);
      const DoubleDouble f = dd_add(dd_mul(er, fast_minus_slow), slow);
      factor[j] = dd_mul(f, f);
    }
    for (int64_t t = b; t < e; ++t) {
      const DoubleDouble xd{static_cast<double>(x[t]), 0.0};
      kama = dd_add(kama, dd_mul(factor[t - b], dd_sub(xd, kama)));
      o[t] = ta_dd_price(kama, ts);
    }
  }
  return true;
}

using GroupV = kr::KR_NS::Vd;
using GroupVDd = krind::KR_NS::DoubleDoubleT<GroupV>;
constexpr int kGroupLanes = kr::KR_NS::kLanes;

// The end of lane_dd_div_whole's short form for a / v, a >= 0 and v > 0 whole: from its partial
// quotients q1, q2, q3, with two steps fewer. There q1 = RN(a / v) >= 0 and the remainders r1,
// r2 are +0 or nonzero (an exact zero of fma is +0 here), so q3 = r2 / v is never -0, and
// |q3| <= ulp(q2) / 2 <= 2^-53 |q2| <= 2^-107 q1, far below a quarter ulp of s = RN(q1 + q2) (or
// q1 = q2 = q3 = +0). So dd_add_d's two_sum(s, q3) is {s, q3}: s + q3 rounds to s, and its error
// (s - (s - v)) + (q3 - v), v = RN(s + q3) - s = +0, is q3 exactly. What is left is
// fast_two_sum(s, q3 + q.lo), and every lane keeps dd_div's bits.
KR_DD_INLINE GroupVDd kama_ratio_tail(GroupV q1, GroupV q2, GroupV q3) {
  using namespace krind::KR_NS;
  const GroupVDd q = fast_two_sum(q1, q2);
  return fast_two_sum(q.hi, q3 + q.lo);
}

// dd_sub({x, +0}, v) for finite x and v. Its second two_sum, two_sum(+0, -v.lo), is
// {+0 - v.lo, +0} for every finite v.lo (its error terms are exact zeros: +0 - (s - s) and
// -v.lo - s, the latter -0 only when v.lo = +0, which +0 + -0 turns into +0), and adding that +0
// last is kept, since it turns a -0 into +0.
KR_DD_INLINE GroupVDd kama_whole_minus(GroupV x, GroupVDd v) {
  using namespace krind::KR_NS;
  const GroupVDd s = two_sum(x, -v.hi);
  const GroupVDd u = fast_two_sum(s.hi, s.lo + (GroupV(0.0) - v.lo));
  return fast_two_sum(u.hi, u.lo + GroupV(0.0));
}


// The efficiency ratios of U vectors of cells from at: d (the signed change) in ch, the window
// sum in (vh, vl), the ratio |d| / window to (ch, cl). It is dd_div's, through the short form
// where no window has a trailing part (vl is zero unless big); a zero window's lane is given
// the ratio 1 by kama_factor, so the short form's 0 / 0 there is never used (lanes do not mix).
// The vectors' steps are interleaved so that their chains overlap.
constexpr int kRatioVectors = 3;
template <int U>
KR_DD_INLINE void kama_ratios(double* ch, double* cl, const double* vh, const double* vl, int64_t at, bool big) {
  using V = GroupV;
  using VDd = GroupVDd;
  constexpr int L = kGroupLanes;
  V a[U], d[U];
  VDd q[U];
  for (int u = 0; u < U; ++u) {
    const V c = V::load(ch + at + u * L);
    a[u] = select(c < V(0.0), -c, c);
    d[u] = V::load(vh + at + u * L);
  }
  if (!big) {
    V q1[U], r[U], q2[U];
    for (int u = 0; u < U; ++u) q1[u] = a[u] / d[u];
    for (int u = 0; u < U; ++u) r[u] = fma(-q1[u], d[u], a[u]);
    for (int u = 0; u < U; ++u) q2[u] = r[u] / d[u];
    for (int u = 0; u < U; ++u) r[u] = fma(-q2[u], d[u], r[u]);
    for (int u = 0; u < U; ++u) q[u] = kama_ratio_tail(q1[u], q2[u], r[u] / d[u]);
  } else {
    for (int u = 0; u < U; ++u) {
      const V c = V::load(ch + at + u * L);
      q[u] = lane_dd_div_whole({a[u], select(c < V(0.0), V(-0.0), V(0.0))}, {d[u], V::load(vl + at + u * L)});
    }
  }
  for (int u = 0; u < U; ++u) {
    q[u].hi.store(ch + at + u * L);
    q[u].lo.store(cl + at + u * L);
  }
}

// The smoothing constant er (fast - slow) + slow of a vector of cells from its ratio er in
// (ch, cl), in place; a zero window (vh) takes the ratio 1, as the step does.
KR_DD_INLINE void kama_factor(double* ch, double* cl, const double* vh, int64_t at, GroupVDd vfms, GroupVDd vslow) {
  using V = GroupV;
  using VDd = GroupVDd;
  const auto none = V::load(vh + at) == V(0.0);
  const VDd er{select(none, V(1.0), V::load(ch + at)), select(none, V(0.0), V::load(cl + at))};
  // The product's leading part is >= 0 (+0 where zero), slow's > 0.
  const VDd pr = krind::KR_NS::dd_mul(er, vfms);
  const auto larger = pr.hi > vslow.hi;
  const VDd f =
      krind::KR_NS::dd_add_ordered(select(larger, pr.hi, vslow.hi), select(larger, vslow.hi, pr.hi), pr, vslow);
  f.hi.store(ch + at);
  f.lo.store(cl + at);
}

// kama_whole_minus where x - v.hi is exact (v.hi / 2 <= x <= 2 v.hi, Sterbenz): there
// two_sum(x, -v.hi) is {x - v.hi, +0} (v = s - x is -v.hi and s - v is x, both exact, so both
// error terms are +0), and +0 + e, e = +0 - v.lo, is e, never -0. Then u = fast_two_sum(x - v.hi,
// e) is a true fast_two_sum (x - v.hi is 0 or a whole multiple of ulp(v.hi), v.hi below 2^47,
// and |e| <= ulp(v.hi) / 2), so u.hi + u.lo rounds to u.hi and the last fast_two_sum gives u back;
// u.lo is not -0 (e is not), so adding +0 keeps it, and u.hi is +0 where zero.
KR_DD_INLINE GroupVDd kama_whole_minus_exact(GroupV x, GroupVDd v) {
  return krind::KR_NS::fast_two_sum(x - v.hi, GroupV(0.0) - v.lo);
}

// The averages of vectors j0 .. j0 + K - 1 over the m bars of a block, each in place of its
// bar's factor (gh, gl), from the whole prices xs; kama holds each vector's last average. The
// shortcuts above are taken where every lane of the K vectors allows them (an average follows
// its price closely, so nearly always), which also shortens the chain from one bar's average to
// the next: that chain bounds this pass, so nothing else is done in it.
template <int K>
KR_DD_INLINE void kama_chains_k(GroupVDd* kama, double* gh, double* gl, const double* xs, int64_t m, int64_t w,
                                int j0) {
  using V = GroupV;
  using VDd = GroupVDd;
  constexpr int L = kGroupLanes;
  VDd v[K];
  for (int j = 0; j < K; ++j) v[j] = kama[j0 + j];
  for (int64_t i = 0; i < m; ++i) {
    const int64_t at0 = i * w + j0 * L;
    V x[K];
    VDd d[K], g[K];
    for (int j = 0; j < K; ++j) x[j] = V::load(xs + at0 + j * L);
    auto near = (x[0] >= v[0].hi * V(0.5)) & (x[0] <= v[0].hi * V(2.0));
    for (int j = 1; j < K; ++j) near = near & (x[j] >= v[j].hi * V(0.5)) & (x[j] <= v[j].hi * V(2.0));
    if (kr::KR_NS::all(near)) {
      for (int j = 0; j < K; ++j) d[j] = kama_whole_minus_exact(x[j], v[j]);
    } else {
      for (int j = 0; j < K; ++j) d[j] = kama_whole_minus(x[j], v[j]);
    }
    for (int j = 0; j < K; ++j) {
      g[j] = VDd{V::load(gh + at0 + j * L), V::load(gl + at0 + j * L)};
      d[j] = krind::KR_NS::dd_mul(g[j], d[j]);
    }
    // RN(d.hi^2) < RN(v.hi^2) implies |d.hi| < |v.hi|, squaring and rounding being monotone.
    auto smaller = (d[0].hi * d[0].hi < v[0].hi * v[0].hi) & (d[0].hi != V(0.0));
    for (int j = 1; j < K; ++j) smaller = smaller & (d[j].hi * d[j].hi < v[j].hi * v[j].hi) & (d[j].hi != V(0.0));
    if (kr::KR_NS::all(smaller)) {
      for (int j = 0; j < K; ++j) v[j] = krind::KR_NS::dd_add_ordered(v[j].hi, d[j].hi, v[j], d[j]);
    } else {
      for (int j = 0; j < K; ++j) v[j] = krind::KR_NS::dd_add(v[j], d[j]);
    }
    for (int j = 0; j < K; ++j) {
      v[j].hi.store(gh + at0 + j * L);
      v[j].lo.store(gl + at0 + j * L);
    }
  }
  for (int j = 0; j < K; ++j) kama[j0 + j] = v[j];
}

// KAMA of up to 16 series at once, one series per lane: each lane evaluates kama_batch's
// expressions on its own series in kama_batch's order, so every series gets kama_batch's bits,
// while the serial averages of the series overlap instead of waiting on one another. Per block
// of bars: the window sums and changes in integers per series, the factors in lanes, then the
// averages (the only serial part), then the prices. Lanes beyond the last series run on zeros
// and are never stored.
//
// The integer forms are the DoubleDoubles kama_batch builds. The change is an exact difference
// d of two ticks below 2^47, so dd_sub of the two ticks gives {d, +0} and dd_abs turns it into
// {|d|, -0} when d < 0, else {d, +0}: the cell keeps d itself. A window of at most 100000
// changes of at most 2^47 - 2 (and one more change before the oldest leaves) sums below 2^64,
// so the window sum is exact in uint64; below 2^53 dd_from_int128(q) is {q, +0} (its pieces add
// exactly, every residual +0), so a block whose sums all are keeps no trailing parts.
bool kama_batch_group(const TaColumns* cols, int32_t ns, const TaParams* p, int64_t scale, int64_t nbar,
                      uint32_t* bad_ticks) noexcept {
  using V = GroupV;
  using VDd = GroupVDd;
  constexpr int L = kGroupLanes;
  constexpr int kMaxSeries = kTaGroupMax;
  constexpr int kMaxVectors = (kMaxSeries + L - 1) / L;
  const int64_t n = ta_param_int(p, 0);
  // KAMA reads x0, whose ticks the frame checks.
  if (ns < 1 || ns > kMaxSeries || nbar <= n || bad_ticks != nullptr) return false;
  for (int32_t s = 0; s < ns; ++s)
    if (cols[s].x0 == nullptr || cols[s].out[0] == nullptr) return false;
  const int nv = (ns + L - 1) / L;
  const int64_t w = nv * L;
  const DoubleDouble slow = dd_quotient(2.0, DoubleDouble{31.0, 0.0});
  const DoubleDouble fast_minus_slow = dd_sub(dd_quotient(2.0, DoubleDouble{3.0, 0.0}), slow);
  TickScale ts;
  tick_scale_init(&ts, scale);
  const VDd vfms{V(fast_minus_slow.hi), V(fast_minus_slow.lo)}, vslow{V(slow.hi), V(slow.lo)};
  const VDd inverse{V(ts.inverse.hi), V(ts.inverse.lo)};
  const bool unit = ts.scale == 1;

  // Bar i of the block, series s at [i * w + s]; the padding lanes stay zero. vl is zero but
  // where a block's window sums reach 2^53.
  constexpr int64_t kBlock = 32, kCells = kBlock * kMaxSeries;
  alignas(64) double ch[kCells] = {}, cl[kCells] = {}, vh[kCells] = {}, vl[kCells] = {}, xs[kCells] = {};
  uint64_t sum[kMaxSeries];
  alignas(64) double start[kMaxSeries] = {};
  for (int32_t s = 0; s < ns; ++s) {
    const int64_t* x = cols[s].x0;
    double* o = cols[s].out[0];
    ta_zero_further_outputs(&cols[s], 1, nbar);
    for (int64_t t = 0; t < n; ++t) o[t] = kNaN;
    sum[s] = 0;
    for (int64_t i = 1; i < n; ++i) sum[s] += static_cast<uint64_t>(abs64(x[i] - x[i - 1]));
    start[s] = static_cast<double>(x[n - 1]);
  }
  VDd kama[kMaxVectors];
  for (int j = 0; j < nv; ++j) kama[j] = VDd{V::load(start + j * L), V(0.0)};
  constexpr uint64_t k2p53 = UINT64_C(1) << 53;

  for (int64_t b = n; b < nbar; b += kBlock) {
    const int64_t m = nbar - b < kBlock ? nbar - b : kBlock;
    bool big = false;
    for (int32_t s = 0; s < ns; ++s) {
      const int64_t* x = cols[s].x0;
      ta_prefetch_read(x + b + 8 * kBlock, kBlock * 8);
      ta_prefetch_write(cols[s].out[0] + b + 8 * kBlock, kBlock * 8);
      // Bar b + i at xt[i], the bar n before it at xo[i]; the first bar after the warm-up (t = n)
      // has no change leaving the window.
      const int64_t *xt = x + b, *xo = x + b - n;
      double *cs = ch + s, *vs = vh + s, *ps = xs + s;
      uint64_t q = sum[s];
      int64_t prev = xt[-1], prev_old = 0, i = 0;
      auto put = [&](int64_t cur, int64_t old) {
        const int64_t at = i * w;
        cs[at] = static_cast<double>(cur - old);
        if (q < k2p53) {
          vs[at] = static_cast<double>(static_cast<int64_t>(q));
        } else {
          const DoubleDouble v = dd_from_int128(static_cast<i128>(q));
          vs[at] = v.hi;
          vl[at + s] = v.lo;
          big = true;
        }
        ps[at] = static_cast<double>(cur);
      };
      if (b == n) {
        const int64_t cur = xt[0];
        q += static_cast<uint64_t>(abs64(cur - prev));
        put(cur, xo[0]);
        prev = cur;
        i = 1;
      }
      prev_old = xo[i - 1];
      for (; i < m; ++i) {
        const int64_t cur = xt[i], old = xo[i];
        q += static_cast<uint64_t>(abs64(cur - prev));
        q -= static_cast<uint64_t>(abs64(old - prev_old));
        put(cur, old);
        prev = cur;
        prev_old = old;
      }
      sum[s] = q;
    }
    // The ratios, in place of the changes, U vectors side by side (each one a long dependent
    // chain through three divisions), then the smoothing constants in place of the ratios, then
    // their squares (the factors): passes of shorter chains overlap more than one of their sum.
    int64_t at = 0;
    for (; at + kRatioVectors * L <= m * w; at += kRatioVectors * L)
      kama_ratios<kRatioVectors>(ch, cl, vh, vl, at, big);
    for (; at < m * w; at += L) kama_ratios<1>(ch, cl, vh, vl, at, big);
    for (at = 0; at < m * w; at += L) kama_factor(ch, cl, vh, at, vfms, vslow);
    for (at = 0; at < m * w; at += L) {
      const VDd f{V::load(ch + at), V::load(cl + at)};
      const VDd f2 = krind::KR_NS::dd_mul(f, f);
      f2.hi.store(ch + at);
      f2.lo.store(cl + at);
    }
    if (big) std::fill(vl, vl + m * w, 0.0);
    // The averages, in place of the factors, four vectors at a time.
    lane_vector_groups(nv, [&](auto k, int j0) { kama_chains_k<decltype(k)::value>(kama, ch, cl, xs, m, w, j0); });
    // The prices, in place of the ticks: ta_dd_price's value, through kdd_mul_round (dd_mul then
    // hi + lo rounds to the same double).
    for (int64_t at = 0; at < m * w; at += L) {
      const VDd k{V::load(ch + at), V::load(cl + at)};
      (unit ? k.hi + k.lo : krind::KR_NS::kdd_mul_round(k, inverse)).store(xs + at);
    }
    for (int32_t s = 0; s < ns; ++s) {
      double* o = cols[s].out[0] + b;
      for (int64_t i = 0; i < m; ++i) o[i] = xs[i * w + s];
    }
  }
  return true;
}

constexpr TaSlots kama_slots() {
  TaSlots s = TaRecordSlots<KamaTickEntry, 1>::slots(type_lookback<kMaKama>);
  s.batch = kama_batch;
  s.batch_group = kama_batch_group;
  return s;
}

// wma_series(n, the ticks as doubles) into out[n - 1 ..] for 1 <= n <= 64, with its window sums
// kept as exact integers. wma_series re-adds each window from zero, oldest first, in terms
// k x[i] (k <= 64): each term is an exact product with a +0 trailing part, and every partial
// sum S is an integer with |S| < 2^46 x 64 x 65/2 < 2^58, so dd_add keeps it exactly: its
// two_sum parts are exact, the two trailing parts it adds are whole numbers of magnitude at most
// 2^4 (half an ulp of 2^58), exact, and each fast_two_sum is exact (its second part is below
// the first or the first is exact), so the sum is {RN(S), S - RN(S)}, the trailing zero +0 (no
// step forms -0). The running int64 sum is S itself, split the same way; the quotient is
// dd_div's, through lane_dd_div_whole (its bits) where whole lanes allow. hs, ls: m doubles.
void hma_tick_sums(int32_t n, const int64_t* x, int64_t m, double* hs, double* ls) {
  if (m < n) return;
  int64_t w = 0, sum = 0;  // weighted and plain sums of x[t - n + 1 .. t]
  for (int32_t k = 0; k < n; ++k) {
    w += (k + 1) * x[k];
    sum += x[k];
  }
  const auto split = [&](int64_t t, int64_t v) {
    const double h = static_cast<double>(v);
    hs[t] = h;
    ls[t] = static_cast<double>(v - static_cast<int64_t>(h));
  };
  split(n - 1, w);
  for (int64_t t = n; t < m; ++t) {
    w += n * x[t] - sum;  // each weight drops by one, the oldest (weight 1) leaves
    sum += x[t] - x[t - n];
    split(t, w);
  }
}

// wma_series's divisor n (n + 1) / 2 of a window of n.
double hma_divisor(int32_t n) {
  const double dn = static_cast<double>(n);
  return dn * (dn + 1.0) / 2.0;
}

void hma_tick_wma(int32_t n, const int64_t* x, int64_t m, DoubleDouble* out, double* hs, double* ls) {
  if (m < n) return;
  hma_tick_sums(n, x, m, hs, ls);
  const DoubleDouble divisor{hma_divisor(n), 0.0};
  using V = kr::KR_NS::Vd;
  constexpr int64_t L = kr::KR_NS::kLanes;
  const krind::KR_NS::DoubleDoubleT<V> vd{V(divisor.hi), V(0.0)};
  int64_t t = n - 1;
  for (; t + L <= m; t += L) {
    const krind::KR_NS::DoubleDoubleT<V> q = lane_dd_div_whole({V::load(hs + t), V::load(ls + t)}, vd);
    double qh[L], ql[L];
    q.hi.store(qh);
    q.lo.store(ql);
    for (int64_t j = 0; j < L; ++j) out[t + j] = DoubleDouble{qh[j], ql[j]};
  }
  for (; t < m; ++t) out[t] = dd_div(DoubleDouble{hs[t], ls[t]}, divisor);
}

// HMA with both windows up to 64 (the root window then up to 8), the passes fused: the two
// weighted sums in int64, split as hma_tick_wma splits them; then per vector of bars both
// quotients (lane_dd_div_whole: dd_div's bits) and 2 half - full (krind's dd_mul_d and dd_sub:
// DoubleDouble's, operation for operation), in place of the half window's parts; then the root
// window re-added with wma_series's terms, order and quotient, and the price as ta_dd_price
// takes it, straight into the output. Each value is the one hma_batch's separate passes form.
void hma_short(int32_t half, int32_t full, int32_t root, int64_t valid, const int64_t* x, int64_t nbar,
               const TickScale& ts, double* ah, double* al, double* bh, double* bl, double* o) {
  namespace kd = krind::KR_NS;
  using V = kr::KR_NS::Vd;
  constexpr int64_t L = kr::KR_NS::kLanes;
  hma_tick_sums(half, x, nbar, ah, al);
  hma_tick_sums(full, x, nbar, bh, bl);
  const int64_t first = full - 1;  // half <= full
  const double da = hma_divisor(half), db = hma_divisor(full), dr = hma_divisor(root);
  int64_t t = first;
  if (first < nbar) {
    const kd::DoubleDoubleT<V> va{V(da), V(0.0)}, vb{V(db), V(0.0)};
    for (; t + L <= nbar; t += L) {
      const kd::DoubleDoubleT<V> qa = lane_dd_div_whole({V::load(ah + t), V::load(al + t)}, va);
      const kd::DoubleDoubleT<V> qb = lane_dd_div_whole({V::load(bh + t), V::load(bl + t)}, vb);
      const kd::DoubleDoubleT<V> r = kd::dd_sub(kd::dd_mul_d(qa, V(2.0)), qb);
      r.hi.store(ah + t);
      r.lo.store(al + t);
    }
    for (; t < nbar; ++t) {
      const DoubleDouble r =
          dd_sub(dd_mul_d(dd_div(DoubleDouble{ah[t], al[t]}, DoubleDouble{da, 0.0}), 2.0),
                 dd_div(DoubleDouble{bh[t], bl[t]}, DoubleDouble{db, 0.0}));
      ah[t] = r.hi;
      al[t] = r.lo;
    }
    double* out = o + first;
    dd_window_sums_of(
        ah + first, al + first, root, root - 1, nbar - first,
        [](int32_t k, auto v) {
          using T = decltype(v.hi);
          return kd::dd_mul_d(v, T(static_cast<double>(k + 1)));
        },
        [out, dr, &ts](int64_t i, auto sum) {
          using T = decltype(sum.hi);
          lane_store(out + i, lane_dd_price<T>(kd::dd_div(sum, decltype(sum){T(dr), T(0.0)}), ts));
        });
  }
  for (t = 0; t < (valid < nbar ? valid : nbar); ++t) o[t] = kNaN;
}

// HMA over a whole series: each of its three weighted averages over its whole input column in
// turn (wma_series gives wma_update's values), the same values the per-bar step combines, or
// hma_short's fused passes where both windows are up to 64. Falls back to the per-bar frame for
// the identity (period 1) and for unbound columns; false when out of memory, as the frame's
// batch.
bool hma_batch(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar) noexcept {
  using Frame = TaRecordSlots<ScaledEntry<kMaHma>, 1>;
  const int64_t* x = c->x0;
  double* o = c->out[0];
  if (x == nullptr || o == nullptr || nbar <= 0) return Frame::batch(c, p, scale, nbar);
  MaScaledState m{};
  const bool made = m.init(kMaHma, ta_param_int(p, 0), scale);
  if (!made || m.ma.type != kMaHma) {
    ma_free(&m.ma);
    return made ? Frame::batch(c, p, scale, nbar) : false;  // false: the registry then streams
  }
  const HmaState* h = static_cast<const HmaState*>(m.ma.sub);
  const int32_t half = h->half.period, full = h->full.period, root = h->root.period;
  const int64_t lookback = m.ma.lookback;
  ma_free(&m.ma);
  const int64_t first = (half > full ? half : full) - 1;
  const int64_t valid = first + root - 1 > lookback ? first + root - 1 : lookback;
  TickScale ts;
  tick_scale_init(&ts, scale);
  if (half <= full && full <= 64) {
    auto* parts = static_cast<double*>(std::malloc(4 * static_cast<size_t>(nbar) * sizeof(double)));
    if (parts == nullptr) return false;
    hma_short(half, full, root, valid, x, nbar, ts, parts, parts + nbar, parts + 2 * nbar, parts + 3 * nbar, o);
    std::free(parts);
    ta_zero_further_outputs(c, 1, nbar);
    return true;
  }
  const size_t bytes = static_cast<size_t>(nbar) * sizeof(DoubleDouble);
  // One block for the inputs' parts (nbar each) and the two averages: freed whole, it stays
  // below the allocator's trim threshold, so the next series reuses its pages instead of
  // faulting fresh ones in (three separate blocks were handed back and faulted in every call).
  auto* block = static_cast<DoubleDouble*>(std::malloc(3 * bytes));
  auto* hi = reinterpret_cast<double*>(block);
  DoubleDouble* a = block + nbar;
  DoubleDouble* b = block + 2 * nbar;
  double* lo = hi + nbar;
  bool ok = block != nullptr;
  if (ok) {
    if (full > 64)  // half <= full: only a long window reads the ticks as doubles
      for (int64_t t = 0; t < nbar; ++t) {
        hi[t] = static_cast<double>(x[t]);
        lo[t] = 0.0;
      }
    // Windows up to 64 from exact integer sums (hi and lo as scratch: they are read no more).
    ok = (half <= 64 || wma_series(half, hi, lo, nbar, a)) && (full <= 64 || wma_series(full, hi, lo, nbar, b));
    if (ok && half <= 64) hma_tick_wma(half, x, nbar, a, hi, lo);
    if (ok && full <= 64) hma_tick_wma(full, x, nbar, b, hi, lo);
  }
  // The root average is fed from the first bar at which both others give a value.
  if (ok && first < nbar) {
    for (int64_t t = first; t < nbar; ++t) {
      const DoubleDouble r = dd_sub(dd_mul_d(a[t], 2.0), b[t]);
      hi[t] = r.hi;
      lo[t] = r.lo;
    }
    ok = wma_series(root, hi + first, lo + first, nbar - first, a + first);
  }
  if (ok) {
    ta_zero_further_outputs(c, 1, nbar);
    for (int64_t t = 0; t < nbar; ++t) o[t] = t < valid ? kNaN : ta_dd_price(a[t], ts);
  }
  std::free(block);
  return ok;
}

constexpr TaSlots hma_slots() {
  TaSlots s = TaRecordSlots<ScaledEntry<kMaHma>, 1>::slots(type_lookback<kMaHma>);
  s.batch = hma_batch;
  return s;
}

const TaSlotRow kSlots[] = {
    {"EMA", ta_with_wide(TaRecordSlots<PeriodEntry<EmaTickState>, 1>::slots(type_lookback<kMaEma>), ta_wide_slots<EmaWide>())},
    {"RMA", TaRecordSlots<ScaledEntry<kMaRma>, 1>::slots(type_lookback<kMaRma>)},
    {"DEMA", TaRecordSlots<ScaledEntry<kMaDema>, 1>::slots(type_lookback<kMaDema>)},
    {"TEMA", TaRecordSlots<ScaledEntry<kMaTema>, 1>::slots(type_lookback<kMaTema>)},
    {"T3", TaRecordSlots<T3Entry, 1>::slots(type_lookback<kMaT3>)},
    {"ZLEMA", TaRecordSlots<ScaledEntry<kMaZlema>, 1>::slots(type_lookback<kMaZlema>)},
    {"HMA", hma_slots()},
    {"KAMA", kama_slots()},
};

}  // namespace
KR_TA_REGISTER_SLOTS(kSlots)
}  // namespace kr::ta::KR_NS
