// RSI, CMO and CMOU: the double-double steps against the exact-fma model of tools/ta_change_ref.py,
// the stated conventions of flat and one-way series, exact seeds, and CMOU's 128-bit sums.
#include "ta/change/change_common.h"

namespace {

using namespace changetest;

TEST(GainLoss, MatchTheExactFmaModel) {
  const Series s = x0_of(walk(240, 5, 100000, 120));
  expect_reference(tatest::check_outputs("RSI", {14}, 1, s), kRsi14, 1, "RSI(14)");
  expect_reference(tatest::check_outputs("RSI", {2}, 1000, s), kRsi2, 1, "RSI(2)");
  expect_reference(tatest::check_outputs("CMO", {14}, 1, s), kCmo14, 1, "CMO(14)");
}

TEST(GainLoss, FlatRisingAndFallingSeries) {
  struct Case {
    const char* name;
    int64_t step;
    double want;
  };
  // A flat series reads 0 in all three (no change to weigh); one-way series are exact extremes.
  const Case cases[] = {
      {"RSI", 0, 0.0},   {"CMO", 0, 0.0},    {"CMOU", 0, 0.0},     {"RSI", 3, 100.0}, {"CMO", 3, 100.0},
      {"CMOU", 3, 100.0}, {"RSI", -2, 0.0}, {"CMO", -2, -100.0}, {"CMOU", -2, -100.0},
  };
  for (const Case& c : cases) {
    for (int n : {2, 5, 14}) {
      const Outputs o = tatest::check_outputs(c.name, {static_cast<double>(n)}, 1, ramp(60, 500, c.step));
      expect_constant_from(o[0], n, c.want, c.name);
    }
  }
}

// At bar n with a power-of-two period the averages are exact, so RSI's one correction and CMO's
// quotient must give the correctly rounded ratios of the integer sums.
TEST(GainLoss, FirstValueIsTheRoundedRatioOfTheSeedSums) {
  const std::vector<std::vector<int64_t>> series = {
      {100, 101, 99, 102, 95}, {0, 7, 4, 4, 13}, {50, 49, 47, 48, 45, 46, 44, 47, 41}, {10, 13, 12, 15, 14}};
  for (const auto& v : series) {
    const int n = static_cast<int>(v.size()) - 1;
    int64_t g = 0, l = 0;
    for (size_t i = 1; i < v.size(); ++i) (v[i] > v[i - 1] ? g : l) += v[i] > v[i - 1] ? v[i] - v[i - 1] : v[i - 1] - v[i];
    const Series s = x0_of(v);
    const double rsi = tatest::check_outputs("RSI", {static_cast<double>(n)}, 1, s)[0][n];
    const double cmo = tatest::check_outputs("CMO", {static_cast<double>(n)}, 1, s)[0][n];
    const double cmou = tatest::check_outputs("CMOU", {static_cast<double>(n)}, 1, s)[0][n];
    EXPECT_TRUE(tatest::same_bits(rsi, kr::exact_ratio_to_double(100 * g, g + l))) << rsi;
    EXPECT_TRUE(tatest::same_bits(cmo, kr::exact_ratio_to_double(100 * (g - l), g + l))) << cmo;
    EXPECT_TRUE(tatest::same_bits(cmou, cmo));
  }
}

TEST(GainLoss, CmouExactWindow) {
  // Window sums U = 1 and D = 2 at bar 2: -100/3 rounded once.
  const Outputs o = tatest::check_outputs("CMOU", {2}, 1, x0_of({0, 1, -1}));
  EXPECT_TRUE(tatest::same_bits(o[0][2], -33.333333333333336)) << o[0][2];
  // The window slides: changes +1, -2, +4, -1 give (4 - 3)/(4 + 3) at bar 3 ... (4 - 1)/(4 + 1) at bar 4.
  const Outputs w = tatest::check_outputs("CMOU", {2}, 1, x0_of({0, 1, -1, 3, 2}));
  EXPECT_TRUE(tatest::same_bits(w[0][3], 100.0 / 3.0)) << w[0][3];
  EXPECT_TRUE(tatest::same_bits(w[0][4], 60.0)) << w[0][4];
}

TEST(GainLoss, CmouWideSumsDoNotOverflow) {
  // Alternating extreme ticks: U + D over 99999 changes of 2^47 - 2 passes 2^63.
  const int n = 99999;
  const int64_t top = (INT64_C(1) << 46) - 1;
  std::vector<int64_t> v(n + 2);
  for (size_t i = 0; i < v.size(); ++i) v[i] = i % 2 ? top : -top;
  const Outputs o = tatest::outputs_of("CMOU", {static_cast<double>(n)}, 1, x0_of(v));
  // Bar n: 50000 rises and 49999 falls in the window; bar n + 1: the other way round.
  const double up_heavy = kr::exact_ratio_to_double(100, n);
  EXPECT_TRUE(tatest::same_bits(o[0][n], up_heavy)) << o[0][n];
  EXPECT_TRUE(tatest::same_bits(o[0][n + 1], -up_heavy)) << o[0][n + 1];
}

TEST(GainLoss, ScaleChangesNothing) {
  const Series s = x0_of(walk(120, 9, -3000, 40));
  for (const char* name : {"RSI", "CMO", "CMOU"}) {
    const Outputs a = tatest::check_outputs(name, {6}, 1, s);
    const Outputs b = tatest::check_outputs(name, {6}, INT64_C(1) << 40, s);
    tatest::expect_same(a, b, name);
  }
}

}  // namespace
