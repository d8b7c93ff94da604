// SMI and PSO: stochastic measures of the window's range smoothed twice by exponential
// averages; SMI relates the close to the range's midpoint, PSO maps the centred %K into
// (-1, 1) by a hyperbolic tangent.
#include "ta/cores/ma_cores.h"
#include "ta/include/ta_record.h"
#include "ta/numerics/dd_function_lanes.h"
#include "ta/numerics/dd_functions.h"
#include "ta/oscillators/fastk.h"
#include "ta/oscillators/range_lanes.h"

namespace kr::ta::KR_NS {
namespace {

constexpr DoubleDouble kZero{0.0, 0.0};

struct SmiState {
  WindowExtremum high_tracker, low_tracker;
  EmaState rel_slow, rel_fast, range_slow, range_fast, signal_ema;
  int32_t period;
  int64_t count;

  bool init(const TaParams* p, int64_t) {
    period = ta_param_int(p, 0);
    const int32_t fast = ta_param_int(p, 1), slow = ta_param_int(p, 2);
    ema_init(&rel_slow, slow);
    ema_init(&rel_fast, fast);
    ema_init(&range_slow, slow);
    ema_init(&range_fast, fast);
    ema_init(&signal_ema, ta_param_int(p, 3));
    count = 0;
    return range_trackers_init(&high_tracker, &low_tracker, period);
  }
  void update(const TaBar& bar, double* out) {
    push_range(&high_tracker, &low_tracker, bar);
    update_range(front_value(high_tracker), front_value(low_tracker), bar.close, out);
  }
  // The rest of a bar from the window's extremes (read only once it is full).
  void update_range(int64_t hh, int64_t ll, int64_t close, double* out) {
    out[0] = out[1] = kNaN;
    const int64_t t = count;
    count = t + 1;
    if (t < period - 1) return;
    DoubleDouble rs, gs, r, g, signal;
    const bool v1 = ema_update(&rel_slow, &rs, tick_dd(2 * close - hh - ll));
    const bool v2 = ema_update(&range_slow, &gs, tick_dd(hh - ll));
    if (!v1 || !v2) return;
    const bool v3 = ema_update(&rel_fast, &r, rs);
    const bool v4 = ema_update(&range_fast, &g, gs);
    if (!v3 || !v4) return;
    const DoubleDouble smi = g.hi == 0.0 ? kZero : dd_div(dd_mul_d(r, 100.0), g);
    if (!ema_update(&signal_ema, &signal, smi)) return;
    out[0] = dd_round(smi);
    out[1] = dd_round(signal);
  }
  template <class F>
  static void members(SmiState& a, const SmiState& b, F&& f) {
    tracker_members(a.high_tracker, b.high_tracker, f);
    tracker_members(a.low_tracker, b.low_tracker, f);
  }
};

// SMI of up to 16 series at once: each bar's two terms from the window's extremes by blocks, then
// SmiState::update_range's averages and quotient run in lanes, K vectors side by side operation
// by operation so that their chains overlap (a vector's whole step is longer than the core's
// window of waiting operations). The terms 2 close - hh - ll and hh - ll of ticks below 2^46 are
// below 2^48 in magnitude: exact as doubles, as tick_dd makes them. A zero range's lane divides
// by 1 and keeps the record's zero.
struct SmiLanes {
  using V = RangeV;
  using VDd = RangeVDd;
  static constexpr int kMaxVectors = (kTaGroupMax + kr::KR_NS::kLanes - 1) / kr::KR_NS::kLanes;
  LaneSmoothing rel_slow[kMaxVectors], rel_fast[kMaxVectors], range_slow[kMaxVectors], range_fast[kMaxVectors],
      signal_ema[kMaxVectors];
  int64_t slow, fast;

  // Vectors j0 .. j0 + K - 1 on bar u of the full windows (every vector is in the same phase).
  template <int K>
  KR_DD_INLINE void step(int j0, int64_t u, const V* rel, const V* range, V* smi_out, V* signal_out) {
    namespace kd = krind::KR_NS;
    const V zero(0.0), hundred(100.0), one(1.0);
    for (int k = 0; k < K; ++k) smi_out[k] = signal_out[k] = V(kNaN);
    bool v1 = false;
    for (int k = 0; k < K; ++k) {
      v1 = rel_slow[j0 + k].step(u, VDd{rel[k], zero});
      range_slow[j0 + k].step(u, VDd{range[k], zero});
    }
    if (!v1) return;
    const int64_t u1 = u - (slow - 1);
    bool v3 = false;
    for (int k = 0; k < K; ++k) {
      v3 = rel_fast[j0 + k].step(u1, rel_slow[j0 + k].value);
      range_fast[j0 + k].step(u1, range_slow[j0 + k].value);
    }
    if (!v3) return;
    VDd smi[K];
    for (int k = 0; k < K; ++k) {
      const VDd r = rel_fast[j0 + k].value, g = range_fast[j0 + k].value;
      const kr::KR_NS::Md flat = g.hi == zero;
      const VDd den{select(flat, one, g.hi), select(flat, zero, g.lo)};
      const VDd q = kd::dd_div(kd::dd_mul_d(r, hundred), den);
      smi[k] = VDd{select(flat, zero, q.hi), select(flat, zero, q.lo)};
    }
    bool v5 = false;
    for (int k = 0; k < K; ++k) v5 = signal_ema[j0 + k].step(u1 - (fast - 1), smi[k]);
    if (!v5) return;
    for (int k = 0; k < K; ++k) {
      smi_out[k] = smi[k].hi + smi[k].lo;
      signal_out[k] = signal_ema[j0 + k].value.hi + signal_ema[j0 + k].value.lo;
    }
  }
};

// SMI's two terms of a block's m bars: 2 close - hh - ll and hh - ll, each step an integer below
// 2^49 in magnitude, so exact in doubles as in int64.
void smi_terms(const RangeBlock& x, const int64_t* close, int64_t m, double* a, double* b) noexcept {
  using kr::KR_NS::kLanes;
  using kr::KR_NS::Vd;
  using kr::KR_NS::Vi;
  int64_t i = 0;
  for (; i + kLanes <= m; i += kLanes) {
    const Vd h = x.high(i), l = x.low(i), c = to_double(Vi::load(close + i));
    (c * Vd(2.0) - h - l).store(a + i);
    (h - l).store(b + i);
  }
  for (; i < m; ++i) {
    const int64_t h = x.high_tick(i), l = x.low_tick(i);
    a[i] = static_cast<double>(2 * close[i] - h - l);
    b[i] = static_cast<double>(h - l);
  }
}

bool smi_batch_group(const TaColumns* cols, int32_t ns, const TaParams* p, int64_t scale, int64_t nbar,
                     uint32_t* bad_ticks) noexcept {
  using V = RangeV;
  constexpr int L = kr::KR_NS::kLanes;
  SmiLanes lanes;
  int32_t period = 0;
  const bool ok = with_record<SmiState, 2>(p, scale, [&](const SmiState& st) {
    for (int j = 0; j < SmiLanes::kMaxVectors; ++j) {
      lanes.rel_slow[j].init(st.rel_slow);
      lanes.rel_fast[j].init(st.rel_fast);
      lanes.range_slow[j].init(st.range_slow);
      lanes.range_fast[j].init(st.range_fast);
      lanes.signal_ema[j].init(st.signal_ema);
    }
    period = st.period;
    return true;
  });
  if (!ok) return false;
  lanes.slow = lanes.rel_slow[0].n, lanes.fast = lanes.rel_fast[0].n;
  // Each series' terms wait in its outputs (a series with a bad tick runs on zeros).
  if (!range_lanes_park<2>(cols, ns, period, nbar, bad_ticks, smi_terms)) return false;
  const int nv = (ns + L - 1) / L;
  // A bar's vectors side by side (their loads all before their stores), so their chains overlap.
  range_lanes_blocks<2>(cols, ns, period, nbar, [&](int64_t row, int64_t u, double* const* cells) {
    lane_vector_groups(nv, [&](auto kk, int j0) {
      constexpr int K = decltype(kk)::value <= SmiLanes::kMaxVectors ? decltype(kk)::value : SmiLanes::kMaxVectors;
      V rel[K], range[K], smi[K], signal[K];
      for (int k = 0; k < K; ++k) {
        rel[k] = V::load(cells[0] + row + (j0 + k) * L);
        range[k] = V::load(cells[1] + row + (j0 + k) * L);
      }
      lanes.step<K>(j0, u, rel, range, smi, signal);
      for (int k = 0; k < K; ++k) {
        smi[k].store(cells[0] + row + (j0 + k) * L);
        signal[k].store(cells[1] + row + (j0 + k) * L);
      }
    });
  });
  return true;
}

int32_t smi_lookback(const TaParams* p) noexcept {
  return ta_param_int(p, 0) + ta_param_int(p, 1) + ta_param_int(p, 2) + ta_param_int(p, 3) - 4;
}

// tanh x = (e^2|x| - 1)/(e^2|x| + 1) with the sign of x; exactly +-1 beyond |x| = 40.
DoubleDouble dd_tanh(DoubleDouble x) noexcept {
  if (x.hi < -40.0) return DoubleDouble{-1.0, 0.0};
  if (x.hi > 40.0) return DoubleDouble{1.0, 0.0};
  const bool negative = x.hi < 0.0;
  const DoubleDouble a = negative ? DoubleDouble{-x.hi, -x.lo} : x;
  const DoubleDouble d = ddc::fast_two_sum(a.hi * 2.0, a.lo * 2.0);
  const DoubleDouble e = dd_exp(d);
  const DoubleDouble em = ddc::two_sum(e.hi, -1.0);
  const DoubleDouble ep = ddc::two_sum(e.hi, 1.0);
  const DoubleDouble num = ddc::fast_two_sum(em.hi, em.lo + e.lo);
  const DoubleDouble den = ddc::fast_two_sum(ep.hi, ep.lo + e.lo);
  const DoubleDouble r = dd_div(num, den);
  return negative ? DoubleDouble{-r.hi, -r.lo} : r;
}

// dd_tanh over lanes for |x.hi| <= 40: its operations lane by lane (dd_exp_lanes for the
// exponential), both signs formed and the lane's one kept.
KR_DD_INLINE LaneDd dd_tanh_lanes(LaneDd x, const SeriesCoefficients& cf) {
  using kr::KR_NS::Vd;
  namespace dd = krind::KR_NS;
  const kr::KR_NS::Md negative = x.hi < Vd(0.0);
  const LaneDd a{kr::KR_NS::select(negative, -x.hi, x.hi), kr::KR_NS::select(negative, -x.lo, x.lo)};
  const LaneDd d = dd::fast_two_sum(a.hi * Vd(2.0), a.lo * Vd(2.0));
  const LaneDd e = dd_exp_lanes(d, cf);
  const LaneDd em = dd::two_sum(e.hi, Vd(-1.0));
  const LaneDd ep = dd::two_sum(e.hi, Vd(1.0));
  const LaneDd num = dd::fast_two_sum(em.hi, em.lo + e.lo);
  const LaneDd den = dd::fast_two_sum(ep.hi, ep.lo + e.lo);
  const LaneDd r = dd::dd_div(num, den);
  return LaneDd{kr::KR_NS::select(negative, -r.hi, r.hi), kr::KR_NS::select(negative, -r.lo, r.lo)};
}

struct PsoState {
  WindowExtremum high_tracker, low_tracker;
  EmaState ema1, ema2;
  int32_t fastk_period;
  int64_t count;

  bool init(const TaParams* p, int64_t) {
    fastk_period = ta_param_int(p, 0);
    const int32_t n = ta_param_int(p, 1);
    ema_init(&ema1, n);
    ema_init(&ema2, n);
    count = 0;
    return range_trackers_init(&high_tracker, &low_tracker, fastk_period);
  }
  void update(const TaBar& bar, double* out) {
    push_range(&high_tracker, &low_tracker, bar);
    update_range(front_value(high_tracker), front_value(low_tracker), bar.close, out);
  }
  // The rest of a bar from the window's extremes (read only once it is full).
  void update_range(int64_t hh, int64_t ll, int64_t close, double* out) {
    DoubleDouble x;
    if (step_range(hh, ll, close, out, &x)) out[0] = dd_round(dd_tanh(x));
  }
  // The bar up to the hyperbolic tangent's argument: true when the value is tanh *x, false when
  // out[0] is already final (NaN while the window and the averages warm up).
  bool step_range(int64_t hh, int64_t ll, int64_t close, double* out, DoubleDouble* x) {
    out[0] = kNaN;
    const int64_t t = count;
    count = t + 1;
    if (t < fastk_period - 1) return false;
    // A flat range counts as the middle of the range.
    const DoubleDouble c = hh == ll ? kZero : dd_sub(stoch_fastk(hh, ll, close, true), DoubleDouble{50.0, 0.0});
    DoubleDouble e1, e2;
    if (!ema_update(&ema1, &e1, dd_div_d(c, 10.0))) return false;
    if (!ema_update(&ema2, &e2, e1)) return false;
    *x = dd_mul_d(e2, 0.5);
    return true;
  }
  template <class F>
  static void members(PsoState& a, const PsoState& b, F&& f) {
    tracker_members(a.high_tracker, b.high_tracker, f);
    tracker_members(a.low_tracker, b.low_tracker, f);
  }
};

int32_t pso_lookback(const TaParams* p) noexcept { return ta_param_int(p, 0) + 2 * ta_param_int(p, 1) - 3; }

// PSO over a whole series: the window's extremes by blocks and the record's steps bar by bar up to
// each tangent's argument, then the tangents a lane of bars at a time (arguments beyond 40 in
// magnitude by dd_tanh).
bool pso_batch(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar) noexcept {
  using kr::KR_NS::Vd;
  using Frame = TaRecordSlots<PsoState, 1>;
  const int64_t *high = c->high, *low = c->low, *close = c->close;
  double* o = c->out[0];
  const int32_t period = ta_param_int(p, 0);
  if (high == nullptr || low == nullptr || close == nullptr || o == nullptr || period < 1 || nbar < 1)
    return Frame::batch(c, p, scale, nbar);
  PsoState s;
  std::memset(static_cast<void*>(&s), 0, sizeof(s));
  double* xh = static_cast<double*>(std::malloc(static_cast<size_t>(nbar) * 3 * sizeof(double)));
  if (!s.init(p, scale) || xh == nullptr) {
    std::free(xh);
    Frame::release(&s);
    return false;
  }
  double* xl = xh + nbar;
  int64_t* at = reinterpret_cast<int64_t*>(xl + nbar);
  int64_t m = 0;
  const bool ok = column_range_blocks(high, low, nbar, period, [&](int64_t t, int64_t jh, int64_t jl) {
    DoubleDouble x;
    if (s.step_range(high[jh], low[jl], close[t], o + t, &x)) {
      xh[m] = x.hi;
      xl[m] = x.lo;
      at[m] = t;
      ++m;
    }
  });
  if (ok) {
    const SeriesCoefficients& cf = series_coefficients();
    dd_lanes_over_list(
        xh, xl, at, m, o, [](Vd hi) { return kr::KR_NS::max(hi, -hi) <= Vd(40.0); },
        [&](LaneDd x) {
          const LaneDd r = dd_tanh_lanes(x, cf);
          return r.hi + r.lo;
        },
        [](DoubleDouble x) { return dd_round(dd_tanh(x)); });
    ta_zero_further_outputs(c, 1, nbar);
  }
  std::free(xh);
  Frame::release(&s);
  return ok;
}

// PSO of up to 16 series at once, one series per lane, so that the two serial averages of the
// series overlap: per series the record's averaged term, (fastk - 50)/10 from the window's
// extremes by blocks, then PsoState::step_range's averages lane by lane and the tangent of a
// vector of series at once where every lane's argument is within 40 (dd_tanh_lanes, which
// gives dd_tanh's bits there), else lane by lane by dd_tanh. With bad_ticks the series' high,
// low and close are checked first; a series with a tick of 2^46 or more is reported there and
// its lane runs on zeros. Lanes beyond the last series run on zeros and are never stored.
bool pso_batch_group(const TaColumns* cols, int32_t ns, const TaParams* p, int64_t, int64_t nbar,
                     uint32_t* bad_ticks) noexcept {
  using V = RangeV;
  using VDd = RangeVDd;
  namespace kd = krind::KR_NS;
  constexpr int L = kr::KR_NS::kLanes;
  constexpr int kMaxVectors = (kTaGroupMax + L - 1) / L;
  const int32_t fp = ta_param_int(p, 0);
  if (ns < 1 || ns > kTaGroupMax || nbar < 1 || fp < 1) return false;
  for (int32_t s = 0; s < ns; ++s)
    if (cols[s].high == nullptr || cols[s].low == nullptr || cols[s].close == nullptr || cols[s].out[0] == nullptr)
      return false;
  EmaState e{};
  ema_init(&e, ta_param_int(p, 1));
  const int64_t n = e.period, cells = int64_t{ns} * nbar;
  double* th = static_cast<double*>(std::calloc(static_cast<size_t>(cells) * 2, sizeof(double)));
  if (th == nullptr) return false;
  double* tl = th + cells;
  uint32_t bad = 0;
  for (int32_t s = 0; s < ns; ++s) {
    const TaColumns& c = cols[s];
    if (bad_ticks != nullptr && (ta_ticks_out_of_range(c.high, nbar) | ta_ticks_out_of_range(c.low, nbar) |
                                 ta_ticks_out_of_range(c.close, nbar)) != 0) {
      bad |= uint32_t(1) << s;
      continue;
    }
    const int64_t *high = c.high, *low = c.low, *close = c.close;
    double *h = th + s * nbar, *l = tl + s * nbar;
    const bool ok = column_range_blocks(high, low, nbar, fp, [&](int64_t t, int64_t jh, int64_t jl) {
      if (t < fp - 1) return;
      const int64_t hh = high[jh], ll = low[jl];
      const DoubleDouble d = hh == ll ? kZero : dd_sub(stoch_fastk(hh, ll, close[t], true), DoubleDouble{50.0, 0.0});
      const DoubleDouble x = dd_div_d(d, 10.0);
      h[t] = x.hi, l[t] = x.lo;
    });
    if (!ok) {
      std::free(th);
      return false;
    }
  }
  const int nv = (ns + L - 1) / L;
  const int64_t w = nv * L;
  LaneSmoothing ema1[kMaxVectors], ema2[kMaxVectors];
  for (int j = 0; j < nv; ++j) ema1[j].init(e), ema2[j].init(e);
  const SeriesCoefficients& cf = series_coefficients();
  constexpr int64_t kBlock = 32, kCells = kBlock * kTaGroupMax;
  alignas(64) double xh[kCells] = {}, xl[kCells] = {}, os[kCells] = {};
  const V nan(kNaN), half(0.5), limit(40.0);
  for (int64_t b = 0; b < nbar; b += kBlock) {
    const int64_t m = nbar - b < kBlock ? nbar - b : kBlock;
    for (int32_t s = 0; s < ns; ++s)
      for (int64_t i = 0; i < m; ++i) xh[i * w + s] = th[s * nbar + b + i], xl[i * w + s] = tl[s * nbar + b + i];
    // The averages first, every vector's chains side by side, then the tangents of the block.
    int64_t i0 = m;  // the block's first bar with a tangent
    for (int64_t i = 0; i < m; ++i) {
      const int64_t u = b + i - (fp - 1);
      for (int j = 0; j < nv; ++j) {
        const int64_t at = i * w + j * L;
        if (u < 0 || !ema1[j].step(u, VDd{V::load(xh + at), V::load(xl + at)})) continue;
        if (!ema2[j].step(u - (n - 1), ema1[j].value)) continue;
        const VDd x = kd::dd_mul_d(ema2[j].value, half);
        x.hi.store(xh + at), x.lo.store(xl + at);
        i0 = i < i0 ? i : i0;
      }
    }
    for (int64_t at = 0; at < i0 * w; at += L) nan.store(os + at);
    for (int64_t i = i0; i < m; ++i) {
      for (int j = 0; j < nv; ++j) {
        const int64_t at = i * w + j * L;
        const VDd x{V::load(xh + at), V::load(xl + at)};
        if (kr::KR_NS::all(kr::KR_NS::max(x.hi, -x.hi) <= limit)) {
          const VDd r = dd_tanh_lanes(x, cf);
          (r.hi + r.lo).store(os + at);
        } else {
          double hi[L], lo[L];
          x.hi.store(hi), x.lo.store(lo);
          for (int k = 0; k < L; ++k) os[at + k] = dd_round(dd_tanh(DoubleDouble{hi[k], lo[k]}));
        }
      }
    }
    for (int32_t s = 0; s < ns; ++s) {
      double* o = cols[s].out[0] + b;
      for (int64_t i = 0; i < m; ++i) o[i] = os[i * w + s];
    }
  }
  for (int32_t s = 0; s < ns; ++s) ta_zero_further_outputs(&cols[s], 1, nbar);
  if (bad_ticks != nullptr) *bad_ticks |= bad;
  std::free(th);
  return true;
}

const TaSlotRow kSlots[] = {
    {"SMI", ta_with_batch_group(range_slots<SmiState, 2>(smi_lookback), smi_batch_group)},
    {"PSO", ta_with_batch_group(ta_with_batch(TaRecordSlots<PsoState, 1>::slots(pso_lookback), pso_batch),
                                pso_batch_group)},
};

}  // namespace
KR_TA_REGISTER_SLOTS(kSlots)
}  // namespace kr::ta::KR_NS
