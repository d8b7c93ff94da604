// The momentum entries through the exports: kr_ta_call with one and several threads, streams
// with peeks and a clone, every build the shared library carries, canonical NaN.
#include <gtest/gtest.h>
#include <korvane.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "ta/common/export_battery.h"

namespace {

using Case = tatest::ExportCase;

const Case kCases[] = {
    {"AROON", {5}}, {"AROONOSC", {}}, {"CCI", {}}, {"CG", {}}, {"IMI", {}}, {"MFI", {}}, {"QSTICK", {}},
    {"CTI", {}}, {"FOSC", {}}, {"FISHER", {}}, {"ADX", {}}, {"ADXR", {5}}, {"DX", {}}, {"PLUS_DI", {}},
    {"MINUS_DI", {}}, {"PLUS_DM", {1}}, {"MINUS_DM", {}}, {"CHOP", {}}, {"CHOPTR", {}}, {"ER", {}}, {"VHF", {}},
    {"VORTEX", {}}, {"BOP", {}}, {"DPO", {}}, {"FRACTAL", {}}, {"IBS", {}}, {"ULTOSC", {}}, {"AO", {}}, {"AC", {}},
    {"COPPOCK", {}}, {"KST", {}}, {"KSTEXT", {}}, {"TSI", {}}, {"WAVETREND", {}}, {"SQZMOM", {}},
};

TEST(Momentum2Exports, CallEqualsStreamInEveryBuildAndThreadCount) {
  const tatest::Bars b = tatest::random_bars(3, 260, 12);
  for (const Case& c : kCases) tatest::expect_call_equals_stream(c.name, c.params, b, 100);
}

TEST(Momentum2Exports, SqzmomParameterText) {
  const tatest::Bars b = tatest::random_bars(1, 50, 3);
  const std::vector<double> refused = {20, 2.123456}, accepted = {20, 2.12345};
  const tatest::CallResult r = tatest::call("SQZMOM", b, refused);
  EXPECT_EQ(r.status, -2);
  EXPECT_EQ(r.error, "SQZMOM: nbdev and factors need numerators and denominators of at most 2^20");
  EXPECT_EQ(tatest::call("SQZMOM", b, accepted).status, 0);
  int32_t lb = 0;
  EXPECT_EQ(kr_ta_lookback(kr_ta_find("PLUS_DM"), std::vector<double>{1}.data(), 1, &lb), 0);
  EXPECT_EQ(lb, 1);
}

}  // namespace
