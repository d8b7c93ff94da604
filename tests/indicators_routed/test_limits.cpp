// Tick limits of the routed kernels: the 2^46 bound, the product bound of the kinds that carry a
// window, ticks anywhere in int64 (no undefined behaviour, canonical NaNs), and the outputs of a
// failed call.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "common/bits.h"
#include "common/builds.h"
#include "routed_helpers.h"

namespace {

rtest::Call call(int32_t kind, int32_t w0, int32_t w1 = 0, int32_t w2 = 0) {
  rtest::Call c;
  c.kind = kind;
  c.w[0] = w0;
  c.w[1] = w1;
  c.w[2] = w2;
  c.d[0] = 7;
  c.d[1] = 10;
  return c;
}

// Every output element written (no fill value left) and every NaN canonical.
void expect_written(const rtest::Result& r, int32_t kind, const std::string& what) {
  for (int k = 0; k < rtest::nout_of(kind); ++k)
    for (size_t i = 0; i < r.out[k].size(); ++i) {
      const double v = r.out[k][i];
      ASSERT_NE(v, -12345.0) << what << " out " << k << " at " << i;
      if (std::isnan(v)) {
        ASSERT_TRUE(krtest::is_canonical_nan(v)) << what << " out " << k << " at " << i << " " << krtest::hexbits(v);
      }
    }
}

enum Col { kHigh, kLow, kClose };
void put(rtest::Hlc& d, Col c, size_t i, int64_t v) {
  if (c == kHigh) d.high[i] = v;
  if (c == kLow) d.low[i] = v;
  if (c == kClose) d.close[i] = v;
}
// The columns a kind reads (PLUS_DM and MINUS_DM read no close).
std::vector<Col> columns_read(int32_t kind) {
  if (!rtest::reads_hlc(kind)) return {kClose};
  if (kind == krind::kJobPlusDm || kind == krind::kJobMinusDm) return {kHigh, kLow};
  return {kHigh, kLow, kClose};
}

// One large tick in series 20 of 40 (another tile than series 3 in every build): below 2^46 it
// passes; at 2^46 the call fails with the message, every output is still written, and the
// series of other tiles keep the bits of a clean run.
TEST(Limits, MagnitudeBound) {
  const int64_t nsym = 40, nbar = 120;
  rtest::Hlc d = rtest::mixed(nsym, nbar);
  for (auto& v : d.high) v /= 4;  // keep every tick far below 2^46 (the wide series reach 2^45)
  for (auto& v : d.low) v /= 4;
  for (auto& v : d.close) v /= 4;
  const size_t at = 20 * nbar + 77;
  krtest::for_each_build([&](const std::string& b) {
    for (const rtest::Call& c : rtest::sample_calls()) {
      const rtest::Result clean = rtest::run(c, d, nsym);
      ASSERT_EQ(clean.status, 0);
      for (Col col : columns_read(c.kind)) {
        for (int64_t v : {(INT64_C(1) << 46) - 1, -((INT64_C(1) << 46) - 1)}) {
          rtest::Hlc e = d;
          put(e, col, at, v);
          EXPECT_EQ(rtest::run(c, e, nsym).status, 0) << b << " " << rtest::kind_name(c) << " col " << col;
        }
        for (int64_t v : {INT64_C(1) << 46, -(INT64_C(1) << 46)}) {
          rtest::Hlc e = d;
          put(e, col, at, v);
          const rtest::Result r = rtest::run(c, e, nsym);
          EXPECT_EQ(r.status, -2) << b << " " << rtest::kind_name(c) << " col " << col;
          EXPECT_EQ(r.error, krind::kRoutedTickMessage);
          expect_written(r, c.kind, b + " " + rtest::kind_name(c));
          for (int k = 0; k < rtest::nout_of(c.kind); ++k)
            for (size_t i = 0; i < 4 * nbar; ++i) ASSERT_EQ(krtest::bits(r.out[k][i]), krtest::bits(clean.out[k][i]));
        }
      }
      // A large close does not concern the directional movements.
      if (c.kind == krind::kJobPlusDm || c.kind == krind::kJobMinusDm) {
        rtest::Hlc e = d;
        e.close[at] = INT64_MAX;
        EXPECT_EQ(rtest::run(c, e, nsym).status, 0);
      }
    }
  });
}

// The product bound: product_window x max |tick| >= 2^53 fails, in double arithmetic.
TEST(Limits, ProductBound) {
  const int64_t big = (INT64_C(1) << 46) - 1;
  // Least m with 130 m >= 2^53 (NATR, DX and ADXR with n = 64).
  const int64_t m130 = ((INT64_C(1) << 53) + 129) / 130;
  struct Row {
    rtest::Call c;
    int64_t tick;
    int32_t status;
  } rows[] = {
      {call(45, 64), big, -2},        {call(45, 64), INT64_C(1) << 45, 0}, {call(45, 64), m130, -2},
      {call(45, 64), m130 - 1, 0},    {call(48, 64), m130, -2},            {call(48, 64), m130 - 1, 0},
      {call(49, 64), m130, -2},       {call(49, 64), m130 - 1, 0},         {call(48, 63), big, 0},
      {call(49, 63), big, 0},         {call(44, 129), big, -2},            {call(44, 128), big, 0},
      {call(46, 100000), big, 0},     {call(47, 100000), big, 0},          {call(40, 100000), big, 0},
      {call(54, 12, 100000, 9), big, 0}, {call(42, 100000), big, 0},       {call(55, 100000, 100000), big, 0},
  };
  const int64_t nbar = 200;
  krtest::for_each_build([&](const std::string& b) {
    for (const Row& row : rows) {
      rtest::Hlc d = rtest::walk(3, nbar, 1000, 10, 5);
      for (Col col : columns_read(row.c.kind)) put(d, col, 150, row.tick);
      const rtest::Result r = rtest::run(row.c, d, 1);
      EXPECT_EQ(r.status, row.status) << b << " " << rtest::kind_name(row.c) << " tick " << row.tick;
    }
  });
}

// Ticks anywhere in int64 (sums of high + low + close, true ranges and moves wrap instead of
// overflowing): the call fails cleanly and writes canonical NaNs only.
TEST(Limits, HugeTicks) {
  const int64_t nbar = 60;
  const int64_t huge[] = {INT64_C(1) << 62, (INT64_C(1) << 62) + 12345, -(INT64_C(1) << 62), INT64_MAX, INT64_MIN,
                          INT64_MAX - 1};
  krtest::for_each_build([&](const std::string& b) {
    for (const rtest::Call& c : rtest::sample_calls()) {
      for (int64_t v : huge) {
        rtest::Hlc d = rtest::walk(9, 2 * nbar, 5000, 20, 10);
        for (size_t i = 5; i < 2 * nbar; i += 3) {
          d.high[i] = v;
          d.low[i] = i % 2 ? ~v : v;  // -v - 1
          d.close[i] = i % 5 ? v : ~v;
        }
        const rtest::Result r = rtest::run(c, d, 2);
        EXPECT_EQ(r.status, -2) << b << " " << rtest::kind_name(c) << " " << v;
        expect_written(r, c.kind, b + " " + rtest::kind_name(c));
      }
    }
  });
}

// The running maximum starts afresh in every tile and every call.
TEST(Limits, MaximumRestarts) {
  rtest::Hlc bad = rtest::walk(1, 100, 1000, 10, 5);
  bad.high[50] = bad.low[50] = bad.close[50] = INT64_C(1) << 50;
  const rtest::Hlc good = rtest::walk(2, 100, 1000, 10, 5);
  krtest::for_each_build([&](const std::string& b) {
    for (rtest::Call c : rtest::sample_calls()) {
      c.threads = 1;
      EXPECT_EQ(rtest::run(c, bad, 1).status, -2);
      EXPECT_EQ(rtest::run(c, good, 1).status, 0) << b << " " << rtest::kind_name(c);
    }
  });
}

// 20 moving bars, then 1100 bars at one price (or at zero): the smoothed sums decay through the
// subnormal range to zero, and every ratio must stay a finite number, ending at +0.
TEST(Limits, FlatStretchStaysANumber) {
  rtest::Hlc d;
  for (int t = 0; t < 20; ++t) {
    const int64_t c = t % 3 == 0 ? 100 + t : 100 - t;
    d.high.push_back(c + 2 + t % 4);
    d.low.push_back(c - 1 - t % 3);
    d.close.push_back(c);
  }
  for (int t = 0; t < 1100; ++t) d.high.push_back(d.close[19]), d.low.push_back(d.close[19]), d.close.push_back(d.close[19]);
  rtest::Hlc z = d;  // the same moves, then zeros: the averages of the ticks decay too
  for (size_t t = 20; t < z.close.size(); ++t) z.high[t] = z.low[t] = z.close[t] = 0;
  krtest::for_each_build([&](const std::string& b) {
    for (int32_t kind : {krind::kJobDx, krind::kJobAdxr, krind::kJobCmo, krind::kJobTrix, krind::kJobPpo}) {
      for (const rtest::Hlc* data : {&d, &z}) {
        rtest::Call c = call(kind, 2, 3);
        const rtest::Result r = rtest::run(c, *data, 1);
        ASSERT_EQ(r.status, 0);
        for (size_t t = 10; t < r.out[0].size(); ++t) {
          const double v = r.out[0][t];
          ASSERT_TRUE(std::isfinite(v)) << b << " kind " << kind << " bar " << t << " " << krtest::hexbits(v);
          if (kind == krind::kJobDx || kind == krind::kJobAdxr) {
            ASSERT_GE(v, 0.0);
            ASSERT_LE(v, 100.0);
          }
        }
        // Decayed to zero: DX and CMO without movement, TRIX and PPO at a zero average. (ADXR keeps
        // its last ADX once DX is undefined; PPO of a flat non-zero price may stay a tiny number.)
        if (kind == krind::kJobDx || kind == krind::kJobCmo || data == &z) {
          if (kind != krind::kJobAdxr) {
            EXPECT_BITEQ(r.out[0].back(), 0.0) << b << " kind " << kind;
          }
        }
      }
    }
    // While the halving sums are normal numbers DX holds its value exactly.
    const rtest::Result r = rtest::run(call(krind::kJobDx, 2), d, 1);
    for (size_t t = 21; t < 20 + 1000; ++t) ASSERT_EQ(krtest::bits(r.out[0][t]), krtest::bits(r.out[0][20])) << b << " bar " << t;
    EXPECT_GT(r.out[0][20], 0.0);
  });
}

}  // namespace
