// VIDYA (an exponential average whose factor is scaled by the absolute Chande momentum of the
// changes over a second window) and MCGD (the McGinley dynamic).
#include "indicators/dd.h"
#include "runtime/simd.h"
#include "ta/cores/ma_cores.h"
#include "ta/include/ta_lane_div.h"
#include "ta/include/ta_lanes.h"
#include "ta/include/ta_prefetch.h"
#include "ta/include/ta_record.h"
#include "ta/numerics/cr_lanes.h"
#include "ta/numerics/dd_window_sums.h"

#include <algorithm>
#include <cstdlib>

namespace kr::ta::KR_NS {

namespace {

KR_DD_INLINE DoubleDouble tick_dd(int64_t v) { return {static_cast<double>(v), 0.0}; }

// The core's VIDYA state with the entry's two periods: the smoothing factor from timeperiod, the
// momentum window from cmoperiod.
struct VidyaEntry {
  VidyaState v;
  TickScale scale;

  bool init(const TaParams* p, int64_t sc) noexcept {
    const int32_t cmo = ta_param_int(p, 1);
    v.cmo_length = cmo;
    v.alpha = dd_quotient(2.0, DoubleDouble{static_cast<double>(ta_param_int(p, 0)) + 1.0, 0.0});
    tick_scale_init(&scale, sc);
    return dd_sum_ring_init(&v.up, cmo) && dd_sum_ring_init(&v.down, cmo);
  }
  void update(const TaBar& b, double* out) noexcept {
    DoubleDouble r;
    out[0] = vidya_update(&v, &r, tick_dd(b.x0)) ? ta_dd_price(r, scale) : kNaN;
  }
  template <class F>
  static void members(VidyaEntry& a, const VidyaEntry& b, F&& f) {
    f(a.v.up.slots, b.v.up.slots);
    f(a.v.down.slots, b.v.down.slots);
  }
};

struct McgdEntry {
  DoubleDouble md;  // ticks
  int32_t period;
  int64_t bars;  // since the start or the last restart
  TickScale scale;

  bool init(const TaParams* p, int64_t sc) noexcept {
    period = ta_param_int(p, 0);
    tick_scale_init(&scale, sc);
    return true;
  }
  void update(const TaBar& b, double* out) noexcept {
    // The step divides by (price / average)^4: a zero price has no step, and a zero average
    // none after it. Such a bar gives NaN and the next non-zero price starts over.
    if (b.x0 == 0) {
      bars = 0;
      out[0] = kNaN;
      return;
    }
    const DoubleDouble p = tick_dd(b.x0);
    if (bars == 0) {
      md = p;
    } else {
      const DoubleDouble r = dd_quotient(p.hi, md);
      const DoubleDouble q = dd_mul(dd_mul(r, r), dd_mul(r, r));
      const DoubleDouble k = dd_mul_d(q, static_cast<double>(period));
      md = dd_add(md, dd_div(dd_sub(p, md), k));
    }
    bars = bars + 1;
    out[0] = ta_dd_price(md, scale);
  }
  template <class F>
  static void members(McgdEntry&, const McgdEntry&, F&&) {}
};

int32_t vidya_lookback(const TaParams* p) noexcept { return ta_param_int(p, 1); }
int32_t mcgd_lookback(const TaParams* p) noexcept {
  const int32_t n = ta_param_int(p, 0);
  return n < 1 ? 0 : n - 1;
}

// VIDYA over a whole series. Momentum windows of 64 or fewer are re-added from zero every bar
// (oldest first, over the changes so far while the window fills): leading zeros keep a sum at
// (+0, +0), so each bar's two sums are window_sums' chains over the changes behind cap - 1
// zeros, side by side in the lanes. The average's recurrence then runs as the step runs it.
bool vidya_batch(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar) noexcept {
  using Frame = TaRecordSlots<VidyaEntry, 1>;
  const int64_t* x = c->x0;
  double* o = c->out[0];
  const int32_t cmo = ta_param_int(p, 1);
  const int32_t cap = cmo < 1 ? 1 : cmo;
  if (x == nullptr || o == nullptr || nbar <= 1 || cap > 64) return Frame::batch(c, p, scale, nbar);
  const DoubleDouble alpha = dd_quotient(2.0, DoubleDouble{static_cast<double>(ta_param_int(p, 0)) + 1.0, 0.0});
  TickScale ts;
  tick_scale_init(&ts, scale);
  const int64_t pad = cap - 1, m = pad + nbar - 1;  // change t - 1 of bar t sits at pad + t - 1
  auto* planes = static_cast<double*>(std::malloc(static_cast<size_t>(m) * 4 * sizeof(double)));
  auto* sums = static_cast<DoubleDouble*>(std::malloc(static_cast<size_t>(m) * 2 * sizeof(DoubleDouble)));
  const bool ok = planes != nullptr && sums != nullptr;
  if (ok) {
    double *uh = planes, *ul = planes + m, *dh = planes + 2 * m, *dl = planes + 3 * m;
    constexpr DoubleDouble kZero{0.0, 0.0};
    for (int64_t j = 0; j < pad; ++j) uh[j] = ul[j] = dh[j] = dl[j] = 0.0;
    for (int64_t t = 1; t < nbar; ++t) {
      const DoubleDouble d = dd_sub(tick_dd(x[t]), tick_dd(x[t - 1]));
      const DoubleDouble up = d.hi > 0.0 ? d : kZero;
      const DoubleDouble down = d.hi > 0.0 ? kZero : (d.hi < 0.0 ? dd_neg(d) : kZero);
      const int64_t j = pad + t - 1;
      uh[j] = up.hi;
      ul[j] = up.lo;
      dh[j] = down.hi;
      dl[j] = down.lo;
    }
    const auto same = [](int32_t, auto v) { return v; };
    DoubleDouble *us = sums, *ds = sums + m;
    window_sums(cap, uh, ul, m, us, same);
    window_sums(cap, dh, dl, m, ds, same);
    ta_zero_further_outputs(c, 1, nbar);
    DoubleDouble value = tick_dd(x[0]);
    o[0] = cmo < 1 ? ta_dd_price(value, ts) : kNaN;
    for (int64_t t = 1; t < nbar; ++t) {
      const DoubleDouble u = us[pad + t - 1], w = ds[pad + t - 1];
      const DoubleDouble total = dd_add(u, w);
      const DoubleDouble k = total.hi == 0.0 ? kZero : dd_div(dd_abs(dd_sub(u, w)), total);
      value = dd_add(value, dd_mul(dd_mul(alpha, k), dd_sub(tick_dd(x[t]), value)));
      o[t] = t + 1 > cmo ? ta_dd_price(value, ts) : kNaN;
    }
  }
  std::free(planes);
  std::free(sums);
  return ok;  // false when out of memory, as the frame's batch
}

// dd_sub({p, +0}, y) with the same bits in fewer additions. Its trailing parts' two_sum(+0,
// -y.lo) is (-y.lo + 0, +0); the leading parts' two_sum error s.lo is never -0, so s.lo plus
// that sum is s.lo - y.lo, whose renormalisation's trailing part is then never -0 either and
// takes the +0 unchanged. Where y is not finite both forms end in NaN (s.lo already is one).
template <class T>
KR_DD_INLINE krind::KR_NS::DoubleDoubleT<T> mcgd_whole_minus(T p, const krind::KR_NS::DoubleDoubleT<T>& y) {
  using namespace krind::KR_NS;
  const DoubleDoubleT<T> s = two_sum(p, -y.hi);
  const DoubleDoubleT<T> u = fast_two_sum(s.hi, s.lo - y.lo);
  return fast_two_sum(u.hi, u.lo);
}

// dd_div({p, +0}, y) step by step, its first remainder by mcgd_whole_minus.
template <class T>
KR_DD_INLINE krind::KR_NS::DoubleDoubleT<T> mcgd_whole_div(T p, const krind::KR_NS::DoubleDoubleT<T>& y) {
  using namespace krind::KR_NS;
  const T q1 = p / y.hi;
  DoubleDoubleT<T> r = mcgd_whole_minus(p, dd_mul_d(y, q1));
  const T q2 = r.hi / y.hi;
  r = dd_sub(r, dd_mul_d(y, q2));
  const T q3 = r.hi / y.hi;
  return dd_add_d(fast_two_sum(q1, q2), q3);
}

// McgdEntry's step in lanes, one series per lane: the lane dd_div, dd_mul, dd_mul_d, dd_add and
// dd_sub are DoubleDouble's operation for operation (products commute, and r^4 is formed as
// the step forms it, (r r)(r r), from one r r), and the step's branches become selects of the
// values each side computes: a lane at a zero price keeps its average and starts over, a lane
// starting (or starting over) takes the price, any other the step's new average. The lanes are
// a pack of N vectors taken operation by operation: one vector's step is a chain of six
// divisions and some 230 instructions, longer than the processor looks ahead, so the vectors'
// steps overlap only when interleaved.
template <int N>
struct McgdLanes {
  Dd<N> md;
  Pm<N> fresh;  // no average yet, or a zero price last bar
  KR_CR_FLATTEN Pd<N> step(Pd<N> x, Pd<N> period, Dd<N> inverse, bool unit) {
    using namespace krind::KR_NS;
    const Pm<N> zero = x == Pd<N>(0.0);
    const Dd<N> r = mcgd_whole_div(x, md);
    const Dd<N> r2 = dd_mul(r, r);
    const Dd<N> k = dd_mul_d(dd_mul(r2, r2), period);
    const Dd<N> next = dd_add(md, dd_div(mcgd_whole_minus(x, md), k));
    const Pm<N> take = ~zero & fresh;
    const Pm<N> move = ~(zero | fresh);
    const Dd<N> p{x, Pd<N>(0.0)};
    md = select(take, p, select(move, next, md));
    fresh = zero;
    const Dd<N> price = unit ? md : dd_mul(md, inverse);
    return select(zero, Pd<N>(kNaN), price.hi + price.lo);
  }
};

// f(std::integral_constant<int, N>{}) with N the fewest of kMax, kMax / 2, ... (down to 1)
// vectors that hold nv, or kMax when none does: a short group runs no more vectors than it needs.
template <int N, class F>
KR_DD_INLINE void lane_pack_width(int nv, F&& f) {
  if constexpr (N > 1)
    if (nv <= N / 2) return lane_pack_width<N / 2>(nv, f);
  f(std::integral_constant<int, N>{});
}

// MCGD of up to 16 series at once, one series per lane, so that the serial averages of the
// series overlap (each lane's bits are the per-series step's). Lanes beyond the last series run
// on zeros and are never stored.
bool mcgd_batch_group(const TaColumns* cols, int32_t ns, const TaParams* p, int64_t scale, int64_t nbar,
                      uint32_t* bad_ticks) noexcept {
  constexpr int L = kr::KR_NS::kLanes;
  constexpr int kMaxVectors = (kTaGroupMax + L - 1) / L;
  // Packs of at most four vectors (the one-lane build's sixteen would spill more than overlap).
  constexpr int kMaxPack = kMaxVectors < 4 ? kMaxVectors : 4;
  if (nbar < 1 || !ta_x0_group_bound(cols, ns, bad_ticks)) return false;
  TickScale ts;
  tick_scale_init(&ts, scale);
  const bool unit = ts.scale == 1;
  const double period = static_cast<double>(ta_param_int(p, 0));
  const int nv = (ns + L - 1) / L;
  lane_pack_width<kMaxPack>(nv, [&](auto width) {
    constexpr int N = decltype(width)::value;
    const int packs = (nv + N - 1) / N;
    const Dd<N> inverse{Pd<N>(ts.inverse.hi), Pd<N>(ts.inverse.lo)};
    McgdLanes<N> lanes[kTaGroupMax / N];  // no fewer than the packs of any build
    for (int g = 0; g < packs; ++g) lanes[g] = McgdLanes<N>{Dd<N>{Pd<N>(0.0), Pd<N>(0.0)}, Pd<N>(0.0) == Pd<N>(0.0)};
    ta_x0_group_walk(cols, ns, nbar, packs * N * L, [&](double* cells) {
      for (int g = 0; g < packs; ++g) {
        double* c = cells + g * N * L;
        Pd<N> x;
        for (int j = 0; j < N; ++j) x.v[j] = Vd::load(c + j * L);
        const Pd<N> y = lanes[g].step(x, Pd<N>(period), inverse, unit);
        for (int j = 0; j < N; ++j) y.v[j].store(c + j * L);
      }
    });
  });
  for (int32_t s = 0; s < ns; ++s) ta_zero_further_outputs(&cols[s], 1, nbar);
  return true;
}

// VIDYA of up to 16 series at once, one series per lane, for momentum windows of 64 or fewer,
// so that the serial averages of the series overlap. Per block of bars: the window sums in
// integers per series, the factors in lanes, the averages (the only serial part), the prices in
// lanes. Lanes beyond the last series run on zeros and are never stored.
//
// The integer forms are the DoubleDoubles vidya_batch builds. A change is the exact difference d
// of two ticks below 2^47, and dd_sub of two whole {a, +0}, {b, +0} whose sum is exact gives
// {a - b, +0}: two_sum's error is (a - a) + (b - b) = +0, the trailing parts add to a zero, and
// each renormalisation adds +0 to a zero or keeps the sum (a -0 leading part becomes +0). So
// the up part is {d, +0} or kZero, the down part {-d, -0} or kZero, and window_sums' chain from
// (+0, +0) over at most 64 of them stays exact (below 64 * 2^47 = 2^53) with the same +0
// trailing part: the sums are {U, +0} and {D, +0}, U and D the integer sums. Likewise their sum
// is {U + D, +0}, their difference {U - D, +0} and its dd_abs {|U - D|, -0 when U < D, else +0}.
// The quotient is dd_div's (lane_dd_div_whole: whole parts, zero trailing parts), and each lane
// then takes vidya_batch's steps with the lane dd_mul, dd_sub and dd_add (DoubleDouble's operation
// for operation, products' terms commuted).
bool vidya_batch_group(const TaColumns* cols, int32_t ns, const TaParams* p, int64_t scale, int64_t nbar,
                       uint32_t* bad_ticks) noexcept {
  using kr::KR_NS::Vd;
  using namespace krind::KR_NS;
  constexpr int L = kr::KR_NS::kLanes;
  constexpr int kMaxSeries = kTaGroupMax, kMaxVectors = (kMaxSeries + L - 1) / L;
  const int32_t cmo = ta_param_int(p, 1);
  const int64_t cap = cmo < 1 ? 1 : cmo;
  if (nbar <= 1 || cap > 64 || !ta_x0_group_bound(cols, ns, bad_ticks)) return false;
  const int nv = (ns + L - 1) / L;
  const int64_t w = nv * L;
  const DoubleDouble alpha1 = dd_quotient(2.0, DoubleDouble{static_cast<double>(ta_param_int(p, 0)) + 1.0, 0.0});
  const LaneDd alpha{Vd(alpha1.hi), Vd(alpha1.lo)};
  TickScale ts;
  tick_scale_init(&ts, scale);
  const LaneDd inverse{Vd(ts.inverse.hi), Vd(ts.inverse.lo)};
  const bool unit = ts.scale == 1;

  // Bar i of the block, series s at [i * w + s]; the padding lanes stay zero.
  constexpr int64_t kBlock = 32, kCells = kBlock * kMaxSeries;
  alignas(64) double nh[kCells] = {}, nl[kCells] = {}, th[kCells] = {}, tl[kCells] = {}, xs[kCells] = {};
  int64_t up[kMaxSeries], down[kMaxSeries];
  LaneDd value[kMaxVectors];
  for (int32_t s = 0; s < ns; ++s) {
    up[s] = down[s] = 0;
    xs[s] = static_cast<double>(cols[s].x0[0]);
    cols[s].out[0][0] = cmo < 1 ? ta_dd_price(tick_dd(cols[s].x0[0]), ts) : kNaN;
    ta_zero_further_outputs(&cols[s], 1, nbar);
  }
  for (int j = 0; j < nv; ++j) value[j] = LaneDd{Vd::load(xs + j * L), Vd(0.0)};

  for (int64_t b = 1; b < nbar; b += kBlock) {
    const int64_t m = nbar - b < kBlock ? nbar - b : kBlock;
    for (int32_t s = 0; s < ns; ++s) {
      const int64_t* x = cols[s].x0;
      ta_prefetch_read(x + b + 8 * kBlock, kBlock * 8);
      ta_prefetch_write(cols[s].out[0] + b + 8 * kBlock, kBlock * 8);
      int64_t u = up[s], v = down[s];
      for (int64_t i = 0; i < m; ++i) {
        const int64_t t = b + i;
        const int64_t d = x[t] - x[t - 1];
        u += d > 0 ? d : 0;
        v += d < 0 ? -d : 0;
        if (t > cap) {
          const int64_t e = x[t - cap] - x[t - cap - 1];
          u -= e > 0 ? e : 0;
          v -= e < 0 ? -e : 0;
        }
        const int64_t at = i * w + s;
        nh[at] = static_cast<double>(u < v ? v - u : u - v);
        nl[at] = u < v ? -0.0 : 0.0;
        th[at] = static_cast<double>(u + v);
        xs[at] = static_cast<double>(x[t]);
      }
      up[s] = u;
      down[s] = v;
    }
    // The factors alpha k, in place of the differences (k = 0 where the sum is zero).
    lane_dd_div_whole_cells(nh, nl, th, nullptr, nh, nl, m * w);
    for (int64_t at = 0; at < m * w; at += L) {
      const auto none = Vd::load(th + at) == Vd(0.0);
      const LaneDd k{select(none, Vd(0.0), Vd::load(nh + at)), select(none, Vd(0.0), Vd::load(nl + at))};
      const LaneDd g = dd_mul(alpha, k);
      g.hi.store(nh + at);
      g.lo.store(nl + at);
    }
    // The averages, in (th, tl), four vectors at a time.
    lane_adaptive_chains(value, nv, nh, nl, xs, th, tl, m, w);
    for (int64_t at = 0; at < m * w; at += L) {
      const LaneDd v{Vd::load(th + at), Vd::load(tl + at)};
      const LaneDd price = unit ? v : dd_mul(v, inverse);
      (price.hi + price.lo).store(xs + at);
    }
    for (int32_t s = 0; s < ns; ++s) {
      double* o = cols[s].out[0] + b;
      for (int64_t i = 0; i < m; ++i) o[i] = b + i + 1 > cmo ? xs[i * w + s] : kNaN;
    }
  }
  return true;
}

constexpr TaSlots vidya_slots() {
  TaSlots s = TaRecordSlots<VidyaEntry, 1>::slots(vidya_lookback);
  s.batch = vidya_batch;
  s.batch_group = vidya_batch_group;
  return s;
}

const TaSlotRow kSlots[] = {
    {"VIDYA", vidya_slots()},
    {"MCGD", ta_with_batch_group(TaRecordSlots<McgdEntry, 1>::slots(mcgd_lookback), mcgd_batch_group)},
};

}  // namespace

KR_TA_REGISTER_SLOTS(kSlots)

}  // namespace kr::ta::KR_NS
