// Reader of the fixtures written by tools/streams_exact_fixtures.py, and the splitmix64 stream
// that rebuilds their generated cases draw for draw.
#pragma once

#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace krtest {

using i128 = __int128;
using u128 = unsigned __int128;

struct SplitMix {
  uint64_t s;
  explicit SplitMix(uint64_t seed) : s(seed) {}
  uint64_t next() {
    s += UINT64_C(0x9E3779B97F4A7C15);
    uint64_t z = s;
    z = (z ^ (z >> 30)) * UINT64_C(0xBF58476D1CE4E5B9);
    z = (z ^ (z >> 27)) * UINT64_C(0x94D049BB133111EB);
    return z ^ (z >> 31);
  }
  // The top b bits (0..127) of two draws.
  u128 bits(int b) {
    // The first draw becomes the high half. Swapping the two lines would change every generated
    // value.
    const uint64_t hi = next();
    const uint64_t lo = next();
    // Both draws are spent before this test, so a request for zero bits still advances the stream
    // by two. Returning here also avoids a shift by 128, which is undefined for a 128-bit type.
    if (b == 0) return 0;
    return ((u128(hi) << 64) | lo) >> (128 - b);
  }
  uint64_t below(uint64_t n) { return next() % n; }
};

inline int bitlen(u128 v) {
  int n = 0;
  while (v != 0) {
    v >>= 1;
    ++n;
  }
  return n;
}

// Takes an optional minus, two prefix characters that are skipped unread, then lower-case hex
// digits; nothing is validated. "-0x1f" gives 1 * 16 + 15 = 31, negated to -31.
inline i128 parse_i128(const std::string& t) {
  size_t i = 0;
  bool neg = false;
  if (t[i] == '-') {
    neg = true;
    ++i;
  }
  i += 2;  // "0x"
  u128 v = 0;
  for (; i < t.size(); ++i) {
    const char c = t[i];
    const int d = c <= '9' ? c - '0' : c - 'a' + 10;
    v = v * 16 + static_cast<u128>(d);
  }
  return neg ? -static_cast<i128>(v) : static_cast<i128>(v);
}

struct FixtureCase {
  i128 a, b;
  uint64_t expect;
};

struct Fixture {
  uint64_t seed = 0;
  int64_t cases = 0;
  int64_t block = 0;
  std::vector<FixtureCase> special;
  std::vector<std::string> digests;
};

inline Fixture read_fixture(const std::string& path) {
  Fixture f;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ss(line);
    std::string tag;
    ss >> tag;
    if (tag == "seed") {
      ss >> f.seed;
    } else if (tag == "cases") {
      ss >> f.cases;
    } else if (tag == "block") {
      ss >> f.block;
    } else if (tag == "case") {
      std::string a, b, e;
      ss >> a >> b >> e;
      // The expected result is the hex bit pattern of a double, so it is held as an integer and
      // compared by bits.
      f.special.push_back({parse_i128(a), parse_i128(b), std::stoull(e, nullptr, 16)});
    } else if (tag == "digest") {
      // The index is read only to step past it; digests keep the order of their lines.
      int64_t k;
      std::string d;
      ss >> k >> d;
      f.digests.push_back(d);
    }
  }
  return f;
}

inline std::string hex128(i128 v) {
  const bool neg = v < 0;
  // Negating in unsigned arithmetic gives the right magnitude even for -2^127, whose signed
  // negation overflows.
  u128 m = neg ? u128(0) - static_cast<u128>(v) : static_cast<u128>(v);
  std::string s;
  // Runs at least once, so zero prints as "0x0".
  do {
    s.insert(s.begin(), "0123456789abcdef"[static_cast<int>(m & 15)]);
    m >>= 4;
  } while (m != 0);
  return (neg ? "-0x" : "0x") + s;
}

}  // namespace krtest
