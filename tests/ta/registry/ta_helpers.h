// Helpers of the technical-analysis suites: calls by name, streams over whole series, random
// bars.
#pragma once

#include <gtest/gtest.h>
#include <korvane.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "common/bits.h"

namespace tatest {

// Columns of nsym series of nbar bars, series after series.
struct Bars {
  // Every column but session is indexed s * nbar + t: with nbar 100, bar 7 of series 2 is element
  // 207.
  int64_t nsym = 0, nbar = 0;
  std::vector<int64_t> open, high, low, close, volume, x0, x1, bid, ask, bid_size, ask_size;
  std::vector<double> real0, real1, periods;
  // One key per bar, shared by all series, so its length is nbar rather than nsym * nbar.
  std::vector<int32_t> session;  // nbar keys

  // The pointers borrow this object's vectors: they hold only while it lives and no column is
  // resized. An empty column becomes null, which is how an input is marked as not given.
  TaInputs inputs() const {
    TaInputs in{};
    auto p = [](const std::vector<int64_t>& v) { return v.empty() ? nullptr : v.data(); };
    auto q = [](const std::vector<double>& v) { return v.empty() ? nullptr : v.data(); };
    in.open = p(open), in.high = p(high), in.low = p(low), in.close = p(close), in.volume = p(volume);
    in.x0 = p(x0), in.x1 = p(x1), in.bid = p(bid), in.ask = p(ask), in.bid_size = p(bid_size), in.ask_size = p(ask_size);
    in.real0 = q(real0), in.real1 = q(real1), in.periods = q(periods);
    in.session = session.empty() ? nullptr : session.data();
    return in;
  }
};

// Consistent random bars: low <= open, close <= high, prices in [base, 2 base], every column
// filled (x0 and x1 left empty so that the defaults apply).
inline Bars random_bars(int64_t nsym, int64_t nbar, uint64_t seed, int64_t base = 100000) {
  // All columns draw from this one engine in statement order, so adding, removing or moving a draw
  // changes every later value for the same seed.
  std::mt19937_64 g(seed);
  Bars b;
  b.nsym = nsym;
  b.nbar = nbar;
  const size_t n = static_cast<size_t>(nsym * nbar);
  for (auto* v : {&b.open, &b.high, &b.low, &b.close, &b.volume, &b.bid, &b.ask, &b.bid_size, &b.ask_size}) v->resize(n);
  for (auto* v : {&b.real0, &b.real1, &b.periods}) v->resize(n);
  // At the default base a close moves by at most 2000 ticks per bar.
  std::uniform_int_distribution<int64_t> step(-base / 50, base / 50);
  for (int64_t s = 0; s < nsym; ++s) {
    int64_t c = base + base / 2;
    for (int64_t t = 0; t < nbar; ++t) {
      const size_t i = static_cast<size_t>(s * nbar + t);
      // Each bar opens at the previous close, so there are no gaps between bars.
      const int64_t o = c;
      c = std::min(2 * base, std::max(base, c + step(g)));
      // The wicks reach 0 to base / 100 ticks beyond the body, up to 1000 at the default base.
      const int64_t hi = std::max(o, c) + static_cast<int64_t>(g() % static_cast<uint64_t>(base / 100 + 1));
      const int64_t lo = std::max<int64_t>(1, std::min(o, c) - static_cast<int64_t>(g() % static_cast<uint64_t>(base / 100 + 1)));
      b.open[i] = o, b.high[i] = hi, b.low[i] = lo, b.close[i] = c;
      b.volume[i] = static_cast<int64_t>(g() % 1000000);
      // Bid and ask lie 1 to 5 ticks either side of the close, so the spread is 2 to 10 and never
      // crossed.
      b.bid[i] = c - 1 - static_cast<int64_t>(g() % 5);
      b.ask[i] = c + 1 + static_cast<int64_t>(g() % 5);
      b.bid_size[i] = static_cast<int64_t>(g() % 5000);
      b.ask_size[i] = static_cast<int64_t>(g() % 5000);
      // Values from -1 to 1 in steps of 1e-6. The cast to signed comes before the subtraction, as
      // an unsigned difference would wrap for draws below 1000000.
      b.real0[i] = static_cast<double>(static_cast<int64_t>(g() % 2000001) - 1000000) / 1000000.0;
      b.real1[i] = 0.5 + static_cast<double>(g() % 1000) / 1000.0;
      // Whole periods from 2 to 30.
      b.periods[i] = static_cast<double>(2 + g() % 29);
    }
  }
  b.session.resize(static_cast<size_t>(nbar));
  // Sessions of 50 bars: bars 0 to 49 have key 0, bar 50 starts key 1.
  for (int64_t t = 0; t < nbar; ++t) b.session[static_cast<size_t>(t)] = static_cast<int32_t>(t / 50);
  return b;
}

// random_bars whose open, high, low and close stay at bar moving - 1's close from bar moving on:
// averages of moves decay towards zero there.
inline Bars flat_bars(int64_t nsym, int64_t nbar, uint64_t seed, int64_t moving) {
  // Needs moving >= 1, since the level is read from bar moving - 1. Volume, quotes and the real
  // columns go on varying through the flat part.
  Bars b = random_bars(nsym, nbar, seed);
  for (int64_t s = 0; s < nsym; ++s)
    for (int64_t t = moving; t < nbar; ++t) {
      const size_t i = static_cast<size_t>(s * nbar + t);
      const int64_t c = b.close[static_cast<size_t>(s * nbar + moving - 1)];
      b.open[i] = b.high[i] = b.low[i] = b.close[i] = c;
    }
  return b;
}

inline int32_t noutputs(int32_t id) {
  TaInfo info{};
  EXPECT_EQ(kr_ta_info(id, &info), 0);
  return info.noutputs;
}

struct CallResult {
  int32_t status = 0;
  std::string error;
  std::vector<std::vector<double>> out;  // noutputs columns of nsym*nbar
};

// Empty params are passed as null with count 0. When inputs is given it replaces the columns of b,
// but the shape and the output sizes still come from b.
inline CallResult call(const char* name, const Bars& b, std::vector<double> params = {}, int64_t scale = 1,
                       int32_t threads = 0, const TaInputs* inputs = nullptr) {
  const int32_t id = kr_ta_find(name);
  EXPECT_GE(id, 0) << name;
  CallResult r;
  const int32_t k = noutputs(id);
  // The -7 fill makes elements the call did not write recognisable, for example after a failing
  // status.
  r.out.assign(static_cast<size_t>(k), std::vector<double>(static_cast<size_t>(b.nsym * b.nbar), -7.0));
  std::vector<double*> outs;
  for (auto& o : r.out) outs.push_back(o.data());
  const IndicatorShape shape{b.nsym, b.nbar, scale, threads};
  const TaInputs in = inputs ? *inputs : b.inputs();
  r.status = kr_ta_call(id, &shape, &in, params.empty() ? nullptr : params.data(), static_cast<int32_t>(params.size()),
                        outs.data());
  // Copied at once, so that a later library call cannot change the text kept with this result.
  r.error = kr_last_error();
  return r;
}

// One series' values of bar t as a stream update takes them (element i = series i).
struct BarSlice {
  std::vector<int64_t> open, high, low, close, volume, x0, x1, bid, ask, bid_size, ask_size;
  std::vector<double> real0, real1, periods;
  int32_t session = 0;
  // Points into the vectors and session above, so a copied BarSlice would still refer to the one
  // it was copied from.
  TaInputs in{};
};

// A slice can be reused from bar to bar; each call overwrites its columns and rebuilds its
// pointers.
inline void slice(const Bars& b, int64_t t, BarSlice* s) {
  const size_t n = static_cast<size_t>(b.nsym);
  auto pick = [&](const auto& col, auto& dst) {
    // A column missing from b stays empty here and so reaches the update as null.
    dst.resize(col.empty() ? 0 : n);
    for (size_t i = 0; i < dst.size(); ++i) dst[i] = col[i * static_cast<size_t>(b.nbar) + static_cast<size_t>(t)];
  };
  pick(b.open, s->open), pick(b.high, s->high), pick(b.low, s->low), pick(b.close, s->close), pick(b.volume, s->volume);
  pick(b.x0, s->x0), pick(b.x1, s->x1);
  pick(b.bid, s->bid), pick(b.ask, s->ask), pick(b.bid_size, s->bid_size), pick(b.ask_size, s->ask_size);
  pick(b.real0, s->real0), pick(b.real1, s->real1), pick(b.periods, s->periods);
  s->session = b.session.empty() ? 0 : b.session[static_cast<size_t>(t)];
  auto p = [](const std::vector<int64_t>& v) { return v.empty() ? nullptr : v.data(); };
  auto q = [](const std::vector<double>& v) { return v.empty() ? nullptr : v.data(); };
  // Built only after the picks, because a resize may move a vector's storage.
  TaInputs in{};
  in.open = p(s->open), in.high = p(s->high), in.low = p(s->low), in.close = p(s->close), in.volume = p(s->volume);
  in.x0 = p(s->x0), in.x1 = p(s->x1);
  in.bid = p(s->bid), in.ask = p(s->ask), in.bid_size = p(s->bid_size), in.ask_size = p(s->ask_size);
  in.real0 = q(s->real0), in.real1 = q(s->real1), in.periods = q(s->periods);
  // Points at the slice's single key for this bar, not at the column of b.
  in.session = b.session.empty() ? nullptr : &s->session;
  s->in = in;
}

// Every NaN of the values is canonical.
inline bool nans_canonical(const std::vector<double>& v) {
  for (double x : v)
    if (x != x && !krtest::is_canonical_nan(x)) return false;
  return true;
}

// Bitwise equality of two columns; the first difference is reported.
inline ::testing::AssertionResult same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  // Comparing bits tells 0.0 from -0.0 and accepts equal NaNs, neither of which == would do.
  if (a.size() != b.size()) return ::testing::AssertionFailure() << "sizes " << a.size() << " and " << b.size();
  for (size_t i = 0; i < a.size(); ++i)
    if (krtest::bits(a[i]) != krtest::bits(b[i]))
      return ::testing::AssertionFailure() << "at " << i << ": " << a[i] << " (" << krtest::hexbits(a[i]) << ") vs " << b[i]
                                           << " (" << krtest::hexbits(b[i]) << ")";
  return ::testing::AssertionSuccess();
}

// got equals want bit for bit, a NaN of want standing for the canonical NaN.
inline void expect_values(const std::vector<double>& got, const std::vector<double>& want, const char* what) {
  // Stops before the loop could index past got; it leaves only this function, and the calling test
  // continues.
  ASSERT_EQ(got.size(), want.size()) << what;
  for (size_t i = 0; i < want.size(); ++i) {
    if (want[i] != want[i])
      EXPECT_TRUE(krtest::is_canonical_nan(got[i])) << what << " at " << i << ": " << got[i];
    else
      EXPECT_EQ(krtest::bits(got[i]), krtest::bits(want[i])) << what << " at " << i << ": " << got[i] << " vs " << want[i];
  }
}

}  // namespace tatest
