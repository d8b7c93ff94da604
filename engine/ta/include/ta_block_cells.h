// Moving a block of a group's bars between one-series rows and its cells (bar i of series s at
// cells[i * w + s], one series per lane). Pure data movement, so every build gives the same bits;
// the 4-lane AVX2 build moves four series and two bars at a time with 128-bit halves and unpacks
// (a 4 x 2 transpose), where scalar stores would hold up the one store port, and the other builds
// move one double at a time.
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

// cells[i * w + s] = rows[s][i] for series [0, ns) and bars [0, m).
inline void block_rows_to_cells(const double* const* rows, int32_t ns, int64_t m, int64_t w, double* cells) noexcept {
  int32_t s = 0;
#ifdef KR_BLOCK_CELLS_AVX2
  for (; s + 4 <= ns; s += 4) {
    const double *r0 = rows[s], *r1 = rows[s + 1], *r2 = rows[s + 2], *r3 = rows[s + 3];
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
      for (int32_t k = 0; k < 4; ++k) cells[i * w + s + k] = rows[s + k][i];
  }
#endif
  for (; s < ns; ++s)
    for (int64_t i = 0; i < m; ++i) cells[i * w + s] = rows[s][i];
}

// rows[s][i] = cells[i * w + s], block_rows_to_cells undone.
inline void block_cells_to_rows(const double* cells, int64_t w, int32_t ns, int64_t m, double* const* rows) noexcept {
  int32_t s = 0;
#ifdef KR_BLOCK_CELLS_AVX2
  for (; s + 4 <= ns; s += 4) {
    double *o0 = rows[s], *o1 = rows[s + 1], *o2 = rows[s + 2], *o3 = rows[s + 3];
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
    for (; i < m; ++i)
      for (int32_t k = 0; k < 4; ++k) rows[s + k][i] = cells[i * w + s + k];
  }
#endif
  for (; s < ns; ++s)
    for (int64_t i = 0; i < m; ++i) rows[s][i] = cells[i * w + s];
}

}  // namespace kr::ta::KR_NS

#undef KR_BLOCK_CELLS_AVX2
