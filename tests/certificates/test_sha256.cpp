/*
 * Checks SHA-256 through the exported function, the incremental context and the two block
 * compressors. Known messages fix the right answer first. The one-shot digest of pseudo-random
 * data then serves as the reference for piecewise feeding, and the portable rounds are compared
 * with the processor's instructions.
 */
#include <gtest/gtest.h>
#include <korvane.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "certificates/sha256.h"

namespace {
// The buffer holds 64 hex digits and the terminator that the conversion to std::string relies on.
// EXPECT is used because ASSERT cannot return from a function with a result.
std::string export_hex(const void* p, int64_t n) {
  char hex[65];
  EXPECT_EQ(kr_sha256(p, n, hex), 0);
  return hex;
}
}  // namespace

// FIPS 180-4 example vectors.
TEST(Sha256, StandardVectors) {
  EXPECT_EQ(export_hex("", 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  // A null pointer is accepted when the length is 0; with length 5 it is refused below.
  EXPECT_EQ(export_hex(nullptr, 0), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(export_hex("abc", 3), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // At 56 bytes the padding byte and the 8-byte length no longer fit: 56 + 1 + 8 = 65, so a second
  // block is needed.
  const char* m448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  EXPECT_EQ(export_hex(m448, 56), "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  std::string million(1000000, 'a');
  EXPECT_EQ(export_hex(million.data(), static_cast<int64_t>(million.size())),
            "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0");
}

TEST(Sha256, Refusals) {
  char hex[65];
  EXPECT_EQ(kr_sha256("abc", 3, nullptr), -2);
  EXPECT_STREQ(kr_last_error(), "sha256: NULL argument or len < 0");
  EXPECT_EQ(kr_sha256("abc", -1, hex), -2);
  EXPECT_EQ(kr_sha256(nullptr, 5, hex), -2);
  EXPECT_EQ(kr_sha256("abc", 3, hex), 0);
  // A successful call clears the message left by the refusals before it.
  EXPECT_STREQ(kr_last_error(), "");
}

// Feeding in uneven pieces, and the processor's SHA instructions against the portable rounds.
TEST(Sha256, PiecesAndBothCompressionPaths) {
  std::mt19937_64 rng(7);
  std::vector<uint8_t> data(100000);
  for (auto& b : data) b = static_cast<uint8_t>(rng());
  const std::string whole = kr::sha256_hex(data.data(), data.size());
  // The sizes lie around the 64-byte block, so partial blocks are carried over between updates.
  // The last piece is cut to what remains, for example 19 bytes with pieces of 63.
  for (size_t piece : {1u, 3u, 63u, 64u, 65u, 1000u}) {
    kr::Sha256Ctx c;
    for (size_t off = 0; off < data.size(); off += piece) c.update(data.data() + off, std::min(piece, data.size() - off));
    EXPECT_EQ(c.hex(), whole) << piece;
  }
  if (!kr::detail::sha256_ni_available()) GTEST_SKIP() << "no SHA instructions";
  // 1562 is the largest count the data allows: 100000 / 64 leaves 32 bytes over.
  for (size_t nb : {1u, 2u, 17u, 1562u}) {
    // Both compressors update the state in place, so each gets its own copy of the same start.
    uint32_t a[8] = {1, 2, 3, 4, 5, 6, 7, 8}, b[8];
    std::memcpy(b, a, sizeof a);
    kr::detail::sha256_blocks_portable(a, data.data(), nb);
    kr::detail::sha256_blocks_ni(b, data.data(), nb);
    EXPECT_EQ(0, std::memcmp(a, b, sizeof a)) << nb;
  }
}
