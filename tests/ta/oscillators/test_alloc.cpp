// Failed allocations in the oscillator slots, through the exports: every failure of a call, a
// stream's creation, clone or first peek gives -4 "ta: out of memory" (or, where only a batch
// slot's scratch is lost, the same values by the streaming slots) and leaves nothing allocated.
// (Not built under the sanitizers, which own malloc.)
#include <gtest/gtest.h>
#include <korvane.h>

#include <vector>

#include "ta/common/alloc_battery.h"

namespace {

TEST(TaOscillatorsAlloc, FailuresGiveMinusFourAndLeaveNothing) {
  kr_get_threads();
  const tatest::Bars b = tatest::random_bars(3, 60, 2);
  alloctest::long_error_first("SUM");
  const struct {
    const char* name;
    std::vector<double> params;
  } cases[] = {
      {"MACD", {5, 9, 3}},       {"MACDFIX", {4}},          {"APO", {4, 9, 0}},        {"APO", {4, 9, 6}},
      {"PPO", {4, 9, 5}},        {"MACDEXT", {4, 5, 9, 2, 3, 0}}, {"MACDEXT", {4, 9, 9, 1, 3, 3}},
      {"TRIX", {3}},             {"STOCH", {5, 3, 0, 3, 0}}, {"STOCH", {5, 3, 2, 3, 9}}, {"STOCHF", {5, 3, 2}},
      {"KDJ", {5, 3, 13, 3, 13}}, {"WILLR", {6}},            {"SMI", {5, 2, 6, 3}},     {"PSO", {4, 3}},
      {"STC", {4, 9, 5}},
  };
  alloctest::ExportBattery o;
  o.bars = &b;
  o.scale = int64_t{1} << 40;  // above 2^31: no route takes the call, the slots run
  o.warm_bars = 20;
  for (const auto& c : cases) alloctest::export_battery(c.name, c.params, o);
}

}  // namespace
