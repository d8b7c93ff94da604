// Streams against the batch exports: fed the bars of each series in order, a stream writes the
// batch export's doubles bit for bit, for every kind, under every build; and the builds' streams
// agree with each other bit for bit.
#include <gtest/gtest.h>

#include <functional>
#include <sstream>

#include "common/builds.h"
#include "indicators_streams/stream_util.h"

using krtest::Columns;
using krtest::Planes;

namespace {

// Random walks with flat stretches, inside bars, gaps and zero volumes: the cases where the
// kinds branch (equal closes, equal extremes, zero ranges, sessions without volume).
Columns market(int64_t nsym, int64_t nbar, uint64_t seed) {
  Columns c;
  c.nsym = nsym;
  c.nbar = nbar;
  uint64_t s = seed;
  // A linear congruential generator that wraps modulo 2^64. Dropping the low 33 bits leaves 31, so
  // the casts to int64_t below stay non-negative and the same seed gives the same market on every
  // machine.
  auto next = [&s]() {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    return s >> 33;
  };
  for (int64_t k = 0; k < nsym; ++k) {
    int64_t px = 100000 + static_cast<int64_t>(next() % 50000);
    int64_t py = 3000 + static_cast<int64_t>(next() % 500);
    for (int64_t t = 0; t < nbar; ++t) {
      // One draw r decides all the special cases of the bar through coprime moduli, so they also
      // occur together. A draw behind a condition is consumed only when the condition calls for
      // it; changing one condition therefore shifts all later data.
      const uint64_t r = next();
      if (r % 7 != 0) px += static_cast<int64_t>(next() % 401) - 200;
      if (r % 5 != 0) py += static_cast<int64_t>(next() % 31) - 15;
      // The floor keeps both walks positive. At 240 bars px can lose at most 48000 from at least
      // 100000 and stays clear of it, while py, losing up to 15 a bar from 3000, could get there
      // after about 200 bars.
      if (px < 10) px = 10;
      if (py < 10) py = 10;
      // A multiple of 11 puts the high on the close and a multiple of 13 puts the low there; a
      // multiple of 143 does both and gives a bar of zero range.
      const int64_t up = r % 11 == 0 ? 0 : static_cast<int64_t>(next() % 300);
      const int64_t dn = r % 13 == 0 ? 0 : static_cast<int64_t>(next() % 300);
      c.close.push_back(px);
      c.high.push_back(px + up);
      c.low.push_back(px - dn);
      c.volume.push_back(r % 9 == 0 ? 0 : static_cast<int64_t>(next() % 5000));
      c.y.push_back(py);
    }
  }
  // Sessions of 17 bars: 240 bars make 14 full sessions and one of 2 bars, so the last session is
  // cut short. A window of 20 spans at least one change of key.
  for (int64_t t = 0; t < nbar; ++t) c.key.push_back(static_cast<int32_t>(t / 17));
  return c;
}

// The stream takes its parameters from ip and dp, the batch lambda from its captures and literals.
// Nothing ties the two together, so a changed parameter must be changed in both.
struct Case {
  const char* name;
  int32_t kind;
  std::vector<int32_t> ip;
  std::vector<double> dp;
  bool use_y;  // VWAP: the y column as the price, else the typical price
  // Runs the batch export into planes sized nout x (nsym * nbar).
  std::function<kr_status(const IndicatorShape*, const Columns&, Planes&)> batch;
};

// Each lambda hands out o[0], o[1] and so on in the stream's own output order, because the planes
// are compared index by index. The order of the cases is fixed, which BuildsAgreeBitForBit relies
// on.
std::vector<Case> cases() {
  using P = Planes;
  using C = Columns;
  using S = const IndicatorShape*;
  std::vector<Case> v;
  for (int w : {1, 3, 20}) {
    v.push_back({"sma", 1, {w}, {}, false, [w](S sh, const C& c, P& o) { return kr_indicators_sma(sh, c.close.data(), w, o[0].data()); }});
    v.push_back({"ema", 2, {w}, {}, false, [w](S sh, const C& c, P& o) { return kr_indicators_ema(sh, c.close.data(), w, o[0].data()); }});
    v.push_back({"wma", 3, {w}, {}, false, [w](S sh, const C& c, P& o) { return kr_indicators_wma(sh, c.close.data(), w, o[0].data()); }});
    v.push_back({"zscore", 6, {w}, {}, false, [w](S sh, const C& c, P& o) { return kr_indicators_zscore(sh, c.close.data(), w, o[0].data()); }});
    // The two doubles differ, so mixing up their order on either side would change the outputs.
    v.push_back({"bbands", 5, {w}, {2.0, 1.5}, false, [w](S sh, const C& c, P& o) {
                   return kr_indicators_bbands(sh, c.close.data(), w, o[0].data(), o[1].data(), o[2].data(), 2.0, 1.5);
                 }});
    v.push_back({"atr", 10, {w}, {}, false, [w](S sh, const C& c, P& o) {
                   return kr_indicators_atr(sh, c.high.data(), c.low.data(), c.close.data(), w, o[0].data());
                 }});
    v.push_back({"donchian", 13, {w}, {}, false, [w](S sh, const C& c, P& o) {
                   return kr_indicators_donchian(sh, c.high.data(), c.low.data(), w, o[0].data(), o[1].data(), o[2].data());
                 }});
    v.push_back({"correl", 16, {w}, {}, false, [w](S sh, const C& c, P& o) {
                   return kr_indicators_correl(sh, c.close.data(), c.y.data(), 0, w, o[0].data(), o[1].data());
                 }});
    v.push_back({"rv_close", 17, {w}, {252.0}, false, [w](S sh, const C& c, P& o) {
                   return kr_indicators_rv_close(sh, c.close.data(), w, o[0].data(), 252.0);
                 }});
    for (int ddof : {0, 1}) {
      // With ddof 1 and a window of 1 the divisor w - ddof would be 0.
      if (ddof == 1 && w < 2) continue;
      v.push_back({"rolling_var", 4, {w, ddof}, {}, false, [w, ddof](S sh, const C& c, P& o) {
                     return kr_indicators_rolling_var(sh, c.close.data(), w, ddof, o[0].data(), o[1].data(), o[2].data());
                   }});
    }
    // Window 0 accumulates per session key, and w rolls over the last w bars whatever their key.
    for (int vw : {0, w}) {
      for (bool use_y : {true, false}) {
        v.push_back({"vwap", 15, {vw}, {}, use_y, [vw, use_y](S sh, const C& c, P& o) {
                       return kr_indicators_vwap(sh, use_y ? c.y.data() : nullptr, c.high.data(), c.low.data(),
                                                 c.close.data(), c.volume.data(), c.key.data(), vw, o[0].data());
                     }});
      }
    }
  }
  for (int w : {2, 5, 14}) {
    v.push_back({"rsi", 7, {w}, {}, false, [w](S sh, const C& c, P& o) { return kr_indicators_rsi(sh, c.close.data(), w, o[0].data()); }});
    v.push_back({"adx", 11, {w}, {}, false, [w](S sh, const C& c, P& o) {
                   return kr_indicators_adx(sh, c.high.data(), c.low.data(), c.close.data(), w, o[0].data(), o[1].data(),
                                            o[2].data());
                 }});
  }
  // The second triple has the longer window first and the fourth has equal windows. The lambda
  // captures p by value because it outlives the loop variable.
  for (auto p : std::vector<std::array<int, 3>>{{12, 26, 9}, {26, 12, 9}, {3, 2, 1}, {5, 5, 3}}) {
    v.push_back({"macd", 8, {p[0], p[1], p[2]}, {}, false, [p](S sh, const C& c, P& o) {
                   return kr_indicators_macd(sh, c.close.data(), p[0], p[1], p[2], o[0].data(), o[1].data(), o[2].data());
                 }});
  }
  for (auto p : std::vector<std::array<int, 3>>{{5, 3, 3}, {1, 1, 1}, {14, 1, 5}}) {
    v.push_back({"stoch", 9, {p[0], p[1], p[2]}, {}, false, [p](S sh, const C& c, P& o) {
                   return kr_indicators_stoch(sh, c.high.data(), c.low.data(), c.close.data(), p[0], p[1], p[2],
                                              o[0].data(), o[1].data());
                 }});
  }
  // In {3, 7} the second window is the longer one, so it decides the first bar with a value: bar
  // 7, not bar 2.
  for (auto p : std::vector<std::array<int, 2>>{{20, 10}, {2, 1}, {3, 7}}) {
    v.push_back({"keltner", 12, {p[0], p[1]}, {1.5}, false, [p](S sh, const C& c, P& o) {
                   return kr_indicators_keltner(sh, c.high.data(), c.low.data(), c.close.data(), p[0], p[1], 1.5,
                                                o[0].data(), o[1].data(), o[2].data());
                 }});
  }
  v.push_back({"obv", 14, {}, {}, false, [](S sh, const C& c, P& o) {
                 return kr_indicators_obv(sh, c.close.data(), c.volume.data(), o[0].data());
               }});
  return v;
}

Planes run_stream(const Case& k, const Columns& c, int64_t scale) {
  krtest::Stream s(k.kind, c.nsym, scale, k.ip, k.dp);
  // EXPECT and a plain return, since the ASSERT macros need a function returning void.
  EXPECT_EQ(s.status(), 0) << k.name << ": " << kr_last_error();
  if (s.status() != 0) return {};
  Columns in = c;
  // Stream::run passes an empty column as null, and a null y makes VWAP use the typical price, as
  // the batch call does. The copy above leaves the caller's columns whole for the next case.
  if (k.kind == 15 && !k.use_y) in.y.clear();
  if (k.kind != 15 && k.kind != 16) in.y.clear();
  return s.run(in);
}

std::string label(const Case& k) {
  std::ostringstream s;
  s << k.name;
  for (int32_t p : k.ip) s << ' ' << p;
  // The two price sources share the same ip, so without this suffix their failures would read
  // alike.
  if (k.kind == 15) s << (k.use_y ? " price" : " typical");
  return s.str();
}

}  // namespace

TEST(StreamBatch, EqualsTheBatchExports) {
  const Columns data = market(6, 240, 42);
  for (int64_t scale : {1, 100}) {
    const IndicatorShape shape{data.nsym, data.nbar, scale, 0};
    krtest::for_each_build([&](const std::string& build) {
      for (const Case& k : cases()) {
        const Planes got = run_stream(k, data, scale);
        // The number of planes comes from the stream, so the batch export writes exactly as many
        // as the comparison will look at.
        Planes want(got.size(), std::vector<double>(data.nsym * data.nbar, 0.0));
        // A failure here returns from the lambda only: the remaining cases of this build are
        // skipped, the other builds still run.
        ASSERT_EQ(k.batch(&shape, data, want), 0) << label(k) << ": " << kr_last_error();
        krtest::expect_planes_eq(got, want, build + " scale " + std::to_string(scale) + ": " + label(k));
      }
    });
  }
}

TEST(StreamBatch, BuildsAgreeBitForBit) {
  const Columns data = market(11, 150, 7);  // 11 series: partial lane groups in every build
  std::vector<Planes> scalar;
  for (const Case& k : cases()) {
    // The reference must come from the scalar path, whatever path was chosen before this test.
    kr_set_cpu_path("scalar");
    scalar.push_back(run_stream(k, data, 1000));
  }
  krtest::for_each_build([&](const std::string& build) {
    const std::vector<Case> all = cases();
    // scalar[i] belongs to all[i] because cases() builds the same list on each call.
    for (size_t i = 0; i < all.size(); ++i)
      krtest::expect_planes_eq(run_stream(all[i], data, 1000), scalar[i], build + ": " + label(all[i]));
  });
}
