// Dealer gamma exposure, its compensated sums, and max pain.
#include <gtest/gtest.h>
#include <korvane.h>

#include <algorithm>
#include <limits>
#include <random>
#include <vector>

#include "chain/chain_test.h"
#include "common/bits.h"
#include "numerics/neumaier.h"

namespace {

// Exercises kr_gex_exposure and kr_gex_max_pain against hand-worked figures, sums rebuilt in the
// test, and repeat runs at another thread count. Book gathers the option columns, filled by hand
// or by random_book, and its run method hands them to the library, which fills up to three outputs
// sized by the caller: 6 doubles an option, 12 a bucket and 5 totals. Refused calls return -2 and
// leave their reason in kr_last_error. Many comparisons are exact or bit for bit, so the choice of
// inputs and the order of additions matter.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// One option per index across the vectors. add pushes to each of them, which keeps their lengths
// equal; n() looks at gamma alone, and run passes that count for the whole set.
struct Book {
  std::vector<double> gamma, delta, vanna, charm, oi, pos, mult;
  std::vector<int32_t> call, bucket;
  double S = 100;
  size_t n() const { return gamma.size(); }
  void add(double g, double d, double va, double ch, double o, int32_t c, int32_t b, double p = 0, double m = 100) {
    gamma.push_back(g);
    delta.push_back(d);
    vanna.push_back(va);
    charm.push_back(ch);
    oi.push_back(o);
    call.push_back(c);
    bucket.push_back(b);
    pos.push_back(p);
    mult.push_back(m);
  }
  // A null output is simply not produced. Without with_mult the library gets no multiplier array
  // and uses 100 for each option. pos is always passed, so the missing-position case has to call
  // the library directly.
  int run(int32_t conv, bool with_mult, int32_t nb, double* series, double* by_bucket, double* totals) const {
    return kr_gex_exposure(static_cast<int64_t>(n()), gamma.data(), delta.data(), vanna.data(), charm.data(),
                           oi.data(), S, pos.data(), with_mult ? mult.data() : nullptr, call.data(), conv,
                           bucket.data(), nb, series, by_bucket, totals);
  }
};

Book random_book(size_t n, int32_t nb, uint64_t seed) {
  Book b;
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  for (size_t i = 0; i < n; ++i) {
    const bool c = (rng() & 1) != 0;
    // Open interest is NaN at every 53rd option and the multiplier at every 7th, both from index
    // 0. The compiler chooses the order in which these arguments draw from rng, so tests should
    // compare results from one book, not stored numbers.
    b.add(0.05 * u(rng), c ? u(rng) : -u(rng), u(rng) - 0.5, u(rng) - 0.5, (i % 53 == 0) ? kNaN : 1000 * u(rng),
          c, static_cast<int32_t>(rng() % static_cast<uint64_t>(nb)), 500 * (u(rng) - 0.5), (i % 7 == 0) ? kNaN : 100);
  }
  return b;
}

TEST(GexExposure, ArgumentChecks) {
  Book b;
  b.add(0.1, 0.5, 0.1, 0.1, 10, 1, 0);
  b.add(0.1, -0.5, 0.1, 0.1, 10, 0, 3);
  // Sized for 2 options and 3 buckets: 6 x 2, 12 x 3 and 5. The fill of 7.0 shows later that a
  // refused call wrote nothing.
  std::vector<double> series(12, 7.0), byb(36, 7.0), tot(5, 7.0);
  struct Case {
    int32_t conv, nb;
    bool null_pos, null_gamma;
    const char* msg;
  } cases[] = {
      {0, 3, false, true, "kr_gex_exposure: NULL argument"},
      {-1, 3, false, false, "kr_gex_exposure: convention must be 0..4"},
      {5, 3, false, false, "kr_gex_exposure: convention must be 0..4"},
      {4, 3, true, false, "kr_gex_exposure: OI_SIGNED needs dealer_pos"},
      {0, -1, false, false, "kr_gex_exposure: by_bucket needs bucket ids"},
      {0, 3, false, false, "kr_gex_exposure: bucket id out of range"},  // id 3 == nbuckets
  };
  // Bucket id 3 is out of range for nb = 3 in these cases too, so the NULL, convention and dealer
  // position messages also prove that those checks come before the range check.
  for (const Case& c : cases) {
    EXPECT_EQ(kr_gex_exposure(2, c.null_gamma ? nullptr : b.gamma.data(), b.delta.data(), b.vanna.data(),
                              b.charm.data(), b.oi.data(), b.S, c.null_pos ? nullptr : b.pos.data(), nullptr,
                              b.call.data(), c.conv, b.bucket.data(), c.nb, series.data(), byb.data(), tot.data()),
              -2)
        << c.msg;
    EXPECT_STREQ(kr_last_error(), c.msg);
  }
  // Null ids with by_bucket requested give the same message as a negative bucket count.
  EXPECT_EQ(kr_gex_exposure(2, b.gamma.data(), b.delta.data(), b.vanna.data(), b.charm.data(), b.oi.data(), b.S,
                            b.pos.data(), nullptr, b.call.data(), 0, nullptr, 3, series.data(), byb.data(), tot.data()),
            -2);
  EXPECT_STREQ(kr_last_error(), "kr_gex_exposure: by_bucket needs bucket ids");
  for (double x : series) EXPECT_EQ(x, 7.0);
  for (double x : byb) EXPECT_EQ(x, 7.0);
  for (double x : tot) EXPECT_EQ(x, 7.0);
  // Without by_bucket the ids are not read, and convention 0..3 needs no dealer_pos.
  EXPECT_EQ(kr_gex_exposure(2, b.gamma.data(), b.delta.data(), b.vanna.data(), b.charm.data(), b.oi.data(), b.S,
                            nullptr, nullptr, b.call.data(), 1, b.bucket.data(), 0, series.data(), nullptr, tot.data()),
            0);
  EXPECT_STREQ(kr_last_error(), "");
}

TEST(GexExposure, RowsBySignConvention) {
  Book b;
  b.S = 10;
  b.add(0.5, 0.25, 2, 3.65, 2, 1, 0, -3);  // call
  b.add(0.5, -0.25, 2, 3.65, 2, 0, 0, 5);  // put
  std::vector<double> s(12);
  // Signed position of {call, put} for each convention, from an open interest of 2: call plus and
  // put minus, the reverse, both minus, both plus, and last the dealer positions -3 and 5 taken as
  // they are.
  const double pos[5][2] = {{2, -2}, {-2, 2}, {-2, -2}, {2, 2}, {-3, 5}};
  for (int32_t conv = 0; conv <= 4; ++conv) {
    ASSERT_EQ(b.run(conv, false, 0, s.data(), nullptr, nullptr), 0);
    for (int i = 0; i < 2; ++i) {
      const double p = pos[conv][i], d = b.delta[i];
      // Six doubles an option: position, the gamma, delta, vanna and charm exposures, then
      // unsigned gamma. For the put under convention 0, p = -2 gives -100, 500, -40 and -20, then
      // 100. Only charm needs a tolerance, since 3.65 has no exact binary form.
      const double* r = s.data() + 6 * i;
      EXPECT_EQ(r[0], p);
      EXPECT_EQ(r[1], 50 * p);        // 0.5 p 100 10 10 / 100
      EXPECT_EQ(r[2], 1000 * d * p);  // d p 100 10
      EXPECT_EQ(r[3], 20 * p);        // 2 p 100 10 / 100
      EXPECT_NEAR(r[4], 10 * p, 1e-12);  // p 3.65 100 10 / 365
      EXPECT_EQ(r[5], 100.0);         // unsigned: oi gamma m S^2 / 100
    }
  }
  // A put under convention 0: its gamma exposure has the opposite sign of gamma.
  ASSERT_EQ(b.run(0, false, 0, s.data(), nullptr, nullptr), 0);
  EXPECT_LT(s[6 + 1], 0.0);
  EXPECT_GT(s[6 + 5], 0.0);
}

TEST(GexExposure, MultiplierDefaultsAndOutputSubsets) {
  const int32_t nb = 6;
  Book b = random_book(20000, nb, 3);
  std::vector<double> s1(6 * b.n()), s2(6 * b.n()), t1(5), t2(5), t3(5), bb1(12 * nb), bb2(12 * nb);
  // mult holds 100 and NaN: the same as no multiplier array.
  ASSERT_EQ(b.run(0, true, nb, s1.data(), bb1.data(), t1.data()), 0);
  ASSERT_EQ(b.run(0, false, nb, s2.data(), bb2.data(), t2.data()), 0);
  EXPECT_TRUE(chaintest::same_bits(s1, s2));
  EXPECT_TRUE(chaintest::same_bits(bb1, bb2));
  EXPECT_TRUE(chaintest::same_bits(t1, t2));
  // The totals must not depend on whether rows and buckets are requested as well.
  ASSERT_EQ(b.run(0, false, nb, nullptr, nullptr, t3.data()), 0);
  EXPECT_TRUE(chaintest::same_bits(t1, t3));
  // The bucket sums are the compensated sums of the rows in option order, puts on side 1.
  std::vector<kr::Neumaier> want(12 * nb);
  for (size_t i = 0; i < b.n(); ++i) {
    // Each bucket has 12 slots, calls in 0 to 5 and puts in 6 to 11, so the puts of bucket 2 start
    // at slot 30. Slots 0 to 4 of a side take row columns 1 to 5, leaving out the position; slot 5
    // takes open interest.
    kr::Neumaier* w = want.data() + 12 * b.bucket[i] + (b.call[i] ? 0 : 6);
    for (int k = 0; k < 5; ++k) w[k].add(s1[6 * i + 1 + k]);
    // The self-comparison is false only for NaN, so missing open interest adds nothing.
    if (b.oi[i] == b.oi[i]) w[5].add(b.oi[i]);
  }
  for (int k = 0; k < 12 * nb; ++k) EXPECT_BITEQ(bb1[k], want[k].value());
}

TEST(GexExposure, CompensatedTotalsSkipNaN) {
  kr::Neumaier z;
  // Plain addition would give 0: 1e16 + 1 rounds back to 1e16, where neighbouring doubles are 2
  // apart. The compensation keeps the lost 1.
  for (double x : {1e16, 1.0, -1e16}) z.add(x);
  EXPECT_EQ(z.value(), 1.0);
  Book b;
  // With S = 1 and a multiplier of 100, the factor m S^2 / 100 is 1, so each gamma exposure equals
  // its gamma and the large terms cancel exactly.
  b.S = 1;
  b.add(1e16, 0, 0, 0, 1, 1, 0);
  b.add(1, 0, 0, 0, 1, 1, 0);
  b.add(kNaN, 0, 0, 0, 1, 1, 0);  // a NaN row is skipped
  b.add(-1e16, 0, 0, 0, 1, 1, 0);
  double t[5], bb[12];
  ASSERT_EQ(b.run(3, false, 1, nullptr, bb, t), 0);
  EXPECT_EQ(t[0], 1.0);
  EXPECT_EQ(t[4], 1.0);
  EXPECT_EQ(bb[0], 1.0);
  // The option with NaN gamma still counts here: only its NaN terms are skipped, not its open
  // interest.
  EXPECT_EQ(bb[5], 4.0);  // open interest of the calls
  EXPECT_EQ(bb[6 + 5], 0.0);
  // n = 0 writes zeros.
  double t0[5] = {7, 7, 7, 7, 7}, b0[12];
  // t0 serves as input and as totals, which works because no element is read when n is 0.
  ASSERT_EQ(kr_gex_exposure(0, t0, t0, t0, t0, t0, 1, nullptr, nullptr, b.call.data(), 0,
                            b.call.data(), 1, nullptr, b0, t0),
            0);
  for (double x : t0) EXPECT_EQ(x, 0.0);
  for (double x : b0) EXPECT_EQ(x, 0.0);
}

TEST(GexMaxPain, SmallChain) {
  const double K[] = {90, 100, 110}, oc[] = {0, 10, 0}, op[] = {0, 10, 0};
  double pain[3];
  int32_t am = -7;
  // Settling at 90, the puts at 100 pay 10 x 10; at 110 the calls at 100 pay the same; at 100
  // nothing pays.
  ASSERT_EQ(kr_gex_max_pain(3, K, oc, op, pain, &am), 0);
  EXPECT_EQ(pain[0], 100.0);
  EXPECT_EQ(pain[1], 0.0);
  EXPECT_EQ(pain[2], 100.0);
  EXPECT_EQ(am, 1);
  // Equal minima: the lower index; NaN open interest counts as 0.
  const double K2[] = {90, 100, 110, 120}, oc2[] = {kNaN, 10, 0, 0}, op2[] = {0, 0, 10, kNaN};
  double p2[4];
  ASSERT_EQ(kr_gex_max_pain(4, K2, oc2, op2, p2, &am), 0);
  EXPECT_EQ(p2[1], 100.0);  // puts at 110: 10 x 10
  EXPECT_EQ(p2[2], 100.0);  // calls at 100: 10 x 10
  EXPECT_EQ(am, 1);
  ASSERT_EQ(kr_gex_max_pain(0, K, oc, op, pain, &am), 0);
  EXPECT_EQ(am, -1);
  ASSERT_EQ(kr_gex_max_pain(1, K, oc, op, pain, &am), 0);
  EXPECT_EQ(am, 0);
  ASSERT_EQ(kr_gex_max_pain(3, K, oc, op, pain, nullptr), 0);
  // A negative count is reported with the NULL argument message.
  EXPECT_EQ(kr_gex_max_pain(-1, K, oc, op, pain, &am), -2);
  EXPECT_STREQ(kr_last_error(), "kr_gex_max_pain: NULL argument");
  EXPECT_EQ(kr_gex_max_pain(3, K, oc, nullptr, pain, &am), -2);
}

// A NaN strike has NaN pain and is never chosen, wherever it stands; as another strike's
// counterpart it adds nothing (a NaN difference). With no strike left, argmin is -1.
TEST(GexMaxPain, NaNStrikesTable) {
  struct Case {
    std::vector<double> K, oc, op, pain;  // pain NaN: the canonical NaN
    int32_t argmin;
  };
  // In the first case, settling at 100 costs 10 x 10 for the calls at 90 and 10 x 10 for the puts
  // at 110, so 200; at 90 the puts cost 100 + 200 = 300.
  const Case cases[] = {
      {{90, 100, kNaN, 110}, {10, 10, 10, 10}, {10, 10, 10, 10}, {300, 200, kNaN, 300}, 1},
      {{kNaN, 90, 100}, {5, 10, 0}, {5, 0, 10}, {kNaN, 100, 100}, 1},
      {{kNaN, 100}, {1, 1}, {1, 1}, {kNaN, 0}, 1},
      {{100, kNaN}, {1, 1}, {1, 1}, {0, kNaN}, 0},
      {{kNaN, kNaN}, {1, 1}, {1, 1}, {kNaN, kNaN}, -1},
      {{kNaN}, {1}, {1}, {kNaN}, -1},
  };
  for (const Case& c : cases) {
    const int32_t n = static_cast<int32_t>(c.K.size());
    // No expected pain is negative, so an entry left at -1 would show as unwritten.
    std::vector<double> pain(c.K.size(), -1.0);
    int32_t am = -7;
    ASSERT_EQ(kr_gex_max_pain(n, c.K.data(), c.oc.data(), c.op.data(), pain.data(), &am), 0);
    EXPECT_EQ(am, c.argmin) << c.K[0];
    for (size_t i = 0; i < c.K.size(); ++i) {
      if (c.pain[i] != c.pain[i]) {
        EXPECT_TRUE(krtest::is_canonical_nan(pain[i])) << i;
      } else {
        EXPECT_EQ(pain[i], c.pain[i]) << i;
      }
    }
  }
}

TEST(GexChain, SameBitsAtOneAndFifteenThreads) {
  const int32_t nb = 11;
  Book b = random_book(5 * 4096 + 77, nb, 5);
  std::vector<double> sa(6 * b.n()), sb(6 * b.n()), ba(12 * nb), bb(12 * nb), ta(5), tb(5);
  // The first 1500 open interests of the book serve as calls and the next 1500 as puts, which
  // brings NaN entries into the max pain run too.
  const int32_t n = 1500;
  std::vector<double> K(n), oc(n), op(n), pa(n), pb(n);
  for (int32_t i = 0; i < n; ++i) {
    K[i] = 50 + 0.1 * i;
    oc[i] = b.oi[i];
    op[i] = b.oi[n + i];
  }
  int32_t aa = 0, ab = 0;
  // An ASSERT inside the lambda leaves only the lambda; the test goes on to the comparisons below.
  chaintest::with_threads(1, [&] {
    ASSERT_EQ(b.run(4, true, nb, sa.data(), ba.data(), ta.data()), 0);
    ASSERT_EQ(kr_gex_max_pain(n, K.data(), oc.data(), op.data(), pa.data(), &aa), 0);
  });
  chaintest::with_threads(15, [&] {
    ASSERT_EQ(b.run(4, true, nb, sb.data(), bb.data(), tb.data()), 0);
    ASSERT_EQ(kr_gex_max_pain(n, K.data(), oc.data(), op.data(), pb.data(), &ab), 0);
  });
  EXPECT_TRUE(chaintest::same_bits(sa, sb));
  EXPECT_TRUE(chaintest::same_bits(ba, bb));
  EXPECT_TRUE(chaintest::same_bits(ta, tb));
  EXPECT_TRUE(chaintest::same_bits(pa, pb));
  EXPECT_EQ(aa, ab);
  // Every strike's pain is the plain sum of its terms in strike order, whatever strikes share
  // a task.
  std::vector<double> naive(n);
  for (int32_t i = 0; i < n; ++i) {
    double c = 0, p = 0;
    // Calls and puts are summed apart and joined at the end. Floating-point addition depends on
    // its order, so one merged loop could differ in the last bits and fail the comparison.
    for (int32_t j = 0; j < n; ++j) c += (oc[j] == oc[j] ? oc[j] : 0) * std::max(K[i] - K[j], 0.0);
    for (int32_t j = 0; j < n; ++j) p += (op[j] == op[j] ? op[j] : 0) * std::max(K[j] - K[i], 0.0);
    naive[i] = c + p;
  }
  EXPECT_TRUE(chaintest::same_bits(pa, naive));
}

}  // namespace
