// Fixtures and small helpers of the surrogate suites.
#pragma once

#include <gtest/gtest.h>
#include <korvane.h>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "surrogate/image.h"

namespace krsur {

// Supplies the suites with fixture bytes, loaded models and patched payloads. A fixture name
// becomes a path under the source tree, its bytes go through the in-memory load, and the resulting
// handle frees its model at scope end. Payload patches find their place from the header length
// stored in the image itself.
inline std::string fixture_path(const std::string& name) {
  return std::string(KR_SOURCE_DIR) + "/tests/surrogate/fixtures/" + name;
}

inline std::vector<uint8_t> read_bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
}

inline std::vector<uint8_t> from_hex(const std::string& hex) {
  std::vector<uint8_t> out(hex.size() / 2);
  for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<uint8_t>(std::stoi(hex.substr(2 * i, 2), nullptr, 16));
  return out;
}

struct ModelDeleter {
  void operator()(kr_surrogate* m) const { kr_surrogate_free(m); }
};
using Model = std::unique_ptr<kr_surrogate, ModelDeleter>;

inline Model load(const std::vector<uint8_t>& img) {
  kr_surrogate* m = nullptr;
  // Not fatal: after a refused load the caller gets an empty handle, so a test that dereferences
  // it should assert on it first.
  EXPECT_EQ(kr_surrogate_load_mem(img.data(), img.size(), &m), 0) << kr_last_error();
  return Model(m);
}
inline Model load_fixture(const std::string& name) { return load(read_bytes(fixture_path(name))); }

// Offset of the payload of an image.
inline size_t payload_offset(const std::vector<uint8_t>& img) {
  uint32_t H;
  std::memcpy(&H, img.data() + 8, 4);
  // Rounds 12 + H up to a multiple of 8, the 12 being magic and length. H = 13 gives 32 / 8 * 8 =
  // 32.
  return (static_cast<size_t>(H) + 19) / 8 * 8;
}

// Overwrites the payload double at index i (counted from the end when i < 0).
inline void set_payload(std::vector<uint8_t>& img, int64_t i, double v) {
  const size_t P = payload_offset(img);
  const int64_t count = static_cast<int64_t>((img.size() - P) / 8);
  // With 10 doubles, i = -1 writes index 9; the index is not range-checked.
  const int64_t at = i < 0 ? count + i : i;
  std::memcpy(img.data() + P + 8 * at, &v, 8);
}

inline uint64_t bits(double x) {
  uint64_t b;
  std::memcpy(&b, &x, 8);
  return b;
}

}  // namespace krsur
