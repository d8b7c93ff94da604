/*
 * Computes SHA-256 over data that arrives in pieces of any size. update first completes a block
 * left over in buf_, then compresses whole 64-byte blocks straight from the caller's memory and
 * keeps the remainder for the next call. The compression goes either to the processor's SHA
 * instructions or to the portable loop. final feeds its padding through update, and hex formats
 * what final returns. Both use up the context: h_, total_ and used_ are not reset, so another
 * digest needs a new object.
 */
#include "certificates/sha256.h"

#include <cstring>

#include "numerics/fp.h"
#include "runtime/cpu.h"

namespace kr {
namespace detail {
namespace {

constexpr uint32_t kK[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

inline uint32_t rotr(uint32_t x, int n) { return (x >> n) | (x << (32 - n)); }
inline uint32_t load_be(const uint8_t* p) {
  return (uint32_t(p[0]) << 24) | (uint32_t(p[1]) << 16) | (uint32_t(p[2]) << 8) | uint32_t(p[3]);
}

}  // namespace

const uint32_t* sha256_round_constants() noexcept { return kK; }

void sha256_blocks_portable(uint32_t state[8], const uint8_t* data, size_t nblocks) noexcept {
  uint32_t w[64];
  for (size_t b = 0; b < nblocks; ++b, data += 64) {
    for (int i = 0; i < 16; ++i) w[i] = load_be(data + 4 * i);
    // Each schedule word needs those 2, 7, 15 and 16 places back, so the array must be filled
    // upwards. The sums rely on unsigned wraparound modulo 2^32.
    for (int i = 16; i < 64; ++i) {
      uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
      uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
      w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = state[0], bb = state[1], c = state[2], d = state[3];
    uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
    for (int i = 0; i < 64; ++i) {
      uint32_t S1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
      uint32_t ch = (e & f) ^ (~e & g);
      uint32_t t1 = h + S1 + ch + kK[i] + w[i];
      uint32_t S0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
      uint32_t maj = (a & bb) ^ (a & c) ^ (bb & c);
      uint32_t t2 = S0 + maj;
      // The shift runs from h down so that each variable is read before it is overwritten; e must
      // take the old d, and a comes last.
      h = g;
      g = f;
      f = e;
      e = d + t1;
      d = c;
      c = bb;
      bb = a;
      a = t1 + t2;
    }
    state[0] += a;
    state[1] += bb;
    state[2] += c;
    state[3] += d;
    state[4] += e;
    state[5] += f;
    state[6] += g;
    state[7] += h;
  }
}

bool sha256_ni_available() noexcept { return cpu_features().sha; }

void sha256_blocks(uint32_t state[8], const uint8_t* data, size_t nblocks) noexcept {
  // Initialised once, thread-safely, on the first call; later calls only test the stored answer.
  static const bool ni = sha256_ni_available();
  if (ni) {
    sha256_blocks_ni(state, data, nblocks);
  } else {
    sha256_blocks_portable(state, data, nblocks);
  }
}

}  // namespace detail

Sha256Ctx::Sha256Ctx() noexcept
    : h_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

void Sha256Ctx::update(const void* data, size_t len) noexcept {
  const auto* p = static_cast<const uint8_t*>(data);
  // Counts padding bytes too, which is why final reads total_ before it calls update.
  total_ += len;
  if (used_ > 0) {
    // With used_ = 60 and len = 10, take is 4: the block fills and is compressed, and the other 6
    // bytes go to the start of buf_ below.
    size_t take = 64 - used_ < len ? 64 - used_ : len;
    std::memcpy(buf_ + used_, p, take);
    used_ += take;
    p += take;
    len -= take;
    if (used_ < 64) return;
    detail::sha256_blocks(h_, buf_, 1);
    used_ = 0;
  }
  if (len >= 64) {
    size_t nb = len / 64;
    detail::sha256_blocks(h_, p, nb);
    p += nb * 64;
    len -= nb * 64;
  }
  if (len > 0) {
    std::memcpy(buf_, p, len);
    used_ = len;
  }
}

void Sha256Ctx::update_f64(const double* data, size_t count) noexcept {
  constexpr size_t kChunk = 512;
  // The NaN rewriting needs a copy because the caller's array is const; going in chunks of 512
  // bounds the stack use for any count.
  uint64_t tmp[kChunk];
  while (count > 0) {
    size_t m = count < kChunk ? count : kChunk;
    std::memcpy(tmp, data, m * sizeof(double));
    for (size_t i = 0; i < m; ++i) {
      // exponent all ones and a nonzero fraction: a NaN of any sign or payload
      if ((tmp[i] & UINT64_C(0x7fffffffffffffff)) > UINT64_C(0x7ff0000000000000)) tmp[i] = kCanonicalNanBits;
    }
    update(tmp, m * sizeof(double));
    data += m;
    count -= m;
  }
}

void Sha256Ctx::final(uint8_t digest[32]) noexcept {
  const uint64_t bits = total_ * 8;
  uint8_t pad[72] = {0x80};
  // Padding must end on a block boundary with 8 bytes left for the length. With used_ = 10, padlen
  // is 46 and 10 + 46 + 8 = 64; with used_ = 60 it is 60, giving 128 and a second block. The
  // largest case, used_ = 56, writes 64 + 8 = 72 bytes, exactly the size of pad.
  size_t padlen = (used_ < 56) ? 56 - used_ : 120 - used_;
  for (int i = 0; i < 8; ++i) pad[padlen + i] = static_cast<uint8_t>(bits >> (56 - 8 * i));
  update(pad, padlen + 8);
  for (int i = 0; i < 8; ++i) {
    digest[4 * i + 0] = static_cast<uint8_t>(h_[i] >> 24);
    digest[4 * i + 1] = static_cast<uint8_t>(h_[i] >> 16);
    digest[4 * i + 2] = static_cast<uint8_t>(h_[i] >> 8);
    digest[4 * i + 3] = static_cast<uint8_t>(h_[i]);
  }
}

void Sha256Ctx::hex(char out[65]) noexcept {
  uint8_t d[32];
  final(d);
  static const char digits[] = "0123456789abcdef";
  for (int i = 0; i < 32; ++i) {
    out[2 * i] = digits[d[i] >> 4];
    out[2 * i + 1] = digits[d[i] & 15];
  }
  out[64] = 0;
}

std::string Sha256Ctx::hex() {
  char out[65];
  hex(out);
  return std::string(out, 64);
}

std::string sha256_hex(const void* data, size_t len) {
  Sha256Ctx c;
  c.update(data, len);
  return c.hex();
}

}  // namespace kr
