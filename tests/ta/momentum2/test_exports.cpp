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

// DX several series to a vector, each lane's quotient by two divisions where that is certain and
// by the three-division sequence otherwise: highs and lows swinging by nearly 2^47 put the
// smoothed movements S+ + S- of a 20000-bar period past 2^60, flat stretches let those of a
// 3-bar period decay below 1 and to none, while the other series stay ordinary. Every build,
// against the stream.
TEST(Momentum2Exports, DirectionalQuotientsBesideTheirRangeEdges) {
  tatest::Bars b = tatest::random_bars(5, 45000, 17);
  const int64_t big = (int64_t{1} << 46) - 1;
  for (int64_t s = 0; s < 2; ++s)
    for (int64_t t = 1000; t < 43000; ++t) {
      const size_t i = static_cast<size_t>(s * b.nbar + t);
      const int64_t sign = (t / (s + 1)) % 2 == 0 ? 1 : -1;
      b.high[i] = sign * (big - 20) - t % 5;
      b.low[i] = b.high[i] - t % 7;
      b.close[i] = b.open[i] = b.low[i];
    }
  for (int64_t t = 20000; t < 21500; ++t) {
    const size_t i = static_cast<size_t>(3 * b.nbar + t);
    b.open[i] = b.high[i] = b.low[i] = b.close[i] = 123456;
  }
  tatest::expect_call_equals_stream("DX", {20000}, b, 100, true);
  tatest::expect_call_equals_stream("DX", {3}, b, 100, true);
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
