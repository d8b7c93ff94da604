// Routed and unrouted calls of every routed entry succeed on the same inputs (a window of 70000
// included) and agree in bits, except where docs/behaviour.md lists a difference. The routes
// setting is read once per process, so the probe runs in fresh processes.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "common/probe.h"

namespace {

const std::set<std::string> kRouteDiffers = {};

TEST(TaRoutes, RoutedAndUnroutedAgree) {
  const std::string probe = KR_TA_ROUTE_PROBE;
  const std::vector<std::string> on = krtest::run_lines("env -u KR_TA_NO_ROUTES " + probe);
  const std::vector<std::string> off = krtest::run_lines("env KR_TA_NO_ROUTES=1 " + probe);
  const std::vector<std::string> wide = krtest::run_lines("env KR_TA_NO_ROUTES=4294967296 " + probe);
  ASSERT_EQ(on.size(), off.size());
  ASSERT_EQ(on.size(), wide.size());
  int compared = 0;
  for (size_t i = 0; i < on.size(); ++i) {
    const std::string c = krtest::field(on[i], "case");
    ASSERT_EQ(c, krtest::field(off[i], "case"));
    const std::string st = krtest::field(on[i], "status");
    EXPECT_EQ(st, "0") << on[i];
    EXPECT_EQ(krtest::field(off[i], "status"), "0") << off[i];
    EXPECT_EQ(off[i], wide[i]) << "KR_TA_NO_ROUTES is read as a whole number";
    if (!kRouteDiffers.count(c.substr(0, c.find('/'))))
      EXPECT_EQ(krtest::field(on[i], "digest"), krtest::field(off[i], "digest")) << c;
    ++compared;
  }
  EXPECT_GT(compared, 0) << "no routed entry was compared";
}

}  // namespace
