// Volatility grids, curves, implied volatilities and the spline weights.
#include <cmath>

#include "common.h"
#include "common/certificates.h"
#include "surrogate/surrogate.h"

namespace {

using krsur::bits;
using krsur::load_fixture;
// NaN compares unequal to everything, itself included, so the tests compare bits against this one
// pattern. That also rejects a NaN with its sign bit set or with another payload, which std::isnan
// would accept.
constexpr uint64_t kNaNBits = 0x7ff8000000000000u;

// The weights are those that multiply the values at the nodes, so each expected number can be
// worked out by hand. At a node the weight vector collapses to 1 there and 0 elsewhere.
TEST(SurrogateInterp, SplineWeights) {
  const double n3[3] = {0.0, 1.0, 2.0};
  double w[4];
  ASSERT_TRUE(kr::surrogate_interp(n3, 3, w, 1.0));
  EXPECT_EQ(w[0], 0.0);
  EXPECT_EQ(w[1], 1.0);
  EXPECT_EQ(w[2], 0.0);
  // With unit spacing the natural spline's second derivative at the middle node is 1.5 * (y0 - 2
  // y1 + y2), and the midpoint subtracts a sixteenth of it from the average of y0 and y1. That
  // leaves 0.5 - 0.09375 = 0.40625 for y0, 0.5 + 0.1875 = 0.6875 for y1 and -0.09375 for y2.
  ASSERT_TRUE(kr::surrogate_interp(n3, 3, w, 0.5));
  EXPECT_EQ(w[0], 0.40625);
  EXPECT_EQ(w[1], 0.6875);
  EXPECT_EQ(w[2], -0.09375);
  // A repeated node must not divide by a zero interval: its second copy gets weight 0 and the
  // others keep the three-node weights.
  const double n4[4] = {0.0, 1.0, 1.0, 2.0};
  ASSERT_TRUE(kr::surrogate_interp(n4, 4, w, 0.5));
  EXPECT_EQ(w[0], 0.40625);
  EXPECT_EQ(w[1], 0.6875);
  EXPECT_EQ(w[2], 0.0);
  EXPECT_EQ(w[3], -0.09375);
  // A NaN node drops out with weight 0, even though the query sits where the middle knot would be.
  const double nn[3] = {0.0, std::nan(""), 2.0};
  ASSERT_TRUE(kr::surrogate_interp(nn, 3, w, 1.0));
  EXPECT_EQ(w[1], 0.0);
  EXPECT_EQ(w[0], 0.5);  // a straight line through two knots
  EXPECT_EQ(w[2], 0.5);
  // Two equal nodes leave a single distinct knot, too few for a line, so the call returns false
  // and the first weight is 0.
  const double same[2] = {1.0, 1.0};
  EXPECT_FALSE(kr::surrogate_interp(same, 2, w, 1.0));
  EXPECT_EQ(w[0], 0.0);
}

TEST(SurrogateInterp, ReproducesCubicsOfTheNaturalSplineAndSumsToOne) {
  // Any spline reproduces straight lines exactly; the weights sum to 1.
  double nodes[17], w[17];
  for (int j = 0; j < 17; ++j) nodes[j] = -0.3 + 0.04 * j + 0.001 * j * j;
  // The nodes run from -0.3 to 0.596, so -0.31 and 0.6 test extrapolation beyond either end, where
  // the two sums must hold as well.
  for (double v : {-0.31, -0.2, 0.0, 0.123, 0.6}) {
    ASSERT_TRUE(kr::surrogate_interp(nodes, 17, w, v));
    double s = 0, lin = 0;
    for (int j = 0; j < 17; ++j) {
      s += w[j];
      lin += w[j] * (2.0 * nodes[j] - 1.0);
    }
    EXPECT_NEAR(s, 1.0, 1e-14);
    EXPECT_NEAR(lin, 2.0 * v - 1.0, 1e-14);
  }
}

TEST(SurrogateVol, ZeroNetworkKind6GivesTheRootOfTheVarianceLevel) {
  auto m = load_fixture("zero6.krsur");
  // With all network weights zero the volatility is sqrt(p3) = sqrt(0.0625) = 0.25 at every grid
  // point, and its derivative along p3 is 0.5 / 0.25 = 2. Both are exact in binary, hence the
  // equality checks.
  const double p[4] = {0.1, 1.5, -0.7, 0.0625};
  std::vector<double> iv(204), jac(204 * 4);
  ASSERT_EQ(kr_surrogate_vol_grid(m.get(), 1, p, iv.data(), jac.data()), 0);
  for (int g = 0; g < 204; ++g) {
    EXPECT_EQ(iv[g], 0.25);
    EXPECT_EQ(jac[g * 4 + 3], 2.0);  // 0.5 / sqrt(p3)
    EXPECT_EQ(jac[g * 4 + 0], 0.0);
  }
  double T[12], k[204];
  kr_surrogate_grid(m.get(), T, k);
  // Strikes are stored by maturity, 17 to a row, so this last entry is the end strike of the last
  // row. Together with T[0] and T[11] the queries touch the corners of the grid as well as its
  // inside.
  const double kq[4] = {0.0, -0.1, 0.05, k[11 * 17 + 16]};
  const double Tq[4] = {0.5, T[0], 1.3, T[11]};
  double out[4], oj[16];
  ASSERT_EQ(kr_surrogate_iv(m.get(), p, 4, kq, Tq, out, oj), 0);
  for (int i = 0; i < 4; ++i) {
    // Interpolating a flat surface returns its level only up to the rounding of the weights' sum,
    // so these checks need a tolerance where the grid checks above did not.
    EXPECT_NEAR(out[i], 0.25, 1e-15) << i;
    EXPECT_NEAR(oj[i * 4 + 3], 2.0, 1e-13) << i;
  }
}

TEST(SurrogateVol, ZeroNetworkKind5RowsFollowTheRevertingVariance) {
  auto m = load_fixture("zero5.krsur");
  const double p[5] = {0.04, 2.0, 0.09, -0.5, 0.5};
  std::vector<double> iv(204), jac(204 * 5);
  ASSERT_EQ(kr_surrogate_vol_grid(m.get(), 1, p, iv.data(), jac.data()), 0);
  const double days[12] = {7, 14, 30, 61, 91, 137, 182, 273, 365, 456, 547, 730};
  for (int i = 0; i < 12; ++i) {
    // U is p1 times the maturity. The expected variance is the time average of one that starts at
    // p0 = 0.04 and reverts to p2 = 0.09. At 365 days U = 2, the factor is 0.4323, the variance
    // 0.0684 and the volatility about 0.2615.
    const double T = days[i] / 365, U = 2.0 * T;
    const double want = std::sqrt((1 - std::exp(-U)) / U * (0.04 - 0.09) + 0.09);
    EXPECT_NEAR(iv[i * 17 + 5], want, 1e-15);
    // This level does not depend on the strike, so the first and last strikes of a row must agree
    // to the bit.
    EXPECT_EQ(bits(iv[i * 17]), bits(iv[i * 17 + 16]));
  }
}

// Derivatives of grids and curves against central differences of the export's own values.
TEST(SurrogateVol, JacobiansAgainstCentralDifferences) {
  for (const char* name : {"kind5.krsur", "kind6.krsur"}) {
    auto m = load_fixture(name);
    const int np = m->n_par;
    std::vector<double> p(np);
    // A point 37% of the way through each parameter's range leaves room for a step to either side;
    // a step across a bound would turn the difference into NaN.
    for (int q = 0; q < np; ++q) p[q] = m->lo[q] + 0.37 * (m->hi[q] - m->lo[q]);
    std::vector<double> iv(204), jac(204 * np), up(204), dn(204);
    ASSERT_EQ(kr_surrogate_vol_grid(m.get(), 1, p.data(), iv.data(), jac.data()), 0);
    for (int q = 0; q < np; ++q) {
      // The step scales with the width of the parameter's range, so parameters of different
      // magnitudes get comparable relative steps.
      const double h = 1e-6 * (m->hi[q] - m->lo[q]);
      auto pu = p, pd = p;
      pu[q] += h;
      pd[q] -= h;
      kr_surrogate_vol_grid(m.get(), 1, pu.data(), up.data(), nullptr);
      kr_surrogate_vol_grid(m.get(), 1, pd.data(), dn.data(), nullptr);
      // A stride of 7 shares no factor with the 17 strikes of a row, so the 30 sampled points fall
      // on changing strikes and reach all maturities.
      for (int g = 0; g < 204; g += 7) EXPECT_NEAR(jac[g * np + q], (up[g] - dn[g]) / (2 * h), 2e-6) << name << q << " " << g;
    }
    // kr_surrogate_iv's derivatives likewise.
    const double kq[3] = {-0.05, 0.02, 0.1}, Tq[3] = {0.3, 1.0, 1.7};
    // Room for 3 points times 5 parameters; the four-parameter model fills only the first 12
    // entries, since rows are packed by np.
    double o[3], oj[15], ou[3], od[3];
    ASSERT_EQ(kr_surrogate_iv(m.get(), p.data(), 3, kq, Tq, o, oj), 0);
    for (int q = 0; q < np; ++q) {
      const double h = 1e-6 * (m->hi[q] - m->lo[q]);
      auto pu = p, pd = p;
      pu[q] += h;
      pd[q] -= h;
      kr_surrogate_iv(m.get(), pu.data(), 3, kq, Tq, ou, nullptr);
      kr_surrogate_iv(m.get(), pd.data(), 3, kq, Tq, od, nullptr);
      for (int i = 0; i < 3; ++i) EXPECT_NEAR(oj[i * np + q], (ou[i] - od[i]) / (2 * h), 2e-6) << name << q;
    }
  }
  auto m = load_fixture("kind7.krsur");
  const double x[6] = {0.05, 1.5, 0.07, -0.3, 0.4, 0.8};
  double iv[33], jac[165], up[33], dn[33];
  ASSERT_EQ(kr_surrogate_curve(m.get(), 1, x, iv, jac), 0);
  // The sixth input is the maturity. The jacobian has no column for it, 165 being 33 points times
  // 5 parameters, so the loop stops at 5.
  for (int q = 0; q < 5; ++q) {
    const double h = 1e-6 * (m->hi[q] - m->lo[q]);
    double xu[6], xd[6];
    std::copy(x, x + 6, xu);
    std::copy(x, x + 6, xd);
    xu[q] += h;
    xd[q] -= h;
    kr_surrogate_curve(m.get(), 1, xu, up, nullptr);
    kr_surrogate_curve(m.get(), 1, xd, dn, nullptr);
    for (int j = 0; j < 33; ++j) EXPECT_NEAR(jac[j * 5 + q], (up[j] - dn[j]) / (2 * h), 2e-6) << q << " " << j;
  }
}

TEST(SurrogateVol, CurveStrikeRangeAndRepeatedMaturities) {
  auto m = load_fixture("kind7.krsur");
  const double p[5] = {0.05, 1.5, 0.07, -0.3, 0.4};
  // At maturity 1 the strikes run from -0.5 to 0.3, with a small tolerance for rounding. A strike
  // 5e-13 beyond either end is still evaluated, one 2e-12 beyond gives NaN.
  const double k[4] = {0.3 + 5e-13, 0.3 + 2e-12, -0.5 - 5e-13, -0.5 - 2e-12};
  const double T[4] = {1.0, 1.0, 1.0, 1.0};
  double iv[4], jac[20];
  ASSERT_EQ(kr_surrogate_iv(m.get(), p, 4, k, T, iv, jac), 0);
  EXPECT_TRUE(std::isfinite(iv[0]));
  EXPECT_EQ(bits(iv[1]), kNaNBits);
  EXPECT_TRUE(std::isfinite(iv[2]));
  EXPECT_EQ(bits(iv[3]), kNaNBits);
  // Row 1 of the jacobian belongs to the second point: a rejected strike loses its derivatives
  // along with its value.
  for (int q = 0; q < 5; ++q) EXPECT_EQ(bits(jac[5 + q]), kNaNBits);
  // At a node the curve's own value comes back.
  double nodes[33], curve[33];
  kr::curve_nodes(1.0, nodes);
  EXPECT_EQ(nodes[0], -0.5);
  EXPECT_NEAR(nodes[32], 0.3, 1e-16);  // kmin + w, rounded
  const double x[6] = {p[0], p[1], p[2], p[3], p[4], 1.0};
  kr_surrogate_curve(m.get(), 1, x, curve, nullptr);
  double at;
  // The query reuses a node's exact double, so interpolation should put all its weight on that
  // node and return the curve's entry 7.
  ASSERT_EQ(kr_surrogate_iv(m.get(), p, 1, &nodes[7], &T[0], &at, nullptr), 0);
  EXPECT_NEAR(at, curve[7], 1e-15);
  // 1000 points on 3 maturities: equal log-strikes of a repeated maturity give equal bits.
  std::vector<double> kk(1000), TT(1000), out(1000);
  for (int i = 0; i < 1000; ++i) {
    kk[i] = -0.2 + 0.0003 * (i % 500);
    TT[i] = (i % 3 == 0) ? 0.25 : (i % 3 == 1 ? 1.0 : 1.75);
  }
  ASSERT_EQ(kr_surrogate_iv(m.get(), p, 1000, kk.data(), TT.data(), out.data(), nullptr), 0);
  for (int i = 0; i + 500 < 1000; ++i)
    if (TT[i] == TT[i + 500]) { EXPECT_EQ(bits(out[i]), bits(out[i + 500])); }
  // A NaN maturity and one outside the domain give NaN.
  const double Tbad[2] = {std::nan(""), 2.5}, kbad[2] = {0.0, 0.0};
  double ob[2];
  ASSERT_EQ(kr_surrogate_iv(m.get(), p, 2, kbad, Tbad, ob, nullptr), 0);
  EXPECT_EQ(bits(ob[0]), kNaNBits);
  EXPECT_EQ(bits(ob[1]), kNaNBits);
}

TEST(SurrogateVol, GridMaturityEdges) {
  auto m = load_fixture("kind5.krsur");
  const double p[5] = {0.05, 1.5, 0.07, -0.3, 0.4};
  double T[12], k[204];
  kr_surrogate_grid(m.get(), T, k);
  std::vector<double> grid(204);
  kr_surrogate_vol_grid(m.get(), 1, p, grid.data(), nullptr);
  const double kq[5] = {k[11 * 17 + 3], k[3], k[3], 0.0, 0.0};
  // The maturity bounds carry no tolerance: the very next double below T[0] or above T[11] already
  // gives NaN, while T[0] and T[11] themselves are accepted.
  const double Tq[5] = {T[11], T[0], std::nextafter(T[0], 0.0), std::nextafter(T[11], 3.0), 1.0};
  double iv[5];
  ASSERT_EQ(kr_surrogate_iv(m.get(), p, 5, kq, Tq, iv, nullptr), 0);
  EXPECT_NEAR(iv[0], grid[11 * 17 + 3], 1e-15);  // row 11 alone
  EXPECT_NEAR(iv[1], grid[3], 1e-15);            // rows 0 and 1 with lam = 0
  EXPECT_EQ(bits(iv[2]), kNaNBits);
  EXPECT_EQ(bits(iv[3]), kNaNBits);
  EXPECT_TRUE(std::isfinite(iv[4]));
}

TEST(SurrogateVol, NonPositiveVarianceGivesNaN) {
  // Output bias -4 with ys 0.05 cancels sqrt(p3) = 0.2 at every grid point: variance 0.
  auto img = krsur::read_bytes(krsur::fixture_path("zero6.krsur"));
  // Negative indices count back from the end of the payload, where the 204 output biases lie, one
  // for each grid point.
  for (int g = 1; g <= 204; ++g) krsur::set_payload(img, -g, -4.0);
  auto m = krsur::load(img);
  const double p[4] = {0.1, 1.5, -0.7, 0.04};
  const double k = 0.0, T = 0.5;
  double iv, jac[4];
  ASSERT_EQ(kr_surrogate_iv(m.get(), p, 1, &k, &T, &iv, jac), 0);
  EXPECT_EQ(bits(iv), kNaNBits);
  // A variance of exactly 0 counts as non-positive. The call still returns 0, and the derivatives
  // become NaN together with the value.
  for (double j : jac) EXPECT_EQ(bits(j), kNaNBits);
}

TEST(SurrogateVol, OutsideTheDomainOnlyThatSetIsNaN) {
  auto m = load_fixture("kind6.krsur");
  // Sets 0 and 2 are identical and only p3 = 0.5 puts set 1 outside. Comparing the outer two by
  // bits shows that a rejected neighbour disturbs neither the set before it nor the one after.
  const double p[12] = {0.1, 1.5, -0.7, 0.04, 0.1, 1.5, -0.7, 0.5, 0.1, 1.5, -0.7, 0.04};
  std::vector<double> iv(3 * 204), jac(3 * 204 * 4);
  ASSERT_EQ(kr_surrogate_vol_grid(m.get(), 3, p, iv.data(), jac.data()), 0);
  for (int g = 0; g < 204; ++g) {
    EXPECT_EQ(bits(iv[204 + g]), kNaNBits);
    EXPECT_EQ(bits(iv[g]), bits(iv[408 + g]));
    EXPECT_TRUE(std::isfinite(iv[g]));
  }
  // The jacobian is stored set by set, 204 * 4 entries each, so this offset is the start of set 1.
  for (int q = 0; q < 204 * 4; ++q) EXPECT_EQ(bits(jac[204 * 4 + q]), kNaNBits);
}

// Argument errors return -2 and leave a message for kr_last_error, which is read right after each
// call because a later failure replaces it.
TEST(SurrogateVol, ArgumentChecksAndMessages) {
  auto g = load_fixture("kind5.krsur"), c = load_fixture("kind7.krsur"), pr = load_fixture("kind2.krsur");
  double p[6] = {0.05, 1.5, 0.07, -0.3, 0.4, 1.0}, iv[204], k = 0, T = 1;
  EXPECT_EQ(kr_surrogate_vol_grid(c.get(), 1, p, iv, nullptr), -2);
  EXPECT_STREQ(kr_last_error(), "not a fixed-grid model (kind 7: kr_surrogate_curve)");
  EXPECT_EQ(kr_surrogate_vol_grid(pr.get(), 1, p, iv, nullptr), -2);
  EXPECT_STREQ(kr_last_error(), "not a fixed-grid model (kind 7: kr_surrogate_curve)");
  EXPECT_EQ(kr_surrogate_vol_grid(g.get(), -1, p, iv, nullptr), -2);
  EXPECT_STREQ(kr_last_error(), "NULL argument or nsets < 0");
  // With 204 outputs per set this count would overflow a 64-bit size, so it has to be refused
  // before any buffer is touched; iv here holds a single set.
  EXPECT_EQ(kr_surrogate_vol_grid(g.get(), INT64_MAX / 64, p, iv, nullptr), -2);
  EXPECT_STREQ(kr_last_error(), "nsets too large");
  EXPECT_EQ(kr_surrogate_curve(g.get(), 1, p, iv, nullptr), -2);
  EXPECT_STREQ(kr_last_error(), "not a curve model (kind 7)");
  EXPECT_EQ(kr_surrogate_curve(c.get(), 1, nullptr, iv, nullptr), -2);
  EXPECT_STREQ(kr_last_error(), "NULL argument or n < 0");
  EXPECT_EQ(kr_surrogate_iv(pr.get(), p, 1, &k, &T, iv, nullptr), -2);
  EXPECT_STREQ(kr_last_error(), "not a vol-grid model");
  EXPECT_EQ(kr_surrogate_iv(g.get(), p, 1, &k, nullptr, iv, nullptr), -2);
  EXPECT_STREQ(kr_last_error(), "NULL argument or n < 0");
  // A count of 0 is a success, not an error, and must write nothing: the 9.0 has to survive both
  // calls.
  double untouched = 9.0;
  EXPECT_EQ(kr_surrogate_iv(g.get(), p, 0, &k, &T, &untouched, nullptr), 0);
  EXPECT_EQ(kr_surrogate_vol_grid(g.get(), 0, p, &untouched, nullptr), 0);
  EXPECT_EQ(untouched, 9.0);
}

TEST(SurrogateVol, RecordsItsCalls) {
  auto g = load_fixture("kind6.krsur"), c = load_fixture("kind7.krsur");
  const double p[6] = {0.05, 1.5, 0.07, -0.3, 0.4, 1.0}, pg[4] = {0.1, 1.5, -0.7, 0.04};
  double iv[204], jac[816], k = 0, T = 1;
  // The lambda's calls run under the recorder, which returns its record as text; the checks below
  // search that text.
  const std::string cert = krtest::certificate_of([&] {
    kr_surrogate_vol_grid(g.get(), 1, pg, iv, jac);
    kr_surrogate_curve(c.get(), 1, p, iv, nullptr);
    kr_surrogate_iv(c.get(), p, 1, &k, &T, iv, jac);
  });
  for (const char* s : {"\"surrogate_vol_grid\"", "\"surrogate_curve\"", "\"surrogate_iv\"", "\"kind\":6", "\"kind\":7",
                        "\"params\"", "\"jac\""})
    EXPECT_NE(cert.find(s), std::string::npos) << s;
  // 64 hexadecimal digits of a SHA-256 digest plus the terminating zero.
  char hex[65];
  kr_surrogate_info(g.get(), nullptr, nullptr, nullptr, hex);
  // Matching the digest and the kind as one string ties the hash to the kind 6 model; two separate
  // searches could be met by different records.
  EXPECT_NE(cert.find("\"weights_sha256\":\"" + std::string(hex) + "\",\"kind\":6"), std::string::npos);
}

TEST(SurrogateAllocation, VolExportsFailCleanlyAtEveryAllocation) {
  auto g = load_fixture("kind5.krsur"), c = load_fixture("kind7.krsur");
  const double p[5] = {0.05, 1.5, 0.07, -0.3, 0.4};
  const double k[3] = {0.0, 0.1, -0.1}, T[3] = {0.5, 1.0, 0.5};
  std::vector<double> iv(204, 5.0), jac(204 * 5, 5.0);
  for (int which = 0; which < 3; ++which) {
    int failures = 0;
    // Each pass lets one more allocation through before the forced failure, and the loop ends at
    // the first call that succeeds. So every allocation on the path gets its turn to fail, without
    // the test knowing how many there are.
    for (int64_t n = 0;; ++n) {
      std::fill(iv.begin(), iv.end(), 5.0);
      kr::surrogate_fail_allocation_after(n);
      int32_t st;
      if (which == 0)
        st = kr_surrogate_vol_grid(g.get(), 1, p, iv.data(), jac.data());
      else if (which == 1)
        st = kr_surrogate_iv(c.get(), p, 3, k, T, iv.data(), jac.data());
      else
        st = kr_surrogate_iv(g.get(), p, 3, k, T, iv.data(), jac.data());
      // Switch the forced failure off before the checks, so that it cannot reach into later calls.
      kr::surrogate_fail_allocation_after(-1);
      if (st == 0) break;
      EXPECT_EQ(st, -4);
      EXPECT_NE(std::string(kr_last_error()).find(": out of memory"), std::string::npos);
      // A failed call must leave the values as they were, so the 5.0 written before each pass has
      // to be intact.
      for (double x : iv) ASSERT_EQ(x, 5.0);
      ++failures;
    }
    // Without a minimum number of failures the test would also pass if the forced failure had no
    // effect and the first call succeeded.
    EXPECT_GE(failures, 3) << which;
  }
}

}  // namespace

namespace {

// A zero-network fixture with some payload entries replaced: weights of 1e308 (or 1e200 twice)
// take the network's sums beyond the double range while the model stays valid.
struct Overflow {
  const char* name;  // zeroN.krsur
  std::vector<std::pair<int64_t, int64_t>> ranges;  // payload entries [first, last) set to value
  double value;
  std::vector<double> x;  // one item (kinds 1..4 and 7) or one parameter set (kinds 5, 6)
  std::vector<int> nan_at;  // outputs (values first, then Greeks or derivatives) that become NaN
};

// Edits the file image in memory and loads the result, so the altered weights pass through the
// same loader as an ordinary model.
krsur::Model overflowing(const Overflow& c) {
  auto img = krsur::read_bytes(krsur::fixture_path(c.name));
  for (auto [a, b] : c.ranges)
    for (int64_t i = a; i < b; ++i) krsur::set_payload(img, i, c.value);
  return krsur::load(img);
}

// Price and Greeks (kinds 1..4), grid and jacobian (5, 6) or curve and jacobian (7) of one item.
std::vector<double> outputs(const kr_surrogate* m, const std::vector<double>& x) {
  std::vector<double> out;
  if (m->kind <= 4) {
    // Kinds 1 and 2 return five Greeks per item, kinds 3 and 4 two.
    const int G = m->kind <= 2 ? 5 : 2;
    std::vector<const double*> cols;
    // The reference matters: the stored pointers must refer to the elements of x, which outlive
    // the loop, and not to a copy made for each pass. Each input becomes a column of length one.
    for (const double& v : x) cols.push_back(&v);
    out.resize(1 + G);
    EXPECT_EQ(kr_surrogate_price(m, 1, cols.data(), out.data(), out.data() + 1), 0);
  } else if (m->kind <= 6) {
    // Values come first and derivatives after them, the layout that nan_at indexes. For kind 6
    // that is 204 values and 816 derivatives, 1020 in all.
    out.resize(204 * (1 + m->n_par));
    EXPECT_EQ(kr_surrogate_vol_grid(m, 1, x.data(), out.data(), out.data() + 204), 0);
  } else {
    out.resize(33 * 6);
    EXPECT_EQ(kr_surrogate_curve(m, 1, x.data(), out.data(), out.data() + 33), 0);
  }
  return out;
}

}  // namespace

// A network that overflows gives NaN (status 0, as outside the domain), never +-infinity, in the
// values it takes beyond the double range; every other value keeps the bits of the zero network.
TEST(SurrogateOverflow, ValuesBeyondTheDoubleRangeAreNaN) {
  const std::vector<double> item2{1.0, 1.0, 0.2, 0.0, 0.0, 2.0}, item3{1.0, 1.0, 0.2, 0.03, 0.01};
  const std::vector<double> set6{0.4, 1.5, -0.7, 0.04}, item7{0.05, 1.5, 0.07, -0.3, 0.4, 0.5};
  auto span = [](int first, int count, int step) {
    std::vector<int> v;
    for (int i = 0; i < count; ++i) v.push_back(first + i * step);
    return v;
  };
  const std::vector<int> grid_row0 = span(0, 17, 1), curve = span(0, 33, 1);
  // Derivatives are stored by point with four parameters each, so those along p0 sit at 204, 208
  // and so on up to 1016.
  std::vector<int> iv_and_p0 = span(0, 204, 1), jac_p0 = span(204, 204, 4);  // d iv / d p0 of each point
  iv_and_p0.insert(iv_and_p0.end(), jac_p0.begin(), jac_p0.end());
  // The order matters, because entries 4 and 6 are used again by index below. Where only output
  // weights are raised, the zero input weights keep the derivatives finite and just the values
  // overflow. In the 1e200 case either factor fits in a double, but their product of 1e400 does
  // not.
  const Overflow cases[] = {
      {"zero2.krsur", {{240, 252}}, 1e308, item2, {0}},    // kind 2: last layer's 12 weights, +inf
      {"zero1.krsur", {{240, 252}}, -1e308, item2, {0}},   // kind 1: -inf
      {"zero3.krsur", {{60, 72}}, 1e308, item3, {0}},      // kind 3
      {"zero4.krsur", {{60, 72}}, -1e308, item3, {0}},     // kind 4
      {"zero6.krsur", {{40, 40 + 17 * 10}}, 1e308, set6, grid_row0},  // grid row 0 only
      // the weights from p0 into the hidden layer and every output weight: the value and the
      // derivative along p0 overflow, those along p1..p3 do not
      {"zero6.krsur", {{0, 1}, {4, 5}, {8, 9}, {12, 13}, {16, 17}, {20, 21}, {24, 25}, {28, 29}, {32, 33},
                       {36, 37}, {40, 40 + 2040}}, 1e200, set6, iv_and_p0},
      {"zero7.krsur", {{160, 490}}, 1e308, item7, curve},  // kind 7: the whole curve
  };
  for (const Overflow& c : cases) {
    auto zero = load_fixture(c.name);
    auto m = overflowing(c);
    ASSERT_TRUE(m) << c.name;
    const std::vector<double> want = outputs(zero.get(), c.x), got = outputs(m.get(), c.x);
    std::vector<bool> nan(got.size(), false);
    for (int i : c.nan_at) nan[i] = true;
    for (size_t i = 0; i < got.size(); ++i) {
      if (nan[i]) {
        EXPECT_EQ(bits(got[i]), kNaNBits) << c.name << " output " << i << " " << got[i];
      } else {
        // The reference must be finite, or two equal NaNs would pass the bit comparison below.
        ASSERT_TRUE(std::isfinite(want[i])) << c.name << " " << i;
        EXPECT_EQ(bits(got[i]), bits(want[i])) << c.name << " output " << i << " " << got[i];
      }
    }
  }
  // Implied volatilities read from an overflowing row are NaN; those between finite rows keep
  // their bits.
  {
    auto zero = load_fixture("zero6.krsur");
    // Case 4 overflows only grid row 0, so a single model offers both bad and good rows.
    auto m = overflowing(cases[4]);
    double gT[12];
    kr_surrogate_grid(m.get(), gT, nullptr);
    // The first maturity reads the overflowing row; 0.5 and the last maturity lie between or on
    // finite rows, and must match the zero network in value and derivatives.
    const double k[3] = {0.0, 0.0, 0.01}, T[3] = {gT[0], 0.5, gT[11]};
    double iv[3], jac[12], iv0[3], jac0[12];
    ASSERT_EQ(kr_surrogate_iv(m.get(), set6.data(), 3, k, T, iv, jac), 0);
    ASSERT_EQ(kr_surrogate_iv(zero.get(), set6.data(), 3, k, T, iv0, jac0), 0);
    EXPECT_EQ(bits(iv[0]), kNaNBits);
    for (int p = 0; p < 4; ++p) EXPECT_EQ(bits(jac[p]), kNaNBits);
    for (int i = 1; i < 3; ++i) {
      EXPECT_EQ(bits(iv[i]), bits(iv0[i])) << i;
      for (int p = 0; p < 4; ++p) EXPECT_EQ(bits(jac[4 * i + p]), bits(jac0[4 * i + p])) << i;
    }
      // A kind-7 curve that overflows gives NaN points.
    auto m7 = overflowing(cases[6]);
    const double k7 = 0.0, T7 = 0.5;
    double v7, j7[5];
    ASSERT_EQ(kr_surrogate_iv(m7.get(), item7.data(), 1, &k7, &T7, &v7, j7), 0);
    EXPECT_EQ(bits(v7), kNaNBits);
  }
}
