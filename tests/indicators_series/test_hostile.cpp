// Hostile callers of the indicator exports: zero-area shapes at the size limits, and NaN
// payloads in double parameters.
#include <gtest/gtest.h>
#include <korvane.h>

#include <bit>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/bits.h"
#include "common/builds.h"

namespace {

using Call = std::function<kr_status(const IndicatorShape*, const int64_t*, double*)>;

// Adapts exports with different signatures to one call taking a shape, one input column and one
// output column. The name serves only to identify the export in failure messages.
struct Case {
  const char* name;
  Call call;
};

// Every shape-taking export, with inputs and outputs that must never be touched.
std::vector<Case> shape_exports() {
  // Static storage lets the captureless lambdas name these arrays, and keeps them alive after this
  // function returns, when the stored calls are finally made.
  static int32_t session[1] = {0};
  static int64_t offsets[1] = {0};
  // Each lambda passes the same x for all tick inputs and the same o for all outputs. That is
  // enough here because the shapes used have no elements, so no column should be read or written.
  // The realized entry asks for 0 sessions, for which a single offset is the complete boundary
  // list.
  return {
      {"sma", [](auto s, auto x, auto o) { return kr_indicators_sma(s, x, 5, o); }},
      {"ema", [](auto s, auto x, auto o) { return kr_indicators_ema(s, x, 5, o); }},
      {"wma", [](auto s, auto x, auto o) { return kr_indicators_wma(s, x, 5, o); }},
      {"rolling_var", [](auto s, auto x, auto o) { return kr_indicators_rolling_var(s, x, 5, 0, o, o, o); }},
      {"bbands", [](auto s, auto x, auto o) { return kr_indicators_bbands(s, x, 5, o, o, o, 2, 2); }},
      {"zscore", [](auto s, auto x, auto o) { return kr_indicators_zscore(s, x, 5, o); }},
      {"rsi", [](auto s, auto x, auto o) { return kr_indicators_rsi(s, x, 5, o); }},
      {"rv_close", [](auto s, auto x, auto o) { return kr_indicators_rv_close(s, x, 5, o, 252); }},
      {"macd", [](auto s, auto x, auto o) { return kr_indicators_macd(s, x, 12, 26, 9, o, o, o); }},
      {"obv", [](auto s, auto x, auto o) { return kr_indicators_obv(s, x, x, o); }},
      {"correl", [](auto s, auto x, auto o) { return kr_indicators_correl(s, x, x, 0, 5, o, o); }},
      {"twap", [](auto s, auto x, auto o) { return kr_indicators_twap(s, x, session, o); }},
      {"keltner", [](auto s, auto x, auto o) { return kr_indicators_keltner(s, x, x, x, 5, 5, 2, o, o, o); }},
      {"stoch", [](auto s, auto x, auto o) { return kr_indicators_stoch(s, x, x, x, 5, 3, 3, o, o); }},
      {"atr", [](auto s, auto x, auto o) { return kr_indicators_atr(s, x, x, x, 5, o); }},
      {"adx", [](auto s, auto x, auto o) { return kr_indicators_adx(s, x, x, x, 5, o, o, o); }},
      {"donchian", [](auto s, auto x, auto o) { return kr_indicators_donchian(s, x, x, 5, o, o, o); }},
      {"vwap", [](auto s, auto x, auto o) { return kr_indicators_vwap(s, x, x, x, x, x, session, 5, o); }},
      {"realized", [](auto s, auto x, auto o) { return kr_indicators_realized(s, x, x, x, x, 0, offsets, o, o, o, o); }},
  };
}

TEST(IndicatorHostile, ZeroAreaShapesReturnZeroAndTouchNothing) {
  int64_t x[4] = {100, 101, 102, 103};
  // One dimension is zero while the other may be INT64_MAX, so the area is 0 even though
  // arithmetic on the large dimension alone, such as a byte count, could overflow. A plain loop
  // over INT64_MAX empty series would not finish in any practical time, so an export has to notice
  // the zero area first.
  const IndicatorShape shapes[] = {{INT64_MAX, 0, 100, 0}, {0, INT64_MAX, 100, 0}, {INT64_MAX, 0, 1, 7}, {0, 0, 2, 0}};
  krtest::for_each_build([&](const std::string& build) {
    for (const Case& c : shape_exports()) {
      for (const IndicatorShape& s : shapes) {
        // Refilled before every call, so a stray write is blamed on the export and shape that made
        // it.
        double out[4] = {-1, -1, -1, -1};
        EXPECT_EQ(c.call(&s, x, out), 0) << build << " " << c.name << " nsym " << s.nsym << ": " << kr_last_error();
        for (double v : out) EXPECT_EQ(v, -1.0) << build << " " << c.name;
      }
    }
    // The har and iv_rank exports take their dimensions directly instead of through a shape, so
    // they are called apart from the table. The four calls share one sentinel array that is
    // checked once at the end.
    double out[4] = {-1, -1, -1, -1};
    const double rv[1] = {0.1};
    EXPECT_EQ(kr_indicators_har(INT64_MAX, 0, rv, out, out, out), 0) << kr_last_error();
    EXPECT_EQ(kr_indicators_har(0, INT64_MAX, rv, out, out, out), 0) << kr_last_error();
    EXPECT_EQ(kr_indicators_iv_rank(INT64_MAX, 0, rv, 5, out, out), 0) << kr_last_error();
    EXPECT_EQ(kr_indicators_iv_rank(0, INT64_MAX, rv, 5, out, out), 0) << kr_last_error();
    for (double v : out) EXPECT_EQ(v, -1.0);
  });
}

// Every NaN written is the canonical pattern, whatever NaN a double parameter carries.
TEST(IndicatorHostile, NanParametersGiveCanonicalNan) {
  // In order: a negative quiet NaN, a signalling NaN with the smallest payload, a quiet NaN with
  // payload 1, and a negative signalling NaN. Plain arithmetic tends to pass sign and payload on
  // to its result, so each would show through if it were not replaced.
  const double payloads[] = {std::bit_cast<double>(UINT64_C(0xfff8000000000000)),
                             std::bit_cast<double>(UINT64_C(0x7ff0000000000001)),
                             std::bit_cast<double>(UINT64_C(0x7ff8000000000001)),
                             std::bit_cast<double>(UINT64_C(0xfff4000000000abc))};
  const int64_t nbar = 40;
  std::vector<int64_t> h(nbar), l(nbar), c(nbar);
  for (int64_t t = 0; t < nbar; ++t) {
    // Closes stay within 1000 to 1022 and start 1000, 1014, 1005. High is 5 above and low 4 below,
    // so each bar is well ordered and any odd NaN comes from the parameter, not the data.
    c[t] = 1000 + (t * 37) % 23;
    h[t] = c[t] + 5;
    l[t] = c[t] - 4;
  }
  const IndicatorShape s{1, nbar, 100, 0};
  krtest::for_each_build([&](const std::string& build) {
    for (double p : payloads) {
      std::vector<double> o0(nbar), o1(nbar), o2(nbar);
      // Only NaN elements are examined, since v != v holds for nothing else; finite values and the
      // number of NaNs are not judged. The ASSERT returns from this lambda alone, so the kernel
      // calls after it still run.
      auto check = [&](const char* what) {
        for (const auto* o : {&o0, &o1, &o2})
          for (double v : *o)
            if (v != v) {
              ASSERT_TRUE(krtest::is_canonical_nan(v)) << build << " " << what << " " << krtest::hexbits(v);
            }
      };
      ASSERT_EQ(kr_indicators_keltner(&s, h.data(), l.data(), c.data(), 5, 5, p, o0.data(), o1.data(), o2.data()), 0);
      check("keltner");
      ASSERT_EQ(kr_indicators_bbands(&s, c.data(), 5, o0.data(), o1.data(), o2.data(), p, p), 0);
      check("bbands");
      // rv_close refuses a NaN annualisation factor outright.
      EXPECT_EQ(kr_indicators_rv_close(&s, c.data(), 5, o0.data(), p), -2);
    }
  });
}

}  // namespace
