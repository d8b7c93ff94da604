// Streams: warm-up by bars seen, peek without commit, clones, refusals that change nothing,
// the output-major layout and the error-text rules.
#include <gtest/gtest.h>
#include <korvane.h>

#include <cmath>
#include <string>
#include <vector>

#include "ta/registry/ta_helpers.h"

namespace {

// Owns one stream handle, so an ASSERT that returns early from a test still frees it.
struct Stream {
  TaStream* s = nullptr;
  // An empty parameter list goes in as null with count 0. Failure is reported with EXPECT because
  // ASSERT returns from the function, which a constructor does not allow.
  Stream(const char* name, int64_t nseries, std::vector<double> params = {}, int64_t scale = 1) {
    EXPECT_EQ(kr_ta_stream_create(kr_ta_find(name), nseries, scale, params.empty() ? nullptr : params.data(),
                                  static_cast<int32_t>(params.size()), &s),
              0)
        << kr_last_error();
  }
  // Takes over a handle made elsewhere, here by kr_ta_stream_clone. Being explicit, it keeps a raw
  // pointer from silently turning into an owner that frees it.
  explicit Stream(TaStream* t) : s(t) {}
  ~Stream() { kr_ta_stream_free(s); }
};

// Sets close alone and leaves the other columns null, which suffices for entries whose x0 falls
// back to close, such as SUM. Only the pointer is kept, so the ticks must outlive the call.
TaInputs closes(const int64_t* c) {
  TaInputs in{};
  in.close = c;
  return in;
}

// Fits streams of one series and one output only, since it hands over the address of a single tick
// and a single double.
double push(TaStream* s, int64_t close) {
  const TaInputs in = closes(&close);
  double out = -1;
  EXPECT_EQ(kr_ta_stream_update(s, &in, &out), 0);
  return out;
}
double peek(TaStream* s, int64_t close) {
  const TaInputs in = closes(&close);
  double out = -1;
  EXPECT_EQ(kr_ta_stream_peek(s, &in, &out), 0);
  return out;
}

TEST(TaStreams, WarmUpAndPeek) {
  Stream st("SUM", 1, {5});
  EXPECT_EQ(kr_ta_stream_nout(st.s), 1);
  for (int64_t v : {1, 2, 3}) EXPECT_TRUE(krtest::is_canonical_nan(push(st.s, v)));
  EXPECT_TRUE(krtest::is_canonical_nan(peek(st.s, 4)));  // would be the fourth bar
  EXPECT_TRUE(krtest::is_canonical_nan(push(st.s, 4)));
  // The peeked bar completes the window of five: 1+2+3+4+5 = 15. Repeating it shows that the first
  // peek left nothing behind.
  EXPECT_EQ(peek(st.s, 5), 15);
  EXPECT_EQ(peek(st.s, 5), 15);
  EXPECT_EQ(peek(st.s, 100), 110);
  EXPECT_EQ(push(st.s, 5), 15);  // unaffected by the peeks
  // The window slides past the first bar: 2+3+4+5+6 = 20. A peeked 100 that had stayed would show
  // here.
  EXPECT_EQ(push(st.s, 6), 20);
}

TEST(TaStreams, ClonesContinueAlike) {
  Stream st("EDECAY", 1, {4}, 7);
  for (int64_t v = 0; v < 10; ++v) push(st.s, (v * 37) % 11);
  TaStream* c = nullptr;
  ASSERT_EQ(kr_ta_stream_clone(st.s, &c), 0);
  Stream cl(c);
  // The two calls may be evaluated in either order, which does no harm as the streams share no
  // state.
  for (int64_t v = 0; v < 20; ++v) EXPECT_BITEQ(push(st.s, v % 5), push(cl.s, v % 5));
  EXPECT_NE(push(st.s, 100), push(cl.s, 0));  // and independently
  // A clone of a window state carries its window.
  Stream sum("SUM", 1, {3});
  // The window now holds 2, 3, 4. The clone then drops 2 for 10 (3+4+10 = 17) and the original
  // drops it for 0 (3+4+0 = 7); a shared window would have made the second sum 4+10+0 = 14.
  for (int64_t v : {1, 2, 3, 4}) push(sum.s, v);
  ASSERT_EQ(kr_ta_stream_clone(sum.s, &c), 0);
  Stream sc(c);
  EXPECT_EQ(push(sc.s, 10), 17);
  EXPECT_EQ(push(sum.s, 0), 7);
}

TEST(TaStreams, Refusals) {
  // A marker that is never dereferenced: finding it unchanged below proves that a refused create
  // does not write its result pointer.
  TaStream* s = reinterpret_cast<TaStream*>(0x1);
  const int32_t sum = kr_ta_find("SUM");
  // Each row spoils one argument: the series count, the scale or the id. 2^52 + 1 is one past the
  // largest scale.
  for (auto [id, n, scale] : {std::tuple<int32_t, int64_t, int64_t>{sum, 0, 1}, {sum, 1, 0}, {265, 1, 1}, {-1, 1, 1}, {sum, 1, (INT64_C(1) << 52) + 1}}) {
    EXPECT_EQ(kr_ta_stream_create(id, n, scale, nullptr, 0, &s), -2);
    EXPECT_STREQ(kr_last_error(), "ta_stream_create: bad argument");
  }
  EXPECT_EQ(kr_ta_stream_create(sum, 1, 1, nullptr, 0, nullptr), -2);
  const double zero = 0;
  EXPECT_EQ(kr_ta_stream_create(sum, 1, 1, &zero, 1, &s), -2);
  EXPECT_STREQ(kr_last_error(), "SUM: timeperiod = 0 outside [1, 100000]");
  EXPECT_EQ(s, reinterpret_cast<TaStream*>(0x1));

  Stream st("SUM", 4, {2});
  double out[4] = {-1, -1, -1, -1};
  TaInputs empty{};
  // With every column null, x0 has no default to fall back on either.
  EXPECT_EQ(kr_ta_stream_update(st.s, &empty, out), -2);
  EXPECT_STREQ(kr_last_error(), "SUM: needs x0 (or its default column)");
  EXPECT_EQ(kr_ta_stream_update(nullptr, &empty, out), -2);
  EXPECT_STREQ(kr_last_error(), "ta_stream_update: NULL argument");
  EXPECT_EQ(kr_ta_stream_update(st.s, nullptr, out), -2);
  EXPECT_EQ(kr_ta_stream_update(st.s, &empty, nullptr), -2);
  EXPECT_EQ(kr_ta_stream_peek(st.s, nullptr, out), -2);
  EXPECT_STREQ(kr_last_error(), "ta_stream_peek: NULL argument");
  EXPECT_EQ(kr_ta_stream_clone(nullptr, &s), -2);
  EXPECT_STREQ(kr_last_error(), "ta_stream_clone: NULL argument");
  EXPECT_EQ(kr_ta_stream_clone(st.s, nullptr), -2);
  const int64_t lim = INT64_C(1) << 46;
  // Only the last series is out of range, so a call that wrote results while still checking ticks
  // would already have changed out[0].
  int64_t ticks[4] = {1, 2, 3, lim};
  TaInputs in = closes(ticks);
  EXPECT_EQ(kr_ta_stream_update(st.s, &in, out), -2);
  EXPECT_STREQ(kr_last_error(), "ta_stream_update: |ticks| must be below 2^46");
  EXPECT_EQ(kr_ta_stream_peek(st.s, &in, out), -2);
  EXPECT_STREQ(kr_last_error(), "ta_stream_peek: |ticks| must be below 2^46");
  EXPECT_EQ(out[0], -1);  // nothing written by the failures
  // No failure counted a bar: the first update is still in the warm-up.
  ticks[3] = 4;
  ASSERT_EQ(kr_ta_stream_update(st.s, &in, out), 0);
  for (double v : out) EXPECT_TRUE(krtest::is_canonical_nan(v));
  // The second accepted bar fills the window of two, so the last series gives 4+4 = 8.
  ASSERT_EQ(kr_ta_stream_update(st.s, &in, out), 0);
  EXPECT_EQ(out[3], 8);
  kr_ta_stream_free(nullptr);
  EXPECT_EQ(kr_ta_stream_nout(nullptr), 0);
}

// Each refused bar, for one series and for several (the bad value in the last series), fails
// with its text, writes nothing and leaves the stream where a twin fed only the good bars is.
TEST(TaStreams, RefusedBarsChangeNothing) {
  const int64_t lim = INT64_C(1) << 46;
  // The order must match the cols and ptrs arrays below, which are indexed by these values.
  enum Col { kOpen, kHigh, kLow, kClose, kVolume, kX0, kX1 };
  struct Case {
    const char* name;
    std::vector<Col> drop;  // columns given as NULL
    Col bad;                // the column holding a tick of magnitude 2^46 (kOpen: none)
    // 0 leaves the ticks as they are; the test looks at this value, not at bad, to decide whether
    // to spoil a column.
    int64_t tick;
    const char* text;       // null: the bar is accepted
  };
  // ADD takes x0 from high and x1 from low when they are not given, so a missing-input row has to
  // drop both the column and its default. The first ATR row drops two columns to pin down that
  // high is reported first.
  const Case cases[] = {
      {"ATR", {kHigh, kLow}, kOpen, 0, "ATR: needs high"},
      {"ATR", {kClose}, kOpen, 0, "ATR: needs close"},
      {"ATR", {}, kLow, lim, "ta_stream_update: |ticks| must be below 2^46"},
      {"ATR", {}, kHigh, -lim, "ta_stream_update: |ticks| must be below 2^46"},
      {"ATR", {}, kVolume, lim, nullptr},  // a column ATR does not read
      {"ATR", {}, kX0, lim, nullptr},      // nor an x0 it has no use for
      {"ADD", {kX0, kHigh}, kOpen, 0, "ADD: needs x0 (or its default column)"},
      {"ADD", {kX1, kLow}, kOpen, 0, "ADD: needs x1 (or its default column)"},
      {"ADD", {}, kX1, lim, "ta_stream_update: |ticks| must be below 2^46"},
      {"ADD", {kX0}, kHigh, -lim, "ta_stream_update: |ticks| must be below 2^46"},  // the default x0
      {"ADD", {}, kHigh, lim, nullptr},  // x0 is given: high is not read
      {"OBV", {kVolume}, kOpen, 0, "OBV: needs volume"},
      {"OBV", {}, kVolume, lim, "ta_stream_update: |ticks| must be below 2^46"},
  };
  for (const Case& c : cases)
    for (int64_t n : {1, 3}) {
      SCOPED_TRACE(std::string(c.name) + " over " + std::to_string(n) + (c.text ? std::string(": ") + c.text : ""));
      const tatest::Bars bars = tatest::random_bars(n, 12, 7);
      tatest::Bars given = bars;
      given.x0 = given.close, given.x1 = given.open;  // explicit x0 and x1
      Stream live(c.name, n), twin(c.name, n);
      const int32_t nout = kr_ta_stream_nout(live.s);
      std::vector<double> out(static_cast<size_t>(nout * n)), want(out.size());
      for (int64_t t = 0; t < 12; ++t) {
        tatest::BarSlice sl;
        tatest::slice(given, t, &sl);
        if (t % 4 == 2) {  // a refused bar before the good one
          tatest::BarSlice bad;
          // A second slice with its own storage, so that spoiling it leaves the good bar in sl
          // intact.
          tatest::slice(given, t, &bad);
          TaInputs in = bad.in;
          std::vector<int64_t>* cols[] = {&bad.open, &bad.high, &bad.low, &bad.close, &bad.volume, &bad.x0, &bad.x1};
          const int64_t** ptrs[] = {&in.open, &in.high, &in.low, &in.close, &in.volume, &in.x0, &in.x1};
          // in still points into bad's vectors, so the tick written here is what the call reads.
          // back() is the last series.
          if (c.tick != 0) cols[c.bad]->back() = c.tick;
          for (Col d : c.drop) *ptrs[d] = nullptr;
          std::vector<double> before(out.size(), -7.0);
          out = before;
          // Update runs before peek. For an accepted bar only the update commits, so live advances
          // by exactly one bar and the twin has to take it once.
          for (bool is_peek : {false, true}) {
            const int32_t st = is_peek ? kr_ta_stream_peek(live.s, &in, out.data()) : kr_ta_stream_update(live.s, &in, out.data());
            if (c.text == nullptr) {
              EXPECT_EQ(st, 0) << kr_last_error();
              continue;
            }
            EXPECT_EQ(st, -2);
            std::string text = c.text;
            // 16 is the length of "ta_stream_update". Texts that begin with the entry's name are
            // the same for both calls.
            if (is_peek && text.rfind("ta_stream_update", 0) == 0) text.replace(0, 16, "ta_stream_peek");
            EXPECT_STREQ(kr_last_error(), text.c_str());
            EXPECT_TRUE(tatest::same_bits(out, before));
          }
          // An accepted bar is a bar: the twin takes the same one.
          if (c.text == nullptr) { ASSERT_EQ(kr_ta_stream_update(twin.s, &in, want.data()), 0); }
        }
        ASSERT_EQ(kr_ta_stream_update(twin.s, &sl.in, want.data()), 0) << kr_last_error();
        ASSERT_EQ(kr_ta_stream_update(live.s, &sl.in, out.data()), 0) << kr_last_error();
        // Compared by bits because warm-up values are NaN, which never equals itself.
        EXPECT_TRUE(tatest::same_bits(out, want)) << "bar " << t;
      }
    }
}

TEST(TaStreams, OutputMajorLayoutAndErrorText) {
  Stream st("HA", 2);
  EXPECT_EQ(kr_ta_stream_nout(st.s), 4);
  int64_t o[2] = {10, 100}, h[2] = {25, 120}, l[2] = {5, 90}, c[2] = {20, 110};
  TaInputs in{};
  in.open = o, in.high = h, in.low = l, in.close = c;
  double out[8];
  ASSERT_EQ(kr_ta_stream_update(st.s, &in, out), 0);
  // Output k of series i sits at out[k * 2 + i]: series 0 gives 15, 25, 5, 15 at the even places.
  // Its first and last values are (10+20)/2 and (10+25+5+20)/4, both 15.
  const double want[8] = {15, 105, 25, 120, 5, 90, 15, 105};
  for (int i = 0; i < 8; ++i) EXPECT_EQ(out[i], want[i]) << i;
  // Fails on purpose to plant an error text, which the successful calls below then leave or clear.
  kr_ta_info(-1, nullptr);
  ASSERT_EQ(kr_ta_stream_update(st.s, &in, out), 0);
  EXPECT_STREQ(kr_last_error(), "ta_info: bad id") << "an update leaves the text";
  ASSERT_EQ(kr_ta_stream_peek(st.s, &in, out), 0);
  EXPECT_STREQ(kr_last_error(), "") << "a peek clears it";
}

}  // namespace
