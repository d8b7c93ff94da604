// European jet Greeks and the European named set: printed values, the mpmath fixture, identities
// on the coefficients, invalid options, refusals, certificates.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "common/bits.h"
#include "common/builds.h"
#include "common/certificates.h"
#include "greeks_util.h"

namespace {

using Mono = std::array<int32_t, 6>;
constexpr double kNan = __builtin_nan("");

gt::Batch one(double S, double K, double T, double r, double q, double sigma, int kind) {
  gt::Batch b;
  b.add(S, K, T, r, q, sigma, kind);
  return b;
}

// Coefficients are ordered by degree, then by the variables S, sigma, T, r, q, K. A first-order
// row in six variables is the value followed by six first derivatives; the T entry is the plain
// derivative, not the negated theta of the named set.
TEST(GreeksEuropean, PrintedRows) {
  const gt::Batch call = one(100, 95, 0.5, 0.03, 0.01, 0.25, 0);
  std::vector<double> row = gt::european(call, 6, 1);
  const double want[7] = {10.161028, 0.664928, 25.5336, 7.40843, 28.1659, -33.2464, -0.592966};
  const double tol[7] = {5e-7, 5e-7, 5e-5, 5e-6, 5e-5, 5e-5, 5e-7};
  for (int k = 0; k < 7; ++k) EXPECT_NEAR(row[static_cast<size_t>(k)], want[k], tol[k]) << k;
  std::vector<double> row2 = gt::european(call, 6, 2);
  for (int k = 0; k < 7; ++k) EXPECT_BITEQ(row2[static_cast<size_t>(k)], row[static_cast<size_t>(k)]);
  // Index 7 is the first second-order coefficient, after the value and six first derivatives, and
  // holds the second derivative in S.
  EXPECT_NEAR(row2[7], 0.0204269, 5e-8);

  std::vector<double> put = gt::european(one(100, 95, 0.5, 0.03, 0.01, 0.25, 1), 6, 1);
  EXPECT_NEAR(put[0], 4.245414, 5e-7);
  EXPECT_NEAR(put[1], -0.330085, 5e-7);
  // Put-call parity as a check that needs no printed digits: 99.501248 - 93.585634 = 5.915614,
  // which is also 10.161028 - 4.245414.
  EXPECT_NEAR(row[0] - put[0], 100 * std::exp(-0.01 * 0.5) - 95 * std::exp(-0.03 * 0.5), 1e-12);

  std::vector<double> dig = gt::european(one(100, 95, 0.5, 0.03, 0.01, 0.25, 2), 2, 1);
  ASSERT_EQ(dig.size(), 3u);
  // The digital call is worth minus the strike derivative of the plain call, so this is the last
  // entry of the call row, -0.592966, with its sign changed.
  EXPECT_NEAR(dig[0], 0.592966, 5e-7);
  EXPECT_NEAR(dig[1], 0.0215020, 5e-8);
  EXPECT_NEAR(dig[2], -0.661558, 5e-7);

  // Order 0 gives the value alone; nvars 1, order 1 gives (value, delta).
  for (int nv = 1; nv <= 6; ++nv) EXPECT_BITEQ(gt::european(call, nv, 0)[0], gt::european(call, nv, 2)[0]);
  std::vector<double> s1 = gt::european(call, 1, 1);
  ASSERT_EQ(s1.size(), 2u);
  EXPECT_NEAR(s1[1], 0.664928, 5e-7);
}

// One option of the fixture with its reference derivatives, keyed by the exponents of S, sigma, T,
// r, q, K.
struct FixtureOption {
  int kind;
  double S, K, T, r, q, sigma;
  std::map<Mono, double> d;
};

// An option line gives kind, S, K, T, r, q, sigma; each later non-empty line gives six exponents
// and a value for the most recent option. An option line must therefore come first, because
// v.back() needs an element. A file that cannot be opened yields an empty list, which the size
// check in the test catches.
std::vector<FixtureOption> read_fixture() {
  std::ifstream in(KR_SOURCE_DIR "/tests/greeks/jet_fixture.txt");
  std::vector<FixtureOption> v;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    if (line.rfind("option", 0) == 0) {
      std::string w;
      FixtureOption o{};
      ls >> w >> o.kind >> o.S >> o.K >> o.T >> o.r >> o.q >> o.sigma;
      v.push_back(o);
    } else if (!line.empty()) {
      Mono e;
      for (int32_t& x : e) ls >> x;
      std::string val;
      ls >> val;
      v.back().d[e] = std::strtod(val.c_str(), nullptr);
    }
  }
  return v;
}

// Every coefficient to order 8 in six variables, and in fewer variables, against the mpmath
// derivatives. Bounds as measured (with margin): relative 1e-12 up to order 3; above, 1e-9
// relative to the value itself and 1e-12 relative to the largest derivative of that order.
TEST(GreeksEuropean, MpmathFixtureToOrderEight) {
  const std::vector<FixtureOption> fx = read_fixture();
  ASSERT_EQ(fx.size(), 3u);
  for (const FixtureOption& o : fx) {
    // 3003 is binomial(14, 6), the number of exponent lists of degree at most 8 in six variables.
    // A missing or repeated line in the fixture would leave the map smaller.
    ASSERT_EQ(o.d.size(), 3003u);
    std::map<int, double> largest;
    for (const auto& [e, v] : o.d) {
      int deg = 0;
      for (int32_t x : e) deg += x;
      // The largest absolute derivative of each degree serves as the scale for the second bound on
      // high orders, where single values can be small beside others of the same degree.
      largest[deg] = std::max(largest[deg], std::fabs(v));
    }
    const gt::Batch b = one(o.S, o.K, o.T, o.r, o.q, o.sigma, o.kind);
    for (int nv : {6, 5, 3, 1}) {
      const std::vector<double> got = gt::european(b, nv, 8);
      for (int64_t k = 0; k < kr_greeks_ncoef(nv, 8); ++k) {
        // The helper zeroes the six exponents first, so with fewer variables the unused ones stay
        // 0 and the list is still a key of the six-variable map. One fixture thus serves 6, 5, 3
        // and 1 variables.
        const Mono e = gt::monomial(nv, 8, k);
        int deg = 0;
        for (int32_t x : e) deg += x;
        const double want = o.d.at(e);
        const double err = std::fabs(got[static_cast<size_t>(k)] - want);
        if (deg <= 3) {
          EXPECT_LE(err, 1e-12 * std::fabs(want)) << o.kind << " nvars " << nv << " k " << k;
        } else {
          EXPECT_LE(err, 1e-9 * std::fabs(want)) << o.kind << " nvars " << nv << " k " << k;
          EXPECT_LE(err, 1e-12 * largest[deg]) << o.kind << " nvars " << nv << " k " << k;
        }
      }
    }
  }
}

// Truncating at a lower order leaves the lower coefficients' bits unchanged.
TEST(GreeksEuropean, LowerOrdersAreBitPrefixes) {
  gt::Batch b;
  b.add(100, 95, 0.5, 0.03, 0.01, 0.25, 0);
  b.add(80, 100, 1.5, 0.05, 0.02, 0.35, 1);
  b.add(105, 100, 0.25, 0.01, 0.03, 0.2, 2);
  for (int nv = 1; nv <= 6; ++nv) {
    const std::vector<double> top = gt::european(b, nv, 8);
    const int64_t ntop = kr_greeks_ncoef(nv, 8);
    for (int o = 0; o < 8; ++o) {
      const std::vector<double> low = gt::european(b, nv, o);
      // The row length changes with the order, so only positions within a row can be compared. In
      // six variables the second option starts at 7 for order 1 but at 3003 for order 8.
      const int64_t nc = kr_greeks_ncoef(nv, o);
      for (int64_t i = 0; i < b.n(); ++i)
        for (int64_t k = 0; k < nc; ++k)
          ASSERT_EQ(krtest::bits(low[static_cast<size_t>(i * nc + k)]), krtest::bits(top[static_cast<size_t>(i * ntop + k)]))
              << nv << " " << o << " " << i << " " << k;
    }
  }
}

// d^a/dT^a d^b/dx^b of e^(-xT).
double exp_xt(int a, int b, double x, double T) {
  // d^a/dT^a e^(-xT) = (-x)^a e^(-xT); then Leibniz in x.
  double s = 0;
  // Term k lets k of the b derivatives in x act on x^a and the other b - k on the exponential.
  // Terms with k > a vanish, hence the limit, which also keeps the power of x from going negative
  // when x is 0. For a = b = 1 the sum is xT - 1.
  for (int k = 0; k <= std::min(a, b); ++k) {
    double binom = 1, falling = 1;
    for (int i = 0; i < k; ++i) {
      // Multiplying before dividing keeps the running binomial a whole number: for b = 8 it goes
      // 1, 8, 8 * 7 / 2 = 28. falling collects a (a - 1) ... from differentiating x^a.
      binom = binom * (b - i) / (i + 1);
      falling *= (a - i);
    }
    s += binom * std::pow(-1.0, a) * falling * std::pow(x, a - k) * std::pow(-T, b - k);
  }
  return s * std::exp(-x * T);
}

// Derivative of S e^(-qT) - K e^(-rT) for the exponents e of (S, sigma, T, r, q, K).
double parity_rhs(const Mono& e, double S, double K, double T, double r, double q) {
  double v = 0;
  // S e^(-qT) has no sigma, r or K and is linear in S, so a derivative in any of those three, or a
  // second one in S, makes it vanish. One derivative in S replaces the factor S by 1. The strike
  // term below works the same way with K and r.
  if (e[1] == 0 && e[3] == 0 && e[5] == 0 && e[0] <= 1) v += (e[0] == 0 ? S : 1.0) * exp_xt(e[2], e[4], q, T);
  if (e[0] == 0 && e[1] == 0 && e[4] == 0 && e[5] <= 1) v -= (e[5] == 0 ? K : 1.0) * exp_xt(e[2], e[3], r, T);
  return v;
}

// Three call and put pairs with the same inputs, the call first, then one digital at index 6. The
// parity test relies on this pairing of neighbours, so new options must not be inserted between or
// before them.
struct Options6 {
  gt::Batch b;
  Options6() {
    b.add(100, 95, 0.5, 0.03, 0.01, 0.25, 0);
    b.add(100, 95, 0.5, 0.03, 0.01, 0.25, 1);
    b.add(60, 100, 2.0, 0.08, 0.0, 0.4, 0);
    b.add(60, 100, 2.0, 0.08, 0.0, 0.4, 1);
    b.add(120, 100, 0.05, -0.01, 0.04, 0.15, 0);
    b.add(120, 100, 0.05, -0.01, 0.04, 0.15, 1);
    b.add(90, 100, 1.0, 0.02, 0.01, 0.3, 2);
  }
};

TEST(GreeksEuropean, PutCallParityOnEveryCoefficient) {
  const Options6 o;
  const std::vector<double> d = gt::european(o.b, 6, 8);
  const int64_t nc = 3003;
  // i takes the values 0, 2 and 4, the calls, with each put at i + 1. The digital at index 6 has
  // no partner and is left out.
  for (int64_t i = 0; i + 1 < 6; i += 2) {
    for (int64_t k = 0; k < nc; ++k) {
      const double c = d[static_cast<size_t>(i * nc + k)], p = d[static_cast<size_t>((i + 1) * nc + k)];
      const Mono e = gt::monomial(6, 8, k);
      const double want = parity_rhs(e, o.b.S[i], o.b.K[i], o.b.T[i], o.b.r[i], o.b.q[i]);
      // The difference of two large derivatives loses digits in proportion to their size, so the
      // bound scales with both magnitudes and not with the result. The small constant covers
      // coefficients that are zero or nearly so.
      EXPECT_NEAR(c - p, want, 2e-12 * (std::fabs(c) + std::fabs(p)) + 1e-14) << i << " " << k;
    }
  }
}

// The Black-Scholes equation V_T = sigma^2 S^2 V_SS / 2 + (r - q) S V_S - r V, differentiated by
// every exponent list of degree up to 6 (Leibniz on the polynomial factors), and Euler's relation
// S V_S + K V_K = V (0 for the digital, homogeneous of degree 0), differentiated likewise up to
// degree 7.
TEST(GreeksEuropean, BlackScholesEquationAndHomogeneityOnTheCoefficients) {
  const Options6 o;
  const std::vector<double> d = gt::european(o.b, 6, 8);
  const int64_t nc = 3003;
  std::map<Mono, int64_t> idx;
  // The reverse of the monomial query, built once: the checks below look up derivatives by
  // exponent list many times, and a linear search for each would be slow.
  for (int64_t k = 0; k < nc; ++k) idx[gt::monomial(6, 8, k)] = k;
  double worst_pde = 0, worst_euler = 0;
  for (int64_t i = 0; i < o.b.n(); ++i) {
    // The order must match the exponent lists: S, sigma, T, r, q, K, which is not the order of the
    // batch columns.
    const double x[6] = {o.b.S[i], o.b.sigma[i], o.b.T[i], o.b.r[i], o.b.q[i], o.b.K[i]};
    auto D = [&](const Mono& e) { return d[static_cast<size_t>(i * nc + idx.at(e))]; };
    // d^alpha (prod x_v^p_v * d^beta V) by Leibniz; the sum of absolute terms goes to *mag.
    auto leibniz = [&](const Mono& alpha, const Mono& p, const Mono& beta, double* mag) {
      double s = 0;
      Mono g{};
      // Walks through the six variables, choosing for each how many of its derivatives fall on the
      // polynomial factor; g records the choice. After the last variable the remaining alpha - g,
      // added to beta, names the derivative of V to read. For d/dS of S V_S this yields S V_SS and
      // 1 * V_S.
      std::function<void(int, double)> rec = [&](int v, double coef) {
        if (v == 6) {
          Mono e;
          for (int u = 0; u < 6; ++u) e[static_cast<size_t>(u)] = alpha[static_cast<size_t>(u)] - g[static_cast<size_t>(u)] + beta[static_cast<size_t>(u)];
          const double t = coef * D(e);
          s += t;
          *mag += std::fabs(t);
          return;
        }
        const int a = alpha[static_cast<size_t>(v)], pv = p[static_cast<size_t>(v)];
        double binom = 1, falling = 1;
        // More than pv derivatives would turn x^pv into zero, so k stops there. For a = 3 and pv =
        // 2 the factors are x^2, then 3 * 2 x = 6x, then 3 * 2 = 6, as in the third derivative of
        // x^2 f. The two counters are advanced after use, ready for the next k.
        for (int k = 0; k <= std::min(a, pv); ++k) {
          g[static_cast<size_t>(v)] = k;
          rec(v + 1, coef * binom * falling * std::pow(x[v], pv - k));
          binom = binom * (a - k) / (k + 1);
          falling *= (pv - k);
        }
      };
      rec(0, 1.0);
      return s;
    };
    const Mono none{}, eS{1, 0, 0, 0, 0, 0}, eSS{2, 0, 0, 0, 0, 0}, eT{0, 0, 1, 0, 0, 0}, eK{0, 0, 0, 0, 0, 1};
    const Mono pSig2S2{2, 2, 0, 0, 0, 0}, pSr{1, 0, 0, 1, 0, 0}, pSq{1, 0, 0, 0, 1, 0}, pr{0, 0, 0, 1, 0, 0};
    const Mono pS{1, 0, 0, 0, 0, 0}, pK{0, 0, 0, 0, 0, 1};
    for (int64_t k = 0; k < nc; ++k) {
      const Mono a = gt::monomial(6, 8, k);
      int deg = 0;
      for (int32_t v : a) deg += v;
      double mag = 0;
      // The V_SS term raises the degree by two, so 6 is the highest degree whose terms all lie
      // within the computed order 8. Euler's relation raises it by one and can go up to 7.
      if (deg <= 6) {
        const double res = leibniz(a, none, eT, &mag) - 0.5 * leibniz(a, pSig2S2, eSS, &mag) -
                           leibniz(a, pSr, eS, &mag) + leibniz(a, pSq, eS, &mag) + leibniz(a, pr, none, &mag);
        worst_pde = std::max(worst_pde, std::fabs(res) / mag);
        // The residual is what remains after large terms cancel, so it is measured against the sum
        // of their absolute values, collected in mag over the five calls.
        EXPECT_LE(std::fabs(res), 5e-12 * mag) << "pde " << i << " k " << k;
      }
      if (deg <= 7) {
        // mag still holds the sum from the pricing equation, and without this reset the bound on
        // Euler's relation would be too loose.
        mag = 0;
        const double lhs = leibniz(a, pS, eS, &mag) + leibniz(a, pK, eK, &mag);
        const double rhs = o.b.kind[i] == 2 ? 0.0 : D(a);  // the digital is homogeneous of degree 0
        mag += std::fabs(rhs);
        worst_euler = std::max(worst_euler, std::fabs(lhs - rhs) / mag);
        EXPECT_LE(std::fabs(lhs - rhs), 3e-12 * mag) << "euler " << i << " k " << k;
      }
    }
  }
  // Measured: 1.3e-12 and 5.8e-13 (short expiries at high orders in T lose the most).
  EXPECT_LT(worst_pde, 5e-12);
  EXPECT_LT(worst_euler, 3e-12);
}

// Rows 1 to 7 each break one condition: zero spot, negative strike, zero expiry, NaN sigma, kind
// 3, kind -1, NaN spot. Four variables at order 3 give binomial(7, 3) = 35 values per row, and the
// valid rows 0 and 8 must match calls on those options alone.
TEST(GreeksEuropean, InvalidOptionsGetNanRowsAndSpareTheirNeighbours) {
  gt::Batch b;
  b.add(100, 95, 0.5, 0.03, 0.01, 0.25, 0);
  b.add(0, 95, 0.5, 0.03, 0.01, 0.25, 0);
  b.add(100, -95, 0.5, 0.03, 0.01, 0.25, 0);
  b.add(100, 95, 0, 0.03, 0.01, 0.25, 1);
  b.add(100, 95, 0.5, 0.03, 0.01, kNan, 0);
  b.add(100, 95, 0.5, 0.03, 0.01, 0.25, 3);
  b.add(100, 95, 0.5, 0.03, 0.01, 0.25, -1);
  b.add(kNan, 95, 0.5, 0.03, 0.01, 0.25, 2);
  b.add(80, 100, 1.5, 0.05, 0.02, 0.35, 1);
  const std::vector<double> d = gt::european(b, 4, 3);
  const std::vector<double> first = gt::european(one(100, 95, 0.5, 0.03, 0.01, 0.25, 0), 4, 3);
  const std::vector<double> last = gt::european(one(80, 100, 1.5, 0.05, 0.02, 0.35, 1), 4, 3);
  for (size_t k = 0; k < 35; ++k) {
    EXPECT_BITEQ(d[k], first[k]);
    EXPECT_BITEQ(d[8 * 35 + k], last[k]);
    for (size_t i = 1; i <= 7; ++i) EXPECT_TRUE(krtest::is_canonical_nan(d[i * 35 + k])) << i;
  }
  // r or q NaN: not refused; the row is NaN and canonical.
  const std::vector<double> nr = gt::european(one(100, 95, 0.5, kNan, 0.01, 0.25, 0), 6, 2);
  for (double v : nr) EXPECT_TRUE(krtest::is_canonical_nan(v));
}

TEST(GreeksEuropean, Refusals) {
  double S = 100, K = 95, T = 0.5, r = 0.03, q = 0.01, sig = 0.25, out[8] = {-7, -7, -7, -7, -7, -7, -7, -7};
  int32_t kind = 0;
  struct Case {
    int64_t n;
    int which_null;  // -1 none, else argument position 0..7
    int nvars, order;
    const char* msg;
  } cases[] = {{-1, -1, 2, 1, "greeks: NULL argument"},
               {1, 0, 2, 1, "greeks: NULL argument"},
               {1, 1, 2, 1, "greeks: NULL argument"},
               {1, 2, 2, 1, "greeks: NULL argument"},
               {1, 3, 2, 1, "greeks: NULL argument"},
               {1, 4, 2, 1, "greeks: NULL argument"},
               {1, 5, 2, 1, "greeks: NULL argument"},
               {1, 6, 2, 1, "greeks: NULL argument"},
               {1, 7, 2, 1, "greeks: NULL argument"},
               {0, 6, 2, 1, "greeks: NULL argument"},
               {-1, -1, 0, 1, "greeks: NULL argument"},  // pointers and n come first
               {1, -1, 0, 1, "greeks: nvars must be 1..6 and order 0..8"},
               {1, -1, 7, 1, "greeks: nvars must be 1..6 and order 0..8"},
               {1, -1, 2, -1, "greeks: nvars must be 1..6 and order 0..8"},
               {1, -1, 2, 9, "greeks: nvars must be 1..6 and order 0..8"},
               {INT64_C(1) << 60, -1, 6, 8, "greeks: n too large"}};
  // The table also fixes the order of the checks: null pointers and negative n first, then the
  // ranges of nvars and order. The count for n = 2^60 with 3003 values each would overflow 64
  // bits, so it must be refused before the one-element inputs are read. out has to keep its -7 in
  // each case.
  for (const Case& c : cases) {
    const void* p[8] = {&S, &K, &T, &r, &q, &sig, &kind, out};
    if (c.which_null >= 0) p[c.which_null] = nullptr;
    EXPECT_EQ(kr_greeks_european(c.n, (const double*)p[0], (const double*)p[1], (const double*)p[2],
                                 (const double*)p[3], (const double*)p[4], (const double*)p[5],
                                 (const int32_t*)p[6], c.nvars, c.order, (double*)p[7]),
              -2);
    EXPECT_STREQ(kr_last_error(), c.msg);
    for (double v : out) EXPECT_EQ(v, -7);
  }
  // An empty batch with valid pointers succeeds, clears the previous error message and writes
  // nothing.
  EXPECT_EQ(kr_greeks_european(0, &S, &K, &T, &r, &q, &sig, &kind, 6, 8, out), 0);
  EXPECT_STREQ(kr_last_error(), "");
  for (double v : out) EXPECT_EQ(v, -7);
}

// Alternating tables on the same threads rebuild the work spaces and give the same bits; every
// build gives the same bits (the jet engine is scalar by nature).
TEST(GreeksEuropean, AlternatingTablesAndBuildsGiveTheSameBits) {
  gt::Batch b;
  for (int i = 0; i < 300; ++i) b.add(80 + 0.2 * i, 100, 0.1 + 0.01 * i, 0.03, 0.01, 0.15 + 0.001 * i, i % 3);
  const std::vector<double> a1 = gt::european(b, 5, 3);
  const std::vector<double> b1 = gt::european(b, 2, 6);
  std::vector<double> a2, b2;
  // The two shapes have different table sizes, 56 values per option for (5, 3) and 28 for (2, 6),
  // so a work space kept from the previous shape would not fit the next one. The repeats switch
  // back and forth several times.
  for (int rep = 0; rep < 3; ++rep) {
    a2 = gt::european(b, 5, 3);
    b2 = gt::european(b, 2, 6);
    ASSERT_EQ(0, std::memcmp(a1.data(), a2.data(), a1.size() * 8));
    ASSERT_EQ(0, std::memcmp(b1.data(), b2.data(), b1.size() * 8));
  }
  krtest::for_each_build([&](const std::string& name) {
    const std::vector<double> a3 = gt::european(b, 5, 3);
    EXPECT_EQ(0, std::memcmp(a1.data(), a3.data(), a1.size() * 8)) << name;
  });
}

// ---- the European named set ----

TEST(GreeksNamed, CountsAndNames) {
  EXPECT_EQ(kr_greeks_named_count(0), 20);
  EXPECT_EQ(kr_greeks_named_count(1), 17);
  // Any nonzero selector means the American set, -1 included. The name query below uses the same
  // rule with selector 5, and an index outside the set gives an empty string rather than a null
  // pointer, so callers can compare the result directly.
  EXPECT_EQ(kr_greeks_named_count(-1), 17);
  const char* eu[20] = {"price", "delta", "vega",  "theta", "rho",       "phi",   "gamma", "vanna",  "charm", "volga",
                        "veta",  "vera",  "rho2",  "phi2",  "delta_rho", "speed", "color", "zomma", "ultima", "vanna_vol"};
  const char* am[17] = {"price", "delta", "gamma", "theta", "vega",  "volga", "ultima", "rho", "phi",
                        "vanna", "zomma", "charm", "veta",  "speed", "color", "vera",   "rho2"};
  for (int i = 0; i < 20; ++i) EXPECT_STREQ(kr_greeks_named_name(0, i), eu[i]);
  for (int i = 0; i < 17; ++i) EXPECT_STREQ(kr_greeks_named_name(1, i), am[i]);
  for (auto [a, i] : {std::pair{0, 20}, {1, 17}, {0, -1}, {1, -1}, {5, 100}}) {
    ASSERT_NE(kr_greeks_named_name(a, i), nullptr);
    EXPECT_STREQ(kr_greeks_named_name(a, i), "");
  }
}

// Each option gets 20 values in a row. The -7.0 fill marks slots that the call did not write.
std::vector<double> named(const gt::Batch& b, int32_t* status = nullptr) {
  std::vector<double> g(static_cast<size_t>(20 * b.n()), -7.0);
  const int32_t st = kr_greeks_european_named(b.n(), b.S.data(), b.K.data(), b.T.data(), b.r.data(), b.q.data(),
                                              b.sigma.data(), b.kind.data(), g.data());
  if (status) *status = st;
  return g;
}

// The named values are the picked coefficients, signed, bit for bit, across the chunk boundary.
TEST(GreeksNamed, PickedAndSignedCoefficientsAcrossTheChunkBoundary) {
  gt::Batch b;
  for (int i = 0; i < 4097; ++i) {
    // The periods 61, 17, 7, 5, 13 and 3 are different primes, so no two of the 4097 options share
    // all their inputs. A row written to the wrong place would therefore not go unnoticed as a
    // copy of the right one.
    b.add(70 + (i % 61), 100, 0.05 + (i % 17) * 0.1, -0.01 + (i % 7) * 0.01, (i % 5) * 0.01, 0.1 + (i % 13) * 0.03,
          i % 3);
  }
  b.sigma[4096] = 0;  // the single option of the second chunk is invalid
  b.kind[17] = 3;
  const std::vector<double> g = named(b);
  const std::vector<double> d = gt::european(b, 5, 3);
  // Positions in the five-variable, third-order row: 0 is the value, 1 to 5 the first derivatives,
  // 6 to 20 the second and 21 onwards the third. The flags in the next array negate theta, charm,
  // veta and color, which are taken against the passing of time and not against T.
  const int64_t pick[20] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 11, 12, 13, 18, 20, 9, 21, 23, 22, 36, 26};
  const bool neg[20] = {0, 0, 0, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0};
  for (int j = 0; j < 20; ++j) {
    // The coefficient of each name has the exponents the name stands for.
    const std::array<int32_t, 6> e = gt::monomial(5, 3, pick[j]);
    int deg = 0;
    for (int32_t x : e) deg += x;
    EXPECT_LE(deg, 3);
  }
  for (int64_t i = 0; i < b.n(); ++i) {
    for (int j = 0; j < 20; ++j) {
      const double v = d[static_cast<size_t>(i * 56 + pick[j])];
      const double want = v != v ? v : neg[j] ? -v : v;  // NaN rows stay the canonical NaN
      ASSERT_EQ(krtest::bits(g[static_cast<size_t>(i * 20 + j)]), krtest::bits(want)) << i << " " << j;
    }
  }
  for (int j = 0; j < 20; ++j) {
    EXPECT_TRUE(krtest::is_canonical_nan(g[4096 * 20 + static_cast<size_t>(j)]));
    EXPECT_TRUE(krtest::is_canonical_nan(g[17 * 20 + static_cast<size_t>(j)]));
  }
  // Separate calls on the two parts give the same values.
  gt::Batch tail;
  // The same inputs as option 4096 but with a usable sigma; the batch gets that sigma below. Equal
  // bits then show that a value does not depend on the chunk or batch its option is computed in.
  tail.add(b.S[4096], b.K[4096], b.T[4096], b.r[4096], b.q[4096], 0.25, b.kind[4096]);
  const std::vector<double> gt1 = named(tail);
  b.sigma[4096] = 0.25;
  const std::vector<double> g2 = named(b);
  for (int j = 0; j < 20; ++j) EXPECT_BITEQ(g2[4096 * 20 + static_cast<size_t>(j)], gt1[static_cast<size_t>(j)]);
}

// The named names and exponents agree with the picked coefficients (vanna is d2V/dS dsigma...).
TEST(GreeksNamed, NamesMatchTheirExponents) {
  // Only five exponents are written out; the sixth, for K, is zero by aggregate initialisation.
  const Mono want[20] = {{0, 0, 0, 0, 0}, {1, 0, 0, 0, 0}, {0, 1, 0, 0, 0}, {0, 0, 1, 0, 0}, {0, 0, 0, 1, 0},
                         {0, 0, 0, 0, 1}, {2, 0, 0, 0, 0}, {1, 1, 0, 0, 0}, {1, 0, 1, 0, 0}, {0, 2, 0, 0, 0},
                         {0, 1, 1, 0, 0}, {0, 1, 0, 1, 0}, {0, 0, 0, 2, 0}, {0, 0, 0, 0, 2}, {1, 0, 0, 1, 0},
                         {3, 0, 0, 0, 0}, {2, 0, 1, 0, 0}, {2, 1, 0, 0, 0}, {0, 3, 0, 0, 0}, {1, 2, 0, 0, 0}};
  const double sign[20] = {1, 1, 1, -1, 1, 1, 1, 1, -1, 1, -1, 1, 1, 1, 1, 1, -1, 1, 1, 1};
  const gt::Batch b = one(100, 95, 0.5, 0.03, 0.01, 0.25, 1);
  const std::vector<double> g = named(b);
  const std::vector<double> d = gt::european(b, 5, 3);
  for (int j = 0; j < 20; ++j) {
    // The position is searched from the exponents, so this test does not depend on the list of
    // positions used in the previous one. Multiplying by 1 or -1 is exact, which allows the
    // comparison by bits.
    const int64_t k = gt::index_of(5, 3, want[j]);
    ASSERT_GE(k, 0);
    EXPECT_BITEQ(g[static_cast<size_t>(j)], sign[j] * d[static_cast<size_t>(k)]);
  }
}

TEST(GreeksNamed, Refusals) {
  double S = 100, K = 95, T = 0.5, r = 0.03, q = 0.01, sig = 0.25, out[20];
  int32_t kind = 0;
  for (double& v : out) v = -7;
  // One pass tests the negative count with valid pointers, the other eight a single null pointer
  // each.
  for (int which = -1; which < 8; ++which) {
    const void* p[8] = {&S, &K, &T, &r, &q, &sig, &kind, out};
    if (which >= 0) p[which] = nullptr;
    const int64_t n = which < 0 ? -1 : 0;  // a null pointer fails even with n = 0
    EXPECT_EQ(kr_greeks_european_named(n, (const double*)p[0], (const double*)p[1], (const double*)p[2],
                                       (const double*)p[3], (const double*)p[4], (const double*)p[5],
                                       (const int32_t*)p[6], (double*)p[7]),
              -2);
    EXPECT_STREQ(kr_last_error(), "greeks_named: NULL argument");
  }
  EXPECT_EQ(kr_greeks_european_named(INT64_C(1) << 60, &S, &K, &T, &r, &q, &sig, &kind, out), -2);
  EXPECT_STREQ(kr_last_error(), "greeks_named: n too large");
  for (double v : out) EXPECT_EQ(v, -7);
  EXPECT_EQ(kr_greeks_european_named(0, &S, &K, &T, &r, &q, &sig, &kind, out), 0);
  EXPECT_STREQ(kr_last_error(), "");
  for (double v : out) EXPECT_EQ(v, -7);
}

// ---- certificates ----

std::string digest(const std::vector<double>& v) {
  // 64 hexadecimal digits of the digest and the terminating zero.
  char hex[65];
  kr_sha256(v.data(), static_cast<int64_t>(v.size() * 8), hex);
  return hex;
}

bool has(const std::string& s, const std::string& part) { return s.find(part) != std::string::npos; }

TEST(GreeksEuropean, CertificateRecords) {
  gt::Batch b;
  b.add(100, 95, 0.5, 0.03, 0.01, 0.25, 0);
  b.add(100, 95, 0.5, 0.03, 0.01, 0.25, 1);
  b.add(100, 95, 0.5, 0.03, 0.01, 0.25, 2);
  ASSERT_EQ(kr_cert_begin(), 0);
  const std::vector<double> d = gt::european(b, 5, 3);
  const std::vector<double> g = named(b);
  int32_t st = 0;
  // The helper keeps at least one slot in its buffer whatever count it gets for these arguments,
  // so the failing call still has a valid output pointer. The later record has number 3, which
  // shows that the failure used up no number.
  gt::european(b, 9, 3, &st);  // fails: records nothing
  EXPECT_EQ(st, -2);
  gt::Batch empty;
  // data() of an empty vector may be null, and the export refuses null pointers even for n = 0.
  // Reserving one element gives each column real storage while its size stays 0.
  empty.S.reserve(1);
  empty.K.reserve(1);
  empty.T.reserve(1);
  empty.r.reserve(1);
  empty.q.reserve(1);
  empty.sigma.reserve(1);
  empty.kind.reserve(1);
  std::vector<double> nothing(1);
  EXPECT_EQ(kr_greeks_european(0, empty.S.data(), empty.K.data(), empty.T.data(), empty.r.data(), empty.q.data(),
                               empty.sigma.data(), empty.kind.data(), 2, 2, nothing.data()),
            0);
  const std::string j = krtest::end_session();
  EXPECT_TRUE(has(j, "{\"seq\":1,\"name\":\"greeks_european\",\"n\":3,\"params\":{\"nvars\":5,\"order\":3}")) << j;
  // Three options with 56 coefficients each make the length 168; the named set below gives 3 * 20
  // = 60.
  EXPECT_TRUE(has(j, "{\"name\":\"derivatives\",\"type\":\"f64\",\"len\":168,\"sha256\":\"" + digest(d) + "\""));
  EXPECT_TRUE(has(j, "{\"name\":\"kind\",\"type\":\"i32\",\"len\":3,"));
  EXPECT_TRUE(has(j, "{\"seq\":2,\"name\":\"greeks_european_named\",\"n\":3,\"params\":{\"set\":\"european-20\"}"));
  EXPECT_TRUE(has(j, "{\"name\":\"greeks\",\"type\":\"f64\",\"len\":60,\"sha256\":\"" + digest(g) + "\""));
  // The empty batch is recorded too, with length 0. Its number 3, directly after the named call,
  // also shows that the named call left a single record.
  EXPECT_TRUE(has(j, "{\"seq\":3,\"name\":\"greeks_european\",\"n\":0,\"params\":{\"nvars\":2,\"order\":2}"));
  EXPECT_TRUE(has(j, "{\"name\":\"derivatives\",\"type\":\"f64\",\"len\":0,"));
  EXPECT_FALSE(has(j, "\"seq\":4"));
  EXPECT_TRUE(has(j, "\"paths\":[\"cpu\"]"));
}

}  // namespace
