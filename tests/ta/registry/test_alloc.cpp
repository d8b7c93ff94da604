// Allocation failures: every failed allocation of a call, stream create, peek or clone gives
// -4 "ta: out of memory" (or, where a batch slot only loses its scratch, the same values by the
// streaming slots) and leaves nothing allocated. malloc and calloc of the calling thread fail on
// demand; one thread keeps every task on the caller.
#include <gtest/gtest.h>
#include <korvane.h>

#include <string>
#include <vector>

#ifndef KR_SANITIZED
#include "ta/common/alloc_battery.h"
#endif

namespace {

TEST(TaAlloc, FailuresGiveMinusFourAndLeaveNothing) {
#ifdef KR_SANITIZED
  GTEST_SKIP() << "the sanitizers own malloc";
#else
  kr_get_threads();
  const tatest::Bars b = tatest::random_bars(3, 50, 1);
  alloctest::long_error_first("SUM");
  ASSERT_STREQ(kr_last_error(), "SUM: timeperiod = 0 outside [1, 100000]");
  alloctest::ExportBattery o;
  o.bars = &b;
  for (const char* name : {"SUM", "MAX", "MINMAXINDEX", "AVGDEV", "LAG", "HA"})
    alloctest::export_battery(name, std::string(name) == "HA" ? std::vector<double>{} : std::vector<double>{4}, o);
  // Streams that keep every series in one wide state.
  o.streams_only = true;
  for (const char* name : {"SMA", "EMA", "RSI", "BBANDS", "ATR", "NATR"}) alloctest::export_battery(name, {4}, o);
  for (const char* name : {"ADD", "MULT"}) alloctest::export_battery(name, {}, o);
#endif
}

}  // namespace
