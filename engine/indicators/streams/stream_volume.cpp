// Volume streams: on-balance volume (kind 14) and the volume-weighted average price (kind 15).
#include "indicators/streams/stream_kinds.h"
#include "indicators/streams/stream_math.h"

namespace krind::KR_NS {

// Turns ticks and volumes into on-balance volume, or into a volume-weighted average price over the
// last w bars or one session. Both keep integer totals and convert to double only when a value is
// written. Neither setup clears counts or sums, so the updates rely on zeroed records.
void init_obv(IndicatorStreamState* s) { (void)s; }

void update_obv(IndicatorStreamState* s, const StreamBar& b, double* out) {
  auto* r = static_cast<ObvStreamSeries*>(s->series);
  const int64_t n = s->nseries;
  for (int64_t i = 0; i < n; ++i) {
    ObvStreamSeries& q = r[i];
    const int64_t c = b.close[i], v = b.volume[i];
    if (q.count == 0) {
      q.obv = v;
    } else if (q.prev_close < c) {
      q.obv = wadd(q.obv, v);
    } else if (q.prev_close > c) {
      q.obv = wsub(q.obv, v);
    }
    q.prev_close = c;
    q.count = q.count + 1;
    out[i] = static_cast<double>(q.obv);
  }
}

void init_vwap(IndicatorStreamState* s) {
  auto* r = static_cast<VwapStreamSeries*>(s->series);
  auto* vol = static_cast<int64_t*>(s->store1);
  auto* pv = static_cast<i128*>(s->store2);
  const int32_t w = s->ip[0];
  for (int64_t i = 0; i < s->nseries; ++i) {
    r[i].w = w;
    if (w >= 1) {
      r[i].volume_ring = {vol + i * w, w, 0};
      r[i].pv_ring = {pv + i * w, w, 0};
    }
  }
}

void update_vwap(IndicatorStreamState* s, const StreamBar& b, double* out) {
  auto* r = static_cast<VwapStreamSeries*>(s->series);
  const int64_t n = s->nseries;
  // The typical price stays a sum of three prices, and the 3 goes into the divisor: high 12, low 9
  // and close 10 give 31 over 3 without an early rounding.
  const int64_t m = b.y != nullptr ? 1 : 3;
  const i128 scale_m = static_cast<i128>(s->scale) * m;
  for (int64_t i = 0; i < n; ++i) {
    VwapStreamSeries& q = r[i];
    const int64_t v = b.volume[i];
    const int64_t p = b.y != nullptr ? b.y[i] : wadd(wadd(b.high[i], b.low[i]), b.close[i]);
    const i128 pv = mul128(p, v);
    if (q.w >= 1) {
      const int64_t old_v = ring_push(q.volume_ring, v);
      const i128 old_pv = ring_push(q.pv_ring, pv);
      // The replaced entries count only once the rings are full; before that they are unwritten
      // storage.
      if (q.count >= q.w) {
        q.pv_sum = wadd(q.pv_sum, wsub(pv, old_pv));
        q.volume_sum = wadd(q.volume_sum, wsub(v, old_v));
      } else {
        q.pv_sum = wadd(q.pv_sum, pv);
        q.volume_sum = wadd(q.volume_sum, v);
      }
      q.count = q.count + 1;
      if (q.count < q.w) {
        out[i] = kNaN;
        continue;
      }
    } else if (q.has_key && q.key == b.key) {
      // has_key separates the very first bar from a session whose key happens to be 0.
      q.pv_sum = wadd(q.pv_sum, pv);
      q.volume_sum = wadd(q.volume_sum, v);
    } else {
      q.has_key = 1;
      q.key = b.key;
      q.pv_sum = pv;
      q.volume_sum = v;
    }
    // A window or session without positive volume has no average.
    out[i] = q.volume_sum <= 0 ? kNaN : kr::exact_ratio_to_double(q.pv_sum, wmul(static_cast<i128>(q.volume_sum), scale_m));
  }
}

}  // namespace krind::KR_NS
