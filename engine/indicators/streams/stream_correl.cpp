// Rolling correlation and beta of two series (kind 16), from exact integer window sums.
#include "indicators/streams/stream_kinds.h"
#include "indicators/streams/stream_math.h"

namespace krind::KR_NS {

void init_correl(IndicatorStreamState* s) {
  auto* r = static_cast<CorrelStreamSeries*>(s->series);
  auto* xs = static_cast<int64_t*>(s->store1);
  auto* ys = static_cast<int64_t*>(s->store2);
  const int32_t w = s->ip[0];
  for (int64_t i = 0; i < s->nseries; ++i) {
    // Series i owns slots [i w, (i + 1) w) of both stores, and its two rings advance together.
    r[i].x_ring = {xs + i * w, w, 0};
    r[i].y_ring = {ys + i * w, w, 0};
    r[i].w = w;
  }
}

void update_correl(IndicatorStreamState* s, const StreamBar& b, double* out) {
  auto* r = static_cast<CorrelStreamSeries*>(s->series);
  const int64_t n = s->nseries;
  for (int64_t i = 0; i < n; ++i) {
    CorrelStreamSeries& q = r[i];
    const int64_t x = b.close[i], y = b.y[i];
    // Shifting either series leaves covariance and variance unchanged, so the anchors cancel below
    // and are not added back.
    if (q.count == 0) {
      q.x_anchor = x;
      q.y_anchor = y;
    }
    const int64_t dx = wsub(x, q.x_anchor), dy = wsub(y, q.y_anchor);
    const int64_t ox = ring_push(q.x_ring, dx), oy = ring_push(q.y_ring, dy);
    if (q.count >= q.w) {
      q.sum_x = wadd(q.sum_x, wsub(dx, ox));
      q.sum_y = wadd(q.sum_y, wsub(dy, oy));
      q.sum_xx = wadd(q.sum_xx, wsub(mul128(dx, dx), mul128(ox, ox)));
      q.sum_yy = wadd(q.sum_yy, wsub(mul128(dy, dy), mul128(oy, oy)));
      q.sum_xy = wadd(q.sum_xy, wsub(mul128(dx, dy), mul128(ox, oy)));
    } else {
      q.sum_x = wadd(q.sum_x, dx);
      q.sum_y = wadd(q.sum_y, dy);
      q.sum_xx = wadd(q.sum_xx, mul128(dx, dx));
      q.sum_yy = wadd(q.sum_yy, mul128(dy, dy));
      q.sum_xy = wadd(q.sum_xy, mul128(dx, dy));
    }
    q.count = q.count + 1;
    if (q.count < q.w) {
      out[i] = kNaN;
      out[n + i] = kNaN;
      continue;
    }
    const i128 w = q.w;
    // These are w^2 times the covariance and the variances. With w 3, x 10, 11, 13 and y 20, 22,
    // 24 give cxy 18, dxx 14 and dyy 24: correlation 18 / sqrt(336), about 0.982, and beta 18 / 24
    // = 0.75.
    const i128 cxy = wsub(wmul(w, q.sum_xy), mul128(q.sum_x, q.sum_y));
    const i128 dxx = wsub(wmul(w, q.sum_xx), mul128(q.sum_x, q.sum_x));
    const i128 dyy = wsub(wmul(w, q.sum_yy), mul128(q.sum_y, q.sum_y));
    // A flat window gives 0, and sums wrapped by out-of-range ticks can turn negative; neither may
    // reach the root or the division.
    if (dxx > 0 && dyy > 0) {
      const kr::DoubleDouble X = kr::dd_from_int128(dxx), Y = kr::dd_from_int128(dyy);
      // sqrt(Dx Dy) as a kr::DoubleDouble: the product, its root and one correction.
      const double p = Y.hi * X.hi;
      // e collects the rounding error of p and then the two cross terms; the product of the low
      // parts is dropped.
      double e = std::fma(Y.hi, X.hi, -p);
      e = std::fma(Y.lo, X.hi, e);
      e = std::fma(Y.hi, X.lo, e);
      const double P = p + e;
      const double Pl = e - (P - p);
      const double rt = std::sqrt(P);
      const double t = rt * rt;
      // One Newton step: what rt squared misses of P + Pl, divided by 2 rt.
      const double m = (Pl + ((P - t) - std::fma(rt, rt, -t))) / (rt + rt);
      const double sh = rt + m;
      const kr::DoubleDouble S{sh, m - (sh - rt)};
      out[i] = dd_div(kr::dd_from_int128(cxy), S).hi;
    } else {
      out[i] = kNaN;
    }
    // Beta divides by the variance of y alone, so a flat close gives 0 here while its correlation
    // is NaN.
    out[n + i] = dyy > 0 ? kr::exact_ratio_to_double(cxy, dyy) : kNaN;
  }
}

}  // namespace krind::KR_NS
