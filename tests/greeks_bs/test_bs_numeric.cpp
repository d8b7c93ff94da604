// The kernels' exponential, logarithm, normal functions and double-double density, and the low
// parts of the 2^(j/64) table.
#include <cmath>
#include <random>
#include <vector>

#include "bs_util.h"
#include "common/bits.h"
#include "common/builds.h"
#include "numerics/tables.h"

namespace {

using kr::BsFn;

struct RefDensity {
  double x;
  double d[2];
};
const RefDensity kDensity[] = {
#include "bs_reference.inc"
    KR_BS_REFERENCE_DENSITY};

std::vector<double> apply(const std::string& build, BsFn fn, const std::vector<double>& x,
                          std::vector<double>* lo = nullptr) {
  std::vector<double> y(x.size());
  if (lo) lo->assign(x.size(), 0.0);
  bstest::build_of(build).numeric(fn, x.data(), y.data(), lo ? lo->data() : nullptr, static_cast<int64_t>(x.size()));
  return y;
}

double one(const std::string& build, BsFn fn, double x) { return apply(build, fn, {x})[0]; }

}  // namespace

TEST(BsNumeric, StatedValues) {
  const double inf = HUGE_VAL;
  struct Case {
    BsFn fn;
    double x, want;
  } cases[] = {
      {BsFn::exp, 0.0, 1.0},
      {BsFn::exp, 1.0, 2.718281828459045},
      {BsFn::exp, -745.5, 0.0},
      {BsFn::exp, -740.0, 4.2e-322},  // subnormal: no flush to zero
      {BsFn::exp, -inf, 0.0},
      // Above the overflow threshold the exponential saturates instead of wrapping its exponent.
      {BsFn::exp, 709.79, inf},
      {BsFn::exp, 800.0, inf},
      {BsFn::exp, 1500.0, inf},
      {BsFn::exp, 1e300, inf},
      {BsFn::exp, inf, inf},
      {BsFn::log, 1.0, 0.0},
      {BsFn::log, 0.5, -0.6931471805599453},
      {BsFn::log, -0.5, -0.6931471805599453},  // the sign is ignored
      {BsFn::norm_pdf, 0.0, 0.3989422804014327},
      {BsFn::norm_pdf, 38.7, 0.0},
      {BsFn::norm_cdf, 0.0, 0.5},
      {BsFn::norm_cdf, -0.0, 0.5},
      {BsFn::norm_cdf, 12.0, 1.0},
      {BsFn::norm_cdf, -12.0, 0.0},
      {BsFn::norm_cdf, inf, 1.0},
      {BsFn::norm_cdf, -inf, 0.0},
  };
  krtest::for_each_build([&](const std::string& build) {
    SCOPED_TRACE(build);
    for (const Case& c : cases) EXPECT_BITEQ(one(build, c.fn, c.x), c.want) << "fn " << int(c.fn) << " x " << c.x;
    EXPECT_NEAR(one(build, BsFn::norm_cdf, -11.99), 2.0045e-33, 0.0001e-33);
    for (BsFn fn : {BsFn::exp, BsFn::norm_pdf, BsFn::norm_cdf})
      EXPECT_TRUE(krtest::is_canonical_nan(one(build, fn, -__builtin_nan("")))) << int(fn);
  });
}

// Every build gives the scalar build's bits, lane by lane, whatever the block's other lanes hold.
TEST(BsNumeric, BuildsAgreeBitForBit) {
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> wide(-800.0, 800.0), narrow(-14.0, 14.0), pos(-30.0, 30.0);
  std::vector<double> xe, xl, xn;
  for (int i = 0; i < 4001; ++i) {
    xe.push_back(wide(rng));
    xl.push_back(std::ldexp(1.0 + (rng() >> 11) * 0x1p-53, static_cast<int>(pos(rng))) * (i % 7 == 0 ? -1.0 : 1.0));
    xn.push_back(i % 5 == 0 ? wide(rng) / 20.0 : narrow(rng));
  }
  const struct {
    BsFn fn;
    const std::vector<double>* x;
  } runs[] = {{BsFn::exp, &xe}, {BsFn::log, &xl}, {BsFn::norm_pdf, &xn}, {BsFn::norm_cdf, &xn}, {BsFn::norm_pdf_dd, &xn}};
  for (const auto& run : runs) {
    std::vector<double> lo0;
    const std::vector<double> y0 = apply("scalar", run.fn, *run.x, &lo0);
    krtest::for_each_build([&](const std::string& build) {
      std::vector<double> lo;
      const std::vector<double> y = apply(build, run.fn, *run.x, &lo);
      for (size_t i = 0; i < y.size(); ++i) {
        ASSERT_EQ(krtest::bits(y[i]), krtest::bits(y0[i])) << build << " fn " << int(run.fn) << " x " << (*run.x)[i];
        ASSERT_EQ(krtest::bits(lo[i]), krtest::bits(lo0[i])) << build << " fn " << int(run.fn) << " x " << (*run.x)[i];
      }
    });
  }
}

TEST(BsNumeric, DoubleDoubleDensity) {
  krtest::for_each_build([](const std::string& build) {
    SCOPED_TRACE(build);
    for (const RefDensity& r : kDensity) {
      std::vector<double> lo;
      const double hi = apply(build, BsFn::norm_pdf_dd, {r.x}, &lo)[0];
      const double err = std::fabs((hi - r.d[0]) + (lo[0] - r.d[1])) / r.d[0];
      // The degree-8 polynomial of e^rho - 1 bounds the pair to about 2^-80; far out the low
      // part runs into the subnormal range.
      EXPECT_LE(err, std::fabs(r.x) < 30 ? 1e-22 : 0x1p-52) << r.x;
      EXPECT_LE(krtest::ulp_distance(hi, r.d[0]), 1u) << r.x;
    }
    // Below e^-745 both parts are 0, and a NaN argument gives 0 as well.
    for (double x : {38.7, -40.0, HUGE_VAL, __builtin_nan("")}) {
      std::vector<double> lo;
      EXPECT_BITEQ(apply(build, BsFn::norm_pdf_dd, {x}, &lo)[0], 0.0) << x;
      EXPECT_BITEQ(lo[0], 0.0) << x;
    }
  });
}

// (hi + lo)^2 of entry j is entry 2j (times 2 past the end of the table) to about 2^-104.
TEST(BsNumeric, Exp2LowPartsSquareIntoTheTable) {
  EXPECT_BITEQ(kr::det_exp2_table_lo[0], 0.0);
  for (int j = 1; j < 64; ++j) {
    const double h = kr::det_exp2_table[j], l = kr::det_exp2_table_lo[j];
    EXPECT_LE(std::fabs(l), std::ldexp(1.0, -53) * h) << j;
    const double p = h * h;
    const double e = std::fma(h, h, -p) + 2.0 * h * l;
    const double scale = 2 * j >= 64 ? 2.0 : 1.0;
    const double H = scale * kr::det_exp2_table[(2 * j) % 64], L = scale * kr::det_exp2_table_lo[(2 * j) % 64];
    EXPECT_LE(std::fabs((p - H) + (e - L)), 0x1p-103 * H) << j;
  }
}
