// The same bits in every build, for every thread count, tile position, block length (KR_IND_BT)
// and final-division setting (KR_IND_FIN). Settings read once per process are checked in child
// processes of this test program.
#include "series_test.h"

#include <cmath>

#include "indicators/job.h"

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <cstdlib>
#include <string>

namespace {

using stest::shape;

// Tick and rv columns hold nsym series of nbar values end to end, so series s starts at s * nbar.
// The session map has just nbar entries and is shared by all series. make_data initialises this as
// an aggregate, so adding or reordering members means changing its brace list too.
struct Data {
  int64_t nsym, nbar;
  std::vector<int64_t> h, l, c, o, v, big;
  std::vector<int32_t> sess;
  std::vector<double> rv;
};

// Deterministic for a given seed. The generator runs on from one series to the next, so the series
// of one call differ from each other.
Data make_data(int64_t nsym, int64_t nbar, uint64_t seed) {
  Data d{nsym, nbar, {}, {}, {}, {}, {}, {}, {}, {}};
  uint64_t r = seed;
  auto next = [&] {
    // A linear congruential step modulo 2^64, relying on unsigned wrap-around. The low bits of
    // such a generator repeat quickly, so the top 31 are returned; the result is below 2^31 and
    // stays non-negative when cast to int64_t.
    r = r * 6364136223846793005ULL + 1442695040888963407ULL;
    return r >> 33;
  };
  for (int64_t s = 0; s < nsym; ++s) {
    int64_t x = 20000 + 500 * s;
    for (int64_t t = 0; t < nbar; ++t) {
      const int64_t o = x;
      // The remainder is 0 to 300, so the close moves by -150 to +150 ticks from the open.
      x += static_cast<int64_t>(next() % 301) - 150;
      if (next() % 97 == 0) x += 2000;  // a jump now and then
      // The floor of 100 keeps ticks positive: low can fall at most 39 below it, to 61.
      if (x < 100) x = 100;
      // High starts from the larger of open and close and low from the smaller, so low <= open,
      // close <= high holds on every bar.
      const int64_t hi = (o > x ? o : x) + static_cast<int64_t>(next() % 40);
      const int64_t lo = (o < x ? o : x) - static_cast<int64_t>(next() % 40);
      d.h.push_back(hi);
      d.l.push_back(lo);
      d.c.push_back(x);
      d.o.push_back(o);
      d.v.push_back(static_cast<int64_t>(next() % 1000));
      // Large offsets that take the wide correlation path and the stochastic's deque path.
      d.big.push_back(45035996273000 + static_cast<int64_t>(next() % 700) * 1000000);
      // Mostly values below 0.01, with about one in fifty raised by 6.6e7. A plain running sum
      // would lose low bits of the small values beside a large one, so builds that add in a
      // different order would disagree.
      d.rv.push_back(static_cast<double>(next() % 100000) * 1e-7 + (next() % 50 == 0 ? 6.6e7 : 0.0));
    }
  }
  for (int64_t t = 0; t < nbar; ++t) d.sess.push_back(static_cast<int32_t>(t / 50));
  return d;
}

// Every series export once; the outputs one after another.
std::vector<double> run_all(const Data& d, int32_t threads) {
  // Failures below use EXPECT because a gtest ASSERT cannot appear in a function that returns a
  // value.
  const IndicatorShape sh = shape(d.nsym, d.nbar, 100, threads);
  const size_t n = static_cast<size_t>(d.nsym * d.nbar);
  std::vector<double> all;
  std::vector<double> a(n), b(n), c(n);
  // Copies the scratch columns out, so it has to run before the next call reuses them. The order
  // of these appends fixes the layout that the tile test indexes by column number.
  auto keep = [&](std::initializer_list<const std::vector<double>*> cols) {
    for (const auto* col : cols) all.insert(all.end(), col->begin(), col->end());
  };
  const int64_t *H = d.h.data(), *L = d.l.data(), *C = d.c.data();
  EXPECT_EQ(kr_indicators_atr(&sh, H, L, C, 14, a.data()), 0);
  keep({&a});
  EXPECT_EQ(kr_indicators_macd(&sh, C, 12, 26, 9, a.data(), b.data(), c.data()), 0);
  keep({&a, &b, &c});
  EXPECT_EQ(kr_indicators_adx(&sh, H, L, C, 14, a.data(), b.data(), c.data()), 0);
  keep({&a, &b, &c});
  EXPECT_EQ(kr_indicators_keltner(&sh, H, L, C, 20, 10, 2.25, a.data(), b.data(), c.data()), 0);
  keep({&a, &b, &c});
  EXPECT_EQ(kr_indicators_stoch(&sh, H, L, C, 14, 3, 3, a.data(), b.data()), 0);
  keep({&a, &b});
  EXPECT_EQ(kr_indicators_stoch(&sh, d.big.data(), d.big.data(), d.big.data(), 5, 3, 4, a.data(), b.data()), 0);
  keep({&a, &b});
  EXPECT_EQ(kr_indicators_donchian(&sh, H, L, 20, a.data(), b.data(), c.data()), 0);
  keep({&a, &b, &c});
  EXPECT_EQ(kr_indicators_correl(&sh, C, H, 0, 20, a.data(), b.data()), 0);
  keep({&a, &b});
  // The window of 300 fits the 700 bars of big_data but exceeds the 260 bars of the tile test,
  // where no window is ever complete.
  EXPECT_EQ(kr_indicators_correl(&sh, d.big.data(), C, 1, 300, a.data(), b.data()), 0);
  keep({&a, &b});
  EXPECT_EQ(kr_indicators_vwap(&sh, nullptr, H, L, C, d.v.data(), nullptr, 30, a.data()), 0);
  EXPECT_EQ(kr_indicators_vwap(&sh, C, nullptr, nullptr, nullptr, d.v.data(), d.sess.data(), 0, b.data()), 0);
  keep({&a, &b});
  EXPECT_EQ(kr_indicators_rv_close(&sh, C, 20, a.data(), 252.0), 0);
  EXPECT_EQ(kr_indicators_obv(&sh, C, d.v.data(), b.data()), 0);
  EXPECT_EQ(kr_indicators_twap(&sh, C, d.sess.data(), c.data()), 0);
  keep({&a, &b, &c});
  EXPECT_EQ(kr_indicators_har(d.nsym, d.nbar, d.rv.data(), a.data(), b.data(), c.data()), 0);
  keep({&a, &b, &c});
  EXPECT_EQ(kr_indicators_iv_rank(d.nsym, d.nbar, d.rv.data(), 10, a.data(), b.data()), 0);
  keep({&a, &b});
  std::vector<int64_t> off;
  // Boundaries every 37 bars, closed by nbar. For 260 bars that is 0, 37, ..., 259, 260: nine
  // boundaries and eight sessions, the last holding a single bar. A bar count divisible by 37
  // would end with an empty session.
  for (int64_t t = 0; t <= d.nbar; t += 37) off.push_back(t);
  off.push_back(d.nbar);
  const int64_t ns = static_cast<int64_t>(off.size()) - 1;
  std::vector<double> rv(d.nsym * ns), bv(d.nsym * ns), pk(d.nsym * ns), gk(d.nsym * ns);
  EXPECT_EQ(kr_indicators_realized(&sh, d.o.data(), H, L, C, ns, off.data(), rv.data(), bv.data(), pk.data(),
                                   gk.data()),
            0);
  // These go last because they have one value per session, not per bar; the tile test strips them
  // from the tail by size.
  keep({&rv, &bv, &pk, &gk});
  return all;
}

std::string digest(const std::vector<double>& v) {
  char hex[65];
  // Hashes the raw bytes of the doubles, so 0.0 and -0.0, or two different NaN patterns, give
  // different digests. The 65 characters are 64 hex digits and the terminator.
  kr_sha256(v.data(), static_cast<int64_t>(v.size() * sizeof(double)), hex);
  return hex;
}

const Data& big_data() {
  // Built on first use and shared by the tests. With 37 series, tiles of 2, 4, 8 or 16 series
  // cannot divide the batch evenly, so a partly filled tile is covered as well.
  static const Data d = make_data(37, 700, 99);
  return d;
}

TEST(SeriesIdentity, BuildsAndThreadCountsAgree) {
  if (std::getenv("KR_SERIES_CHILD") != nullptr) GTEST_SKIP();
  const Data& d = big_data();
  std::vector<double> ref;
  krtest::for_each_build([&](const std::string& b) {
    const std::vector<double> all = run_all(d, 0);
    const std::vector<double> one = run_all(d, 1);
    EXPECT_TRUE(stest::bits_equal(all, one)) << b << ": thread counts differ";
    // The first build visited supplies the reference. The message below calls it scalar, so its
    // wording depends on for_each_build starting with that build.
    if (ref.empty()) {
      ref = all;
    } else {
      EXPECT_TRUE(stest::bits_equal(all, ref)) << b << " differs from scalar";
    }
  });
}

TEST(SeriesIdentity, SeriesDoNotDependOnTheirTileMates) {
  if (std::getenv("KR_SERIES_CHILD") != nullptr) GTEST_SKIP();
  const Data d = make_data(9, 260, 5);
  krtest::for_each_build([&](const std::string& b) {
    const std::vector<double> batch = run_all(d, 0);
    // The first, middle and last of nine series, to vary the position within a tile and the
    // neighbours.
    for (int64_t s : {INT64_C(0), INT64_C(4), INT64_C(8)}) {
      // Generated for its dimensions and session map, which match the batch because the bar count
      // does. Its other columns are then overwritten with those of series s.
      Data one = make_data(1, 260, 5);
      auto slice = [&](const std::vector<int64_t>& v) {
        return std::vector<int64_t>(v.begin() + s * d.nbar, v.begin() + (s + 1) * d.nbar);
      };
      one.h = slice(d.h);
      one.l = slice(d.l);
      one.c = slice(d.c);
      one.o = slice(d.o);
      one.v = slice(d.v);
      one.big = slice(d.big);
      one.rv.assign(d.rv.begin() + s * d.nbar, d.rv.begin() + (s + 1) * d.nbar);
      const std::vector<double> alone = run_all(one, 0);
      // Every output column of the batch holds 9 series of 260 bars, except the realized
      // measures (sessions per series); compare column by column.
      const size_t nbatch = static_cast<size_t>(d.nsym * d.nbar), none = static_cast<size_t>(d.nbar);
      // Four realized measures of eight sessions take 32 values at the tail. With 31 full columns
      // the lone run has 31 * 260 + 32 = 8092 values, and (8092 - 32) / 260 gives 31 again. The 8
      // follows from 260 bars and the spacing of 37 in run_all, so changing either means changing
      // it here.
      const size_t columns = (alone.size() - 4 * 8) / none;  // 8 sessions per series
      for (size_t k = 0; k < columns; ++k) {
        for (size_t t = 0; t < none; ++t) {
          // A batch column is 9 * 260 = 2340 values long. For column 2, series 4, bar 10, the lone
          // value at 530 is compared with the batch value at 4680 + 1040 + 10 = 5730.
          ASSERT_EQ(krtest::bits(alone[k * none + t]), krtest::bits(batch[k * nbatch + s * none + t]))
              << b << " series " << s << " column " << k << " bar " << t;
        }
      }
    }
  });
}

// Runs this same executable again with the given assignments in its environment, and returns only
// its digest lines. Any failure to start gives an empty string, which cannot equal the parent's
// digests, so the comparison fails instead of passing unnoticed.
std::string child_digests(const char* env) {
  char exe[4096];
  // readlink adds no terminator, so one byte is held back for it.
  const ssize_t len = readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (len <= 0) return "";
  exe[len] = '\0';
  // The filter confines the child to the one test that prints digests. The quotes keep an
  // executable path containing spaces in one piece.
  const std::string cmd = std::string("env KR_SERIES_CHILD=1 ") + env + " '" + exe +
                          "' --gtest_filter=SeriesIdentity.BlockLengthAndFinalDivisionChangeNothing 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  if (p == nullptr) return "";
  std::string lines;
  char buf[512];
  // The child's standard output also carries gtest's own progress lines, so only those with the
  // DIGEST prefix are kept.
  while (std::fgets(buf, sizeof buf, p) != nullptr)
    if (std::strncmp(buf, "DIGEST ", 7) == 0) lines += buf;
  pclose(p);
  return lines;
}

// In a child process (KR_SERIES_CHILD set) this prints the digests under the settings of its
// environment; in the parent it compares them with its own.
TEST(SeriesIdentity, BlockLengthAndFinalDivisionChangeNothing) {
  std::string here;
  // Computed before the roles part, so parent and child produce their text with identical code and
  // data.
  krtest::for_each_build([&](const std::string& b) { here += "DIGEST " + b + " " + digest(run_all(big_data(), 0)) + "\n"; });
  // The child must return here: going on would make it start children of its own, without end.
  if (std::getenv("KR_SERIES_CHILD") != nullptr) {
    std::fputs(here.c_str(), stdout);
    return;
  }
  for (const char* env : {"KR_IND_BT=16 KR_IND_FIN=0", "KR_IND_BT=2048 KR_IND_FIN=1", "KR_IND_BT=100 KR_IND_PF=1"}) {
    // The strings are compared whole, so the names and order of the builds have to match as well
    // as the digests.
    EXPECT_EQ(child_digests(env), here) << env;
  }
}

TEST(SeriesWide, VwapSessionVolumePassingTwoTo63) {
  // One session of 2^23 + 16 bars at the largest volume: the session volume passes 2^63.
  const int64_t nbar = (INT64_C(1) << 23) + 16;
  std::vector<int64_t> px(nbar, 123456), vol(nbar, (INT64_C(1) << 40) - 1);
  std::vector<double> out(nbar);
  const IndicatorShape sh = shape(1, nbar, 100);
  ASSERT_EQ(kr_indicators_vwap(&sh, px.data(), nullptr, nullptr, nullptr, vol.data(), nullptr, 0, out.data()), 0);
  // With a constant price the average is 123456 / 100 on every bar, whatever the volume, so a
  // wrapped volume sum would show at the last bar.
  EXPECT_EQ(out[nbar - 1], 1234.56);
  EXPECT_EQ(out[0], 1234.56);
}

// n / d rounded to the nearest double, ties to even, by binary long division (independent of the
// engine's quotient).
double reference_div(__int128 n, __int128 d) {
  // Moves the sign into the numerator so that the division works on magnitudes. The divisor must
  // not be zero.
  if (d < 0) {
    n = -n;
    d = -d;
  }
  const bool neg = n < 0;
  unsigned __int128 N = neg ? static_cast<unsigned __int128>(-n) : static_cast<unsigned __int128>(n);
  const unsigned __int128 D = static_cast<unsigned __int128>(d);
  // Besides giving +0.0, this is needed for termination: with N zero, q and r would stay zero and
  // the loop below would never reach 2^53.
  if (N == 0) return 0.0;
  unsigned __int128 q = N / D, r = N % D;
  int e = 0;
  // q: 53 bits and a guard bit, the rest in r and sticky.
  while (q < (static_cast<unsigned __int128>(1) << 53)) {
    // Brings down one more quotient bit while keeping N * 2^-e = q * D + r with r < D. For 1 / 3
    // the loop stops at e = -55 with q = (2^55 - 2) / 3 and remainder 2.
    r <<= 1;
    q <<= 1;
    if (r >= D) {
      r -= D;
      q |= 1;
    }
    --e;
  }
  bool sticky = r != 0;
  while (q >= (static_cast<unsigned __int128>(1) << 54)) {
    // A quotient that starts too long is cut to 54 bits, and any 1 bit shifted out is remembered
    // in sticky, so that a value just above a tie is not mistaken for one.
    sticky |= (q & 1) != 0;
    q >>= 1;
    ++e;
  }
  uint64_t m = static_cast<uint64_t>(q >> 1);
  const bool half = (q & 1) != 0;
  // Rounds up when above the halfway point, or at it with m odd. For 2^53 + 1 over 1, m is 2^52
  // with the guard bit set and nothing sticky; m is even, so the result is 2^53. For 2^53 + 3, m
  // is odd and the result is 2^53 + 4.
  if (half && (sticky || (m & 1))) ++m;
  // The exponent gains 1 for the guard bit dropped from q. A carry to m = 2^53 is still exact in a
  // double, and quotients of 128-bit integers are far above the subnormal range, so ldexp rounds
  // nothing further.
  const double v = std::ldexp(static_cast<double>(m), e + 1);
  return neg ? -v : v;
}

TEST(SeriesWide, VwapAtTheLimitsOverTheLongestWindow) {
  // Volumes near 2^40 and prices near 2^46 over 65536 bars: sums near 2^102, correctly rounded.
  const int64_t w = 65536, nbar = w + 300;
  std::vector<int64_t> px(nbar), vol(nbar);
  uint64_t r = 77;
  for (int64_t t = 0; t < nbar; ++t) {
    r = r * 6364136223846793005ULL + 1442695040888963407ULL;
    px[t] = (INT64_C(1) << 46) - 1 - static_cast<int64_t>((r >> 30) % 1000003);
    // Every third price is negated, so the running sum mixes signs instead of only growing.
    if (t % 3 == 0) px[t] = -px[t];
    vol[t] = (INT64_C(1) << 40) - 1 - static_cast<int64_t>((r >> 11) % 100000);
  }
  // A scale of 7 makes most quotients inexact, so the final rounding is put to the test.
  const IndicatorShape sh = shape(1, nbar, 7);
  krtest::for_each_build([&](const std::string& b) {
    std::vector<double> out(nbar);
    ASSERT_EQ(kr_indicators_vwap(&sh, px.data(), nullptr, nullptr, nullptr, vol.data(), nullptr, w, out.data()), 0);
    // The sums are exact 128-bit integers, so adding the newest bar and removing the one that
    // leaves the window builds up no error over the run.
    __int128 P = 0, V = 0;
    for (int64_t t = 0; t < nbar; ++t) {
      P += static_cast<__int128>(px[t]) * vol[t];
      V += vol[t];
      if (t >= w) {
        P -= static_cast<__int128>(px[t - w]) * vol[t - w];
        V -= vol[t - w];
      }
      if (t < w - 1) continue;
      // Prices are ticks, so the scale joins the divisor and the whole quotient is rounded once,
      // not once for V and again for 7.
      ASSERT_EQ(out[t], reference_div(P, 7 * V)) << b << " bar " << t;
    }
  });
}

TEST(SeriesWide, CorrelationOnTheWidePath) {
  // w = 65536 with tick differences of about 2^20: 128-bit window sums.
  const int64_t w = 65536, nbar = w + 200;
  std::vector<int64_t> x(nbar), y(nbar);
  uint64_t r = 3;
  for (int64_t t = 0; t < nbar; ++t) {
    r = r * 6364136223846793005ULL + 1442695040888963407ULL;
    y[t] = 1000000 + static_cast<int64_t>((r >> 33) % (INT64_C(1) << 20));
    // x is three times y plus noise of -7 to 65528, giving a slope near 3 and a correlation close
    // to 1 but clearly below it.
    x[t] = 3 * y[t] + static_cast<int64_t>((r >> 13) % 65536) - 7;
  }
  const IndicatorShape sh = shape(1, nbar, 1);
  krtest::for_each_build([&](const std::string& b) {
    std::vector<double> c(nbar), s(nbar);
    ASSERT_EQ(kr_indicators_correl(&sh, x.data(), y.data(), 0, w, c.data(), s.data()), 0);
    // Each reference is summed afresh over 65536 bars, so only four are checked: the first
    // complete window, two in between and the last bar.
    for (int64_t t : {w - 1, w + 50, w + 123, nbar - 1}) {
      __int128 Sx = 0, Sy = 0, Sxx = 0, Syy = 0, Sxy = 0;
      for (int64_t i = t - w + 1; i <= t; ++i) {
        // Subtracting the first bar changes neither correlation nor slope, and keeps the sums
        // small.
        const __int128 dx = x[i] - x[0], dy = y[i] - y[0];
        Sx += dx;
        Sy += dy;
        Sxx += dx * dx;
        Syy += dy * dy;
        Sxy += dx * dy;
      }
      // Each term is the usual covariance or variance times w squared, which avoids division; the
      // factor cancels in both quotients below.
      const __int128 C = w * Sxy - Sx * Sy, VX = w * Sxx - Sx * Sx, VY = w * Syy - Sy * Sy;
      ASSERT_EQ(s[t], reference_div(C, VY)) << b << " bar " << t;
      // VX * VY is near 2^140, beyond __int128, so this reference is formed in long double. It
      // carries rounding of its own, hence the tolerance of one ulp where the slope must match
      // exactly.
      const long double ref = static_cast<long double>(C) / std::sqrt(static_cast<long double>(VX) * static_cast<long double>(VY));
      ASSERT_LE(krtest::ulp_distance(c[t], static_cast<double>(ref)), 1u) << b << " bar " << t;
      ASSERT_LT(c[t], 1.0);
    }
  });
}

TEST(SeriesWide, DonchianBeyondTheBlockBoundsIsExact) {
  // Without the tick check (as the job runner allows), ticks near 2^60 and a scale of 2^52 take
  // the bar-by-bar path with exact quotients.
  const int64_t nbar = 400;
  std::vector<int64_t> h(nbar), l(nbar);
  uint64_t r = 9;
  for (int64_t t = 0; t < nbar; ++t) {
    r = r * 6364136223846793005ULL + 1442695040888963407ULL;
    h[t] = (INT64_C(1) << 60) + static_cast<int64_t>(r >> 8);
    // Subtracting 2^61 puts the lows near -2^60, so the extremes have opposite signs and the
    // middle line comes from heavy cancellation.
    l[t] = h[t] - static_cast<int64_t>((r >> 20) % (INT64_C(1) << 40)) - (INT64_C(1) << 61);
  }
  // A scale of 3 gives endless binary fractions. With 2^52 the division only shifts the exponent,
  // but ticks of about 61 bits still have to be rounded to 53.
  for (int64_t scale : {INT64_C(3), INT64_C(1) << 52}) {
    krtest::for_each_build([&](const std::string& b) {
      for (int32_t w : {1, 5, 64}) {
        std::vector<double> up(nbar), mid(nbar), dn(nbar);
        // Value-initialised, so the fields not set below are zero or null. Calling the runner
        // directly is what skips the export's tick check.
        krind::Job job{};
        job.kind = krind::kJobDonchian;
        job.nsym = 1;
        job.nbar = nbar;
        job.scale = scale;
        job.high = h.data();
        job.low = l.data();
        job.w[0] = w;
        job.out[0] = up.data();
        job.out[1] = mid.data();
        job.out[2] = dn.data();
        krind::run(job, 0);
        for (int64_t t = w - 1; t < nbar; ++t) {
          // The extremes are found again by a plain scan of the window, sharing nothing with the
          // engine's method. For w = 1 the inner loop does not run and the bar itself is the
          // answer.
          int64_t hh = h[t], ll = l[t];
          for (int64_t k = 1; k < w; ++k) {
            hh = h[t - k] > hh ? h[t - k] : hh;
            ll = l[t - k] < ll ? l[t - k] : ll;
          }
          ASSERT_EQ(up[t], reference_div(hh, scale)) << b << " w " << w << " bar " << t;
          ASSERT_EQ(dn[t], reference_div(ll, scale)) << b << " w " << w << " bar " << t;
          // The middle must be rounded once from the exact sum over twice the scale; averaging the
          // rounded upper and lower values could differ in the last bits.
          ASSERT_EQ(mid[t], reference_div(static_cast<__int128>(hh) + ll, 2 * static_cast<__int128>(scale)))
              << b << " w " << w << " bar " << t;
        }
      }
    });
  }
}

}  // namespace
