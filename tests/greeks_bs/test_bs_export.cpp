// kr_greeks_bs_simd and its plane queries: refusals, the printed examples, agreement of the
// builds and of the sets, the surface of the shared library.
#include <dlfcn.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "bs_util.h"
#include "common/bits.h"
#include "common/builds.h"

using bstest::at;
using bstest::Batch;

namespace {

const char* kNullMsg = "greeks_bs_simd: NULL argument";
const char* kSetMsg = "greeks_bs_simd: set 0 (8 Greeks), 1 (8, mixed), 2 (35), 3 (35, mixed)";

// Ordinary and awkward options mixed, calls and puts.
Batch mixed_batch(int count, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  Batch b;
  for (int i = 0; i < count; ++i) {
    const double S = 40.0 + 120.0 * u(rng), K = 60.0 + 80.0 * u(rng), T = 0.02 + 4.0 * u(rng);
    const double r = -0.03 + 0.15 * u(rng), sig = 0.05 + 1.2 * u(rng);
    b.add(S, K, T, r, sig, i % 3 == 0 ? 0 : 1);
  }
  b.add(100, 60, 0.1, 0.03, 0.2, 1);  // deep in the money
  b.add(100, 60, 0.1, 0.03, 0.2, 0);
  b.add(1, 100, 0.1, 0.05, 0.1, 1);   // densities underflow
  b.add(120, 80, 0.1, -0.01, 0.1, 0);  // beyond the distribution's cut
  b.add(110, 100, 1, 0.05, 0.0, 1);   // sigma = 0
  b.add(100, 100, 1, 800, 0.2, 0);    // no discount
  b.add(100, 100, -1, 0.05, 0.2, 1);  // T < 0
  return b;
}

}  // namespace

TEST(BsExport, Refusals) {
  const double x = 1.0;
  const int32_t c = 1;
  double out[35];
  struct Case {
    int64_t n;
    const double *S, *K, *T, *r, *sigma;
    const int32_t* call;
    int set;
    double* out;
    const char* msg;
  } cases[] = {
      {-1, &x, &x, &x, &x, &x, &c, 0, out, kNullMsg},
      {1, nullptr, &x, &x, &x, &x, &c, 0, out, kNullMsg},
      {1, &x, nullptr, &x, &x, &x, &c, 0, out, kNullMsg},
      {1, &x, &x, nullptr, &x, &x, &c, 0, out, kNullMsg},
      {1, &x, &x, &x, nullptr, &x, &c, 0, out, kNullMsg},
      {1, &x, &x, &x, &x, nullptr, &c, 0, out, kNullMsg},
      {1, &x, &x, &x, &x, &x, nullptr, 0, out, kNullMsg},
      {1, &x, &x, &x, &x, &x, &c, 0, nullptr, kNullMsg},
      {1, &x, &x, &x, &x, &x, &c, 7, nullptr, kNullMsg},  // the pointers are checked first
      {1, &x, &x, &x, &x, &x, &c, 4, out, kSetMsg},
      {1, &x, &x, &x, &x, &x, &c, -1, out, kSetMsg},
      {INT64_MAX / 8, &x, &x, &x, &x, &x, &c, 0, out, "greeks_bs_simd: n too large"},
      {INT64_MAX / 36, &x, &x, &x, &x, &x, &c, 2, out, "greeks_bs_simd: n too large"},
  };
  for (const Case& k : cases) {
    for (double& o : out) o = 42.0;
    EXPECT_EQ(kr_greeks_bs_simd(k.n, k.S, k.K, k.T, k.r, k.sigma, k.call, k.set, k.out), -2);
    EXPECT_STREQ(kr_last_error(), k.msg);
    for (double o : out) EXPECT_EQ(o, 42.0);
  }
  // Success clears the text; n = 0 writes nothing.
  EXPECT_EQ(kr_greeks_bs_simd(0, &x, &x, &x, &x, &x, &c, 3, out), 0);
  EXPECT_STREQ(kr_last_error(), "");
  for (double o : out) EXPECT_EQ(o, 42.0);
}

TEST(BsExport, PlaneQueries) {
  for (auto [set, want] : {std::pair{0, 9}, {1, 9}, {2, 35}, {3, 35}, {4, -1}, {-1, -1}})
    EXPECT_EQ(kr_greeks_bs_simd_ncoef(set), want) << set;

  struct Case {
    int set, k;
    int32_t e[4];
  } ok[] = {{0, 0, {0, 0, 0, 0}}, {0, 4, {0, 0, 0, 1}}, {0, 8, {3, 0, 0, 0}}, {1, 6, {1, 1, 0, 0}},
            {1, 7, {0, 2, 0, 0}}, {2, 20, {1, 1, 1, 0}}, {2, 9, {0, 2, 0, 0}}, {3, 15, {3, 0, 0, 0}},
            {3, 34, {0, 0, 0, 3}}, {2, 13, {0, 0, 1, 1}}, {3, 24, {1, 0, 0, 2}}, {2, 31, {0, 0, 3, 0}}};
  ASSERT_EQ(kr_greeks_bs_simd_monomial(5, 0, nullptr), -2);  // leaves a text to keep
  for (const Case& c : ok) {
    int32_t e[4] = {-9, -9, -9, -9};
    EXPECT_EQ(kr_greeks_bs_simd_monomial(c.set, c.k, e), 0);
    for (int j = 0; j < 4; ++j) EXPECT_EQ(e[j], c.e[j]) << c.set << " " << c.k;
    EXPECT_STREQ(kr_last_error(), "greeks_bs_simd: bad set");
  }
  int32_t e[4];
  for (auto [set, k] : {std::pair{0, 9}, {2, -1}, {3, 35}, {1, -5}}) {
    EXPECT_EQ(kr_greeks_bs_simd_monomial(set, k, e), -2);
    EXPECT_STREQ(kr_last_error(), "greeks_bs_simd: coefficient index out of range");
  }
  for (auto [set, p] : {std::pair{5, e}, {-1, e}, {0, static_cast<int32_t*>(nullptr)}}) {
    EXPECT_EQ(kr_greeks_bs_simd_monomial(set, 0, p), -2);
    EXPECT_STREQ(kr_last_error(), "greeks_bs_simd: bad set");
  }
  // List B: degree order, and within a degree descending lexicographic exponents.
  for (int k = 1; k < 35; ++k) {
    int32_t a[4], b[4];
    ASSERT_EQ(kr_greeks_bs_simd_monomial(2, k - 1, a), 0);
    ASSERT_EQ(kr_greeks_bs_simd_monomial(2, k, b), 0);
    const int da = a[0] + a[1] + a[2] + a[3], db = b[0] + b[1] + b[2] + b[3];
    EXPECT_TRUE(da < db || (da == db && std::vector<int32_t>(a, a + 4) > std::vector<int32_t>(b, b + 4))) << k;
  }
}

// Worked examples, in every build. Planes are the derivatives; where a value is known as
// a raw Taylor coefficient the plane holds it times the factorials.
TEST(BsExport, WorkedExamples) {
  krtest::for_each_build([](const std::string& build) {
    SCOPED_TRACE(build);
    Batch b;
    b.add(100, 100, 0.5, 0.03, 0.2, 1);
    b.add(103.7, 97.3, 0.77, 0.041, 0.23, 1);
    b.add(100, 100, 1, 0.05, 0.2, 1);
    b.add(90, 100, 0.5, 0.01, 0.3, 0);
    b.add(100, 60, 0.1, 0.03, 0.2, 1);
    b.add(100, 60, 0.1, 0.03, 0.2, 0);
    const int64_t n = b.n();
    const std::vector<double> s0 = bstest::run(b, 0), s1 = bstest::run(b, 1), s2 = bstest::run(b, 2),
                              s3 = bstest::run(b, 3);
    const double ex0[9] = {6.37103, 0.570158, 27.7721, 25.3224, 7.07377, 0.0277721, -0.0694303, 0.867879, -0.000624873};
    const double ex1[9] = {13.5352,         0.716668,  30.8067,          46.8031,           7.09312,
                           2 * 0.00808797, -0.546312, 2 * 14.2419, 6 * -9.98053e-05};
    for (int k = 0; k < 9; ++k) {
      for (const std::vector<double>* o : {&s0, &s1}) {
        EXPECT_NEAR(at(*o, n, k, 0), ex0[k], 6e-6 * std::fabs(ex0[k])) << k;
        EXPECT_NEAR(at(*o, n, k, 1), ex1[k], 6e-6 * std::fabs(ex1[k])) << k;
      }
    }
    // Set 2 and set 3 to the last digit (raw coefficients of planes 5 and 34 times 2 and 6).
    EXPECT_BITEQ(at(s2, n, 0, 2), 10.450583572185579);
    EXPECT_BITEQ(at(s2, n, 1, 2), 0.6368306511756194);
    EXPECT_BITEQ(at(s2, n, 2, 2), 37.524034691693764);
    EXPECT_BITEQ(at(s2, n, 3, 2), 53.2324815453764);
    EXPECT_BITEQ(at(s2, n, 4, 2), 6.414027546438196);
    EXPECT_BITEQ(at(s2, n, 5, 2), 2 * 0.009381008672923442);
    EXPECT_BITEQ(at(s2, n, 34, 2), 6 * 0.4964761045711281);
    EXPECT_BITEQ(at(s2, n, 0, 3), 13.629373464138979);
    EXPECT_BITEQ(at(s2, n, 1, 3), -0.6432046599339813);
    EXPECT_BITEQ(at(s3, n, 0, 2), 10.450583572185579);
    EXPECT_BITEQ(at(s3, n, 1, 2), 0.636830651175619);
    EXPECT_BITEQ(at(s3, n, 2, 2), 37.52403469169378);
    EXPECT_BITEQ(at(s3, n, 3, 2), 53.23248154537637);
    EXPECT_BITEQ(at(s3, n, 4, 2), 6.414027546438196);
    EXPECT_BITEQ(at(s3, n, 5, 2), 2 * 0.009381008672923446);
    EXPECT_BITEQ(at(s3, n, 34, 2), 6 * 0.49647610457112834);
    EXPECT_BITEQ(at(s3, n, 0, 3), 13.629373464138979);
    EXPECT_BITEQ(at(s3, n, 1, 3), -0.6432046599339809);
    EXPECT_BITEQ(at(s3, n, 5, 3), 2 * 0.009767375936243371);
    // Deep in the money: delta is not rounded up to 1; the put is worth about 1.3e-16.
    for (const std::vector<double>* o : {&s0, &s1, &s2, &s3}) {
      EXPECT_BITEQ(at(*o, n, 1, 4), 0.99999999999999978);
      EXPECT_NEAR(at(*o, n, 0, 5), 1.3e-16, 0.05e-16);
    }
  });
}

// Sets 0 and 1 give the same bits in every build; sets 2 and 3 agree to the last bits.
TEST(BsExport, BuildsAgree) {
  const Batch b = mixed_batch(333, 1);
  for (int set = 0; set < 4; ++set) {
    kr_set_cpu_path("scalar");
    const std::vector<double> ref = bstest::run(b, set);
    krtest::for_each_build([&](const std::string& build) {
      const std::vector<double> o = bstest::run(b, set);
      for (size_t i = 0; i < o.size(); ++i) {
        if (set < 2 || std::isnan(ref[i]) || std::isinf(ref[i]))
          ASSERT_EQ(krtest::bits(o[i]), krtest::bits(ref[i])) << build << " set " << set << " cell " << i;
        else
          ASSERT_LE(krtest::ulp_distance(o[i], ref[i]), 4u) << build << " set " << set << " cell " << i;
      }
    });
  }
}

TEST(BsExport, SetsAgreeWithEachOther) {
  const Batch b = mixed_batch(200, 2);
  const int64_t n = b.n() - 7;  // the ordinary options
  // Set 2 computes the planes of set 0 in the same operations.
  kr_set_cpu_path("scalar");
  const std::vector<double> s0 = bstest::run(b, 0), s2 = bstest::run(b, 2);
  const int same[9] = {0, 1, 2, 3, 4, 5, 6, 9, 15};
  for (int k = 0; k < 9; ++k)
    for (int64_t i = 0; i < b.n(); ++i)
      ASSERT_EQ(krtest::bits(at(s2, b.n(), same[k], i)), krtest::bits(at(s0, b.n(), k, i))) << k << " " << i;
  krtest::for_each_build([&](const std::string& build) {
    SCOPED_TRACE(build);
    const std::vector<double> o0 = bstest::run(b, 0), o1 = bstest::run(b, 1), o2 = bstest::run(b, 2),
                              o3 = bstest::run(b, 3);
    std::vector<int64_t> ordinary;
    for (int64_t i = 0; i < n; ++i) {
      const double sd = b.sigma[i] * std::sqrt(b.T[i]);
      const double d1 = (std::log(b.S[i] / b.K[i]) + (b.r[i] + 0.5 * b.sigma[i] * b.sigma[i]) * b.T[i]) / sd;
      if (std::fabs(d1) < 2.5 && std::fabs(d1 - sd) < 2.5) ordinary.push_back(i);
    }
    // Relative agreement, with a floor at the plane's own scale for coefficients whose terms
    // cancel close to zero.
    auto agree = [&](const std::vector<double>& x, const std::vector<double>& y, int planes) {
      for (int k = 0; k < planes; ++k) {
        double scale = 0.0;
        for (int64_t i : ordinary) scale = std::fmax(scale, std::fabs(at(y, b.n(), k, i)));
        for (int64_t i : ordinary) {
          const double a = at(x, b.n(), k, i), c = at(y, b.n(), k, i);
          EXPECT_LE(std::fabs(a - c), 1e-12 * std::fabs(c) + 1e-15 * scale) << "plane " << k << " option " << i;
        }
      }
    };
    ASSERT_GT(ordinary.size(), 100u);
    agree(o3, o2, 35);
    agree(o1, o0, 9);
  });
}

// Through the shared library, as the user interface calls it: the three exports are visible,
// the kernels are not.
TEST(BsExport, SharedLibrarySurface) {
  void* lib = dlopen(KR_LIB_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto simd = reinterpret_cast<decltype(&kr_greeks_bs_simd)>(dlsym(lib, "kr_greeks_bs_simd"));
  auto ncoef = reinterpret_cast<decltype(&kr_greeks_bs_simd_ncoef)>(dlsym(lib, "kr_greeks_bs_simd_ncoef"));
  auto monomial = reinterpret_cast<decltype(&kr_greeks_bs_simd_monomial)>(dlsym(lib, "kr_greeks_bs_simd_monomial"));
  ASSERT_TRUE(simd && ncoef && monomial);
  EXPECT_EQ(dlsym(lib, "_ZN2kr6scalar15bs_greeks_blockEilllPKdS2_S2_S2_S2_PKiPd"), nullptr);
  EXPECT_EQ(ncoef(3), 35);
  int32_t e[4];
  EXPECT_EQ(monomial(2, 20, e), 0);
  EXPECT_EQ(e[0] * 1000 + e[1] * 100 + e[2] * 10 + e[3], 1110);
  const double S = 100, K = 100, T = 1, r = 0.05, sig = 0.2;
  const int32_t call = 1;
  double out[35];
  ASSERT_EQ(simd(1, &S, &K, &T, &r, &sig, &call, 2, out), 0);
  EXPECT_BITEQ(out[0], 10.450583572185579);
  dlclose(lib);
}
