// The job runner, kernel-set choice and the windowed exports' common road.
#include <gtest/gtest.h>
#include <korvane.h>

#include <cstring>
#include <vector>

#include "common/bits.h"
#include "common/builds.h"
#include "indicators/job.h"

namespace {

TEST(KernelSets, NamesAndLanes) {
  EXPECT_STREQ(krind::indicator_kernels_scalar()->name, "scalar");
  EXPECT_EQ(krind::indicator_kernels_scalar()->lanes, 1);
  EXPECT_STREQ(krind::indicator_kernels_avx2()->name, "avx2x4");
  EXPECT_EQ(krind::indicator_kernels_avx2()->lanes, 4);
  EXPECT_STREQ(krind::indicator_kernels_avx512()->name, "avx512x8");
  EXPECT_EQ(krind::indicator_kernels_avx512()->lanes, 8);
  for (auto* set : {krind::indicator_kernels_scalar(), krind::indicator_kernels_avx2(), krind::indicator_kernels_avx512()}) {
    EXPECT_NE(set->run_jobs, nullptr);
    EXPECT_NE(set->quantize, nullptr);
    EXPECT_NE(set->max_abs, nullptr);
  }
}

TEST(KernelSets, SmaExample) {
  krtest::for_each_build([](const std::string& b) {
    IndicatorShape sh{1, 4, 1, 0};
    const int64_t x[4] = {1, 2, 3, 4};
    double out[4];
    ASSERT_EQ(kr_indicators_sma(&sh, x, 2, out), 0) << kr_last_error();
    EXPECT_TRUE(krtest::is_canonical_nan(out[0])) << b;
    EXPECT_EQ(out[1], 1.5);
    EXPECT_EQ(out[2], 2.5);
    EXPECT_EQ(out[3], 3.5);
  });
}

}  // namespace

