// Extreme finite rates and dividend yields: inside the carry domain every output is a number no
// lower than the exercise value; beyond it, canonical NaN, never a NaN from overflow.
#include <gtest/gtest.h>
#include <korvane.h>

#include <cmath>
#include <string>
#include <vector>

#include "american_test_util.h"
#include "common/bits.h"
#include "common/builds.h"
#include "common/each_build.h"

using amt::Batch;

namespace {

// Options on both sides of the carry bound 300 (|r T|, |q T|, |(r - q) T| + sigma^2 T).
void fill(Batch& in, Batch& out) {
  const double Ts[] = {0.01, 1.0, 7.0};
  const double rates[] = {-1000, -300, -40, 0, 0.05, 40, 300, 1000};
  for (int call = 0; call < 2; ++call)
    for (double T : Ts)
      for (double r : rates)
        for (double q : rates) {
          const bool inside =
              std::fabs(r * T) <= 300 && std::fabs(q * T) <= 300 && std::fabs((r - q) * T) + 0.09 * T <= 300;
          (inside ? in : out).add(call, 100, call ? 90.0 : 110.0, T, r, q, 0.3);
        }
  // The variance counts: a carry of 285 with sigma^2 T = 30 lies outside.
  in.add(0, 100, 100, 30, 0, -9.0, 1.0);
  out.add(0, 100, 100, 30, 0, -9.5, 1.0);
  // Magnitudes near the largest double.
  for (double r : {1e308, -1e308})
    for (double q : {0.0, 1e308, -1e308}) {
      out.add(0, 100, 100, 1, r, q, 0.2);
      out.add(1, 100, 100, 1, q, r, 0.2);
    }
}

class AmericanExtremeCarry : public krtest::EachBuild {};

TEST_P(AmericanExtremeCarry, PricesAreNumbersInsideAndNaNOutside) {
  Batch in, out;
  fill(in, out);
  const std::string& build = this->build();
  for (int32_t method : {0, 1}) {
    const kr_american_options o = amt::opts(method, 0, method == 1 ? 16 : 0);
    std::vector<double> p(in.n()), g(2 * in.n());
    ASSERT_EQ(amt::price(in, p.data(), g.data(), &o), 0) << kr_last_error();
    for (int64_t i = 0; i < in.n(); ++i) {
      const double ex = in.call[i] ? in.S[i] - in.K[i] : in.K[i] - in.S[i];
      EXPECT_TRUE(std::isfinite(p[i]) && p[i] >= std::fmax(ex, 0.0))
          << build << " method " << method << " call " << in.call[i] << " T " << in.T[i] << " r " << in.r[i] << " q "
          << in.q[i] << " K " << in.K[i] << ": " << p[i];
      EXPECT_TRUE(std::isfinite(g[i]) && std::isfinite(g[in.n() + i])) << build << " r " << in.r[i] << " q " << in.q[i];
    }
    std::vector<double> po(out.n()), go(2 * out.n());
    ASSERT_EQ(amt::price(out, po.data(), go.data(), &o), 0);
    for (double v : po) EXPECT_TRUE(krtest::is_canonical_nan(v)) << krtest::hexbits(v);
    for (double v : go) EXPECT_TRUE(krtest::is_canonical_nan(v));
  }
  for (int32_t acc = 0; acc < 3; ++acc) {
    std::vector<double> s(9 * in.n()), so(9 * out.n());
    ASSERT_EQ(amt::greeks(in, acc, s.data()), 0);
    for (int64_t i = 0; i < in.n(); ++i)
      for (int t = 0; t < 9; ++t)
        EXPECT_TRUE(std::isfinite(s[9 * i + t]))
            << build << " acc " << acc << " plane " << t << " call " << in.call[i] << " T " << in.T[i] << " r "
            << in.r[i] << " q " << in.q[i] << " K " << in.K[i];
    ASSERT_EQ(amt::greeks(out, acc, so.data()), 0);
    for (double v : so) EXPECT_TRUE(krtest::is_canonical_nan(v));
  }
}
KR_EACH_BUILD(AmericanExtremeCarry);

}  // namespace
