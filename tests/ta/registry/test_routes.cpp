// Routed and unrouted calls of every routed entry succeed on the same inputs (a window of 70000
// included) and agree in bits, except where docs/behaviour.md lists a difference. The routes
// setting is read once per process, so the probe runs in fresh processes.
#include <gtest/gtest.h>

#include <cmath>
#include <set>
#include <string>
#include <vector>

#include "common/bits.h"
#include "common/builds.h"
#include "common/probe.h"
#include "ta/registry/ta_helpers.h"

namespace {

const std::set<std::string> kRouteDiffers = {};

TEST(TaRoutes, RoutedAndUnroutedAgree) {
  const std::string probe = KR_TA_ROUTE_PROBE;
  const std::vector<std::string> on = krtest::run_lines("env -u KR_TA_NO_ROUTES " + probe);
  const std::vector<std::string> off = krtest::run_lines("env KR_TA_NO_ROUTES=1 " + probe);
  const std::vector<std::string> wide = krtest::run_lines("env KR_TA_NO_ROUTES=4294967296 " + probe);
  ASSERT_EQ(on.size(), off.size());
  ASSERT_EQ(on.size(), wide.size());
  int compared = 0;
  for (size_t i = 0; i < on.size(); ++i) {
    const std::string c = krtest::field(on[i], "case");
    ASSERT_EQ(c, krtest::field(off[i], "case"));
    const std::string st = krtest::field(on[i], "status");
    EXPECT_EQ(st, "0") << on[i];
    EXPECT_EQ(krtest::field(off[i], "status"), "0") << off[i];
    EXPECT_EQ(off[i], wide[i]) << "KR_TA_NO_ROUTES is read as a whole number";
    if (!kRouteDiffers.count(c.substr(0, c.find('/')))) {
      EXPECT_EQ(krtest::field(on[i], "digest"), krtest::field(off[i], "digest")) << c;
    }
    ++compared;
  }
  EXPECT_GT(compared, 0) << "no routed entry was compared";
}

// The entries that keep to their own slots where the indicator engine has a kernel of the same
// definition: every value past the warm-up equals the kernel's bit for bit, in every build, at
// both scales a route would have covered, over the largest window both take.
TEST(TaRoutes, OwnSlotsEqualTheIndicatorKernels) {
  const tatest::Bars b = tatest::random_bars(3, 1500, 23);
  const struct {
    const char* name;
    std::vector<double> params;
    int32_t kind;  // 0 variance, 1 standard deviation, 2 OBV
  } cases[] = {
      {"VAR", {5}, 0}, {"VAR", {1}, 0}, {"VAR", {1000}, 0}, {"STDDEV", {20, 1}, 1},
      {"STDDEV", {2, 1}, 1}, {"STDDEV", {1000, 1}, 1}, {"OBV", {}, 2},
  };
  krtest::for_each_build([&](const std::string& build) {
    for (const auto& c : cases)
      for (int64_t scale : {INT64_C(1), INT64_C(100)}) {
        SCOPED_TRACE(build + " " + c.name + " scale " + std::to_string(scale) +
                     (c.params.empty() ? "" : " window " + std::to_string(c.params[0])));
        const tatest::CallResult r = tatest::call(c.name, b, c.params, scale);
        ASSERT_EQ(r.status, 0) << r.error;
        std::vector<double> ref(b.close.size());
        const IndicatorShape sh{b.nsym, b.nbar, scale, 0};
        const int32_t w = c.params.empty() ? 0 : static_cast<int32_t>(c.params[0]);
        const kr_status st = c.kind == 2   ? kr_indicators_obv(&sh, b.close.data(), b.volume.data(), ref.data())
                             : c.kind == 1 ? kr_indicators_rolling_var(&sh, b.close.data(), w, 0, nullptr, nullptr, ref.data())
                                           : kr_indicators_rolling_var(&sh, b.close.data(), w, 0, nullptr, ref.data(), nullptr);
        ASSERT_EQ(st, 0) << kr_last_error();
        const int64_t warm = w > 1 ? w - 1 : 0;
        for (int64_t s = 0; s < b.nsym; ++s)
          for (int64_t t = warm; t < b.nbar; ++t) {
            const size_t i = static_cast<size_t>(s * b.nbar + t);
            ASSERT_EQ(krtest::bits(r.out[0][i]), krtest::bits(ref[i])) << "series " << s << " bar " << t;
          }
      }
  });
}

// Ratios of Wilder averages on bars that go flat for long enough that the averages decay below
// 2^-1000: every value past the warm-up is a number, and the whole-column call (routed at scale
// 100, the entry's own slots at 2^33) equals the stream bar for bar, in every build.
TEST(TaRoutes, LongFlatStretchesKeepTheRatiosFinite) {
  const tatest::Bars flat = tatest::flat_bars(3, 1400, 29, 100);
  krtest::for_each_build([&](const std::string& build) {
    for (const char* name : {"RSI", "PLUS_DI", "MINUS_DI", "DX", "ADX", "ADXR"})
      for (int64_t scale : {INT64_C(100), INT64_C(1) << 33}) {
        SCOPED_TRACE(build + " " + name + " scale " + std::to_string(scale));
        const std::vector<double> params = {2.0};
        const tatest::CallResult r = tatest::call(name, flat, params, scale);
        ASSERT_EQ(r.status, 0) << r.error;
        int32_t lookback = 0;
        ASSERT_EQ(kr_ta_lookback(kr_ta_find(name), params.data(), 1, &lookback), 0);
        TaStream* st = nullptr;
        ASSERT_EQ(kr_ta_stream_create(kr_ta_find(name), flat.nsym, scale, params.data(), 1, &st), 0) << kr_last_error();
        std::vector<double> out(static_cast<size_t>(flat.nsym));
        tatest::BarSlice bar;
        for (int64_t t = 0; t < flat.nbar; ++t) {
          tatest::slice(flat, t, &bar);
          ASSERT_EQ(kr_ta_stream_update(st, &bar.in, out.data()), 0);
          for (int64_t s = 0; s < flat.nsym; ++s) {
            const double v = r.out[0][static_cast<size_t>(s * flat.nbar + t)];
            if (t >= lookback) {
              ASSERT_TRUE(std::isfinite(v)) << "series " << s << " bar " << t;
            }
            ASSERT_EQ(krtest::bits(v), krtest::bits(out[static_cast<size_t>(s)])) << "stream, series " << s << " bar " << t;
          }
        }
        kr_ta_stream_free(st);
      }
  });
}

}  // namespace
