// The ATR and NATR kernels take their true ranges in lanes from double tiles: at the tick limit,
// across block edges and in a part-filled tile they give the bits of the registry's own slots,
// which take the ranges in int64, in every build.
#include <gtest/gtest.h>
#include <korvane.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "common/bits.h"
#include "common/builds.h"
#include "indicators/routed/routed_job.h"
#include "ta/registry/routes.h"
#include "ta/registry/ta_helpers.h"

namespace {

constexpr int64_t kTop = (int64_t{1} << 46) - 1;

// Ticks that swing between -kTop and kTop (ranges up to 2^47 - 2, highs below lows at times,
// zero closes), with the largest gaps on the bars that start a block of 1024 or 16.
tatest::Bars swinging_bars(int64_t nsym, int64_t nbar, uint64_t seed) {
  std::mt19937_64 g(seed);
  tatest::Bars b;
  b.nsym = nsym, b.nbar = nbar;
  const size_t n = static_cast<size_t>(nsym * nbar);
  b.high.resize(n), b.low.resize(n), b.close.resize(n);
  auto tick = [&](uint64_t r) {
    switch (r % 6) {
      case 0: return kTop;
      case 1: return -kTop;
      case 2: return int64_t{0};
      default: return static_cast<int64_t>(g() % (2 * static_cast<uint64_t>(kTop) + 1)) - kTop;
    }
  };
  for (int64_t s = 0; s < nsym; ++s)
    for (int64_t t = 0; t < nbar; ++t) {
      const size_t i = static_cast<size_t>(s * nbar + t);
      const bool edge = t % 16 == 0;
      const int64_t sign = (t / 16) % 2 == 0 ? 1 : -1;
      b.high[i] = edge ? sign * kTop : tick(g());
      b.low[i] = edge ? sign * (kTop - 1) : tick(g());
      b.close[i] = (t + 1) % 16 == 0 ? sign * kTop : tick(g());
    }
  return b;
}

TEST(TaVolatility, KernelRangesMatchTheOwnSlotsAtTheTickLimit) {
  // 21 series: a full tile and a part-filled one (16 series a tile with 4 lanes, all 21 in one
  // with 8); 2085 bars: two block edges and a short last block.
  const tatest::Bars b = swinging_bars(21, 2085, 97);
  const IndicatorShape sh{b.nsym, b.nbar, 1, 1};
  const size_t n = b.close.size();
  // 2 w + 2 below 128: the kernels take every tick of 2^46 - 1 and no series is sent around.
  for (const int32_t w : {1, 14, 62})
    krtest::for_each_build([&](const std::string& build) {
      SCOPED_TRACE(build + " window " + std::to_string(w));
      std::vector<double> atr(n, -1.0), natr(n, -1.0);
      ASSERT_EQ(kr_indicators_atr(&sh, b.high.data(), b.low.data(), b.close.data(), w, atr.data()), 0) << kr_last_error();
      const int32_t wins[4] = {w, 0, 0, 0};
      double* const out[3] = {natr.data(), nullptr, nullptr};
      ASSERT_EQ(krind::run_routed_job(45, b.nsym, b.nbar, 1, 1, b.high.data(), b.low.data(), b.close.data(), wins,
                                      nullptr, out, 2 * int64_t{w} + 2),
                0);
      const std::vector<double> p{static_cast<double>(w)};
      kr::ta::ta_set_routes_enabled(false);
      const tatest::CallResult own_atr = tatest::call("ATR", b, p, 1, 1);
      const tatest::CallResult own_natr = tatest::call("NATR", b, p, 1, 1);
      kr::ta::ta_set_routes_enabled(true);
      ASSERT_EQ(own_atr.status, 0) << own_atr.error;
      ASSERT_EQ(own_natr.status, 0) << own_natr.error;
      for (int64_t s = 0; s < b.nsym; ++s)
        for (int64_t t = w; t < b.nbar; ++t) {
          const size_t i = static_cast<size_t>(s * b.nbar + t);
          ASSERT_EQ(krtest::bits(atr[i]), krtest::bits(own_atr.out[0][i])) << "ATR series " << s << " bar " << t;
          ASSERT_EQ(krtest::bits(natr[i]), krtest::bits(own_natr.out[0][i])) << "NATR series " << s << " bar " << t;
        }
    });
}

}  // namespace
