// The tables of the quick EXP, LN, SIN, COS and ATAN paths against MPFR, and the functions built on them against
// the oracle where the quick paths' error budgets are tightest or their rounding test refuses
// most often, per value and through the column slot of every build.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/builds.h"
#include "mpfr_oracle.h"
#include "ta/include/ta.h"
#include "ta/math/transform.h"
#include "ta/numerics/cr_tables.h"
#include "ta/registry/registry.h"

namespace {

using namespace kr::ta;

// |hi + lo - want| / |want| of a table pair, as a power of two (very negative for exact).
double rel_err_log2(double hi, double lo, mpfr_srcptr want) {
  mpfr_t s;
  mpfr_init2(s, 300);
  mpfr_set_d(s, hi, MPFR_RNDN);
  mpfr_add_d(s, s, lo, MPFR_RNDN);
  mpfr_sub(s, s, want, MPFR_RNDN);
  double r = -1000.0;
  if (!mpfr_zero_p(s)) {
    mpfr_div(s, s, want, MPFR_RNDN);
    r = std::log2(std::fabs(mpfr_get_d(s, MPFR_RNDN)));
  }
  mpfr_clear(s);
  return r;
}

TEST(QuickTables, AgainstMpfr) {
  mpfr_t w, t;
  mpfr_inits2(300, w, t, static_cast<mpfr_ptr>(nullptr));
  for (int j = 0; j < 128; ++j) {  // 2^(j/128)
    mpfr_set_si(t, j, MPFR_RNDN);
    mpfr_div_si(t, t, 128, MPFR_RNDN);
    mpfr_exp2(w, t, MPFR_RNDN);
    EXPECT_LT(rel_err_log2(kExp2Table[2 * j], kExp2Table[2 * j + 1], w), -104.0) << j;
  }
  for (int i = 0; i < 128; ++i) {  // r_i near 1/c_i and -ln r_i
    const double r = kLogTable[3 * i];
    const double lo = std::bit_cast<double>(std::bit_cast<int64_t>(0.6875) + (static_cast<int64_t>(i) << 45));
    const double hi = std::bit_cast<double>(std::bit_cast<int64_t>(0.6875) + (static_cast<int64_t>(i + 1) << 45));
    if (lo == 1.0 || hi == 1.0) {
      EXPECT_EQ(r, 1.0) << i;
      EXPECT_EQ(kLogTable[3 * i + 1], 0.0) << i;
      continue;
    }
    EXPECT_LT(std::fabs(r * (lo + hi) / 2 - 1.0), 1e-15) << i;
    mpfr_set_d(t, r, MPFR_RNDN);
    mpfr_log(w, t, MPFR_RNDN);
    mpfr_neg(w, w, MPFR_RNDN);
    EXPECT_LT(rel_err_log2(kLogTable[3 * i + 1], kLogTable[3 * i + 2], w), -104.0) << i;
  }
  for (int j = 0; j < 256; ++j) {  // sin(j pi/128), zeros and ones exact
    if (j % 64 == 0) {
      EXPECT_EQ(kSinTable[2 * j], j == 64 ? 1.0 : j == 192 ? -1.0 : 0.0) << j;
      EXPECT_EQ(kSinTable[2 * j + 1], 0.0) << j;
      continue;
    }
    mpfr_const_pi(t, MPFR_RNDN);
    mpfr_mul_si(t, t, j, MPFR_RNDN);
    mpfr_div_si(t, t, 128, MPFR_RNDN);
    mpfr_sin(w, t, MPFR_RNDN);
    EXPECT_LT(rel_err_log2(kSinTable[2 * j], kSinTable[2 * j + 1], w), -104.0) << j;
  }
  for (int i = 1; i <= 64; ++i) {  // atan(i/64)
    mpfr_set_si(t, i, MPFR_RNDN);
    mpfr_div_si(t, t, 64, MPFR_RNDN);
    mpfr_atan(w, t, MPFR_RNDN);
    EXPECT_LT(rel_err_log2(kAtanTable[2 * i], kAtanTable[2 * i + 1], w), -104.0) << i;
  }
  // The heads whose products with the reduction's integer must be exact.
  EXPECT_EQ(std::bit_cast<uint64_t>(kExpLn2Over128Hi) & ((UINT64_C(1) << 18) - 1), 0u);
  EXPECT_EQ(std::bit_cast<uint64_t>(kLogLn2Hi) & ((UINT64_C(1) << 11) - 1), 0u);
  // ln2/128, ln 2 and pi/128 by their splits (the exponent's: 2^-88 relative, 2^-79 absolute in r
  // after the factor |k| < 2^17).
  mpfr_const_log2(w, MPFR_RNDN);
  mpfr_div_si(w, w, 128, MPFR_RNDN);
  EXPECT_LT(rel_err_log2(kExpLn2Over128Hi, kExpLn2Over128Lo, w), -88.0);
  mpfr_const_log2(w, MPFR_RNDN);
  EXPECT_LT(rel_err_log2(kLogLn2Hi, kLogLn2Lo, w), -95.0);
  mpfr_const_pi(w, MPFR_RNDN);
  mpfr_div_si(w, w, 128, MPFR_RNDN);
  EXPECT_LT(rel_err_log2(kSinPiOver128P1, kSinPiOver128P2 + kSinPiOver128P3, w), -104.0);
  mpfr_clears(w, t, static_cast<mpfr_ptr>(nullptr));
}

// Arguments where a quick path is weakest: EXP with the reduced argument at +-ln2/256 and the
// ends of the range; LN and LOG10 near 1 (the widest slices, |z| up to 2^-7) and at the slice
// edges; SIN, COS and TAN near the ends of the reduced range, near zeros and poles, up to 2^20;
// SINH, COSH and TANH around 0.25, where the series meets the exponential, and near the top;
// ATAN at the table's slice edges and where it takes reciprocals, ASIN and ACOS near +-1 and 0.
std::vector<double> weak_spots(int id) {
  std::mt19937_64 g(777 + static_cast<uint64_t>(id));
  std::vector<double> v;
  auto uniform = [&](double lo, double hi, int n) {
    std::uniform_real_distribution<double> u(lo, hi);
    for (int i = 0; i < n; ++i) v.push_back(u(g));
  };
  std::uniform_real_distribution<double> wiggle(-1.0, 1.0);
  switch (id) {
    case kTfExp:
      for (int i = 0; i < 20000; ++i) {
        const double k = std::floor(wiggle(g) * 129000.0);
        v.push_back((k + 0.5) * 0.005415212348111709 * (1.0 + 0x1p-30 * wiggle(g)));
      }
      uniform(-700.0, -699.0, 4000), uniform(708.0, 709.0, 4000), uniform(-0.003, 0.003, 4000);
      break;
    case kTfLn:
    case kTfLog10:
      uniform(1.0, 1.0 + 0x1p-7, 8000), uniform(1.0 - 0x1p-8, 1.0, 8000), uniform(1.0 - 1e-9, 1.0 + 1e-9, 4000);
      for (int i = 0; i < 128; ++i)
        for (int d = -40; d <= 40; ++d) {
          const int64_t b = std::bit_cast<int64_t>(0.6875) + (static_cast<int64_t>(i) << 45) + d;
          v.push_back(std::ldexp(std::bit_cast<double>(b), static_cast<int>(wiggle(g) * 900.0)));
        }
      break;
    case kTfSinh:
    case kTfCosh:
    case kTfTanh:
      uniform(0.24, 0.26, 8000), uniform(-0.25, 0.25, 8000), uniform(-20.0, 20.0, 8000);
      id == kTfTanh ? uniform(15.0, 20.0, 4000) : uniform(700.0, 709.0, 4000);
      break;
    case kTfAtan:
      uniform(0.0, 0.03, 8000), uniform(-100.0, 100.0, 8000), uniform(1e5, 1e300, 2000);
      for (int i = 0; i < 8000; ++i) v.push_back((std::floor(wiggle(g) * 64.0) + 0.5) / 64.0 * (1.0 + 0x1p-40 * wiggle(g)));
      break;
    case kTfAsin:
    case kTfAcos:
      uniform(-1.0, 1.0, 8000), uniform(0.999999, 1.0, 4000), uniform(-1.0, -0.999999, 4000), uniform(-0.03, 0.03, 4000);
      break;
    default:  // kTfSin, kTfCos, kTfTan
      uniform(-0.0123, 0.0123, 8000), uniform(-0x1p20, 0x1p20, 8000);
      for (int i = 0; i < 8000; ++i) {
        const double n = std::floor(wiggle(g) * 2.0e6);
        v.push_back((n + 0.5) * 0.02454369260617026 * (1.0 + 0x1p-40 * wiggle(g)));
      }
      for (int i = 0; i < 4000; ++i) {
        const double x = std::floor(wiggle(g) * 600000.0) * 1.5707963267948966;
        v.push_back(std::nextafter(x, HUGE_VAL));
        v.push_back(x);
      }
      break;
  }
  return v;
}

TEST(QuickPaths, WeakSpotsCorrectlyRoundedInEveryBuild) {
  for (int id : {kTfExp, kTfLn, kTfLog10, kTfSin, kTfCos, kTfTan, kTfSinh, kTfCosh, kTfTanh, kTfAtan, kTfAsin, kTfAcos}) {
    const std::vector<double> x = weak_spots(id);
    std::vector<double> want(x.size());
    for (size_t i = 0; i < x.size(); ++i) want[i] = krtest::oracle(id, x[i]);
    krtest::for_each_build([&](const std::string& build) {
      const TaRegistry* r = ta_registry(ta_current_build());
      const TaDescriptor* e = nullptr;
      for (int32_t k = 0; k < r->count; ++k)
        if (std::strcmp(r->entries[k].name, kTransformNames[id]) == 0) e = &r->entries[k];
      ASSERT_NE(e, nullptr);
      const int64_t n = static_cast<int64_t>(x.size());
      std::vector<double> column(x.size()), value(x.size());
      TaColumns c;
      std::memset(&c, 0, sizeof c);
      c.real0 = x.data();
      TaParams p{};
      c.out[0] = column.data();
      ASSERT_TRUE(e->slots.batch_fast(&c, &p, 1, n));
      c.out[0] = value.data();
      ASSERT_TRUE(e->slots.batch(&c, &p, 1, n));
      int bad = 0;
      for (size_t i = 0; i < x.size(); ++i) {
        if (krtest::same_double(column[i], want[i]) && krtest::same_double(value[i], want[i])) continue;
        if (++bad <= 5)
          ADD_FAILURE() << kTransformNames[id] << " " << build << " " << std::hexfloat << x[i] << ": column " << column[i]
                        << ", value " << value[i] << ", want " << want[i];
      }
      EXPECT_EQ(bad, 0) << kTransformNames[id] << " " << build;
    });
  }
}

}  // namespace
