// The wide stream of BBANDS on the window mean (matype 0): BbandsState for every series of a
// stream in one block (ta_wide.h). While every series keeps to the bounds that let doubles hold
// its window moments exactly, the sums are doubles and a bar runs several series per vector;
// from the first bar that passes them, the exact 128-bit sums of BbandsState (each series'
// anchor and moments side by side), several series per vector where a lane's series all take
// mean_bands' fast form. The ring (a row per bar), the push count and the band constants are
// shared. Included by bbands.cpp after the record, whose helpers it calls.
#pragma once

#include "ta/include/ta_wide.h"

namespace kr::ta::KR_NS {
namespace {

// One series' exact moments and anchor side by side: an update reads and writes them together.
struct BbandsSeries {
  i128 sum;      // of the window's offsets
  i128 squares;  // of their squares
  int64_t anchor;
  int64_t unused;
};

struct BbandsWide {
  TaWideHead head;
  TaWideRing ring;  // the window's offsets
  int32_t period;
  DoubleDouble nbdevup, nbdevdn;
  TickScale scale;
  MeanBands mean;
  int64_t series, sd, qd;  // offsets of the columns
  // While exact128 is 0 the stream keeps its sums in doubles (update_doubles): the anchors,
  // n times the anchors, the offset sums and square sums, and the ring's offsets as doubles.
  int64_t anchors, scaled_anchors, dsums, dsquares;
  int64_t offset_limit, anchor_limit;
  uint8_t exact128;

  // kNaN while filling; then finite values: Q >= 0 is exact (no root of a negative), the one
  // 0 / 0 of a zero root is selected away in mean_bands_refine, and nothing overflows (|S| and
  // the root below 2^64, multipliers below 2^63, 1 / (scale n) at most 1).
  static constexpr bool kCanonical = true;

  // A moving-average middle keeps a state of its own per series: the per-series slots.
  static bool fits(const TaParams* p) noexcept { return ta_param_int(p, 0) == 1 || ta_param_int(p, 3) == 0; }

  static BbandsWide* make(const TaParams* p, int64_t s, int64_t n) noexcept {
    const int32_t period = ta_param_int(p, 0);
    TaWideLayout l = ta_wide_layout<BbandsWide>();
    const int64_t series = l.take<BbandsSeries>(n), sd = l.take<double>(n), qd = l.take<double>(n);
    const int64_t anchors = l.take<int64_t>(n), scaled = l.take<double>(n), dsums = l.take<double>(n);
    const int64_t dsquares = l.take<double>(n);
    const TaWideRing ring = TaWideRing::take(l, period, n);
    BbandsWide* w = ta_wide_alloc<BbandsWide>(l, n);
    if (w == nullptr) return nullptr;
    w->ring = ring;
    w->period = period;
    w->nbdevup = channels_param_dd(p, 1);
    w->nbdevdn = channels_param_dd(p, 2);
    tick_scale_init(&w->scale, s);
    w->mean = mean_bands_of(s, period, w->nbdevup, w->nbdevdn);
    w->series = series, w->sd = sd, w->qd = qd;
    w->anchors = anchors, w->scaled_anchors = scaled, w->dsums = dsums, w->dsquares = dsquares;
    // 94906265^2 <= 2^53 - 1: n^2 offset_limit^2 stays below 2^53, as does n (offset_limit + |A|)
    // for every anchor A up to anchor_limit.
    w->offset_limit = 94906265 / period;
    w->anchor_limit = ((INT64_C(1) << 53) - 1) / period - w->offset_limit;
    w->exact128 = w->mean.sn < 0x1p53 ? 0 : 1;
    return w;
  }

  // The exact form and the move to it stay out of line, also for a lone series: inlined, their
  // 128-bit work would take the registers of the doubles' path, which then spills.
  static void update(BbandsWide* w, const TaBinding* b, double* out) noexcept {
    const int64_t n = w->head.nseries;  // read before any call that the compiler cannot see into
    if (w->exact128 == 0 && doubles_hold(w, b->x0)) {
      update_doubles(w, n, b->x0, out);
      return;
    }
    if (w->exact128 == 0) to_exact128(w);
    update_exact(w, b, out);
  }

  // Doubles hold every window moment exactly while each series' offsets stay within
  // offset_limit and its anchor A within anchor_limit: then the window's offset sum D is at most
  // n offset_limit, its square sum P at most n offset_limit^2, and n P, D^2, every d^2 - e^2 (at
  // most offset_limit^2) and S = D + n A are integers below 2^53, so every sum, product and
  // difference below is the exact integer, S and Q = n P - D^2 are those of update_exact, and
  // every bar takes mean_bands_fast there (scale n below 2^53). True when this bar keeps to them.
  static bool doubles_hold(BbandsWide* w, const int64_t* x) noexcept {
    const int64_t n = w->head.nseries;
    const int64_t* a = ta_wide_at<int64_t>(w, w->anchors);
    uint64_t bad = 0;
    if (w->ring.pushed == 0) {
      const uint64_t lim = static_cast<uint64_t>(w->anchor_limit);
      for (int64_t i = 0; i < n; ++i) bad |= static_cast<uint64_t>(x[i] + w->anchor_limit) > 2 * lim;
    } else {
      const uint64_t lim = static_cast<uint64_t>(w->offset_limit);
      for (int64_t i = 0; i < n; ++i) bad |= static_cast<uint64_t>(x[i] - a[i] + w->offset_limit) > 2 * lim;
    }
    return bad == 0;
  }

  // The doubles' state as update_exact's, exactly (every value an integer below 2^53), for good.
  [[gnu::noinline]] static void to_exact128(BbandsWide* w) noexcept {
    const int64_t n = w->head.nseries;
    BbandsSeries* ser = ta_wide_at<BbandsSeries>(w, w->series);
    const int64_t* a = ta_wide_at<int64_t>(w, w->anchors);
    const double* ds = ta_wide_at<double>(w, w->dsums);
    const double* dq = ta_wide_at<double>(w, w->dsquares);
    for (int64_t i = 0; i < n; ++i) {
      ser[i].sum = static_cast<int64_t>(ds[i]);
      ser[i].squares = static_cast<int64_t>(dq[i]);
      ser[i].anchor = a[i];
    }
    // The ring's cells from doubles back to int64, in place (through memcpy: one storage, two
    // types).
    char* cells = ta_wide_at<char>(w, w->ring.cells);
    for (int64_t j = 0; j < w->ring.capacity * n; ++j) {
      double v;
      std::memcpy(&v, cells + 8 * j, 8);
      const int64_t k = static_cast<int64_t>(v);
      std::memcpy(cells + 8 * j, &k, 8);
    }
    w->exact128 = 1;
  }

  // One bar of every series on the doubles (doubles_hold): several series per vector, the
  // ring's rows holding the offsets as doubles (the zeros of a fresh ring are 0.0 as well).
  static void update_doubles(BbandsWide* w, int64_t n, const int64_t* x, double* out) noexcept {
    int64_t* a = ta_wide_at<int64_t>(w, w->anchors);
    double* na = ta_wide_at<double>(w, w->scaled_anchors);
    double* ds = ta_wide_at<double>(w, w->dsums);
    double* dq = ta_wide_at<double>(w, w->dsquares);
    double* slot = reinterpret_cast<double*>(w->ring.current(w, n));
    const bool first = w->ring.pushed == 0, evict = w->ring.full();
    w->ring.advance();
    const bool ready = w->ring.pushed >= w->period;
    const int64_t period = w->period;
    if (first)
      for (int64_t i = 0; i < n; ++i) a[i] = x[i], na[i] = static_cast<double>(period * x[i]);
    const MeanBands k = w->mean;
    const auto step = [&](auto lane, int64_t i) {
      using T = decltype(lane);
      const T d = lane_tick<T>(x + i) - lane_tick<T>(a + i);
      const T e = evict ? lane_load<T>(slot + i) : T(0.0);
      lane_store(slot + i, d);
      const T s = lane_load<T>(ds + i) + (d - e), q = lane_load<T>(dq + i) + (d - e) * (d + e);
      lane_store(ds + i, s), lane_store(dq + i, q);
      if (ready) {
        T u, v, l;
        mean_bands_fast<T>(k, s + lane_load<T>(na + i), T(static_cast<double>(period)) * q - s * s, &u, &v, &l);
        lane_store(out + i, u), lane_store(out + n + i, v), lane_store(out + 2 * n + i, l);
      }
    };
    int64_t i = 0;
    for (; i + kLanes <= n; i += kLanes) step(Vd(0.0), i);
    for (; i < n; ++i) step(0.0, i);
    if (!ready)
      for (int64_t j = 0; j < 3 * n; ++j) out[j] = kNaN;
  }

  [[gnu::noinline]] static void update_exact(BbandsWide* w, const TaBinding* b, double* out) noexcept {
    const int64_t n = w->head.nseries;
    const int64_t* x = b->x0;
    BbandsSeries* ser = ta_wide_at<BbandsSeries>(w, w->series);
    int64_t* slot = w->ring.current(w, n);
    const bool first = w->ring.pushed == 0, evict = w->ring.full();
    w->ring.advance();
    double* up = out;
    double* mid = out + n;
    double* lo = out + 2 * n;
    if (w->ring.pushed < w->period) {
      if (first) {
        for (int64_t i = 0; i < n; ++i) ser[i].anchor = x[i];  // the first offsets are 0
      } else {
        for (int64_t i = 0; i < n; ++i) {
          const int64_t d = x[i] - ser[i].anchor;
          slot[i] = d;
          ser[i].sum += d;
          ser[i].squares += i128(d) * d;
        }
      }
      for (int64_t i = 0; i < 3 * n; ++i) out[i] = kNaN;
      return;
    }
    // The window's new offset d and the one it drops e (0 before the window is full, as is the
    // first bar's, whose row is never written before). In one pass: the sums (d^2 - e^2 as one
    // exact product), then S and n^2 times the variance (deviation_numerator's modular form);
    // -1 in qd marks a series outside mean_bands' fast form (Q itself is never negative).
    const int64_t period = w->period;
    double* sd = ta_wide_at<double>(w, w->sd);
    double* qd = ta_wide_at<double>(w, w->qd);
    auto moments = [&](int64_t i, i128* S, i128* Q) {
      const i128 v = ser[i].sum;
      *S = v + i128(period * ser[i].anchor);  // below 2^63: period below 2^17, |anchor| below 2^46
      *Q = static_cast<i128>(static_cast<u128>(static_cast<uint64_t>(period)) * static_cast<u128>(ser[i].squares) -
                             static_cast<u128>(v) * static_cast<u128>(v));
    };
    if (first)
      for (int64_t i = 0; i < n; ++i) ser[i].anchor = x[i];
    // Below 2^16 bars every window sum of offsets (each below 2^47) fits int64, and its square is
    // one 64-bit product.
    const auto pass = [&](auto evict_c, auto narrow_c) {
      constexpr bool kEvict = decltype(evict_c)::value, kNarrow = decltype(narrow_c)::value;
      const bool fast_scale = w->mean.sn < 0x1p53;
      for (int64_t i = 0; i < n; ++i) {
        BbandsSeries& m = ser[i];
        const int64_t a = m.anchor, d = x[i] - a, e = kEvict ? slot[i] : 0;
        slot[i] = d;
        const i128 v = m.sum + (d - e), q = m.squares + i128(d - e) * (d + e);
        m.sum = v, m.squares = q;
        const u128 vv = kNarrow ? static_cast<u128>(i128(static_cast<int64_t>(v)) * static_cast<int64_t>(v))
                                : static_cast<u128>(v) * static_cast<u128>(v);
        const i128 S = v + i128(period * a);
        const i128 Q = static_cast<i128>(static_cast<u128>(static_cast<uint64_t>(period)) * static_cast<u128>(q) - vv);
        // sd is read only where qd is not -1
        const bool f = fast_scale & (static_cast<u128>(S + kExact53) <= static_cast<u128>(2 * kExact53)) & (Q <= kExact53);
        sd[i] = static_cast<double>(static_cast<int64_t>(S));
        qd[i] = f ? static_cast<double>(static_cast<int64_t>(Q)) : -1.0;
      }
    };
    using Yes = std::true_type;
    using No = std::false_type;
    const bool narrow = period < 65536;
    if (evict)
      narrow ? pass(Yes{}, Yes{}) : pass(Yes{}, No{});
    else
      narrow ? pass(No{}, Yes{}) : pass(No{}, No{});
    // A local copy, which the output stores cannot alias: its values stay in registers.
    const MeanBands k = w->mean;
    auto one = [&](int64_t i) {
      i128 S, Q;
      moments(i, &S, &Q);
      double v[3];
      mean_bands(k, w->scale, w->period, w->nbdevup, w->nbdevdn, S, Q, v);
      up[i] = v[0], mid[i] = v[1], lo[i] = v[2];
    };
    int64_t i = 0;
    for (; i + kLanes <= n; i += kLanes) {
      const Vd q = Vd::load(qd + i);
      if (bits(q < Vd(0.0)) != 0) {
        for (int j = 0; j < kLanes; ++j) one(i + j);
        continue;
      }
      Vd u, v, l;
      mean_bands_fast<Vd>(k, Vd::load(sd + i), q, &u, &v, &l);
      u.store(up + i), v.store(mid + i), l.store(lo + i);
    }
    for (; i < n; ++i) one(i);
  }
};

}  // namespace
}  // namespace kr::ta::KR_NS
