// The deterministic lane routines stepped over K vectors at once give, lane for lane, the bits
// of the one-vector routine, in every build, NaN payloads included: each vector's operations are
// the one-vector operations, whatever its group mates hold.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "common/bits.h"
#include "common/builds.h"
#include "numerics/multi_probe.h"

namespace {

using Apply = void (*)(int, int, int64_t, const double*, const double*, double*);

struct Build {
  std::string name;
  Apply apply;
};

std::vector<Build> builds() {
  std::vector<Build> v{{"scalar", kr::scalar::multi_apply}};
  if (kr::cpu_features().avx2) v.push_back({"avx2", kr::avx2::multi_apply});
  if (kr::cpu_features().avx512) v.push_back({"avx512", kr::avx512::multi_apply});
  v.push_back({"emu8", kr::emu8::multi_apply});
  return v;
}

// Edge values of every routine (range limits, zeros, subnormals, infinities, NaNs, exact
// quadrants and interval bounds) scattered among random ones, so that each vector of a group
// sees other kinds of values than its mates.
std::vector<double> inputs(uint64_t seed, double lo, double hi) {
  const double nan = __builtin_nan("");
  const double edges[] = {0.0, -0.0, 1.0, -1.0, -745.0, -745.1, 709.78, 709.79, 710.0, 5e-324, 1e-320,
                          2.2250738585072014e-308, HUGE_VAL, -HUGE_VAL, nan, -nan, 1.5707963267948966,
                          3.141592653589793, -4.71238898038469, 0.4375, 0.6875, 1.1875, 2.4375, 1e300, -1e300};
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(lo, hi);
  std::vector<double> x;
  for (int i = 0; i < 40 * multitest::kBlock; ++i) x.push_back(u(rng));
  for (size_t e = 0; e < sizeof edges / sizeof edges[0]; ++e)
    for (int r = 0; r < 7; ++r) x[rng() % x.size()] = edges[e];
  return x;
}

TEST(MultiLanes, GroupsOfVectorsGiveTheOneVectorBits) {
  const std::vector<double> wide = inputs(3, -800.0, 800.0), narrow = inputs(4, -8.0, 8.0);
  std::vector<double> y = inputs(5, -3.0, 3.0);
  const int64_t n = static_cast<int64_t>(wide.size());
  for (const Build& b : builds()) {
    for (int fn = 0; fn < multitest::kFnCount; ++fn) {
      for (const std::vector<double>* x : {&wide, &narrow}) {
        std::vector<double> one(n), many(n);
        b.apply(fn, 1, n, x->data(), y.data(), one.data());
        for (int k : {2, 4}) {
          b.apply(fn, k, n, x->data(), y.data(), many.data());
          for (int64_t i = 0; i < n; ++i)
            ASSERT_EQ(krtest::bits(many[i]), krtest::bits(one[i]))
                << b.name << " fn " << fn << " K " << k << " x " << (*x)[i] << " y " << y[i];
        }
      }
    }
  }
}

}  // namespace
