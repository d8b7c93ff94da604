// The worked examples of the stream kinds, bar for bar and bit for bit, under every build.
#include <gtest/gtest.h>

#include <cmath>

#include "common/builds.h"
#include "indicators_streams/stream_util.h"

using krtest::Columns;
using krtest::NaN;
using krtest::Planes;

namespace {

// One series with its expected outputs. Prices are integer ticks, and the stream divides by scale:
// a close of 3 at scale 4 is 0.75.
struct Example {
  const char* name;
  int32_t kind;
  int64_t scale;
  std::vector<int32_t> ip;
  std::vector<double> dp;
  Columns bars;
  Planes want;  // want[k][t]; an empty plane is not compared
};

// nbar is taken from the volumes, so kinds that ignore volume, such as correl, still need one
// entry per bar and pass zeros. An empty y or key stays absent. Where y is given to vwap it is the
// price, which is why those examples have closes of 0: prices 10 and 20 with volumes 1 and 3 give
// 70 / 4 = 17.5.
Columns with_volume(Columns c, std::vector<int64_t> v, std::vector<int64_t> y = {}, std::vector<int32_t> key = {}) {
  c.volume = std::move(v);
  c.y = std::move(y);
  c.key = std::move(key);
  c.nbar = static_cast<int64_t>(c.volume.size());
  return c;
}

// True ranges from the second bar on are 3, 1 and 3. With w=2 the ATR starts as their mean, (3 +
// 1) / 2 = 2, and goes on as (2 * 1 + 3) / 2 = 2.5. Keltner {2, 1} with factor 2 has its first
// middle at (9 + 11) / 2 = 10 and its upper band at 10 + 2 * 3 = 16.
const Columns kAtrBars = krtest::hlc({{10, 8, 9}, {12, 9, 11}, {11, 10, 10}, {13, 10, 12}});

// NaN marks bars before the first full window and values that are undefined, such as a correlation
// with a constant series. RSI with w=2 on 10, 12, 11, 13 shows the smoothing: mean gain 1 and loss
// 0.5 give 100 * 1 / 1.5 = 66.67, then gain (1 + 2) / 2 = 1.5 and loss 0.25 give 85.71.
std::vector<Example> examples() {
  using krtest::closes;
  using krtest::hlc;
  // Quotients are written as divisions so that the expected double is rounded just as one
  // correctly rounded division would be; a shortened decimal would fail the bit comparison.
  const double t3 = 1.0 / 3.0;
  // In "adx w=2" the sums already decay on the second move: the range sum is 3 - 1.5 + 1 = 2.5 and
  // the upward sum 2 - 1 + 0 = 1, hence 40 and not 2 / 4 = 50. In "vwap key returns" the keys 1,
  // 2, 1 open three sessions: a key seen earlier starts afresh, so the third bar gives 30.
  return {
      // Moving averages.
      {"sma w=2", 1, 1, {2}, {}, closes({1, 2}), {{NaN, 1.5}}},
      {"wma w=2", 3, 1, {2}, {}, closes({1, 2}), {{NaN, 5.0 / 3.0}}},
      {"ema w=2", 2, 1, {2}, {}, closes({1, 2}), {{NaN, 1.5}}},
      {"sma w=1 scale 3", 1, 3, {1}, {}, closes({1, 2}), {{t3, 2.0 / 3.0}}},
      {"wma w=1 scale 3", 3, 3, {1}, {}, closes({1}), {{t3}}},
      {"ema w=1 scale 3", 2, 3, {1}, {}, closes({1, 4}), {{t3, 4.0 / 3.0}}},
      {"sma crossing zero", 1, 2, {2}, {}, closes({-3, 1, 2, -7}), {{NaN, -0.5, 0.75, -1.25}}},
      // Volume kinds.
      {"obv", 14, 1, {}, {}, with_volume(closes({10, 11, 11, 9}), {500, 300, 400, 200}), {{500, 800, 800, 600}}},
      {"vwap session", 15, 1, {0}, {}, with_volume(closes({0, 0, 0}), {1, 3, 1}, {10, 20, 30}, {7, 7, 8}),
       {{10, 17.5, 30}}},
      {"vwap typical price", 15, 1, {0}, {}, with_volume(hlc({{12, 8, 10}}), {2}), {{10}}},
      {"vwap window 2", 15, 1, {2}, {}, with_volume(closes({0, 0, 0}), {1, 3, 1}, {10, 20, 30}, {1, 2, 3}),
       {{NaN, 17.5, 22.5}}},
      {"vwap no volume at session start", 15, 1, {0}, {},
       with_volume(closes({0, 0, 0}), {0, 2, 0}, {10, 20, 30}, {1, 1, 1}), {{NaN, 20, 20}}},
      {"vwap window without volume", 15, 1, {2}, {}, with_volume(closes({0, 0, 0}), {0, 0, 4}, {10, 20, 30}),
       {{NaN, NaN, 30}}},
      {"vwap key returns", 15, 1, {0}, {}, with_volume(closes({0, 0, 0, 0}), {1, 1, 1, 1}, {10, 20, 30, 40}, {1, 2, 1, 1}),
       {{10, 20, 30, 35}}},
      // Rolling moments.
      {"rolling var w=1", 4, 4, {1}, {}, closes({3, 5}), {{0.75, 1.25}, {0, 0}, {0, 0}}},
      {"bbands w=1", 5, 4, {1}, {1.5, 2.5}, closes({3, 5}), {{0.75, 1.25}, {0.75, 1.25}, {0.75, 1.25}}},
      {"zscore w=1", 6, 4, {1}, {}, closes({3, 5}), {{0, 0}}},
      {"equal closes", 5, 10, {3}, {}, closes({7, 7, 7, 7}), {{NaN, NaN, 0.7, 0.7}, {NaN, NaN, 0.7, 0.7}, {NaN, NaN, 0.7, 0.7}}},
      {"zscore of equal closes", 6, 10, {3}, {}, closes({7, 7, 7}), {{NaN, NaN, 0}}},
      {"sample variance w=2", 4, 3, {2, 1}, {}, closes({1, 6}), {{NaN, 3.5 / 3.0}, {NaN, 25.0 / 18.0}, {NaN, 1.1785113019775793}}},
      // RSI and MACD.
      {"rsi rising", 7, 1, {3}, {}, closes({10, 11, 12, 13, 14, 15}), {{NaN, NaN, NaN, 100, 100, 100}}},
      {"rsi constant", 7, 1, {3}, {}, closes({4, 4, 4, 4, 4}), {{NaN, NaN, NaN, 0, 0}}},
      {"rsi w=1", 7, 1, {1}, {}, closes({5, 6, 4, 4}), {{NaN, 100, 0, 0}}},
      {"rsi w=2", 7, 1, {2}, {}, closes({10, 12, 11, 13}), {{NaN, NaN, 66.66666666666667, 85.71428571428571}}},
      {"macd 3,2,2", 8, 1, {3, 2, 2}, {}, closes({1, 2, 3, 4, 5, 6}),
       {{NaN, NaN, NaN, 0.5, 0.5, 0.5}, {NaN, NaN, NaN, 0.5, 0.5, 0.5}, {}}},
      {"macd equal windows", 8, 1, {3, 3, 2}, {}, closes({1, 5, 2, 8, 3}),
       {{NaN, NaN, NaN, 0, 0}, {NaN, NaN, NaN, 0, 0}, {NaN, NaN, NaN, 0, 0}}},
      // ATR, ADX, Keltner.
      {"atr w=2", 10, 1, {2}, {}, kAtrBars, {{NaN, NaN, 2.0, 2.5}}},
      {"atr w=1 scale 4", 10, 4, {1}, {}, kAtrBars, {{NaN, 0.75, 0.25, 0.75}}},
      {"atr gap down", 10, 1, {2}, {}, hlc({{10, 8, 9}, {8, 7, 7}, {11, 10, 10}}), {{NaN, NaN, 3.0}}},
      {"adx w=2", 11, 1, {2}, {},
       hlc({{10, 8, 9}, {12, 9, 11}, {11, 10, 10}, {13, 10, 12}, {13, 10, 12}, {14, 12, 13}}),
       {{NaN, NaN, NaN, 100, 100, 100},
        {NaN, NaN, 40, 58.8235294117647, 24.390243902439025, 35.61643835616438},
        {NaN, NaN, 0, 0, 0, 0}}},
      {"adx w=1", 11, 1, {1}, {}, hlc({{10, 8, 9}, {12, 9, 11}, {12, 9, 10}}),
       {{NaN, 100, 100}, {NaN, 66.66666666666667, 0}, {NaN, 0, 0}}},
      {"adx flat range", 11, 1, {2}, {}, hlc({{5, 3, 4}, {5, 3, 3}, {5, 3, 5}, {5, 3, 4}, {5, 3, 4}}),
       {{NaN, NaN, NaN, 0, 0}, {NaN, NaN, 0, 0, 0}, {NaN, NaN, 0, 0, 0}}},
      {"adx never moves", 11, 1, {2}, {}, hlc({{4, 4, 4}, {4, 4, 4}, {4, 4, 4}, {4, 4, 4}}),
       {{NaN, NaN, NaN, 0}, {NaN, NaN, 0, 0}, {NaN, NaN, 0, 0}}},
      {"adx symmetric outside bar", 11, 1, {1}, {}, hlc({{10, 8, 9}, {11, 7, 9}}), {{NaN, 0}, {NaN, 0}, {NaN, 0}}},
      {"keltner", 12, 1, {2, 1}, {2.0}, kAtrBars,
       {{NaN, 16, 12, 17.333333333333332}, {NaN, 10, 10, 11.333333333333334}, {NaN, 4, 8, 5.333333333333333}}},
      {"keltner m=0", 12, 1, {2, 1}, {0.0}, kAtrBars,
       {{NaN, 10, 10, 11.333333333333334}, {NaN, 10, 10, 11.333333333333334}, {NaN, 10, 10, 11.333333333333334}}},
      {"keltner w0-1 < w1", 12, 1, {2, 3}, {1.0}, kAtrBars,
       {{NaN, NaN, NaN, 13.666666666666666}, {NaN, NaN, NaN, 11.333333333333334}, {NaN, NaN, NaN, 9.0}}},
      // Stochastic and Donchian.
      {"stoch 1,1,1", 9, 1, {1, 1, 1}, {}, hlc({{110, 100, 105}, {7, 7, 7}}), {{50, 0}, {50, 0}}},
      {"stoch slow %K mean", 9, 1, {1, 3, 1}, {}, hlc({{10, 0, 0}, {10, 0, 0}, {10, 0, 10}}),
       {{NaN, NaN, 33.333333333333336}, {NaN, NaN, 33.333333333333336}}},
      {"donchian w=1", 13, 4, {1}, {}, hlc({{10, 3, 0}, {7, 7, 0}}), {{2.5, 1.75}, {1.625, 1.75}, {0.75, 1.75}}},
      {"donchian odd sum", 13, 1, {2}, {}, hlc({{10, 3, 0}, {7, 2, 0}, {4, 4, 0}}), {{NaN, 10, 7}, {NaN, 6, 4.5}, {NaN, 2, 2}}},
      // Correlation and realized volatility.
      {"correl w=1", 16, 1, {1}, {}, with_volume(closes({1, 2}), {0, 0}, {3, 5}), {{NaN, NaN}, {NaN, NaN}}},
      {"correl w=2", 16, 1, {2}, {}, with_volume(closes({1, 2, 3}), {0, 0, 0}, {3, 5, 4}), {{NaN, 1, -1}, {NaN, 0.5, -1}}},
      {"correl y = 2x", 16, 1, {3}, {}, with_volume(closes({1, 4, 2, 9}), {0, 0, 0, 0}, {7, 13, 9, 23}),
       {{NaN, NaN, 1, 1}, {NaN, NaN, 0.5, 0.5}}},
      {"correl constant y", 16, 1, {2}, {}, with_volume(closes({1, 4}), {0, 0}, {6, 6}), {{NaN, NaN}, {NaN, NaN}}},
      {"correl constant x", 16, 1, {2}, {}, with_volume(closes({4, 4}), {0, 0}, {6, 9}), {{NaN, NaN}, {NaN, 0}}},
      {"rv equal closes", 17, 1, {2}, {}, closes({100, 100, 100}), {{NaN, NaN, 0}}},
  };
}

}  // namespace

TEST(StreamExamples, BarForBar) {
  krtest::for_each_build([](const std::string& build) {
    for (const Example& e : examples()) {
      // The stream is new for each example, so no window or session carries over from the one
      // before.
      krtest::Stream s(e.kind, 1, e.scale, e.ip, e.dp);
      // A refused stream ends the examples of this build, but the other builds still run.
      ASSERT_EQ(s.status(), 0) << e.name << ": " << kr_last_error();
      Planes got = s.run(e.bars);
      // Clearing a plane whose expectation is empty makes both sides equal in length, as with the
      // third macd output. The bound on got.size() prevents reading past a stream with fewer
      // outputs; the comparison below then reports the differing counts.
      for (size_t k = 0; k < e.want.size() && k < got.size(); ++k)
        if (e.want[k].empty()) got[k].clear();
      // Bits are compared, so a NaN must have exactly the pattern of krtest::NaN, and an expected
      // 0 is not met by a negative zero.
      krtest::expect_planes_eq(got, e.want, build + ": " + e.name);
    }
  });
}
