// The volume entries that run several series of a call side by side: every series of a call of
// 36 series (groups of 16, 16 and 4 on one thread, narrower ones on more) holds the bits of
// the same series called alone in the scalar build, in every build, on bars that reach the
// groups' edges: runs of zero volume (a longer average of exactly 0), negative volumes (the -0
// below them), bars without range, runs of flat bars at alternating prices (KVO's cumulative
// measurement reset to 0, a trend not yet set), and with `big` volumes and ranges near the tick
// limit (KVO's products and measurements past its lanes' bound), and one series with a bad tick.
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

Bars edge_bars(int64_t nbar, uint64_t seed, int64_t base, bool big, int64_t bad_at) {
  Bars b = tatest::random_bars(kSeries, nbar, seed, base);
  constexpr int64_t kHalfLimit = INT64_C(1) << 45;
  for (int64_t s = 0; s < kSeries; ++s)
    for (int64_t t = 0; t < nbar; ++t) {
      const size_t i = static_cast<size_t>(s * nbar + t);
      int64_t& v = b.volume[i];
      // Series apart in phase, so that one vector holds lanes on both sides of each edge.
      const int64_t u = t + 5 * s, r = u % 97;
      if (r < 30 || t >= nbar - 3) v = 0;
      else if (big && r >= 60 && r < 64) v = kHalfLimit - 1 - r;
      if (u % 7 == 2) v = -v;
      if (u % 11 == 4) b.high[i] = b.low[i] = b.close[i];
      if (r >= 40 && r < 50) b.open[i] = b.high[i] = b.low[i] = b.close[i] = base + 7 * (t % 2);
      if (big && r >= 70 && r < 78) b.high[i] = b.close[i] + kHalfLimit - 1, b.low[i] = b.close[i] - kHalfLimit + 1;
    }
  b.volume[static_cast<size_t>(kBad * nbar + bad_at)] = INT64_C(1) << 46;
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
    bool big = false;
    int64_t bad_at = -1;  // the bad tick's bar, nbar / 3 when negative
  } cases[] = {
      {"PVO", {12, 26, 1}, 300, 100, 100000},
      {"PVO", {3, 2, 1}, 131, 1, 100000},
      {"PVO", {70, 90, 1}, 300, 1, 100000},  // the first percentage in a later block
      {"PVO", {5, 9, 13}, 200, 1, 100000},   // Wilder averages
      {"PVO", {4, 8, 10}, 150, 1, 100000},   // identity averages
      {"PVO", {4, 8, 0}, 150, 1, 100000},    // averages the lanes do not take
      {"PVO", {12, 26, 1}, 40, 1, 100000},   // warm-up only
      {"PVO", {3, 5, 1}, 200, 1, 100000, true},
      {"KVO", {34, 55, 13}, 300, 100, 100000},
      {"KVO", {5, 9, 3}, 200, 1, 100, true},
      {"KVO", {2, 3, 2}, 130, 1, 1000},
      {"CMF", {20}, 300, 100, 100000},
      {"CMF", {64}, 1031, 1, 100000, true},  // blocks of terms and the bars past the lanes
      {"CMF", {3}, 1031, 1, 100000, false, 1030},  // the bad tick past the lanes
      {"CMF", {1}, 50, 1, 100},
      {"CMF", {65}, 200, 1, 100000},  // the record's windows: the group declines
      {"EMV", {14, 10000}, 300, 100, 100000},
      {"EMV", {64, 0.25}, 1031, 1, 100000, true},
      {"EMV", {3, 7e-5}, 1031, 1, 100000, false, 1030},  // the bad tick past the lanes
      {"EMV", {5, 3}, 130, 1, 100000, false, 0},         // the bad tick on the first bar
      {"EMV", {9, 3e15}, 9, 1, 100000},                   // warm-up only: the group declines
      {"EMV", {65, 1}, 200, 1, 100000},                   // the record's windows: the group declines
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.name) + " nbar " + std::to_string(c.nbar) + " period " + std::to_string(c.params[0]));
    const Bars b = edge_bars(c.nbar, 5 + static_cast<uint64_t>(c.nbar), c.base, c.big, c.bad_at < 0 ? c.nbar / 3 : c.bad_at);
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
