// The shortened double-double steps of the indicator kernels against the steps they stand for,
// bit for bit, in every build and against the plain-double steps: the product rounded once, the
// gain and loss averages' step and the RSI ratio, over states the recurrences reach (long rises,
// falls and flat stretches, ticks near 2^46, windows 1 to 65536) and the ratio's boundary where
// the first quotient leaves the normal range; and the shortened division by a double. Each table
// runs twice: every case filling a whole tile of slots (so a tile takes one path) and the cases
// side by side.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "indicators/dd.h"
#include "runtime/cpu.h"

#define KR_DD_STEP_PROBE(ns)                                                                                     \
  namespace krind::ns {                                                                                          \
  int probe_pack();                                                                                              \
  void probe_mul_round(const double* a_hi, const double* a_lo, const double* b_hi, const double* b_lo, int64_t n, \
                       double* fast, double* full);                                                             \
  void probe_wilder(double c1_hi, double c1_lo, double c2_hi, double c2_lo, const double* d, const double* g_hi, \
                    const double* g_lo, const double* l_hi, const double* l_lo, int64_t n, double* const fast[4], \
                    double* const full[4]);                                                                     \
  void probe_rsi_ratio(const double* g_hi, const double* g_lo, const double* l_hi, const double* l_lo, int64_t n, \
                       double* fast, double* full);                                                             \
  void probe_div_d_short(const double* x_hi, const double* x_lo, double d, int64_t n, double* const fast[2],      \
                         double* const full[2]);                                                                \
  }
KR_DD_STEP_PROBE(scalar)
KR_DD_STEP_PROBE(avx2)
KR_DD_STEP_PROBE(avx512)
KR_DD_STEP_PROBE(emu8)

namespace {

using krind::DoubleDouble;

struct Build {
  std::string name;
  int (*pack)();
  decltype(&krind::scalar::probe_mul_round) mul_round;
  decltype(&krind::scalar::probe_wilder) wilder;
  decltype(&krind::scalar::probe_rsi_ratio) ratio;
  decltype(&krind::scalar::probe_div_d_short) div_d_short;
};
#define KR_BUILD_OF(ns) \
  Build{#ns,                                                                                     \
        krind::ns::probe_pack,                                                                   \
        krind::ns::probe_mul_round,                                                              \
        krind::ns::probe_wilder,                                                                 \
        krind::ns::probe_rsi_ratio,                                                              \
        krind::ns::probe_div_d_short}

std::vector<Build> builds() {
  std::vector<Build> v{KR_BUILD_OF(scalar)};
  if (kr::cpu_features().avx2) v.push_back(KR_BUILD_OF(avx2));
  if (kr::cpu_features().avx512) v.push_back(KR_BUILD_OF(avx512));
  v.push_back(KR_BUILD_OF(emu8));
  return v;
}

constexpr int kMaxPack = 32;  // the widest tile: 4 slots of 8 lanes

uint64_t bits(double x) { return std::bit_cast<uint64_t>(x); }

// Plain-double forms of the kernels' steps, as written before any shortening.
DoubleDouble weight(double num, double den) { return krind::kdd_div(DoubleDouble{num, 0.0}, DoubleDouble{den, 0.0}); }
void wilder_full(const DoubleDouble& c1, const DoubleDouble& c2, double d, DoubleDouble& g, DoubleDouble& l) {
  const double gain = d > 0.0 ? d : 0.0, loss = d < 0.0 ? -d : 0.0;
  g = krind::kdd_add(krind::kdd_mul_d(c1, gain), krind::kdd_mul(c2, g));
  l = krind::kdd_add(krind::kdd_mul_d(c1, loss), krind::kdd_mul(c2, l));
}
double rsi_full(const DoubleDouble& g, const DoubleDouble& l) {
  DoubleDouble d = krind::kdd_add(g, l), num = krind::kdd_mul_d(g, 100.0);
  if (d.hi == 0.0) return 0.0;
  if (std::fabs(d.hi) < 0x1p-960) {
    d = {d.hi * 0x1p960, d.lo * 0x1p960};
    num = {num.hi * 0x1p960, num.lo * 0x1p960};
  }
  return krind::kdd_div_recip(num, d);
}

// Each value of v repeated kMaxPack times (layout 0) or v as it is, padded to a whole pack by its
// last value (layout 1).
std::vector<double> laid_out(const std::vector<double>& v, int layout) {
  std::vector<double> r;
  if (layout == 0) {
    for (double x : v) r.insert(r.end(), kMaxPack, x);
  } else {
    r = v;
    while (r.size() % kMaxPack != 0) r.push_back(v.back());
  }
  return r;
}

// A probe of four input columns, every build and both layouts: its shortened and its full
// result against the plain-double step, bit for bit.
using Probe = void (*)(const double*, const double*, const double*, const double*, int64_t, double*, double*);
void expect_probe(Probe Build::*probe, const std::vector<double> (&in)[4], const std::vector<double>& want) {
  for (int layout = 0; layout < 2; ++layout) {
    std::vector<double> x[4];
    for (int q = 0; q < 4; ++q) x[q] = laid_out(in[q], layout);
    const std::vector<double> W = laid_out(want, layout);
    const int64_t n = static_cast<int64_t>(W.size());
    for (const Build& b : builds()) {
      std::vector<double> fast(n), full(n);
      (b.*probe)(x[0].data(), x[1].data(), x[2].data(), x[3].data(), n, fast.data(), full.data());
      for (int64_t i = 0; i < n; ++i) {
        ASSERT_EQ(bits(full[i]), bits(W[i])) << b.name << " layout " << layout << " value " << i;
        ASSERT_EQ(bits(fast[i]), bits(W[i])) << b.name << " layout " << layout << " value " << i << ": " << x[0][i]
                                             << " + " << x[1][i] << ", " << x[2][i] << " + " << x[3][i];
      }
    }
  }
}

// A state of both averages and the next change.
struct WilderCase {
  DoubleDouble g, l;
  double d;
};

// Change sequences the averages meet: random walks, ticks near 2^46, flat stretches, and long
// one-way runs that let one average decay through the subnormal range to zero.
std::vector<std::vector<double>> change_runs() {
  std::mt19937_64 rng(36);
  std::vector<std::vector<double>> runs;
  auto walk = [&](int n, int64_t step) {
    std::vector<double> r;
    std::uniform_int_distribution<int64_t> u(-step, step);
    for (int i = 0; i < n; ++i) r.push_back(static_cast<double>(u(rng)));
    return r;
  };
  runs.push_back(walk(400, 3));
  runs.push_back(walk(400, 100000));
  const double big = 0x1p46 - 1;
  runs.push_back({big, -big, big, big, -big, -big, 0.0, big, -1.0, 1.0, -big});
  std::vector<double> fall(1, 5.0), rise(1, -5.0), flat(1, 7.0);
  for (int i = 0; i < 1300; ++i) fall.push_back(-1.0), rise.push_back(1.0);
  fall.push_back(1.0), rise.push_back(-1.0);
  for (int i = 0; i < 1200; ++i) flat.push_back(0.0);
  flat.push_back(3.0);
  runs.push_back(fall), runs.push_back(rise), runs.push_back(flat);
  return runs;
}

std::vector<WilderCase> wilder_cases(const DoubleDouble& c1, const DoubleDouble& c2) {
  std::vector<WilderCase> cases;
  const double big = 0x1p46 - 1;
  const double extra[] = {0.0, 1.0, -1.0, big, -big};
  for (const std::vector<double>& run : change_runs()) {
    DoubleDouble g{0.0, 0.0}, l{0.0, 0.0};
    for (double d : run) {
      cases.push_back({g, l, d});
      for (double e : extra) cases.push_back({g, l, e});
      wilder_full(c1, c2, d, g, l);
    }
  }
  for (double h : {0x1p-1074, 0x1p-1022, 1e-310, 1.0, big}) {
    for (double e : extra) {
      cases.push_back({{h, 0.0}, {h, 0.0}, e});
      cases.push_back({{h, 0.0}, {0.0, 0.0}, e});
      cases.push_back({{0.0, 0.0}, {h, 0.0}, e});
    }
  }
  return cases;
}

TEST(DdSteps, ProductRoundedOnce) {
  std::vector<DoubleDouble> as, bs;
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  for (double h : {1.0, 3.0, 0x1p46 - 1, 0x1p52 + 1, 1e-300, 0x1p-1022, 0x1.8p-1022, 0x1p-1074, 1e-310,
                   0x1.fffffffffffffp-1, 12345.678, 0x1p-1000}) {
    for (double s : {1.0, -1.0}) {
      as.push_back({s * h, 0.0});
      as.push_back({s * h, s * h * 0x1p-54});   // half an ulp below a power of two's neighbour
      as.push_back({s * h, -s * h * 0x1p-55});
      as.push_back({s * h, s * h * std::ldexp(unit(rng), -54)});
    }
  }
  as.push_back({0.0, 0.0});
  as.push_back({1.0, 0x1p-53});  // a tie that rounds to the even 1
  as.push_back({1.0, -0x1p-54});
  for (int64_t scale : {INT64_C(1), INT64_C(3), INT64_C(7), INT64_C(100), (INT64_C(1) << 31) - 1, INT64_C(1) << 52})
    bs.push_back(weight(1.0, static_cast<double>(scale)));
  for (int w : {1, 2, 14, 30, 65536}) {
    bs.push_back(weight(2.0, 1.0 + w));
    bs.push_back(weight(w - 1.0, 1.0 + w));
    bs.push_back(weight(w - 1.0, w));
  }
  std::vector<double> ah, al, bh, bl, want;
  for (const DoubleDouble& a : as)
    for (const DoubleDouble& b : bs) {
      ah.push_back(a.hi), al.push_back(a.lo), bh.push_back(b.hi), bl.push_back(b.lo);
      want.push_back(krind::kdd_round(krind::kdd_mul(a, b)));
    }
  expect_probe(&Build::mul_round, {ah, al, bh, bl}, want);
}

TEST(DdSteps, GainAndLossAverages) {
  for (int w : {1, 2, 14, 65536}) {
    const DoubleDouble c1 = weight(1.0, w), c2 = weight(w - 1.0, w);
    const std::vector<WilderCase> cases = wilder_cases(c1, c2);
    std::vector<double> d, gh, gl, lh, ll, want[4];
    for (const WilderCase& c : cases) {
      d.push_back(c.d), gh.push_back(c.g.hi), gl.push_back(c.g.lo), lh.push_back(c.l.hi), ll.push_back(c.l.lo);
      DoubleDouble g = c.g, l = c.l;
      wilder_full(c1, c2, c.d, g, l);
      want[0].push_back(g.hi), want[1].push_back(g.lo), want[2].push_back(l.hi), want[3].push_back(l.lo);
    }
    for (int layout = 0; layout < 2; ++layout) {
      const std::vector<double> D = laid_out(d, layout), Gh = laid_out(gh, layout), Gl = laid_out(gl, layout),
                                Lh = laid_out(lh, layout), Ll = laid_out(ll, layout);
      std::vector<double> W[4];
      for (int q = 0; q < 4; ++q) W[q] = laid_out(want[q], layout);
      const int64_t n = static_cast<int64_t>(D.size());
      for (const Build& b : builds()) {
        std::vector<double> fast[4], full[4];
        double* fp[4];
        double* up[4];
        for (int q = 0; q < 4; ++q) fast[q].resize(n), full[q].resize(n), fp[q] = fast[q].data(), up[q] = full[q].data();
        b.wilder(c1.hi, c1.lo, c2.hi, c2.lo, D.data(), Gh.data(), Gl.data(), Lh.data(), Ll.data(), n, fp, up);
        for (int64_t i = 0; i < n; ++i)
          for (int q = 0; q < 4; ++q) {
            ASSERT_EQ(bits(full[q][i]), bits(W[q][i])) << b.name << " w " << w << " layout " << layout << " value " << i;
            ASSERT_EQ(bits(fast[q][i]), bits(W[q][i])) << b.name << " w " << w << " layout " << layout << " value " << i
                                                       << " part " << q << ": d " << D[i] << " g " << Gh[i] << " l "
                                                       << Lh[i];
          }
      }
    }
  }
}

TEST(DdSteps, RsiRatio) {
  std::vector<DoubleDouble> gs, ls;
  for (int w : {1, 2, 14, 65536}) {
    const DoubleDouble c1 = weight(1.0, w), c2 = weight(w - 1.0, w);
    for (const WilderCase& c : wilder_cases(c1, c2)) gs.push_back(c.g), ls.push_back(c.l);
  }
  // The first quotient RN(RN(1 / d.hi) * 100 G.hi) on both sides of 2^-1022.
  int below = 0, above = 0;
  for (int j = -40; j <= 40; ++j) {
    const double g = 0x1p-1022 * 0x1p40 / 100.0 * (1.0 + j * 0x1p-12);
    const DoubleDouble G{g, 0.0}, L{0x1p40, 0.0};
    gs.push_back(G), ls.push_back(L);
    const DoubleDouble d = krind::kdd_add(G, L);
    const double q1 = (1.0 / d.hi) * krind::kdd_mul_d(G, 100.0).hi;
    (q1 < 0x1p-1022 ? below : above) += 1;
  }
  EXPECT_GT(below, 10);
  EXPECT_GT(above, 10);
  for (double h : {0.0, 0x1p-1074, 0x1p-961, 0x1p-960, 1e-300, 1.0})
    for (double k : {0.0, 0x1p-1074, 0x1p-961, 1.0, 0x1p46}) gs.push_back({h, 0.0}), ls.push_back({k, 0.0});
  std::vector<double> gh, gl, lh, ll, want;
  for (size_t i = 0; i < gs.size(); ++i) {
    gh.push_back(gs[i].hi), gl.push_back(gs[i].lo), lh.push_back(ls[i].hi), ll.push_back(ls[i].lo);
    want.push_back(rsi_full(gs[i], ls[i]));
  }
  expect_probe(&Build::ratio, {gh, gl, lh, ll}, want);
}

// Normalised pairs: a value and a fraction of its last place, as the averages' steps leave them.
std::vector<krind::DoubleDouble> middle_line_pairs() {
  std::vector<krind::DoubleDouble> v;
  auto add = [&](double a, double b) { v.push_back(krind::fast_two_sum(a, b)); };
  std::mt19937_64 rng(55);
  std::uniform_real_distribution<double> frac(-0.5, 0.5);
  const double top = 3 * (0x1p46 - 1);
  for (double m : {1.0, 3.0, 299999.0, 0x1p46, top, 1e-3, 0x1p-1000, 0x1p-1060, 0x1p-1074}) {
    add(m, 0.0), add(-m, 0.0);
    for (int k = 0; k < 40; ++k) {
      const double a = m * (1.0 + frac(rng)), ulp = std::bit_cast<double>(std::bit_cast<uint64_t>(a) + 1) - a;
      add(a, ulp * frac(rng)), add(-a, -ulp * frac(rng));
    }
  }
  add(0.0, 0.0), add(-0.0, 0.0), add(-0.0, -0.0);
  // An EMA of whole sums in steps of 2/21 and 19/21, as the middle line runs.
  krind::DoubleDouble e{3e5, 0.0};
  const krind::DoubleDouble alpha = krind::dd_div(krind::DoubleDouble{2.0, 0.0}, krind::DoubleDouble{21.0, 0.0});
  const krind::DoubleDouble beta = krind::dd_div(krind::DoubleDouble{19.0, 0.0}, krind::DoubleDouble{21.0, 0.0});
  std::uniform_int_distribution<int64_t> tick(-(INT64_C(3) << 46) + 3, (INT64_C(3) << 46) - 3);
  for (int k = 0; k < 300; ++k) {
    const double x = k % 50 < 25 ? 3e5 + static_cast<double>(k % 7) : static_cast<double>(tick(rng));
    e = krind::dd_add(krind::dd_mul(beta, e), krind::dd_mul(alpha, krind::DoubleDouble{x, 0.0}));
    v.push_back(e);
  }
  return v;
}

// The division of the Keltner middle line by 3 (and other doubles) through dd_div_d_short: over
// the averages the kernel meets (whole and fractional tick sums up to 3 x 2^46, both signs,
// zeros) and beyond (pairs fading through the subnormals).
TEST(DdSteps, DivisionByADoubleShortened) {
  const std::vector<krind::DoubleDouble> p = middle_line_pairs();
  const int64_t n = (static_cast<int64_t>(p.size()) + 7) / 8 * 8;
  std::vector<double> hi(n), lo(n);
  for (int64_t i = 0; i < n; ++i) {
    const krind::DoubleDouble x = p[static_cast<size_t>(i < static_cast<int64_t>(p.size()) ? i : 0)];
    hi[i] = x.hi, lo[i] = x.lo;
  }
  for (double d : {3.0, 1.0, 7.0, -3.0, 0x1p46 - 1}) {
    for (const Build& b : builds()) {
      std::vector<double> f[2] = {std::vector<double>(n), std::vector<double>(n)};
      std::vector<double> g[2] = {std::vector<double>(n), std::vector<double>(n)};
      double* const fast[2] = {f[0].data(), f[1].data()};
      double* const full[2] = {g[0].data(), g[1].data()};
      b.div_d_short(hi.data(), lo.data(), d, n, fast, full);
      for (int64_t i = 0; i < n; ++i) {
        const krind::DoubleDouble want = krind::dd_div_d(krind::DoubleDouble{hi[i], lo[i]}, d);
        SCOPED_TRACE(b.name + " d " + std::to_string(d) + " value " + std::to_string(i));
        ASSERT_EQ(bits(g[0][i]), bits(want.hi));
        ASSERT_EQ(bits(g[1][i]), bits(want.lo));
        ASSERT_EQ(bits(f[0][i]), bits(want.hi)) << hi[i] << " + " << lo[i];
        ASSERT_EQ(bits(f[1][i]), bits(want.lo)) << hi[i] << " + " << lo[i];
      }
    }
  }
}

}  // namespace
