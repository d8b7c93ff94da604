// Job kind 16: rolling correlation of x and y and the least-squares slope of x on y over w bars,
// from exact window sums of the offsets from the first ticks. The correlation is evaluated in
// double-double and rounded once; the slope is the correctly rounded quotient.
#include <cmath>
#include <cstdint>
#include <vector>

#include "indicators/exact.h"
#include "indicators/fin_div.h"
#include "indicators/job.h"
#include "indicators/series/kernel_common.h"

namespace krind::KR_NS {

namespace {

// The correlation's double-double arithmetic is the kdd_ steps of indicators/dd.h, over doubles
// or lanes (each lane computes what the scalar step computes).
using kr::KR_NS::Vd;

inline double c_sqrt(double a) { return std::sqrt(a); }
inline Vd c_sqrt(Vd a) { return kr::KR_NS::sqrt(a); }

// A 128-bit integer as a double-double: its magnitude's 43-bit limbs converted exactly and joined
// by two-sums; the sign is applied to both parts.
inline DoubleDouble to_dd(__int128 v) {
  const u128 m = v < 0 ? static_cast<u128>(0) - static_cast<u128>(v) : static_cast<u128>(v);
  const DoubleDouble r = exact_detail::u128_to_dd(m);
  return v < 0 ? dd_neg(r) : r;
}

// Cxy / sqrt(Vx Vy) in double-double, rounded once.
template <class T>
inline T correlation(DoubleDoubleT<T> c, DoubleDoubleT<T> vx, DoubleDoubleT<T> vy) {
  const DoubleDoubleT<T> P = kdd_mul(vx, vy);
  const T s = c_sqrt(P.hi);
  const T d = -dd_fma(s, s, -P.hi);  // P.hi - s*s, exact
  const T corr = (P.lo + d) / (T(2.0) * s);
  const DoubleDoubleT<T> R = fast_two_sum(s, corr);
  return kdd_round(kdd_div(c, R));
}

// Correlations of a block of exact window quantities, across the lanes; NaN where a variance is
// not positive.
void correlation_block(const double* C, const double* X, const double* Y, int64_t cnt, double* out) {
  const Vd zero(0.0);
  for (int64_t j = 0; j < cnt; j += KR_LANES) {
    const int m = cnt - j < KR_LANES ? static_cast<int>(cnt - j) : KR_LANES;
    const Vd c = Vd::load_partial(C + j, m, 0.0), x = Vd::load_partial(X + j, m, 1.0),
             y = Vd::load_partial(Y + j, m, 1.0);
    const Vd r = correlation<Vd>({c, zero}, {x, zero}, {y, zero});
    select((x <= zero) | (y <= zero), kr::KR_NS::canonical_nan(), r).store_partial(out + j, m);
  }
}

inline uint64_t max_offset(const int64_t* p, int64_t n) {
  const uint64_t p0 = static_cast<uint64_t>(p[0]);
  uint64_t m = 0;
  for (int64_t t = 0; t < n; ++t) {
    const uint64_t a = tick_mag(static_cast<int64_t>(static_cast<uint64_t>(p[t]) - p0));  // wrapping
    m = a > m ? a : m;
  }
  return m;
}

constexpr int64_t kBlock = 1024;

// Slopes C / V of a block, correctly rounded, NaN where V <= 0: one division per bar with the
// final-division setting on; with it off, the bar's reciprocal with fma corrections and the
// exact quotient for the bars near a rounding boundary.
void slope_block(const double* C, const double* V, int64_t cnt, double* out, int32_t fin) {
  using kr::KR_NS::Md;
  const Vd zero(0.0);
  for (int64_t j = 0; j < cnt; j += KR_LANES) {
    const int m = cnt - j < KR_LANES ? static_cast<int>(cnt - j) : KR_LANES;
    const Vd c = Vd::load_partial(C + j, m, 0.0), v = Vd::load_partial(V + j, m, 1.0);
    const Md bad = v <= zero;
    Vd q;
    unsigned near = 0;
    if (fin != 0) {
      q = c / v;
    } else {
      Md nm;
      q = fin_div_recip(c, v, Vd(1.0) / v, &nm);
      near = kr::KR_NS::bits(andnot(bad, nm)) & kr::KR_NS::bits(kr::KR_NS::mask_first(m));
    }
    select(bad, kr::KR_NS::canonical_nan(), q).store_partial(out + j, m);
    while (near != 0) {
      const int l = __builtin_ctz(near);
      near &= near - 1;
      out[j + l] = exact_ratio_to_double(static_cast<__int128>(static_cast<int64_t>(C[j + l])),
                                         static_cast<__int128>(static_cast<int64_t>(V[j + l])));
    }
  }
}

}  // namespace

void correl_kernel(const Job* job, int64_t first, int64_t end) {
  const int64_t n = job->nbar;
  if (n <= 0 || first >= end) return;
  const int64_t w = job->w[0];
  std::vector<int64_t> rx, ry;
  std::vector<double> area(3 * kBlock);
  double* const aC = area.data();
  double* const aX = aC + kBlock;
  double* const aY = aX + kBlock;
  const double wd = static_cast<double>(w);
  const int32_t fin = final_division_setting();
  for (int64_t s = first; s < end; ++s) {
    const int64_t* x = job->x + s * n;
    const int64_t* y = job->y_shared ? job->y : job->y + s * n;
    if (job->error) {
      if (max_mag(x, n) >= kTickBound || max_mag(y, n) >= kTickBound) {
        *job->error = 1;
        continue;
      }
    }
    double* o0 = series_out(job->out[0], s, n);
    double* o1 = series_out(job->out[1], s, n);
    const int64_t x0 = x[0], y0 = y[0];
    const double a = static_cast<double>(max_offset(x, n)) * wd;
    const double b = static_cast<double>(max_offset(y, n)) * wd;
    const bool wide = a * a >= 0x1p51 || b * b >= 0x1p51 || a * b >= 0x1p51;
    if (!wide) {
      int64_t Sx = 0, Sy = 0, Sxx = 0, Syy = 0, Sxy = 0;
      const int64_t warm = w - 1 < n ? w - 1 : n;
      for (int64_t t = 0; t < warm; ++t) {
        if (o0) o0[t] = kr::kNaN;
        if (o1) o1[t] = kr::kNaN;
        const int64_t dx = wsub(x[t], x0), dy = wsub(y[t], y0);
        Sx += dx;
        Sy += dy;
        Sxx += dx * dx;
        Syy += dy * dy;
        Sxy += dx * dy;
      }
      for (int64_t b0 = warm; b0 < n; b0 += kBlock) {
        const int64_t cnt = n - b0 < kBlock ? n - b0 : kBlock;
        for (int64_t j = 0; j < cnt; ++j) {
          const int64_t t = b0 + j;
          const int64_t dx = wsub(x[t], x0), dy = wsub(y[t], y0);
          Sx += dx;
          Sy += dy;
          Sxx += dx * dx;
          Syy += dy * dy;
          Sxy += dx * dy;
          if (t >= w) {
            const int64_t ox = wsub(x[t - w], x0), oy = wsub(y[t - w], y0);
            Sx -= ox;
            Sy -= oy;
            Sxx -= ox * ox;
            Syy -= oy * oy;
            Sxy -= ox * oy;
          }
          aC[j] = static_cast<double>(w * Sxy - Sx * Sy);
          aX[j] = static_cast<double>(w * Sxx - Sx * Sx);
          aY[j] = static_cast<double>(w * Syy - Sy * Sy);
        }
        if (o0) correlation_block(aC, aX, aY, cnt, o0 + b0);
        if (o1) slope_block(aC, aY, cnt, o1 + b0, fin);
      }
      continue;
    }
    // Wide path: 128-bit sums of squares and products, the leaving offsets from rings.
    if (rx.empty()) {
      rx.assign(static_cast<size_t>(w), 0);
      ry.assign(static_cast<size_t>(w), 0);
    }
    // Wrapping 128-bit sums: exact for ticks within the limits.
    u128 Sx = 0, Sy = 0, Sxx = 0, Syy = 0, Sxy = 0;
    int64_t pos = 0;
    auto sq = [](int64_t a, int64_t b) { return static_cast<u128>(static_cast<__int128>(a) * b); };
    for (int64_t t = 0; t < n; ++t) {
      const int64_t dx = wsub(x[t], x0), dy = wsub(y[t], y0);
      const int64_t ox = rx[pos], oy = ry[pos];
      rx[pos] = dx;
      ry[pos] = dy;
      pos = pos + 1 == w ? 0 : pos + 1;
      Sx += static_cast<u128>(static_cast<__int128>(dx));
      Sy += static_cast<u128>(static_cast<__int128>(dy));
      Sxx += sq(dx, dx);
      Syy += sq(dy, dy);
      Sxy += sq(dx, dy);
      if (t >= w) {
        Sx -= static_cast<u128>(static_cast<__int128>(ox));
        Sy -= static_cast<u128>(static_cast<__int128>(oy));
        Sxx -= sq(ox, ox);
        Syy -= sq(oy, oy);
        Sxy -= sq(ox, oy);
      }
      if (t < w - 1) {
        if (o0) o0[t] = kr::kNaN;
        if (o1) o1[t] = kr::kNaN;
        continue;
      }
      const u128 uw = static_cast<u128>(w);
      const __int128 C = static_cast<__int128>(uw * Sxy - Sx * Sy);
      const __int128 VX = static_cast<__int128>(uw * Sxx - Sx * Sx);
      const __int128 VY = static_cast<__int128>(uw * Syy - Sy * Sy);
      if (o0) o0[t] = VX <= 0 || VY <= 0 ? kr::kNaN : correlation<double>(to_dd(C), to_dd(VX), to_dd(VY));
      if (o1) o1[t] = VY <= 0 ? kr::kNaN : exact_ratio_to_double(C, VY);
    }
  }
}

}  // namespace krind::KR_NS
