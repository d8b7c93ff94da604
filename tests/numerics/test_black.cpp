// The special functions and the normalised Black function against mpmath values
// (black_blocks.txt, made by tools/black_fixtures.py), per option (fused family) and per lane
// (both families) in every build.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "common/bits.h"
#include "common/builds.h"
#include "numerics/black.h"
#include "numerics/black_batch.h"

namespace {

namespace kb = kr::black;
using krtest::bits;

struct Rec {
  std::vector<double> in, out;
};
using Fixture = std::map<std::string, std::vector<Rec>>;

// Parsed once, on the first call, and shared by the tests through the static local; callers get a
// reference to read from.
const Fixture& fixture() {
  static const Fixture data = [] {
    Fixture m;
    std::ifstream f(KR_SOURCE_DIR "/tests/numerics/black_blocks.txt");
    // How many leading numbers on a line are inputs; the rest are the expected outputs. An
    // "implied" line starts with x and the price, followed by the true total volatility and the
    // three boundary prices.
    const std::map<std::string, size_t> nin{{"erf", 1},   {"erfcx", 1}, {"expm1", 1}, {"invnorm", 1},
                                            {"omerfcx", 1}, {"alpha", 1}, {"vega", 2},  {"black", 2},
                                            {"lower", 1}, {"upper", 1}, {"implied", 2}};
    std::string line;
    while (std::getline(f, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream is(line);
      std::string name, tok;
      is >> name;
      std::vector<double> v;
      while (is >> tok) v.push_back(std::strtod(tok.c_str(), nullptr));
      // A section name absent from the table throws here, so a new section needs its input count
      // added first.
      const size_t k = nin.at(name);
      m[name].push_back({std::vector<double>(v.begin(), v.begin() + k), std::vector<double>(v.begin() + k, v.end())});
    }
    return m;
  }();
  return data;
}

// Relative error with the awkward cases taken out. Equality is tested first so that equal zeros or
// equal infinities give 0 instead of NaN. When zero is wanted there is nothing to divide by, so a
// result under 1e-300 in size passes as 0 and anything else counts as an error of 1. A NaN result
// stays NaN, which fails the callers' less-or-equal checks.
double rel(double got, double want) {
  if (got == want) return 0.0;
  if (want == 0.0) return std::fabs(got) < 1e-300 ? 0.0 : 1.0;
  return std::fabs(got / want - 1.0);
}

// 2^-52, the gap between 1 and the next double; most tolerances below are multiples of it.
constexpr double kEps = 2.220446049250313e-16;

// Relative error bound of a value that holds e^(-(h^2 + t^2)/2): the exponent's own rounding
// scales with its size.
double exp_cond(double x, double s) {
  // For x = -2 and s = 1, h is -2 and t is 0.5, so the factor is 2 + 4 + 0.25 = 6.25 and the vega
  // tolerance becomes 12.5 eps.
  const double h = x / s, t = 0.5 * s;
  return 2.0 + h * h + t * t;
}

// One function of the fixture: the per-option routine, its batch name and the error bound.
struct Case {
  // Also the key of the fixture section, looked up with at(), so it must match a section name
  // exactly.
  const char* name;
  kr::BlackFn fn;
  std::function<double(const Rec&)> scalar;
  // Takes the whole record because a bound may depend on the inputs, as the one for vega does.
  std::function<double(const Rec&)> tol;
};

// Holds the functions with a single expected output. The "black" section has three outputs and
// "implied" has four, so each has a test of its own.
const std::vector<Case>& one_value_cases() {
  static const std::vector<Case> cases = {
      {"erf", kr::BlackFn::erf, [](const Rec& r) { return kb::erf_rational(r.in[0]); }, [](const Rec&) { return 4 * kEps; }},
      {"erfcx", kr::BlackFn::erfcx, [](const Rec& r) { return kb::erfcx_rational(r.in[0]); },
       [](const Rec&) { return 4 * kEps; }},
      {"expm1", kr::BlackFn::expm1, [](const Rec& r) { return kb::expm1_poly(r.in[0]); }, [](const Rec&) { return 3 * kEps; }},
      {"invnorm", kr::BlackFn::invnorm, [](const Rec& r) { return kb::inverse_normal_rational(r.in[0]); },
       [](const Rec&) { return 1.2e-9; }},
      {"omerfcx", kr::BlackFn::omerfcx, [](const Rec& r) { return kb::one_minus_erfcx_small(r.in[0]); },
       [](const Rec&) { return 3 * kEps; }},
      {"alpha", kr::BlackFn::alpha, [](const Rec& r) { return kb::small_t_alpha(r.in[0]); }, [](const Rec&) { return 1e-15; }},
      {"vega", kr::BlackFn::vega, [](const Rec& r) { return kb::vega_normalised(r.in[0], r.in[1]); },
       [](const Rec& r) { return 2 * kEps * exp_cond(r.in[0], r.in[1]); }},
      {"lower", kr::BlackFn::lower,
       [](const Rec& r) { return kb::impl::lower_boundary_ratio<kb::FusedScalarOps>(r.in[0]); },
       [](const Rec&) { return 2e-14; }},
      {"upper", kr::BlackFn::upper,
       [](const Rec& r) { return kb::impl::upper_boundary_ratio<kb::FusedScalarOps>(r.in[0]); },
       [](const Rec&) { return 2e-14; }},
  };
  return cases;
}

// Inputs of a fixture section as columns.
std::vector<std::vector<double>> columns(const std::vector<Rec>& recs, size_t k) {
  // c[j][i] is input j of record i, since black_batch wants each input as its own contiguous
  // array.
  std::vector<std::vector<double>> c(k, std::vector<double>(recs.size()));
  for (size_t i = 0; i < recs.size(); ++i)
    for (size_t j = 0; j < k; ++j) c[j][i] = recs[i].in[j];
  return c;
}

}  // namespace

TEST(BlackBlocks, PrintedValues) {
  EXPECT_EQ(kb::exp_poly(709.78), 1.7928227943945155e308);
  // Beyond the top of the range the result stays at the value for 709.78 and does not become
  // infinite.
  EXPECT_EQ(kb::exp_poly(1e300), 1.7928227943945155e308);
  EXPECT_EQ(kb::exp_poly(-745.2), 0.0);
  EXPECT_EQ(kb::exp_poly(-1e300), 0.0);
  // The smallest positive subnormal. Together with the check at -745.2 this brackets the point
  // where the result drops to zero.
  EXPECT_EQ(kb::exp_poly(-745.0), 4.9406564584124654e-324);
  EXPECT_EQ(kb::exp_poly(1.0), 2.718281828459045);
  // Both arguments here are subnormal, so the logarithm must handle exponents below the normal
  // range.
  EXPECT_EQ(kb::log_poly(1e-310), -713.8013788281542);
  EXPECT_EQ(kb::log_poly(4.9406564584124654e-324), -744.4400719213812);
  EXPECT_EQ(kb::inverse_normal_rational(0.5), 0.0);
  // The central form at 0.02425 and the tail form just below it agree to about 2e-9.
  const double c = kb::inverse_normal_rational(0.02425), t = kb::inverse_normal_rational(std::nextafter(0.02425, 0.0));
  EXPECT_LT(std::fabs(c / t - 1.0), 3e-9);
  // The two values must differ, which shows that the step across 0.02425 really changes formula.
  EXPECT_NE(c, t);
  // Far from the money the price underflows while b/nu stays near (t/omega) 2.
  const kb::BlackNormalised bn = kb::black_normalised(-700.0, 1.0, kb::exp_poly(-350.0));
  EXPECT_EQ(bn.b, 0.0);
  // With h = 700 and t = 0.5 the expected ratio is 1 / (490000 - 0.25), about 2.041e-6, which lies
  // inside the bracket checked next.
  EXPECT_NEAR(bn.b_over_vega, 2.0 * 0.5 / (700.0 * 700.0 - 0.25), 1e-3 * bn.b_over_vega);
  EXPECT_GT(bn.b_over_vega, 2.04e-6);
  EXPECT_LT(bn.b_over_vega, 2.05e-6);
}

// Every function against mpmath, per option; then the lane versions in every build: the fused
// family with the per-option bits, the plain family with one set of bits for all builds and
// within the same bounds (twice, for its two-ulp exponential).
TEST(BlackBlocks, SpecialFunctionsMatchMpmath) {
  const Fixture& fx = fixture();
  for (const Case& c : one_value_cases()) {
    const std::vector<Rec>& recs = fx.at(c.name);
    // Keeps a short or truncated section from passing with hardly any comparisons made.
    ASSERT_GT(recs.size(), 100u) << c.name;
    for (const Rec& r : recs) {
      const double got = c.scalar(r);
      EXPECT_LE(rel(got, r.out[0]), c.tol(r)) << c.name << " at " << r.in[0] << " got " << got << " want " << r.out[0];
    }
    const size_t n = recs.size();
    const auto cols = columns(recs, recs[0].in.size());
    // One-input functions pass a null second column.
    const double* b = cols.size() > 1 ? cols[1].data() : nullptr;
    std::vector<double> plain_ref;
    krtest::for_each_build([&](const std::string& build) {
      std::vector<double> fused(n), plain(n);
      ASSERT_TRUE(kr::black_batch(build.c_str(), true, c.fn, cols[0].data(), b, nullptr, fused.data(), n));
      ASSERT_TRUE(kr::black_batch(build.c_str(), false, c.fn, cols[0].data(), b, nullptr, plain.data(), n));
      // The first build visited supplies the reference bits, so its own comparison is trivial and
      // the later builds are the ones held to it.
      if (plain_ref.empty()) plain_ref = plain;
      for (size_t i = 0; i < n; ++i) {
        // A failed ASSERT returns from the lambda only, which ends the checks for this build and
        // function and not the whole test.
        ASSERT_EQ(bits(fused[i]), bits(c.scalar(recs[i]))) << c.name << " " << build << " at " << recs[i].in[0];
        ASSERT_EQ(bits(plain[i]), bits(plain_ref[i])) << c.name << " " << build << " at " << recs[i].in[0];
        EXPECT_LE(rel(plain[i], recs[i].out[0]), 2 * c.tol(recs[i])) << c.name << " plain at " << recs[i].in[0];
      }
    });
  }
}

TEST(BlackBlocks, NormalisedBlackMatchesMpmath) {
  const std::vector<Rec>& recs = fixture().at("black");
  const size_t n = recs.size();
  std::vector<double> x(n), s(n), bmax(n);
  // Largest error seen for b, b/nu and b_max - b, each already divided by its condition factor. It
  // gathers the per-option and the plain results and feeds only the recorded property.
  double worst[3] = {0, 0, 0};
  for (size_t i = 0; i < n; ++i) {
    x[i] = recs[i].in[0];
    s[i] = recs[i].in[1];
    // The upper limit of the normalised price, e^(x/2), which the routine takes as an argument.
    bmax[i] = kb::exp_poly(0.5 * x[i]);
  }
  // b and b/nu carry e^(-(h^2+t^2)/2) (through nu in the asymptotic and small-t regimes);
  // b_max - b is near b_max where that factor is small.
  auto check = [&](size_t i, double b, double bov, double bmb, double scale, const std::string& what) {
    const Rec& r = recs[i];
    const double cond = exp_cond(x[i], s[i]);
    // Dividing the error by the condition factor lets one fixed bound serve all inputs. With a
    // factor of 6.25, the limit of 4 eps allows a raw relative error of 25 eps, or 50 eps at scale
    // 2.
    const double e[3] = {rel(b, r.out[0]) / cond, rel(bov, r.out[1]) / cond, rel(bmb, r.out[2]) / cond};
    for (int k = 0; k < 3; ++k) worst[k] = std::max(worst[k], e[k]);
    EXPECT_LE(e[0], scale * 4 * kEps) << what << " b at x=" << x[i] << " s=" << s[i];
    EXPECT_LE(e[1], scale * 4 * kEps) << what << " b/nu at x=" << x[i] << " s=" << s[i];
    EXPECT_LE(e[2], scale * 4 * kEps) << what << " b_max-b at x=" << x[i] << " s=" << s[i];
  };
  for (size_t i = 0; i < n; ++i) {
    const kb::BlackNormalised bn = kb::black_normalised(x[i], s[i], bmax[i]);
    check(i, bn.b, bn.b_over_vega, bn.bmax_minus_b, 1, "fused");
  }
  std::vector<double> plain_ref;
  krtest::for_each_build([&](const std::string& build) {
    // Three columns of n values end to end: b at i, b/nu at n + i and b_max - b at 2n + i.
    std::vector<double> fused(3 * n), plain(3 * n);
    ASSERT_TRUE(kr::black_batch(build.c_str(), true, kr::BlackFn::black, x.data(), s.data(), bmax.data(), fused.data(), n));
    ASSERT_TRUE(kr::black_batch(build.c_str(), false, kr::BlackFn::black, x.data(), s.data(), bmax.data(), plain.data(), n));
    if (plain_ref.empty()) plain_ref = plain;
    for (size_t i = 0; i < n; ++i) {
      const kb::BlackNormalised bn = kb::black_normalised(x[i], s[i], bmax[i]);
      ASSERT_EQ(bits(fused[i]), bits(bn.b)) << build;
      ASSERT_EQ(bits(fused[n + i]), bits(bn.b_over_vega)) << build;
      ASSERT_EQ(bits(fused[2 * n + i]), bits(bn.bmax_minus_b)) << build;
      for (int k = 0; k < 3; ++k) ASSERT_EQ(bits(plain[k * n + i]), bits(plain_ref[k * n + i])) << build;
      // Only the plain family needs the accuracy check here, because the fused values were just
      // shown to equal the per-option bits checked earlier.
      check(i, plain[i], plain[n + i], plain[2 * n + i], 2, "plain " + build);
    }
  });
  char buf[96];
  std::snprintf(buf, sizeof buf, "%.3g %.3g %.3g (units of eps)", worst[0] / kEps, worst[1] / kEps, worst[2] / kEps);
  RecordProperty("worst_relative_error_over_condition", buf);
}

// The guess lands on the branch that the true boundary prices give and near the true total
// volatility, the same in every build.
TEST(BlackBlocks, InitialGuessBranchesAndAccuracy) {
  const std::vector<Rec>& recs = fixture().at("implied");
  int seen[4] = {0, 0, 0, 0};
  for (const Rec& r : recs) {
    const double x = r.in[0], beta = r.in[1], s_true = r.out[0];
    const double bl = r.out[1], bc = r.out[2], bh = r.out[3];
    const double bmax = kb::exp_poly(0.5 * x);
    const kb::LbrGuess g = kb::lbr_initial_guess(x, beta, bmax, bmax - beta);
    EXPECT_LE(rel(g.b_l, bl), 2e-14) << x;
    EXPECT_LE(rel(g.b_c, bc), 4 * kEps) << x;
    EXPECT_LE(rel(g.b_h, bh), 2e-14) << x;
    // The three boundary prices cut the range into four branches. With boundaries 0.1, 0.2 and
    // 0.3, a price of 0.15 gives 1 and 0.35 gives 3. A price equal to b_l falls in 1, and one
    // equal to b_c or b_h falls in 2.
    const int want = beta < bc ? (beta < bl ? 0 : 1) : (beta > bh ? 3 : 2);
    EXPECT_EQ(g.branch, want) << "x=" << x << " beta=" << beta;
    ++seen[g.branch];
    // The guess need only come within 10 percent of the true total volatility, far looser than the
    // bounds on the boundary prices.
    EXPECT_LE(rel(g.s0, s_true), 0.1) << "x=" << x << " beta=" << beta << " branch " << g.branch;
  }
  // Shows that the fixture reaches each branch more than five times, so none goes untested.
  for (int k = 0; k < 4; ++k) EXPECT_GT(seen[k], 5) << "branch " << k;

  const size_t n = recs.size();
  const auto cols = columns(recs, 2);
  std::vector<double> bmax(n);
  for (size_t i = 0; i < n; ++i) bmax[i] = kb::exp_poly(0.5 * cols[0][i]);
  krtest::for_each_build([&](const std::string& build) {
    // The guess fills five columns of n; only the first two, the starting value and the branch,
    // are compared here.
    std::vector<double> out(5 * n);
    ASSERT_TRUE(kr::black_batch(build.c_str(), true, kr::BlackFn::guess, cols[0].data(), cols[1].data(), bmax.data(), out.data(), n));
    for (size_t i = 0; i < n; ++i) {
      const kb::LbrGuess g = kb::lbr_initial_guess(cols[0][i], cols[1][i], bmax[i], bmax[i] - cols[1][i]);
      ASSERT_EQ(bits(out[i]), bits(g.s0)) << build << " " << i;
      // The branch comes back as a double, so it is compared by value and not by bits.
      ASSERT_EQ(out[n + i], g.branch) << build << " " << i;
    }
  });
}
