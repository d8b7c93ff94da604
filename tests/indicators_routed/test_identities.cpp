// Identities of the routed kernels, bit for bit: MACDEXT equals the MACD kernel, DEMA and TEMA of
// a ramp are the ramp, period swaps, mirror images, shifts and scales.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "common/bits.h"
#include "common/builds.h"
#include "indicators/kernels.h"
#include "routed_helpers.h"

namespace {

rtest::Call call(int32_t kind, int32_t w0, int32_t w1 = 0, int32_t w2 = 0, int64_t scale = 1) {
  rtest::Call c;
  c.kind = kind;
  c.w[0] = w0;
  c.w[1] = w1;
  c.w[2] = w2;
  c.scale = scale;
  return c;
}

void expect_same(const std::vector<double>& a, const std::vector<double>& b, const std::string& what) {
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(krtest::bits(a[i]), krtest::bits(b[i])) << what << " at " << i;
}

// The exported MACD's kernel (kind 8) on the same ticks, run through the job runner.
std::vector<std::vector<double>> macd_kernel_run(const rtest::Hlc& d, int64_t nsym, int32_t f, int32_t s, int32_t g,
                                                 int64_t scale) {
  const int64_t n = static_cast<int64_t>(d.close.size());
  std::vector<std::vector<double>> out(3, std::vector<double>(static_cast<size_t>(n), -1.0));
  int32_t flag = 0;
  krind::Job job{};
  job.kind = krind::kJobMacd;
  job.nsym = nsym;
  job.nbar = n / nsym;
  job.scale = scale;
  job.x = d.close.data();
  job.w[0] = f;
  job.w[1] = s;
  job.w[2] = g;
  for (int k = 0; k < 3; ++k) job.out[k] = out[static_cast<size_t>(k)].data();
  job.error = &flag;
  job.check_product = 1;
  job.product_window = std::max(f, s);
  krind::run(job, 0);
  EXPECT_EQ(flag, 0);
  return out;
}

TEST(Identities, MacdextEqualsTheMacdKernel) {
  ASSERT_NE(krind::scalar::macd_kernel, nullptr) << "the MACD kernel is not linked";
  // |tick| x max(fast, slow) < 2^53: the MACD kernel's plain seed sums are exact, as are the
  // double-double sums of the stages.
  rtest::Hlc d;
  const int64_t nsym = 7, nbar = 700;
  for (int64_t s = 0; s < nsym; ++s)
    rtest::append_walk(d, 900 + s, nbar, s == 3 ? (INT64_C(1) << 45) - 4000000 : 200000 + 1000 * s, s == 3 ? 5000 : 300, -1);
  const struct {
    int32_t f, s, g;
    int64_t scale;
  } periods[] = {{12, 26, 9, 100}, {26, 12, 9, 100}, {3, 7, 3, 1}, {1, 1, 1, 7}, {5, 5, 4, 3}, {30, 200, 17, 1000}, {2, 3, 1, 1}};
  krtest::for_each_build([&](const std::string& b) {
    for (const auto& p : periods) {
      const rtest::Result r = rtest::run(call(krind::kJobMacdext, p.f, p.s, p.g, p.scale), d, nsym);
      ASSERT_EQ(r.status, 0);
      const auto m = macd_kernel_run(d, nsym, p.f, p.s, p.g, p.scale);
      for (int k = 0; k < 3; ++k)
        expect_same(r.out[k], m[static_cast<size_t>(k)], b + " macdext (" + std::to_string(p.f) + "," + std::to_string(p.s) + "," +
                                                              std::to_string(p.g) + ") out " + std::to_string(k));
    }
  });
}

// A linear ramp: each EMA lags by a constant, and 2 E1 - E2, 3 E1 - 3 E2 + E3 undo the lag.
TEST(Identities, DemaAndTemaOfARamp) {
  struct Ramp {
    int64_t a, step;
    int32_t w;
    int64_t scale;
  } ramps[] = {{1000, 3, 10, 1}, {-500, 7, 2, 1}, {1000000, -11, 30, 100}, {(INT64_C(1) << 45) - 1000000, 1, 300, 1},
               {17, 2, 5, 7}};
  krtest::for_each_build([&](const std::string& b) {
    for (const Ramp& rp : ramps) {
      const int64_t nbar = 3 * rp.w + 40;
      std::vector<int64_t> x(static_cast<size_t>(nbar));
      for (int64_t t = 0; t < nbar; ++t) x[static_cast<size_t>(t)] = rp.a + rp.step * t;
      for (int32_t kind : {krind::kJobDema, krind::kJobTema}) {
        const int64_t first = (kind == krind::kJobDema ? 2 : 3) * (rp.w - 1);
        const rtest::Result r = rtest::run(call(kind, rp.w, 0, 0, rp.scale), rtest::closes(x), 1);
        for (int64_t t = 0; t < nbar; ++t) {
          const double v = r.out[0][static_cast<size_t>(t)];
          if (t < first) {
            ASSERT_TRUE(krtest::is_canonical_nan(v));
          } else {
            // The ramp divided by the scale, correctly rounded.
            ASSERT_EQ(krtest::bits(v), krtest::bits(static_cast<double>(x[static_cast<size_t>(t)]) / static_cast<double>(rp.scale)))
                << b << " kind " << kind << " w " << rp.w << " bar " << t;
          }
        }
      }
    }
  });
}

TEST(Identities, PeriodOrderDoesNotMatter) {
  const rtest::Hlc d = rtest::walk(31, 300, 40000, 250, -1);
  krtest::for_each_build([&](const std::string& b) {
    for (int32_t kind : {krind::kJobApo, krind::kJobPpo}) {
      expect_same(rtest::run(call(kind, 5, 17, 0, 100), d, 1).out[0], rtest::run(call(kind, 17, 5, 0, 100), d, 1).out[0],
                  b + " kind " + std::to_string(kind));
    }
    const rtest::Result a = rtest::run(call(krind::kJobMacdext, 26, 12, 9, 100), d, 1);
    const rtest::Result c = rtest::run(call(krind::kJobMacdext, 12, 26, 9, 100), d, 1);
    for (int k = 0; k < 3; ++k) expect_same(a.out[k], c.out[k], b + " macdext");
  });
}

// Mirror image h' = -l, l' = -h, c' = -c: the upward and downward movements trade places, true
// ranges stay, closes change sign. Rounding is symmetric, so the images agree to the bit.
TEST(Identities, MirrorImages) {
  rtest::Hlc d;
  for (int64_t s = 0; s < 5; ++s) rtest::append_walk(d, 70 + s, 400, s == 2 ? 0 : 60000, 300, 250);
  rtest::Hlc m;
  for (size_t i = 0; i < d.close.size(); ++i) {
    m.high.push_back(-d.low[i]);
    m.low.push_back(-d.high[i]);
    m.close.push_back(-d.close[i]);
  }
  auto negated = [](std::vector<double> v) {
    for (double& x : v) x = std::isnan(x) ? x : -x;
    return v;
  };
  // Negated values: the same bits, except that a zero may come out with either sign.
  auto expect_negated = [&](const std::vector<double>& a, const std::vector<double>& c, const std::string& what) {
    const std::vector<double> n = negated(a);
    ASSERT_EQ(n.size(), c.size());
    for (size_t i = 0; i < n.size(); ++i) {
      if (n[i] == 0.0 && c[i] == 0.0) continue;
      ASSERT_EQ(krtest::bits(n[i]), krtest::bits(c[i])) << what << " at " << i;
    }
  };
  krtest::for_each_build([&](const std::string& b) {
    for (int32_t w : {1, 2, 14}) {
      expect_same(rtest::run(call(46, w, 0, 0, 10), d, 5).out[0], rtest::run(call(47, w, 0, 0, 10), m, 5).out[0], b + " +DM/-DM");
      expect_same(rtest::run(call(47, w, 0, 0, 10), d, 5).out[0], rtest::run(call(46, w, 0, 0, 10), m, 5).out[0], b + " -DM/+DM");
      expect_same(rtest::run(call(48, w), d, 5).out[0], rtest::run(call(48, w), m, 5).out[0], b + " DX");
      expect_same(rtest::run(call(49, w), d, 5).out[0], rtest::run(call(49, w), m, 5).out[0], b + " ADXR");
      expect_negated(rtest::run(call(45, w), d, 5).out[0], rtest::run(call(45, w), m, 5).out[0], b + " NATR");
    }
    rtest::Call kc = call(55, 6, 9, 0, 100);
    kc.d[0] = 5;
    kc.d[1] = 4;
    const rtest::Result a = rtest::run(kc, d, 5), c = rtest::run(kc, m, 5);
    expect_negated(a.out[0], c.out[2], b + " KC upper/lower");
    expect_negated(a.out[1], c.out[1], b + " KC middle");
  });
}

// Kinds that see only tick differences ignore a common shift of the ticks; ratio kinds ignore the
// scale.
TEST(Identities, ShiftAndScale) {
  const rtest::Hlc d = rtest::walk(44, 500, 70000, 300, 200);
  rtest::Hlc s = d;
  const int64_t shift = 123456789;
  for (size_t i = 0; i < d.close.size(); ++i) s.high[i] += shift, s.low[i] += shift, s.close[i] += shift;
  krtest::for_each_build([&](const std::string& b) {
    for (const rtest::Call& c : {call(44, 14), call(46, 14, 0, 0, 100), call(47, 3, 0, 0, 100), call(48, 14), call(49, 9)})
      expect_same(rtest::run(c, d, 1).out[0], rtest::run(c, s, 1).out[0], b + " shift " + rtest::kind_name(c));
    for (const rtest::Call& c : {call(43, 5), call(44, 14), call(45, 14), call(48, 14), call(49, 9), call(51, 12, 26)}) {
      rtest::Call big = c;
      big.scale = INT64_C(1) << 31;
      expect_same(rtest::run(c, d, 1).out[0], rtest::run(big, d, 1).out[0], b + " scale " + rtest::kind_name(c));
    }
  });
}

}  // namespace

namespace {

// One job of the recurrence kinds over nsym series starting at series s0 of the data.
std::vector<std::vector<double>> recurrence_run(int32_t kind, const int32_t w[3], const rtest::Hlc& d, int64_t nbar,
                                                int64_t s0, int64_t nsym, int64_t scale) {
  std::vector<std::vector<double>> out(3, std::vector<double>(static_cast<size_t>(nsym * nbar), -1.0));
  int32_t flag = 0;
  krind::Job job{};
  job.kind = kind;
  job.nsym = nsym;
  job.nbar = nbar;
  job.scale = scale;
  job.x = d.close.data() + s0 * nbar;
  for (int k = 0; k < 3; ++k) job.w[k] = w[k];
  for (int k = 0; k < 3; ++k) job.out[k] = out[static_cast<size_t>(k)].data();
  job.error = &flag;
  krind::run(job, 0);
  EXPECT_EQ(flag, 0);
  return out;
}

}  // namespace

// The recurrence kernels step the slots of a tile together: a series gives the same bits beside
// any neighbours as alone (its tile then repeats it in every lane), through the seeds, the block
// edges and a partly filled last tile.
TEST(Identities, SeriesAloneEqualsSeriesInItsTile) {
  const int64_t nsym = 37, nbar = 2100;
  const rtest::Hlc d = rtest::mixed(nsym, nbar);
  const struct {
    int32_t kind, w[3];
    int64_t scale;
  } cases[] = {{krind::kJobEma, {30, 0, 0}, 100},      {krind::kJobEma, {1, 0, 0}, 1},
               {krind::kJobRsi, {14, 0, 0}, 100},      {krind::kJobRsi, {2, 0, 0}, 1},
               {krind::kJobMacd, {12, 26, 9}, 100},    {krind::kJobMacd, {3, 1030, 5}, 7},
               {krind::kJobDema, {30, 0, 0}, 100},     {krind::kJobTema, {30, 0, 0}, 100},
               {krind::kJobTema, {400, 0, 0}, 3},      {krind::kJobRma, {14, 0, 0}, 100}};
  krtest::for_each_build([&](const std::string& b) {
    for (const auto& c : cases) {
      const auto all = recurrence_run(c.kind, c.w, d, nbar, 0, nsym, c.scale);
      for (int64_t s = 0; s < nsym; s += 5) {
        const auto one = recurrence_run(c.kind, c.w, d, nbar, s, 1, c.scale);
        for (int k = 0; k < 3; ++k)
          for (int64_t t = 0; t < nbar; ++t)
            ASSERT_EQ(krtest::bits(all[k][static_cast<size_t>(s * nbar + t)]), krtest::bits(one[k][static_cast<size_t>(t)]))
                << b << " kind " << c.kind << " w " << c.w[0] << " series " << s << " out " << k << " bar " << t;
      }
    }
  });
}
