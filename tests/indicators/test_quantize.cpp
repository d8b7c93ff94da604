// Quantization of prices to ticks and the tick scans and checks shared by the exports.
#include <gtest/gtest.h>
#include <korvane.h>

#include <cmath>
#include <limits>
#include <vector>

#include "common/bits.h"
#include "common/builds.h"
#include "helpers.h"
#include "indicators/checks.h"
#include "indicators/job.h"

namespace {

// Checks the path from prices to ticks and the range tests that guard those ticks. Quantization
// goes through the exported kr_indicators_quantize under every build, while the largest-magnitude
// scan is called on each kernel set directly and then through par_maxabs and check_tick_range.
// Refusals are judged by status and by the text of kr_last_error, which has to be read before
// another call can replace it. The path chosen with kr_set_cpu_path stays in force for later
// calls, so tests set the one they need.
const double inf = std::numeric_limits<double>::infinity();

// The tick is x times scale rounded to nearest, ties to even: 1.5 and 2.5 both give 2. The count
// goes up when the product is more than 1e-6 from its tick, so 0.29 x 100 passes as 29 while 2e-6
// is counted. NaN, infinities and products outside int64 give INT64_MIN and are not counted.
TEST(Quantize, PrintedCases) {
  struct Row {
    double x;
    int64_t scale;
    int64_t tick;
    uint64_t inexact;
  } rows[] = {
      {1.5, 1, 2, 1},          {2.5, 1, 2, 1},         {-2.5, 1, -2, 1},       {0.29, 100, 29, 0},
      {0.123456, 1000, 123, 1}, {std::nan(""), 1, INT64_MIN, 0}, {inf, 1, INT64_MIN, 0}, {-inf, 7, INT64_MIN, 0},
      {1e300, 1, INT64_MIN, 0}, {-0x1p63, 1, INT64_MIN, 0}, {0x1p62, 1, INT64_C(1) << 62, 0}, {-3.0, 5, -15, 0},
      {1e-7, 1, 0, 0},          {2e-6, 1, 0, 1},
  };
  krtest::for_each_build([&](const std::string& b) {
    for (const auto& r : rows) {
      int64_t t = 0;
      // Starting at 99 shows that the count is stored, not added to what was there.
      uint64_t k = 99;
      ASSERT_EQ(kr_indicators_quantize(1, &r.x, r.scale, &t, &k), 0);
      EXPECT_EQ(t, r.tick) << r.x << " " << b;
      EXPECT_EQ(k, r.inexact) << r.x << " " << b;
    }
  });
}

TEST(Quantize, BuildsAgreeAcrossChunks) {
  // Two blocks of 2^18 and a tail of 13, which is no multiple of 4 or 8, so the last elements do
  // not fill a vector.
  const int64_t n = 2 * (INT64_C(1) << 18) + 13;
  std::vector<double> x(static_cast<size_t>(n));
  indtest::Lcg g(5);
  for (auto& v : x) v = (static_cast<double>(g.next() % 2000000) - 1000000.0) / 997.0;
  x[3] = std::nan("");
  x[100] = inf;
  x[n - 1] = 2.5;
  // Finite, but 2^60 x 1000 does not fit in int64. It is a whole number, so the count below leaves
  // it out too.
  x[n - 2] = 0x1p60;
  std::vector<int64_t> ref(static_cast<size_t>(n));
  uint64_t ref_k = 0;
  kr_set_cpu_path("scalar");
  ASSERT_EQ(kr_indicators_quantize(n, x.data(), 1000, ref.data(), &ref_k), 0);
  uint64_t direct = 0;
  for (int64_t i = 0; i < n; ++i) {  // independent count from the rule's own definition
    const double a = x[i] * 1000.0;
    if (std::isfinite(a) && std::fabs(a - std::nearbyint(a)) > 1e-6) ++direct;
  }
  EXPECT_EQ(ref_k, direct);
  EXPECT_EQ(ref[static_cast<size_t>(n - 1)], 2500);
  EXPECT_EQ(ref[3], INT64_MIN);
  krtest::for_each_build([&](const std::string& b) {
    std::vector<int64_t> t(static_cast<size_t>(n));
    uint64_t k = 0;
    ASSERT_EQ(kr_indicators_quantize(n, x.data(), 1000, t.data(), &k), 0);
    EXPECT_EQ(k, ref_k) << b;
    EXPECT_TRUE(t == ref) << b;
    // Every partial vector length gives the same ticks.
    for (int64_t m = 1; m <= 9; ++m) {
      std::vector<int64_t> p(static_cast<size_t>(m));
      // From offset 95, lengths of 6 and more include the infinity at index 100. The null last
      // argument shows that the count is optional.
      ASSERT_EQ(kr_indicators_quantize(m, x.data() + 95, 1000, p.data(), nullptr), 0);
      for (int64_t i = 0; i < m; ++i) EXPECT_EQ(p[static_cast<size_t>(i)], ref[static_cast<size_t>(95 + i)]);
    }
  });
}

TEST(Quantize, Refusals) {
  const double x[1] = {1.0};
  int64_t t[1];
  uint64_t k = 7;
  // An empty input succeeds and still resets the count to 0.
  EXPECT_EQ(kr_indicators_quantize(0, x, 1, t, &k), 0);
  EXPECT_EQ(k, 0u);
  struct Row {
    int64_t n;
    const double* x;
    int64_t scale;
    int64_t* t;
  } rows[] = {{-1, x, 1, t}, {1, nullptr, 1, t}, {1, x, 1, nullptr}, {1, x, 0, t}, {1, x, -5, t}};
  for (const auto& r : rows) {
    EXPECT_EQ(kr_indicators_quantize(r.n, r.x, r.scale, r.t, &k), -2);
    EXPECT_STREQ(kr_last_error(), "quantize: bad argument");
  }
}

TEST(TickScan, MaxAbsEveryBuildAndLength) {
  std::vector<int64_t> x = indtest::series(4, 37, 0, 1000);
  x[20] = -123456789;
  // The scalar and emu8 sets run on any machine; the AVX sets are added only where the CPU can
  // execute them.
  std::vector<const krind::IndicatorKernelSet*> sets{krind::indicator_kernels_scalar()};
  if (kr::cpu_features().avx2) sets.push_back(krind::indicator_kernels_avx2());
  if (kr::cpu_features().avx512) sets.push_back(krind::indicator_kernels_avx512());
  sets.push_back(krind::indicator_kernels_emu8());
  for (const krind::IndicatorKernelSet* set : sets) {
    // Lengths 0 to 37 cover whole vectors and every tail at each width. The negative outlier at
    // index 20 counts only once n reaches 21.
    for (int64_t n = 0; n <= 37; ++n) {
      int64_t want = 0;
      for (int64_t i = 0; i < n; ++i) want = std::max<int64_t>(want, std::llabs(x[static_cast<size_t>(i)]));
      EXPECT_EQ(set->max_abs(x.data(), n), want) << set->name << " " << n;
    }
    std::vector<int64_t> y = {1, INT64_MIN, 3, 4, 5};
    EXPECT_EQ(set->max_abs(y.data(), 5), INT64_MAX) << set->name;  // 2^63 saturates
    y = {1, 2, INT64_MAX, -4, 5};
    EXPECT_EQ(set->max_abs(y.data(), 5), INT64_MAX);
    EXPECT_EQ(set->max_abs(y.data(), -3), 0);
  }
  std::vector<int64_t> big(3 * (1 << 20) + 5, 17);
  // The largest magnitude is negative and lies past the first 2 x 2^20 elements; a scan that
  // missed it would return 17.
  big[2 * (1 << 20) + 3] = -99;
  EXPECT_EQ(krind::par_maxabs(big.data(), static_cast<int64_t>(big.size())), 99);
  EXPECT_EQ(krind::par_maxabs(big.data(), 0), 0);
}

TEST(TickScan, Checks) {
  EXPECT_EQ(krind::check_window(1, "ind_x"), 0);
  EXPECT_EQ(krind::check_window(65536, "ind_x"), 0);
  for (int w : {0, -1, 65537}) {
    EXPECT_EQ(krind::check_window(w, "ind_x"), -2);
    EXPECT_STREQ(kr_last_error(), "ind_x: window must be in [1, 65536]");
  }
  const int64_t k46 = INT64_C(1) << 46;
  struct Row {
    int64_t tick;
    int64_t w;
    int32_t status;
    const char* msg;
  } rows[] = {
      {k46 - 1, 0, 0, ""},
      {k46, 0, -2, "vwap: |ticks| must be below 2^46"},
      {INT64_MIN, 0, -2, "vwap: |ticks| must be below 2^46"},
      {-k46, 5, -2, "vwap: |ticks| must be below 2^46"},
      {INT64_C(1) << 40, 8192, -2, "vwap: max |ticks| x window must be below 2^53"},
      {INT64_C(1) << 40, 8191, 0, ""},
  };
  for (const auto& r : rows) {
    std::vector<int64_t> x = {1, r.tick, 2};
    int64_t m = -1;
    kr_set_cpu_path("auto");
    EXPECT_EQ(krind::check_tick_range(x.data(), 3, r.w, "vwap", &m), r.status) << r.tick;
    if (r.status != 0) {
      EXPECT_STREQ(kr_last_error(), r.msg);
    }
    // The maximum is reported even when the range is refused, with |INT64_MIN| saturated to
    // INT64_MAX.
    EXPECT_EQ(m, r.tick == INT64_MIN ? INT64_MAX : std::llabs(r.tick));
  }
  int64_t m = -1;
  EXPECT_EQ(krind::check_tick_range(nullptr, 3, 4, "vwap", &m), 0);
  // Null data passes and leaves the caller's maximum untouched.
  EXPECT_EQ(m, -1);
}

}  // namespace
