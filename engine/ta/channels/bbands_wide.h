// The wide stream of BBANDS on the window mean (matype 0): BbandsState for every series of a
// stream in one block (ta_wide.h): each series' anchor and exact moments, the offsets ring
// (a row per bar); the ring row, the push count and the band constants shared. The outputs
// are mean_bands', several series per vector where every series of a lane takes its fast form.
// Included by bbands.cpp after the record, whose helpers it calls.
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

  // A moving-average middle keeps a state of its own per series: the per-series slots.
  static bool fits(const TaParams* p) noexcept { return ta_param_int(p, 0) == 1 || ta_param_int(p, 3) == 0; }

  static BbandsWide* make(const TaParams* p, int64_t s, int64_t n) noexcept {
    const int32_t period = ta_param_int(p, 0);
    TaWideLayout l = ta_wide_layout<BbandsWide>();
    const int64_t series = l.take<BbandsSeries>(n), sd = l.take<double>(n), qd = l.take<double>(n);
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
    return w;
  }

  static void update(BbandsWide* w, const TaBinding* b, double* out) noexcept {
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
