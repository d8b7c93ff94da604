// Building .krsur images in memory (shared by the suites and the benchmark).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace krsur {

// An image from a header text and a payload, padded as the format requires.
inline std::vector<uint8_t> make_image(const std::string& header, const std::vector<double>& payload) {
  std::vector<uint8_t> img(12 + header.size());
  std::memcpy(img.data(), "KRSUR001", 8);
  const uint32_t H = static_cast<uint32_t>(header.size());
  std::memcpy(img.data() + 8, &H, 4);
  std::memcpy(img.data() + 12, header.data(), header.size());
  img.resize((header.size() + 19) / 8 * 8, 0);
  for (double x : payload) {
    uint8_t b[8];
    std::memcpy(b, &x, 8);
    img.insert(img.end(), b, b + 8);
  }
  return img;
}

}  // namespace krsur
