// Kinds 4, 5 and 6: rolling mean, variance and standard deviation; Bollinger bands; rolling
// z-score. Every value comes from exact integer window moments: the mean and the variance are
// correctly rounded quotients, the standard deviation the correctly rounded root of the exact
// variance, the z-score the rounded numerator over the correctly rounded root of its radicand.
#include <cstdint>

#include "indicators/fin_div.h"
#include "indicators/kernels.h"
#include "indicators/tile.h"

namespace krind::KR_NS {

namespace {

// Slides a window over ticks shifted by the series' first tick, which keeps the integer sums small
// and leaves the variance unchanged. The kernel tries the 64-bit block path for each series and
// falls back to 128-bit sums when that path refuses. A block whose values fit 53 bits goes through
// the vector pass, which hands doubtful lanes to exact_bar; any other block uses exact_bar for
// every bar. Both routes must give the same bits, so a change to one formula has to be made in the
// other.
constexpr int64_t kBlock = 1024;
constexpr uint64_t kMaxTick = (UINT64_C(1) << 46) - 1;
constexpr int64_t kMax53 = (INT64_C(1) << 53) - 1;

struct Params {
  int32_t kind;
  int64_t w;
  double d0, d1;
  // Dm = w * scale and Dv = a * w * scale^2, where a is w, less w[1] for the rolling variance.
  // With w = 20, w[1] = 1 and scale = 100 they are 2000 and 3,800,000.
  i128 Dm, Dv;  // mean and variance denominators
};

struct Outs {
  double* o0;
  double* o1;
  double* o2;
};

inline double canon(double v) { return v != v ? kr::kNaN : v; }

// One bar by the exact definitions.
void exact_bar(const Params& p, const Outs& o, int64_t i, i128 sx, i128 V, i128 Z) {
  if (p.kind == kJobZscore) {
    // Window length and scale cancel, leaving (w * y - S1) / sqrt(V). A constant window has V = 0
    // and is defined as 0 instead of dividing by zero.
    o.o0[i] = V == 0 ? 0.0 : static_cast<double>(Z) / exact_sqrt_ratio_to_double(V, 1);
    return;
  }
  // The root is taken of the exact ratio, not of the rounded variance, which would round twice.
  const double sd = exact_sqrt_ratio_to_double(V, p.Dv);
  if (p.kind == kJobRollingVar) {
    if (o.o0) o.o0[i] = exact_ratio_to_double(sx, p.Dm);
    if (o.o1) o.o1[i] = exact_ratio_to_double(V, p.Dv);
    if (o.o2) o.o2[i] = sd;
    return;
  }
  const double mean = exact_ratio_to_double(sx, p.Dm);
  if (o.o0) o.o0[i] = canon(std::fma(p.d0, sd, mean));
  if (o.o1) o.o1[i] = mean;
  if (o.o2) o.o2[i] = canon(std::fma(-p.d1, sd, mean));
}

void nan_fill(const Outs& o, int64_t from, int64_t to) {
  double* const cols[3] = {o.o0, o.o1, o.o2};
  for (double* c : cols) {
    if (c == nullptr) continue;
    for (int64_t i = from; i < to; ++i) c[i] = kr::kNaN;
  }
}

// The hardware root s of a radicand adjusted by its residual c (radicand - s^2): kept, one unit
// up or down, or half a unit down below a power of two; *undecided marks lanes whose residual
// lies too close to the rounding boundary to decide without exact arithmetic.
inline Vd sqrt_adjust(Vd s, Vd c, Md nonzero, Md* undecided) {
  using kr::KR_NS::abs;
  // The floor keeps lane_ulp within its valid range when the root is 0.
  const Vd m = max(s, Vd(1e-300));
  const Vd u = lane_ulp(m);
  const Md p2 = lane_pow2(m);
  const Md neg = c < Vd(0.0);
  // Spacing halves below a power of two: under s = 1 the next double is 1 - 2^-53, so the rounding
  // boundary lies a quarter of u away, not half.
  const Vd h = select(p2 & neg, u * Vd(0.25), u * Vd(0.5));
  // Moving s by h changes its square by 2sh + h^2. T drops h^2, which is far smaller than the band
  // of T * 2^-30 around it.
  const Vd T = (Vd(2.0) * s) * h;
  const Vd ac = abs(c);
  const Vd band = T * Vd(0x1p-30);
  *undecided = ((T - band) < ac) & (ac < (T + band)) & nonzero;
  const Vd down = select(p2, s - u * Vd(0.5), s - u);
  const Vd moved = select(c > Vd(0.0), s + u, down);
  // A lane with radicand 0 comes out slightly negative here, since 0 < T fails; callers must
  // replace it with 0.
  return select(ac < T, s, moved);
}

inline void store_lanes(double* dst, Vd v, int m) {
  if (dst == nullptr) return;
  if (m == KR_LANES) {
    v.store(dst);
  } else {
    v.store_partial(dst, m);
  }
}

// Missing lanes are padded with 1.0, an ordinary nonzero value; their results are neither stored
// nor sent to exact_bar.
inline Vd load_lanes(const double* src, int m) {
  return m == KR_LANES ? Vd::load(src) : Vd::load_partial(src, m, 1.0);
}

// Floating pass over one block whose exact values fit 53 bits.
void float_pass(const Params& p, const Outs& o, int64_t i0, int64_t cnt, const double* sxd, const double* vd,
                const double* zd, const int64_t* sxi, const int64_t* vi, const int64_t* zi, int32_t fin,
                bool want_mean) {
  using kr::KR_NS::sqrt;
  const Vd zero(0.0);
  const double Dm = static_cast<double>(static_cast<int64_t>(p.Dm));
  const double Dv = static_cast<double>(static_cast<int64_t>(p.Dv));
  const Vd vDm(Dm), vDv(Dv), rDm(1.0 / Dm), rDv(1.0 / Dv);
  const Vd d0(p.d0), nd1(-p.d1);
  const Vd cnan = kr::KR_NS::canonical_nan();
  for (int64_t j = 0; j < cnt; j += KR_LANES) {
    const int m = cnt - j < KR_LANES ? static_cast<int>(cnt - j) : KR_LANES;
    const Vd V = load_lanes(vd + j, m);
    const Md nonzero = V != zero;
    Md undecided;
    if (p.kind == kJobZscore) {
      const Vd s = sqrt(V);
      const Vd pp = s * s;
      // The fma recovers the rounding error of s * s, so c is the residual of the true square, not
      // of the rounded one.
      const Vd c = (V - pp) - fma(s, s, -pp);
      const Vd root = sqrt_adjust(s, c, nonzero, &undecided);
      const Vd Z = load_lanes(zd + j, m);
      store_lanes(o.o0 + i0 + j, select(nonzero, Z / root, zero), m);
    } else {
      Md near_m = Md{}, near_v = Md{};
      const Vd sx = load_lanes(sxd + j, m);
      Vd mean = zero, v;
      if (fin != 0) {
        if (want_mean) mean = sx / vDm;
        v = V / vDv;
      } else {
        if (want_mean) mean = fin_div_recip(sx, vDm, rDm, &near_m);
        v = fin_div_recip(V, vDv, rDv, &near_v);
        if (!want_mean) near_m = kr::KR_NS::mask_first(0);
      }
      const Vd s = sqrt(v);
      const Vd pp = s * s;
      const Vd rho = fma(-v, vDv, V);
      // v is already rounded, so rho, the remainder of the division, is scaled by 1 / Dv and added
      // back. The residual then refers to the exact V / Dv.
      const Vd c = ((v - pp) - fma(s, s, -pp)) + rho * rDv;
      Vd sd = sqrt_adjust(s, c, nonzero, &undecided);
      sd = select(nonzero, sd, zero);
      // IEEE division is already correctly rounded; only reciprocal quotients can need the exact
      // redo.
      if (fin == 0) undecided = undecided | near_v | near_m;
      if (p.kind == kJobRollingVar) {
        if (o.o0) store_lanes(o.o0 + i0 + j, mean, m);
        if (o.o1) store_lanes(o.o1 + i0 + j, v, m);
        if (o.o2) store_lanes(o.o2 + i0 + j, sd, m);
      } else {
        if (o.o0) {
          const Vd up = fma(d0, sd, mean);
          store_lanes(o.o0 + i0 + j, select(isnan(up), cnan, up), m);
        }
        if (o.o1) store_lanes(o.o1 + i0 + j, mean, m);
        if (o.o2) {
          const Vd lo = fma(nd1, sd, mean);
          store_lanes(o.o2 + i0 + j, select(isnan(lo), cnan, lo), m);
        }
      }
    }
    unsigned b = kr::KR_NS::bits(undecided) & kr::KR_NS::bits(kr::KR_NS::mask_first(m));
    while (b != 0) {
      const int l = __builtin_ctz(b);
      b &= b - 1;
      exact_bar(p, o, i0 + j + l, sxi[j + l], vi[j + l], zi[j + l]);
    }
  }
}

// The block path of one series; false when the series is outside its bounds (nothing written).
bool rolling_moments_series(const Params& p, const int64_t* x, int64_t n, int64_t scale, int64_t ddof_a,
                            const Outs& o, double* scratch, const Job* job, int32_t fin) {
  const int64_t w = p.w;
  const int64_t x0 = x[0];
  uint64_t A = 0, B = 0;
  for (int64_t t = 0; t < n; ++t) {
    const uint64_t a = tick_magnitude(x[t]);
    const uint64_t b = tick_magnitude(tick_sub(x[t], x0));
    A = a > A ? a : A;
    B = b > B ? b : B;
  }
  // This test must precede any use of B, because tick_sub may have wrapped for huge ticks.
  // Returning true marks the series as finished, so the wide path does not run.
  if (A > kMaxTick) {
    raise_error(job);
    nan_fill(o, 0, n);
    return true;
  }
  const i128 w128 = w;
  // B * w < 2^31 keeps w * S2 and S1^2 below 2^62, so V fits int64; the other limits make the
  // window sum and both denominators exact as doubles. With w = 20, B = 100,000,000 passes (2.0e9)
  // and 110,000,000 does not (2.2e9).
  if (static_cast<i128>(B) * w128 >= (static_cast<i128>(1) << 31) ||
      static_cast<i128>(A) * w128 >= (static_cast<i128>(1) << 53) ||
      w128 * scale >= (static_cast<i128>(1) << 53) ||
      static_cast<i128>(ddof_a) * w128 * scale * scale >= (static_cast<i128>(1) << 53))
    return false;

  double* sxd = scratch;
  double* vd = scratch + kBlock;
  double* zd = scratch + 2 * kBlock;
  int64_t* sxi = reinterpret_cast<int64_t*>(scratch + 3 * kBlock);
  int64_t* vi = reinterpret_cast<int64_t*>(scratch + 4 * kBlock);
  int64_t* zi = reinterpret_cast<int64_t*>(scratch + 5 * kBlock);
  const bool want_mean = p.kind != kJobRollingVar || o.o0 != nullptr;

  int64_t S1 = 0, S2 = 0;
  // A series shorter than the window gets NaN throughout, and the block loop below does not start.
  const int64_t warm = n < w - 1 ? n : w - 1;
  nan_fill(o, 0, warm);
  for (int64_t i = 0; i < warm; ++i) {
    const int64_t y = x[i] - x0;
    S1 += y;
    S2 += y * y;
  }
  const int64_t base = w * x0;
  for (int64_t i0 = w - 1; i0 < n; i0 += kBlock) {
    const int64_t cnt = n - i0 < kBlock ? n - i0 : kBlock;
    bool wide = false;
    for (int64_t j = 0; j < cnt; ++j) {
      const int64_t i = i0 + j;
      const int64_t y = x[i] - x0;
      S1 += y;
      S2 += y * y;
      if (i >= w) {
        const int64_t yo = x[i - w] - x0;
        S1 -= yo;
        S2 -= yo * yo;
      }
      const int64_t sx = S1 + base;
      // For ticks 1, 2, 3 with w = 3, y is 0, 1, 2, so S1 = 3, S2 = 5, V = 15 - 9 = 6 and Z = 6 -
      // 3 = 3. At scale 1 the population variance is 6 / 9.
      const int64_t V = w * S2 - S1 * S1;
      const int64_t Z = w * y - S1;
      sxi[j] = sx;
      vi[j] = V;
      zi[j] = Z;
      sxd[j] = static_cast<double>(sx);
      vd[j] = static_cast<double>(V);
      zd[j] = static_cast<double>(Z);
      wide |= V > kMax53 || Z > kMax53 || Z < -kMax53;
    }
    // V may approach 2^62 while doubles hold every integer only up to 2^53, so one oversized value
    // sends the whole block to exact arithmetic.
    if (wide) {
      for (int64_t j = 0; j < cnt; ++j) exact_bar(p, o, i0 + j, sxi[j], vi[j], zi[j]);
    } else {
      float_pass(p, o, i0, cnt, sxd, vd, zd, sxi, vi, zi, fin, want_mean);
    }
  }
  return true;
}

// Series outside the block path's bounds: 128-bit moments, every bar by the exact definitions.
void wide_series(const Params& p, const int64_t* x, int64_t n, const Outs& o) {
  const int64_t w = p.w;
  const int64_t x0 = x[0];
  const i128 base = static_cast<i128>(w) * x0;
  int64_t S1 = 0;
  // Ticks up to 2^46 - 1 can differ by nearly 2^47, so a single square can reach about 2^94.
  i128 S2 = 0;
  for (int64_t i = 0; i < n; ++i) {
    const int64_t y = x[i] - x0;
    S1 += y;
    S2 += static_cast<i128>(y) * y;
    if (i >= w) {
      const int64_t yo = x[i - w] - x0;
      S1 -= yo;
      S2 -= static_cast<i128>(yo) * yo;
    }
    if (i < w - 1) {
      nan_fill(o, i, i + 1);
      continue;
    }
    const i128 V = static_cast<i128>(w) * S2 - static_cast<i128>(S1) * S1;
    const i128 Z = static_cast<i128>(w) * y - S1;
    exact_bar(p, o, i, static_cast<i128>(S1) + base, V, Z);
  }
}

}  // namespace

void rolling_moments_kernel(const Job* job, int64_t first, int64_t end) {
  const int64_t n = job->nbar;
  if (n <= 0 || first >= end) return;
  Params p;
  p.kind = job->kind;
  p.w = job->w[0];
  p.d0 = job->d[0];
  p.d1 = job->d[1];
  const int64_t scale = job->scale;
  const int64_t a = p.kind == kJobRollingVar ? p.w - job->w[1] : p.w;
  p.Dm = static_cast<i128>(p.w) * scale;
  p.Dv = static_cast<i128>(a) * p.w * scale * scale;
  const int32_t fin = final_division_setting();
  // One buffer of six 1024-entry arrays serves every series of this call in turn.
  KernelBuffer scratch(6 * kBlock * static_cast<int64_t>(sizeof(double)));
  for (int64_t s = first; s < end; ++s) {
    const int64_t off = s * n;
    const Outs o{job->out[0] ? job->out[0] + off : nullptr, job->out[1] ? job->out[1] + off : nullptr,
                 job->out[2] ? job->out[2] + off : nullptr};
    const int64_t* x = job->x + off;
    if (!rolling_moments_series(p, x, n, scale, a, o, scratch.as<double>(), job, fin)) wide_series(p, x, n, o);
  }
}

}  // namespace krind::KR_NS
