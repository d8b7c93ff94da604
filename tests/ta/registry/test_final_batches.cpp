// Entries whose batch finishes its own outputs (warm-up NaNs, canonical NaNs, and where the tick
// check covers x0 alone, the tick check): in every build they must give the bits of their plain
// batch finished as the frame finishes it, at warm-ups of 0, 1, nbar - 1, nbar and nbar + 1 bars,
// over ticks that make ROC's earlier price zero and ticks near 2^46; and a call with one series
// holding a tick of 2^46 or more must still give that series NaN, the others their own bits, and
// the same status and text.
#include <gtest/gtest.h>
#include <korvane.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "common/bits.h"
#include "common/builds.h"
#include "ta/include/ta.h"
#include "ta/registry/registry.h"
#include "ta/registry/ta_helpers.h"

namespace {

using kr::ta::TaColumns;
using kr::ta::TaDescriptor;
using kr::ta::TaParams;

const char* const kEntries[] = {"MOM",    "ROC",    "ROCP", "ROCR",   "ROCR100", "WMA", "TRIMA", "BBANDS", "VAR",
                                "STDDEV", "STDERR", "SKEW", "ZSCORE", "KURTOSIS", "BBW", "PERCENTB",
                                "COPPOCK"};

// Ticks of one series: a walk near `base` with a zero every 13th bar (a zero earlier price for
// ROC) and negative runs, or with `near_limit` values of magnitude up to 2^46 - 1 alternating in
// sign (MOM differences beyond 2^46, window sums beyond 2^53).
std::vector<int64_t> series_ticks(int64_t nbar, uint64_t seed, bool near_limit) {
  std::mt19937_64 g(seed);
  std::vector<int64_t> x(static_cast<size_t>(nbar));
  const int64_t top = (INT64_C(1) << 46) - 1;
  int64_t c = 100000;
  for (int64_t t = 0; t < nbar; ++t) {
    c += static_cast<int64_t>(g() % 4001) - 2000;
    int64_t v = t % 13 == 0 ? 0 : (t / 97) % 3 == 2 ? -c : c;
    if (near_limit) v = (t % 2 == 0 ? 1 : -1) * (top - static_cast<int64_t>(g() % 1000));
    x[static_cast<size_t>(t)] = v;
  }
  return x;
}

const TaDescriptor* entry(int32_t build, const char* name) {
  const kr::ta::TaRegistry* reg = kr::ta::ta_registry(build);
  for (int32_t i = 0; i < reg->count; ++i)
    if (std::string(reg->entries[i].name) == name) return &reg->entries[i];
  return nullptr;
}

// The period whose lookback is `warm`, or 0 when the entry has none in range.
double period_for_warm(const char* name, int64_t warm) {
  const int32_t id = kr_ta_find(name);
  for (int64_t n = warm - 1; n <= warm + 1; ++n) {
    const double p = static_cast<double>(n);
    int32_t lb = -1;
    if (n >= 1 && kr_ta_lookback(id, &p, 1, &lb) == 0 && lb == warm) return p;
  }
  return 0;
}

std::vector<int32_t> builds() {
  std::vector<int32_t> v{kr::ta::kTaBuildScalar, kr::ta::kTaBuildEmu8};
  if (kr::cpu_features().avx2) v.push_back(kr::ta::kTaBuildAvx2);
  if (kr::cpu_features().avx512) v.push_back(kr::ta::kTaBuildAvx512);
  return v;
}

TEST(TaFinalBatches, GiveTheFramesBitsAtEveryWarmUp) {
  struct Data {
    int64_t nbar;
    int64_t scale;
    bool near_limit;
  };
  const Data data[] = {{1200, 100, false}, {1200, 1, true}, {7, 3, false}, {1025, INT64_C(1) << 52, false},
                       {600, INT64_C(1) << 32, true}};
  for (const char* name : kEntries)
    for (const Data& d : data)
      for (const int64_t warm : {INT64_C(0), INT64_C(1), d.nbar - 1, d.nbar, d.nbar + 1}) {
        const double period = period_for_warm(name, warm);
        if (period == 0) continue;
        SCOPED_TRACE(std::string(name) + " nbar " + std::to_string(d.nbar) + " warm " + std::to_string(warm) +
                     " scale " + std::to_string(d.scale) + (d.near_limit ? " near 2^46" : ""));
        const std::vector<int64_t> x = series_ticks(d.nbar, 17 + static_cast<uint64_t>(warm), d.near_limit);
        std::vector<std::vector<double>> want;
        for (const int32_t build : builds()) {
          SCOPED_TRACE("build " + std::to_string(build));
          const TaDescriptor* e = entry(build, name);
          ASSERT_NE(e, nullptr);
          ASSERT_NE(e->slots.batch_final, nullptr);
          TaParams p;
          ASSERT_EQ(kr::ta::resolve_ta_params(e, &period, 1, &p), 0);
          const int64_t frame_warm = warm < d.nbar ? warm : d.nbar;
          const size_t nout = static_cast<size_t>(e->noutputs);
          TaColumns c{};
          c.x0 = x.data();
          // The frame's way: the batch, then the warm-up NaNs and the canonical NaNs.
          std::vector<std::vector<double>> framed(nout, std::vector<double>(static_cast<size_t>(d.nbar), -7.0));
          for (size_t k = 0; k < nout; ++k) c.out[k] = framed[k].data();
          ASSERT_TRUE(e->slots.batch(&c, &p, d.scale, d.nbar));
          for (auto& f : framed) {
            for (int64_t t = 0; t < frame_warm; ++t) f[static_cast<size_t>(t)] = kr::kNaN;
            kr::ta::ta_canonicalize(f.data(), d.nbar);
          }
          if (want.empty()) want = framed;
          for (size_t k = 0; k < nout; ++k)
            EXPECT_TRUE(tatest::same_bits(framed[k], want[k])) << "batch against the scalar build, output " << k;
          for (const bool check : {false, true}) {
            std::vector<std::vector<double>> got(nout, std::vector<double>(static_cast<size_t>(d.nbar), -7.0));
            for (size_t k = 0; k < nout; ++k) c.out[k] = got[k].data();
            const int32_t r = e->slots.batch_final(&c, &p, d.scale, d.nbar, frame_warm, check);
            ASSERT_NE(r, kr::ta::kTaFinalBadTick);
            if (r == kr::ta::kTaFinalDeclined) continue;  // the frame then takes the batch above
            for (size_t k = 0; k < nout; ++k)
              EXPECT_TRUE(tatest::same_bits(got[k], want[k])) << "check_ticks " << check << " output " << k;
          }
        }
      }
}

// The slot's own tick check, done in the pass that computes: magnitude 2^46 - 1 passes with the
// batch's bits and 2^46 is refused, wherever the tick lies: in the warm-up, on the first bars
// after it, on any lane of a vector, in the scalar tail after the last whole vector.
TEST(TaFinalBatches, TheOwnTickCheckRefusesFromTwoToThe46Anywhere) {
  constexpr int64_t kBars = 1027;  // 1024 bars in whole vectors of 4 or 8, then a tail of 3
  constexpr int64_t kLim = INT64_C(1) << 46;
  const int64_t ticks[] = {kLim - 1, 1 - kLim, kLim, -kLim, INT64_MIN, INT64_MAX};
  const int64_t at[] = {0, 8, 9, 10, 11, 12, 13, 14, 17, 500, 1015, 1019, 1022, 1023, 1024, 1026};
  for (const char* name : kEntries)
    for (const int32_t build : builds())
      for (const int64_t tick : ticks)
        for (const int64_t where : at) {
          const bool ok = tick > -kLim && tick < kLim;
          SCOPED_TRACE(std::string(name) + " build " + std::to_string(build) + " tick " + std::to_string(tick) +
                       " at " + std::to_string(where));
          const TaDescriptor* e = entry(build, name);
          ASSERT_NE(e, nullptr);
          const double period = 10;
          TaParams p;
          ASSERT_EQ(kr::ta::resolve_ta_params(e, &period, 1, &p), 0);
          int32_t lb = 0;
          ASSERT_EQ(kr_ta_lookback(kr_ta_find(name), &period, 1, &lb), 0);
          std::vector<int64_t> x = series_ticks(kBars, 29, false);
          x[static_cast<size_t>(where)] = tick;
          const size_t nout = static_cast<size_t>(e->noutputs);
          TaColumns c{};
          c.x0 = x.data();
          std::vector<std::vector<double>> got(nout, std::vector<double>(static_cast<size_t>(kBars), -7.0));
          for (size_t k = 0; k < nout; ++k) c.out[k] = got[k].data();
          const int32_t r = e->slots.batch_final(&c, &p, 100, kBars, lb, true);
          if (r == kr::ta::kTaFinalDeclined) continue;
          ASSERT_EQ(r, ok ? kr::ta::kTaFinalDone : kr::ta::kTaFinalBadTick);
          if (!ok) continue;
          std::vector<std::vector<double>> want(nout, std::vector<double>(static_cast<size_t>(kBars), -7.0));
          for (size_t k = 0; k < nout; ++k) c.out[k] = want[k].data();
          ASSERT_TRUE(e->slots.batch(&c, &p, 100, kBars));
          for (size_t k = 0; k < nout; ++k) {
            for (int64_t t = 0; t < lb; ++t) want[k][static_cast<size_t>(t)] = kr::kNaN;
            kr::ta::ta_canonicalize(want[k].data(), kBars);
            EXPECT_TRUE(tatest::same_bits(got[k], want[k])) << "output " << k;
          }
        }
}

TEST(TaFinalBatches, ASeriesWithABadTickIsNaNWithTheSameStatusAndText) {
  constexpr int64_t kSeries = 4, kBad = 2, kBars = 1100;
  struct Bad {
    int64_t at;
    int64_t tick;
  };
  const Bad bad[] = {{0, INT64_C(1) << 46},        {511, -(INT64_C(1) << 46)}, {512, INT64_MIN},
                     {kBars - 1, INT64_MAX},       {700, (INT64_C(1) << 46) + 1}};
  for (const char* name : kEntries)
    for (const Bad& b : bad)
      for (const int64_t scale : {INT64_C(100), INT64_C(1) << 32})
        for (const double period : {1.0, 10.0, 600.0}) {
          SCOPED_TRACE(std::string(name) + " bad tick at " + std::to_string(b.at) + " scale " + std::to_string(scale) +
                       " period " + std::to_string(period));
          tatest::Bars bars;
          bars.nsym = kSeries;
          bars.nbar = kBars;
          for (int64_t s = 0; s < kSeries; ++s) {
            const std::vector<int64_t> x = series_ticks(kBars, 5 + static_cast<uint64_t>(s), false);
            bars.close.insert(bars.close.end(), x.begin(), x.end());
          }
          bars.close[static_cast<size_t>(kBad * kBars + b.at)] = b.tick;
          const int32_t id = kr_ta_find(name);
          int32_t lb = 0;
          if (kr_ta_lookback(id, &period, 1, &lb) != 0) continue;  // a period below the entry's range
          for (const int32_t threads : {1, 3}) {
            const tatest::CallResult got = tatest::call(name, bars, {period}, scale, threads);
            EXPECT_EQ(got.status, -2);
            EXPECT_EQ(got.error, std::string(name) + ": |ticks| must be below 2^46");
            for (int64_t s = 0; s < kSeries; ++s) {
              tatest::Bars one;
              one.nsym = 1;
              one.nbar = kBars;
              one.close.assign(bars.close.begin() + s * kBars, bars.close.begin() + (s + 1) * kBars);
              const tatest::CallResult alone = tatest::call(name, one, {period}, scale, 1);
              ASSERT_EQ(alone.status, s == kBad ? -2 : 0) << alone.error;
              for (size_t k = 0; k < got.out.size(); ++k) {
                const std::vector<double> series(got.out[k].begin() + s * kBars, got.out[k].begin() + (s + 1) * kBars);
                if (s == kBad) {
                  for (double v : series) ASSERT_TRUE(krtest::is_canonical_nan(v));
                } else {
                  EXPECT_TRUE(tatest::same_bits(series, alone.out[k])) << "series " << s << " output " << k;
                }
              }
            }
          }
        }
}

}  // namespace
