// The optimiser on Rosenbrock's function (free, on a bound, no steps, failing evaluations), and
// the deterministic sine, cosine and arc tangent against the platform's and across builds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "calibration/heston.h"
#include "calibration/lm.h"
#include "common/bits.h"
#include "common/builds.h"
#include "numerics/det_trig.h"
#include "runtime/cpu.h"

namespace {

const kr::LmOptions kOpt{100, 1e-12, 1e-10, 0.0, 1e-3};

// r = (10 (x1 - x0^2), 1 - x0).
int rosenbrock(const double* x, double* r, double* J) {
  r[0] = 10.0 * (x[1] - x[0] * x[0]);
  r[1] = 1.0 - x[0];
  J[0] = -20.0 * x[0];
  J[1] = 10.0;
  J[2] = -1.0;
  J[3] = 0.0;
  return 0;
}

kr::LmResult run(double* x, const double* lo, const double* hi, const kr::LmOptions& o,
                 int (*f)(const double*, double*, double*) = rosenbrock) {
  double work[12];
  kr::LmResult res;
  kr::lm_run<2>(&res, 2, 2, x, lo, hi, o, work, f);
  return res;
}

}  // namespace

TEST(Lm, RosenbrockFreeAndOnABound) {
  const double lo[2] = {-5, -5}, hi[2] = {5, 5};
  double x[2] = {-1.2, 1.0};
  const kr::LmResult r = run(x, lo, hi, kOpt);
  EXPECT_NEAR(x[0], 1.0, 1e-10);
  EXPECT_NEAR(x[1], 1.0, 1e-10);
  EXPECT_LT(r.cost, 1e-20);
  EXPECT_DOUBLE_EQ(r.cost0, 0.5 * (4.4 * 4.4 + 2.2 * 2.2));  // r = (-4.4, 2.2) at the start
  EXPECT_GE(r.status, 1);
  EXPECT_GT(r.iterations, 0);
  EXPECT_GE(r.evaluations, r.iterations + 1);
  // With x0 <= 0.5 the minimum sits on the bound: x1 = x0^2.
  const double hi2[2] = {0.5, 5};
  double y[2] = {-1.2, 1.0};
  const kr::LmResult r2 = run(y, lo, hi2, kOpt);
  EXPECT_EQ(y[0], 0.5);
  // The run stops once a step lowers the cost by less than ftol relative; the residual left is
  // below 1e-8, the cost's share of it below 1e-16.
  EXPECT_NEAR(y[1], 0.25, 1e-9);
  EXPECT_NEAR(r2.cost, 0.125, 1e-15);
  EXPECT_GE(r2.status, 1);
}

TEST(Lm, NoStepsClampingAndFailures) {
  const double lo[2] = {-1, -1}, hi[2] = {2, 2};
  kr::LmOptions o = kOpt;
  o.max_iter = 0;
  double x[2] = {-3.0, NAN};  // clamped: -1 and (NaN) lo
  const kr::LmResult r = run(x, lo, hi, o);
  EXPECT_EQ(x[0], -1.0);
  EXPECT_EQ(x[1], -1.0);
  EXPECT_EQ(r.iterations, 0);
  EXPECT_EQ(r.evaluations, 1);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.cost0, r.cost);
  EXPECT_EQ(r.cost, 0.5 * (400.0 + 4.0));
  // A start that cannot be evaluated.
  double z[2] = {0.3, 0.3};
  const kr::LmResult f = run(z, lo, hi, kOpt, [](const double*, double*, double*) { return -1; });
  EXPECT_EQ(f.status, -2);
  EXPECT_EQ(f.evaluations, 0);
  EXPECT_EQ(f.cost0, 0.0);
  EXPECT_EQ(f.cost, 0.0);
  // All-zero jacobian: zero gradient at once.
  const kr::LmResult g = run(z, lo, hi, kOpt, [](const double*, double* r, double* J) {
    r[0] = 1;
    r[1] = 2;
    for (int i = 0; i < 4; ++i) J[i] = 0;
    return 0;
  });
  EXPECT_EQ(g.status, 1);
  EXPECT_EQ(g.evaluations, 1);
  // Every trial point fails: the damping grows until the run stops, without hanging.
  static int calls;
  calls = 0;
  double w[2] = {0.3, 0.3};
  const kr::LmResult h = run(w, lo, hi, kOpt, [](const double* x, double* r, double* J) {
    if (calls++ > 0) return -1;
    return rosenbrock(x, r, J);
  });
  EXPECT_TRUE(h.status == -3 || h.status == 2) << h.status;
  EXPECT_EQ(w[0], 0.3);
  EXPECT_EQ(h.iterations, 0);
  EXPECT_LE(h.evaluations, 130);
  // A NaN jacobian entry ends the run with its own status.
  double v[2] = {0.3, 0.3};
  const kr::LmResult n = run(v, lo, hi, kOpt, [](const double* x, double* r, double* J) {
    rosenbrock(x, r, J);
    J[3] = NAN;
    return 0;
  });
  EXPECT_EQ(n.status, -4);
  EXPECT_EQ(n.evaluations, 1);
  // A residual whose trial never improves: rejected steps end at the damping limit.
  double u[2] = {0.3, 0.3};
  static int k2;
  k2 = 0;
  const kr::LmResult q = run(u, lo, hi, kOpt, [](const double* x, double* r, double* J) {
    rosenbrock(x, r, J);
    if (k2++ > 0) r[0] += 1e6;  // every trial costs more
    return 0;
  });
  EXPECT_TRUE(q.status == -3 || q.status == 2) << q.status;
  EXPECT_EQ(u[0], 0.3);
}

TEST(DetTrig, SinCosAndAtan2) {
  double maxs = 0, maxc = 0;
  for (int i = -20000; i <= 20000; ++i) {
    const double x = i * 0.0137 + 1e-3 * std::sin(0.1 * i);
    double s, c;
    kr::det_sincos(x, &s, &c);
    maxs = std::fmax(maxs, std::fabs(s - std::sin(x)));
    maxc = std::fmax(maxc, std::fabs(c - std::cos(x)));
  }
  EXPECT_LT(maxs, 4e-16);
  EXPECT_LT(maxc, 4e-16);
  double s0, c0;
  kr::det_sincos(0.0, &s0, &c0);
  EXPECT_EQ(s0, 0.0);
  EXPECT_EQ(c0, 1.0);
  for (double y : {-3.0, -1.0, -0.3, -0.0, 0.0, 0.2, 0.9, 2.0, 7.0})
    for (double x : {-5.0, -1.0, -0.4, 0.5, 1.0, 3.0}) {
      const double a = kr::det_atan2(y, x), b = std::atan2(y, x);
      EXPECT_LE(krtest::ulp_distance(a, b), 2u) << y << " " << x;
    }
  EXPECT_EQ(kr::det_atan2(1.0, 0.0), 1.5707963267948966);
  EXPECT_EQ(kr::det_atan2(-0.0, -1.0), -3.141592653589793);
  EXPECT_EQ(kr::det_atan2(0.0, -1.0), 3.141592653589793);
}

TEST(HestonKernels, CharacteristicFunctionBlocksAgreeAcrossBuilds) {
  using Block = void (*)(double (*)[16], const double*, const double*, double);
  std::vector<std::pair<std::string, Block>> builds{{"scalar", kr::scalar::heston_cf_block}};
  if (kr::cpu_features().avx2) builds.push_back({"avx2x4", kr::avx2::heston_cf_block});
  if (kr::cpu_features().avx512) builds.push_back({"avx512x8", kr::avx512::heston_cf_block});
  builds.push_back({krtest::kEmulated, kr::emu8::heston_cf_block});
  const double ps[3][5] = {{0.04, 1.5, 0.04, 0.3, -0.7}, {0.2, 0.1, 0.5, 2.0, 0.9}, {0.001, 8.0, 0.01, 0.05, 0.0}};
  for (const auto& p : ps) {
    double u[16];
    for (int l = 0; l < 16; ++l) u[l] = 0.01 + 17.0 * l * l;
    double ref[12][16], out[12][16];
    kr::scalar::heston_cf_block(ref, u, p, 0.7);
    for (const auto& [name, fn] : builds) {
      fn(out, u, p, 0.7);
      for (int k = 0; k < 12; ++k)
        for (int l = 0; l < 16; ++l) EXPECT_BITEQ(out[k][l], ref[k][l]) << name << " plane " << k << " lane " << l;
    }
  }
}

#include <dlfcn.h>

TEST(CalibrationExports, VisibleInTheSharedLibrary) {
  void* h = dlopen(KR_LIB_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr) << dlerror();
  for (const char* name : {"kr_calib_heston_price", "kr_calib_heston", "kr_calib_sabr_vols", "kr_calib_sabr",
                           "kr_calib_rbergomi", "kr_calib_rbergomi_surrogate"})
    EXPECT_NE(dlsym(h, name), nullptr) << name;
  // Internal code stays hidden.
  EXPECT_EQ(dlsym(h, "_ZN2kr14sabr_vol_jetEiddddddPd"), nullptr);
  dlclose(h);
}
