// The bracketing search on price functions whose roots and shapes are known.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

#include "american/iv_bracket.h"
#include "american/iv_status.h"
#include "common/bits.h"
#include "numerics/det.h"
#include "numerics/fp.h"

namespace {

using PriceFn = std::function<double(double sigma)>;

// Black-Scholes call, S = K = 100, T = 1, r = q = 0: price 100 (2 Phi(sigma/2) - 1).
double bs_atm(double sigma) { return 100.0 * (2.0 * kr::det_norm_cdf(0.5 * sigma) - 1.0); }

struct Case {
  std::vector<PriceFn> fn;       // price function per option
  std::vector<double> quote;     // quote per option
  std::vector<double> start;     // previous volatility per option (NaN: none)
  std::vector<std::vector<double>> trials;  // volatilities each option was priced at
  int calls = 0;

  std::vector<int64_t> run(const std::vector<int64_t>& list, std::vector<double>& sigma, std::vector<int32_t>* status) {
    const int64_t n = static_cast<int64_t>(fn.size());
    std::vector<double> S(n, 100.0), K(n, 100.0);
    sigma = start;
    trials.assign(n, {});
    auto pricer = [&](const std::vector<int64_t>& active, const double* vol, double* out) {
      ++calls;
      for (int64_t o : active) {
        trials[o].push_back(vol[o]);
        out[o] = fn[o](vol[o]);
      }
    };
    return kr::iv_bracket_search(list, n, quote.data(), S.data(), K.data(), sigma.data(),
                                 status ? status->data() : nullptr, pricer);
  }
};

constexpr double kTol = 4e-12 * 100.0;

TEST(IvBracket, SolvesMonotonePricesFromAnyStart) {
  // Roots of the ATM price at several volatilities, from a good, a poor, a missing and an
  // out-of-window previous volatility.
  const double roots[] = {0.0015, 0.05, 0.3, 1.7, 4.99};
  const double starts[] = {0.31, 4.0, kr::kNaN, 0.001001, 4.9950049950049955, 0.0011};
  Case c;
  for (double root : roots)
    for (double s : starts) {
      c.fn.push_back(bs_atm);
      c.quote.push_back(bs_atm(root));
      c.start.push_back(s);
    }
  std::vector<int64_t> list(c.fn.size());
  for (size_t i = 0; i < list.size(); ++i) list[i] = static_cast<int64_t>(i);
  std::vector<double> sigma;
  std::vector<int32_t> status(c.fn.size(), -1);
  const std::vector<int64_t> solved = c.run(list, sigma, &status);
  EXPECT_EQ(solved, list);
  for (size_t i = 0; i < list.size(); ++i) {
    EXPECT_EQ(status[i], kr::kIvFound) << i;
    EXPECT_LE(std::fabs(bs_atm(sigma[i]) - c.quote[i]), 25 * kTol) << i;
    // Starts outside the window begin at the lower limit, usable ones just below themselves.
    const double s = c.start[i];
    const bool usable = s > 0.001001 && s < 4.9950049950049955;
    EXPECT_EQ(c.trials[i].front(), usable ? 0.999 * s : 0.001) << i;
  }
  EXPECT_LE(c.calls, 200);
}

TEST(IvBracket, FirstProbeWithinToleranceFinishesAtOnce) {
  Case c;
  c.fn = {bs_atm};
  c.quote = {bs_atm(0.999 * 0.4) + 0.5 * kTol};
  c.start = {0.4};
  std::vector<double> sigma;
  std::vector<int32_t> status(1, -1);
  EXPECT_EQ(c.run({0}, sigma, &status), std::vector<int64_t>{0});
  EXPECT_EQ(c.calls, 1);
  EXPECT_EQ(sigma[0], 0.999 * 0.4);
  EXPECT_EQ(status[0], kr::kIvFound);
}

TEST(IvBracket, OutcomesOfUnsolvableQuotes) {
  struct Row {
    const char* what;
    PriceFn fn;
    double quote, start;
    int32_t status;
    std::vector<double> trials;  // the whole probe sequence
  };
  const double nan = kr::kNaN;
  const std::vector<Row> rows = {
      {"above the price at 5, with a start", bs_atm, 99.0, 0.3, kr::kIvAboveRange, {0.999 * 0.3, 1.001 * 0.3, 0.001, 5.0}},
      {"above the price at 5, no start", bs_atm, 99.0, nan, kr::kIvAboveRange, {0.001, 5.0}},
      {"below the price at 0.001, moving", [](double s) { return 1.0 + 1000.0 * s; }, 0.5, nan, kr::kIvBelowRange, {0.001, 0.001002}},
      {"below the price at 0.001, flat", [](double s) { return 1.0 + 1e-9 * s; }, 0.5, nan, kr::kIvFlat, {0.001, 0.001002}},
      {"NaN price", [](double) { return kr::kNaN; }, 0.5, 0.2, kr::kIvNoConvergence, {0.999 * 0.2}},
      // A jump in the price: Brent closes in on it to machine precision, residual 1 stays.
      {"jump larger than the tolerance", [](double s) { return s < 0.3 ? 9.0 : 11.0; }, 10.0, nan, kr::kIvNoConvergence, {}},
  };
  for (const Row& row : rows) {
    Case c;
    c.fn = {row.fn};
    c.quote = {row.quote};
    c.start = {row.start};
    std::vector<double> sigma;
    std::vector<int32_t> status(1, -1);
    EXPECT_TRUE(c.run({0}, sigma, &status).empty()) << row.what;
    EXPECT_TRUE(krtest::is_canonical_nan(sigma[0])) << row.what;
    EXPECT_EQ(status[0], row.status) << row.what;
    if (!row.trials.empty()) {
      EXPECT_EQ(c.trials[0], row.trials) << row.what;
    }
  }
}

TEST(IvBracket, JumpWithinTwentyFiveTolerancesIsAccepted) {
  // Residual 5 tolerances on either side of 0.3: Brent ends at machine precision and accepts.
  Case c;
  c.fn = {[](double s) { return s < 0.3 ? 10.0 - 5 * kTol : 10.0 + 5 * kTol; }};
  c.quote = {10.0};
  c.start = {kr::kNaN};
  std::vector<double> sigma;
  std::vector<int32_t> status(1, -1);
  EXPECT_EQ(c.run({0}, sigma, &status), std::vector<int64_t>{0});
  EXPECT_EQ(status[0], kr::kIvFound);
  EXPECT_NEAR(sigma[0], 0.3, 1e-15);
}

TEST(IvBracket, ResultAscendingAndStatusOptional) {
  // Option 3 finishes in the first sweep, option 1 needs Brent, option 0 fails, 2 is unlisted.
  Case c;
  c.fn = {bs_atm, bs_atm, bs_atm, bs_atm};
  c.quote = {99.0, bs_atm(1.3), 7.0, bs_atm(0.999 * 0.25)};
  c.start = {0.5, kr::kNaN, 0.7, 0.25};
  std::vector<double> sigma1, sigma2;
  std::vector<int32_t> status(4, -7);
  const std::vector<int64_t> a = c.run({0, 1, 3}, sigma1, &status);
  const std::vector<int64_t> b = c.run({0, 1, 3}, sigma2, nullptr);
  EXPECT_EQ(a, (std::vector<int64_t>{1, 3}));
  EXPECT_EQ(b, a);
  for (int i = 0; i < 4; ++i) EXPECT_BITEQ(sigma1[i], sigma2[i]);
  EXPECT_EQ(sigma1[2], 0.7);  // unlisted entries untouched
  EXPECT_EQ(status[2], -7);
  EXPECT_EQ(status[0], kr::kIvAboveRange);
}

TEST(IvBracket, EmptyListPricesNothing) {
  Case c;
  c.fn = {bs_atm};
  c.quote = {1.0};
  c.start = {0.2};
  std::vector<double> sigma;
  EXPECT_TRUE(c.run({}, sigma, nullptr).empty());
  EXPECT_EQ(c.calls, 0);
  EXPECT_EQ(sigma[0], 0.2);
}

}  // namespace
