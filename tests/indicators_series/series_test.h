// Helpers of the series indicator tests.
#pragma once

#include <gtest/gtest.h>
#include <korvane.h>

#include <bit>
#include <cstdint>
#include <string>
#include <vector>

#include "common/bits.h"
#include "common/builds.h"

namespace stest {

inline double from_bits(unsigned long long b) { return std::bit_cast<double>(static_cast<uint64_t>(b)); }

// Same value: identical bits, with +0 and -0 taken as one value (results that are an exact zero
// carry the sign their operation sequence gives). NaNs must be the canonical pattern.
inline bool same(double a, double b) {
  if (a == 0.0 && b == 0.0) return true;
  return krtest::bits(a) == krtest::bits(b);
}

inline void expect_column(const std::vector<double>& got, const unsigned long long* want, size_t n,
                          const std::string& what) {
  ASSERT_GE(got.size(), n);
  int bad = 0;
  for (size_t i = 0; i < n && bad < 5; ++i) {
    const double w = from_bits(want[i]);
    if (!same(got[i], w)) {
      ++bad;
      ADD_FAILURE() << what << " [" << i << "]: got " << krtest::hexbits(got[i]) << " (" << got[i] << ") want "
                    << krtest::hexbits(w) << " (" << w << ")";
    }
  }
}

inline void expect_values(const std::vector<double>& got, const std::vector<double>& want, const std::string& what) {
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_TRUE(same(got[i], want[i])) << what << " [" << i << "]: got " << krtest::hexbits(got[i]) << " (" << got[i]
                                       << ") want " << krtest::hexbits(want[i]) << " (" << want[i] << ")";
}

inline bool bits_equal(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (krtest::bits(a[i]) != krtest::bits(b[i])) return false;
  return true;
}

inline const double NaN = std::bit_cast<double>(UINT64_C(0x7ff8000000000000));

inline IndicatorShape shape(int64_t nsym, int64_t nbar, int64_t scale, int32_t threads = 0) {
  return IndicatorShape{nsym, nbar, scale, threads};
}

// Fills a vector with a marker that no kernel writes, to see what is left untouched.
inline std::vector<double> marked(size_t n) { return std::vector<double>(n, -12345.5); }

}  // namespace stest
