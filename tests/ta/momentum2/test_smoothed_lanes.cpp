// The lane paths of FISHER and SQZMOM's column batch at their edges: FISHER's logarithms four
// vectors at a time and the rest one by one, SQZMOM's window sums from the columns, each against
// the stream in every build, the division-free floor-quotient bound against the division, and
// the squeeze's sign of a b - c^2 from doubles against the 256-bit products.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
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

// SQZMOM's column batch against the stream: Bollinger windows shorter, equal and longer than
// the Keltner ones (either side of the extremes' rescan limit of 64 bars), series ending before,
// at and just after the first outputs, and ticks near 2^46, where the momentum leaves its
// exact quotient for DoubleDouble.
TEST(SmoothedLanes, SqueezeColumnsMatchTheStream) {
  const struct {
    double bb, kc;
  } windows[] = {{2, 2}, {2, 9}, {9, 2}, {20, 20}, {21, 20}, {64, 65}, {100, 70}, {70, 100}};
  for (const auto& w : windows) {
    SCOPED_TRACE(std::to_string(w.bb) + " " + std::to_string(w.kc));
    const TaParams p = params_of(entry_of(kTaBuildScalar, "SQZMOM"), {w.bb, 2, w.kc, 2, 1.5, 1});
    const int64_t first = std::max<int64_t>(static_cast<int64_t>(w.kc) * 2 - 2, static_cast<int64_t>(w.bb) - 1);
    for (const int64_t n : {first - 1, first, first + 1, int64_t{400}}) check_slots("SQZMOM", p, random_series(n, 47), 100);
    Series big = random_series(400, 53, 0, 1000);
    for (int64_t t = 0; t < 400; ++t) {
      const int64_t base = (t / 30) % 2 == 0 ? (int64_t{1} << 46) - (int64_t{1} << 20) : -(int64_t{1} << 46) + (int64_t{1} << 20);
      big.high[t] += base, big.low[t] += base, big.close[t] += base, big.open[t] += base;
    }
    check_slots("SQZMOM", p, big, 1);
  }
}

// KST's and COPPOCK's rates of change a vector of bars at a time take 100 (x - past) below 2^53
// and leave the rest to the record's road (COPPOCK's both rates of a vector, or neither):
// differences either side of (2^53 - 1) / 100, of both signs, from positive and negative past
// values (and small moves from zero and small ones), in every lane position.
TEST(SmoothedLanes, RatesOfChangeEitherSideOfTheirLaneBound) {
  const int64_t edge = ((int64_t{1} << 53) - 1) / 100;  // 100 edge < 2^53 <= 100 (edge + 1)
  const int64_t pasts[] = {-(edge / 2) - 7, edge / 2 + 11, 0, 1, -1, 12345};
  Series s = random_series(240, 59);
  for (int64_t t = 0; t < 240; ++t) {
    const int64_t past = pasts[(t / 2) % 6];
    const int64_t step = (t / 12) % 3 - 1;  // edge - 1, edge, edge + 1
    const int64_t sign = past < 0 ? 1 : -1;  // the moves from +-edge / 2 stay below 2^46
    s.close[t] = t % 2 == 0 ? past : past + sign * (edge + step);
    if (s.close[t] >= int64_t{1} << 46 || s.close[t] <= -(int64_t{1} << 46)) s.close[t] = past + sign * 3;
  }
  for (const auto& p : std::vector<std::vector<double>>{{1, 1, 1, 1, 2, 2, 2, 2, 2}, {1, 3, 5, 2, 3, 2, 4, 2, 2}})
    check_slots("KST", params_of(entry_of(kTaBuildScalar, "KST"), p), s, 100);
  for (const auto& p : std::vector<std::vector<double>>{{1, 1, 1}, {2, 1, 3}, {3, 3, 1}, {5, 2, 1}})
    check_slots("COPPOCK", params_of(entry_of(kTaBuildScalar, "COPPOCK"), p), s, 100);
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

// The sign of a b - c^2 against u256_cmp of the exact products: a b at c^2 and a few c from it
// (settled by the products for large c), at relative gaps either side of the doubles' 2^-47
// margin, sides whose doubles are ordered wrongly, zeros, far apart sides and words near 2^64
// and 2^128.
TEST(SmoothedLanes, ProductMinusSquareSignMatchesTheWideProducts) {
  using kr::u128;
  const auto exact = [](u128 a, u128 b, u128 c) { return kr::u256_cmp(kr::u256_mul(a, b), kr::u256_mul(c, c)); };
  const u128 top = ~u128(0);
  std::vector<std::array<u128, 3>> cases;
  for (const u128 c : {u128(1), u128(3), (u128(1) << 26) + 1, (u128(1) << 52) + 1, (u128(1) << 63) - 1,
                       (u128(1) << 64) + 3, (u128(1) << 100) + 7, (u128(1) << 127) + 1, top}) {
    for (int d = -2; d <= 2; ++d) cases.push_back({c, c + u128(d), c});  // a b = c^2 + d c
    cases.push_back({c, u128(0), c});
    cases.push_back({u128(0), u128(0), c});
    cases.push_back({c, u128(1), u128(0)});
  }
  cases.push_back({0, 0, 0});
  cases.push_back({1, 1, u128(1) << 100});
  cases.push_back({top, top, 1});
  // a rounds up to 2^64 + 2^12 and c down to 2^64: the doubles order the sides the wrong way.
  const u128 w64 = u128(1) << 64;
  cases.push_back({w64 + 2049, w64, w64 + 2047});
  cases.push_back({w64 + 2047, w64, w64 + 2049});
  // b = 2^60 (1 + k 2^-47 / 8): gaps from 2^-50 to 2^-44 of the sides.
  for (int k = -64; k <= 64; k += 4) {
    const u128 c = u128(1) << 60;
    cases.push_back({c, c + u128(k) * (u128(1) << 10), c});
    cases.push_back({c, c + u128(k) * (u128(1) << 10) + 1, c});
  }
  for (const auto& v : cases) {
    SCOPED_TRACE(static_cast<double>(v[0]));
    SCOPED_TRACE(static_cast<double>(v[1]));
    SCOPED_TRACE(static_cast<double>(v[2]));
    EXPECT_EQ(kr::ta::product_minus_square_sign(v[0], v[1], v[2]), exact(v[0], v[1], v[2]));
  }
}

}  // namespace
