// Rolling-moment streams: rolling variance (kind 4), Bollinger bands (5), z-score (6).
#include "indicators/streams/stream_kinds.h"
#include "indicators/streams/stream_math.h"
#include "numerics/sqrt_ratio.h"

namespace krind::KR_NS {

void init_moments(IndicatorStreamState* s) { init_window_rings<MomentStreamSeries>(s); }

void update_moments(IndicatorStreamState* s, const StreamBar& b, double* out) {
  auto* r = static_cast<MomentStreamSeries*>(s->series);
  const int64_t n = s->nseries;
  const int32_t kind = s->kind;
  const int64_t scale = s->scale;
  // The window and divisors are the same for every series, so they are formed once outside the
  // loop.
  const int64_t w = s->ip[0];
  const i128 mean_div = mul128(w, scale);
  const i128 scale2 = mul128(scale, scale);
  // Kind 4's divisor w (w - ddof) scale^2 (ddof 0 or 1, w - ddof >= 1); kind 5's w^2 scale^2.
  const i128 var_div = kind == kStreamRollingVar ? wmul(mul128(w, w - s->ip[1]), scale2) : wmul(mul128(w, w), scale2);
  const double d0 = s->dp[0], d1 = s->dp[1];
  for (int64_t i = 0; i < n; ++i) {
    MomentStreamSeries& q = r[i];
    const int64_t x = b.close[i];
    if (q.count == 0) q.anchor = x;
    const int64_t d = wsub(x, q.anchor);
    const int64_t old = ring_push(q.ring, d);
    if (q.count >= q.w) {
      q.sum = wadd(q.sum, wsub(d, old));
      q.sqsum = wadd(q.sqsum, wsub(mul128(d, d), mul128(old, old)));
    } else {
      q.sum = wadd(q.sum, d);
      q.sqsum = wadd(q.sqsum, mul128(d, d));
    }
    q.count = q.count + 1;
    if (q.count < q.w) {
      out[i] = kNaN;
      // The z-score has a single output, so its buffer must not be written past the first n
      // values.
      if (kind != kStreamZscore) {
        out[n + i] = kNaN;
        out[2 * n + i] = kNaN;
      }
      continue;
    }
    const i128 sum = q.sum;
    // w^2 times the population variance, with the anchor cancelled. With w 3, closes 10, 11, 13
    // give offsets 0, 1, 3, sum 4 and sqsum 10, so disp is 30 - 16 = 14; at scale 1 and ddof 1 the
    // variance is 14 / 6, about 2.33.
    const i128 disp = wsub(wmul(static_cast<i128>(w), q.sqsum), wmul(sum, sum));
    if (kind == kStreamZscore) {
      // A flat window would divide 0 by 0; it is reported as 0 instead.
      if (disp == 0) {
        out[i] = 0.0;
      } else {
        // Both parts carry the same factor w, and scale cancels. In the same window this is (3 x 3
        // - 4) / sqrt(14), about 1.336.
        const double z = kr::exact_ratio_to_double(wsub(mul128(w, d), sum), 1);
        out[i] = z / kr::sqrt_ratio_to_double(disp, 1);
      }
      continue;
    }
    // Unlike disp, the mean depends on the anchor, so it is added back w times.
    const double mean = kr::exact_ratio_to_double(wadd(sum, mul128(w, q.anchor)), mean_div);
    if (kind == kStreamRollingVar) {
      out[i] = mean;
      out[n + i] = disp == 0 ? 0.0 : kr::exact_ratio_to_double(disp, var_div);
      out[2 * n + i] = kr::sqrt_ratio_to_double(disp, var_div);
    } else {
      // Uses the population divisor w^2 scale^2. The first multiplier sets the upper band and the
      // second the lower one.
      const double sd = kr::sqrt_ratio_to_double(disp, var_div);
      // The multipliers are the caller's doubles: a NaN among them is written canonical.
      out[i] = kr::canonical(std::fma(d0, sd, mean));
      out[n + i] = mean;
      out[2 * n + i] = kr::canonical(std::fma(sd, -d1, mean));
    }
  }
}

}  // namespace krind::KR_NS
