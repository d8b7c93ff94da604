// MSW's finished whole-series batch, a vector of bars at a time, against its per-bar batch
// finished as the frame finishes it: every period kind (1, even, odd), series ending on each
// lane of a vector and in the tail, flat stretches (a zero magnitude on some lanes of a vector),
// ticks near 2^46 of both signs, warm-ups around the lookback, and the own tick check.
#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "common/bits.h"
#include "ta/common/slot_harness.h"
#include "ta/include/ta.h"
#include "ta/registry/registry.h"
#include "ta/registry/ta_helpers.h"

namespace {

using kr::ta::TaColumns;
using kr::ta::TaDescriptor;
using kr::ta::TaParams;

constexpr int64_t kLim = INT64_C(1) << 46;

// A walk with flat runs of 1 to 11 bars, or ticks within 1000 of 2^46 - 1 in alternating sign.
std::vector<int64_t> ticks(int64_t nbar, uint64_t seed, bool near_limit) {
  std::mt19937_64 g(seed);
  std::vector<int64_t> x(static_cast<size_t>(nbar));
  int64_t c = 100000;
  for (int64_t t = 0; t < nbar; ++t) {
    if (g() % 4 != 0) c += static_cast<int64_t>(g() % 4001) - 2000;
    if ((t / 23) % 4 == 1) c = x[static_cast<size_t>(t > 0 ? t - 1 : 0)];  // a flat run
    x[static_cast<size_t>(t)] = near_limit ? (t % 2 == 0 ? 1 : -1) * (kLim - 1 - static_cast<int64_t>(g() % 1000)) : c;
  }
  return x;
}

std::vector<int32_t> builds() {
  std::vector<int32_t> v{kr::ta::kTaBuildScalar, kr::ta::kTaBuildEmu8};
  if (__builtin_cpu_supports("avx2")) v.push_back(kr::ta::kTaBuildAvx2);
  return v;
}

// Both outputs of the per-bar batch, the first `warm` bars NaN, the NaNs canonical.
std::vector<std::vector<double>> framed(const TaDescriptor* e, const TaParams& p, const std::vector<int64_t>& x,
                                        int64_t warm) {
  const int64_t n = static_cast<int64_t>(x.size());
  std::vector<std::vector<double>> o(2, std::vector<double>(x.size(), -7.0));
  TaColumns c{};
  c.x0 = x.data();
  c.out[0] = o[0].data(), c.out[1] = o[1].data();
  EXPECT_TRUE(e->slots.batch(&c, &p, 1, n));
  for (auto& f : o) {
    for (int64_t t = 0; t < warm && t < n; ++t) f[static_cast<size_t>(t)] = kr::kNaN;
    kr::ta::ta_canonicalize(f.data(), n);
  }
  return o;
}

TEST(TaMswFinal, GivesThePerBarBitsInEveryBuild) {
  for (const int32_t period : {1, 2, 3, 4, 5, 6, 8, 9, 16, 61})
    for (const int64_t nbar : {INT64_C(1), INT64_C(5), INT64_C(64), INT64_C(200), INT64_C(201), INT64_C(203),
                               INT64_C(205), INT64_C(207)})
      for (const bool near_limit : {false, true})
        for (const int64_t extra : {INT64_C(-1), INT64_C(0), INT64_C(3)}) {
          const int64_t warm = std::max<int64_t>(0, std::min<int64_t>(period - 1 + extra, nbar));
          SCOPED_TRACE("period " + std::to_string(period) + " nbar " + std::to_string(nbar) + " warm " +
                       std::to_string(warm) + (near_limit ? " near 2^46" : ""));
          const std::vector<int64_t> x = ticks(nbar, 11 + static_cast<uint64_t>(period), near_limit);
          std::vector<std::vector<double>> want;
          for (const int32_t build : builds()) {
            SCOPED_TRACE("build " + std::to_string(build));
            const TaDescriptor* e = tatest::find_entry(build, "MSW");
            ASSERT_NE(e, nullptr);
            ASSERT_NE(e->slots.batch_final, nullptr);
            const double pd = period;
            TaParams p;
            ASSERT_EQ(kr::ta::resolve_ta_params(e, &pd, 1, &p), 0);
            // Below the lookback the frame's warm-up never falls; the stream's own NaNs reach it.
            const int64_t frame_warm = std::max<int64_t>(warm, std::min<int64_t>(period - 1, nbar));
            const auto f = framed(e, p, x, frame_warm);
            if (want.empty()) want = f;
            for (const bool check : {false, true}) {
              std::vector<std::vector<double>> got(4, std::vector<double>(x.size(), -7.0));
              TaColumns c{};
              c.x0 = x.data();
              for (int k = 0; k < 4; ++k) c.out[k] = got[k].data();
              ASSERT_EQ(e->slots.batch_final(&c, &p, 1, nbar, warm, check), kr::ta::kTaFinalDone);
              for (int k = 0; k < 2; ++k)
                EXPECT_TRUE(tatest::same_bits(got[static_cast<size_t>(k)], want[static_cast<size_t>(k)]))
                    << "output " << k << " check_ticks " << check;
              for (int k = 2; k < 4; ++k)
                for (double v : got[static_cast<size_t>(k)]) ASSERT_EQ(krtest::bits(v), krtest::bits(0.0));
            }
          }
        }
}

TEST(TaMswFinal, RefusesATickOfTwoToThe46Anywhere) {
  constexpr int64_t kBars = 203;
  for (const int32_t build : builds())
    for (const int64_t tick : {kLim - 1, 1 - kLim, kLim, -kLim, INT64_MIN, INT64_MAX})
      for (const int64_t at : {INT64_C(0), INT64_C(3), INT64_C(4), INT64_C(9), INT64_C(199), INT64_C(202)}) {
        SCOPED_TRACE("build " + std::to_string(build) + " tick " + std::to_string(tick) + " at " + std::to_string(at));
        const TaDescriptor* e = tatest::find_entry(build, "MSW");
        ASSERT_NE(e, nullptr);
        TaParams p;
        const double pd = 5;
        ASSERT_EQ(kr::ta::resolve_ta_params(e, &pd, 1, &p), 0);
        std::vector<int64_t> x = ticks(kBars, 3, false);
        x[static_cast<size_t>(at)] = tick;
        std::vector<double> o0(kBars), o1(kBars);
        TaColumns c{};
        c.x0 = x.data();
        c.out[0] = o0.data(), c.out[1] = o1.data();
        const bool ok = tick > -kLim && tick < kLim;
        ASSERT_EQ(e->slots.batch_final(&c, &p, 1, kBars, 4, true), ok ? kr::ta::kTaFinalDone : kr::ta::kTaFinalBadTick);
        if (ok) { EXPECT_TRUE(tatest::same_bits(o0, framed(e, p, x, 4)[0])); }
      }
}

}  // namespace
