// The entries against tools/ta_statistic_reference.py: exact rationals rounded once (bit for
// bit) and 300-bit recomputations of the DoubleDouble entries (within one unit in the last place).
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <tuple>

#include "ta/common/slot_harness.h"

namespace {

// One expected value: the entry's output at a single bar of one of the generated series. Cases
// that differ only in bar share a run.
struct Case {
  const char* name;
  int series;
  int32_t period;
  tatest::Frac param;
  int64_t scale;
  // Zero-based index into the output, read without a bounds check, so it must stay below 300 for
  // series 0 and 2 and below 100300 for series 1.
  int64_t bar;
  double value;
};
const Case kCases[] = {
#include "reference_cases.inc"
};

// The generator of the script: a random walk, and bars around a walk.
std::vector<int64_t> walk(size_t n, int64_t level, int64_t step, uint64_t seed) { return tatest::walk(n, level, step, seed); }

// The stated values hold only for these exact lengths, levels, steps and seeds, so changing one
// means regenerating the cases.
tatest::Series series(int id) {
  tatest::Series s;
  if (id == 0) s.x0 = walk(300, (INT64_C(1) << 45) - 2000000, 100000, 1);
  // Long enough to fill a window of 100000 bars.
  if (id == 1) s.x0 = walk(100300, (INT64_C(1) << 45) - (INT64_C(1) << 30), INT64_C(1) << 20, 2);
  if (id == 2) {
    const std::vector<int64_t> c = walk(300, 1000000, 3000, 3), u = walk(300, 0, 2000, 4);
    for (size_t i = 0; i < c.size(); ++i) {
      const int64_t a = u[i] < 0 ? -u[i] : u[i];
      s.open.push_back(c[i] + a / 3);
      s.high.push_back(c[i] + a);
      // The extra 1 keeps low under close even when a is 0. With c = 1000 and u = -9, a is 9 and
      // the bar is open 1003, high 1009, low 995.
      s.low.push_back(c[i] - a / 2 - 1);
    }
    s.close = c;
    s.x0 = c;
    s.x1 = walk(300, 500000, 2000, 5);
  }
  return s;
}

bool exact_entry(const std::string& name, int32_t period) {
  // LINEARREG_SLOPE is not listed, so it stays bit for bit at this length too.
  if (period >= 100000 && (name == "LINEARREG" || name == "TSF" || name == "LINEARREG_INTERCEPT")) return false;
  for (const char* n : {"LINEARREG_ANGLE", "KURTOSIS", "CORREL", "BETA", "ATR", "NATR", "VOLATILITY", "ROGERSSATCHELL"})
    if (name == n) return false;
  return true;
}

TEST(TaStatisticReference, AgainstExactAndHighPrecision) {
  std::map<int, tatest::Series> data;
  // Keyed by everything that shapes a run, so the long series is not recomputed for each bar
  // checked.
  std::map<std::tuple<std::string, int, int32_t, int64_t, int64_t, int64_t>, std::vector<double>> runs;
  for (const Case& c : kCases) {
    if (!data.count(c.series)) data[c.series] = series(c.series);
    const auto key = std::make_tuple(std::string(c.name), c.series, c.period, c.param.num, c.param.den, c.scale);
    if (!runs.count(key)) {
      std::vector<tatest::Frac> p;
      // TRANGE takes no parameters, so its period and param serve only as part of the key.
      if (std::string(c.name) != "TRANGE") p = {{c.period}, c.param};
      runs[key] = tatest::check_entry(c.name, tatest::make_params(p), c.scale, data[c.series]);
    }
    const double got = runs[key][c.bar];
    if (exact_entry(c.name, c.period))
      EXPECT_EQ(krtest::bits(got), krtest::bits(c.value)) << c.name << " n " << c.period << " scale " << c.scale << " bar " << c.bar << ": " << got << " vs " << c.value;
    else
      EXPECT_LE(krtest::ulp_distance(got, c.value), 1u) << c.name << " n " << c.period << " scale " << c.scale << " bar " << c.bar << ": " << got << " vs " << c.value;
  }
}
}  // namespace
