// KURTOSIS: exact deviations from the window mean (times n), their powers summed in
// DoubleDouble over the whole window every bar.
#include "numerics/double_double.h"
#include "ta/include/ta_lane_div.h"
#include "ta/include/ta_lanes.h"
#include "ta/include/ta_record_helpers.h"
#include "ta/include/ta_x0_record.h"

namespace kr::ta::KR_NS {
namespace {

struct KurtosisState {
  TickRing ring;  // raw ticks
  int64_t sum;
  int32_t period;
  template <class F>
  static void members(KurtosisState& a, const KurtosisState& b, F&& f) {
    f(a.ring, b.ring);
  }
};

KR_DD_INLINE DoubleDouble dd_square(DoubleDouble v) {
  const double h = v.hi * v.hi;
  const double e = std::fma(v.hi, v.hi, -h);
  return ddc::fast_two_sum(h, (v.hi * v.lo) * 2.0 + e);
}

// The excess kurtosis from the window's sums Q2 of squared and Q4 of fourth powers of n times
// the deviations; T is double or the lane type, each lane doing the double case's operations.
template <class T>
KR_DD_INLINE T kurtosis_of(DdT<T> Q2, DdT<T> Q4, int32_t n) {
  using namespace krind::KR_NS;
  const double nn = static_cast<double>(n);
  const DdT<T> ratio = dd_div(dd_mul_d(Q4, T((1.0 + nn) * nn)), dd_mul(Q2, Q2));
  const DdT<T> e = two_sum(ratio.hi, T(-(3.0 * (nn - 1.0))));
  const DdT<T> r = fast_two_sum(e.hi, e.lo + ratio.lo);
  const DdT<T> t = dd_mul_d(r, T(nn - 1.0));
  const DdT<T> u = dd_div(t, DdT<T>{T((nn - 2.0) * (nn - 3.0)), T(0.0)});
  return lane_select(Q2.hi == T(0.0), T(kNaN), u.hi + u.lo);
}

// kurtosis_of<Vd> over cells [0, c) (c a multiple of the lanes, at most 256), in
// passes: the ratio's terms, its quotient (lane_dd_div_cells), the correction, the second
// quotient, the choice. Each lane takes kurtosis_of's steps in their order; the shorter chains
// let many cells' divisions overlap. q2 and q4 are overwritten.
KR_DD_INLINE void kurtosis_cells(double* q2h, double* q2l, double* q4h, double* q4l, int32_t n, double* o, int64_t c) {
  using namespace krind::KR_NS;
  constexpr int64_t L = kr::KR_NS::kLanes;
  alignas(64) double zh[256], t1[256], t2[256], t3[256], k[256];
  const double nn = static_cast<double>(n);
  const Vd a((1.0 + nn) * nn), b(-(3.0 * (nn - 1.0))), m(nn - 1.0);
  for (int64_t i = 0; i < c; i += L) {
    const DdT<Vd> Q2{Vd::load(q2h + i), Vd::load(q2l + i)}, Q4{Vd::load(q4h + i), Vd::load(q4l + i)};
    Q2.hi.store(zh + i);
    const DdT<Vd> num = dd_mul_d(Q4, a), den = dd_mul(Q2, Q2);
    num.hi.store(q4h + i), num.lo.store(q4l + i), den.hi.store(q2h + i), den.lo.store(q2l + i);
  }
  lane_dd_div_cells(q4h, q4l, q2h, q2l, q4h, q4l, t1, t2, t3, c);
  for (int64_t i = 0; i < c; i += L) {
    const DdT<Vd> ratio{Vd::load(q4h + i), Vd::load(q4l + i)};
    const DdT<Vd> e = two_sum(ratio.hi, b);
    const DdT<Vd> r = fast_two_sum(e.hi, e.lo + ratio.lo);
    const DdT<Vd> t = dd_mul_d(r, m);
    t.hi.store(q4h + i), t.lo.store(q4l + i);
  }
  // The second quotient's divisor (n - 2)(n - 3) is one whole double for every cell: from
  // n = 4 on it is positive, and dd_div_double_lanes takes dd_div's steps by (d, +0) in its
  // shorter form (the same bits while the quotients are finite; the cells whose Q2 is 0, where
  // they may not be, are NaN whatever their quotient).
  const double d = (nn - 2.0) * (nn - 3.0);
  if (n >= 4) {
    int64_t i = 0;
    for (; i + 4 * L <= c; i += 4 * L) {
      DdT<Vd> x[4], q[4];
      for (int j = 0; j < 4; ++j) x[j] = {Vd::load(q4h + i + j * L), Vd::load(q4l + i + j * L)};
      dd_div_double_lanes<4, Vd>(x, Vd(d), q);
      for (int j = 0; j < 4; ++j) q[j].hi.store(q4h + i + j * L), q[j].lo.store(q4l + i + j * L);
    }
    for (; i < c; i += L) {
      DdT<Vd> x{Vd::load(q4h + i), Vd::load(q4l + i)}, q;
      dd_div_double_lanes<1, Vd>(&x, Vd(d), &q);
      q.hi.store(q4h + i), q.lo.store(q4l + i);
    }
  } else {
    for (int64_t i = 0; i < c; i += L) Vd(d).store(k + i);
    lane_dd_div_cells(q4h, q4l, k, nullptr, q4h, q4l, t1, t2, t3, c);
  }
  for (int64_t i = 0; i < c; i += L)
    lane_select(Vd::load(zh + i) == Vd(0.0), Vd(kNaN), Vd::load(q4h + i) + Vd::load(q4l + i)).store(o + i);
}

double kurtosis_update(KurtosisState* s, int64_t x) noexcept {
  const bool full = ta_ring_full(s->ring);
  const int64_t evicted = ta_ring_push(&s->ring, x);
  s->sum += full ? x - evicted : x;
  if (s->ring.count < s->ring.capacity) return kNaN;
  const int32_t n = s->period;
  DoubleDouble Q2{0.0, 0.0}, Q4{0.0, 0.0};
  const int64_t* data = s->ring.slots.data;
  const int32_t cap = s->ring.capacity;
  for (int32_t i = 0, k = s->ring.head; i < n; ++i) {
    const DoubleDouble v = dd_from_int128(i128(n) * data[k] - s->sum);
    const DoubleDouble q = dd_square(v);
    Q2 = dd_add(Q2, q);
    Q4 = dd_add(Q4, dd_square(q));
    k = k + 1 == cap ? 0 : k + 1;
  }
  return kurtosis_of<double>({Q2.hi, Q2.lo}, {Q4.hi, Q4.lo}, n);
}

bool kurtosis_init(KurtosisState* s, const TaParams* p, int64_t) noexcept {
  s->period = ta_period(p);
  return tick_ring_init(&s->ring, s->period);
}

using KurtosisRecord = TaX0Record<KurtosisState, kurtosis_init, kurtosis_update>;

// The window sums of G groups of kLanes consecutive bars, the newest at `at`, from the offsets
// d (exact doubles) and each bar's offset sum: every lane forms n d - sum exactly (both below
// 2^53 in magnitude), which is the DoubleDouble v of the stream with v.lo a zero of v's sign,
// and adds q = v^2 and q^2 oldest first as the stream does; the groups' chains side by side.
template <int G>
KR_DD_INLINE void kurtosis_lanes(const double* d, const double* sums, int64_t at, int32_t n, DdT<Vd>* Q2, DdT<Vd>* Q4) {
  using krind::KR_NS::dd_add;
  using krind::KR_NS::fast_two_sum;
  constexpr int L = kr::KR_NS::kLanes;
  const Vd nn(static_cast<double>(n)), zero(0.0), negzero(-0.0);
  Vd S[G];
  for (int g = 0; g < G; ++g) S[g] = Vd::load(sums + g * L), Q2[g] = Q4[g] = DdT<Vd>{zero, zero};
  const auto square = [](Vd hi, Vd lo) {
    const Vd h = hi * hi;
    const Vd e = fma(hi, hi, -h);
    return fast_two_sum(h, (hi * lo) * Vd(2.0) + e);
  };
  for (int64_t i = at - n + 1; i <= at; ++i)
    for (int g = 0; g < G; ++g) {
      const Vd a = nn * Vd::load(d + i + g * L) - S[g];
      const DdT<Vd> q = square(a, select(a < zero, negzero, zero));
      Q2[g] = dd_add(Q2[g], q);
      Q4[g] = dd_add(Q4[g], square(q.hi, q.lo));
    }
}

// The window's sums from exact running power sums, for a series whose range R keeps (n R)^2 up
// to 2^53 and n (n R)^4 below 2^103. The stream's terms v = n x - sum (|v| <= n R) give
// q = v^2 exactly as (v^2, +0), a double, and q^2 = v^4 exactly as (RN(v^4), v^4 - RN(v^4));
// its DoubleDouble sums of these non-negative integer terms stay exact: with every partial sum
// below 2^104 the parts are integers, the low parts' sum and the carried errors stay below 2^53
// (exact), and each fast two-sum is error-free, so Q2 and Q4 are the integers
// n (n P2 - D^2) and n^4 P4 - 4 n^3 D P3 + 6 n^2 D^2 P2 - 3 n D^4 (D, Pk the sums of the
// offsets' powers), normalized as dd_from_int128 forms them. No step meets a -0 (the terms and
// partial sums are non-negative and every zero arises as a difference of equal values), so a
// zero low part is +0 in both.
bool kurtosis_running(const TaColumns* c, int32_t n, int64_t nbar) noexcept {
  using kr::KR_NS::Vi;
  using kr::KR_NS::to_double;
  const int64_t* x = c->x0;
  double* o = c->out[0];
  ta_zero_further_outputs(c, 1, nbar);
  constexpr int64_t kBlock = 256, L = kr::KR_NS::kLanes;
  alignas(64) double w2[kBlock];
  alignas(64) int64_t q4h[kBlock], q4l[kBlock];  // Q4's upper and lower 64 bits
  alignas(64) double c2h[kBlock], c2l[kBlock], c4h[kBlock], c4l[kBlock];  // the two sums' DoubleDoubles
  const int64_t anchor = x[0];
  // Sizes: offsets below 2^27, so their squares, p2, n p2, D^2 (n R and (n R)^2 <= 2^53),
  // 6 n p2, 3 D^2 and 4 n^2 D (below 2^57 while n (n R)^4 < 2^103) are int64; the products
  // of two int64 are single widening multiplications.
  const int64_t n1 = n, n3 = n1 * n1 * n1, four_n2 = 4 * n1 * n1;
  int64_t D = 0, p2 = 0;
  i128 p3 = 0, p4 = 0;
  const Vd nd(static_cast<double>(n));
  for (int64_t b0 = 0; b0 < nbar; b0 += kBlock) {
    const int64_t m = nbar - b0 < kBlock ? nbar - b0 : kBlock;
    for (int64_t i = 0; i < m; ++i) {
      const int64_t t = b0 + i, d = x[t] - anchor, e = t >= n ? x[t - n] - anchor : 0;
      const int64_t d2 = d * d, e2 = e * e;
      D += d - e, p2 += d2 - e2, p3 += i128(d2) * d - i128(e2) * e, p4 += i128(d2) * d2 - i128(e2) * e2;
      const int64_t DD = D * D;
      // Q2 = n (n p2 - D^2) and Q4 = n (n^3 p4 - 4 n^2 D p3 + 6 n p2 D^2 - 3 D^4), the
      // window's sums of the deviations' squares and fourth powers.
      w2[i] = static_cast<double>(n1 * p2 - DD);
      const i128 q4 = n1 * (n3 * p4 - (four_n2 * D) * p3 + i128(6 * n1 * p2) * DD - i128(3 * DD) * DD);
      const u128 u = static_cast<u128>(q4);
      q4h[i] = static_cast<int64_t>(static_cast<uint64_t>(u >> 64)), q4l[i] = static_cast<int64_t>(static_cast<uint64_t>(u));
    }
    int64_t i = n - 1 - b0 > 0 ? n - 1 - b0 : 0;  // the first bar of the block with a full window
    for (int64_t q = 0; q < i && q < m; ++q) o[b0 + q] = kNaN;
    // The DoubleDoubles of the two sums as dd_from_int128 forms them, both non-negative and
    // below 2^106, so exact and normalized: Q2 as the exact product of n and n p2 - D^2 (both
    // exact doubles), Q4 from its three 43-bit pieces, each exact as a double, summed in its
    // order.
    const Vi mask((INT64_C(1) << 43) - 1);
    const int64_t i0 = i;
    for (; i + L <= m; i += L) {
      const DdT<Vd> Q2 = krind::KR_NS::two_prod(nd, Vd::load(w2 + i));
      const Vi hi = Vi::load(q4h + i), lo = Vi::load(q4l + i);
      const Vd top = to_double(kr::KR_NS::shr<22>(hi)) * Vd(0x1p86);
      const Vd mid = to_double((kr::KR_NS::shl<21>(hi) | kr::KR_NS::shr<43>(lo)) & mask) * Vd(0x1p43);
      const Vd low = to_double(lo & mask);
      const DdT<Vd> s1 = krind::KR_NS::two_sum(top, mid);
      const DdT<Vd> s2 = krind::KR_NS::two_sum(s1.hi, low);
      const DdT<Vd> Q4 = krind::KR_NS::fast_two_sum(s2.hi, s1.lo + s2.lo);
      Q2.hi.store(c2h + i), Q2.lo.store(c2l + i), Q4.hi.store(c4h + i), Q4.lo.store(c4l + i);
    }
    kurtosis_cells(c2h + i0, c2l + i0, c4h + i0, c4l + i0, n, o + b0 + i0, i - i0);
    for (; i < m; ++i) {
      const DoubleDouble Q2 = dd_from_int128(i128(n1) * static_cast<int64_t>(w2[i]));
      const DoubleDouble Q4 = dd_from_int128(static_cast<i128>((u128(static_cast<uint64_t>(q4h[i])) << 64) | static_cast<uint64_t>(q4l[i])));
      o[b0 + i] = kurtosis_of<double>({Q2.hi, Q2.lo}, {Q4.hi, Q4.lo}, n);
    }
  }
  return true;
}

// A whole series for windows up to 1024 whose deviations n d - sum stay below 2^53 (n R < 2^53,
// R the series' range, bounds them): offsets of a block of bars (with the n - 1 before it) and
// their window sums, then the window sums of several bars per vector.
void kurtosis_windows(const TaColumns* c, int32_t n, int64_t nbar) noexcept {
  const int64_t* x = c->x0;
  ta_zero_further_outputs(c, 1, nbar);
  constexpr int64_t kBlock = 256, kKeep = 1024;
  constexpr int G = 2, kStep = G * kr::KR_NS::kLanes;
  alignas(64) double d[kKeep + kBlock], sums[kBlock];
  const int64_t anchor = x[0];
  int64_t sum = 0;
  double* o = c->out[0];
  for (int64_t b0 = 0; b0 < nbar; b0 += kBlock) {
    const int64_t m = nbar - b0 < kBlock ? nbar - b0 : kBlock;
    if (b0 > 0) std::memmove(d, d + kBlock, sizeof(double) * kKeep);
    for (int64_t i = 0; i < m; ++i) {
      const int64_t t = b0 + i;
      sum += (x[t] - anchor) - (t >= n ? x[t - n] - anchor : 0);
      d[kKeep + i] = static_cast<double>(x[t] - anchor);
      sums[i] = static_cast<double>(sum);
    }
    int64_t i = n - 1 - b0 > 0 ? n - 1 - b0 : 0;  // the first bar of the block with a full window
    for (int64_t q = 0; q < i && q < m; ++q) o[b0 + q] = kNaN;
    for (; i + kStep <= m; i += kStep) {
      DdT<Vd> Q2[G], Q4[G];
      kurtosis_lanes<G>(d, sums + i, kKeep + i, n, Q2, Q4);
      for (int g = 0; g < G; ++g) kurtosis_of<Vd>(Q2[g], Q4[g], n).store(o + b0 + i + g * kr::KR_NS::kLanes);
    }
    for (; i < m; ++i) {
      // One bar as the stream forms it.
      DoubleDouble Q2{0.0, 0.0}, Q4{0.0, 0.0};
      for (int64_t j = kKeep + i - n + 1; j <= kKeep + i; ++j) {
        const DoubleDouble v = dd_from_int128(i128(n) * static_cast<int64_t>(d[j]) - static_cast<int64_t>(sums[i]));
        const DoubleDouble q = dd_square(v);
        Q2 = dd_add(Q2, q);
        Q4 = dd_add(Q4, dd_square(q));
      }
      o[b0 + i] = kurtosis_of<double>({Q2.hi, Q2.lo}, {Q4.hi, Q4.lo}, n);
    }
  }
}

// A whole series by the running sums where they fit, else by the windows re-added for n <= 1024
// and n R < 2^53; other series are declined (false). warm >= 0: the output finished as the frame finishes it, NaN
// on the first warm bars (every other NaN written is the canonical one). With check_ticks, the
// extremes' pass is the tick check (*bad_tick on a tick of 2^46 or more).
bool kurtosis_columns(const TaColumns* c, const TaParams* p, int64_t nbar, int64_t warm, bool check_ticks,
                      bool* bad_tick) noexcept {
  const int64_t* x = c->x0;
  const int32_t n = ta_period(p);
  if (x == nullptr || nbar < 1 || c->out[0] == nullptr) return false;
  int64_t lo_x, hi_x;
  ta_series_extremes(x, nbar, &lo_x, &hi_x);
  if (check_ticks && (ta_tick_out_of_range(lo_x) | ta_tick_out_of_range(hi_x)) != 0) {
    *bad_tick = true;
    return false;
  }
  const i128 nr = i128(n) * (hi_x - lo_x);
  if (hi_x - lo_x < (INT64_C(1) << 27) && nr * nr <= (i128(1) << 53) && n * (nr * nr) * (nr * nr) < (i128(1) << 103)) {
    kurtosis_running(c, n, nbar);
  } else {
    if (n > 1024 || i128(n) * (hi_x - lo_x) >= (i128(1) << 53)) return false;
    kurtosis_windows(c, n, nbar);
  }
  // Past the window's fill only when the caller's warm-up is longer than the lookback.
  for (int64_t t = n - 1; t < warm && t < nbar; ++t) c->out[0][t] = kNaN;
  return true;
}

bool kurtosis_batch(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar) noexcept {
  bool bad = false;
  return kurtosis_columns(c, p, nbar, -1, false, &bad) || KurtosisRecord::batch(c, p, scale, nbar);
}

int32_t kurtosis_final(const TaColumns* c, const TaParams* p, int64_t, int64_t nbar, int64_t warm,
                       bool check_ticks) noexcept {
  bool bad = false;
  if (kurtosis_columns(c, p, nbar, warm, check_ticks, &bad)) return kTaFinalDone;
  return bad ? kTaFinalBadTick : kTaFinalDeclined;
}

const TaSlotRow kSlots[] = {
    {"KURTOSIS", ta_with_batch_final(ta_slots_with_batch(KurtosisRecord::slots(ta_lookback_period_minus_1), kurtosis_batch),
                                     kurtosis_final)},
};
}  // namespace
KR_TA_REGISTER_SLOTS(kSlots)
}  // namespace kr::ta::KR_NS
