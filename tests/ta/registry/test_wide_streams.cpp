// Streams that keep all series in one wide state against the entry's per-series stream slots run
// series by series, and against the whole-column call, bit for bit: every series count from 1 to
// 40 (whole lanes, tails and lone series), peeks, a clone taken midway, and a refused update in
// the middle that must change neither the stream nor out. Series of small and of large ticks
// are mixed so that lanes of one update take both the quick and the exact forms.
#include <gtest/gtest.h>
#include <korvane.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "common/bits.h"
#include "common/builds.h"
#include "ta/registry/registry.h"

namespace {

using kr::ta::TaBar;
using kr::ta::TaDescriptor;
using kr::ta::TaParams;
using kr::ta::TaState;

constexpr int64_t kRefused = 23;   // the bar whose first update is refused
constexpr int64_t kCloneAt = 31;   // a clone is taken after this many bars
constexpr double kNaN = __builtin_nan("");
constexpr int64_t kTop = (INT64_C(1) << 46) - 8;  // room for the peeked bars

struct Case {
  const char* name;
  std::vector<double> params;
  int64_t scale;
  int64_t big;  // base of the large-tick series; 0: none
  int64_t bars = 64;
  int64_t jump_at = 0;  // from this bar on (0: never) every series' walk is moved by big
};

struct Columns {
  std::vector<int64_t> high, low, close;
};

// Bars of n series, series after series: closes on a random walk near 1e5, every third series
// (from series 1) near `big` instead, and from bar jump_at on (when not 0) every walk moved by
// big; highs and lows around them.
Columns bars(int64_t n, int64_t nbar, int64_t big, uint64_t seed, int64_t jump_at = 0) {
  std::mt19937_64 g(seed);
  Columns b;
  std::vector<int64_t>& c = b.close;
  c.resize(static_cast<size_t>(n * nbar));
  b.high = b.low = c;
  for (int64_t i = 0; i < n; ++i) {
    const bool large = big != 0 && i % 3 == 1;
    const int64_t base = large ? big : 100000, step = large ? big / 64 : 500;
    int64_t x = base;
    for (int64_t t = 0; t < nbar; ++t) {
      x += static_cast<int64_t>(g() % static_cast<uint64_t>(2 * step + 1)) - step;
      if (jump_at != 0 && t == jump_at) x += big;
      x = x > kTop ? kTop : x < -kTop ? -kTop : x;
      if (t % 11 == 5) x = c[static_cast<size_t>(i * nbar + t - 1)];  // flat bars
      const size_t j = static_cast<size_t>(i * nbar + t);
      c[j] = x;
      const int64_t spread = static_cast<int64_t>(g() % static_cast<uint64_t>(step / 2 + 1));
      b.high[j] = x + spread > kTop ? kTop : x + spread;
      b.low[j] = x - spread < -kTop ? -kTop : x - spread;
    }
  }
  return b;
}

// The column a bar's x0 or x1 defaults to.
int64_t column(const Columns& b, int32_t code, size_t j) {
  return code == kr::ta::kTaColHigh ? b.high[j] : code == kr::ta::kTaColLow ? b.low[j] : b.close[j];
}

// The entry's per-series slots, one state per series, as a stream of this build ran before it
// had a wide form: the reference.
struct PerSeries {
  const TaDescriptor* e;
  TaParams p;
  int32_t lookback;
  std::vector<TaState> st;
  int64_t bars = 0;

  PerSeries(const TaDescriptor* entry, const Case& c, int64_t n) : e(entry) {
    EXPECT_EQ(kr::ta::resolve_ta_params(e, c.params.data(), static_cast<int32_t>(c.params.size()), &p), 0);
    lookback = e->slots.lookback(&p);
    for (int64_t i = 0; i < n; ++i) st.push_back(e->slots.stream_new(&p, c.scale));
  }
  PerSeries(const PerSeries& o) : e(o.e), p(o.p), lookback(o.lookback), bars(o.bars) {
    for (TaState s : o.st) st.push_back(e->slots.stream_clone(s));
  }
  ~PerSeries() {
    for (TaState s : st) e->slots.stream_free(s);
  }
  // Output k of series i at out[k n + i], NaN during the warm-up.
  std::vector<double> push(const Columns& x) {
    const int64_t n = static_cast<int64_t>(st.size());
    std::vector<double> out(static_cast<size_t>(e->noutputs * n));
    for (int64_t i = 0; i < n; ++i) {
      const size_t j = static_cast<size_t>(i);
      TaBar b{};
      b.high = x.high[j], b.low = x.low[j], b.close = x.close[j];
      b.x0 = column(x, e->x0_default, j), b.x1 = column(x, e->x1_default, j);
      double v[4] = {0, 0, 0, 0};
      e->slots.stream_update(st[static_cast<size_t>(i)], &b, v);
      for (int64_t k = 0; k < e->noutputs; ++k) out[static_cast<size_t>(k * n + i)] = bars < lookback ? kNaN : v[k];
    }
    bars += 1;
    return out;
  }
};

void expect_same(const std::vector<double>& want, const std::vector<double>& got, const char* what, int64_t t) {
  ASSERT_EQ(want.size(), got.size());
  for (size_t j = 0; j < want.size(); ++j) {
    if (want[j] != want[j]) {
      EXPECT_TRUE(krtest::is_canonical_nan(got[j])) << what << " bar " << t << " value " << j;
    } else {
      EXPECT_BITEQ(want[j], got[j]) << what << " bar " << t << " value " << j;
    }
  }
}

void run_case(const Case& c, int64_t n) {
  const int32_t id = kr_ta_find(c.name);
  const TaDescriptor* e = &kr::ta::ta_current_registry()->entries[id];
  const int64_t nout = e->noutputs, nbar = c.bars;
  const Columns x = bars(n, nbar, c.big, static_cast<uint64_t>(n * 7919 + id), c.jump_at);
  TaStream* s = nullptr;
  ASSERT_EQ(kr_ta_stream_create(id, n, c.scale, c.params.data(), static_cast<int32_t>(c.params.size()), &s), 0)
      << kr_last_error();
  PerSeries ref(e, c, n);
  TaStream* clone = nullptr;
  PerSeries* ref_clone = nullptr;
  std::vector<std::vector<double>> streamed(static_cast<size_t>(nout), std::vector<double>(static_cast<size_t>(n * nbar)));
  Columns bar{std::vector<int64_t>(static_cast<size_t>(n)), std::vector<int64_t>(static_cast<size_t>(n)),
              std::vector<int64_t>(static_cast<size_t>(n))};
  auto inputs = [](const Columns& b) {
    TaInputs in{};
    in.high = b.high.data(), in.low = b.low.data(), in.close = b.close.data();
    return in;
  };
  std::vector<double> out(static_cast<size_t>(nout * n));
  for (int64_t t = 0; t < nbar; ++t) {
    for (int64_t i = 0; i < n; ++i) {
      const size_t j = static_cast<size_t>(i * nbar + t), k = static_cast<size_t>(i);
      bar.high[k] = x.high[j], bar.low[k] = x.low[j], bar.close[k] = x.close[j];
    }
    const TaInputs in = inputs(bar);
    if (t == kRefused) {
      // The last series' ticks out of range: refused, nothing written, nothing advanced.
      Columns bad = bar;
      bad.high.back() = bad.low.back() = bad.close.back() = INT64_C(1) << 46;
      const TaInputs bin = inputs(bad);
      std::vector<double> untouched(out.size(), -7.0);
      EXPECT_EQ(kr_ta_stream_update(s, &bin, untouched.data()), -2);
      EXPECT_STREQ(kr_last_error(), "ta_stream_update: |ticks| must be below 2^46");
      for (double v : untouched) EXPECT_EQ(v, -7.0);
    }
    if (t % 5 == 2) {
      // A peek of another bar, twice, against clones of the reference states.
      Columns other = bar;
      for (auto* col : {&other.high, &other.low, &other.close})
        for (int64_t& v : *col) v += 3;
      const TaInputs pin = inputs(other);
      PerSeries probe(ref);
      const std::vector<double> want = probe.push(other);
      for (int rep = 0; rep < 2; ++rep) {
        ASSERT_EQ(kr_ta_stream_peek(s, &pin, out.data()), 0);
        expect_same(want, out, "peek", t);
      }
    }
    const std::vector<double> want = ref.push(bar);
    ASSERT_EQ(kr_ta_stream_update(s, &in, out.data()), 0);
    expect_same(want, out, "update", t);
    for (int64_t k = 0; k < nout; ++k)
      for (int64_t i = 0; i < n; ++i) streamed[static_cast<size_t>(k)][static_cast<size_t>(i * nbar + t)] = out[static_cast<size_t>(k * n + i)];
    if (clone != nullptr) {
      const std::vector<double> cw = ref_clone->push(bar);
      ASSERT_EQ(kr_ta_stream_update(clone, &in, out.data()), 0);
      expect_same(cw, out, "clone", t);
      expect_same(want, out, "clone against the stream", t);
    }
    if (t + 1 == kCloneAt) {
      ASSERT_EQ(kr_ta_stream_clone(s, &clone), 0);
      ref_clone = new PerSeries(ref);
    }
  }
  kr_ta_stream_free(clone);
  delete ref_clone;
  kr_ta_stream_free(s);

  // The whole-column call over the same series.
  const TaInputs all = inputs(x);
  const IndicatorShape sh{n, nbar, c.scale, 1};
  std::vector<std::vector<double>> batch(static_cast<size_t>(nout), std::vector<double>(static_cast<size_t>(n * nbar)));
  double* outs[4] = {nullptr, nullptr, nullptr, nullptr};
  for (int64_t k = 0; k < nout; ++k) outs[k] = batch[static_cast<size_t>(k)].data();
  ASSERT_EQ(kr_ta_call(id, &sh, &all, c.params.data(), static_cast<int32_t>(c.params.size()), outs), 0) << kr_last_error();
  for (int64_t k = 0; k < nout; ++k) expect_same(batch[static_cast<size_t>(k)], streamed[static_cast<size_t>(k)], "batch", -1);
}

TEST(TaWideStreams, EqualPerSeriesStreamsAndTheCall) {
  constexpr int64_t kBig = INT64_C(1) << 45;  // window sums and moments beyond 2^53
  const Case cases[] = {
      {"SMA", {5}, 100, 0},
      {"SMA", {40}, 100, kBig},
      {"SMA", {200}, 100, (INT64_C(1) << 46) - (INT64_C(1) << 43), 220},  // sums beyond 2^53 in some lanes
      {"SMA", {3}, INT64_C(1) << 52, 0},  // scale x period beyond 2^53: every ratio exact
      {"SMA", {3}, (INT64_C(1) << 52) - 1, 0},  // scale x period beyond 2^53 and not a double
      {"EMA", {7}, 100, 0},
      {"EMA", {4}, 1, 0},
      {"RSI", {6}, 100, kBig},
      {"RSI", {2}, 1, 0},
      {"BBANDS", {5, 2, 1.5, 0}, 100, 0},
      {"BBANDS", {20, 2, 2, 0}, 100, kBig},
      {"BBANDS", {2, -1, 0.5, 0}, 7, 0},
      {"BBANDS", {5, 2, 2, 1}, 100, 0},  // a moving-average middle: the per-series slots
      {"BBANDS", {4, 1, 3, 0}, INT64_C(1) << 52, 0},
      // Every series, a lone one too, leaves the doubles with the window full or filling.
      {"BBANDS", {20, 2, 2, 0}, 7, kBig, 64, 30},
      {"BBANDS", {50, 2, 1.5, 0}, 100, kBig, 64, 30},
      {"ATR", {5}, 100, kBig},
      {"ATR", {3}, 1, 0},
      {"NATR", {6}, 100, kBig},
      {"ADD", {}, 100, kBig},
      {"SUB", {}, 1, kBig},
      {"ADD", {}, INT64_C(1) << 52, (INT64_C(1) << 46) - (INT64_C(1) << 43)},  // ticks near 2^46, the largest scale
      {"MULT", {}, 100, kBig},
  };
  krtest::for_each_build([&](const std::string& build) {
    for (const Case& c : cases)
      for (int64_t n = 1; n <= 40; ++n) {
        SCOPED_TRACE(build + " " + c.name + " case " + std::to_string(&c - cases) + " nseries " + std::to_string(n));
        run_case(c, n);
        if (::testing::Test::HasFailure()) return;
      }
  });
}

// Wide slots that say they write no NaN but the canonical one (a lone series' outputs then go
// out unchecked) keep to it, called directly for many series and through their one-series
// slot: ticks near +-2^46, walks across zero, flat stretches, the shortest periods, scales from 1 to
// 2^52, and BBANDS' largest multipliers.
TEST(TaWideStreams, CanonicalSlotsWriteNoOtherNaN) {
  constexpr int64_t kEdge = (INT64_C(1) << 46) - 1;
  struct Claim {
    const char* name;
    std::vector<double> params;
    int64_t scale;
  };
  const Claim claims[] = {
      {"SMA", {2}, 1},         {"SMA", {3}, 100},     {"SMA", {30}, INT64_C(1) << 52},
      {"EMA", {2}, 1},         {"EMA", {3}, 100},     {"EMA", {30}, (INT64_C(1) << 52) - 1},
      {"BBANDS", {2, 2, 2, 0}, 1}, {"BBANDS", {5, 9e18, -9e18, 0}, 100},
      {"BBANDS", {20, 0.5, 4, 0}, INT64_C(1) << 52}, {"BBANDS", {3, 1, 1, 0}, 7},
  };
  // Series: ticks at the edges, a flat stretch, a walk across zero in steps of 1 and large
  // steps near the edges.
  auto tick = [&](int64_t i, int64_t t) -> int64_t {
    switch (i % 5) {
      case 0: return t % 2 == 0 ? kEdge : -kEdge;
      case 1: return t < 20 ? 0 : -kEdge;
      case 2: return t - 20;
      case 3: return kEdge - (t % 7) * (INT64_C(1) << 40);
      default: return (t % 3 - 1) * kEdge;
    }
  };
  krtest::for_each_build([&](const std::string& build) {
    for (const Claim& c : claims) {
      SCOPED_TRACE(build + " " + c.name + " claim " + std::to_string(&c - claims));
      const TaDescriptor* e = &kr::ta::ta_current_registry()->entries[kr_ta_find(c.name)];
      const kr::ta::TaWideSlots& w = e->slots.wide;
      ASSERT_TRUE(w.canonical);
      TaParams p;
      ASSERT_EQ(kr::ta::resolve_ta_params(e, c.params.data(), static_cast<int32_t>(c.params.size()), &p), 0);
      if (w.fits != nullptr && !w.fits(&p)) continue;
      for (int64_t n : {1, 5, 8, 13}) {
        for (bool one : {false, true}) {
          if (one && (n != 1 || w.one == nullptr)) continue;
          TaState s = w.make(&p, c.scale, n);
          ASSERT_NE(s, nullptr);
          std::vector<int64_t> x(static_cast<size_t>(n));
          std::vector<double> out(static_cast<size_t>(e->noutputs * n));
          for (int64_t t = 0; t < 60; ++t) {
            for (int64_t i = 0; i < n; ++i) x[static_cast<size_t>(i)] = tick(i, t);
            kr::ta::TaBinding b{};
            b.x0 = b.close = x.data();
            (one ? w.one : w.update)(s, &b, out.data());
            for (double v : out)
              EXPECT_TRUE(v == v || krtest::is_canonical_nan(v)) << "n " << n << " bar " << t;
          }
          w.free(s);
        }
      }
      if (::testing::Test::HasFailure()) return;
    }
  });
}

// EMA's wide step takes a shorter sum where every lane's weighted price is positive and at most
// the weighted average: streams of 1 to 9 series against the per-series slots, on series in and
// out of that order and on its edge (period 3 weighs both alike, so a flat stretch gives equal
// parts; period 2 does at x = v / 2): flat stretches, zero, negatives, walks across zero, ticks
// near +-2^46, jumps up and down.
TEST(TaWideStreams, EmaOrderedSumAgainstPerSeriesSlots) {
  constexpr int64_t kEdge = (INT64_C(1) << 46) - 1;
  auto tick = [&](int64_t i, int64_t t) -> int64_t {
    switch (i % 7) {
      case 0: return 100000;                                     // flat
      case 1: return t < 15 ? 0 : t < 30 ? -5000 : 5000;         // zero, then negative and positive
      case 2: return (t - 25) * 37;                              // across zero
      case 3: return t % 9 < 4 ? kEdge : kEdge - (INT64_C(1) << 44);  // near 2^46
      case 4: return -kEdge + (t % 5) * 1000;                   // near -2^46
      case 5: return (t % 4 == 0) ? (INT64_C(1) << 40) : 3;      // jumps up and down
      default: return t < 20 ? 1000 << (t % 3) : 250 * (t % 2 + 1);  // around x = v / 2
    }
  };
  krtest::for_each_build([&](const std::string& build) {
    for (int64_t period : {2, 3, 7, 30})
      for (int64_t scale : {INT64_C(1), INT64_C(100)})
        for (int64_t n = 1; n <= 9; ++n) {
          SCOPED_TRACE(build + " period " + std::to_string(period) + " scale " + std::to_string(scale) + " nseries " +
                       std::to_string(n));
          const int32_t id = kr_ta_find("EMA");
          const TaDescriptor* e = &kr::ta::ta_current_registry()->entries[id];
          const Case c{"EMA", {static_cast<double>(period)}, scale, 0};
          PerSeries ref(e, c, n);
          TaStream* s = nullptr;
          ASSERT_EQ(kr_ta_stream_create(id, n, scale, c.params.data(), 1, &s), 0) << kr_last_error();
          Columns bar{std::vector<int64_t>(static_cast<size_t>(n)), std::vector<int64_t>(static_cast<size_t>(n)),
                      std::vector<int64_t>(static_cast<size_t>(n))};
          std::vector<double> out(static_cast<size_t>(n));
          for (int64_t t = 0; t < 60; ++t) {
            for (int64_t i = 0; i < n; ++i) {
              const size_t k = static_cast<size_t>(i);
              // series i of the stream takes kind (i + n) so that a lone series and lanes of every
              // build meet each kind
              bar.close[k] = bar.high[k] = bar.low[k] = tick(i + n, t);
            }
            TaInputs in{};
            in.close = bar.close.data();
            const std::vector<double> want = ref.push(bar);
            ASSERT_EQ(kr_ta_stream_update(s, &in, out.data()), 0);
            expect_same(want, out, "update", t);
          }
          kr_ta_stream_free(s);
          if (::testing::Test::HasFailure()) return;
        }
  });
}

// A lone series binds and checks its columns on a path of its own (for wide and for per-series
// slots): ticks of 2^46 - 1 in magnitude pass, in every column the entry reads, and give the
// per-series slots' bits; ticks of 2^46 there are refused (an explicit x0 as well as the default
// one) and change neither the stream nor out; a missing column is named; a column the entry does
// not read is not checked; a passing update leaves the error text, a passing peek clears it.
TEST(TaWideStreams, LoneSeriesColumnsAndTickLimits) {
  constexpr int64_t kLim = INT64_C(1) << 46;
  enum Col { kHigh, kLow, kClose, kX0, kX1, kNone };
  struct Lone {
    const char* name;
    Col col;        // the column that takes `tick` at the probed bar
    int64_t tick;   // 0: the column is given as NULL there
    bool explicit_x;  // x0 and x1 given (as close and low) rather than left to their defaults
    const char* text;  // null: the bar passes
  };
  const char* const kBad = "ta_stream_update: |ticks| must be below 2^46";
  const Lone cases[] = {
      {"SMA", kClose, kLim - 1, false, nullptr},
      {"SMA", kClose, -(kLim - 1), false, nullptr},
      {"SMA", kClose, kLim, false, kBad},
      {"SMA", kClose, -kLim, false, kBad},
      {"SMA", kX0, kLim, true, kBad},
      {"SMA", kClose, kLim, true, nullptr},  // x0 is given: close is not read
      {"SMA", kHigh, kLim, false, nullptr},
      {"SMA", kClose, 0, false, "SMA: needs x0 (or its default column)"},
      {"EMA", kClose, -(kLim - 1), false, nullptr},
      {"EMA", kClose, -kLim, false, kBad},
      {"ATR", kHigh, kLim - 1, false, nullptr},
      {"ATR", kLow, -(kLim - 1), false, nullptr},
      {"ATR", kHigh, kLim, false, kBad},
      {"ATR", kLow, -kLim, false, kBad},
      {"ATR", kClose, kLim, false, kBad},
      {"ATR", kX0, kLim, true, nullptr},
      {"ATR", kLow, 0, false, "ATR: needs low"},
      {"ADD", kHigh, kLim - 1, false, nullptr},
      {"ADD", kLow, -(kLim - 1), false, nullptr},
      {"ADD", kHigh, -kLim, false, kBad},  // the default x0
      {"ADD", kLow, kLim, false, kBad},    // the default x1
      {"ADD", kX1, kLim, true, kBad},
      {"ADD", kHigh, kLim, true, nullptr},
      {"ADD", kHigh, 0, false, "ADD: needs x0 (or its default column)"},
      {"ADD", kLow, 0, false, "ADD: needs x1 (or its default column)"},
      {"BBANDS", kClose, kLim - 1, false, nullptr},
      {"BBANDS", kClose, kLim, false, kBad},
      {"RSI", kClose, -(kLim - 1), false, nullptr},
      {"RSI", kClose, -kLim, false, kBad},
      // Entries of per-series slots alone: a lone series of theirs has a short path too.
      {"MOM", kClose, kLim - 1, false, nullptr},
      {"MOM", kClose, -kLim, false, kBad},
      {"MOM", kX0, kLim, true, kBad},
      {"MOM", kClose, 0, false, "MOM: needs x0 (or its default column)"},
      {"WMA", kClose, -(kLim - 1), false, nullptr},
      {"WMA", kClose, kLim, false, kBad},
      {"MIDPRICE", kHigh, kLim - 1, false, nullptr},
      {"MIDPRICE", kLow, -kLim, false, kBad},
      {"MIDPRICE", kClose, kLim, false, nullptr},
      {"MIDPRICE", kHigh, 0, false, "MIDPRICE: needs high"},
  };
  constexpr int64_t kBars = 14, kProbe = 6;
  krtest::for_each_build([&](const std::string& build) {
    for (const Lone& c : cases) {
      SCOPED_TRACE(build + " " + c.name + " case " + std::to_string(&c - cases));
      const int32_t id = kr_ta_find(c.name);
      const TaDescriptor* e = &kr::ta::ta_current_registry()->entries[id];
      const Case params{c.name, {}, 100, 0};
      const Columns x = bars(1, kBars, 0, static_cast<uint64_t>(&c - cases));
      TaStream* s = nullptr;
      ASSERT_EQ(kr_ta_stream_create(id, 1, 100, nullptr, 0, &s), 0) << kr_last_error();
      PerSeries ref(e, params, 1);
      std::vector<double> out(static_cast<size_t>(e->noutputs));
      for (int64_t t = 0; t < kBars; ++t) {
        const size_t j = static_cast<size_t>(t);
        int64_t v[5] = {x.high[j], x.low[j], x.close[j], x.close[j], x.low[j]};
        TaInputs in{};
        in.high = &v[kHigh], in.low = &v[kLow], in.close = &v[kClose];
        if (c.explicit_x) in.x0 = &v[kX0], in.x1 = &v[kX1];
        const bool probe = t == kProbe;
        if (probe) {
          const int64_t** cols[] = {&in.high, &in.low, &in.close, &in.x0, &in.x1};
          if (c.tick == 0)
            *cols[c.col] = nullptr;
          else
            v[c.col] = c.tick;
        }
        // The reference reads the columns the binding picks.
        Columns one{{v[kHigh]}, {v[kLow]}, {v[kClose]}};
        auto ref_push = [&] {
          if (!c.explicit_x) return ref.push(one);
          std::vector<double> want(out.size());
          TaBar b{};
          b.high = v[kHigh], b.low = v[kLow], b.close = v[kClose], b.x0 = v[kX0], b.x1 = v[kX1];
          double r[4] = {0, 0, 0, 0};
          e->slots.stream_update(ref.st[0], &b, r);
          for (size_t k = 0; k < want.size(); ++k) want[k] = ref.bars < ref.lookback ? kNaN : r[k];
          ref.bars += 1;
          return want;
        };
        if (probe && c.text != nullptr) {
          std::vector<double> untouched(out.size(), -7.0);
          for (bool is_peek : {false, true}) {
            EXPECT_EQ(is_peek ? kr_ta_stream_peek(s, &in, untouched.data()) : kr_ta_stream_update(s, &in, untouched.data()), -2);
            std::string text = c.text;
            if (is_peek && text == kBad) text = "ta_stream_peek: |ticks| must be below 2^46";
            EXPECT_STREQ(kr_last_error(), text.c_str());
            for (double u : untouched) EXPECT_EQ(u, -7.0);
          }
          continue;  // nor does the reference take the bar
        }
        if (probe) {
          // A passing peek of the probed bar clears the text; a passing update leaves it.
          PerSeries look(ref);
          Columns same = one;
          std::vector<double> want = c.explicit_x ? std::vector<double>{} : look.push(same);
          kr_ta_info(-1, nullptr);
          ASSERT_EQ(kr_ta_stream_peek(s, &in, out.data()), 0);
          EXPECT_STREQ(kr_last_error(), "");
          if (!want.empty()) expect_same(want, out, "peek", t);
          kr_ta_info(-1, nullptr);
        }
        const std::vector<double> want = ref_push();
        ASSERT_EQ(kr_ta_stream_update(s, &in, out.data()), 0) << kr_last_error();
        if (probe) {
          EXPECT_STREQ(kr_last_error(), "ta_info: bad id");
        }
        expect_same(want, out, "update", t);
      }
      kr_ta_stream_free(s);
      if (::testing::Test::HasFailure()) return;
    }
  });
}

}  // namespace
