// The stream slots of each kernel set below the exports: what a state holds after creation.
#include <gtest/gtest.h>

#include <cstdint>

#include "common/builds.h"
#include "indicators/job.h"
#include "indicators/streams/stream_state.h"

namespace {

const krind::IndicatorKernelSet* set_named(const std::string& b) {
  if (b == "avx2x4") return krind::indicator_kernels_avx2();
  if (b == "avx512x8") return krind::indicator_kernels_avx512();
  if (b == krtest::kEmulated) return krind::indicator_kernels_emu8();
  return krind::indicator_kernels_scalar();
}

}  // namespace

TEST(StreamSlots, CreationAndRelease) {
  for (const std::string& b : krtest::available_builds()) {
    const krind::IndicatorKernelSet* set = set_named(b);
    ASSERT_NE(set->stream_new, nullptr) << b;
    const int32_t ip[4] = {5, 0, 0, 0};
    const double dp[4] = {0, 0, 0, 0};
    for (int32_t kind : {0, 18, -1, 40}) EXPECT_EQ(set->stream_new(kind, 3, 1, ip, dp), nullptr) << b << " " << kind;
    set->stream_free(nullptr);

    // Missing parameter arrays become zeros; an unwindowed kind has no ring storage.
    krind::IndicatorStreamState* s = set->stream_new(krind::kStreamEma, 11, 7, nullptr, nullptr);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->kind, 2);
    EXPECT_EQ(s->nseries, 11);
    EXPECT_EQ(s->ngroups, (11 + set->lanes - 1) / set->lanes);
    EXPECT_EQ(s->scale, 7);
    for (int k = 0; k < 4; ++k) {
      EXPECT_EQ(s->ip[k], 0);
      EXPECT_EQ(s->dp[k], 0.0);
    }
    EXPECT_NE(s->series, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(s->series) % 64, 0u);
    EXPECT_EQ(s->series2, nullptr);
    EXPECT_EQ(s->store1, nullptr);
    set->stream_free(s);

    // The Keltner channel keeps its two records apart; the stochastic fills three stores.
    const int32_t kc[4] = {20, 10, 0, 0}, st[4] = {5, 3, 3, 0};
    s = set->stream_new(krind::kStreamKeltner, 2, 1, kc, dp);
    ASSERT_NE(s, nullptr);
    EXPECT_NE(s->series2, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(s->series2) % 64, 0u);
    set->stream_free(s);
    s = set->stream_new(krind::kStreamStoch, 2, 1, st, dp);
    ASSERT_NE(s, nullptr);
    EXPECT_NE(s->store1, nullptr);
    EXPECT_NE(s->store2, nullptr);
    EXPECT_NE(s->store3, nullptr);
    set->stream_free(s);
  }
}
