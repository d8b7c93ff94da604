// BBW and PERCENTB: the Bollinger band's width over its middle and the position of the value
// in it, from exact window moments; PERCENTB on the window mean measures the distance to the
// lower band exactly, as a difference of squares, where it would cancel.
#include "ta/cores/ma_cores.h"
#include "ta/cores/ma_lookback.h"
#include "ta/include/ta_lane_div.h"
#include "ta/include/ta_lanes.h"
#include "ta/include/ta_pivot_window.h"
#include "ta/include/ta_record.h"
#include "ta/include/ta_x0_record.h"
#include "ta/numerics/dd_function_lanes.h"
#include "ta/volatility/band_steps.h"

#include <cstring>

namespace kr::ta::KR_NS {
namespace {

struct BbwState {
  PivotWindow window;
  MaState middle_ma;  // the identity for matype 0 (the window mean is used)
  int32_t period;
  int32_t matype;
  DoubleDouble nbdevup, nbdevdn;
  uint8_t is_percentb;
  int64_t nbdevdn_num, nbdevdn_den;
  template <class F>
  static void members(BbwState& a, const BbwState& b, F&& f) {
    f(a.window.ring, b.window.ring), f(a.middle_ma, b.middle_ma);
  }
};

KR_DD_INLINE double dd_round(DoubleDouble v) { return v.hi + v.lo; }

// The output of a full window on the window mean from its exact sum S, n^2 times its variance
// V and, for PERCENTB, P = n x - S with x the newest tick: the stream and the column batch both
// end here, so they give the same bits.
double bbw_on_mean(const BbwState* s, i128 S, i128 V, i128 P) noexcept {
  const double n = static_cast<double>(s->period);
  const DoubleDouble mid = dd_div_d(dd_from_int128(S), n);
  const DoubleDouble R = dd_sqrt(dd_from_int128(V));
  const DoubleDouble sd = dd_div_d(R, n);
  const DoubleDouble mults = dd_add(s->nbdevup, s->nbdevdn);
  const DoubleDouble width = dd_mul(mults, sd);
  if (!s->is_percentb) {
    if (mid.hi == 0.0) return kNaN;
    return dd_round(dd_div(dd_mul_d(width, 100.0), mid));
  }
  if (V <= 0 || width.hi == 0.0) return 0.5;
  const int64_t num = s->nbdevdn_num, den = s->nbdevdn_den;
  const u128 anum = abs_u128(num);
  bool exact = ((P < 0 && num > 0) || (P > 0 && num < 0)) && abs_u128(P) <= (u128(1) << 60) - 1 &&
               static_cast<u128>(V) < (u128(1) << 100) / (anum * anum + 1) && den <= 1048575;
  i128 W = 0;
  if (exact) {
    // den^2 P^2 may pass 2^127 for a tiny multiplier over a long window: the plain sum then.
    i128 a, c;
    exact = !__builtin_mul_overflow(i128(den) * den, P * P, &a) && !__builtin_mul_overflow(static_cast<i128>(anum * anum), V, &c);
    if (exact) W = a - c;
  }
  DoubleDouble Nm;
  if (!exact) {
    Nm = dd_add(dd_from_int128(P), dd_mul(s->nbdevdn, R));
  } else {
    if (W == 0) return 0.0;
    const DoubleDouble sum = dd_sub(dd_from_int128(P), dd_mul(s->nbdevdn, R));
    Nm = dd_div(dd_from_int128(W), dd_d_mul(static_cast<double>(den) * static_cast<double>(den), sum));
  }
  return dd_round(dd_div(Nm, dd_mul(mults, R)));
}

double bbw_update(BbwState* s, const TaBar* b) noexcept {
  const int64_t x = b->x0;
  pivot_window_push(&s->window, x);
  if (s->matype == 0) {
    if (!pivot_window_full(&s->window)) return kNaN;
    const PivotWindow* w = &s->window;
    return bbw_on_mean(s, pivot_window_sum(w), pivot_window_variance(w), i128(s->period) * (x - w->anchor) - w->offset_sum);
  }
  const double n = static_cast<double>(s->period);
  DoubleDouble mid;
  const bool valid = ma_update(&s->middle_ma, &mid, DoubleDouble{static_cast<double>(x), 0.0});
  if (!valid || !pivot_window_full(&s->window)) return kNaN;
  const DoubleDouble sd = dd_div_d(dd_sqrt(dd_from_int128(pivot_window_variance(&s->window))), n);
  const DoubleDouble width = dd_mul(dd_add(s->nbdevup, s->nbdevdn), sd);
  if (!s->is_percentb) {
    if (mid.hi == 0.0) return kNaN;
    return dd_round(dd_div(dd_mul_d(width, 100.0), mid));
  }
  if (width.hi == 0.0) return 0.5;
  const DoubleDouble dx = dd_sub(DoubleDouble{static_cast<double>(x), 0.0}, mid);
  return dd_round(dd_div(dd_add(dx, dd_mul(s->nbdevdn, sd)), width));
}

template <uint8_t PercentB>
bool bbw_init(BbwState* s, const TaParams* p, int64_t) noexcept {
  s->period = ta_period(p);
  s->matype = ta_param_int(p, 3);
  s->nbdevup = ta_param_dd(p, 1);
  s->nbdevdn = ta_param_dd(p, 2);
  s->nbdevdn_num = p->numerator[2];
  s->nbdevdn_den = p->denominator[2];
  s->is_percentb = PercentB;
  s->middle_ma = MaState{kMaIdentity, 0, 0, 0, nullptr};
  if (s->matype != 0 && !ma_init(&s->middle_ma, s->matype, s->period)) return false;
  return pivot_window_init(&s->window, s->period);
}

// The constants of bbw_on_mean over lanes. PERCENTB's exact numerator den^2 P^2 - num^2 V takes
// the lanes only where both products stay below 2^53 for every bar of the series, so that each is
// an exact double and their difference W too (then the 128-bit W of the stream converts to the
// same (W, signed zero)); the exact form's other conditions hold for such a series: |P| <= n R,
// num^2 V < 2^53 below 2^100 / (num^2 + 1).
struct BbwLanes {
  double n, den2, num2;
  DoubleDouble mults, nbdevdn;
  bool num_positive, num_negative;
  bool width_known;  // the multiplier 0 or of magnitude 2^-900 or more
  bool short_steps;  // both multipliers 0 or of magnitude 2^-300 to 2^300 (bbw_lanes_passes)
};

// The lanes of PERCENTB's exact numerator: P on the other side of 0 than the multiplier.
KR_DD_INLINE kr::KR_NS::Md percentb_exact(const BbwLanes& k, Vd P) {
  const Vd zero(0.0);
  return k.num_positive ? P < zero : k.num_negative ? P > zero : P != P;
}
// PERCENTB's output from the quotient q, V and W (flat: the width 0).
template <class M>
KR_DD_INLINE Vd percentb_pick(M flat, kr::KR_NS::Md exact, Vd W, DdT<Vd> q) {
  const Vd zero(0.0);
  return select(flat, Vd(0.5), select(exact & (W == zero), zero, q.hi + q.lo));
}

// The outputs of bbw_on_mean for kLanes bars from exact doubles S, V and P.
template <uint8_t PercentB>
KR_DD_INLINE Vd bbw_lanes(const BbwLanes& k, Vd S, Vd V, Vd P) {
  using namespace krind::KR_NS;
  const Vd zero(0.0);
  const DdT<Vd> nn{Vd(k.n), zero}, mults{Vd(k.mults.hi), Vd(k.mults.lo)};
  const DdT<Vd> R = dd_sqrt_lanes(DdT<Vd>{V, zero});  // V >= 0: its low part +0
  if constexpr (!PercentB) {
    (void)P;
    const DdT<Vd> width = dd_mul(mults, dd_div(R, nn));
    // S and n whole: dd_div's bits in fewer steps.
    const DdT<Vd> mid = lane_dd_div_whole(lane_dd_of_int(S), nn);
    const DdT<Vd> q = dd_div(dd_mul_d(width, Vd(100.0)), mid);
    return select(mid.hi == zero, Vd(kNaN), q.hi + q.lo);
  } else {
    (void)S;
    // The width's zero test without the width where k.width_known: R/n is 0 for V = 0 and at
    // least 2^-17 otherwise (R >= 1, n <= 100000), and a multiplier of 0 or of magnitude 2^-900
    // or more times it is 0 exactly when one of them is (no underflow; an overflow is no zero).
    const auto flat = k.width_known ? (V <= zero) | (Vd(k.mults.hi) == zero)
                                    : (V <= zero) | (dd_mul(mults, dd_div(R, nn)).hi == zero);
    const DdT<Vd> dn{Vd(k.nbdevdn.hi), Vd(k.nbdevdn.lo)}, Pd = lane_dd_of_int(P);
    const DdT<Vd> dnR = dd_mul(dn, R);
    const auto exact = percentb_exact(k, P);
    const Vd W = Vd(k.den2) * (P * P) - Vd(k.num2) * V;
    // Each form only where a lane takes it (the lanes' results are the same either way).
    DdT<Vd> Nm = any(exact) ? dd_div(lane_dd_of_int(W), dd_mul(DdT<Vd>{Vd(k.den2), zero}, dd_sub(Pd, dnR))) : Pd;
    if (!all(exact)) {
      const DdT<Vd> f = dd_add(Pd, dnR);
      Nm = DdT<Vd>{select(exact, Nm.hi, f.hi), select(exact, Nm.lo, f.lo)};
    }
    return percentb_pick(flat, exact, W, dd_div(Nm, dd_mul(mults, R)));
  }
}

// bbw_lanes over the vectors of a block, bars [0, count) with count a multiple of kLanes, in
// passes: one bar's chain (a square root, three DoubleDouble quotients, their sums) is far longer
// than the out-of-order window, so a loop of whole chains keeps about one bar in flight. Each
// pass stores what the next reads, and the quotients run in passes too (band_div_cells). Every
// lane performs bbw_lanes' steps in its order (each of PERCENTB's numerators for the vectors
// with a lane that keeps it, each lane keeping its own, as bbw_lanes keeps it), the root's start
// and the quotients' remainders in band_steps.h's shorter forms of the same bits. Those take
// finite values, 0 or above 2^-900: with V whole from 1 to 2^53 the root's terms are multiples of 2^-400 (c's ulp at
// least 2^-52, d's 2^-184) and R is 1 to 2^27; the multipliers are 0 or of magnitude 2^-300 to
// 2^300 (k.short_steps; rational parameters always are: a sum of two is 0 or above 2^-170) and
// n at most 10^5; each divisor is nonzero where its lane's quotient is kept (t >= 2, n, a middle
// S / n of magnitude 1 / n or more, PERCENTB's den^2 (P - nbdevdn R) of magnitude |P| >= 1 on
// its exact lanes and (nbdevup + nbdevdn) R).
template <uint8_t PercentB>
void bbw_lanes_passes(const BbwLanes& k, const int64_t* dsum, const int64_t* psum, const int64_t* pnew, double na,
                      int64_t count, double* o) {
  using namespace krind::KR_NS;
  constexpr int64_t L = kr::KR_NS::kLanes, kMax = 128;
  // the argument V, then W; the first root, then W's DoubleDouble and its quotient; the root's
  // divisor, then W's; the root's remainder, quotient and the root; the middle, then the
  // divisor of the last quotient; the last dividend and quotient; the quotients' scratch
  alignas(64) double vv[kMax], wv[kMax], eh[kMax], el[kMax], th[kMax], tl[kMax], rh[kMax], rl[kMax], ah[kMax], al[kMax],
      bh[kMax], bl[kMax], t1[kMax], t2[kMax], t3[kMax], nv[kMax];
  const Vd zero(0.0), nd(k.n);
  const DdT<Vd> nn{nd, zero}, mults{Vd(k.mults.hi), Vd(k.mults.lo)};
  const auto put = [](DdT<Vd> v, double* h, double* l, int64_t i) { v.hi.store(h + i), v.lo.store(l + i); };
  const auto get = [](const double* h, const double* l, int64_t i) { return DdT<Vd>{Vd::load(h + i), Vd::load(l + i)}; };
  for (int64_t i = 0; i < count; i += L) {
    const Vd D = lane_tick<Vd>(dsum + i), V = nd * lane_tick<Vd>(psum + i) - D * D;
    V.store(vv + i);
    if constexpr (!PercentB) put(lane_dd_div_whole(lane_dd_of_int(D + Vd(na)), nn), ah, al, i), nd.store(nv + i);
    const BandRootStart<Vd> a = band_root_start(V);
    put(a.ef, eh, el, i), put(a.t, th, tl, i), put(a.r, rh, rl, i);
  }
  if constexpr (!PercentB) {
    band_div_cells(rh, rl, th, tl, t1, t2, t3, count, [&](int64_t i, DdT<Vd> q) {
      put(dd_sqrt_lanes_finish(Vd::load(vv + i), get(eh, el, i), q), rh, rl, i);
    });
    band_div_cells<false, true>(rh, rl, nv, nullptr, t1, t2, t3, count,  // R >= 1 or (+0, +0), n
                   [&](int64_t i, DdT<Vd> sd) { put(dd_mul_d(dd_mul(mults, sd), Vd(100.0)), bh, bl, i); });
    band_div_cells(bh, bl, ah, al, t1, t2, t3, count, [&](int64_t i, DdT<Vd> q) {
      select(Vd::load(ah + i) == zero, Vd(kNaN), q.hi + q.lo).store(o + i);
    });
  } else {
    // The exact numerator's quotient only for the vectors with a lane that keeps it, packed at
    // the front of eh, el, th and tl (vector j of the pack is the block's vector at[j]; the pack
    // never passes the root's vector being finished, whose divisor th, tl it overwrites).
    int64_t packed = 0;
    int64_t at[kMax / L];
    band_div_cells(rh, rl, th, tl, t1, t2, t3, count, [&](int64_t i, DdT<Vd> q) {
      const DdT<Vd> R = dd_sqrt_lanes_finish(Vd::load(vv + i), get(eh, el, i), q);
      const Vd P = lane_tick<Vd>(pnew + i);
      const DdT<Vd> dn{Vd(k.nbdevdn.hi), Vd(k.nbdevdn.lo)}, Pd = lane_dd_of_int(P);
      const DdT<Vd> dnR = dd_mul(dn, R);
      const Vd W = Vd(k.den2) * (P * P) - Vd(k.num2) * Vd::load(vv + i);
      W.store(wv + i);
      const auto exact = percentb_exact(k, P);
      // dd_sub and dd_add with Pd.lo a zero
      if (any(exact)) {
        put(lane_dd_of_int(W), eh, el, packed);
        put(dd_mul(DdT<Vd>{Vd(k.den2), zero}, band_add_zero_lo(Pd, dd_neg(dnR))), th, tl, packed);
        at[packed / L] = i, packed += L;
      }
      if (!all(exact)) put(band_add_zero_lo(Pd, dnR), bh, bl, i);
      put(dd_mul(mults, R), ah, al, i);
    });
    band_div_cells<true>(eh, el, th, tl, t1, t2, t3, packed, [&](int64_t j, DdT<Vd> e) {  // W whole
      const int64_t i = at[j / L];
      const auto exact = percentb_exact(k, lane_tick<Vd>(pnew + i));
      if (all(exact)) return put(e, bh, bl, i);
      const DdT<Vd> f = get(bh, bl, i);
      put(DdT<Vd>{select(exact, e.hi, f.hi), select(exact, e.lo, f.lo)}, bh, bl, i);
    });
    band_div_cells(bh, bl, ah, al, t1, t2, t3, count, [&](int64_t i, DdT<Vd> q) {
      const auto flat = (Vd::load(vv + i) <= zero) | (Vd(k.mults.hi) == zero);
      percentb_pick(flat, percentb_exact(k, lane_tick<Vd>(pnew + i)), Vd::load(wv + i), q).store(o + i);
    });
  }
}

template <uint8_t PercentB>
using BbwSlots = TaRecordSlots<TaStepRecord<BbwState, bbw_init<PercentB>, bbw_update>, 1>;

// A whole series on the window mean straight from its tick column: the window's offset sums in
// int64 (exact while n^2 R^2 and n (|first tick| + R) stay below 2^62, R the series' range,
// which bounds every offset from the first tick), a block of bars' sums first, then each bar's
// output from the same exact S, V and P the stream forms. Declined for moving average middles
// and wider series (the record's batch takes them). warm >= 0: the outputs finished as the frame
// finishes them (NaN on the first warm bars, every NaN the canonical one); with check_ticks the
// extremes' pass is the tick check.
template <uint8_t PercentB>
int32_t bbw_mean_series(const TaColumns* c, const TaParams* p, int64_t nbar, int64_t warm, bool check_ticks) noexcept {
  const int64_t* x = c->x0;
  double* o = c->out[0];
  if (x == nullptr || o == nullptr || nbar < 1 || ta_param_int(p, 3) != 0) return kTaFinalDeclined;
  BbwState s;
  std::memset(static_cast<void*>(&s), 0, sizeof s);
  s.period = ta_period(p);
  s.nbdevup = ta_param_dd(p, 1);
  s.nbdevdn = ta_param_dd(p, 2);
  s.nbdevdn_num = p->numerator[2];
  s.nbdevdn_den = p->denominator[2];
  s.is_percentb = PercentB;
  const int64_t n = s.period;
  int64_t lo_x, hi_x;
  ta_series_extremes(x, nbar, &lo_x, &hi_x);
  if (check_ticks && (ta_tick_out_of_range(lo_x) | ta_tick_out_of_range(hi_x)) != 0) return kTaFinalBadTick;
  const int64_t R = hi_x - lo_x, anchor = x[0];
  constexpr i128 k62 = i128(1) << 62;
  if (n < 1 || R >= (INT64_C(1) << 31) || i128(n) * n * R * R >= k62 || i128(n) * (abs64(anchor) + R) >= k62)
    return kTaFinalDeclined;
  ta_zero_further_outputs(c, 1, nbar);
  const int64_t num = s.nbdevdn_num, den = s.nbdevdn_den;
  const i128 nr2 = i128(n) * n * R * R;
  constexpr i128 k53 = (i128(1) << 53) - 1;
  const bool lanes = pivot_window_fits_lanes(n, lo_x, hi_x, anchor) &&
                     (!PercentB || (den >= 1 && den <= 1048575 && abs64(num) < (INT64_C(1) << 26) &&
                                    i128(den) * den * nr2 <= k53 && i128(num) * num * nr2 <= k53));
  BbwLanes k{static_cast<double>(n), static_cast<double>(den) * static_cast<double>(den),
                   static_cast<double>(num) * static_cast<double>(num), dd_add(s.nbdevup, s.nbdevdn), s.nbdevdn,
                   num > 0, num < 0, false, false};
  const DoubleDouble mults = k.mults;
  k.width_known = mults.hi == 0.0 || mults.hi >= 0x1p-900 || mults.hi <= -0x1p-900;
  const auto moderate = [](double m) { return m == 0.0 || (std::fabs(m) >= 0x1p-300 && std::fabs(m) <= 0x1p300); };
  k.short_steps = moderate(mults.hi) && moderate(s.nbdevdn.hi);
  const double na = static_cast<double>(n * anchor), nd = static_cast<double>(n);
  constexpr int64_t kBlock = 128, L = kr::KR_NS::kLanes;  // bbw_lanes_passes' block
  alignas(64) int64_t dsum[kBlock], psum[kBlock], pnew[kBlock];
  int64_t sum = 0, squares = 0;
  const int64_t nan_bars = warm > n - 1 ? warm : n - 1;
  for (int64_t b0 = 0; b0 < nbar; b0 += kBlock) {
    const int64_t m = nbar - b0 < kBlock ? nbar - b0 : kBlock;
    pivot_window_block(x, n, b0, m, &sum, &squares, dsum, psum);
    int64_t i = n - 1 - b0 > 0 ? n - 1 - b0 : 0;  // the first bar of the block with a full window
    for (int64_t q = 0; q < i && q < m; ++q) o[b0 + q] = kNaN;
    if (lanes) {
      for (int64_t j = i; j < m; ++j) pnew[j] = n * (x[b0 + j] - anchor) - dsum[j];
      if (k.short_steps) {
        const int64_t count = (m - i) - (m - i) % L;
        bbw_lanes_passes<PercentB>(k, dsum + i, psum + i, pnew + i, na, count, o + b0 + i);
        i += count;
      }
      for (; i + L <= m; i += L) {
        const Vd D = lane_tick<Vd>(dsum + i);
        bbw_lanes<PercentB>(k, D + Vd(na), Vd(nd) * lane_tick<Vd>(psum + i) - D * D, lane_tick<Vd>(pnew + i)).store(o + b0 + i);
      }
    }
    for (; i < m; ++i) {
      const int64_t D = dsum[i];
      o[b0 + i] = bbw_on_mean(&s, D + n * anchor, n * psum[i] - D * D, n * (x[b0 + i] - anchor) - D);
    }
    if (warm >= 0) {
      for (int64_t q = 0; q < m; ++q) o[b0 + q] = b0 + q < nan_bars || o[b0 + q] != o[b0 + q] ? kNaN : o[b0 + q];
    }
  }
  return kTaFinalDone;
}

template <uint8_t PercentB>
bool bbw_batch(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar) noexcept {
  return bbw_mean_series<PercentB>(c, p, nbar, -1, false) == kTaFinalDone || BbwSlots<PercentB>::batch(c, p, scale, nbar);
}
template <uint8_t PercentB>
int32_t bbw_final(const TaColumns* c, const TaParams* p, int64_t, int64_t nbar, int64_t warm, bool check_ticks) noexcept {
  return bbw_mean_series<PercentB>(c, p, nbar, warm < 0 ? 0 : warm, check_ticks);
}

const TaSlotRow kSlots[] = {
    {"BBW", ta_with_batch_final(ta_slots_with_batch(BbwSlots<0>::slots(bands_lookback), bbw_batch<0>), bbw_final<0>)},
    {"PERCENTB",
     ta_with_batch_final(ta_slots_with_batch(BbwSlots<1>::slots(bands_lookback), bbw_batch<1>), bbw_final<1>)},
};
}  // namespace
KR_TA_REGISTER_SLOTS(kSlots)
}  // namespace kr::ta::KR_NS
