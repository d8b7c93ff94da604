// Close-to-close realized volatility (kind 17): a fixed-point sum of squared log returns.
#include "indicators/series/exact_log.h"
#include "indicators/streams/stream_kinds.h"
#include "indicators/streams/stream_math.h"

namespace krind::KR_NS {

void init_rv_close(IndicatorStreamState* s) {
  init_window_rings<RvCloseStreamSeries>(s);
  auto* r = static_cast<RvCloseStreamSeries*>(s->series);
  const kr::DoubleDouble inv_w = quotient(1.0, static_cast<double>(s->ip[0]));
  for (int64_t i = 0; i < s->nseries; ++i) r[i].inv_w = inv_w;
}

void update_rv_close(IndicatorStreamState* s, const StreamBar& b, double* out) {
  auto* r = static_cast<RvCloseStreamSeries*>(s->series);
  const int64_t n = s->nseries;
  const double annual = s->dp[0];
  for (int64_t i = 0; i < n; ++i) {
    RvCloseStreamSeries& q = r[i];
    const int64_t x = b.close[i];
    const int64_t t = q.count;
    q.count = t + 1;
    if (t == 0) {
      q.prev_close = x;
      out[i] = kNaN;
      continue;
    }
    u128 f = 0;
    if (x <= 0 || q.prev_close <= 0) {
      // No logarithm of a non-positive close: the windows holding this return have no value.
      q.undefined_until = t + q.w;
    } else if (x != q.prev_close) {
      const double rho = log_ratio(x, q.prev_close);
      f = static_cast<u128>(fixed_image(rho * rho));
    }
    q.prev_close = x;
    const u128 g = ring_push(q.ring, f);
    q.sum_sq = t > q.w ? q.sum_sq + (f - g) : q.sum_sq + f;
    if (t < q.w || t < q.undefined_until) {
      out[i] = kNaN;
      continue;
    }
    const kr::DoubleDouble v = kr::dd_from_int128(static_cast<i128>(q.sum_sq));
    const kr::DoubleDouble w = q.inv_w;
    const double p = w.hi * v.hi;
    double e = std::fma(w.hi, v.hi, -p);
    e = std::fma(w.lo, v.hi, e);
    e = std::fma(w.hi, v.lo, e);
    const double mean = p + e;
    // The factor is the caller's double: a NaN result (negative or NaN factor) is canonical.
    out[i] = kr::canonical(std::sqrt((mean * 0x1p-100) * annual));
  }
}

}  // namespace krind::KR_NS
