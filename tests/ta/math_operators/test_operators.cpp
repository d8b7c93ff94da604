// Math Operators against exact references: integer results rounded once, positions and signals
// by brute force, the decays by a 512-bit recurrence, in every build.
#include <gtest/gtest.h>
#include <korvane.h>

#include <cmath>
#include <random>

#include "common/builds.h"
#include "ta/registry/exact_ref.h"
#include "ta/registry/ta_helpers.h"

namespace {

using tatest::Bars;
using tatest::Big;
using tatest::i128;
using tatest::round_ratio;

// The expected value wherever there is no result: bars before a lookback is filled, the first bar
// of a cross, and 0 / 0 in DIV.
const double N = std::nan("");

// Builds one symbol's bars. nbar comes from x0 alone, so a two-input function needs an x1 of the
// same length; one-input functions leave it empty.
Bars pair(std::vector<int64_t> x0, std::vector<int64_t> x1 = {}) {
  Bars b;
  b.nsym = 1;
  b.nbar = static_cast<int64_t>(x0.size());
  b.x0 = x0;
  b.x1 = x1;
  return b;
}

using tatest::expect_values;

// Inputs are integer ticks and the last argument is the scale. ADD gives (150 + 251) / 100 = 4.01,
// while MULT divides by the scale twice: 150 * 200 / 100^2 = 3.0.
TEST(TaMathOperators, WorkedExamples) {
  const double inf = std::numeric_limits<double>::infinity();
  expect_values(tatest::call("ADD", pair({150}, {251}), {}, 100).out[0], {4.01}, "ADD");
  expect_values(tatest::call("MULT", pair({150}, {200}), {}, 100).out[0], {3.0}, "MULT");
  expect_values(tatest::call("DIV", pair({0, 5, -5, 1}, {0, 0, 0, 3})).out[0], {N, inf, -inf, 1.0 / 3.0}, "DIV");
  // Equality on the previous bar counts as not yet above: bar 1 (2 against 2) gives 0, and bar 2
  // (3 against 2) gives the cross.
  expect_values(tatest::call("CROSSOVER", pair({1, 2, 3}, {2, 2, 2})).out[0], {N, 0, 1}, "CROSSOVER touch");
  expect_values(tatest::call("CROSSOVER", pair({1, 3}, {2, 2})).out[0], {N, 1}, "CROSSOVER");
  expect_values(tatest::call("CROSSANY", pair({3, 1}, {2, 2})).out[0], {N, 1}, "CROSSANY");
  expect_values(tatest::call("CROSSOVER", pair({3, 1}, {2, 2})).out[0], {N, 0}, "CROSSOVER down");
  // With period 5 the value loses 1/5 a bar: 10, 9.8, 9.6. The next step would be 9.4, but the
  // input 12 is higher and restarts the decay, which then falls to 11.8.
  expect_values(tatest::call("DECAY", pair({10, 0, 0, 12, 0}), {5}).out[0], {10, 9.8, 9.6, 12, 11.8}, "DECAY");
  // The exponential form multiplies by (5 - 1) / 5 instead of subtracting, so 10 becomes 8.
  expect_values(tatest::call("EDECAY", pair({10, 0}), {5}).out[0], {10, 8}, "EDECAY");
  expect_values(tatest::call("LAG", pair({10, 20, 30, 40}), {2}).out[0], {N, N, 10, 20}, "LAG");
  expect_values(tatest::call("SUB", pair({1, 5}, {3, 2})).out[0], {-2, 3}, "SUB");
}

TEST(TaMathOperators, CumsumLeavesTheInt64Range) {
  // 2^45 ticks on each of 2^20 bars sum to 2^65; only the last value is needed.
  Bars b;
  b.nsym = 1;
  b.nbar = INT64_C(1) << 20;
  b.x0.assign(static_cast<size_t>(b.nbar), INT64_C(1) << 45);
  const auto r = tatest::call("CUMSUM", b);
  ASSERT_EQ(r.status, 0);
  // The running total reaches 2^63 after 2^18 bars, where a signed 64-bit sum would overflow. A
  // power of two is exact as a double, so plain equality is enough.
  EXPECT_EQ(r.out[0].back(), 0x1p65);
}

Bars wild(int64_t nsym, int64_t nbar, uint64_t seed) {
  std::mt19937_64 g(seed);
  Bars b;
  b.nsym = nsym;
  b.nbar = nbar;
  // At this magnitude a product x * y reaches almost 2^92, which is why the references below work
  // in i128.
  const int64_t lim = (INT64_C(1) << 46) - 1;
  for (int64_t i = 0; i < nsym * nbar; ++i) {
    // i / nbar is the symbol, since the columns hold one symbol's bars after another. With six
    // symbols, 0 and 3 are wide, 1 and 4 narrow, and 2 and 5 draw from only seven values, so zero
    // divisors turn up as well as ties.
    const int64_t span = (i / nbar) % 3 == 0 ? lim : (i / nbar) % 3 == 1 ? 1000 : 3;  // wide, narrow, many ties
    std::uniform_int_distribution<int64_t> d(-span, span);
    b.x0.push_back(d(g));
    b.x1.push_back(d(g));
  }
  return b;
}

TEST(TaMathOperators, ExactReferences) {
  const Bars b = wild(6, 120, 5);
  const int64_t n = 7;
  // The reference is worked out again from the integers inside each build, so a build is judged
  // against exact values and not against another build.
  krtest::for_each_build([&](const std::string& build) {
    SCOPED_TRACE(build);
    for (int64_t scale : {INT64_C(1), INT64_C(100), INT64_C(1) << 30, INT64_C(1) << 52}) {
      SCOPED_TRACE(scale);
      const double w = static_cast<double>(n);
      const auto add = tatest::call("ADD", b, {}, scale), sub = tatest::call("SUB", b, {}, scale);
      const auto mult = tatest::call("MULT", b, {}, scale), div = tatest::call("DIV", b, {}, scale);
      const auto cum = tatest::call("CUMSUM", b, {}, scale), sum = tatest::call("SUM", b, {w}, scale);
      const auto lag = tatest::call("LAG", b, {w}, scale);
      const auto co = tatest::call("CROSSOVER", b, {}, scale), ca = tatest::call("CROSSANY", b, {}, scale);
      const auto mx = tatest::call("MAX", b, {w}, scale), mn = tatest::call("MIN", b, {w}, scale);
      const auto mxi = tatest::call("MAXINDEX", b, {w}, scale), mni = tatest::call("MININDEX", b, {w}, scale);
      const auto mm = tatest::call("MINMAX", b, {w}, scale), mmi = tatest::call("MINMAXINDEX", b, {w}, scale);
      const auto dec = tatest::call("DECAY", b, {w}, scale), edec = tatest::call("EDECAY", b, {w}, scale);
      for (int64_t s = 0; s < b.nsym; ++s) {
        // The total and both decays start afresh for each symbol, while each function gets all
        // symbols in one call. State carried from one symbol into the next would show as a
        // mismatch.
        i128 total = 0;
        Big dv, ev;
        for (int64_t t = 0; t < b.nbar; ++t) {
          const size_t i = static_cast<size_t>(s * b.nbar + t);
          const i128 x = b.x0[i], y = b.x1[i];
          total += x;
          EXPECT_BITEQ(add.out[0][i], round_ratio(x + y, scale));
          EXPECT_BITEQ(sub.out[0][i], round_ratio(x - y, scale));
          // Products of scales from 2^71 on keep the leading part of the quotient.
          if (i128(scale) * scale < (i128(1) << 71)) { EXPECT_BITEQ(mult.out[0][i], round_ratio(x * y, i128(scale) * scale)); }
          // The scale cancels in a quotient, so the reference is x / y at each scale. Zero
          // divisors are left to WorkedExamples.
          if (y != 0) { EXPECT_BITEQ(div.out[0][i], round_ratio(x, y)); }
          EXPECT_BITEQ(cum.out[0][i], round_ratio(total, scale));
          // With n = 7, bars 0 to 5 are warm-up and bar 6 has the first full window. LAG needs one
          // bar more and starts at bar 7.
          const bool warm = t < n - 1;
          if (!warm) {
            i128 acc = 0;
            int64_t imax = t - n + 1, imin = imax;
            for (int64_t j = t - n + 1; j <= t; ++j) {
              const int64_t v = b.x0[static_cast<size_t>(s * b.nbar + j)];
              acc += v;
              // The >= and <= let the latest bar win a tie: for 3, 1, 3 the maximum is at the
              // third bar. Positions count from the symbol's own first bar, not from the window's
              // start or the whole column's.
              if (v >= b.x0[static_cast<size_t>(s * b.nbar + imax)]) imax = j;
              if (v <= b.x0[static_cast<size_t>(s * b.nbar + imin)]) imin = j;
            }
            const int64_t vmax = b.x0[static_cast<size_t>(s * b.nbar + imax)], vmin = b.x0[static_cast<size_t>(s * b.nbar + imin)];
            EXPECT_BITEQ(sum.out[0][i], round_ratio(acc, scale));
            EXPECT_BITEQ(mx.out[0][i], round_ratio(vmax, scale));
            EXPECT_BITEQ(mn.out[0][i], round_ratio(vmin, scale));
            EXPECT_EQ(mxi.out[0][i], static_cast<double>(imax));
            EXPECT_EQ(mni.out[0][i], static_cast<double>(imin));
            EXPECT_BITEQ(mm.out[0][i], round_ratio(vmin, scale));
            EXPECT_BITEQ(mm.out[1][i], round_ratio(vmax, scale));
            EXPECT_EQ(mmi.out[0][i], static_cast<double>(imin));
            EXPECT_EQ(mmi.out[1][i], static_cast<double>(imax));
          } else {
            for (const auto* r : {&sum, &mx, &mn, &mxi, &mni}) EXPECT_TRUE(krtest::is_canonical_nan(r->out[0][i]));
          }
          if (t >= n)
            EXPECT_BITEQ(lag.out[0][i], round_ratio(b.x0[i - static_cast<size_t>(n)], scale));
          else
            EXPECT_TRUE(krtest::is_canonical_nan(lag.out[0][i]));
          if (t > 0) {
            const i128 px = b.x0[i - 1], py = b.x1[i - 1];
            // Strict on this bar, not strict on the previous one. Up and down exclude each other,
            // so their sum below is 0 or 1.
            const double up = x > y && px <= py ? 1.0 : 0.0;
            const double down = x < y && px >= py ? 1.0 : 0.0;
            EXPECT_EQ(co.out[0][i], up);
            EXPECT_EQ(ca.out[0][i], up + down);
          }
          // Decays in (nearly) exact arithmetic: the DoubleDouble recurrence rounds within an ulp.
          const Big X(x);
          if (t == 0) {
            dv = X;
            ev = X;
          } else {
            // The decays are kept in ticks, so a step of 1/n in price is scale / n ticks, and the
            // division by scale comes only at the comparison. At scale 100 and n = 7 the step is
            // 100/7 ticks, which no integer holds.
            const Big cd = dv - Big(scale) / Big(n);
            dv = X >= cd ? X : cd;
            const Big ce = ev * (Big(n - 1) / Big(n));
            ev = X >= ce ? X : ce;
          }
          EXPECT_LE(krtest::ulp_distance(dec.out[0][i], (dv / Big(scale)).to_double()), 1u) << t;
          EXPECT_LE(krtest::ulp_distance(edec.out[0][i], (ev / Big(scale)).to_double()), 1u) << t;
        }
      }
    }
  });
}

}  // namespace
