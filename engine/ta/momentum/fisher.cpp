// FISHER: the bar's high + low placed within the range of the last timeperiod bars, smoothed
// recursively in DoubleDouble, clamped inside +-1 and transformed by 0.5 ln((1 + v)/(1 - v)).
#include "ta/include/ta_record.h"
#include "ta/include/ta_record_helpers.h"
#include "ta/include/ta_column_window.h"
#include "ta/numerics/dd_functions.h"
#include "ta/numerics/dd_function_lanes.h"

namespace kr::ta::KR_NS {
namespace {

struct FisherState {
  WindowExtremum max_tracker;
  WindowExtremum min_tracker;
  DoubleDouble value;
  DoubleDouble last_fisher;
  DoubleDouble weight_new, weight_prev, clamp_limit, clamp_value;
  int64_t count;
  int32_t period;

  static int32_t lookback(const TaParams* p, int) { return ta_param_int(p, 0) - 1; }
  bool init(const TaParams* p, int64_t, int) {
    period = ta_param_int(p, 0);
    weight_new = dd_quotient(66.0, DoubleDouble{100.0, 0.0});
    weight_prev = dd_quotient(67.0, DoubleDouble{100.0, 0.0});
    clamp_limit = dd_quotient(99.0, DoubleDouble{100.0, 0.0});
    clamp_value = dd_quotient(999.0, DoubleDouble{1000.0, 0.0});
    const int32_t w = period < 1 ? 1 : period;
    const bool a = window_extremum_init(&max_tracker, w, true);
    const bool b = window_extremum_init(&min_tracker, w, false);
    return a && b;
  }
  // (2m - hi - lo) / (2 (hi - lo)), which lies in [-1/2, 1/2].
  static DoubleDouble position(int64_t m, int64_t hi, int64_t lo) {
    if (hi == lo) return DoubleDouble{0.0, 0.0};
    return ta_ratio_dd(2 * m - hi - lo, 2 * (hi - lo));
  }
  // A bar up to the logarithm's argument: true when its outputs are finish(ln *ratio), false
  // when they are already final (the warm-up's NaNs).
  bool step(const TaBar& bar, double* out, DoubleDouble* ratio) {
    const int64_t m = bar.high + bar.low;
    window_extremum_update(&max_tracker, m);
    window_extremum_update(&min_tracker, m);
    const int64_t k = count++;
    if (k < period - 1) {
      out[0] = out[1] = kNaN;
      return false;
    }
    const DoubleDouble x = position(m, extremum_value(max_tracker), extremum_value(min_tracker));
    value = dd_add(dd_mul(weight_new, x), dd_mul(weight_prev, value));
    if (dd_greater(value, clamp_limit)) {
      value = clamp_value;
    } else if (dd_less(value, DoubleDouble{-clamp_limit.hi, -clamp_limit.lo})) {
      value = DoubleDouble{-clamp_value.hi, -clamp_value.lo};
    }
    const DoubleDouble one{1.0, 0.0};
    *ratio = dd_div(dd_add(one, value), dd_sub(one, value));
    return true;
  }
  void finish(DoubleDouble log_ratio, double* out) {
    const DoubleDouble f = dd_add(dd_mul_d(log_ratio, 0.5), dd_mul_d(last_fisher, 0.5));
    out[0] = f.hi + f.lo;
    out[1] = last_fisher.hi + last_fisher.lo;
    last_fisher = f;
  }
  void update(const TaBar& bar, double* out) {
    DoubleDouble ratio;
    if (step(bar, out, &ratio)) finish(dd_log(ratio), out);
  }
  template <class F>
  static void members(FisherState& a, const FisherState& b, F f) {
    f(a.max_tracker, b.max_tracker);
    f(a.min_tracker, b.min_tracker);
  }
};

// ln(h[i] + l[i]) into (h[i], l[i]) for i < n: four vectors at a time (dd_log_lanes_k, their
// chains side by side), a vector with a lane dd_log_lanes does not take and the last partial
// vector by dd_log. The clamp keeps every ratio here within [1/1999, 1999].
void fisher_logs(double* h, double* l, int64_t n) noexcept {
  using kr::KR_NS::Vd;
  constexpr int L = kr::KR_NS::kLanes, K = 4;
  const SeriesCoefficients& cf = series_coefficients();
  const auto one = [&](int64_t i) {
    const DoubleDouble v = dd_log(DoubleDouble{h[i], l[i]});
    h[i] = v.hi, l[i] = v.lo;
  };
  int64_t t = 0;
  for (; t + K * L <= n; t += K * L) {
    LaneDd x[K], r[K];
    kr::KR_NS::Md take = dd_log_lanes_take(Vd::load(h + t));
    for (int j = 0; j < K; ++j) {
      x[j] = LaneDd{Vd::load(h + t + j * L), Vd::load(l + t + j * L)};
      take = take & dd_log_lanes_take(x[j].hi);
    }
    if (!kr::KR_NS::all(take)) {
      for (int64_t i = t; i < t + K * L; ++i) one(i);
      continue;
    }
    dd_log_lanes_k<K>(x, r, cf);
    for (int j = 0; j < K; ++j) {
      r[j].hi.store(h + t + j * L);
      r[j].lo.store(l + t + j * L);
    }
  }
  for (; t < n; ++t) one(t);
}

// A whole series: the smoothed positions' ratios bar by bar, their logarithms (fisher_logs),
// then the transform's own recurrence bar by bar.
bool fisher_batch(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar) noexcept {
  using Frame = TaRecordSlots<FisherState, 2, 0>;
  double *o0 = c->out[0], *o1 = c->out[1];
  if (c->high == nullptr || c->low == nullptr || o0 == nullptr || o1 == nullptr || nbar < 1)
    return Frame::batch(c, p, scale, nbar);
  FisherState s;
  std::memset(static_cast<void*>(&s), 0, sizeof(s));
  double* rh = static_cast<double*>(std::malloc(static_cast<size_t>(nbar) * 2 * sizeof(double)));
  if (!s.init(p, scale, 0) || rh == nullptr) {
    std::free(rh);
    Frame::release(&s);
    return false;
  }
  double* rl = rh + nbar;
  int64_t first = nbar;  // the warm-up's end: every later bar has a ratio
  for (int64_t t = 0; t < nbar; ++t) {
    TaBar bar{};
    bar.high = c->high[t];
    bar.low = c->low[t];
    double v[2];
    DoubleDouble r;
    if (s.step(bar, v, &r)) {
      if (first == nbar) first = t;
      rh[t] = r.hi;
      rl[t] = r.lo;
    } else {
      o0[t] = v[0];
      o1[t] = v[1];
    }
  }
  fisher_logs(rh + first, rl + first, nbar - first);
  for (int64_t t = first; t < nbar; ++t) {
    double v[2];
    s.finish(DoubleDouble{rh[t], rl[t]}, v);
    o0[t] = v[0];
    o1[t] = v[1];
  }
  std::free(rh);
  Frame::release(&s);
  ta_zero_further_outputs(c, 2, nbar);
  return true;
}

// FisherState's two recurrences over lanes, one series per lane: the smoothed position and the
// last transform.
struct FisherLanes {
  LaneDd value, last;
};

// FISHER of up to 16 series at once, one series per lane: per series the window extremes of
// high + low by blocks (the values FisherState's trackers hold) and each bar's position by
// FisherState::position, which wait in the series' output columns; then per block of bars the
// smoothing, clamp and ratio in lanes (FisherState::step's operations: DoubleDouble's lane by
// lane, dd_greater and dd_less as their two compares), the logarithms (fisher_logs) and the
// transform's recurrence in lanes. With bad_ticks the series' high and low are checked first; a
// bad series' lane runs on zeros. Lanes beyond the last series run on zeros and are never
// stored.
bool fisher_batch_group(const TaColumns* cols, int32_t ns, const TaParams* p, int64_t scale, int64_t nbar,
                        uint32_t* bad_ticks) noexcept {
  using kr::KR_NS::Vd;
  namespace kd = krind::KR_NS;
  constexpr int L = kr::KR_NS::kLanes;
  constexpr int kMaxSeries = kTaGroupMax, kMaxVectors = (kMaxSeries + L - 1) / L;
  const int64_t period = ta_param_int(p, 0);
  if (ns < 1 || ns > kMaxSeries || nbar < 1 || period < 1) return false;
  for (int32_t s = 0; s < ns; ++s) {
    const TaColumns& c = cols[s];
    if (c.high == nullptr || c.low == nullptr || c.out[0] == nullptr || c.out[1] == nullptr) return false;
  }
  FisherState rec;
  std::memset(static_cast<void*>(&rec), 0, sizeof(rec));
  const bool inited = rec.init(p, scale, 0);
  const DoubleDouble wn = rec.weight_new, wp = rec.weight_prev, cl = rec.clamp_limit, cv = rec.clamp_value;
  TaRecordSlots<FisherState, 2, 0>::release(&rec);
  int64_t* mid = static_cast<int64_t*>(std::malloc(static_cast<size_t>(nbar) * sizeof(int64_t)));
  if (!inited || mid == nullptr) {
    std::free(mid);
    return false;
  }
  uint32_t bad = 0;
  for (int32_t s = 0; s < ns; ++s) {
    const TaColumns& c = cols[s];
    double *xh = c.out[0], *xl = c.out[1];
    if (bad_ticks != nullptr && (ta_ticks_out_of_range(c.high, nbar) | ta_ticks_out_of_range(c.low, nbar)) != 0) {
      bad |= uint32_t(1) << s;
      for (int64_t t = 0; t < nbar; ++t) xh[t] = xl[t] = 0.0;
      continue;
    }
    for (int64_t t = 0; t < nbar; ++t) mid[t] = c.high[t] + c.low[t];
    const bool ok = column_range_blocks(mid, mid, nbar, period, [&](int64_t t, int64_t jh, int64_t jl) {
      const DoubleDouble x = FisherState::position(mid[t], mid[jh], mid[jl]);
      xh[t] = x.hi, xl[t] = x.lo;
    });
    if (!ok) {
      std::free(mid);
      return false;
    }
  }
  std::free(mid);
  const int nv = (ns + L - 1) / L;
  const int64_t w = nv * L;
  const LaneDd lwn{Vd(wn.hi), Vd(wn.lo)}, lwp{Vd(wp.hi), Vd(wp.lo)}, lcv{Vd(cv.hi), Vd(cv.lo)};
  const Vd lim_hi(cl.hi), lim_lo(cl.lo), half(0.5);
  const LaneDd one{Vd(1.0), Vd(0.0)};
  FisherLanes lanes[kMaxVectors];
  for (int j = 0; j < nv; ++j) lanes[j] = FisherLanes{LaneDd{Vd(0.0), Vd(0.0)}, LaneDd{Vd(0.0), Vd(0.0)}};
  // Bar i of the block, series s at [i * w + s]; the padding lanes stay zero.
  constexpr int64_t kBlock = 32, kCells = kBlock * kMaxSeries;
  // Positions, then ratios, logarithms and the two outputs in turn.
  alignas(64) double cells_hi[kCells] = {}, cells_lo[kCells] = {};
  const int64_t first = period - 1;  // the first bar with outputs
  for (int32_t s = 0; s < ns; ++s)
    for (int64_t t = 0; t < first && t < nbar; ++t) cols[s].out[0][t] = cols[s].out[1][t] = kNaN;
  for (int64_t b = first; b < nbar; b += kBlock) {
    const int64_t m = nbar - b < kBlock ? nbar - b : kBlock;
    for (int32_t s = 0; s < ns; ++s) {
      const double *xh = cols[s].out[0] + b, *xl = cols[s].out[1] + b;
      for (int64_t i = 0; i < m; ++i) cells_hi[i * w + s] = xh[i], cells_lo[i * w + s] = xl[i];
    }
    for (int64_t i = 0; i < m; ++i)
      for (int j = 0; j < nv; ++j) {
        const int64_t at = i * w + j * L;
        const LaneDd x{Vd::load(cells_hi + at), Vd::load(cells_lo + at)};
        LaneDd v = kd::dd_add(kd::dd_mul(lwn, x), kd::dd_mul(lwp, lanes[j].value));
        const auto gt = (v.hi > lim_hi) | ((v.hi == lim_hi) & (v.lo > lim_lo));
        const auto lt = (v.hi < -lim_hi) | ((v.hi == -lim_hi) & (v.lo < -lim_lo));
        v = LaneDd{select(gt, lcv.hi, select(lt, -lcv.hi, v.hi)), select(gt, lcv.lo, select(lt, -lcv.lo, v.lo))};
        lanes[j].value = v;
        const LaneDd r = kd::dd_div(kd::dd_add(one, v), kd::dd_sub(one, v));
        r.hi.store(cells_hi + at);
        r.lo.store(cells_lo + at);
      }
    fisher_logs(cells_hi, cells_lo, m * w);
    for (int64_t i = 0; i < m; ++i)
      for (int j = 0; j < nv; ++j) {
        const int64_t at = i * w + j * L;
        const LaneDd lg{Vd::load(cells_hi + at), Vd::load(cells_lo + at)};
        const LaneDd last = lanes[j].last;
        const LaneDd f = kd::dd_add(kd::dd_mul_d(lg, half), kd::dd_mul_d(last, half));
        (f.hi + f.lo).store(cells_hi + at);
        (last.hi + last.lo).store(cells_lo + at);
        lanes[j].last = f;
      }
    for (int32_t s = 0; s < ns; ++s) {
      double *o0 = cols[s].out[0] + b, *o1 = cols[s].out[1] + b;
      for (int64_t i = 0; i < m; ++i) o0[i] = cells_hi[i * w + s], o1[i] = cells_lo[i * w + s];
    }
  }
  for (int32_t s = 0; s < ns; ++s) ta_zero_further_outputs(&cols[s], 2, nbar);
  if (bad_ticks != nullptr) *bad_ticks |= bad;
  return true;
}

const TaSlotRow kSlots[] = {
    {"FISHER", ta_with_batch_group(ta_with_batch(TaRecordSlots<FisherState, 2, 0>::slots(), fisher_batch), fisher_batch_group)},
};

}  // namespace
KR_TA_REGISTER_SLOTS(kSlots)
}  // namespace kr::ta::KR_NS
