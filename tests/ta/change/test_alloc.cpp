// Allocation failures of this folder's entries through the exports: every failed allocation of a
// call, a stream creation, a clone or a first peek gives -4 "ta: out of memory" or the right
// values, and leaves nothing allocated. (Not built under the sanitizers, which own malloc.)
#include <gtest/gtest.h>
#include <korvane.h>

#include <vector>

#include "ta/common/alloc_battery.h"

namespace {

TEST(ChangeAlloc, FailuresGiveMinusFourAndLeaveNothing) {
  kr_get_threads();
  const tatest::Bars b = tatest::random_bars(2, 40, 5);
  alloctest::long_error_first("MOM");
  struct Case {
    const char* name;
    std::vector<double> params;
  };
  const Case cases[] = {{"MOM", {4}},  {"ROCR100", {3}}, {"CMOU", {5}},           {"CRSI", {3, 2, 6}},
                        {"DOSC", {}},  {"STOCHRSI", {}}, {"STOCHRSI", {5, 4, 6, 6}}, {"RSI", {}}};
  alloctest::ExportBattery o;
  o.bars = &b;
  o.scale = INT64_C(1) << 32;  // past the routes' limit, so RSI runs on its own slots too
  o.warm_bars = 30;
  o.call_must_fail = false;
  o.rules.live_only_when_reported = true;  // a run that recovered (a batch declined, then streamed) is not counted
  o.rules.max_runs = 200;
  for (const Case& c : cases) alloctest::export_battery(c.name, c.params, o);
}

}  // namespace
