// The pattern entries through the exported surface, loaded with dlopen as a user does: ids and
// lookbacks, the worked engulfing example with its canonical NaNs, batch = stream = peek = clone,
// the builds and thread counts against each other.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "korvane.h"

namespace {

// Drives the C entry points by name at run time, using small integer bars. The library is opened
// once, and a single table of function pointers is filled on first use, so a test has to check
// that table before calling through it. The helpers build price columns, lend pointers to them and
// run a batch. The scalar batch then gives the values that the vector builds, the thread counts
// and the streams must match bit for bit.
void* lib() {
  static void* h = dlopen(KR_LIB_PATH, RTLD_NOW | RTLD_LOCAL);
  return h;
}

template <class F>
F sym(const char* name) {
  // Without the check, a failed dlopen would pass a null handle to dlsym, which on Linux means
  // RTLD_DEFAULT and searches the whole process instead of failing.
  return reinterpret_cast<F>(lib() != nullptr ? dlsym(lib(), name) : nullptr);
}

// decltype takes each signature from korvane.h without evaluating the name, so these members need
// no link-time reference to the functions.
struct Api {
  decltype(&kr_ta_find) find = sym<decltype(&kr_ta_find)>("kr_ta_find");
  decltype(&kr_ta_count) count = sym<decltype(&kr_ta_count)>("kr_ta_count");
  decltype(&kr_ta_lookback) lookback = sym<decltype(&kr_ta_lookback)>("kr_ta_lookback");
  decltype(&kr_ta_param) param = sym<decltype(&kr_ta_param)>("kr_ta_param");
  decltype(&kr_ta_call) call = sym<decltype(&kr_ta_call)>("kr_ta_call");
  decltype(&kr_ta_stream_create) create = sym<decltype(&kr_ta_stream_create)>("kr_ta_stream_create");
  decltype(&kr_ta_stream_update) update = sym<decltype(&kr_ta_stream_update)>("kr_ta_stream_update");
  decltype(&kr_ta_stream_peek) peek = sym<decltype(&kr_ta_stream_peek)>("kr_ta_stream_peek");
  decltype(&kr_ta_stream_clone) clone = sym<decltype(&kr_ta_stream_clone)>("kr_ta_stream_clone");
  decltype(&kr_ta_stream_free) release = sym<decltype(&kr_ta_stream_free)>("kr_ta_stream_free");
  decltype(&kr_set_cpu_path) set_path = sym<decltype(&kr_set_cpu_path)>("kr_set_cpu_path");
  decltype(&kr_cpu_path) path = sym<decltype(&kr_cpu_path)>("kr_cpu_path");
  decltype(&kr_set_threads) threads = sym<decltype(&kr_set_threads)>("kr_set_threads");
  // A symbol that was not found is a null pointer. A member added above must be added here too, or
  // a test would call through null.
  bool ready() const {
    return find && count && lookback && param && call && create && update && peek && clone && release && set_path &&
           path && threads;
  }
};

const Api& api() {
  static const Api a;
  return a;
}

// ASSERT_TRUE returns from the enclosing function, so this belongs in a test body and not in a
// helper that returns a value.
#define REQUIRE_API() ASSERT_TRUE(api().ready()) << "the library lacks a technical-analysis export"

uint64_t bits(double x) {
  uint64_t u;
  std::memcpy(&u, &x, 8);
  return u;
}

struct Series {
  std::vector<int64_t> o, h, l, c;
};

// Open and close are drawn first, then high and low are widened around them by 0 to 3 ticks and
// clamped to 1..20. With open 19, close 5 and both draws 3, high is min(20, 22) = 20 and low is
// max(1, 2) = 2.
Series random_series(int64_t n, uint64_t seed) {
  std::mt19937_64 rng(seed);
  Series s;
  for (int64_t i = 0; i < n; ++i) {
    const int64_t o = 1 + static_cast<int64_t>(rng() % 20), c = 1 + static_cast<int64_t>(rng() % 20);
    s.o.push_back(o);
    s.c.push_back(c);
    s.h.push_back(std::min<int64_t>(20, std::max(o, c) + static_cast<int64_t>(rng() % 4)));
    s.l.push_back(std::max<int64_t>(1, std::min(o, c) - static_cast<int64_t>(rng() % 4)));
  }
  return s;
}

// The result only borrows the vectors' storage: the Series must outlive it and must not grow
// meanwhile.
TaInputs inputs(const Series& s) {
  TaInputs in{};
  in.open = s.o.data();
  in.high = s.h.data();
  in.low = s.l.data();
  in.close = s.c.data();
  return in;
}

std::vector<double> call(int32_t id, const Series& s, int64_t nsym, int64_t nbar, const double* params, int32_t np,
                         int32_t threads = 0) {
  // The -1 fill makes a cell that the call leaves unwritten differ from the NaN and pattern values
  // expected by the tests.
  std::vector<double> out(static_cast<size_t>(nsym * nbar), -1.0);
  const IndicatorShape shape{nsym, nbar, 1, threads};
  const TaInputs in = inputs(s);
  double* outs[1] = {out.data()};
  EXPECT_EQ(api().call(id, &shape, &in, params, np, outs), 0) << id;
  return out;
}

TEST(CandleExports, IdsLookbacksAndParameters) {
  REQUIRE_API();
  const int32_t id = api().find("CDLENGULFING");
  EXPECT_EQ(api().count(), 265);
  EXPECT_EQ(id, 161);
  int32_t lb = -1;
  EXPECT_EQ(api().lookback(id, nullptr, 0, &lb), 0);
  EXPECT_EQ(lb, 2);
  EXPECT_EQ(api().lookback(api().find("CDL3BLACKCROWS"), nullptr, 0, &lb), 0);
  EXPECT_EQ(lb, 13);
  EXPECT_EQ(api().lookback(api().find("cdlhikkake"), nullptr, 0, &lb), 0);
  EXPECT_EQ(lb, 5);
  TaParamInfo pi{};
  EXPECT_EQ(api().param(api().find("CDLMATHOLD"), 0, &pi), 0);
  EXPECT_STREQ(pi.name, "penetration");
  EXPECT_EQ(pi.default_value, 0.5);
  const double pen = 2.5;
  EXPECT_EQ(api().lookback(api().find("CDLDARKCLOUDCOVER"), &pen, 1, &lb), 0);
  EXPECT_EQ(lb, 11);
}

// Bar 1 falls from 6 to 4 and bar 2 rises from 3 to 7, passing the earlier body at both ends: 100.
// With bar 2 opening at 4, the bodies share that end and the result is 80.
TEST(CandleExports, EngulfingWorkedExample) {
  REQUIRE_API();
  Series s{{5, 6, 3}, {6, 7, 8}, {4, 3, 2}, {5, 4, 7}};
  const int32_t id = api().find("CDLENGULFING");
  std::vector<double> out = call(id, s, 1, 3, nullptr, 0);
  EXPECT_EQ(bits(out[0]), UINT64_C(0x7ff8000000000000));
  EXPECT_EQ(bits(out[1]), UINT64_C(0x7ff8000000000000));
  EXPECT_EQ(out[2], 100.0);
  s.o[2] = 4;
  EXPECT_EQ(call(id, s, 1, 3, nullptr, 0)[2], 80.0);
}

TEST(CandleExports, BatchStreamPeekCloneBuildsAndThreads) {
  REQUIRE_API();
  const int64_t nsym = 3, nbar = 400;
  const Series s = random_series(nsym * nbar, 7);
  for (const char* name : {"CDLENGULFING", "CDLMORNINGSTAR", "CDLHIKKAKE", "CDLHIKKAKEMOD", "CDLMATHOLD", "CDLBREAKAWAY"}) {
    const int32_t id = api().find(name);
    ASSERT_GE(id, 0) << name;
    api().set_path("scalar");
    const std::vector<double> ref = call(id, s, nsym, nbar, nullptr, 0);
    for (const char* b : {"avx2x4", "avx512x8"}) {
      // A build that is refused, or that does not become the active path, is skipped, so this test
      // can pass without having compared it.
      if (api().set_path(b) != 0 || std::strcmp(api().path(), b) != 0) continue;
      const std::vector<double> other = call(id, s, nsym, nbar, nullptr, 0);
      for (size_t i = 0; i < ref.size(); ++i) ASSERT_EQ(bits(other[i]), bits(ref[i])) << name << " " << b << " " << i;
    }
    api().set_path("auto");
    for (int32_t t : {1, 3}) {
      const std::vector<double> other = call(id, s, nsym, nbar, nullptr, 0, t);
      for (size_t i = 0; i < ref.size(); ++i) ASSERT_EQ(bits(other[i]), bits(ref[i])) << name << " threads " << t;
    }
    TaStream* st = nullptr;
    ASSERT_EQ(api().create(id, nsym, 1, nullptr, 0, &st), 0);
    TaStream* cl = nullptr;
    for (int64_t t = 0; t < nbar; ++t) {
      Series bar;
      for (int64_t k = 0; k < nsym; ++k) {
        // Batch columns hold one symbol after another, while a stream takes one value per symbol.
        // Bar 5 of symbol 2 is at 2 * 400 + 5 = 805.
        const size_t at = static_cast<size_t>(k * nbar + t);
        bar.o.push_back(s.o[at]), bar.h.push_back(s.h[at]), bar.l.push_back(s.l[at]), bar.c.push_back(s.c[at]);
      }
      const TaInputs in = inputs(bar);
      double peeked[3], got[3], cloned[3];
      // The peek comes before the update of the same bar. If it advanced the stream, the update
      // below would take the bar twice and drift from the batch.
      ASSERT_EQ(api().peek(st, &in, peeked), 0);
      if (cl != nullptr) ASSERT_EQ(api().update(cl, &in, cloned), 0);
      ASSERT_EQ(api().update(st, &in, got), 0);
      for (int64_t k = 0; k < nsym; ++k) {
        const uint64_t want = bits(ref[static_cast<size_t>(k * nbar + t)]);
        ASSERT_EQ(bits(got[k]), want) << name << " bar " << t;
        ASSERT_EQ(bits(peeked[k]), want) << name << " bar " << t;
        if (cl != nullptr) ASSERT_EQ(bits(cloned[k]), want) << name << " bar " << t;
      }
      // The clone is taken after bar 200 has been applied, so its first own update is bar 201.
      if (t == nbar / 2) ASSERT_EQ(api().clone(st, &cl), 0);
    }
    api().release(cl);
    api().release(st);
  }
}

}  // namespace
