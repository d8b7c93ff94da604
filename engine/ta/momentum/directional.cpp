// The directional-movement family: PLUS_DM, MINUS_DM, PLUS_DI, MINUS_DI, DX, ADX and ADXR, on
// Wilder's running sums S <- S (n - 1)/n + x kept in DoubleDouble ticks.
#include <cstdlib>

#include "indicators/dd.h"
#include "runtime/simd.h"
#include "ta/include/ta_column_window.h"
#include "ta/include/ta_lanes.h"
#include "ta/include/ta_prefetch.h"
#include "ta/include/ta_record.h"
#include "ta/include/ta_record_helpers.h"
#include "ta/include/ta_tiny_ratio.h"
#include "ta/momentum/dx_quotient.h"

namespace kr::ta::KR_NS {
namespace {

// S + x for a double x: two-sum of the high parts, the low part folded in.
KR_DD_INLINE DoubleDouble dd_add_d(DoubleDouble s, double x) {
  const DoubleDouble t = ddc::two_sum(s.hi, x);
  return ddc::fast_two_sum(t.hi, t.lo + s.lo);
}
// N / D by one reciprocal and one remainder correction: the quotient that feeds ADX.
KR_DD_INLINE DoubleDouble short_quotient(DoubleDouble n, DoubleDouble d) {
  const double r = 1.0 / d.hi;
  const double q = n.hi * r;
  const double p = q * d.hi;
  const double pe = std::fma(q, d.hi, -p);
  const double e = ((n.hi - p) - pe) + (n.lo - q * d.lo);
  return ddc::fast_two_sum(q, e * r);
}

// The running sums and the ADX recursion shared by ADX, DX, the DIs and ADXR.
struct AdxCore {
  DoubleDouble plus_dm_sum, minus_dm_sum, tr_sum, dx_sum, adx, inv_period, decay;
  double prev_high, prev_low, prev_close;
  int64_t count;
  int32_t period;

  void init(const TaParams* p) {
    period = ta_param_int(p, 0);
    inv_period = dd_quotient(1.0, DoubleDouble{static_cast<double>(period), 0.0});
    decay = dd_quotient(static_cast<double>(period - 1), DoubleDouble{static_cast<double>(period), 0.0});
  }
  struct Step {
    int64_t i;
    bool dx_defined;
  };
  // One bar; false on the first bar and while the sums are seeded. Without WithAdx the DX
  // recursion that only ADX and ADXR read is skipped.
  template <bool WithAdx = true>
  bool step(const TaBar& bar, Step* st) {
    return step_hlc<WithAdx>(bar.high, bar.low, bar.close, st);
  }
  template <bool WithAdx>
  KR_DD_INLINE bool step_hlc(int64_t high_tick, int64_t low_tick, int64_t close_tick, Step* st) {
    const int64_t i = count++;
    const double high = static_cast<double>(high_tick), low = static_cast<double>(low_tick),
                 close = static_cast<double>(close_tick);
    st->i = i;
    if (i == 0) {
      prev_high = high, prev_low = low, prev_close = close;
      return false;
    }
    const double up = high - prev_high, down = prev_low - low;
    double pdm = 0.0, mdm = 0.0;
    if (down > 0 && down > up) {
      mdm = down;
    } else if (up > 0 && up > down) {
      pdm = up;
    }
    const double tr = std::max(high - low, std::max(std::fabs(high - prev_close), std::fabs(low - prev_close)));
    prev_high = high, prev_low = low, prev_close = close;
    const int64_t n = period;
    if (i <= n - 1) {
      plus_dm_sum = dd_add_d(plus_dm_sum, pdm);
      minus_dm_sum = dd_add_d(minus_dm_sum, mdm);
      tr_sum = dd_add_d(tr_sum, tr);
      return false;
    }
    plus_dm_sum = dd_add_d(dd_mul(plus_dm_sum, decay), pdm);
    minus_dm_sum = dd_add_d(dd_mul(minus_dm_sum, decay), mdm);
    tr_sum = dd_add_d(dd_mul(tr_sum, decay), tr);
    if constexpr (!WithAdx) return true;
    DoubleDouble total = dd_add(plus_dm_sum, minus_dm_sum);
    st->dx_defined = tr_sum.hi != 0 && total.hi != 0;
    DoubleDouble dx{0.0, 0.0};
    if (st->dx_defined) {
      DoubleDouble num = dd_mul_d(dd_abs(dd_sub(minus_dm_sum, plus_dm_sum)), 100.0);
      ta_scale_tiny_ratio(num, total);
      dx = short_quotient(num, total);
    }
    if (i <= 2 * n - 1) {
      if (st->dx_defined) dx_sum = dd_add(dx_sum, dx);
      if (i == 2 * n - 1) adx = dd_mul(dx_sum, inv_period);
    } else if (st->dx_defined) {
      adx = dd_add(dd_mul(adx, decay), dd_mul(dx, inv_period));
    }
    return true;
  }
  double indicator(DoubleDouble dm) const {
    if (tr_sum.hi == 0) return 0.0;
    DoubleDouble num = dd_mul_d(dm, 100.0), den = tr_sum;
    ta_scale_tiny_ratio(num, den);
    const DoubleDouble q = short_quotient(num, den);
    return q.hi + q.lo;
  }
  // DX as written out: the full DoubleDouble quotient.
  double dx_out() const {
    DoubleDouble total = dd_add(plus_dm_sum, minus_dm_sum);
    if (tr_sum.hi == 0 || total.hi == 0) return 0.0;
    DoubleDouble num = dd_mul_d(dd_abs(dd_sub(minus_dm_sum, plus_dm_sum)), 100.0);
    ta_scale_tiny_ratio(num, total);
    const DoubleDouble v = dd_div(num, total);
    return v.hi + v.lo;
  }
};

struct AdxState {
  AdxCore core;
  int32_t mode;  // 0 ADX, 1 +DI, 2 -DI, 3 DX

  static int32_t lookback(const TaParams* p, int variant) {
    const int32_t n = ta_param_int(p, 0);
    return variant == 0 ? 2 * n - 1 : n;
  }
  bool init(const TaParams* p, int64_t, int variant) {
    core.init(p);
    mode = variant;
    return true;
  }
  void update(const TaBar& bar, double* out) {
    switch (mode) {
      case 1: update_hlc<1>(bar.high, bar.low, bar.close, out); break;
      case 2: update_hlc<2>(bar.high, bar.low, bar.close, out); break;
      case 3: update_hlc<3>(bar.high, bar.low, bar.close, out); break;
      default: update_hlc<0>(bar.high, bar.low, bar.close, out); break;
    }
  }
  template <int Mode>
  KR_DD_INLINE void update_hlc(int64_t high, int64_t low, int64_t close, double* out) {
    AdxCore::Step st;
    out[0] = kNaN;
    if (!core.step_hlc<Mode == 0>(high, low, close, &st)) return;
    switch (Mode) {
      case 1: out[0] = core.indicator(core.plus_dm_sum); break;
      case 2: out[0] = core.indicator(core.minus_dm_sum); break;
      case 3: out[0] = core.dx_out(); break;
      default:
        if (st.i >= 2 * int64_t(core.period) - 1) out[0] = core.adx.hi + core.adx.lo;
        break;
    }
  }
  template <class F>
  static void members(AdxState&, const AdxState&, F) {}
};

struct AdxrState {
  AdxCore core;
  DdBuffer adx_ring;
  int32_t capacity;
  int32_t head;
  int64_t pushed;
  int32_t ring_period;

  static int32_t lookback(const TaParams* p, int) { return 3 * ta_param_int(p, 0) - 2; }
  bool init(const TaParams* p, int64_t, int) {
    core.init(p);
    ring_period = core.period;
    capacity = core.period < 1 ? 1 : core.period;
    adx_ring = DdBuffer{nullptr, 0};
    return dd_buffer_reset(&adx_ring, capacity);
  }
  void update(const TaBar& bar, double* out) {
    AdxCore::Step st;
    out[0] = kNaN;
    if (!core.step(bar, &st) || st.i < 2 * int64_t(core.period) - 1) return;
    adx_ring.data[head] = core.adx;
    head = head + 1 == capacity ? 0 : head + 1;
    if (++pushed < capacity) return;
    int32_t j = head - ring_period;
    while (j < 0) j += capacity;
    const DoubleDouble v = dd_div_d(dd_add(core.adx, adx_ring.data[j]), 2.0);
    out[0] = v.hi + v.lo;
  }
  template <class F>
  static void members(AdxrState& a, const AdxrState& b, F f) { f(a.adx_ring, b.adx_ring); }
};

struct DmState {
  DoubleDouble dm_sum;
  DoubleDouble decay;
  int64_t prev_high, prev_low;
  int64_t count;
  int32_t period;
  uint8_t plus;
  TickScale tick_scale;

  // With one bar the first movement exists at bar 1; longer periods give their first sum at
  // bar n - 1.
  static int32_t lookback(const TaParams* p, int) {
    const int32_t n = ta_param_int(p, 0);
    return n - 1 < 1 ? 1 : n - 1;
  }
  bool init(const TaParams* p, int64_t scale, int variant) {
    period = ta_param_int(p, 0);
    plus = static_cast<uint8_t>(variant);
    decay = dd_quotient(static_cast<double>(period - 1), DoubleDouble{static_cast<double>(period), 0.0});
    tick_scale_init(&tick_scale, scale);
    return true;
  }
  void update(const TaBar& bar, double* out) {
    const int64_t i = count++;
    out[0] = kNaN;
    if (i == 0) {
      prev_high = bar.high, prev_low = bar.low;
      return;
    }
    const int64_t up = bar.high - prev_high, down = prev_low - bar.low;
    prev_high = bar.high, prev_low = bar.low;
    int64_t mv = 0;
    if (plus != 0) {
      if (up > 0 && up > down) mv = up;
    } else if (down > (up > 0 ? up : 0)) {
      mv = down;
    }
    const double m = static_cast<double>(mv);
    if (period == 1) {
      const DoubleDouble v = dd_d_mul(m, tick_scale.inverse);
      out[0] = tick_scale.scale == 1 ? m : v.hi + v.lo;
      return;
    }
    if (i <= period - 1) {
      dm_sum = dd_add_d(dm_sum, m);
      if (i < period - 1) return;
    } else {
      dm_sum = dd_add_d(dd_mul(dm_sum, decay), m);
    }
    out[0] = ta_dd_price(dm_sum, tick_scale);
  }
  template <class F>
  static void members(DmState&, const DmState&, F) {}
};

// ADX, DX and the DIs straight from the columns, by the record's own step.
template <int Mode>
bool adx_batch(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar) noexcept {
  using Frame = TaRecordSlots<AdxState, 1, Mode>;
  const int64_t *high = c->high, *low = c->low, *close = c->close;
  double* o = c->out[0];
  if (high == nullptr || low == nullptr || close == nullptr || o == nullptr) return Frame::batch(c, p, scale, nbar);
  AdxState s;
  std::memset(static_cast<void*>(&s), 0, sizeof(s));
  s.init(p, scale, Mode);
  for (int64_t t = 0; t < nbar; ++t) s.update_hlc<Mode>(high[t], low[t], close[t], o + t);
  ta_zero_further_outputs(c, 1, nbar);
  return true;
}

using kr::KR_NS::kLanes;
using kr::KR_NS::Md;
using kr::KR_NS::Vd;
using kr::KR_NS::Vi;
using LaneDd = krind::KR_NS::DoubleDoubleT<Vd>;

// A bar's directional movements and true range (step_hlc's), as doubles of whole ticks, for
// bars [i0, m) of one series from column offset a (a + i0 >= 1), stored at cell i * w of each
// array. Lanes run step_hlc's operations: the lane max is its std::max (the second operand where
// the first is smaller), the lane abs its fabs, and the movements its choice (the two tests
// exclude each other, so the plus test alone decides the plus movement).
KR_DD_INLINE void directional_moves(const int64_t* h, const int64_t* l, const int64_t* c, int64_t a, int64_t i0,
                                    int64_t m, int64_t w, double* pdm, double* mdm, double* tr) {
  using kr::KR_NS::select;
  auto at = [](const int64_t* x, int64_t t) { return kr::KR_NS::to_double(Vi::load(x + t)); };
  auto max = [](Vd x, Vd y) { return select(x < y, y, x); };
  int64_t i = i0;
  for (; i + kLanes <= m; i += kLanes) {
    const int64_t t = a + i;
    const Vd high = at(h, t), low = at(l, t), ph = at(h, t - 1), pl = at(l, t - 1), pc = at(c, t - 1);
    const Vd up = high - ph, down = pl - low;
    const Md minus = (down > Vd(0.0)) & (down > up), plus = (up > Vd(0.0)) & (up > down);
    const Vd r = max(high - low, max(kr::KR_NS::abs(high - pc), kr::KR_NS::abs(low - pc)));
    alignas(64) double vp[kLanes], vm[kLanes], vr[kLanes];
    select(plus, up, Vd(0.0)).store(vp);
    select(minus, down, Vd(0.0)).store(vm);
    r.store(vr);
    for (int k = 0; k < kLanes; ++k) pdm[(i + k) * w] = vp[k], mdm[(i + k) * w] = vm[k], tr[(i + k) * w] = vr[k];
  }
  for (; i < m; ++i) {
    const int64_t t = a + i;
    const double high = static_cast<double>(h[t]), low = static_cast<double>(l[t]);
    const double ph = static_cast<double>(h[t - 1]), pl = static_cast<double>(l[t - 1]), pc = static_cast<double>(c[t - 1]);
    const double up = high - ph, down = pl - low;
    pdm[i * w] = up > 0 && up > down ? up : 0.0;
    mdm[i * w] = down > 0 && down > up ? down : 0.0;
    tr[i * w] = std::max(high - low, std::max(std::fabs(high - pc), std::fabs(low - pc)));
  }
}

enum : int { kGroupAdx = 0, kGroupDx = 3, kGroupAdxr = 4 };

// AdxCore's steps in lanes, one series per lane: the lane dd_add, dd_sub, dd_mul, dd_mul_d,
// dd_add_d and dd_div are AdxCore's dd_add, dd_sub, dd_mul, dd_mul_d, dd_add_d and dd_div
// operation for operation (products commute), short_quotient and dd_abs are written out alike,
// and a lane whose DX is undefined keeps its sums as the step does.
struct AdxLanes {
  LaneDd plus, minus, tr, dx_sum, adx;
  KR_DD_INLINE static LaneDd quotient(LaneDd n, LaneDd d) {
    const Vd r = Vd(1.0) / d.hi;
    const Vd q = n.hi * r;
    const Vd p = q * d.hi;
    const Vd pe = fma(q, d.hi, -p);
    const Vd e = ((n.hi - p) - pe) + (n.lo - q * d.lo);
    return krind::KR_NS::fast_two_sum(q, e * r);
  }
  KR_DD_INLINE static LaneDd select(Md m, LaneDd a, LaneDd b) {
    return {kr::KR_NS::select(m, a.hi, b.hi), kr::KR_NS::select(m, a.lo, b.lo)};
  }
  // The smoothed sums at bar t >= 1 of period n; false while they are seeded.
  KR_DD_INLINE bool sums(int64_t t, int64_t n, Vd pdm, Vd mdm, Vd range, LaneDd decay) {
    using namespace krind::KR_NS;
    if (t <= n - 1) {
      plus = dd_add_d(plus, pdm);
      minus = dd_add_d(minus, mdm);
      tr = dd_add_d(tr, range);
      return false;
    }
    plus = dd_add_d(dd_mul(plus, decay), pdm);
    minus = dd_add_d(dd_mul(minus, decay), mdm);
    tr = dd_add_d(dd_mul(tr, decay), range);
    return true;
  }
  // 100 |S- - S+|, S+ + S-, and the lanes where DX is defined.
  KR_DD_INLINE Md dx_terms(LaneDd* num, LaneDd* total) const {
    using namespace krind::KR_NS;
    *total = dd_add(plus, minus);
    const LaneDd diff = dd_sub(minus, plus);
    const Md negative = (diff.hi < Vd(0.0)) | ((diff.hi == Vd(0.0)) & (diff.lo < Vd(0.0)));
    *num = dd_mul_d(select(negative, dd_neg(diff), diff), Vd(100.0));
    const Md defined = (tr.hi != Vd(0.0)) & (total->hi != Vd(0.0));
    ta_scale_tiny_ratio<Vd>(*num, *total);
    return defined;
  }
  // Bar t >= 1 of period n for K vectors at once, vector j's cells at offset j * kLanes of pdm,
  // mdm and range: from bar n on, ADX and DX write their outputs over pdm's cells (the ADX hi + lo
  // from bar 2n - 1 on; DX as dx_out writes it, 0 where undefined, by two divisions where
  // dd_div_nearest vouches for the double, undefined lanes asking it about 1 / 1), and ADXR
  // reads adx. Each stage runs for every vector before the next, so that the vectors' chains are
  // in flight together (one vector's step is longer than the core's window of waiting
  // operations); each vector still runs its own operations in AdxCore's order.
  template <int K, int Kind>
  KR_DD_INLINE static void steps(AdxLanes* l, int64_t t, int64_t n, double* pdm, const double* mdm,
                                 const double* range, LaneDd decay, LaneDd inv_period) {
    using namespace krind::KR_NS;
    constexpr int L = kLanes;
    bool live = false;
    for (int j = 0; j < K; ++j)
      live = l[j].sums(t, n, Vd::load(pdm + j * L), Vd::load(mdm + j * L), Vd::load(range + j * L), decay);
    if (!live) return;
    LaneDd num[K], total[K];
    Md defined[K];
    for (int j = 0; j < K; ++j) defined[j] = l[j].dx_terms(&num[j], &total[j]);
    if constexpr (Kind == kGroupDx) {
      const LaneDd one{Vd(1.0), Vd(0.0)};
      Vd v[K];
      bool near[K];
      for (int j = 0; j < K; ++j)
        near[j] = dd_div_nearest(select(defined[j], num[j], one), select(defined[j], total[j], one), &v[j]);
      for (int j = 0; j < K; ++j)
        if (!near[j]) {
          const LaneDd q = dd_div(num[j], total[j]);
          v[j] = q.hi + q.lo;
        }
      for (int j = 0; j < K; ++j) kr::KR_NS::select(defined[j], v[j], Vd(0.0)).store(pdm + j * L);
    } else {
      LaneDd dx[K];
      for (int j = 0; j < K; ++j) dx[j] = quotient(num[j], total[j]);
      if (t <= 2 * n - 1) {
        for (int j = 0; j < K; ++j) {
          l[j].dx_sum = select(defined[j], dd_add(l[j].dx_sum, dx[j]), l[j].dx_sum);
          if (t == 2 * n - 1) l[j].adx = dd_mul(l[j].dx_sum, inv_period);
        }
      } else {
        LaneDd kept[K], added[K];
        for (int j = 0; j < K; ++j) kept[j] = dd_mul(l[j].adx, decay), added[j] = dd_mul(dx[j], inv_period);
        for (int j = 0; j < K; ++j) l[j].adx = select(defined[j], dd_add(kept[j], added[j]), l[j].adx);
      }
      if constexpr (Kind == kGroupAdx)
        for (int j = 0; j < K; ++j) (l[j].adx.hi + l[j].adx.lo).store(pdm + j * L);
    }
  }
};

// dd_div(x, 2) rounded to a double, as AdxrState takes it.
KR_DD_INLINE Vd rounded_half(LaneDd x) {
  const LaneDd v = krind::KR_NS::dd_div(x, LaneDd{Vd(2.0), Vd(0.0)});
  return v.hi + v.lo;
}
// True where rounded_half(x) is x.hi / 2 in every lane: with x.hi in [2^-900, 2^1000], x.lo zero
// or of magnitude 2^-1000 at least, and x.hi + x.lo rounding to x.hi, the quotients are x.hi / 2
// and x.lo / 2 exactly, both remainders vanish, and hi + lo of the quotient rounds to x.hi / 2
// (halving commutes with rounding away from the subnormals).
KR_DD_INLINE bool halving_exact(LaneDd x) {
  const Vd lo = kr::KR_NS::abs(x.lo);
  return kr::KR_NS::all((x.hi >= Vd(0x1p-900)) & (x.hi <= Vd(0x1p1000)) & ((lo >= Vd(0x1p-1000)) | (lo == Vd(0.0))) &
                        (x.hi + x.lo == x.hi));
}

// ADX, DX or ADXR of up to 16 series at once, one series per lane, so that the serial smoothings
// of the series overlap: each block's movements and ranges per series (directional_moves), then
// the steps of all series side by side. The bars' phases are the same in every lane (the series
// share their bar count). Where the frame has not checked the ticks, each block's are checked
// before it is read (a series with one from 2^46 on is reported and no longer computed). ADXR
// keeps each vector's last n ADX values in a ring, as AdxrState does per series.
template <int Kind>
bool directional_batch_group(const TaColumns* cols, int32_t ns, const TaParams* p, int64_t, int64_t nbar,
                             uint32_t* bad_ticks) noexcept {
  constexpr int L = kLanes;
  constexpr int kMaxSeries = kTaGroupMax, kMaxVectors = (kMaxSeries + L - 1) / L;
  if (ns < 1 || ns > kMaxSeries || nbar < 1) return false;
  for (int32_t s = 0; s < ns; ++s)
    if (cols[s].high == nullptr || cols[s].low == nullptr || cols[s].close == nullptr || cols[s].out[0] == nullptr)
      return false;
  const int nv = (ns + L - 1) / L;
  const int64_t w = nv * L;
  AdxCore core{};
  core.init(p);
  const int64_t n = core.period;
  if (n < 1) return false;
  const LaneDd decay{Vd(core.decay.hi), Vd(core.decay.lo)}, inv{Vd(core.inv_period.hi), Vd(core.inv_period.lo)};
  AdxLanes lanes[kMaxVectors];
  for (int j = 0; j < nv; ++j) {
    const LaneDd zero{Vd(0.0), Vd(0.0)};
    lanes[j] = AdxLanes{zero, zero, zero, zero, zero};
  }
  const int64_t first = Kind == kGroupAdx ? 2 * n - 1 : Kind == kGroupDx ? n : 3 * n - 2;  // the first output
  // Bar i of the block, series s at [i * w + s]; the padding lanes stay zero.
  constexpr int64_t kBlock = 64, kCells = kBlock * kMaxSeries;
  // ADXR's ring of the ADX from bar 2n - 1 on, bar t at slot t mod cap (nv vectors of (hi, lo)
  // lanes): a block's bars and the n - 1 before them, so that the block's ratings are taken
  // after its steps, apart from the serial chain.
  double* ring = nullptr;
  const int64_t cap = n - 1 + kBlock;
  if constexpr (Kind == kGroupAdxr) {
    if (nbar > first) {
      const size_t bytes = static_cast<size_t>(cap * w * 2) * sizeof(double);
      ring = static_cast<double*>(std::aligned_alloc(64, (bytes + 63) / 64 * 64));
      if (ring == nullptr) return false;
    }
  }
  alignas(64) double pdm[kCells] = {}, mdm[kCells] = {}, tr[kCells] = {};
  uint32_t bad = 0;
  for (int64_t a = 0; a < nbar; a += kBlock) {
    const int64_t m = nbar - a < kBlock ? nbar - a : kBlock;
    for (int32_t s = 0; s < ns; ++s) {
      const TaColumns& c = cols[s];
      if (bad_ticks != nullptr && (bad >> s & 1) == 0 &&
          (ta_ticks_out_of_range(c.high + a, m) | ta_ticks_out_of_range(c.low + a, m) |
           ta_ticks_out_of_range(c.close + a, m)) != 0)
        bad |= uint32_t(1) << s;
      if ((bad >> s & 1) != 0) continue;
      ta_prefetch_read(c.high + a + 4 * kBlock, kBlock * 8);
      ta_prefetch_read(c.low + a + 4 * kBlock, kBlock * 8);
      ta_prefetch_read(c.close + a + 4 * kBlock, kBlock * 8);
      ta_prefetch_write(c.out[0] + a + 4 * kBlock, kBlock * 8);
      directional_moves(c.high, c.low, c.close, a, a == 0 ? 1 : 0, m, w, pdm + s, mdm + s, tr + s);
    }
    for (int64_t i = a == 0 ? 1 : 0; i < m; ++i) {
      const int64_t t = a + i;
      lane_vector_groups(nv, [&](auto k, int j0) {
        const int64_t at = i * w + j0 * L;
        AdxLanes::steps<decltype(k)::value, Kind>(lanes + j0, t, n, pdm + at, mdm + at, tr + at, decay, inv);
      });
      if constexpr (Kind == kGroupAdxr) {
        if (t < 2 * n - 1 || ring == nullptr) continue;
        double* slot = ring + t % cap * w * 2;
        for (int j = 0; j < nv; ++j) {
          lanes[j].adx.hi.store(slot + 2 * j * L);
          lanes[j].adx.lo.store(slot + (2 * j + 1) * L);
        }
      }
    }
    if constexpr (Kind == kGroupAdxr) {
      // (ADX_t + ADX_{t-(n-1)}) / 2 with AdxrState's dd_add and dd_div.
      for (int64_t i = first > a ? first - a : 0; i < m && ring != nullptr; ++i) {
        const int64_t t = a + i;
        const double *cur = ring + t % cap * w * 2, *old = ring + (t - (n - 1)) % cap * w * 2;
        for (int j = 0; j < nv; ++j) {
          const LaneDd x = krind::KR_NS::dd_add(LaneDd{Vd::load(cur + 2 * j * L), Vd::load(cur + (2 * j + 1) * L)},
                                                LaneDd{Vd::load(old + 2 * j * L), Vd::load(old + (2 * j + 1) * L)});
          (halving_exact(x) ? x.hi * Vd(0.5) : rounded_half(x)).store(pdm + i * w + j * L);
        }
      }
    }
    for (int32_t s = 0; s < ns; ++s) {
      if ((bad >> s & 1) != 0) continue;
      double* o = cols[s].out[0] + a;
      for (int64_t i = 0; i < m; ++i) o[i] = a + i >= first ? pdm[i * w + s] : kNaN;
    }
  }
  std::free(ring);
  if (bad_ticks != nullptr) *bad_ticks |= bad;
  for (int32_t s = 0; s < ns; ++s) ta_zero_further_outputs(&cols[s], 1, nbar);
  return true;
}

template <int Mode>
constexpr TaSlots adx_slots() {
  TaSlots s = TaRecordSlots<AdxState, 1, Mode>::slots();
  s.batch = adx_batch<Mode>;
  if (Mode == 0) s.batch_group = directional_batch_group<kGroupAdx>;
  if (Mode == 3) s.batch_group = directional_batch_group<kGroupDx>;
  return s;
}

const TaSlotRow kSlots[] = {
    {"ADX", adx_slots<0>()},
    {"ADXR", ta_with_batch_group(TaRecordSlots<AdxrState, 1, 0>::slots(), directional_batch_group<kGroupAdxr>)},
    {"DX", adx_slots<3>()},
    {"MINUS_DI", adx_slots<2>()},
    {"MINUS_DM", TaRecordSlots<DmState, 1, 0>::slots()},
    {"PLUS_DI", adx_slots<1>()},
    {"PLUS_DM", TaRecordSlots<DmState, 1, 1>::slots()},
};

}  // namespace
KR_TA_REGISTER_SLOTS(kSlots)
}  // namespace kr::ta::KR_NS
