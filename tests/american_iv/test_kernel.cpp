// Slot 3 driven directly through its context: validity, start values, schemes, budgets, the
// outputs it writes, and lane mates.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "american/alo.h"
#include "american/contexts.h"
#include "common/bits.h"
#include "common/builds.h"
#include "iv_common.h"
#include "runtime/kernel_set.h"

namespace {

using ivtest::Batch;

// Results of one run, sized by the whole batch. The derivatives lie in three planes of n, so value
// p of option i is derivs[p * n + i]. The Greeks lie option by option, nine in a row, at greeks[9
// * i + c].
struct SlotRun {
  std::vector<double> sigma, derivs, greeks;
  std::vector<int32_t> low;
};

// Runs slot 3 of the current set over the batch, item k = option index[k] (all when empty).
SlotRun run_slot3(const Batch& b, int32_t scheme, const std::vector<double>& start, int32_t max_evals = 12,
              int32_t alo_start = 0, std::vector<int64_t> index = {}, bool outputs = true) {
  const int64_t n = b.n();
  SlotRun out;
  // Prefilled with -1 so that an entry the kernel left alone can be told from a solved value, a
  // NaN or a flag of 0 or 1.
  out.sigma.assign(n, -1.0);
  out.derivs.assign(3 * n, -1.0);
  out.greeks.assign(9 * n, -1.0);
  out.low.assign(n, -1);
  kr::aloctx ctx{};
  ctx.S = b.S.data();
  ctx.K = b.K.data();
  ctx.T = b.T.data();
  ctx.r = b.r.data();
  ctx.q = b.q.data();
  ctx.price = b.price.data();
  ctx.sigma_start = start.data();
  ctx.is_call = b.call.data();
  // With an index, results still land at the option's own position, not at the item's, so the
  // outputs keep the full batch size.
  ctx.index = index.empty() ? nullptr : index.data();
  ctx.out = out.sigma.data();
  ctx.vol_derivs = outputs ? out.derivs.data() : nullptr;
  ctx.greeks9 = outputs ? out.greeks.data() : nullptr;
  ctx.low_vega = outputs ? out.low.data() : nullptr;
  ctx.n = n;
  ctx.scheme = scheme;
  ctx.max_evals = max_evals;
  ctx.alo_start = alo_start;
  // The kernel's range counts items, while ctx.n stays the batch size because it is the stride
  // between derivative planes. For index {5, 0, 11} of a 12-option batch the range is 0 to 3 and n
  // is 12.
  const int64_t count = index.empty() ? n : static_cast<int64_t>(index.size());
  // The set is looked up at the call, so a run inside a per-build callback uses the build selected
  // there.
  kr::current_cpu_path()->slot[kr::kSlotIvAmericanAlo](&ctx, 0, count);
  return out;
}

// Quotes at the ALO price of each option in the given scheme (slot 5).
void price_in_scheme(Batch& b, int32_t scheme) {
  // Fields not set below stay null or zero, so there is no index and the whole batch is priced.
  // The result overwrites b.price, and b.sigma must be filled beforehand.
  kr::aloctx ctx{};
  ctx.S = b.S.data();
  ctx.K = b.K.data();
  ctx.T = b.T.data();
  ctx.r = b.r.data();
  ctx.q = b.q.data();
  ctx.sigma = b.sigma.data();
  ctx.is_call = b.call.data();
  ctx.out = b.price.data();
  ctx.n = b.n();
  ctx.scheme = scheme;
  kr::current_cpu_path()->slot[kr::kSlotPriceAmericanAlo](&ctx, 0, b.n());
}

// Twelve options: three volatilities, two spots, put then call innermost. Option 5 is the call at
// S = 90 with volatility 0.4. No price is passed, so price_in_scheme has to run before a solve.
Batch mixed_batch() {
  Batch b;
  for (double sig : {0.15, 0.4, 1.1})
    for (double m : {0.9, 1.1})
      for (int32_t c : {0, 1}) b.add(c, 100 * m, 100, 0.7, 0.04, 0.015, sig);
  return b;
}

TEST(IvKernel, SolvesEverySchemeAndBuildsAgree) {
  // Declared outside the callback so that the first build's seven runs outlive it and serve as the
  // reference for the later builds.
  std::vector<SlotRun> first;
  ivtest::for_builds([&](const std::string& build) {
    int idx = 0;
    for (int32_t scheme = 0; scheme < 7; ++scheme) {
      Batch b = mixed_batch();
      // Quotes come from the scheme that inverts them. A quote from another scheme would carry
      // that scheme's pricing difference into the volatility.
      price_in_scheme(b, scheme);
      const std::vector<double> start(b.n(), 0.0);
      const SlotRun r = run_slot3(b, scheme, start);
      // Relative tolerance, looser for schemes 1 and 4: at volatility 0.4 they may miss by 8e-8,
      // the others by 4e-9.
      const double tol = scheme == 1 || scheme == 4 ? 2e-7 : 1e-8;
      for (int64_t i = 0; i < b.n(); ++i) {
        EXPECT_NEAR(r.sigma[i], b.sigma[i], tol * b.sigma[i]) << build << " scheme " << scheme << " option " << i;
        EXPECT_EQ(r.low[i], 0);
      }
      // During the first build the size equals the scheme number, so each run is stored. From the
      // second build on it is 7, and idx, restarted per build, picks the run of the same scheme.
      if (first.size() < 7) {
        first.push_back(r);
      } else {
        const SlotRun& f = first[idx];
        for (int64_t i = 0; i < b.n(); ++i) {
          EXPECT_BITEQ(r.sigma[i], f.sigma[i]) << build << " scheme " << scheme;
          for (int p = 0; p < 3; ++p) EXPECT_BITEQ(r.derivs[p * b.n() + i], f.derivs[p * b.n() + i]);
          for (int c = 0; c < 9; ++c) EXPECT_BITEQ(r.greeks[9 * i + c], f.greeks[9 * i + c]);
        }
      }
      ++idx;
    }
  });
}

TEST(IvKernel, InvalidTargetsGiveNaNWithoutFlag) {
  krtest::for_each_build([](const std::string& build) {
    Batch b;
    // The volatility argument 0 is a placeholder, since run_slot3 does not pass it on. The last
    // argument is the quote under test.
    b.add(1, 100, 100, 1, 0.05, 0.02, 0, 100.0);  // call at S
    b.add(0, 100, 100, 1, 0.05, 0.02, 0, 100.0);  // put at K
    b.add(0, 80, 100, 1, 0.05, 0.02, 0, 20.0);    // put at its intrinsic value
    // Intrinsic value is 120 - 100 = 20, above the quote of 15.
    b.add(1, 120, 100, 1, 0.05, 0.02, 0, 15.0);   // call below it
    b.add(1, 100, 100, 1, 0.05, 0.02, 0, __builtin_nan(""));
    for (int32_t scheme : {0, 1, 3}) {
      // The start 0.3 is within the accepted range, so the NaN results stem from the quotes.
      const SlotRun r = run_slot3(b, scheme, std::vector<double>(b.n(), 0.3));
      for (int64_t i = 0; i < b.n(); ++i) {
        EXPECT_TRUE(krtest::is_canonical_nan(r.sigma[i])) << build << " " << i;
        for (int p = 0; p < 3; ++p) EXPECT_TRUE(krtest::is_canonical_nan(r.derivs[p * b.n() + i]));
        for (int c = 0; c < 9; ++c) EXPECT_TRUE(krtest::is_canonical_nan(r.greeks[9 * i + c]));
        // The flag was prefilled with -1, so 0 shows that the kernel wrote it.
        EXPECT_EQ(r.low[i], 0);
      }
    }
  });
}

TEST(IvKernel, StartValuesSchemeNumbersAndBudgets) {
  ivtest::for_builds([](const std::string& build) {
    Batch b = mixed_batch();
    price_in_scheme(b, 0);
    const int64_t n = b.n();
    // Started at the replacement value itself, which lets the runs below be compared bit for bit.
    const SlotRun base = run_slot3(b, 0, std::vector<double>(n, 0.25));
    // Starts outside (0.001, 5) are replaced by 0.25.
    for (double s : {0.001, 5.0, 0.0, -1.0, __builtin_nan("")}) {
      const SlotRun r = run_slot3(b, 0, std::vector<double>(n, s));
      for (int64_t i = 0; i < n; ++i) EXPECT_BITEQ(r.sigma[i], base.sigma[i]) << build << " start " << s;
    }
    // Just inside the range, so it is kept as the start. The iterates differ from those of base,
    // hence a tolerance instead of equal bits.
    const SlotRun near = run_slot3(b, 0, std::vector<double>(n, 0.002));
    for (int64_t i = 0; i < n; ++i) EXPECT_NEAR(near.sigma[i], b.sigma[i], 1e-8 * b.sigma[i]);
    // Scheme numbers outside 0..6 are scheme 0.
    for (int32_t scheme : {7, -1, 100}) {
      const SlotRun r = run_slot3(b, scheme, std::vector<double>(n, 0.25));
      for (int64_t i = 0; i < n; ++i) EXPECT_BITEQ(r.sigma[i], base.sigma[i]) << build << " scheme " << scheme;
    }
    // No budget: scheme 1 gives up at once, scheme 4 still has four passes and the 0 road its
    // single step and a search of four.
    Batch b1 = mixed_batch();
    price_in_scheme(b1, 1);
    const SlotRun r1 = run_slot3(b1, 1, std::vector<double>(n, 0.25), 0);
    for (int64_t i = 0; i < n; ++i) EXPECT_TRUE(krtest::is_canonical_nan(r1.sigma[i]));
    Batch b4 = mixed_batch();
    price_in_scheme(b4, 4);
    // Started at the true volatilities, since few passes remain without a budget; the tolerance is
    // widened to 1e-6.
    const SlotRun r4 = run_slot3(b4, 4, std::vector<double>(b4.sigma.begin(), b4.sigma.end()), 0);
    for (int64_t i = 0; i < n; ++i) EXPECT_NEAR(r4.sigma[i], b4.sigma[i], 1e-6 * b4.sigma[i]) << build << " " << i;
    // Without reuse of boundaries every evaluation starts cold: the same volatilities to the
    // search tolerance, not necessarily the same bits.
    const SlotRun cold = run_slot3(b, 0, std::vector<double>(n, 0.25), 12, 1);
    for (int64_t i = 0; i < n; ++i) EXPECT_NEAR(cold.sigma[i], b.sigma[i], 1e-8 * b.sigma[i]);
  });
}

TEST(IvKernel, WritesOnlyAtTheOptionIndex) {
  ivtest::for_builds([](const std::string& build) {
    Batch b = mixed_batch();
    price_in_scheme(b, 3);
    const int64_t n = b.n();
    // Out of order and with gaps, so a kernel that confused item and option numbers would write to
    // the wrong entries.
    const std::vector<int64_t> index = {5, 0, 11};
    const SlotRun some = run_slot3(b, 3, std::vector<double>(n, 0.25), 12, 0, index);
    const SlotRun all = run_slot3(b, 3, std::vector<double>(n, 0.25));
    for (int64_t i = 0; i < n; ++i) {
      const bool listed = i == 5 || i == 0 || i == 11;
      if (listed) {
        EXPECT_BITEQ(some.sigma[i], all.sigma[i]) << build << " " << i;  // lane mates do not matter
        for (int p = 0; p < 3; ++p) EXPECT_BITEQ(some.derivs[p * n + i], all.derivs[p * n + i]);
        for (int c = 0; c < 9; ++c) EXPECT_BITEQ(some.greeks[9 * i + c], all.greeks[9 * i + c]);
        EXPECT_EQ(some.low[i], all.low[i]);
      } else {
        // The prefill must survive exactly in each output of an unlisted option.
        EXPECT_EQ(some.sigma[i], -1.0) << i;
        for (int p = 0; p < 3; ++p) EXPECT_EQ(some.derivs[p * n + i], -1.0);
        for (int c = 0; c < 9; ++c) EXPECT_EQ(some.greeks[9 * i + c], -1.0);
        EXPECT_EQ(some.low[i], -1);
      }
    }
    // Without the optional outputs only the volatility is written, the same.
    const SlotRun bare = run_slot3(b, 3, std::vector<double>(n, 0.25), 12, 0, {}, false);
    for (int64_t i = 0; i < n; ++i) EXPECT_BITEQ(bare.sigma[i], all.sigma[i]);
  });
}

TEST(IvKernel, FlatSolutionsAreFlagged) {
  // Deep in-the-money, short-dated: the price barely moves with the volatility, yet it is solved.
  krtest::for_each_build([](const std::string& build) {
    Batch b;
    b.add(0, 80, 100, 0.05, 0.02, 0.06, 0.2);
    b.add(0, 100, 100, 0.5, 0.02, 0.06, 0.2);
    // Chosen from the first put's data, with r below q, and then used for both options.
    const int32_t scheme = kr::select_alo_scheme(0, 0, 0.2, 0.02, 0.06, 0.05);
    price_in_scheme(b, scheme);
    const SlotRun r = run_slot3(b, scheme, std::vector<double>(2, 0.2));
    // Stops here on a NaN, which would make the checks below meaningless.
    ASSERT_TRUE(std::isfinite(r.sigma[0])) << build;
    EXPECT_EQ(r.low[0], 1) << build;
    // derivs[0] is the first option's vega. Vega times volatility is at most 1e-7 of the strike,
    // here 1e-5; at volatility 0.2 that means a vega of at most 5e-5.
    EXPECT_LE(std::fabs(r.derivs[0]) * r.sigma[0], 1e-7 * 100);
    // The at-the-money put with half a year left is the counterexample: its flag must stay 0
    // although it shares the run with a flat one.
    EXPECT_EQ(r.low[1], 0) << build;
  });
}

}  // namespace
