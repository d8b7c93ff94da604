// Accuracy of the four sets against exact Taylor coefficients (mpmath, tools/greeks_bs_fixture.py)
// over options with |d1| and |d2| below 2.5.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "bs_util.h"
#include "common/builds.h"

namespace {

struct RefOption {
  double S, K, T, r, sigma;
  int32_t is_call;
  double c[35][2];
};

const RefOption kRef[] = {
#include "bs_reference.inc"
    KR_BS_REFERENCE_OPTIONS};

constexpr int kListA[9] = {0, 1, 2, 3, 4, 5, 6, 9, 15};  // planes of list B that list A holds

bstest::Batch ref_batch() {
  bstest::Batch b;
  for (const RefOption& o : kRef) b.add(o.S, o.K, o.T, o.r, o.sigma, o.is_call);
  return b;
}

// |x - (hi + lo)| in units of the last place of hi, and relative.
double ulps(double x, const double* ref) {
  const double d = std::fabs((x - ref[0]) - ref[1]);
  int e;
  std::frexp(ref[0], &e);
  return d / std::ldexp(1.0, e - 53);
}
double rel(double x, const double* ref) { return std::fabs((x - ref[0]) - ref[1]) / std::fabs(ref[0]); }

double quantile(std::vector<double> v, double q) {
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1))];
}

struct Errors {
  std::vector<std::vector<double>> ulp;  // per plane (list B numbering)
  std::vector<std::vector<double>> rel;
  std::vector<double> pooled_ulp(int lo_plane, int hi_plane) const {
    std::vector<double> v;
    for (int p = lo_plane; p <= hi_plane; ++p) v.insert(v.end(), ulp[p].begin(), ulp[p].end());
    return v;
  }
  std::vector<double> pooled_rel() const {
    std::vector<double> v;
    for (const auto& p : rel) v.insert(v.end(), p.begin(), p.end());
    return v;
  }
};

Errors errors(const std::string& build, int set) {
  const bstest::Batch b = ref_batch();
  const std::vector<double> out = bstest::raw(build, b, set);
  Errors e;
  e.ulp.resize(35);
  e.rel.resize(35);
  const int np = bstest::ncoef(set);
  for (int k = 0; k < np; ++k) {
    const int plane = np == 9 ? kListA[k] : k;
    for (int64_t i = 0; i < b.n(); ++i) {
      const double x = bstest::at(out, b.n(), k, i);
      e.ulp[plane].push_back(ulps(x, kRef[i].c[plane]));
      e.rel[plane].push_back(rel(x, kRef[i].c[plane]));
    }
  }
  return e;
}

}  // namespace

TEST(BsAccuracy, FixtureIsOrdinary) {
  ASSERT_EQ(sizeof(kRef) / sizeof(kRef[0]), 128u);
  // Plane 1 of a call is N(d1) in (0, 1); of a put N(d1) - 1.
  for (const RefOption& o : kRef) EXPECT_LT(std::fabs(o.c[1][0]), 1.0);
}

TEST(BsAccuracy, MediansAgainstExactCoefficients) {
  krtest::for_each_build([](const std::string& build) {
    SCOPED_TRACE(build);
    const Errors e0 = errors(build, 0), e1 = errors(build, 1), e2 = errors(build, 2), e3 = errors(build, 3);
    // Volga (plane 9) carries the product d1 d2, which cancels near either root: its median
    // sits just above 5 on this fixture.
    for (int p : kListA) {
      EXPECT_LE(quantile(e0.ulp[p], 0.5), p == 9 ? 6.0 : 5.0) << "set 0 plane " << p;
      EXPECT_LE(quantile(e1.ulp[p], 0.5), 5.0) << "set 1 plane " << p;
    }
    EXPECT_LE(quantile(e0.pooled_ulp(0, 34), 0.5), 5.0);
    for (int p = 0; p < 35; ++p) EXPECT_LE(quantile(e2.ulp[p], 0.5), 10.0) << "set 2 plane " << p;
    EXPECT_LE(quantile(e0.pooled_rel(), 0.9), 5e-15);
    EXPECT_LE(quantile(e2.pooled_rel(), 0.9), 5e-15);

    // Mixed precision: the order-2 and -3 planes of set 1 about half as far off as set 0's.
    std::vector<double> m0, m1;
    for (int p : {5, 6, 9, 15}) {
      m0.insert(m0.end(), e0.ulp[p].begin(), e0.ulp[p].end());
      m1.insert(m1.end(), e1.ulp[p].begin(), e1.ulp[p].end());
    }
    EXPECT_LT(quantile(m1, 0.5), 0.75 * quantile(m0, 0.5));

    // Set 3: about 1 ulp at the median for degrees 2 and 3, nine in ten within 6 and 10 ulps.
    EXPECT_LE(quantile(e3.pooled_ulp(5, 14), 0.5), 1.5);
    EXPECT_LE(quantile(e3.pooled_ulp(15, 34), 0.5), 1.5);
    EXPECT_LE(quantile(e3.pooled_ulp(5, 14), 0.9), 6.0);
    EXPECT_LE(quantile(e3.pooled_ulp(15, 34), 0.9), 10.0);
    EXPECT_LT(quantile(e3.pooled_ulp(5, 34), 0.5), quantile(e2.pooled_ulp(5, 34), 0.5));
    for (int p = 0; p < 5; ++p) EXPECT_LE(quantile(e3.ulp[p], 0.5), 10.0) << "set 3 plane " << p;

    if (build == "scalar" && std::getenv("KR_BS_PRINT")) {
      for (int p = 0; p < 35; ++p)
        std::printf("plane %2d  set0 %6.2f %6.2f  set1 %6.2f %6.2f  set2 %6.2f %6.2f  set3 %6.2f %6.2f\n", p,
                    e0.ulp[p].empty() ? 0 : quantile(e0.ulp[p], 0.5), e0.ulp[p].empty() ? 0 : quantile(e0.ulp[p], 0.9),
                    e1.ulp[p].empty() ? 0 : quantile(e1.ulp[p], 0.5), e1.ulp[p].empty() ? 0 : quantile(e1.ulp[p], 0.9),
                    quantile(e2.ulp[p], 0.5), quantile(e2.ulp[p], 0.9), quantile(e3.ulp[p], 0.5), quantile(e3.ulp[p], 0.9));
      std::printf("  median / 90%% ulps  set0 %.2f/%.2f (deg2-3 %.2f)  set1 deg2-3 %.2f  set2 %.2f/%.2f deg2 %.2f/%.2f "
                  "deg3 %.2f/%.2f  set3 deg2 %.2f/%.2f deg3 %.2f/%.2f\n",
                  quantile(e0.pooled_ulp(0, 34), 0.5), quantile(e0.pooled_ulp(0, 34), 0.9), quantile(m0, 0.5),
                  quantile(m1, 0.5), quantile(e2.pooled_ulp(0, 34), 0.5), quantile(e2.pooled_ulp(0, 34), 0.9),
                  quantile(e2.pooled_ulp(5, 14), 0.5), quantile(e2.pooled_ulp(5, 14), 0.9),
                  quantile(e2.pooled_ulp(15, 34), 0.5), quantile(e2.pooled_ulp(15, 34), 0.9),
                  quantile(e3.pooled_ulp(5, 14), 0.5), quantile(e3.pooled_ulp(5, 14), 0.9),
                  quantile(e3.pooled_ulp(15, 34), 0.5), quantile(e3.pooled_ulp(15, 34), 0.9));
    }
  });
}
