// The stream exports: refusals and their texts, the kinds' defaults and window checks, the
// inputs each kind needs, the output count, and the last-error text on success.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "common/builds.h"
#include "indicators_streams/stream_util.h"

#if defined(__SANITIZE_ADDRESS__)
// Huge allocations must fail with a null pointer rather than stop the process.
extern "C" __attribute__((visibility("default"))) const char* __asan_default_options() {
  return "allocator_may_return_null=1";
}
#endif

using krtest::Planes;

namespace {

// Wraps the raw call so that parameter lists can be written inline. An empty list goes through as
// a null pointer with count 0, which is how a caller leaves an array out; data() of an empty
// vector is not guaranteed to be null.
kr_status create(int32_t kind, int64_t nsym, int64_t scale, std::vector<int32_t> ip, std::vector<double> dp,
                 IndicatorStream** out) {
  // The counts come from the vectors, so this helper cannot pair a null array with a non-zero
  // count or overstate a length. Cases that need such a mismatch call the export directly.
  return kr_indicators_stream_create(kind, nsym, scale, ip.empty() ? nullptr : ip.data(), static_cast<uint32_t>(ip.size()),
                                     dp.empty() ? nullptr : dp.data(), static_cast<uint32_t>(dp.size()), out);
}

}  // namespace

// Each case is a closure, so its call runs inside the loop and its text is read before the next
// call can replace it. The table also pins the order of the checks: kind 18 with window 0 reports
// the window, and only with a valid window does it report the kind.
TEST(StreamExports, CreateRefusals) {
  // Five real entries, so the cases with a count of 5 point at valid storage and are refused for
  // the count alone.
  const int32_t ip5[5] = {3, 3, 3, 3, 3};
  const double dp5[5] = {1, 1, 1, 1, 1};
  IndicatorStream* h = nullptr;
  struct Case {
    const char* what;
    std::function<kr_status()> call;
    const char* msg;
  } cases[] = {
      {"out null", [&] { return kr_indicators_stream_create(1, 1, 1, ip5, 1, nullptr, 0, nullptr); }, "stream: bad argument"},
      {"nsym 0", [&] { return kr_indicators_stream_create(1, 0, 1, ip5, 1, nullptr, 0, &h); }, "stream: bad argument"},
      {"nsym < 0", [&] { return kr_indicators_stream_create(1, -3, 1, ip5, 1, nullptr, 0, &h); }, "stream: bad argument"},
      {"scale 0", [&] { return kr_indicators_stream_create(1, 1, 0, ip5, 1, nullptr, 0, &h); }, "stream: bad argument"},
      {"nip 5", [&] { return kr_indicators_stream_create(1, 1, 1, ip5, 5, nullptr, 0, &h); }, "stream: bad argument"},
      {"ndp 5", [&] { return kr_indicators_stream_create(1, 1, 1, ip5, 1, dp5, 5, &h); }, "stream: bad argument"},
      {"ip null", [&] { return kr_indicators_stream_create(1, 1, 1, nullptr, 1, nullptr, 0, &h); }, "stream: bad argument"},
      {"dp null", [&] { return kr_indicators_stream_create(5, 1, 1, ip5, 1, nullptr, 2, &h); }, "stream: bad argument"},
      {"scale 2^31 + 1", [&] { return kr_indicators_stream_create(1, 1, (INT64_C(1) << 31) + 1, ip5, 1, nullptr, 0, &h); },
       "stream: scale must be in [1, 2^31]"},
      {"window 0", [&] { return create(1, 1, 1, {0}, {}, &h); }, "stream: window must be in [1, 65536]"},
      {"window 65537", [&] { return create(2, 1, 1, {65537}, {}, &h); }, "stream: window must be in [1, 65536]"},
      {"no window", [&] { return create(3, 1, 1, {}, {}, &h); }, "stream: window must be in [1, 65536]"},
      {"macd signal 0", [&] { return create(8, 1, 1, {12, 26, 0}, {}, &h); }, "stream: window must be in [1, 65536]"},
      {"stoch slowd 70000", [&] { return create(9, 1, 1, {5, 3, 70000}, {}, &h); }, "stream: window must be in [1, 65536]"},
      {"keltner w1 0", [&] { return create(12, 1, 1, {20, 0}, {}, &h); }, "stream: window must be in [1, 65536]"},
      {"vwap 70000", [&] { return create(15, 1, 1, {70000}, {}, &h); }, "stream: window must be in [1, 65536]"},
      {"vwap -1", [&] { return create(15, 1, 1, {-1}, {}, &h); }, "stream: window must be in [1, 65536]"},
      {"kind 18, window 0", [&] { return create(18, 1, 1, {0}, {}, &h); }, "stream: window must be in [1, 65536]"},
      {"kind 18", [&] { return create(18, 1, 1, {5}, {}, &h); }, "stream: unsupported kind"},
      {"kind 0", [&] { return create(0, 1, 1, {5}, {}, &h); }, "stream: unsupported kind"},
      {"kind -1", [&] { return create(-1, 1, 1, {5}, {}, &h); }, "stream: unsupported kind"},
      {"ddof 2", [&] { return create(4, 1, 1, {5, 2}, {}, &h); }, "stream: ddof must be 0 or 1"},
      {"ddof -1", [&] { return create(4, 1, 1, {5, -1}, {}, &h); }, "stream: ddof must be 0 or 1"},
      {"ddof 1, w 1", [&] { return create(4, 1, 1, {1, 1}, {}, &h); }, "stream: ddof 1 needs w >= 2"},
      {"records overflow", [&] { return create(2, INT64_C(1) << 60, 1, {5}, {}, &h); }, "stream: nsym too large"},
      {"ring overflow", [&] { return create(9, INT64_C(1) << 42, 1, {65536, 3, 3}, {}, &h); }, "stream: nsym too large"},
  };
  // The two size cases at the end of the table are refused by arithmetic, before any allocation:
  // 2^42 series with a window of 65536 would already need 2^58 ring entries. Sizes that pass this
  // check and then fail to allocate return -4 instead, see AllocationFailure.
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(), -2) << c.what;
    EXPECT_STREQ(kr_last_error(), c.msg) << c.what;
  }
  // All the cases share h, so a single refusal that wrote a handle would show here.
  EXPECT_EQ(h, nullptr);
  // Accepted edge values.
  for (auto ok : std::vector<std::pair<int32_t, std::vector<int32_t>>>{{15, {0}}, {14, {0}}, {1, {65536}}, {4, {2, 1}}}) {
    // Scale 2^31 is the inclusive upper bound. The windows are bounds too: 0 is accepted by kinds
    // 15 and 14 though kind 1 refuses it, 65536 is the largest, and 2 is the smallest that ddof 1
    // allows, since w - 1 divides the variance.
    ASSERT_EQ(create(ok.first, 1, INT64_C(1) << 31, ok.second, {}, &h), 0) << ok.first << ": " << kr_last_error();
    kr_indicators_stream_free(h);
    h = nullptr;
  }
}

TEST(StreamExports, OutputCounts) {
  // Indexed by kind directly. Kinds start at 1, so entry 0 is filler and is not read.
  const int32_t want[18] = {0, 1, 1, 1, 3, 3, 1, 1, 3, 2, 1, 3, 3, 3, 1, 1, 2, 1};
  for (int32_t kind = 1; kind <= 17; ++kind) {
    // Kinds 8, 9 and 12 take a group of windows, so they get an empty list and run on their
    // defaults.
    krtest::Stream s(kind, 2, 1, kind == 8 || kind == 9 || kind == 12 ? std::vector<int32_t>{} : std::vector<int32_t>{4});
    ASSERT_EQ(s.status(), 0) << kind << ": " << kr_last_error();
    EXPECT_EQ(s.nout(), want[kind]) << kind;
  }
  // A null handle is valid for both calls: it has no outputs, and freeing it does nothing.
  EXPECT_EQ(kr_indicators_stream_nout(nullptr), 0);
  kr_indicators_stream_free(nullptr);
}

// A group of defaults replaces the caller's values when fewer are given than the group holds.
TEST(StreamExports, Defaults) {
  krtest::for_each_build([](const std::string& build) {
    const krtest::Columns c = [] {
      krtest::Columns k;
      for (int t = 0; t < 80; ++t) {
        // 101 is prime, so the 80 closes are all different and jump about between 1000 and 1100:
        // 1000, 1037, 1074, 1010 and so on. Distinct, uneven data is what lets a wrong parameter
        // show up in the outputs.
        const int64_t x = 1000 + (t * 37) % 101;
        k.close.push_back(x);
        k.high.push_back(x + t % 7);
        k.low.push_back(x - t % 5);
        k.volume.push_back(10 + t % 3);
      }
      k.nbar = 80;
      return k;
    }();
    // Builds a new stream for each run, so no state carries over between the two sides of a
    // comparison.
    auto run = [&](int32_t kind, std::vector<int32_t> ip, std::vector<double> dp) {
      krtest::Stream s(kind, 1, 10, ip, dp);
      EXPECT_EQ(s.status(), 0) << kind << ": " << kr_last_error();
      return s.run(c);
    };
    auto same = [&](const Planes& a, const Planes& b, const char* what) { krtest::expect_planes_eq(a, b, build + ": " + what); };
    // The caller's 5 and 35 are dropped as well; it is not just the absent signal window that is
    // filled in.
    same(run(8, {5, 35}, {}), run(8, {12, 26, 9}, {}), "macd two periods -> 12, 26, 9");
    same(run(8, {}, {}), run(8, {12, 26, 9}, {}), "macd none -> 12, 26, 9");
    // The counterpart of the equalities: a complete group is honoured. Without it, a kind that
    // ignored its parameters would pass. Bar 79 is the last one, well past both warm-ups (bars 38
    // and 33), so two numbers are compared and not two NaNs.
    EXPECT_NE(krtest::bits(run(8, {5, 35, 5}, {})[0][79]), krtest::bits(run(8, {12, 26, 9}, {})[0][79]));
    same(run(9, {4, 1}, {}), run(9, {5, 3, 3}, {}), "stoch two windows -> 5, 3, 3");
    same(run(5, {6}, {3.0}), run(5, {6}, {2.0, 2.0}), "bbands one multiplier -> 2, 2");
    EXPECT_NE(krtest::bits(run(5, {6}, {3.0, 1.0})[0][79]), krtest::bits(run(5, {6}, {})[0][79]));
    // Windows and multiplier are separate groups: the lone 7 is replaced by 20, 10, and the absent
    // multiplier becomes 2 independently of that.
    same(run(12, {7}, {}), run(12, {20, 10}, {2.0}), "keltner one window -> 20, 10; no multiplier -> 2");
    EXPECT_NE(krtest::bits(run(12, {20, 10}, {1.0})[0][79]), krtest::bits(run(12, {20, 10}, {})[0][79]));
    same(run(17, {5}, {}), run(17, {5}, {98280.0}), "rv_close annual -> 98280");
    same(run(14, {0}, {}), run(14, {}, {}), "obv ignores its window");
    // Here the window of 6 is kept and only the absent ddof is filled in, unlike the grouped
    // windows above.
    same(run(4, {6}, {}), run(4, {6, 0}, {}), "rolling var ddof -> 0");
  });
}

TEST(StreamExports, UpdateChecksItsInputs) {
  const int64_t v[2] = {10, 12};
  // Room for the largest case, three outputs over two series.
  double out[6];
  EXPECT_EQ(kr_indicators_stream_update(nullptr, nullptr, v, v, v, v, v, 0, out), -2);
  EXPECT_STREQ(kr_last_error(), "stream_update: NULL argument");
  // Kind 15 is left out because its need is an alternative between columns, which one flag per
  // column cannot express; it is checked after the loop.
  struct Need {
    int32_t kind;
    bool high, low, close, volume, y;  // the columns that must be there
  } needs[] = {
      {1, 0, 0, 1, 0, 0},  {2, 0, 0, 1, 0, 0},  {3, 0, 0, 1, 0, 0},  {4, 0, 0, 1, 0, 0},  {5, 0, 0, 1, 0, 0},
      {6, 0, 0, 1, 0, 0},  {7, 0, 0, 1, 0, 0},  {8, 0, 0, 1, 0, 0},  {9, 1, 1, 1, 0, 0},  {10, 1, 1, 1, 0, 0},
      {11, 1, 1, 1, 0, 0}, {12, 1, 1, 1, 0, 0}, {13, 1, 1, 0, 0, 0}, {14, 0, 0, 1, 1, 0}, {16, 0, 0, 1, 0, 1},
      {17, 0, 0, 1, 0, 0},
  };
  for (const Need& n : needs) {
    krtest::Stream s(n.kind, 2, 1, n.kind == 8 || n.kind == 9 || n.kind == 12 ? std::vector<int32_t>{} : std::vector<int32_t>{3});
    ASSERT_EQ(s.status(), 0);
    EXPECT_EQ(kr_indicators_stream_update(s.handle(), nullptr, v, v, v, v, v, 0, nullptr), -2);
    EXPECT_STREQ(kr_last_error(), "stream_update: NULL argument");
    // Must follow the argument order of the update call, because drop indexes both this array and
    // col.
    const bool need[5] = {n.high, n.low, n.close, n.volume, n.y};
    // Leaves out one column at a time, which tests both directions: a needed column is refused
    // when null, and an unneeded one may be null. For kind 13, dropping column 0 or 1 fails, while
    // dropping 2, 3 or 4 succeeds.
    for (int drop = 0; drop < 5; ++drop) {
      const int64_t* col[5] = {v, v, v, v, v};
      col[drop] = nullptr;
      const kr_status rc = kr_indicators_stream_update(s.handle(), nullptr, col[0], col[1], col[2], col[3], col[4], 0, out);
      if (need[drop]) {
        EXPECT_EQ(rc, -2) << n.kind << " without column " << drop;
        EXPECT_STREQ(kr_last_error(), "stream_update: missing input");
      } else {
        EXPECT_EQ(rc, 0) << n.kind << " without column " << drop;
      }
    }
  }
  // VWAP: y, or else high and low.
  krtest::Stream s(15, 2, 1, {0});
  EXPECT_EQ(kr_indicators_stream_update(s.handle(), nullptr, nullptr, nullptr, v, v, v, 0, out), 0);
  EXPECT_EQ(kr_indicators_stream_update(s.handle(), nullptr, v, v, v, v, nullptr, 0, out), 0);
  // Without y, half of the high and low pair is not enough, whichever half is given.
  EXPECT_EQ(kr_indicators_stream_update(s.handle(), nullptr, v, nullptr, v, v, nullptr, 0, out), -2);
  EXPECT_EQ(kr_indicators_stream_update(s.handle(), nullptr, nullptr, v, v, v, nullptr, 0, out), -2);
  // Volume and close stay mandatory even when y, high and low are all present.
  EXPECT_EQ(kr_indicators_stream_update(s.handle(), nullptr, v, v, v, nullptr, v, 0, out), -2);
  EXPECT_EQ(kr_indicators_stream_update(s.handle(), nullptr, v, v, nullptr, v, v, 0, out), -2);
}

// A refused update leaves the state as it was: the stream continues as if it had not happened.
TEST(StreamExports, RefusedUpdateLeavesTheStateUntouched) {
  // Twin streams fed the same bars; only a also receives the refused call, so b shows what the
  // outputs should be.
  krtest::Stream a(10, 1, 1, {2}), b(10, 1, 1, {2});
  const int64_t h[4] = {10, 12, 11, 13}, l[4] = {8, 9, 10, 10}, c[4] = {9, 11, 10, 12};
  double oa = 0, ob = 0;
  for (int t = 0; t < 4; ++t) {
    // The bad call comes just before the first valid output (window 2, bar 2) and carries good
    // high and close columns. An update that consumed those before noticing the missing low would
    // make the twins diverge.
    if (t == 2) {
      EXPECT_EQ(kr_indicators_stream_update(a.handle(), nullptr, h + t, nullptr, c + t, nullptr, nullptr, 0, &oa), -2);
    }
    ASSERT_EQ(kr_indicators_stream_update(a.handle(), nullptr, h + t, l + t, c + t, nullptr, nullptr, 0, &oa), 0);
    ASSERT_EQ(kr_indicators_stream_update(b.handle(), nullptr, h + t, l + t, c + t, nullptr, nullptr, 0, &ob), 0);
    // Compares bits because the warm-up outputs are NaN, which would not compare equal as doubles.
    EXPECT_BITEQ(oa, ob);
  }
  // By hand: the true ranges of bars 1 to 3 are 3, 1 and 3. The first average is (3 + 1) / 2 = 2,
  // and the next is (2 + 3) / 2 = 2.5.
  EXPECT_EQ(oa, 2.5);
}

// Create clears the last-error text; a successful update leaves it as it was.
TEST(StreamExports, LastErrorText) {
  // Leaves a text behind, so that the clearing by the successful create below can be observed.
  EXPECT_EQ(create(0, 1, 1, {5}, {}, nullptr), -2);
  EXPECT_STRNE(kr_last_error(), "");
  IndicatorStream* h = nullptr;
  ASSERT_EQ(create(1, 1, 1, {2}, {}, &h), 0);
  EXPECT_STREQ(kr_last_error(), "");
  EXPECT_EQ(create(0, 1, 1, {5}, {}, nullptr), -2);
  const int64_t x = 5;
  double out;
  EXPECT_EQ(kr_indicators_stream_update(h, nullptr, nullptr, nullptr, &x, nullptr, nullptr, 0, &out), 0);
  // The text still belongs to the failed create, not to the update that just succeeded. Callers
  // must therefore judge an update by its status and not by whether a text is present.
  EXPECT_STREQ(kr_last_error(), "stream: bad argument");
  kr_indicators_stream_free(h);
}

// Kinds with three outputs over five series: planes at out[0..4], out[5..9], out[10..14].
TEST(StreamExports, OutputPlanes) {
  // With window 1 the first bar already gives values, so one update fills all three planes.
  krtest::Stream s(13, 5, 1, {1});
  const int64_t h[5] = {10, 20, 30, 40, 50}, l[5] = {0, 2, 4, 6, 8};
  double out[16];
  // A guard just past the 3 * 5 = 15 outputs. Five series do not fill whole vectors of 4 or 8
  // lanes, so a full-width store at the end of the last plane would overwrite it. 42 is not among
  // the expected outputs.
  out[15] = 42.0;
  ASSERT_EQ(kr_indicators_stream_update(s.handle(), nullptr, h, l, nullptr, nullptr, nullptr, 0, out), 0);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(out[i], h[i]);
    EXPECT_EQ(out[5 + i], (h[i] + l[i]) / 2.0);
    EXPECT_EQ(out[10 + i], l[i]);
  }
  EXPECT_EQ(out[15], 42.0);
}

// A request whose sizes pass the checks but that the system cannot satisfy fails with -4 and
// leaves nothing allocated.
TEST(StreamExports, AllocationFailure) {
  IndicatorStream* h = nullptr;
  // About 2^50 bytes of ring storage: within the engine's size limit, beyond any machine.
  EXPECT_EQ(create(1, INT64_C(1) << 31, 1, {65536}, {}, &h), -4);
  EXPECT_STREQ(kr_last_error(), "stream: out of memory");
  EXPECT_EQ(h, nullptr);
  // Kind 2 keeps no ring, so here the per-series records alone are too large. 2^48 series pass the
  // size check that refuses 2^60, and the failure comes from the allocation.
  EXPECT_EQ(create(2, INT64_C(1) << 48, 1, {5}, {}, &h), -4);
  EXPECT_STREQ(kr_last_error(), "stream: out of memory");
  EXPECT_EQ(h, nullptr);
}
