// Kind 3: weighted moving average (weights 1 for the oldest bar up to w for the newest), the exact
// weighted sum divided by scale * w(w+1)/2 and rounded once.
#include <cstdint>

#include "indicators/fin_div.h"
#include "indicators/kernels.h"
#include "indicators/pair_steps.h"
#include "indicators/tile.h"

namespace krind::KR_NS {

namespace {
constexpr int64_t kBlock = 1024;
constexpr uint64_t kMaxTick = (UINT64_C(1) << 46) - 1;

// max |x[i]| and max |x[i] - x0| over n ticks from one scan of the extremes (block_max_mag's
// two values).
inline void block_mags(const int64_t* x, int64_t n, int64_t x0, uint64_t* m, uint64_t* r) {
  *m = *r = 0;
  if (n <= 0) return;
  int64_t lo, hi;
  block_minmax(x, n, &lo, &hi);
  const uint64_t a = tick_magnitude(lo), b = tick_magnitude(hi);
  const uint64_t c = tick_magnitude(tick_sub(lo, x0)), d = tick_magnitude(tick_sub(hi, x0));
  *m = a > b ? a : b;
  *r = c > d ? c : d;
}

// The narrow path's numerators of bars [j, cnt) of a block into nd, carrying T and S (the
// weighted and the plain window sums of the offsets x - x0): T += w (x[t] - x0) - S, then
// S += x[t] - x[t - w]. xn points at the block's first bar, xo w bars before it.
inline void narrow_numerators(const int64_t* xn, const int64_t* xo, int64_t j, int64_t cnt, int64_t x0, int64_t w,
                              int64_t b64, int64_t* T, int64_t* S, double* nd) {
  int64_t t64 = *T, s64 = *S;
  for (; j < cnt; ++j) {
    t64 += w * (xn[j] - x0) - s64;
    s64 += xn[j] - xo[j];
    nd[j] = static_cast<double>(t64 + b64);
  }
  *T = t64;
  *S = s64;
}

#if KR_LANES == 4
// Whole pairs of bars [j, cnt) of a block in one pass: the extremes of their ticks into *lo,
// *hi, and narrow_numerators' recurrences (the carries tc, sc as doubles) with each bar's output
// numerator / D. Returns the first bar not done. Two bars at a time the recurrences are lane
// prefix sums (S in int64, T in doubles), exact: with |x - x0| <= R and W R < 2^52 (W = w (w + 1) / 2 >= w),
// every offset, w x offset, change of S, S (<= w R), T (<= W R), term of T (<= 2 w R), partial
// sum of a pair's terms (a difference of two S or two T, <= 2 W R) and numerator T + W x0 (a
// weighted sum of ticks, <= W M < 2^52, carried in place of T) is an integer below 2^53, so
// each operation is exact, whatever its order, and gives the int64 loop's values, and the
// quotient final_divide's. The ticks are read before they are known to be in range: the lane
// arithmetic wraps and converts whatever it gets, and the caller keeps the outputs and the
// carries only when the extremes show the block narrow.
inline int64_t narrow_pass(const int64_t* xn, const int64_t* xo, int64_t j, int64_t cnt, int64_t x0, int64_t w,
                           double b, double D, double* o, double* tc_io, double* sc_io, int64_t* lo, int64_t* hi) {
  // S is summed in int64 (pair_steps.h: |S| <= w R < 2^51, as w R < 2^53 / (w + 1) and
  // R < 2^47), and so are the ticks' offsets, whose doubles are then one subtraction away.
  const __m128d c0 = _mm_set1_pd(kPairMagic + static_cast<double>(x0));  // |x0| < 2^46: exact
  const __m128d magic = _mm_set1_pd(kPairMagic), wd = _mm_set1_pd(static_cast<double>(w)), den = _mm_set1_pd(D);
  const __m128d zero = _mm_setzero_pd();
  PairExtremes ext(*lo, *hi);
  // The carries are S and the numerator T + W x0 themselves, taken from the pair's last bar.
  PairSum sum(static_cast<int64_t>(*sc_io));
  __m128d nc = _mm_set1_pd(*tc_io + b);
  j = for_pairs(j, cnt, [&](int64_t k) {
    const __m128i xt = pair_load(xn + k);
    ext.add(xt);
    const __m128d un = _mm_sub_pd(pair_biased(xt), c0);
    const __m128i before = sum.carry;
    const __m128i s1 = sum.step(_mm_sub_epi64(xt, pair_load(xo + k)));                  // S after each bar
    const __m128d sp = _mm_sub_pd(_mm_castsi128_pd(_mm_unpacklo_epi64(before, s1)), magic);  // S before it
    const __m128d e = _mm_sub_pd(_mm_mul_pd(wd, un), sp);
    const __m128d nu = _mm_add_pd(_mm_add_pd(e, _mm_unpacklo_pd(zero, e)), nc);
    _mm_storeu_pd(o + k, _mm_div_pd(nu, den));
    nc = _mm_unpackhi_pd(nu, nu);
  });
  ext.widen(lo, hi);
  *tc_io = _mm_cvtsd_f64(nc) - b;
  *sc_io = static_cast<double>(sum.value());
  return j;
}
#endif
}  // namespace

// The bounds that choose the path are taken block by block as the bars are read (the sums stay
// exact on either path, and a series that outgrows the narrow bounds continues in 128 bits), so
// the input is read from memory once; a tick of 2^46 or more turns the whole series into NaN.
void wma_kernel(const Job* job, int64_t first, int64_t end) {
  const int64_t n = job->nbar;
  if (n <= 0 || first >= end) return;
  const int64_t w = job->w[0];
  const int64_t scale = job->scale;
  const int64_t W = w * (w + 1) / 2;
  const i128 Dw = static_cast<i128>(scale) * W;
  const int32_t fin = final_division_setting();
  KernelBuffer block(kBlock * static_cast<int64_t>(sizeof(double)));
  double* nd = block.as<double>();
  const double Wd = static_cast<double>(W);
  const bool scale_wide = static_cast<double>(scale) * Wd >= 0x1p53;
  const double d = static_cast<double>(Dw);
  // Every weighted sum and the divisor exact doubles (see narrow_pass).
  auto narrow_bounds = [&](uint64_t mm, uint64_t rr) {
    return !scale_wide && static_cast<double>(rr) * Wd < 0x1p52 && static_cast<double>(mm) * Wd < 0x1p52;
  };

  for (int64_t s = first; s < end; ++s) {
    const int64_t* x = job->x + s * n;
    double* o = job->out[0] != nullptr ? job->out[0] + s * n : nullptr;
    const int64_t x0 = x[0];
    const int64_t warm = n < w - 1 ? n : w - 1;
    uint64_t M, R;
    block_mags(x, warm, x0, &M, &R);
    bool failed = M > kMaxTick;
    // Warm-up sums in 128 bits (only w - 1 bars); offsets u = x - x0 are below 2^47 once M passes.
    i128 T = 0;
    int64_t S = 0;
    if (!failed) {
      for (int64_t i = 0; i < warm; ++i) {
        const int64_t u = x[i] - x0;
        if (o != nullptr) o[i] = kr::kNaN;
        T += static_cast<i128>(i + 1) * u;
        S += u;
      }
    }
    const i128 base = static_cast<i128>(W) * x0;
    for (int64_t t0 = w - 1; t0 < n && !failed; t0 += kBlock) {
      const int64_t cnt = n - t0 < kBlock ? n - t0 : kBlock;
#if KR_LANES == 4
      // One pass over the block while the series is narrow so far (and its first bar, which
      // the pass does not read, in range and narrow): the bounds, sums and outputs together,
      // the block done again by the steps below when its bounds end narrow no more.
      if (o != nullptr && fin != 0 && narrow_bounds(M, R) && t0 == w - 1) {
        const uint64_t a = tick_magnitude(x[t0]), c = tick_magnitude(tick_sub(x[t0], x0));
        M = a > M ? a : M;
        R = c > R ? c : R;
        if (M > kMaxTick) {
          failed = true;
          break;
        }
      }
      if (o != nullptr && fin != 0 && narrow_bounds(M, R)) {
        const i128 T0 = T;
        const int64_t S0 = S;
        int64_t j = 0;
        if (t0 == w - 1) {
          const int64_t u = x[t0] - x0;
          T += static_cast<i128>(w) * u;
          S += u;
          o[t0] = static_cast<double>(static_cast<int64_t>(T + base)) / d;
          j = 1;
        }
        double tc = static_cast<double>(static_cast<int64_t>(T)), sc = static_cast<double>(S);
        int64_t lo = x0, hi = x0;
        const int64_t* xn = x + t0;
        const int64_t* xo = x + t0 - w;
        const int64_t jv = narrow_pass(xn, xo, j, cnt, x0, w, static_cast<double>(static_cast<int64_t>(base)), d, o + t0,
                                       &tc, &sc, &lo, &hi);
        int64_t tail_lo, tail_hi;
        if (jv < cnt) {
          block_minmax(xn + jv, cnt - jv, &tail_lo, &tail_hi);
          lo = tail_lo < lo ? tail_lo : lo;
          hi = tail_hi > hi ? tail_hi : hi;
        }
        const uint64_t a = tick_magnitude(lo), b = tick_magnitude(hi);
        const uint64_t c = tick_magnitude(tick_sub(lo, x0)), e = tick_magnitude(tick_sub(hi, x0));
        M = a > M ? a : M;
        M = b > M ? b : M;
        R = c > R ? c : R;
        R = e > R ? e : R;
        if (M > kMaxTick) {
          failed = true;
          break;
        }
        if (narrow_bounds(M, R)) {
          // The carries are the exact sums below 2^52 now.
          int64_t T64 = static_cast<int64_t>(tc);
          S = static_cast<int64_t>(sc);
          narrow_numerators(xn, xo, jv, cnt, x0, w, static_cast<int64_t>(base), &T64, &S, nd);
          T = T64;
          for (int64_t k = jv; k < cnt; ++k) o[t0 + k] = nd[k] / d;
          continue;
        }
        T = T0;
        S = S0;
      }
#endif
      uint64_t m, r;
      block_mags(x + t0, cnt, x0, &m, &r);
      M = m > M ? m : M;
      R = r > R ? r : R;
      if (M > kMaxTick) {
        failed = true;
        break;
      }
      if (o == nullptr) continue;
      const bool narrow = narrow_bounds(M, R);
      int64_t j = 0;
      if (t0 == w - 1) {
        const int64_t u = x[t0] - x0;
        T += static_cast<i128>(w) * u;
        S += u;
        nd[0] = static_cast<double>(static_cast<int64_t>(T + base));
        if (!narrow) o[t0] = exact_ratio_to_double(T + base, Dw);
        j = 1;
      }
      const int64_t* xn = x + t0;
      const int64_t* xo = x + t0 - w;
      if (narrow) {
        // |T| < 2^52 and |W x0| < 2^52: int64 sums and numerators exact as doubles.
        int64_t T64 = static_cast<int64_t>(T);
        narrow_numerators(xn, xo, j, cnt, x0, w, static_cast<int64_t>(base), &T64, &S, nd);
        T = T64;
        final_divide(nd, cnt, d, o + t0, fin);
      } else {
        for (; j < cnt; ++j) {
          T += static_cast<i128>(w) * (xn[j] - x0) - S;
          S += xn[j] - xo[j];
          o[t0 + j] = exact_ratio_to_double(T + base, Dw);
        }
      }
    }
    if (failed) {
      raise_error(job);
      if (o != nullptr) {
        for (int64_t t = 0; t < n; ++t) o[t] = kr::kNaN;
      }
    }
  }
}

}  // namespace krind::KR_NS
