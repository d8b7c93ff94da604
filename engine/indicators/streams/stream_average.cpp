// Simple, exponential and weighted moving-average streams (kinds 1, 2, 3).
#include "indicators/streams/stream_kinds.h"
#include "indicators/streams/stream_math.h"

namespace krind::KR_NS {

void init_sma(IndicatorStreamState* s) { init_window_rings<SmaStreamSeries>(s); }

void update_sma(IndicatorStreamState* s, const StreamBar& b, double* out) {
  auto* r = static_cast<SmaStreamSeries*>(s->series);
  const int64_t n = s->nseries;
  const int64_t scale = s->scale;
  for (int64_t i = 0; i < n; ++i) {
    SmaStreamSeries& q = r[i];
    const int64_t x = b.close[i];
    // The ring and the sum hold offsets from the first close, so the anchor must stay fixed once
    // it is set.
    if (q.count == 0) q.anchor = x;
    const int64_t d = wsub(x, q.anchor);
    // Until the ring is full, old comes from uninitialised storage, so it is used only once count
    // has reached w.
    const int64_t old = ring_push(q.ring, d);
    // The net change keeps the running sum in range even for the largest windows and ticks.
    q.sum = q.count >= q.w ? wadd(q.sum, wsub(d, old)) : wadd(q.sum, d);
    q.count = q.count + 1;
    if (q.count < q.w) {
      out[i] = kNaN;
      continue;
    }
    // Adds the anchor back w times. With w 3, scale 100 and closes 100, 101, 103 the sum is 4,
    // giving (4 + 300) / 300, about 1.0133.
    const i128 num = static_cast<i128>(q.sum) + mul128(q.w, q.anchor);
    out[i] = kr::exact_ratio_to_double(num, mul128(q.w, scale));
  }
}

void init_ema(IndicatorStreamState* s) {
  auto* r = static_cast<EmaStreamSeries*>(s->series);
  const int32_t w = s->ip[0];
  const kr::DoubleDouble alpha = quotient(2.0, static_cast<double>(w) + 1.0);
  const kr::DoubleDouble beta = quotient(static_cast<double>(w) - 1.0, static_cast<double>(w) + 1.0);
  // The counters, seed sums and values are not set here: the records arrive zero-filled.
  for (int64_t i = 0; i < s->nseries; ++i) {
    r[i].alpha = alpha;
    r[i].beta = beta;
    r[i].w = w;
  }
}

void update_ema(IndicatorStreamState* s, const StreamBar& b, double* out) {
  auto* r = static_cast<EmaStreamSeries*>(s->series);
  const int64_t n = s->nseries;
  const kr::DoubleDouble rs = s->inverse_scale;
  for (int64_t i = 0; i < n; ++i) {
    EmaStreamSeries& q = r[i];
    const double x = static_cast<double>(b.close[i]);
    // The first w bars only add up, and the w-th sets the value to their plain mean. With w 3,
    // closes 10, 11, 12 seed 11, and a close of 14 then gives 0.5 x 14 + 0.5 x 11 = 12.5 ticks.
    if (q.count < q.w) {
      q.seed_sum = q.seed_sum + x;
      q.count = q.count + 1;
      if (q.count < q.w) {
        out[i] = kNaN;
        continue;
      }
      q.value = dd_div_d(kr::DoubleDouble{q.seed_sum, 0.0}, static_cast<double>(q.w));
    } else {
      q.count = q.count + 1;
      const kr::DoubleDouble p = dd_mul_d(q.alpha, x);
      const kr::DoubleDouble v = dd_mul(q.beta, q.value);
      q.value = dd_add(p, v);
    }
    out[i] = to_price(q.value, rs);
  }
}

void init_wma(IndicatorStreamState* s) { init_window_rings<WmaStreamSeries>(s); }

void update_wma(IndicatorStreamState* s, const StreamBar& b, double* out) {
  auto* r = static_cast<WmaStreamSeries*>(s->series);
  const int64_t n = s->nseries;
  const int64_t scale = s->scale;
  for (int64_t i = 0; i < n; ++i) {
    WmaStreamSeries& q = r[i];
    const int64_t x = b.close[i];
    if (q.count == 0) q.anchor = x;
    const int64_t d = wsub(x, q.anchor);
    const int64_t old = ring_push(q.ring, d);
    const int64_t c = q.count;
    if (c >= q.w) {
      // Subtracting the old sum lowers every weight by one and drops the oldest entry, whose
      // weight was 1, so wsum must change before sum. With w 3, offsets 0, 1, 3 give wsum 11 and
      // sum 4; a new offset 5 gives 11 - 4 + 15 = 22.
      q.wsum = wadd(wsub(q.wsum, static_cast<i128>(q.sum)), mul128(q.w, d));
      q.sum = wadd(q.sum, wsub(d, old));
    } else {
      q.wsum = wadd(q.wsum, mul128(c + 1, d));
      q.sum = wadd(q.sum, d);
    }
    q.count = c + 1;
    if (q.count < q.w) {
      out[i] = kNaN;
      continue;
    }
    // The weights 1 to w add up to t, 6 for w 3, so the anchor goes back in t times.
    const int64_t t = static_cast<int64_t>(q.w) * (q.w + 1) / 2;
    out[i] = kr::exact_ratio_to_double(wadd(q.wsum, mul128(q.anchor, t)), mul128(scale, t));
  }
}

}  // namespace krind::KR_NS
