// Moving a block of the product-term groups between its one-series rows and its cells (bar i
// of series s at cells[i * w + s], one series per lane). Pure data movement, so every build
// gives the same bits; the 4-lane AVX2 build moves four series and two bars at a time with
// 128-bit halves and unpacks (a 4 x 2 transpose), where scalar stores would hold up the one
// store port, and the other builds move one double at a time.
//
// Kernel sources only (it uses the build's lane count).
#pragma once

#include <cstdint>

#include "runtime/simd.h"
#include "ta/include/ta.h"

#if KR_LANES == 4 && defined(__AVX2__)
#include <immintrin.h>
#define KR_BLOCK_CELLS_AVX2 1
#endif

namespace kr::ta::KR_NS {

// cells[i * w + s] = rows[s * stride + i] for series [0, ns) and bars [0, m).
inline void block_rows_to_cells(const double* rows, int64_t stride, int32_t ns, int64_t m, int64_t w,
                                double* cells) noexcept {
  int32_t s = 0;
#ifdef KR_BLOCK_CELLS_AVX2
  for (; s + 4 <= ns; s += 4) {
    const double *r0 = rows + s * stride, *r1 = r0 + stride, *r2 = r1 + stride, *r3 = r2 + stride;
    int64_t i = 0;
    for (; i + 2 <= m; i += 2) {
      // {r0[i], r0[i+1], r2[i], r2[i+1]} and {r1[i], r1[i+1], r3[i], r3[i+1]}: their low and
      // high unpacks are bars i and i + 1 of the four series.
      const __m256d x = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(r0 + i)), _mm_loadu_pd(r2 + i), 1);
      const __m256d y = _mm256_insertf128_pd(_mm256_castpd128_pd256(_mm_loadu_pd(r1 + i)), _mm_loadu_pd(r3 + i), 1);
      _mm256_storeu_pd(cells + i * w + s, _mm256_unpacklo_pd(x, y));
      _mm256_storeu_pd(cells + (i + 1) * w + s, _mm256_unpackhi_pd(x, y));
    }
    for (; i < m; ++i)
      for (int32_t k = 0; k < 4; ++k) cells[i * w + s + k] = rows[(s + k) * stride + i];
  }
#endif
  for (; s < ns; ++s)
    for (int64_t i = 0; i < m; ++i) cells[i * w + s] = rows[s * stride + i];
}

// Bars [a, a + m) of output 0 of series [0, ns) from cells[(i - a) * w + s].
inline void block_cells_to_outputs(const double* cells, int64_t w, const TaColumns* cols, int32_t ns, int64_t a,
                                   int64_t m) noexcept {
  int32_t s = 0;
#ifdef KR_BLOCK_CELLS_AVX2
  for (; s + 4 <= ns; s += 4) {
    double *o0 = cols[s].out[0] + a, *o1 = cols[s + 1].out[0] + a, *o2 = cols[s + 2].out[0] + a,
           *o3 = cols[s + 3].out[0] + a;
    int64_t i = 0;
    for (; i + 2 <= m; i += 2) {
      const __m256d x = _mm256_loadu_pd(cells + i * w + s), y = _mm256_loadu_pd(cells + (i + 1) * w + s);
      const __m256d even = _mm256_unpacklo_pd(x, y);  // bars i, i + 1 of series s, then of s + 2
      const __m256d odd = _mm256_unpackhi_pd(x, y);   // the same of s + 1 and s + 3
      _mm_storeu_pd(o0 + i, _mm256_castpd256_pd128(even));
      _mm_storeu_pd(o2 + i, _mm256_extractf128_pd(even, 1));
      _mm_storeu_pd(o1 + i, _mm256_castpd256_pd128(odd));
      _mm_storeu_pd(o3 + i, _mm256_extractf128_pd(odd, 1));
    }
    for (; i < m; ++i) o0[i] = cells[i * w + s], o1[i] = cells[i * w + s + 1], o2[i] = cells[i * w + s + 2],
                      o3[i] = cells[i * w + s + 3];
  }
#endif
  for (; s < ns; ++s) {
    double* o = cols[s].out[0] + a;
    for (int64_t i = 0; i < m; ++i) o[i] = cells[i * w + s];
  }
}

}  // namespace kr::ta::KR_NS

#undef KR_BLOCK_CELLS_AVX2
