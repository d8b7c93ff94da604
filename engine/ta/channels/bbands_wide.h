// The wide stream of BBANDS on the window mean (matype 0): BbandsState for every series of a
// stream, transposed into columns of one block (ta_wide.h): each series' anchor, offsets ring
// and exact moments; the ring row, the push count and the band constants shared. The outputs
// are mean_bands', several series per vector where every series of a lane takes its fast form.
// Included by bbands.cpp after the record, whose helpers it calls.
#pragma once

#include "ta/include/ta_wide.h"

namespace kr::ta::KR_NS {
namespace {

struct BbandsWide {
  TaWideHead head;
  TaWideRing ring;  // the window's offsets
  int32_t period;
  DoubleDouble nbdevup, nbdevdn;
  TickScale scale;
  MeanBands mean;
  int64_t anchor, sums, squares, sd, qd;  // offsets of the columns

  // A moving-average middle keeps a state of its own per series: the per-series slots.
  static bool fits(const TaParams* p) noexcept { return ta_param_int(p, 0) == 1 || ta_param_int(p, 3) == 0; }

  static BbandsWide* make(const TaParams* p, int64_t s, int64_t n) noexcept {
    const int32_t period = ta_param_int(p, 0);
    TaWideLayout l = ta_wide_layout<BbandsWide>();
    const int64_t anchor = l.take<int64_t>(n), sums = l.take<i128>(n), squares = l.take<i128>(n);
    const int64_t sd = l.take<double>(n), qd = l.take<double>(n);
    const TaWideRing ring = TaWideRing::take(l, period, n);
    BbandsWide* w = ta_wide_alloc<BbandsWide>(l, n);
    if (w == nullptr) return nullptr;
    w->ring = ring;
    w->period = period;
    w->nbdevup = channels_param_dd(p, 1);
    w->nbdevdn = channels_param_dd(p, 2);
    tick_scale_init(&w->scale, s);
    w->mean = mean_bands_of(s, period, w->nbdevup, w->nbdevdn);
    w->anchor = anchor, w->sums = sums, w->squares = squares, w->sd = sd, w->qd = qd;
    return w;
  }

  static void update(BbandsWide* w, const TaBinding* b, double* out) noexcept {
    const int64_t n = w->head.nseries;
    const int64_t* x = b->x0;
    int64_t* anchor = ta_wide_at<int64_t>(w, w->anchor);
    i128* sum = ta_wide_at<i128>(w, w->sums);
    i128* squares = ta_wide_at<i128>(w, w->squares);
    int64_t* slot = w->ring.current(w, n);
    if (w->ring.pushed == 0) {
      for (int64_t i = 0; i < n; ++i) anchor[i] = x[i];  // the first offsets are 0
    } else if (!w->ring.full()) {
      for (int64_t i = 0; i < n; ++i) {
        const int64_t d = x[i] - anchor[i];
        slot[i] = d;
        sum[i] += d;
        squares[i] += i128(d) * d;
      }
    } else {
      for (int64_t i = 0; i < n; ++i) {
        const int64_t d = x[i] - anchor[i], e = slot[i];
        slot[i] = d;
        sum[i] += d;
        squares[i] += i128(d) * d;
        sum[i] -= e;
        squares[i] -= i128(e) * e;
      }
    }
    w->ring.advance();
    double* up = out;
    double* mid = out + n;
    double* lo = out + 2 * n;
    if (w->ring.pushed < w->period) {
      for (int64_t i = 0; i < 3 * n; ++i) out[i] = kNaN;
      return;
    }
    // S and n^2 times the variance per series (deviation_numerator's modular form); -1 in qd
    // marks a series outside mean_bands' fast form (Q itself is never negative).
    const int64_t period = w->period;
    double* sd = ta_wide_at<double>(w, w->sd);
    double* qd = ta_wide_at<double>(w, w->qd);
    auto moments = [&](int64_t i, i128* S, i128* Q) {
      *S = sum[i] + i128(period) * anchor[i];
      *Q = static_cast<i128>(static_cast<u128>(i128(period)) * static_cast<u128>(squares[i]) -
                             static_cast<u128>(sum[i]) * static_cast<u128>(sum[i]));
    };
    const bool fast_scale = w->mean.sn < 0x1p53;
    for (int64_t i = 0; i < n; ++i) {
      i128 S, Q;
      moments(i, &S, &Q);
      const bool f = fast_scale && S >= -kExact53 && S <= kExact53 && Q <= kExact53;
      sd[i] = f ? static_cast<double>(static_cast<int64_t>(S)) : 0.0;
      qd[i] = f ? static_cast<double>(static_cast<int64_t>(Q)) : -1.0;
    }
    auto one = [&](int64_t i) {
      i128 S, Q;
      moments(i, &S, &Q);
      double v[3];
      mean_bands(w->mean, w->scale, w->period, w->nbdevup, w->nbdevdn, S, Q, v);
      up[i] = v[0], mid[i] = v[1], lo[i] = v[2];
    };
    int64_t i = 0;
    for (; i + kLanes <= n; i += kLanes) {
      bool fast = true;
      for (int j = 0; j < kLanes; ++j) fast &= qd[i + j] >= 0.0;
      if (!fast) {
        for (int j = 0; j < kLanes; ++j) one(i + j);
        continue;
      }
      Vd u, v, l;
      mean_bands_fast<Vd>(w->mean, Vd::load(sd + i), Vd::load(qd + i), &u, &v, &l);
      u.store(up + i), v.store(mid + i), l.store(lo + i);
    }
    for (; i < n; ++i) one(i);
  }
};

}  // namespace
}  // namespace kr::ta::KR_NS
