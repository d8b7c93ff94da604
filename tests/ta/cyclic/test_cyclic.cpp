// The cycle entries through their slots: a 300-bit recomputation of the stated steps, batch =
// stream, peek, clone and copy in every build over a table of parameters and scales, and the
// closed-form cases of MSW and the SWAK filters.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "cyclic_test.h"
#include "ta/cores/cycle_cores.h"

namespace {

using cyctest::batch_all;
using cyctest::reference_series;
using kr::ta::TaDescriptor;
using kr::ta::TaParams;
using tatest::Frac;

struct RefPoint {
  int bar;
  std::vector<double> v;
};
struct RefCase {
  const char* name;
  std::vector<std::pair<int64_t, int64_t>> params;
  int64_t scale;
  int nbar;
  uint64_t seed;
  std::vector<RefPoint> points;
};
const std::vector<RefCase> kReference = {
#include "cyclic_reference.inc"
};

std::vector<int32_t> builds() {
  std::vector<int32_t> v{kr::ta::kTaBuildScalar, kr::ta::kTaBuildEmu8};
  if (__builtin_cpu_supports("avx2")) v.push_back(kr::ta::kTaBuildAvx2);
  return v;
}

TaParams params_of(const std::vector<std::pair<int64_t, int64_t>>& v) {
  std::vector<Frac> f;
  for (const auto& [n, d] : v) f.push_back({n, d});
  return tatest::make_params(f);
}

const char* const kEntries[] = {"HT_DCPERIOD", "HT_DCPHASE", "HT_PHASOR", "HT_SINE", "HT_TRENDMODE", "HT_TRENDLINE",
                                "MAMA",        "MSW",        "SWAK_HP",   "SWAK_2PHP", "SWAK_BP",     "SWAK_BUTTER",
                                "SWAK_GAUSS"};

TEST(TaCyclic, AvailableInEveryBuildWithoutAFastBatch) {
  for (int32_t b = 0; b < kr::ta::kTaBuildCount; ++b)
    for (const char* name : kEntries) {
      const TaDescriptor* e = tatest::find_entry(b, name);
      ASSERT_NE(e, nullptr) << name;
      EXPECT_EQ(e->available, 1) << name << " build " << b;
      EXPECT_EQ(e->slots.batch_fast, nullptr) << name;
      EXPECT_EQ(e->slots.check_params != nullptr, std::string(name) == "SWAK_BP") << name;
    }
}

// Every value is the 300-bit value rounded once (the double-double steps lose nothing that
// reaches the last bit on these series).
TEST(TaCyclic, MatchesTheHighPrecisionRecomputation) {
  for (int32_t build : builds()) {
    for (const RefCase& r : kReference) {
      const TaDescriptor* e = tatest::find_entry(build, r.name);
      ASSERT_TRUE(e && e->available) << r.name;
      const TaParams p = params_of(r.params);
      const auto out = batch_all(e, p, r.scale, reference_series(r.nbar, r.seed));
      const int32_t lb = e->slots.lookback(&p);
      size_t shown = 0;
      for (const RefPoint& pt : r.points) {
        if (pt.bar < lb) continue;  // masked by the registry
        ASSERT_EQ(pt.v.size(), out.size()) << r.name;
        for (size_t k = 0; k < out.size(); ++k) {
          const double got = out[k][static_cast<size_t>(pt.bar)];
          EXPECT_EQ(krtest::bits(got), krtest::bits(pt.v[k])) << r.name << " build " << build << " bar " << pt.bar << " output " << k
                                            << ": " << got << " vs " << pt.v[k];
        }
        ++shown;
      }
      EXPECT_GT(shown, 20u) << r.name;
    }
  }
}

struct SlotCase {
  const char* name;
  std::vector<Frac> params;
  int64_t scale;
};

// Batch = stream with a peek before each bar and a clone and a copy continued from halfway, in
// every build, over periods at and near their bounds and extreme scales.
TEST(TaCyclic, BatchStreamPeekCloneCopyAgreeInEveryBuild) {
  const SlotCase cases[] = {
      {"HT_DCPERIOD", {}, 1},           {"HT_PHASOR", {}, 1000},         {"HT_PHASOR", {}, INT64_C(1) << 52},
      {"HT_DCPHASE", {}, 1},            {"HT_SINE", {}, 7},              {"HT_TRENDMODE", {}, 1},
      {"HT_TRENDLINE", {}, 1},          {"HT_TRENDLINE", {}, 100},       {"MAMA", {{1, 2}, {1, 20}}, 1},
      {"MAMA", {{99, 100}, {1, 100}}, 1000}, {"MAMA", {{1, 100}, {99, 100}}, 3},
      {"MSW", {{1}}, 1},                {"MSW", {{2}}, 1},               {"MSW", {{3}}, 1},
      {"MSW", {{12}}, 100},             {"MSW", {{61}}, 1},              {"SWAK_HP", {{2}}, 1},
      {"SWAK_HP", {{4}}, 1},            {"SWAK_HP", {{100000}}, 100},    {"SWAK_2PHP", {{3}}, 1},
      {"SWAK_2PHP", {{20}}, INT64_C(1) << 52}, {"SWAK_BP", {{20}, {1, 10}}, 1}, {"SWAK_BP", {{7}, {87, 100}}, 100},
      {"SWAK_BUTTER", {{2}}, 1},        {"SWAK_BUTTER", {{40}}, 100},    {"SWAK_GAUSS", {{20}}, 1},
      {"SWAK_GAUSS", {{100000}}, 1},
  };
  const std::vector<int64_t> xs = tatest::walk(700, 200000, 900, 3);
  for (const SlotCase& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " scale " + std::to_string(c.scale));
    const TaParams p = tatest::make_params(c.params);
    const auto v = cyctest::check_all(c.name, p, c.scale, xs);
    ASSERT_FALSE(v.empty());
    const int32_t lb = tatest::find_entry(kr::ta::kTaBuildScalar, c.name)->slots.lookback(&p);
    for (const auto& col : v)
      for (size_t i = static_cast<size_t>(lb); i < col.size(); ++i) ASSERT_TRUE(std::isfinite(col[i])) << i;
  }
}

}  // namespace
