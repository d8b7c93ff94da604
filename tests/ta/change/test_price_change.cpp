// MOM and the four rate-of-change forms: exact quotients rounded once, the zero guard, the
// warm-up, and batch = stream = peek = clone in every build.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "ta/common/slot_checks.h"

namespace {

using tatest::Series;

Series x0_of(std::vector<int64_t> v) {
  Series s;
  s.nbar = static_cast<int64_t>(v.size());
  s.x0 = std::move(v);
  return s;
}

// n + 1 ticks: `from` first, `to` last, arbitrary ones between.
Series pair_apart(int64_t from, int64_t to, int n) {
  std::vector<int64_t> v(static_cast<size_t>(n) + 1, 7);
  v.front() = from;
  v.back() = to;
  return x0_of(v);
}

TEST(PriceChange, ExactQuotientsRoundedOnce) {
  struct Case {
    const char* name;
    int64_t from, to, scale;
    int n;
    double want;
  };
  const Case cases[] = {
      {"ROC", 100, 110, 1, 10, 10.0},
      {"ROCP", 100, 110, 1, 10, 0.1},
      {"ROCR", 100, 110, 1, 10, 1.1},
      {"ROCR100", 100, 110, 1, 10, 110.0},
      {"ROC", -100, -50, 1, 10, -50.0},
      {"ROCP", -100, -50, 1, 10, -0.5},
      {"ROCR", 3, 1, 1, 10, 1.0 / 3.0},
      {"ROCP", 7, 8, 1, 1, 1.0 / 7.0},
      {"MOM", 5, 6, 3, 10, 0.3333333333333333},
      {"MOM", 10, 3, 4, 1, -1.75},
      // The widest difference the tick range allows.
      {"MOM", -(INT64_C(1) << 46) + 1, (INT64_C(1) << 46) - 1, 3, 2, 46912496118442.0},
      {"ROC", 0, 5, 1, 10, 0.0},
      {"ROCP", 0, 5, 1, 10, 0.0},
      {"ROCR", 0, 5, 1, 10, 0.0},
      {"ROCR100", 0, -5, 1, 10, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Series s = pair_apart(c.from, c.to, c.n);
    const tatest::Outputs o = tatest::check_outputs(c.name, {static_cast<double>(c.n)}, c.scale, s);
    ASSERT_EQ(o.size(), 1u);
    EXPECT_TRUE(tatest::same_bits(o[0][c.n], c.want)) << o[0][c.n] << " vs " << c.want;
    for (int i = 0; i < c.n; ++i) EXPECT_TRUE(tatest::same_bits(o[0][i], kr::kNaN));
  }
}

// Ticks near the range's ends whose neighbours differ by about 2^53 / 100 either way, with small
// ones among them: ROC's numerator 100 (x - p) falls on both sides of 2^53 within one vector of
// bars, and a tick difference reaches 2^47.
Series wide_ticks() {
  constexpr int64_t kHalf = 45035996273704;  // 2^53 / 200, rounded down
  constexpr int64_t kTop = (INT64_C(1) << 46) - 1;
  const int64_t pattern[] = {-kHalf - 1, kHalf, -kHalf - 1, kHalf + 1, 3,    -kHalf, kHalf,  kTop, -kTop,
                             kHalf,      -kHalf, kHalf + 2, -kHalf - 2, -17, 0,      kTop,   kHalf, -kHalf - 1};
  std::vector<int64_t> v;
  for (int r = 0; r < 4; ++r)
    for (int64_t x : pattern) v.push_back(r % 2 == 0 ? x : -x);
  return x0_of(v);
}

TEST(PriceChange, RandomSeriesAgainstExactRatios) {
  const Series random = tatest::random_series(300, 11, 5000, 900);  // crosses zero now and then
  for (const Series& s : {random, wide_ticks()}) {
    for (int n : {1, 2, 7, 40}) {
      for (const char* name : {"MOM", "ROC", "ROCP", "ROCR", "ROCR100"}) {
        SCOPED_TRACE(name);
        const tatest::Outputs o = tatest::check_outputs(name, {static_cast<double>(n)}, 7, s);
        for (int64_t i = n; i < s.nbar; ++i) {
          const int64_t x = s.x0[i], p = s.x0[i - n];
          double want = 0.0;
          const std::string e = name;
          if (e == "MOM") want = kr::exact_ratio_to_double(kr::i128(x) - p, 7);
          else if (p == 0) want = 0.0;
          else if (e == "ROC") want = kr::exact_ratio_to_double(100 * (kr::i128(x) - p), p);
          else if (e == "ROCP") want = kr::exact_ratio_to_double(kr::i128(x) - p, p);
          else if (e == "ROCR") want = kr::exact_ratio_to_double(x, p);
          else want = kr::exact_ratio_to_double(100 * kr::i128(x), p);
          ASSERT_TRUE(tatest::same_bits(o[0][i], want)) << "bar " << i;
        }
      }
    }
  }
}

TEST(PriceChange, ShortSeriesIsAllNaN) {
  const Series s = x0_of({5, 6, 7, 8, 9});
  for (const char* name : {"MOM", "ROC", "ROCP", "ROCR", "ROCR100"}) {
    const tatest::Outputs o = tatest::check_outputs(name, {5}, 1, s);
    for (double v : o[0]) EXPECT_TRUE(tatest::same_bits(v, kr::kNaN)) << name;
  }
}

}  // namespace
