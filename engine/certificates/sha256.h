// SHA-256 (FIPS 180-4).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace kr {

class Sha256Ctx {
 public:
  Sha256Ctx() noexcept;
  void update(const void* data, size_t len) noexcept;
  // Feeds doubles as their little-endian bytes, every NaN as 0x7ff8000000000000.
  void update_f64(const double* data, size_t count) noexcept;
  void final(uint8_t digest[32]) noexcept;
  // Finishes and formats the digest as 64 lower-case hexadecimal characters.
  std::string hex();
  void hex(char out[65]) noexcept;

 private:
  uint32_t h_[8];
  uint64_t total_ = 0;
  uint8_t buf_[64];
  size_t used_ = 0;
};

std::string sha256_hex(const void* data, size_t len);

namespace detail {
const uint32_t* sha256_round_constants() noexcept;
// Compresses nblocks 64-byte blocks into state; the processor's SHA instructions where present.
void sha256_blocks(uint32_t state[8], const uint8_t* data, size_t nblocks) noexcept;
void sha256_blocks_portable(uint32_t state[8], const uint8_t* data, size_t nblocks) noexcept;
bool sha256_ni_available() noexcept;
void sha256_blocks_ni(uint32_t state[8], const uint8_t* data, size_t nblocks) noexcept;
}  // namespace detail

}  // namespace kr
