// Two-bar steps of the one-pass window kernels in the 4-lane build (kernel sources only).
//
// The steps work on 128-bit halves: this core moves data across the halves of a 256-bit
// register slowly, and a prefix sum over two bars needs no such move. Window sums are carried
// in int64 with the bits of 1.5 x 2^52 added, which read as the double 1.5 x 2^52 + S exactly
// while |S| < 2^51, so a sum becomes a double by one subtraction; the callers keep the results
// only where their bounds show |S| < 2^51 (the arithmetic wraps, and converts, whatever it gets).
#pragma once

#if !defined(KR_NS) || !defined(KR_LANES)
#error "pair_steps.h belongs to kernel sources compiled with kr_add_kernels"
#endif

#if KR_LANES == 4
#include <immintrin.h>

#include <bit>
#include <cstdint>

namespace krind::KR_NS {

inline constexpr double kPairMagic = 6755399441055744.0;  // 1.5 x 2^52
inline constexpr int64_t kPairMagicBits = std::bit_cast<int64_t>(kPairMagic);

// The double 1.5 x 2^52 + k of integers |k| < 2^51 (the bits of k + kPairMagicBits).
inline __m128d pair_biased(__m128i k) { return _mm_castsi128_pd(_mm_add_epi64(k, _mm_set1_epi64x(kPairMagicBits))); }

// A window sum carried over pairs of bars: step(d) takes the pair's changes and gives the
// biased sums after each of its two bars.
struct PairSum {
  __m128i carry;  // S + kPairMagicBits in both lanes
  explicit PairSum(int64_t s)
      : carry(_mm_set1_epi64x(static_cast<int64_t>(static_cast<uint64_t>(s) + static_cast<uint64_t>(kPairMagicBits)))) {}
  __m128i step(__m128i d) {
    const __m128i s = _mm_add_epi64(_mm_add_epi64(d, _mm_slli_si128(d, 8)), carry);
    carry = _mm_unpackhi_epi64(s, s);
    return s;
  }
  int64_t value() const {
    return static_cast<int64_t>(static_cast<uint64_t>(_mm_cvtsi128_si64(carry)) - static_cast<uint64_t>(kPairMagicBits));
  }
};

// Running extremes of the ticks of the pairs seen.
struct PairExtremes {
  __m128i lo, hi;
  PairExtremes(int64_t l, int64_t h) : lo(_mm_set1_epi64x(l)), hi(_mm_set1_epi64x(h)) {}
  void add(__m128i x) {
    lo = _mm_blendv_epi8(lo, x, _mm_cmpgt_epi64(lo, x));
    hi = _mm_blendv_epi8(hi, x, _mm_cmpgt_epi64(x, hi));
  }
  // Widens [*l, *h] to cover them.
  void widen(int64_t* l, int64_t* h) const {
    alignas(16) int64_t a[2], b[2];
    _mm_store_si128(reinterpret_cast<__m128i*>(a), lo);
    _mm_store_si128(reinterpret_cast<__m128i*>(b), hi);
    for (int i = 0; i < 2; ++i) {
      *l = a[i] < *l ? a[i] : *l;
      *h = b[i] > *h ? b[i] : *h;
    }
  }
};

inline __m128i pair_load(const int64_t* p) { return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p)); }

// step(k) for the whole pairs k = j, j + 2, ... below cnt (two to an iteration); returns the
// first bar not done.
template <class F>
inline int64_t for_pairs(int64_t j, int64_t cnt, F&& step) {
  for (; j + 4 <= cnt; j += 4) {
    step(j);
    step(j + 2);
  }
  if (j + 2 <= cnt) {
    step(j);
    j += 2;
  }
  return j;
}

}  // namespace krind::KR_NS
#endif
