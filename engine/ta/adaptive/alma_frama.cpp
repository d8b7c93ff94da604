// ALMA (Gaussian weights placed at an offset inside the window) and FRAMA (an exponential
// average of the bar midpoint whose factor follows the fractal dimension of the two half
// windows' ranges).
#include "ta/cores/adaptive_cores.h"
#include "ta/include/ta_record.h"
#include "ta/include/ta_column_window.h"
#include "ta/include/ta_lane_div.h"
#include "ta/include/ta_lanes.h"
#include "ta/numerics/dd_functions.h"
#include "ta/numerics/dd_function_lanes.h"
#include "ta/numerics/dd_window_sums.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

namespace kr::ta::KR_NS {

namespace {

constexpr DoubleDouble kOne{1.0, 0.0};

// A real parameter from its exact fraction; exact integers enter exactly even above 2^53.
KR_DD_INLINE DoubleDouble fraction_dd(int64_t num, int64_t den) {
  constexpr int64_t k53 = INT64_C(1) << 53;
  if (num > -k53 && num < k53 && den < k53) {
    if (den == 1) return {static_cast<double>(num), 0.0};
    return dd_quotient(static_cast<double>(num), DoubleDouble{static_cast<double>(den), 0.0});
  }
  if (den == 1) return dd_from_int128(num);
  return dd_div(dd_from_int128(num), dd_from_int128(den));
}

struct AlmaEntry {
  AlmaState alma;
  TickScale scale;

  bool init(const TaParams* p, int64_t sc) noexcept {
    const int32_t n = ta_param_int(p, 0) < 1 ? 1 : ta_param_int(p, 0);
    tick_scale_init(&scale, sc);
    alma.period = n;
    alma.weight_sum = DoubleDouble{0.0, 0.0};
    if (!dd_ring_init(&alma.inputs, n) || !dd_buffer_reset(&alma.weights, n)) return false;
    // The peak from the offset's decimal fraction, so that 0.3 of 10 bars is 3, not the 2 that
    // the double nearest 0.3 would give.
    const i128 m = static_cast<i128>(n - 1) * p->numerator[2] / p->denominator[2];
    const DoubleDouble sigma = fraction_dd(p->numerator[1], p->denominator[1]);
    const double dn = static_cast<double>(n);
    const DoubleDouble spread = dd_div(DoubleDouble{2.0 * dn * dn, 0.0}, dd_mul(sigma, sigma));
    for (int32_t i = 0; i < n; ++i) {
      const double d = static_cast<double>(static_cast<i128>(i) - m);
      const DoubleDouble w = dd_exp(dd_neg(dd_div(DoubleDouble{d * d, 0.0}, spread)));
      alma.weights.data[i] = w;
      alma.weight_sum = dd_add(alma.weight_sum, w);
    }
    return true;
  }
  void update(const TaBar& b, double* out) noexcept {
    DoubleDouble r;
    out[0] = alma_update(&alma, &r, DoubleDouble{static_cast<double>(b.x0), 0.0}) ? ta_dd_price(r, scale) : kNaN;
  }
  template <class F>
  static void members(AlmaEntry& a, const AlmaEntry& b, F&& f) {
    f(a.alma.inputs.slots, b.alma.inputs.slots);
    f(a.alma.weights, b.alma.weights);
  }
};

// z / u for positive integers: one rounded quotient and its exact remainder below 2^53, the
// DoubleDouble division above.
KR_DD_INLINE DoubleDouble int_ratio_dd(int64_t z, int64_t u) {
  constexpr int64_t k53 = INT64_C(1) << 53;
  if (z < k53 && u < k53) {
    const double dz = static_cast<double>(z), du = static_cast<double>(u);
    const double q = dz / du;
    const double rem = std::fma(-q, du, dz);
    return ddc::fast_two_sum(q, rem / du);
  }
  return dd_div(dd_from_int128(z), dd_from_int128(u));
}

struct FramaEntry {
  TickRing highs;  // their sums go unused
  TickRing lows;
  DoubleDouble value;   // the average of the doubled midpoint, ticks
  DoubleDouble weight;  // -4.6 / ln 2
  int32_t period;
  int32_t half;
  int64_t bars;
  TickScale scale;

  bool init(const TaParams* p, int64_t sc) noexcept {
    period = ta_param_int(p, 0);
    half = period / 2;
    tick_scale_init(&scale, sc);
    weight = dd_div(DoubleDouble{-4.6, -3.552713678800501e-16}, DoubleDouble{kLn2L1, kLn2L2});
    return tick_ring_init(&highs, period) && tick_ring_init(&lows, period);
  }

  void update(const TaBar& b, double* out) noexcept {
    const int64_t t = bars;
    tick_ring_push(&highs, b.high);
    tick_ring_push(&lows, b.low);
    bars = t + 1;
    const DoubleDouble mid{static_cast<double>(b.high + b.low), 0.0};
    out[0] = kNaN;
    if (t < period - 1) return;
    if (t == period - 1) {
      value = mid;
      return;
    }
    // Newest `half` bars, then the period - half bars before them.
    int64_t hh1 = INT64_MIN, ll1 = INT64_MAX, hh2 = INT64_MIN, ll2 = INT64_MAX;
    int32_t at = highs.head;
    for (int32_t k = 0; k < period; ++k) {
      at = at == 0 ? highs.capacity - 1 : at - 1;
      const int64_t h = highs.slots.data[at], l = lows.slots.data[at];
      int64_t& hh = k < half ? hh1 : hh2;
      int64_t& ll = k < half ? ll1 : ll2;
      if (h > hh) hh = h;
      if (l < ll) ll = l;
    }
    const int64_t z = (hh1 - ll1) + (hh2 - ll2);
    const int64_t u = (hh1 > hh2 ? hh1 : hh2) - (ll1 < ll2 ? ll1 : ll2);
    const DoubleDouble alpha = z > 0 && u > 0 ? clamp_factor(dd_exp(dd_mul(dd_log(int_ratio_dd(z, u)), weight))) : kOne;
    out[0] = step(alpha, mid);
  }

  // Disjoint halves give a ratio below 1; the factor never exceeds 1.
  static DoubleDouble clamp_factor(DoubleDouble alpha) noexcept {
    if (alpha.hi > 1.0) alpha = kOne;
    if (alpha.hi == 1.0 && alpha.lo > 0.0) alpha.lo = 0.0;
    return alpha;
  }
  double step(DoubleDouble alpha, DoubleDouble mid) noexcept {
    value = dd_add(dd_mul(alpha, mid), dd_mul(dd_sub(kOne, alpha), value));
    return ta_dd_price(dd_mul_d(value, 0.5), scale);
  }
  template <class F>
  static void members(FramaEntry& a, const FramaEntry& b, F&& f) {
    f(a.highs.slots, b.highs.slots);
    f(a.lows.slots, b.lows.slots);
  }
};

int32_t alma_lookback(const TaParams* p) noexcept {
  const int32_t n = ta_param_int(p, 0);
  return n < 1 ? 0 : n - 1;
}
int32_t frama_lookback(const TaParams* p) noexcept { return ta_param_int(p, 0); }
const char* frama_check_params(const TaParams* p) noexcept {
  return ta_param_int(p, 0) % 2 != 0 ? "timeperiod must be even" : nullptr;
}

// ALMA over a whole series: every bar's window re-added from zero as the per-bar step does,
// neighbouring bars side by side in the lanes, then a block's quotients and prices a lane of bars
// at a time (krind's dd_div and dd_mul are kr's, operation for operation). The inputs are whole
// (x, +0): dd_mul(w, (x, +0))'s term w.hi * +0 is +0 (w.hi >= 0, the weights being
// exponentials), and adding it to two_prod's residual leaves that residual as it is, a residual
// never being -0 (an exact fms of a product that the double holds gives +0, and a residual of
// whole x times w.hi, a multiple of w.hi's last place, is exact even among subnormals). So the
// term is two_prod(w.hi, x) with fma(w.lo, x, residual), and the inputs' low parts are not read.
bool alma_batch(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar) noexcept {
  using Frame = TaRecordSlots<AlmaEntry, 1>;
  using kr::KR_NS::kLanes;
  using kr::KR_NS::Vd;
  namespace kd = krind::KR_NS;
  const int64_t* x = c->x0;
  double* o = c->out[0];
  if (x == nullptr || o == nullptr || nbar <= 0) return Frame::batch(c, p, scale, nbar);
  AlmaEntry e;
  std::memset(static_cast<void*>(&e), 0, sizeof(e));
  auto* hi = e.init(p, scale) ? static_cast<double*>(std::malloc(static_cast<size_t>(nbar) * sizeof(double))) : nullptr;
  const bool ok = hi != nullptr;
  if (ok) {
    for (int64_t t = 0; t < nbar; ++t) hi[t] = static_cast<double>(x[t]);
    const int32_t n = e.alma.period;
    const DoubleDouble* w = e.alma.weights.data;
    const DoubleDouble ws = e.alma.weight_sum;
    constexpr int64_t kBlock = 256;  // a multiple of the sums' 4 kLanes bars a step
    alignas(64) double sh[kBlock], sl[kBlock], qh[kBlock], ql[kBlock], t1[kBlock], t2[kBlock], t3[kBlock], yh[kBlock],
        yl[kBlock];
    for (int64_t i = 0; i < kBlock; ++i) yh[i] = ws.hi, yl[i] = ws.lo;
    const auto term = [w](int32_t k, auto v) {
      using T = decltype(v.hi);
      const kd::DoubleDoubleT<T> q = kd::two_prod(T(w[k].hi), v.hi);
      return kd::fast_two_sum(q.hi, kd::dd_fma(T(w[k].lo), v.hi, q.lo));
    };
    for (int64_t t = 0; t < n - 1 && t < nbar; ++t) o[t] = kNaN;
    for (int64_t b = n - 1; b < nbar; b += kBlock) {
      const int64_t m = nbar - b < kBlock ? nbar - b : kBlock;
      dd_window_sums_of(hi, hi, n, b, b + m, term, [&](int64_t t, auto s) {
        lane_store(sh + (t - b), s.hi);
        lane_store(sl + (t - b), s.lo);
      });
      const int64_t mv = m - m % kLanes;
      lane_dd_div_cells(sh, sl, yh, yl, qh, ql, t1, t2, t3, mv);
      for (int64_t i = 0; i < mv; i += kLanes)
        lane_store(o + b + i, lane_dd_price(DdT<Vd>{Vd::load(qh + i), Vd::load(ql + i)}, e.scale));
      for (int64_t i = mv; i < m; ++i) o[b + i] = ta_dd_price(dd_div(DoubleDouble{sh[i], sl[i]}, ws), e.scale);
    }
    ta_zero_further_outputs(c, 1, nbar);
  }
  std::free(hi);
  ta_record_free(&e);
  return ok;  // false when out of memory, as the frame's batch
}

// FRAMA over a whole series. The factors do not depend on the average: each bar's ratio of
// ranges first, then their logarithms and exponentials a lane of bars at a time (the same
// operations as dd_log and dd_exp lane by lane; arguments outside the lane forms' ranges by the
// scalar functions), then the recurrence bar by bar as the step runs it.
bool frama_batch(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar) noexcept {
  using Frame = TaRecordSlots<FramaEntry, 1>;
  using kr::KR_NS::kLanes;
  using kr::KR_NS::Vd;
  const int64_t* hi = c->high;
  const int64_t* lo = c->low;
  double* o = c->out[0];
  // An odd period never passes the parameter check; its halves would differ in length.
  if (hi == nullptr || lo == nullptr || o == nullptr || nbar <= 0 || ta_param_int(p, 0) % 2 != 0)
    return Frame::batch(c, p, scale, nbar);
  FramaEntry e;
  std::memset(static_cast<void*>(&e), 0, sizeof(e));
  const bool inited = e.init(p, scale);
  ta_record_free(&e);  // the batch reads the columns, not the rings
  // One block for the ratios, their bars and the half windows' extremes.
  double* xh = inited ? static_cast<double*>(std::malloc(static_cast<size_t>(nbar) * 5 * sizeof(double))) : nullptr;
  if (xh == nullptr) return false;  // out of memory, as the frame's batch
  double* xl = xh + nbar;
  int64_t* at = reinterpret_cast<int64_t*>(xl + nbar);
  int64_t* hh = at + nbar;
  int64_t* ll = hh + nbar;
  const int32_t n = e.period, half = e.half;
  // The two halves are windows of `half` bars ending at t and at t - half: the extremes of every
  // such window once, by blocks (their values, which a rescan finds too).
  if (!column_range_blocks(hi, lo, nbar, half, [&](int64_t t, int64_t jh, int64_t jl) {
        hh[t] = hi[jh];
        ll[t] = lo[jl];
      })) {
    std::free(xh);
    return false;
  }
  int64_t m = 0;
  for (int64_t t = n; t < nbar; ++t) {
    const int64_t hh1 = hh[t], ll1 = ll[t], hh2 = hh[t - half], ll2 = ll[t - half];
    const int64_t z = (hh1 - ll1) + (hh2 - ll2);
    const int64_t u = (hh1 > hh2 ? hh1 : hh2) - (ll1 < ll2 ? ll1 : ll2);
    if (z > 0 && u > 0) {
      const DoubleDouble r = int_ratio_dd(z, u);
      xh[m] = r.hi;
      xl[m] = r.lo;
      at[m] = t;
      ++m;
    }
  }
  // The factors in place of their ratios.
  const SeriesCoefficients& cf = series_coefficients();
  const DoubleDouble w = e.weight;
  const LaneDd lw{Vd(w.hi), Vd(w.lo)};
  const auto one = [&](int64_t i) {
    const DoubleDouble a = dd_exp(dd_mul(dd_log(DoubleDouble{xh[i], xl[i]}), w));
    xh[i] = a.hi;
    xl[i] = a.lo;
  };
  // A few vectors side by side: each function is one long serial chain per vector.
  constexpr int kVectors = 3;
  constexpr int64_t kPack = kVectors * kLanes;
  int64_t i = 0;
  for (; i + kPack <= m; i += kPack) {
    LaneDd x[kVectors], y[kVectors], a[kVectors];
    kr::KR_NS::Md take = Vd(0.0) == Vd(0.0);
    for (int k = 0; k < kVectors; ++k) {
      x[k] = LaneDd{Vd::load(xh + i + k * kLanes), Vd::load(xl + i + k * kLanes)};
      take = take & dd_log_lanes_take(x[k].hi);
    }
    if (kr::KR_NS::all(take)) {
      dd_log_lanes_k<kVectors>(x, y, cf);
      for (int k = 0; k < kVectors; ++k) {
        y[k] = krind::KR_NS::dd_mul(y[k], lw);
        take = take & dd_exp_lanes_take(y[k].hi);
      }
      if (kr::KR_NS::all(take)) {
        dd_exp_lanes_k<kVectors>(y, a, cf);
        for (int k = 0; k < kVectors; ++k) {
          a[k].hi.store(xh + i + k * kLanes);
          a[k].lo.store(xl + i + k * kLanes);
        }
        continue;
      }
    }
    for (int k = 0; k < kPack; ++k) one(i + k);
  }
  for (; i < m; ++i) one(i);
  const int64_t first = std::min<int64_t>(n, nbar);
  for (int64_t t = 0; t < first; ++t) o[t] = kNaN;
  if (n - 1 < nbar) e.value = DoubleDouble{static_cast<double>(hi[n - 1] + lo[n - 1]), 0.0};
  int64_t j = 0;
  for (int64_t t = n; t < nbar; ++t) {
    DoubleDouble alpha = kOne;
    if (j < m && at[j] == t) {
      alpha = FramaEntry::clamp_factor(DoubleDouble{xh[j], xl[j]});
      ++j;
    }
    o[t] = e.step(alpha, DoubleDouble{static_cast<double>(hi[t] + lo[t]), 0.0});
  }
  std::free(xh);
  ta_zero_further_outputs(c, 1, nbar);
  return true;
}

constexpr TaSlots alma_slots() {
  TaSlots s = TaRecordSlots<AlmaEntry, 1>::slots(alma_lookback);
  s.batch = alma_batch;
  return s;
}

const TaSlotRow kSlots[] = {
    {"ALMA", alma_slots()},
    {"FRAMA", ta_with_batch(TaRecordSlots<FramaEntry, 1>::slots(frama_lookback, frama_check_params), frama_batch)},
};

}  // namespace

KR_TA_REGISTER_SLOTS(kSlots)

}  // namespace kr::ta::KR_NS
