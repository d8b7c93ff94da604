// The volume entries that run several series of a call side by side: every series of a call of
// 36 series (groups of 16, 16 and 4 on one thread, narrower ones on more) holds the bits of
// the same series called alone in the scalar build, in every build, on volumes that reach the
// groups' edges: runs of zero volume (a longer average of exactly 0, windows without volume),
// negative volumes (the -0 below them), bars without range, and one series with a bad tick.
#include <gtest/gtest.h>
#include <korvane.h>

#include <string>
#include <vector>

#include "common/builds.h"
#include "ta/registry/ta_helpers.h"

namespace {

using tatest::Bars;

constexpr int64_t kSeries = 36;
constexpr int64_t kBad = 13;  // one volume of 2^46

Bars edge_bars(int64_t nbar, uint64_t seed, int64_t base) {
  Bars b = tatest::random_bars(kSeries, nbar, seed, base);
  for (int64_t s = 0; s < kSeries; ++s)
    for (int64_t t = 0; t < nbar; ++t) {
      const size_t i = static_cast<size_t>(s * nbar + t);
      int64_t& v = b.volume[i];
      // Series apart in phase, so that one vector holds lanes on both sides of each edge.
      const int64_t u = t + 5 * s;
      if (u % 97 < 30 || t >= nbar - 3) v = 0;
      else if (u % 7 == 2) v = -v;
      if (u % 11 == 4) b.high[i] = b.low[i] = b.close[i];
    }
  b.volume[static_cast<size_t>(kBad * nbar + nbar / 3)] = INT64_C(1) << 46;
  return b;
}

tatest::CallResult alone(const char* name, const Bars& b, int64_t s, const std::vector<double>& params, int64_t scale) {
  Bars one = tatest::random_bars(1, b.nbar, 1);
  const auto from = static_cast<std::ptrdiff_t>(s * b.nbar), to = from + static_cast<std::ptrdiff_t>(b.nbar);
  for (auto [dst, src] : {std::pair{&one.open, &b.open}, {&one.high, &b.high}, {&one.low, &b.low},
                          {&one.close, &b.close}, {&one.volume, &b.volume}})
    dst->assign(src->begin() + from, src->begin() + to);
  return tatest::call(name, one, params, scale, 1);
}

TEST(TaVolumeGroups, EverySeriesHoldsItsOneSeriesBits) {
  const struct {
    const char* name;
    std::vector<double> params;
    int64_t nbar, scale, base;
  } cases[] = {
      {"PVO", {12, 26, 1}, 300, 100, 100000},
      {"PVO", {3, 2, 1}, 131, 1, 100000},
      {"PVO", {70, 90, 1}, 300, 1, 100000},  // the first percentage in a later block
      {"PVO", {5, 9, 13}, 200, 1, 100000},   // Wilder averages
      {"PVO", {4, 8, 10}, 150, 1, 100000},   // identity averages
      {"PVO", {4, 8, 0}, 150, 1, 100000},    // averages the lanes do not take
      {"PVO", {12, 26, 1}, 40, 1, 100000},   // warm-up only
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " nbar " + std::to_string(c.nbar) + " period " + std::to_string(c.params[0]));
    const Bars b = edge_bars(c.nbar, 5 + static_cast<uint64_t>(c.nbar), c.base);
    ASSERT_TRUE(krtest::select_build("scalar"));
    std::vector<tatest::CallResult> want;
    for (int64_t s = 0; s < kSeries; ++s) {
      want.push_back(alone(c.name, b, s, c.params, c.scale));
      ASSERT_EQ(want.back().status, s == kBad ? -2 : 0) << want.back().error;
    }
    krtest::for_each_build([&](const std::string& build) {
      for (int32_t threads : {1, 3, 8}) {
        SCOPED_TRACE(build + " threads " + std::to_string(threads));
        const tatest::CallResult got = tatest::call(c.name, b, c.params, c.scale, threads);
        ASSERT_EQ(got.status, -2);
        ASSERT_EQ(got.error, want[kBad].error);
        for (size_t k = 0; k < got.out.size(); ++k)
          for (int64_t s = 0; s < kSeries; ++s) {
            const auto from = got.out[k].begin() + s * c.nbar;
            ASSERT_TRUE(tatest::same_bits(std::vector<double>(from, from + c.nbar), want[s].out[k]))
                << "output " << k << " series " << s;
          }
      }
    });
  }
}

}  // namespace
