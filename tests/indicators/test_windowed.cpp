// The windowed batch exports: checks and messages, printed examples, exact-rational fixtures,
// identical bits across builds, thread counts and tilings, certificate records.
#include <gtest/gtest.h>
#include <korvane.h>

#include <cmath>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "common/bits.h"
#include "common/builds.h"
#include "common/certificates.h"
#include "helpers.h"
#include "indicators/exact.h"
#include "indicators/job.h"

namespace {

using indtest::filled;
constexpr int64_t k46 = INT64_C(1) << 46;
const double NaN = std::nan("");

struct Req {
  int kind;  // 1..7
  int w;
  int ddof = 0;
  double d0 = 0, d1 = 0;
};

int nout(int kind) { return (kind == 4 || kind == 5) ? 3 : 1; }

// Calls the export of req.kind with all its outputs; the planes are concatenated.
int call(const Req& r, const IndicatorShape& sh, const int64_t* x, std::vector<double>& out) {
  const int64_t n = sh.nsym * sh.nbar;
  out.assign(static_cast<size_t>(n * nout(r.kind) + 1), -1.0);  // never empty: an empty shape still passes outputs
  out.pop_back();
  double* o0 = out.data();
  double* o1 = nout(r.kind) == 3 ? o0 + n : nullptr;
  double* o2 = nout(r.kind) == 3 ? o0 + 2 * n : nullptr;
  switch (r.kind) {
    case 1: return kr_indicators_sma(&sh, x, r.w, o0);
    case 2: return kr_indicators_ema(&sh, x, r.w, o0);
    case 3: return kr_indicators_wma(&sh, x, r.w, o0);
    case 4: return kr_indicators_rolling_var(&sh, x, r.w, r.ddof, o0, o1, o2);
    case 5: return kr_indicators_bbands(&sh, x, r.w, o0, o1, o2, r.d0, r.d1);
    case 6: return kr_indicators_zscore(&sh, x, r.w, o0);
    case 7: return kr_indicators_rsi(&sh, x, r.w, o0);
  }
  return -99;
}

void expect_same_bits(const std::vector<double>& a, const std::vector<double>& b, const std::string& what) {
  ASSERT_EQ(a.size(), b.size()) << what;
  int bad = 0;
  for (size_t i = 0; i < a.size(); ++i) {
    if (krtest::bits(a[i]) != krtest::bits(b[i]) && ++bad < 5)
      ADD_FAILURE() << what << " at " << i << ": " << krtest::hexbits(a[i]) << " vs " << krtest::hexbits(b[i]);
  }
  EXPECT_EQ(bad, 0) << what;
}

// ---- argument checks ----

TEST(WindowedChecks, RefusalsInOrder) {
  const int64_t x[4] = {1, 2, 3, 4};
  double out[4] = {7, 7, 7, 7};
  IndicatorShape ok{1, 4, 1, 0};
  IndicatorShape negn{-1, 4, 1, 0}, negb{1, -4, 1, 0}, s0{1, 4, 0, 0}, sbig{1, 4, (INT64_C(1) << 31) + 1, 0};
  IndicatorShape huge{INT64_C(1) << 40, INT64_C(1) << 40, 1, 0}, wide{INT64_C(1) << 31, INT64_C(1) << 29, 1, 0};
  struct Row {
    std::function<int()> f;
    const char* msg;
  };
  const std::vector<Row> rows = {
      {[&] { return kr_indicators_sma(nullptr, x, 2, out); }, "indicators: NULL shape"},
      {[&] { return kr_indicators_sma(&negn, x, 2, out); }, "indicators: nsym and nbar must be >= 0"},
      {[&] { return kr_indicators_ema(&negb, x, 2, out); }, "indicators: nsym and nbar must be >= 0"},
      {[&] { return kr_indicators_wma(&s0, x, 2, out); }, "indicators: scale must be in [1, 2^31]"},
      {[&] { return kr_indicators_zscore(&sbig, x, 2, out); }, "indicators: scale must be in [1, 2^31]"},
      {[&] { return kr_indicators_sma(&huge, x, 2, out); }, "indicators: shape too large"},
      {[&] { return kr_indicators_rsi(&wide, x, 2, out); }, "indicators: shape too large"},
      {[&] { return kr_indicators_sma(&ok, x, 0, out); }, "ind_sma: window must be in [1, 65536]"},
      {[&] { return kr_indicators_ema(&ok, x, 65537, out); }, "ind_ema: window must be in [1, 65536]"},
      {[&] { return kr_indicators_wma(&ok, x, -1, out); }, "ind_wma: window must be in [1, 65536]"},
      {[&] { return kr_indicators_zscore(&ok, nullptr, 2, out); }, "ind_zscore: NULL input"},
      {[&] { return kr_indicators_sma(&ok, x, 2, nullptr); }, "ind_sma: no output"},
      {[&] { return kr_indicators_bbands(&ok, x, 2, nullptr, nullptr, nullptr, 2, 2); }, "ind_bbands: no output"},
      {[&] { return kr_indicators_rolling_var(&ok, x, 2, -1, out, out, out); }, "rolling_var: ddof must be 0 or 1"},
      {[&] { return kr_indicators_rolling_var(nullptr, x, 2, 2, out, out, out); }, "rolling_var: ddof must be 0 or 1"},
      {[&] { return kr_indicators_rolling_var(&ok, x, 1, 1, out, out, out); }, "rolling_var: ddof 1 needs w >= 2"},
      {[&] { return kr_indicators_rolling_var(&ok, x, 0, 0, out, out, out); }, "ind_rolling_var: window must be in [1, 65536]"},
      {[&] { return kr_indicators_rsi(nullptr, x, 1, out); }, "rsi: w >= 2"},
      {[&] { return kr_indicators_rsi(&ok, nullptr, 2, out); }, "ind_rsi: NULL input"},
  };
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i].f(), -2) << i;
    EXPECT_STREQ(kr_last_error(), rows[i].msg) << i;
  }
  for (double v : out) EXPECT_EQ(v, 7.0);  // nothing written before the job runs
  // Limits that pass.
  IndicatorShape s31{1, 4, INT64_C(1) << 31, 0};
  EXPECT_EQ(kr_indicators_sma(&s31, x, 65536, out), 0);
  EXPECT_STREQ(kr_last_error(), "");
  EXPECT_EQ(kr_indicators_bbands(&ok, x, 2, nullptr, out, nullptr, 2, 2), 0);
  EXPECT_EQ(out[3], 3.5);
}

TEST(WindowedChecks, EmptyShapesSucceed) {
  const int64_t x[1] = {1};
  double out[1] = {7};
  for (IndicatorShape sh : {IndicatorShape{0, 5, 1, 0}, IndicatorShape{3, 0, 1, 0}}) {
    for (int kind = 1; kind <= 7; ++kind) {
      std::vector<double> o;
      EXPECT_EQ(call(Req{kind, 3}, sh, x, o), 0) << kind;
    }
    EXPECT_EQ(kr_indicators_sma(&sh, x, 3, out), 0);
    EXPECT_EQ(out[0], 7.0);
  }
}

// ---- tick limits ----

TEST(WindowedTicks, FailingSeriesAmongGoodOnes) {
  const int64_t nbar = 50;
  krtest::for_each_build([&](const std::string& b) {
    for (int kind = 1; kind <= 7; ++kind) {
      for (int64_t bad : {k46, -k46, INT64_MIN, INT64_MAX}) {
        std::vector<int64_t> x = indtest::series(7, 6 * nbar, 1000, 500);
        x[3 * nbar + 17] = bad;
        IndicatorShape sh{6, nbar, 10, 0};
        std::vector<double> out;
        ASSERT_EQ(call(Req{kind, 5, 1, 2.0, 2.0}, sh, x.data(), out), -2) << kind;
        const char* name = krind::job_kind_name(kind);
        const std::string msg = std::string(name) + (kind == 2 || kind == 7 ? ": |ticks| must be below 2^46 and |ticks| x window below 2^53"
                                                                            : ": |ticks| must be below 2^46");
        EXPECT_EQ(kr_last_error(), msg) << b;
        for (int64_t s = 0; s < 6; ++s) {
          std::vector<double> alone;
          IndicatorShape one{1, nbar, 10, 0};
          call(Req{kind, 5, 1, 2.0, 2.0}, one, x.data() + s * nbar, alone);
          for (int p = 0; p < nout(kind); ++p) {
            for (int64_t t = 0; t < nbar; ++t) {
              const double v = out[static_cast<size_t>(p * 6 * nbar + s * nbar + t)];
              if (s == 3 && kind != 2 && kind != 7) {
                ASSERT_TRUE(krtest::is_canonical_nan(v)) << kind << " " << t;  // the failing series is all NaN
              } else {
                ASSERT_EQ(krtest::bits(v), krtest::bits(alone[static_cast<size_t>(p * nbar + t)])) << kind << " " << s;
              }
            }
          }
        }
      }
    }
  });
}

TEST(WindowedTicks, FailingTickInTheWarmUpOrAShortSeries) {
  krtest::for_each_build([&](const std::string& b) {
    for (int kind = 1; kind <= 7; ++kind) {
      for (int64_t nbar : {int64_t{3}, int64_t{40}}) {
        std::vector<int64_t> x(static_cast<size_t>(nbar), 100);
        x[1] = -k46;  // inside the first w - 1 bars
        IndicatorShape sh{1, nbar, 1, 0};
        std::vector<double> out;
        EXPECT_EQ(call(Req{kind, 10, 0, 1, 1}, sh, x.data(), out), -2) << kind << " " << nbar << " " << b;
        if (kind != 2 && kind != 7) {
          for (double v : out) ASSERT_TRUE(krtest::is_canonical_nan(v)) << kind;
        }
      }
    }
  });
}

TEST(WindowedTicks, FailingRecurrencesAgreeAcrossBuilds) {
  // Recurrence kernels keep the values they computed for a failing series; those too are the
  // same bits in every build.
  std::vector<int64_t> x = indtest::series(8, 5 * 300, 1000, 900);
  x[40] = INT64_MIN;
  x[300 + 7] = INT64_C(1) << 60;
  x[600 + 100] = INT64_MAX;
  x[900 + 250] = -(INT64_C(1) << 52) - 3;
  for (int kind : {2, 7}) {
    std::vector<std::vector<double>> all;
    krtest::for_each_build([&](const std::string&) {
      IndicatorShape sh{5, 300, 10, 0};
      std::vector<double> out;
      EXPECT_EQ(call(Req{kind, 9}, sh, x.data(), out), -2);
      all.push_back(out);
    });
    for (size_t i = 1; i < all.size(); ++i) expect_same_bits(all[0], all[i], "kind " + std::to_string(kind));
  }
}

TEST(WindowedTicks, LargestAcceptedTick) {
  std::vector<int64_t> x(40, k46 - 1);
  x[5] = -(k46 - 1);
  IndicatorShape sh{1, 40, 1, 0};
  for (int kind : {1, 3, 4, 5, 6}) {
    std::vector<double> out;
    EXPECT_EQ(call(Req{kind, 3, 0, 1, 1}, sh, x.data(), out), 0) << kind << kr_last_error();
  }
  std::vector<double> out;
  EXPECT_EQ(call(Req{1, 1}, sh, x.data(), out), 0);
  EXPECT_EQ(out[0], std::ldexp(1.0, 46) - 1);
}

// Long series take their largest tick block by block (blocks of 1024 bars): a block whose ticks
// lift max |tick| x window to 2^51 or more is summed again (its sums no longer convert in one
// step), to 2^53 or more switches the rest of the series to the exact quotient, a tick of 2^46
// in a late block makes the whole series NaN; every value equals the exact ratio.
TEST(WindowedTicks, SmaBlocksFollowTheirLargestTick) {
  const int64_t nbar = 3100;
  // 300 x below51 < 2^51 <= 300 x above51: windows full of them sum to either side of 2^51.
  constexpr int64_t below51 = INT64_C(7505999378950), above51 = below51 + 1;
  struct Case {
    int w;
    int64_t scale, at, len, big;  // x[at, at + len) = big
    bool fails;
  } cases[] = {
      {300, 7, 2500, 400, k46 - 1, false},               // sums past 2^53 from the third block on
      {300, 7, 1223, 1, -(k46 - 1), false},              // first bar of the second block
      {300, 7, 299, 700, k46 - 3, false},                // from the first output bar (t = w - 1)
      {64, 100, 3050, 1, k46, true},                     // refused in the last block
      {64, 100, 1024 + 63 + 1023, 1, INT64_MIN, true},   // last bar of the second block
      {3000, 1, 0, 0, 0, false},                         // the window spans most of the series
      {300, 7, 1500, 400, below51, false},               // sums just below 2^51 read once
      {300, 7, 1500, 400, above51, false},               // sums from 2^51 on: the block again
      {300, 7, 1500, 400, -above51, false},              //
      {300, 7, 299, 400, above51, false},                // from the first output bar
      {300, 7, 1321, 400, -above51, false},              // from the first block's last two bars
      {300, 7, 0, 400, above51, false},                  // already in the warm-up
  };
  krtest::for_each_build([&](const std::string& b) {
    for (const Case& c : cases) {
      std::vector<int64_t> x = indtest::series(31, nbar, 1000000, 5000);
      for (int64_t t = c.at; t < c.at + c.len; ++t) x[static_cast<size_t>(t)] = c.big;
      IndicatorShape sh{1, nbar, c.scale, 0};
      std::vector<double> out;
      const int st = call(Req{1, c.w}, sh, x.data(), out);
      ASSERT_EQ(st, c.fails ? -2 : 0) << b << " w " << c.w << " at " << c.at;
      krind::i128 sum = 0;
      for (int64_t t = 0; t < nbar; ++t) {
        const double v = out[static_cast<size_t>(t)];
        sum += x[static_cast<size_t>(t)];
        if (t >= c.w) sum -= x[static_cast<size_t>(t - c.w)];
        if (c.fails || t < c.w - 1) {
          ASSERT_TRUE(krtest::is_canonical_nan(v)) << b << " at " << c.at << " bar " << t;
        } else {
          ASSERT_EQ(krtest::bits(v), krtest::bits(krind::exact_ratio_to_double(sum, krind::i128{c.w} * c.scale)))
              << b << " w " << c.w << " at " << c.at << " bar " << t;
        }
      }
    }
  });
}

// WMA reads each block once, taking its bounds with its sums and outputs, and does a block again
// when its ticks end the narrow bounds (|tick| or |tick - first tick| x w (w + 1) / 2 reaching
// 2^52): cases put the crossing or a refused tick on the first output bar (t = w - 1), inside a
// vector, on the bars after the block's last whole vector, on a later block's first bar, and past
// the divisor's own bound; every value equals the exact weighted sum over w (w + 1) / 2 x scale.
TEST(WindowedTicks, WmaBlocksFollowTheirBounds) {
  const int64_t nbar = 3100;
  constexpr int64_t k44 = INT64_C(1) << 44, k43 = INT64_C(1) << 43;
  struct Case {
    int w;
    int64_t scale, at, len, big;  // x[at, at + len) = big
    int64_t first;                // x[0] when nonzero
    bool fails;
  } cases[] = {
      {30, 7, 2500, 400, k44, 0, false},                  // wide from the third block on
      {30, 7, 1024 + 29 + 6, 1, -k44, 0, false},          // a middle lane of a vector in the second block
      {30, 7, 29, 1, k44, 0, false},                      // the first output bar
      {30, 7, 1050, 3, k44, 0, false},                    // the bars after the first block's last vector
      {30, 7, 1052, 1, -k44, 0, false},                   // its last bar
      {30, 7, 1053, 1, k44, 0, false},                    // the second block's first bar
      {30, 7, 1500, 1, k43, -k43, false},                 // only the distance from the first tick crosses
      {30, 7, 1500, 1, k43 - 1, 0, false},                // narrow throughout at |tick| 2^43
      {30, 100, 29, 1, k46, 0, true},                     // refused on the first output bar
      {30, 100, 1052, 1, INT64_MIN, 0, true},             // refused after the last whole vector
      {30, 100, 2000, 1, -k46, 0, true},                  // refused inside a vector
      {30, 100, 2000, 1, -(k46 - 1), 0, false},           // the largest tick taken
      {5, 3, 4, 1, k46, k46 - 1, true},                   // refused on the first output bar, a step from the first tick
      {1, 3, 0, 1, k46, 0, true},                         // w = 1: the first tick is the first output bar
      {1, 3, 0, 1, -(k46 - 1), 0, false},                 //
      {1, 3, 2, 5, k46 - 1, 0, false},                    //
      {3000, INT64_C(1) << 31, 0, 0, 0, 0, false},        // divisor of 2^53 or more: never narrow
      {3000, 3, 3050, 1, k44, 0, false},                  // one block after the warm-up
  };
  krtest::for_each_build([&](const std::string& b) {
    for (const Case& c : cases) {
      std::vector<int64_t> x = indtest::series(37, nbar, 1000000, 5000);
      if (c.first != 0) x[0] = c.first;
      for (int64_t t = c.at; t < c.at + c.len; ++t) x[static_cast<size_t>(t)] = c.big;
      IndicatorShape sh{1, nbar, c.scale, 0};
      std::vector<double> out;
      const int st = call(Req{3, c.w}, sh, x.data(), out);
      ASSERT_EQ(st, c.fails ? -2 : 0) << b << " w " << c.w << " at " << c.at;
      const krind::i128 den = krind::i128{c.w} * (c.w + 1) / 2 * c.scale;
      for (int64_t t = 0; t < nbar; ++t) {
        const double v = out[static_cast<size_t>(t)];
        if (c.fails || t < c.w - 1) {
          ASSERT_TRUE(krtest::is_canonical_nan(v)) << b << " at " << c.at << " bar " << t;
          continue;
        }
        krind::i128 sum = 0;
        for (int k = 1; k <= c.w; ++k) sum += krind::i128{k} * x[static_cast<size_t>(t - c.w + k)];
        ASSERT_EQ(krtest::bits(v), krtest::bits(krind::exact_ratio_to_double(sum, den)))
            << b << " w " << c.w << " at " << c.at << " bar " << t;
      }
    }
  });
}

// ---- printed examples and closed forms ----

TEST(WindowedExamples, Sma) {
  struct Row {
    std::vector<int64_t> x;
    int64_t scale;
    int w;
    std::vector<double> want;
  };
  const std::vector<Row> rows = {
      {{1, 2, 3, 4}, 1, 2, {NaN, 1.5, 2.5, 3.5}},
      {{1, 1, 1}, 3, 3, {NaN, NaN, 1.0 / 3.0}},
      {{7, 11, 13}, 3, 1, {7.0 / 3, 11.0 / 3, 13.0 / 3}},
      {{5, 6}, 1, 3, {NaN, NaN}},
      {{-1, 1, -3, 3}, 1, 2, {NaN, 0.0, -1.0, 0.0}},  // zero sums are +0
      {{-7, -8}, 2, 2, {NaN, -3.75}},
  };
  krtest::for_each_build([&](const std::string& b) {
    for (const auto& r : rows) {
      IndicatorShape sh{1, static_cast<int64_t>(r.x.size()), r.scale, 0};
      std::vector<double> out(r.x.size());
      ASSERT_EQ(kr_indicators_sma(&sh, r.x.data(), r.w, out.data()), 0);
      for (size_t t = 0; t < out.size(); ++t) {
        if (std::isnan(r.want[t])) {
          EXPECT_TRUE(krtest::is_canonical_nan(out[t])) << b;
        } else {
          EXPECT_BITEQ(out[t], r.want[t]);
        }
      }
    }
  });
}

TEST(WindowedExamples, WmaAndMoments) {
  krtest::for_each_build([&](const std::string& b) {
    const int64_t x[4] = {1, 2, 3, 4};
    IndicatorShape sh{1, 4, 1, 0};
    double o[4], m[4], v[4], sd[4];
    ASSERT_EQ(kr_indicators_wma(&sh, x, 3, o), 0);
    EXPECT_TRUE(krtest::is_canonical_nan(o[1]));
    EXPECT_BITEQ(o[2], 14.0 / 6.0);
    EXPECT_BITEQ(o[3], 20.0 / 6.0);
    ASSERT_EQ(kr_indicators_rolling_var(&sh, x, 2, 1, m, v, sd), 0);
    EXPECT_TRUE(krtest::is_canonical_nan(m[0]) && krtest::is_canonical_nan(v[0]) && krtest::is_canonical_nan(sd[0]));
    EXPECT_EQ(m[1], 1.5);
    EXPECT_EQ(v[1], 0.5);
    EXPECT_BITEQ(sd[1], 0.7071067811865476);
    ASSERT_EQ(kr_indicators_rolling_var(&sh, x, 2, 0, nullptr, v, sd), 0);
    EXPECT_EQ(v[3], 0.25);
    EXPECT_EQ(sd[3], 0.5);
    ASSERT_EQ(kr_indicators_zscore(&sh, x, 2, o), 0);
    EXPECT_EQ(o[1], 1.0);  // (2*2 - 3) / sqrt(2*(1+4) - 9)
    const int64_t dn[3] = {5, 3, 3};
    IndicatorShape s3{1, 3, 1, 0};
    ASSERT_EQ(kr_indicators_zscore(&s3, dn, 2, o), 0);
    EXPECT_EQ(o[1], -1.0);
    EXPECT_BITEQ(o[2], 0.0);  // a flat window gives +0
    // w = 1: the mean is the tick over scale; variance, deviation and z-score are +0; bands = mean.
    const int64_t y[3] = {7, -11, 13};
    IndicatorShape s1{1, 3, 3, 0};
    double up[4], mid[4], lo[4];
    ASSERT_EQ(kr_indicators_rolling_var(&s1, y, 1, 0, m, v, sd), 0);
    ASSERT_EQ(kr_indicators_bbands(&s1, y, 1, up, mid, lo, 2.0, 3.0), 0);
    ASSERT_EQ(kr_indicators_zscore(&s1, y, 1, o), 0);
    for (int t = 0; t < 3; ++t) {
      EXPECT_BITEQ(m[t], static_cast<double>(y[t]) / 3.0);
      EXPECT_BITEQ(v[t], 0.0);
      EXPECT_BITEQ(sd[t], 0.0);
      EXPECT_BITEQ(o[t], 0.0);
      EXPECT_BITEQ(up[t], m[t]);
      EXPECT_BITEQ(mid[t], m[t]);
      EXPECT_BITEQ(lo[t], m[t]);
    }
    // Bands are single fmas of the rounded deviation and mean; NaN multipliers give the canonical NaN.
    ASSERT_EQ(kr_indicators_bbands(&sh, x, 2, up, mid, lo, 2.0, 1.5), 0);
    EXPECT_EQ(up[1], 2.5);
    EXPECT_EQ(lo[1], 0.75);
    ASSERT_EQ(kr_indicators_bbands(&sh, x, 2, up, mid, lo, -NaN, 1.5), 0);
    EXPECT_TRUE(krtest::is_canonical_nan(up[2])) << krtest::hexbits(up[2]);
    (void)b;
  });
}

TEST(WindowedExamples, MeanTieRoundsToEven) {
  // 255 ticks of 2^45 and one of 2^45 + 1 in a window of 256: the mean is halfway between 2^45
  // and the next double and rounds to the even 2^45.
  std::vector<int64_t> x(256, INT64_C(1) << 45);
  x[100] += 1;
  IndicatorShape sh{1, 256, 1, 0};
  krtest::for_each_build([&](const std::string& b) {
    std::vector<double> sma(256), mean(256);
    ASSERT_EQ(kr_indicators_sma(&sh, x.data(), 256, sma.data()), 0);
    ASSERT_EQ(kr_indicators_rolling_var(&sh, x.data(), 256, 0, mean.data(), nullptr, nullptr), 0);
    EXPECT_BITEQ(sma[255], std::ldexp(1.0, 45)) << b;
    EXPECT_BITEQ(mean[255], std::ldexp(1.0, 45)) << b;
  });
}

TEST(WindowedExamples, NearTiesAreCorrectlyRounded) {
  const int64_t scale = 2147483647;
  const std::vector<int64_t> x = indtest::near_ties(31, 500, scale);
  IndicatorShape sh{1, 500, scale, 0};
  krtest::for_each_build([&](const std::string& b) {
    std::vector<double> sma(500), wma(500), mean(500);
    ASSERT_EQ(kr_indicators_sma(&sh, x.data(), 1, sma.data()), 0);
    ASSERT_EQ(kr_indicators_wma(&sh, x.data(), 1, wma.data()), 0);
    ASSERT_EQ(kr_indicators_rolling_var(&sh, x.data(), 1, 0, mean.data(), nullptr, nullptr), 0);
    for (size_t t = 0; t < 500; ++t) {
      const double want = krind::exact_ratio_to_double(x[t], scale);
      ASSERT_EQ(krtest::bits(sma[t]), krtest::bits(want)) << b << " " << t;
      ASSERT_EQ(krtest::bits(wma[t]), krtest::bits(want));
      ASSERT_EQ(krtest::bits(mean[t]), krtest::bits(want));
    }
  });
}

// ---- exact rationals on forced wide paths ----

TEST(WindowedFixtures, MatchExactRationals) {
  std::ifstream f(indtest::fixture_path("windows.txt"));
  ASSERT_TRUE(f.good());
  struct Case {
    std::string name;
    Req req;
    int64_t scale, nbar;
    std::vector<int64_t> x;
    std::vector<std::pair<int64_t, std::vector<uint64_t>>> want;
  };
  std::vector<Case> cases;
  std::string line;
  while (std::getline(f, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream is(line);
    if (line.rfind("case ", 0) == 0) {
      std::string tag, name;
      int kind, w, ddof;
      int64_t scale, nbar, base, amp;
      uint64_t seed;
      double d0, d1;
      is >> tag >> name >> kind >> w >> ddof >> scale >> nbar >> seed >> base >> amp >> d0 >> d1;
      cases.push_back({name, Req{kind, w, ddof, d0, d1}, scale, nbar, indtest::series(seed, nbar, base, amp), {}});
    } else {
      int64_t bar;
      is >> bar;
      std::vector<uint64_t> v;
      std::string h;
      while (is >> h) v.push_back(indtest::parse_hex(h));
      cases.back().want.push_back({bar, v});
    }
  }
  ASSERT_GE(cases.size(), 15u);
  krtest::for_each_build([&](const std::string& b) {
    for (const auto& c : cases) {
      IndicatorShape sh{1, c.nbar, c.scale, 0};
      std::vector<double> out;
      ASSERT_EQ(call(c.req, sh, c.x.data(), out), 0) << c.name << kr_last_error();
      for (const auto& [bar, bits] : c.want) {
        for (size_t p = 0; p < bits.size(); ++p) {
          ASSERT_EQ(krtest::bits(out[static_cast<size_t>(p * c.nbar + bar)]), bits[p])
              << c.name << " bar " << bar << " output " << p << " build " << b;
        }
      }
    }
  });
}

// ---- the same bits whatever the build, thread count or tiling ----

using indtest::mixed_data;

TEST(WindowedIdentity, BuildsThreadsAndTiles) {
  const int64_t nsym = 9, nbar = 2100;
  const std::vector<int64_t> x = mixed_data(nsym, nbar);
  const std::vector<Req> reqs = {{1, 37}, {2, 12}, {3, 64}, {4, 20, 1}, {5, 33, 0, 2.0, 1.5}, {6, 17}, {7, 14}, {1, 1}, {4, 2500}};
  for (const Req& r : reqs) {
    const std::string what = "kind " + std::to_string(r.kind) + " w " + std::to_string(r.w);
    kr_set_cpu_path("scalar");
    std::vector<double> ref;
    IndicatorShape sh{nsym, nbar, 100, 1};
    ASSERT_EQ(call(r, sh, x.data(), ref), 0) << kr_last_error();
    // Every series alone, and every prefix batch (partial tiles), equals its part of the batch.
    krtest::for_each_build([&](const std::string& b) {
      for (int threads : {1, 15}) {
        IndicatorShape t{nsym, nbar, 100, threads};
        std::vector<double> got;
        ASSERT_EQ(call(r, t, x.data(), got), 0);
        expect_same_bits(ref, got, what + " " + b + " threads " + std::to_string(threads));
      }
      for (int64_t k = 1; k <= nsym; ++k) {
        IndicatorShape t{k, nbar, 100, 0};
        std::vector<double> got;
        ASSERT_EQ(call(r, t, x.data(), got), 0);
        for (int p = 0; p < nout(r.kind); ++p) {
          std::vector<double> a(got.begin() + p * k * nbar, got.begin() + (p + 1) * k * nbar);
          std::vector<double> e(ref.begin() + p * nsym * nbar, ref.begin() + p * nsym * nbar + k * nbar);
          expect_same_bits(e, a, what + " " + b + " nsym " + std::to_string(k));
        }
      }
    });
  }
}

// ---- certificate records ----

TEST(WindowedCertificates, Records) {
  const std::vector<int64_t> x = indtest::series(3, 20, 500, 50);
  std::vector<double> out(20);
  std::string cert = krtest::certificate_of([&] {
    IndicatorShape sh{2, 10, 100, 0};
    ASSERT_EQ(kr_indicators_sma(&sh, x.data(), 3, out.data()), 0);
  });
  EXPECT_NE(cert.find("\"name\":\"ind_sma\",\"n\":20,\"params\":{\"nsym\":2,\"nbar\":10,\"scale\":100,\"w\":3,\"p1\":0,\"d0\":0,\"d1\":0}"),
            std::string::npos)
      << cert;
  EXPECT_NE(cert.find("{\"name\":\"x\",\"type\":\"i32\",\"len\":40"), std::string::npos) << cert;
  EXPECT_NE(cert.find(std::string("\"path\":\"") + krind::select_kernel_set(0)->name + "\""), std::string::npos);

  cert = krtest::certificate_of([&] {
    IndicatorShape sh{1, 20, 1, 0};
    std::vector<double> a(20), c(20);
    ASSERT_EQ(kr_indicators_bbands(&sh, x.data(), 4, a.data(), nullptr, c.data(), 2.0, 1.5), 0);
    ASSERT_EQ(kr_indicators_rolling_var(&sh, x.data(), 4, 1, nullptr, a.data(), nullptr), 0);
    IndicatorShape empty{0, 7, 1, 0};
    ASSERT_EQ(kr_indicators_rsi(&empty, x.data(), 4, a.data()), 0);
    std::vector<int64_t> bad(20, k46);
    ASSERT_EQ(kr_indicators_sma(&sh, bad.data(), 4, a.data()), -2);  // failing calls record nothing
  });
  EXPECT_NE(cert.find("\"name\":\"ind_bbands\",\"n\":20,\"params\":{\"nsym\":1,\"nbar\":20,\"scale\":1,\"w\":4,\"p1\":0,\"d0\":2,\"d1\":1.5}"),
            std::string::npos)
      << cert;
  EXPECT_NE(cert.find("\"outputs\":[{\"name\":\"out0\""), std::string::npos);
  EXPECT_NE(cert.find("{\"name\":\"out2\""), std::string::npos);
  EXPECT_EQ(cert.find("{\"name\":\"out1\""), cert.rfind("{\"name\":\"out1\""));  // only rolling_var's
  EXPECT_NE(cert.find("\"name\":\"ind_rolling_var\",\"n\":20,\"params\":{\"nsym\":1,\"nbar\":20,\"scale\":1,\"w\":4,\"p1\":1,"), std::string::npos);
  EXPECT_NE(cert.find("\"name\":\"ind_rsi\",\"n\":0,"), std::string::npos);
  EXPECT_EQ(cert.find("ind_sma"), std::string::npos);
}

// ---- allocation failure ----

TEST(WindowedMemory, ScratchFailureIsOutOfMemory) {
  const std::vector<int64_t> x = indtest::series(5, 400, 500, 50);
  std::vector<double> a(400), b(400), c(400);
  IndicatorShape sh{4, 100, 1, 0};
  krtest::for_each_build([&](const std::string& bname) {
    for (int kind = 1; kind <= 7; ++kind) {
      krind::set_scratch_alloc_failures(1);
      std::vector<double> out;
      EXPECT_EQ(call(Req{kind, 5}, sh, x.data(), out), -4) << kind << " " << bname;
      EXPECT_EQ(kr_last_error(), std::string(krind::job_kind_name(kind)) + ": out of memory");
      krind::set_scratch_alloc_failures(0);
      EXPECT_EQ(call(Req{kind, 5}, sh, x.data(), out), 0);
    }
  });
}

}  // namespace
