// The exported records keep their byte layout.
#include <gtest/gtest.h>

#include <cstddef>

#include "ta/include/ta.h"

static_assert(sizeof(TaInfo) == 72);
static_assert(offsetof(TaInfo, id) == 0 && offsetof(TaInfo, name) == 8 && offsetof(TaInfo, group) == 16);
static_assert(offsetof(TaInfo, description) == 24 && offsetof(TaInfo, input_mask) == 32);
static_assert(offsetof(TaInfo, nparams) == 36 && offsetof(TaInfo, noutputs) == 40);
static_assert(offsetof(TaInfo, output_class) == 44 && offsetof(TaInfo, flags) == 48 && offsetof(TaInfo, reserved1) == 52);
static_assert(sizeof(TaParamInfo) == 48);
static_assert(offsetof(TaParamInfo, type) == 8 && offsetof(TaParamInfo, default_value) == 16);
static_assert(offsetof(TaParamInfo, min_value) == 24 && offsetof(TaParamInfo, max_value) == 32);
static_assert(sizeof(TaOutputInfo) == 24 && offsetof(TaOutputInfo, type) == 8);
static_assert(sizeof(TaInputs) == 128);
static_assert(offsetof(TaInputs, x1) == 48 && offsetof(TaInputs, real0) == 56 && offsetof(TaInputs, periods) == 72);
static_assert(offsetof(TaInputs, bid) == 80 && offsetof(TaInputs, ask_size) == 104);
static_assert(offsetof(TaInputs, session) == 112 && offsetof(TaInputs, x1_shared) == 120);
static_assert(sizeof(kr::ta::TaParams) == 12 * 24);

TEST(TaRegistryFrame, EveryBuildHoldsTheSameTable) {
  const kr::ta::TaRegistry* s = kr::ta::ta_registry(kr::ta::kTaBuildScalar);
  for (int32_t b = 0; b < kr::ta::kTaBuildCount; ++b) {
    const kr::ta::TaRegistry* r = kr::ta::ta_registry(b);
    ASSERT_EQ(r->count, s->count);
    for (int32_t i = 0; i < r->count; ++i) EXPECT_STREQ(r->entries[i].name, s->entries[i].name);
  }
  EXPECT_STREQ(kr::ta::ta_registry(kr::ta::kTaBuildAvx2)->build_name, "avx2x4");
  EXPECT_STREQ(kr::ta::ta_registry(kr::ta::kTaBuildAvx512)->build_name, "avx512x8");
}
