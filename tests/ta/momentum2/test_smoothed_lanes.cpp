// The lane paths of FISHER and the integer bounds of SQZMOM's momentum at their edges: FISHER's
// logarithms four vectors at a time and the rest one by one, against the stream in every build,
// and the division-free floor-quotient bound against the division.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "harness.h"
#include "ta/momentum/quotient_bounds.h"

namespace {

using namespace m2test;

// The ratios after the warm-up number nbar - period + 1; lengths either side of a whole number
// of four-vector chunks for 1, 4 and 8 lanes, a series shorter than one chunk, and ones that
// reach the clamps (steps of one tick: long flat or one-way runs).
TEST(SmoothedLanes, FisherLogChunksMatchTheStream) {
  for (const int period : {2, 10, 33}) {
    SCOPED_TRACE(period);
    const TaParams p = params_of(entry_of(kTaBuildScalar, "FISHER"), {double(period)});
    for (const int64_t ratios : {1, 3, 4, 5, 15, 16, 17, 31, 32, 33, 63, 64, 65, 97}) {
      SCOPED_TRACE(ratios);
      check_slots("FISHER", p, random_series(period - 1 + ratios, 41 + static_cast<uint64_t>(ratios)), 1);
    }
    Series runs = random_series(300, 43, 100000, 1);
    for (int64_t t = 100; t < 200; ++t) runs.high[t] = runs.low[t] = 100000 + t;
    check_slots("FISHER", p, runs, 1);
  }
}

// a < floor(c / x) by division and by the product, for quotients either side of a, c at SQZMOM's
// 2^120 and others, and products past 128 bits.
TEST(SmoothedLanes, FloorQuotientBoundMatchesTheDivision) {
  using kr::i128;
  const i128 two120 = i128(1) << 120;
  const std::vector<i128> cs = {two120, two120 - 1, i128(0), i128(1), i128(1000003)};
  const std::vector<i128> xs = {1, 2, 3, 7, 12, (i128(1) << 60) + 3, (i128(1) << 63) - 1, two120 - 1, two120,
                                two120 + 1, (i128(1) << 126) + 5};
  for (const i128 c : cs)
    for (const i128 x : xs) {
      const i128 q = c / x;
      std::vector<i128> as = {0, 1, (i128(1) << 100), (i128(1) << 125)};
      for (i128 d = -2; d <= 2; ++d)
        if (q + d >= 0) as.push_back(q + d);
      for (const i128 a : as) {
        SCOPED_TRACE(static_cast<double>(a));
        EXPECT_EQ(kr::ta::below_floor_quotient(a, x, c), a < c / x)
            << "x " << static_cast<double>(x) << " c " << static_cast<double>(c);
      }
    }
}

}  // namespace
