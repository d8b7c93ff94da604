// Kind 1: simple moving average, the exact window sum divided by w * scale and rounded once.
#include <cstdint>

#include "indicators/fin_div.h"
#include "indicators/kernels.h"
#include "indicators/pair_steps.h"
#include "indicators/tile.h"

namespace krind::KR_NS {

namespace {
constexpr int64_t kBlock = 1024;
constexpr uint64_t kMaxTick = (UINT64_C(1) << 46) - 1;

// Window sums of bars [j, cnt) of a block into sd as doubles (exact while |S| < 2^53), carrying S;
// returns the new S and widens [*lo, *hi] to cover xn[j, cnt). xn points at the block's first
// bar, xo w bars before it. The sums wrap instead of overflowing: ticks beyond the limit give
// values the caller discards.
inline int64_t window_sums(const int64_t* xn, const int64_t* xo, int64_t j, int64_t cnt, int64_t S, double* sd,
                           int64_t* lo, int64_t* hi) {
  int64_t mn = *lo, mx = *hi;
#if KR_LANES == 4
  // Four bars at a time: the changes x[t] - x[t-w] summed by an in-register prefix sum, the
  // sums turned into doubles exactly from their two 32-bit halves.
  const __m256i zero = _mm256_setzero_si256();
  __m256i carry = _mm256_set1_epi64x(S);
  const __m256i lo_mask = _mm256_set1_epi64x(0xffffffff);
  const __m256i two52 = _mm256_set1_epi64x(0x4330000000000000);
  if (j + 4 <= cnt) {
    Vi vmn(mn), vmx(mx);
    for (; j + 4 <= cnt; j += 4) {
      const __m256i a = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(xn + j));
      vmn = kr::KR_NS::select(Vi(a) < vmn, Vi(a), vmn);
      vmx = kr::KR_NS::select(Vi(a) > vmx, Vi(a), vmx);
      const __m256i d = _mm256_sub_epi64(a, _mm256_loadu_si256(reinterpret_cast<const __m256i*>(xo + j)));
      __m256i p = _mm256_add_epi64(d, _mm256_blend_epi32(_mm256_permute4x64_epi64(d, 0x90), zero, 0x03));
      p = _mm256_add_epi64(p, _mm256_permute2x128_si256(p, p, 0x08));
      const __m256i sum = _mm256_add_epi64(p, carry);
      carry = _mm256_permute4x64_epi64(sum, 0xff);
      const Vi h = kr::KR_NS::sar<32>(Vi(sum));
      const __m256d l = _mm256_sub_pd(_mm256_castsi256_pd(_mm256_or_si256(_mm256_and_si256(sum, lo_mask), two52)),
                                      _mm256_set1_pd(4503599627370496.0));
      const __m256d v = _mm256_add_pd(_mm256_mul_pd(kr::KR_NS::to_double(h).v, _mm256_set1_pd(4294967296.0)), l);
      _mm256_storeu_pd(sd + j, v);
    }
    for (int l = 0; l < 4; ++l) {
      mn = vmn.lane(l) < mn ? vmn.lane(l) : mn;
      mx = vmx.lane(l) > mx ? vmx.lane(l) : mx;
    }
    S = _mm256_extract_epi64(carry, 0);
  }
#endif
  for (; j < cnt; ++j) {
    mn = xn[j] < mn ? xn[j] : mn;
    mx = xn[j] > mx ? xn[j] : mx;
    S = tick_sub(S, tick_sub(xo[j], xn[j]));
    sd[j] = static_cast<double>(S);
  }
  *lo = mn;
  *hi = mx;
  return S;
}

// One pass for bars [j, cnt) of a block: window_sums' sums and extremes, each sum divided by D
// straight into o[j] (one IEEE division of the exact sum, final_divide's quotient). The vector
// sums are exact doubles while |S| < 2^51 (pair_steps.h), so the caller keeps these quotients
// only when the block's extremes give w * M < 2^51 (|S| <= w * M).
inline int64_t window_quotients(const int64_t* xn, const int64_t* xo, int64_t j, int64_t cnt, int64_t S, double D,
                                double* o, int64_t* lo, int64_t* hi) {
  int64_t mn = *lo, mx = *hi;
#if KR_LANES == 4
  if (j + 2 <= cnt) {
    const __m128d den = _mm_set1_pd(D), magic = _mm_set1_pd(kPairMagic);
    PairSum sum(S);
    PairExtremes ext(mn, mx);
    j = for_pairs(j, cnt, [&](int64_t k) {
      const __m128i a = pair_load(xn + k);
      ext.add(a);
      const __m128i s = sum.step(_mm_sub_epi64(a, pair_load(xo + k)));
      _mm_storeu_pd(o + k, _mm_div_pd(_mm_sub_pd(_mm_castsi128_pd(s), magic), den));
    });
    ext.widen(&mn, &mx);
    S = sum.value();
  }
#endif
  for (; j < cnt; ++j) {
    mn = xn[j] < mn ? xn[j] : mn;
    mx = xn[j] > mx ? xn[j] : mx;
    S = tick_sub(S, tick_sub(xo[j], xn[j]));
    o[j] = static_cast<double>(S) / D;
  }
  *lo = mn;
  *hi = mx;
  return S;
}

}  // namespace

// The largest tick magnitude is taken block by block as the bars are read (a prefix of the
// series decides the path of the bars it covers: the sums stay exact either way), so the input
// is read from memory once; a tick of 2^46 or more anywhere turns the whole series into NaN.
void sma_kernel(const Job* job, int64_t first, int64_t end) {
  const int64_t n = job->nbar;
  if (n <= 0 || first >= end) return;
  const int64_t w = job->w[0];
  const int64_t scale = job->scale;
  const int32_t fin = final_division_setting();
  KernelBuffer block(kBlock * static_cast<int64_t>(sizeof(double)));
  double* sd = block.as<double>();
  const double D = static_cast<double>(w * scale);
  const i128 Di = static_cast<i128>(w) * scale;
  const bool narrow_scale = static_cast<double>(scale) * static_cast<double>(w) < 0x1p53;
  const bool known = job->max_abs >= 1;
  const double wd = static_cast<double>(w);

  for (int64_t s = first; s < end; ++s) {
    const int64_t* x = job->x + s * n;
    double* o = job->out[0] != nullptr ? job->out[0] + s * n : nullptr;
    uint64_t M = known ? static_cast<uint64_t>(job->max_abs) : block_max_mag(x, n < w - 1 ? n : w - 1, 0);
    bool failed = M > kMaxTick;
    const int64_t warm = n < w - 1 ? n : w - 1;
    int64_t S = 0;
    // Bars [t0, t0 + cnt) through the exact quotient, from the window sum S before t0; returns
    // the sum at the block's last bar.
    auto exact_block = [&](int64_t sum, int64_t b0, int64_t len) {
      int64_t j = 0;
      if (b0 == w - 1) {
        sum += x[b0];
        o[b0] = exact_ratio_to_double(sum, Di);
        j = 1;
      }
      for (; j < len; ++j) {
        sum += x[b0 + j] - x[b0 + j - w];
        o[b0 + j] = exact_ratio_to_double(sum, Di);
      }
      return sum;
    };
    if (!failed && o != nullptr) {
      for (int64_t t = 0; t < warm; ++t) {
        o[t] = kr::kNaN;
        S += x[t];
      }
    }
    // M widened to a block's extremes; true once past the tick limit.
    auto widen = [&M](int64_t lo, int64_t hi) {
      const uint64_t a = tick_magnitude(lo), b = tick_magnitude(hi);
      M = a > M ? a : M;
      M = b > M ? b : M;
      return M > kMaxTick;
    };
    for (int64_t t0 = w - 1; t0 < n && !failed; t0 += kBlock) {
      const int64_t cnt = n - t0 < kBlock ? n - t0 : kBlock;
      const int64_t* xn = x + t0;
      const int64_t* xo = x + t0 - w;
      if (!known && o != nullptr) {
        const int64_t S0 = S;
#if KR_LANES != 8
        // While the series stays well inside the narrow bounds, the block's outputs come from
        // the same pass that reads its bars; a block that widens them is done again below.
        if (fin != 0 && narrow_scale && static_cast<double>(M) * wd < 0x1p51) {
          int64_t j = 0, lo = xn[0], hi = xn[0];
          if (t0 == w - 1) {
            S = static_cast<int64_t>(static_cast<uint64_t>(S) + static_cast<uint64_t>(xn[0]));
            o[t0] = static_cast<double>(S) / D;
            j = 1;
          }
          S = window_quotients(xn, xo, j, cnt, S, D, o + t0, &lo, &hi);
          if ((failed = widen(lo, hi))) break;
          if (static_cast<double>(M) * wd < 0x1p51) continue;
          S = S0;
        }
#endif
        // One pass takes the block's sums and its largest tick together; the sums count only
        // when the tick limit holds, and only the narrow path reads them.
        int64_t j = 0, lo = xn[0], hi = xn[0];
        if (t0 == w - 1) {
          S = static_cast<int64_t>(static_cast<uint64_t>(S) + static_cast<uint64_t>(xn[0]));
          sd[0] = static_cast<double>(S);
          j = 1;
        }
        S = window_sums(xn, xo, j, cnt, S, sd, &lo, &hi);
        if ((failed = widen(lo, hi))) break;
        if (narrow_scale && static_cast<double>(M) * wd < 0x1p53) {
          final_divide(sd, cnt, D, o + t0, fin);
        } else {
          S = exact_block(S0, t0, cnt);
        }
        continue;
      }
      if (!known) {
        const uint64_t m = block_max_mag(x + t0, cnt, 0);
        M = m > M ? m : M;
        if (M > kMaxTick) {
          failed = true;
          break;
        }
      }
      if (o == nullptr) continue;
      // |S| <= w * M < 2^62 always; below 2^53 it is exact as a double too.
      if (narrow_scale && static_cast<double>(M) * wd < 0x1p53) {
        int64_t j = 0, lo = 0, hi = 0;
        if (t0 == w - 1) {
          S += x[t0];
          sd[0] = static_cast<double>(S);
          j = 1;
        }
        S = window_sums(xn, xo, j, cnt, S, sd, &lo, &hi);
        final_divide(sd, cnt, D, o + t0, fin);
      } else {
        S = exact_block(S, t0, cnt);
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
