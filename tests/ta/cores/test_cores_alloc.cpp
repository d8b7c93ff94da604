// Allocation failures: a moving-average state whose creation, clone or copy cannot get its
// memory comes back empty (null sub-state, false or null result) with nothing left allocated.
// malloc and calloc of this executable fail on demand; they and free count live blocks. (Not
// built under the sanitizers, which own malloc.)
#include <gtest/gtest.h>

#include "core_util.h"

#include "ta/common/failing_alloc.h"

namespace {

using namespace cores_test;
using kr::ta::MaState;
using kr::ta::TaCoreApi;

const int32_t kAllocTypes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13, 14, 15};

TEST(TaCoresAlloc, FailedInitCloneAndCopyLeaveNothingAllocated) {
  const TaCoreApi& api = *kr::ta::ta_core_api(kr::ta::kTaBuildScalar);
  for (int32_t type : kAllocTypes) {
    SCOPED_TRACE("type " + std::to_string(type));
    // Every failure is reported, and a run frees all it made.
    FailRules rules;
    rules.must_report = true;
    rules.clean_keeps_nothing = true;
    const int init_failures = fail_until_clean(
        [&] {
          MaState s{};
          const bool ok = api.ma_init(&s, type, 14);
          if (!ok) {
            EXPECT_EQ(s.sub, nullptr);
            DoubleDouble y;
            EXPECT_FALSE(api.ma_update(&s, &y, tick(5)));  // an empty state answers no value
          }
          api.ma_free(&s);
          return ok;
        },
        rules);
    EXPECT_GE(init_failures, 1);

    MaState src{};
    ASSERT_TRUE(api.ma_init(&src, type, 14));
    DoubleDouble y;
    for (int i = 0; i < 30; ++i) api.ma_update(&src, &y, tick(1000 + i * i));
    fail_until_clean(
        [&] {
          void* c = api.ma_substate_clone(src.type, src.sub);
          MaState tmp = src;
          tmp.sub = c;
          if (c != nullptr) api.ma_free(&tmp);
          return c != nullptr;
        },
        rules);
    // Copies onto a state of another period (buffers reallocated) and of another type.
    for (int32_t other_type : {type, type == 2 ? 0 : 2}) {
      for (long k = 1; k < 6; ++k) {
        MaState dst{};
        ASSERT_TRUE(api.ma_init(&dst, other_type, 9));
        const long before = g_live.load();
        g_fail_in = k;
        const bool ok = api.ma_copy(&dst, &src);
        const bool hit = g_fail_in == 0;
        g_fail_in = 0;
        if (hit) {
          EXPECT_FALSE(ok) << k;
          EXPECT_EQ(dst.sub, nullptr) << k;
        } else {
          EXPECT_TRUE(ok);
        }
        api.ma_free(&dst);
        if (!hit) break;
        EXPECT_LE(g_live.load(), before) << k;  // the target's old sub-state released too
      }
    }
    api.ma_free(&src);
  }
}

}  // namespace
