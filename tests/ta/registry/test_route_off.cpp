// KR_TA_NO_ROUTES set before the first call turns the routes off for the whole process.
#include <gtest/gtest.h>
#include <korvane.h>

#include <cstdlib>

#include "ta/registry/stand_in_sma.h"
#include "ta/registry/ta_helpers.h"

namespace {

const bool kEnvSet = [] { return setenv("KR_TA_NO_ROUTES", "4294967296", 1) == 0; }();

TEST(TaRouteOff, SlotsForTheWholeProcess) {
  ASSERT_TRUE(kEnvSet);
  ASSERT_TRUE(standin::in_effect()) << "the stand-in is not SMA's code in every build";
  const tatest::Bars b = tatest::random_bars(2, 50, 9);
  auto r = tatest::call("SMA", b, {10}, 100);
  ASSERT_EQ(r.status, 0);
  EXPECT_EQ(r.out[0][20], 42);
  unsetenv("KR_TA_NO_ROUTES");
  r = tatest::call("SMA", b, {10}, 100);
  EXPECT_EQ(r.out[0][20], 42) << "read once";
}

}  // namespace
