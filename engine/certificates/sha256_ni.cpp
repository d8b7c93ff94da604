// SHA-256 block compression with the processor's SHA extensions; compiled with -msha -msse4.1
// and reached only when CPUID reports them.
#include <immintrin.h>

#include "certificates/sha256.h"

namespace kr::detail {

// Produces the same state as the portable loop. The state stays in the ABEF and CDGH order that
// the round instruction expects across all blocks, and is put back into plain order only once at
// the end.
void sha256_blocks_ni(uint32_t state[8], const uint8_t* data, size_t nblocks) noexcept {
  const uint32_t* K = sha256_round_constants();
  // Reverses the bytes inside each 32-bit lane, since message words are big-endian and the lanes
  // are little-endian.
  const __m128i bswap = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
  __m128i tmp = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));    // DCBA
  __m128i st1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));    // HGFE
  tmp = _mm_shuffle_epi32(tmp, 0xB1);                                              // CDAB
  st1 = _mm_shuffle_epi32(st1, 0x1B);                                              // EFGH
  __m128i st0 = _mm_alignr_epi8(tmp, st1, 8);                                      // ABEF
  st1 = _mm_blend_epi16(st1, tmp, 0xF0);                                           // CDGH

  for (size_t b = 0; b < nblocks; ++b, data += 64) {
    const __m128i save0 = st0, save1 = st1;
    __m128i w[4];
    for (int i = 0; i < 4; ++i) {
      w[i] = _mm_shuffle_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * i)), bswap);
    }
    for (int t = 0; t < 16; ++t) {
      // w is a ring of four vectors: the slot about to be written still holds the words from four
      // vectors back. At t = 4 that is w[0], with w[1], w[2] and w[3] as w3, w2 and w1.
      __m128i& wt = w[t & 3];
      if (t >= 4) {
        // W_t = msg2(msg1(W_{t-4}, W_{t-3}) + W_{t-1}:W_{t-2} >> 4 bytes, W_{t-1})
        const __m128i& w1 = w[(t - 1) & 3];
        const __m128i& w2 = w[(t - 2) & 3];
        const __m128i& w3 = w[(t - 3) & 3];
        __m128i x = _mm_sha256msg1_epu32(wt, w3);
        x = _mm_add_epi32(x, _mm_alignr_epi8(w1, w2, 4));
        wt = _mm_sha256msg2_epu32(x, w1);
      }
      __m128i msg = _mm_add_epi32(wt, _mm_loadu_si128(reinterpret_cast<const __m128i*>(K + 4 * t)));
      // Each instruction does two rounds with the low two words of msg and returns the new ABEF,
      // while the old ABEF serves as the new CDGH. The registers therefore swap roles, and the
      // second call, on the upper two words, restores them.
      st1 = _mm_sha256rnds2_epu32(st1, st0, msg);
      msg = _mm_shuffle_epi32(msg, 0x0E);
      st0 = _mm_sha256rnds2_epu32(st0, st1, msg);
    }
    st0 = _mm_add_epi32(st0, save0);
    st1 = _mm_add_epi32(st1, save1);
  }

  tmp = _mm_shuffle_epi32(st0, 0x1B);        // FEBA
  st1 = _mm_shuffle_epi32(st1, 0xB1);        // DCHG
  st0 = _mm_blend_epi16(tmp, st1, 0xF0);     // DCBA
  st1 = _mm_alignr_epi8(st1, tmp, 8);        // HGFE
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), st0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), st1);
}

}  // namespace kr::detail
