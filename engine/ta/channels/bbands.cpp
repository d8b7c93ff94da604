// BBANDS: a middle band (the exact window mean, or a moving average of the prices) and bands at
// multiples of the population deviation of the window, from exact integer window moments held
// as offsets from the first tick.
#include "ta/channels/channels.h"
#include "ta/include/ta_lanes.h"
#include "ta/include/ta_x0_record.h"
#include "ta/include/ta_pivot_window.h"
#include "ta/include/ta_record_helpers.h"

namespace kr::ta::KR_NS {
namespace {

constexpr i128 kExact53 = (i128(1) << 53) - 1;

// The constants of the bands on the window mean.
struct MeanBands {
  double sn;  // scale n, exact below 2^53
  DoubleDouble up, down;  // nbdevup and -nbdevdn
  DoubleDouble isp;       // 1 / (scale n)
  bool up_pow2, down_pow2;  // the multiplier a power of two, see mean_band
};

// The root of qd as a DoubleDouble from h = RN(sqrt(qd)) (one Newton step), zero where h is.
template <class T>
KR_DD_INLINE DdT<T> mean_bands_refine(T h, T qd) {
  using krind::KR_NS::fast_two_sum;
  using std::fma;
  const DdT<T> c = fast_two_sum(h, fma(-h, h, qd) / (T(2.0) * h));
  const auto pos = h > T(0.0);
  return DdT<T>{lane_select(pos, c.hi, T(0.0)), lane_select(pos, c.lo, T(0.0))};
}
// The middle and the root of Q as a DoubleDouble (zero where Q is not positive) from the window
// sum S and n^2 times the variance Q, both below 2^53 and given as exact doubles. T is double or
// the lane type; each lane performs the operations of the double case in the same order.
template <class T>
KR_DD_INLINE DdT<T> mean_bands_root(const MeanBands& k, T sd, T qd, T* mid) {
  using std::sqrt;
  *mid = sd / T(k.sn);
  return mean_bands_refine(sqrt(qd), qd);
}

// One band from S and the root r: the multiple of r added to S, scaled by 1 / (scale n), as
// dd_mul(fast_two_sum(two_sum(S, w.hi) + w.lo), 1 / (scale n)) rounded to a double, w the product
// DoubleDouble of the multiplier and r. Every value here is finite (|m| < 2^63, r.hi < 2^27,
// |S| < 2^53, scale n from 1 to 2^53), and two shortcuts keep its bits:
// - for m = +-2^k (|k| <= 8, low part +-0), w is (m r.hi, m r.lo) up to the signs of zeros: r is
//   (0, 0) or a normal pair (r.hi from 1 to 2^27, r.lo 0 or above 2^-200, |r.lo| <= ulp(r.hi) / 2,
//   r.hi = RN(r.hi + r.lo)), so m r.hi is exact, the product's error term is 0, the two fmas then
//   give m r.lo, and the closing fast two-sum keeps m r.hi since RN(m (r.hi + r.lo)) =
//   m RN(r.hi + r.lo). A -0 in w.hi (r = 0, m < 0) leaves two_sum(S, w.hi) as +0 would (S is
//   never -0), and a -0 in w.lo is added to t.lo, which is never -0 (a sum whose first term is a
//   difference of S, never -0), so it gives what +0 gives.
// - the closing fast two-sum of the scaling product and its hi + lo are the product's p + e
//   rounded once: z = fast_two_sum(t.hi, t.lo + w.lo) is normalised (t.hi, a sum of an integer
//   and a multiple of ulp(w.hi), is 0 or at least |t.lo + w.lo|), so |e| <= 2^-51 |p| and that
//   fast two-sum (p, e) -> (h, l) is exact, h = RN(p + e) and RN(h + l) = h; with p = 0 it is
//   (RN(0 + e), 0), signs of zeros included.
// Ordered: |S| >= |w.hi| and S != 0 on every bar (see bands_ordered). The fast two-sum of S and
// w.hi is then exact and gives two_sum's pair up to the sign of a zero error: both give +0 but
// for w.hi = -0, where the fast one gives -0. That zero, plus w.lo, changes z.lo only as a zero
// (z.hi = t.hi = S), and z.lo enters the result only through fma(z.lo, ih, x), x the product's
// two lower terms fma(S, il, fms(S, ih, p)): nonzero or +0 (an exact zero of an fma is +0 when
// its product and addend cancel or its addend is +0), so the result is x either way.
template <class T, bool Ordered = false>
KR_DD_INLINE T mean_band(const MeanBands& k, DoubleDouble mult, bool pow2, T sd, DdT<T> r) {
  using krind::KR_NS::dd_fma;
  using krind::KR_NS::dd_fms;
  using krind::KR_NS::dd_mul;
  using krind::KR_NS::fast_two_sum;
  using krind::KR_NS::two_sum;
  const T ih(k.isp.hi), il(k.isp.lo);
  const DdT<T> w = pow2 ? DdT<T>{T(mult.hi) * r.hi, T(mult.hi) * r.lo} : dd_mul(DdT<T>{T(mult.hi), T(mult.lo)}, r);
  const DdT<T> t = Ordered ? fast_two_sum(sd, w.hi) : two_sum(sd, w.hi);
  const DdT<T> z = fast_two_sum(t.hi, t.lo + w.lo);
  // dd_mul(z, isp) up to its closing fast two-sum
  const T p = z.hi * ih;
  const T e = dd_fma(z.lo, ih, dd_fma(z.hi, il, dd_fms(z.hi, ih, p)));
  return p + e;
}

// The three outputs of a bar on the window mean from S and Q as above.
template <class T>
KR_DD_INLINE void mean_bands_fast(const MeanBands& k, T sd, T qd, T* up, T* mid, T* lo) {
  const DdT<T> r = mean_bands_root(k, sd, qd, mid);
  *up = mean_band(k, k.up, k.up_pow2, sd, r);
  *lo = mean_band(k, k.down, k.down_pow2, sd, r);
}

// The upper and lower band around a middle M in ticks: M plus and minus the multiples of the
// DoubleDouble deviation, in price units.
void bands_around(DoubleDouble M, i128 Q, int32_t period, const TickScale& scale, DoubleDouble nbdevup,
                  DoubleDouble nbdevdn, double* out) {
  DoubleDouble sigma = dd_div_d(dd_sqrt(dd_from_int128(Q)), static_cast<double>(period));
  if (scale.scale != 1) {
    M = dd_mul(M, scale.inverse);
    sigma = dd_mul(sigma, scale.inverse);
  }
  const DoubleDouble up = dd_add(M, dd_mul(nbdevup, sigma));
  const DoubleDouble dn = dd_sub(M, dd_mul(nbdevdn, sigma));
  out[0] = up.hi + up.lo;
  out[2] = dn.hi + dn.lo;
}

// The outputs on the window mean for any exact S and Q: the fast form while S, Q and scale n
// stay below 2^53, else the DoubleDouble mean and deviation.
void mean_bands(const MeanBands& k, const TickScale& scale, int32_t period, DoubleDouble nbdevup,
                DoubleDouble nbdevdn, i128 S, i128 Q, double* out) {
  if (S >= -kExact53 && S <= kExact53 && Q <= kExact53 && k.sn < 0x1p53) {
    mean_bands_fast<double>(k, static_cast<double>(static_cast<int64_t>(S)), static_cast<double>(static_cast<int64_t>(Q)),
                            &out[0], &out[1], &out[2]);
    return;
  }
  const i128 den = i128(period) * scale.scale;
  out[1] = den == 0 ? kNaN : exact_ratio_to_double(S, den);
  bands_around(dd_div_d(dd_from_int128(S), static_cast<double>(period)), Q, period, scale, nbdevup, nbdevdn, out);
}

MeanBands mean_bands_of(int64_t scale, int32_t period, DoubleDouble nbdevup, DoubleDouble nbdevdn) {
  MeanBands k;
  k.sn = static_cast<double>(scale) * static_cast<double>(period);
  k.up = nbdevup;
  k.down = dd_neg(nbdevdn);
  k.isp = dd_quotient(1.0, DoubleDouble{k.sn, 0.0});
  const auto pow2 = [](DoubleDouble m) {
    int e = 0;
    return m.lo == 0.0 && std::fabs(std::frexp(m.hi, &e)) == 0.5 && e >= -7 && e <= 9;
  };
  k.up_pow2 = pow2(k.up), k.down_pow2 = pow2(k.down);
  return k;
}

struct BbandsState {
  TickBuffer ring;  // the window's offsets
  int32_t capacity;
  int32_t head;
  int64_t pushed;
  int64_t anchor;
  // 128 bits: 65536 or more offsets near 2^47 pass the int64 range.
  i128 offset_sum;
  i128 offset_square_sum;
  int32_t period;
  uint8_t anchored;
  MaState middle;
  DoubleDouble nbdevup, nbdevdn;
  int32_t divisor;
  TickScale scale;
  int32_t matype;
  MeanBands mean;

  bool init(const TaParams* p, int64_t s) {
    period = ta_param_int(p, 0);
    capacity = period < 1 ? 1 : period;
    divisor = period;
    matype = period == 1 ? 0 : ta_param_int(p, 3);
    nbdevup = channels_param_dd(p, 1);
    nbdevdn = channels_param_dd(p, 2);
    tick_scale_init(&scale, s);
    mean = mean_bands_of(s, period, nbdevup, nbdevdn);
    middle = MaState{kMaIdentity, 0, 0, 0, nullptr};
    if (matype != 0 && !ma_init(&middle, matype, period)) return false;
    return tick_buffer_reset(&ring, capacity);
  }

  // n^2 times the population variance in ticks squared; n times the square sum may pass 2^127
  // and is formed modulo 2^128, which still gives the difference exactly.
  i128 deviation_numerator() const {
    const u128 a = static_cast<u128>(i128(period)) * static_cast<u128>(offset_square_sum);
    return static_cast<i128>(a - static_cast<u128>(offset_sum) * static_cast<u128>(offset_sum));
  }

  void update(const TaBar& bar, double* out) {
    const int64_t x = bar.x0;
    int64_t d = 0;
    if (!anchored) {
      anchor = x;
      anchored = 1;
    } else {
      d = x - anchor;
    }
    const int64_t evicted = ring.data[head];
    ring.data[head] = d;
    head = head + 1 == capacity ? 0 : head + 1;
    offset_sum += d;
    offset_square_sum += i128(d) * d;
    if (pushed >= capacity) {
      offset_sum -= evicted;
      offset_square_sum -= i128(evicted) * evicted;
    }
    pushed += 1;
    out[0] = out[1] = out[2] = kNaN;
    const bool full = pushed >= period;
    const i128 Q = deviation_numerator();
    if (matype != 0) {
      DoubleDouble m;
      if (!ma_update(&middle, &m, channels_tick(x)) || !full) return;
      out[1] = ta_dd_price(m, scale);
      bands_around(m, Q, divisor, scale, nbdevup, nbdevdn, out);
    } else if (full) {
      mean_bands(mean, scale, period, nbdevup, nbdevdn, offset_sum + i128(period) * anchor, Q, out);
    }
  }

  template <class F>
  static void members(BbandsState& a, const BbandsState& b, F&& f) {
    f(a.ring, b.ring);
    f(a.middle, b.middle);
  }
};

using BbandsSlots = TaRecordSlots<BbandsState, 3>;

// True when every window sum S of ticks from lo to hi is at least as large as each band's w.hi:
// the ticks of one sign and nonzero, |S| >= n min |x|, while r.hi <= sqrt(n^2 R^2 / 4) (1 + 2^-50)
// and |w.hi| <= |m.hi| r.hi (1 + 2^-49); the 2^-40 covers those and this test's roundings.
bool bands_ordered(const MeanBands& k, int64_t lo, int64_t hi) {
  if (lo <= 0 && hi >= 0) return false;
  const double least = static_cast<double>(lo > 0 ? lo : -hi), R = static_cast<double>(hi - lo);
  const double m = std::fmax(std::fabs(k.up.hi), std::fabs(k.down.hi));
  return 2.0 * least >= m * R * (1.0 + 0x1p-40);
}

// A whole series that pivot_window_fits_lanes admits, whose every bar thus takes the fast form
// with the stream's S and Q. Per block: the integer sums, then the middles and roots (division
// and square root bound) and the bands (DoubleDouble adds), over lanes of independent bars.
// warm >= 0: the outputs finished as the frame finishes them (NaN on the first warm bars, every
// NaN the canonical one).
void bbands_fast_series(const TaColumns* c, const MeanBands& constants, int64_t n, int64_t nbar, bool ordered,
                        int64_t warm = -1) noexcept {
  // A local copy, which the output stores cannot alias: its values stay in registers.
  const MeanBands k = constants;
  const int64_t* x = c->x0;
  const double na = static_cast<double>(n * x[0]), nd = static_cast<double>(n);
  constexpr int64_t kBlock = 256;
  constexpr int64_t L = kr::KR_NS::kLanes;
  alignas(64) double sd[kBlock], rh[kBlock], rl[kBlock], o[3][kBlock];
  alignas(64) int64_t dsum[kBlock], psum[kBlock];
  int64_t sum = 0, squares = 0;
  const int64_t nan_bars = warm > n - 1 ? warm : n - 1;
  for (int64_t b0 = 0; b0 < nbar; b0 += kBlock) {
    const int64_t m = nbar - b0 < kBlock ? nbar - b0 : kBlock;
    pivot_window_block(x, n, b0, m, &sum, &squares, dsum, psum);
    double* dst[3];
    for (int32_t j = 0; j < 3; ++j) dst[j] = c->out[j] != nullptr ? c->out[j] + b0 : o[j];
    const auto moments = [&](auto lane, int64_t i, auto* q) {
      using T = decltype(lane);
      const T off = lane_tick<T>(dsum + i);
      *q = T(nd) * lane_tick<T>(psum + i) - off * off;
      return off + T(na);
    };
    const auto bands = [&](auto lane, auto ordered_c, int64_t i, DdT<decltype(lane)> r) {
      using T = decltype(lane);
      constexpr bool kOrdered = decltype(ordered_c)::value;
      const T s = lane_load<T>(sd + i);
      lane_store(dst[0] + i, mean_band<T, kOrdered>(k, k.up, k.up_pow2, s, r));
      lane_store(dst[2] + i, mean_band<T, kOrdered>(k, k.down, k.down_pow2, s, r));
    };
    // Three stages over the vectors, each a few vectors behind the one before: the middles and
    // roots (the divider), the roots' refinements (the divider again), the bands (adds). Their
    // work overlaps, and no long latency waits in the reorder window.
    const int64_t mv = m - m % L;
    const auto stages = [&](auto ordered_c) {
      constexpr int64_t kLag = 2 * L;
      for (int64_t v = 0; v < mv + 2 * kLag; v += L) {
        if (v < mv) {
          Vd q;
          const Vd s = moments(Vd(0.0), v, &q);
          lane_store(sd + v, s), lane_store(dst[1] + v, s / Vd(k.sn));
          lane_store(rh + v, sqrt(q)), lane_store(rl + v, q);
        }
        if (const int64_t j = v - kLag; j >= 0 && j < mv) {
          const DdT<Vd> r = mean_bands_refine(Vd::load(rh + j), Vd::load(rl + j));
          r.hi.store(rh + j), r.lo.store(rl + j);
        }
        if (const int64_t j = v - 2 * kLag; j >= 0) bands(Vd(0.0), ordered_c, j, DdT<Vd>{Vd::load(rh + j), Vd::load(rl + j)});
      }
    };
    ordered ? stages(std::true_type{}) : stages(std::false_type{});
    for (int64_t i = mv; i < m; ++i) {
      double q, mid;
      const double s = moments(0.0, i, &q);
      sd[i] = s;
      const DdT<double> r = mean_bands_root(k, s, q, &mid);
      dst[1][i] = mid;
      bands(0.0, std::false_type{}, i, r);
    }
    // Before the window fills, or the caller's warm-up; every other value is finite (mean_band).
    for (int64_t q = 0; q < nan_bars - b0 && q < m; ++q) dst[0][q] = dst[1][q] = dst[2][q] = kNaN;
  }
}

// A whole series on the window mean straight from its tick column: the stream's offsets and
// window sums in int64 (exact when n^2 R^2 and n (|first tick| + R) stay below 2^62, R the
// series' range, which bounds every offset), a block of bars' sums first, then the block's
// outputs, several bars per vector where every bar of the block takes the fast form. Moving
// average middles and wider series take the record's batch.
// bbands_batch's mean bands by the lane path, finished as the frame finishes them; declined where
// bbands_batch would take another path. With check_ticks, the extremes' pass is the tick check.
int32_t bbands_final(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar, int64_t warm,
                     bool check_ticks) noexcept {
  const int64_t* x = c->x0;
  const int32_t n = ta_param_int(p, 0);
  if (x == nullptr || nbar < 1 || n < 2 || ta_param_int(p, 3) != 0) return kTaFinalDeclined;
  int64_t lo_x, hi_x;
  ta_series_extremes(x, nbar, &lo_x, &hi_x);
  if (check_ticks && (ta_tick_out_of_range(lo_x) | ta_tick_out_of_range(hi_x)) != 0) return kTaFinalBadTick;
  const int64_t R = hi_x - lo_x, anchor = x[0];
  constexpr i128 k62 = i128(1) << 62;
  if (R >= (INT64_C(1) << 31) || i128(n) * n * R * R >= k62 || i128(n) * (abs64(anchor) + R) >= k62)
    return kTaFinalDeclined;
  const MeanBands k = mean_bands_of(scale, n, channels_param_dd(p, 1), channels_param_dd(p, 2));
  if (!(k.sn < 0x1p53) || !pivot_window_fits_lanes(n, lo_x, hi_x, anchor)) return kTaFinalDeclined;
  bbands_fast_series(c, k, n, nbar, bands_ordered(k, lo_x, hi_x), warm);
  ta_zero_further_outputs(c, 3, nbar);
  return kTaFinalDone;
}

bool bbands_batch(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar) noexcept {
  const int64_t* x = c->x0;
  const int32_t n = ta_param_int(p, 0);
  if (x == nullptr || nbar < 1 || n < 2 || ta_param_int(p, 3) != 0) return BbandsSlots::batch(c, p, scale, nbar);
  int64_t lo_x, hi_x;
  ta_series_extremes(x, nbar, &lo_x, &hi_x);
  const int64_t R = hi_x - lo_x, anchor = x[0];
  constexpr i128 k62 = i128(1) << 62;
  if (R >= (INT64_C(1) << 31) || i128(n) * n * R * R >= k62 || i128(n) * (abs64(anchor) + R) >= k62)
    return BbandsSlots::batch(c, p, scale, nbar);
  const DoubleDouble up_mult = channels_param_dd(p, 1), dn_mult = channels_param_dd(p, 2);
  TickScale ts;
  tick_scale_init(&ts, scale);
  const MeanBands k = mean_bands_of(scale, n, up_mult, dn_mult);
  const bool fast_scale = k.sn < 0x1p53;
  if (fast_scale && pivot_window_fits_lanes(n, lo_x, hi_x, anchor)) {
    bbands_fast_series(c, k, n, nbar, bands_ordered(k, lo_x, hi_x));
    ta_zero_further_outputs(c, 3, nbar);
    return true;
  }
  constexpr int64_t kBlock = 256;
  alignas(64) double sd[kBlock], qd[kBlock], o[3][kBlock];
  int64_t S[kBlock], Q[kBlock];
  int64_t sum = 0, squares = 0;
  for (int64_t b0 = 0; b0 < nbar; b0 += kBlock) {
    const int64_t m = nbar - b0 < kBlock ? nbar - b0 : kBlock;
    bool fast = fast_scale;
    for (int64_t i = 0; i < m; ++i) {
      const int64_t t = b0 + i, d = x[t] - anchor;
      sum += d, squares += d * d;
      if (t >= n) {
        const int64_t e = x[t - n] - anchor;
        sum -= e, squares -= e * e;
      }
      S[i] = sum + n * anchor;
      Q[i] = n * squares - sum * sum;
      fast &= (S[i] >= -kExact53) & (S[i] <= kExact53) & (Q[i] <= kExact53);
      sd[i] = static_cast<double>(S[i]), qd[i] = static_cast<double>(Q[i]);
    }
    // Into the output columns directly; an output not asked for into scratch.
    double* dst[3];
    for (int32_t j = 0; j < 3; ++j) dst[j] = c->out[j] != nullptr ? c->out[j] + b0 : o[j];
    int64_t i = 0;
    if (fast)
      for (; i + kr::KR_NS::kLanes <= m; i += kr::KR_NS::kLanes) {
        Vd u, v, w;
        mean_bands_fast<Vd>(k, Vd::load(sd + i), Vd::load(qd + i), &u, &v, &w);
        u.store(dst[0] + i), v.store(dst[1] + i), w.store(dst[2] + i);
      }
    for (; i < m; ++i) {
      double v[3];
      mean_bands(k, ts, n, up_mult, dn_mult, S[i], Q[i], v);
      dst[0][i] = v[0], dst[1][i] = v[1], dst[2][i] = v[2];
    }
    for (int64_t q = 0; q < n - 1 - b0 && q < m; ++q) dst[0][q] = dst[1][q] = dst[2][q] = kNaN;  // before the window fills
  }
  ta_zero_further_outputs(c, 3, nbar);
  return true;
}

}  // namespace
}  // namespace kr::ta::KR_NS

#include "ta/channels/bbands_wide.h"

namespace kr::ta::KR_NS {
namespace {

const TaSlotRow kSlots[] = {
    {"BBANDS", ta_with_batch_final(ta_with_wide(ta_slots_with_batch(BbandsSlots::slots(bands_lookback), bbands_batch),
                                                ta_wide_slots<BbandsWide>()),
                                   bbands_final)},
};

}  // namespace
KR_TA_REGISTER_SLOTS(kSlots)
}  // namespace kr::ta::KR_NS
