// Jet tables and coefficient order, the scalar kernels and the series arithmetic.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>
#include <vector>

#include "common/bits.h"
#include "greeks/jet_scalar.h"
#include "greeks/jet_series.h"
#include "greeks/jet_table.h"
#include "greeks_util.h"

namespace {

using gt::binom;

// A jet of the given order in nvars variables has binom(nvars + order, order) coefficients: 5
// variables at order 3 give binom(8, 3) = 56. The last five cases step outside 1..6 variables or
// orders 0..8, and each must come back as -1.
TEST(JetTable, CoefficientCounts) {
  struct Case {
    int nvars, order;
    int64_t want;
  } cases[] = {{1, 0, 1}, {2, 2, 6}, {5, 3, 56}, {6, 8, 3003}, {1, 8, 9}, {4, 5, 126},
               {0, 2, -1}, {7, 2, -1}, {2, -1, -1}, {2, 9, -1}, {-3, 4, -1}};
  kr_cert_abort();
  for (const Case& c : cases) EXPECT_EQ(kr_greeks_ncoef(c.nvars, c.order), c.want) << c.nvars << "," << c.order;
  for (int nv = 1; nv <= 6; ++nv)
    for (int o = 0; o <= 8; ++o) EXPECT_EQ(kr_greeks_ncoef(nv, o), binom(nv + o, o));
}

// The buffer starts out as -9 so that a write past the exponents asked for would show up.
TEST(JetTable, MonomialExport) {
  int32_t e[8];
  for (int32_t& x : e) x = -9;
  // With 3 variables, index 0 is the constant, 1 to 3 are the linear terms, and degree two starts
  // at 4 with (2,0,0), (1,1,0), (1,0,1). Index 6 is therefore (1,0,1).
  EXPECT_EQ(kr_greeks_monomial(3, 2, 6, e), 0);
  EXPECT_EQ(e[0], 1);
  EXPECT_EQ(e[1], 0);
  EXPECT_EQ(e[2], 1);
  EXPECT_EQ(e[3], -9);  // exactly nvars values written
  EXPECT_EQ(kr_greeks_monomial(2, 2, 4, e), 0);
  EXPECT_EQ(e[0], 1);
  EXPECT_EQ(e[1], 1);
  // Indices 1 to nvars are the first-degree terms in variable order, so coefficient k is the slope
  // in variable k - 1.
  for (int k = 1; k <= 5; ++k) {
    std::array<int32_t, 6> m = gt::monomial(5, 3, k);
    for (int v = 0; v < 5; ++v) EXPECT_EQ(m[static_cast<size_t>(v)], v == k - 1 ? 1 : 0);
  }
  // The worked lists.
  const int32_t l22[6][2] = {{0, 0}, {1, 0}, {0, 1}, {2, 0}, {1, 1}, {0, 2}};
  for (int k = 0; k < 6; ++k) {
    ASSERT_EQ(kr_greeks_monomial(2, 2, k, e), 0);
    EXPECT_EQ(e[0], l22[k][0]);
    EXPECT_EQ(e[1], l22[k][1]);
  }
  // The ten cubic monomials start at index 10, because degrees 0 to 2 in three variables take
  // binom(5, 3) = 10 places.
  const int32_t l33[10][3] = {{3, 0, 0}, {2, 1, 0}, {2, 0, 1}, {1, 2, 0}, {1, 1, 1},
                              {1, 0, 2}, {0, 3, 0}, {0, 2, 1}, {0, 1, 2}, {0, 0, 3}};
  for (int k = 10; k < 20; ++k) {
    ASSERT_EQ(kr_greeks_monomial(3, 3, k, e), 0);
    for (int v = 0; v < 3; ++v) EXPECT_EQ(e[v], l33[k - 10][v]);
  }
}

// A refused call returns -2, sets the error text and leaves the output buffer alone. A null output
// shares its message with a bad nvars or order. Index 3003 is one past the end for 6 variables at
// order 8, whose valid indices are 0 to 3002.
TEST(JetTable, MonomialRefusals) {
  struct Case {
    int nvars, order;
    int64_t k;
    bool null_out;
    const char* msg;
  } cases[] = {{0, 2, 0, false, "greeks: bad nvars / order"},  {7, 2, 0, false, "greeks: bad nvars / order"},
               {2, -1, 0, false, "greeks: bad nvars / order"}, {2, 9, 0, false, "greeks: bad nvars / order"},
               {2, 2, 0, true, "greeks: bad nvars / order"},   {2, 2, 6, false, "greeks: coefficient index out of range"},
               {2, 2, -1, false, "greeks: coefficient index out of range"},
               {6, 8, 3003, false, "greeks: coefficient index out of range"}};
  for (const Case& c : cases) {
    int32_t e[6] = {-5, -5, -5, -5, -5, -5};
    EXPECT_EQ(kr_greeks_monomial(c.nvars, c.order, c.k, c.null_out ? nullptr : e), -2);
    EXPECT_STREQ(kr_last_error(), c.msg);
    for (int32_t x : e) EXPECT_EQ(x, -5);
  }
  // Success leaves the text as it was.
  int32_t e[6];
  EXPECT_EQ(kr_greeks_monomial(2, 2, 1, e), 0);
  EXPECT_STREQ(kr_last_error(), "greeks: coefficient index out of range");
}

// The order: degrees ascending, descending lexicographic within a degree, and the index formula
// binomial(nvars + d - 1, nvars) + rank.
TEST(JetTable, OrderFactorialsAndProductTerms) {
  // The sweep covers the full accepted grid, so the layout rules below are checked on each table
  // that can be requested.
  for (int nv = 1; nv <= 6; ++nv) {
    for (int o = 0; o <= 8; ++o) {
      const kr::jet_table& t = *kr::jet_table_get(nv, o);
      ASSERT_EQ(t.ncoef, binom(nv + o, o));
      // A product term is a pair of monomials whose degrees sum to at most the order, which is the
      // same as one monomial in 2 * nv variables. For nv = 2 and order 2 that gives binom(6, 2) =
      // 15 terms.
      ASSERT_EQ(static_cast<int64_t>(t.mul_left.size()), binom(2 * nv + o, o)) << nv << "," << o;
      // Row k of the product list runs from mul_start[k] up to but not including mul_start[k + 1],
      // so one extra entry is needed to close the last row.
      ASSERT_EQ(static_cast<int64_t>(t.mul_start.size()), t.ncoef + 1);
      EXPECT_EQ(t.mul_start.front(), 0);
      EXPECT_EQ(t.mul_start.back(), static_cast<int32_t>(t.mul_left.size()));
      int64_t rank = 0;
      for (int64_t k = 0; k < t.ncoef; ++k) {
        const int32_t* m = t.monomial(k);
        int32_t d = 0;
        double f = 1;
        for (int v = 0; v < nv; ++v) {
          // The factorial of a monomial is the product of its exponents' factorials, with tgamma(m
          // + 1) = m!. Thus (2,0) has 2 and (1,1) has 1.
          d += m[v];
          f *= std::tgamma(m[v] + 1.0);
        }
        EXPECT_EQ(t.degree[static_cast<size_t>(k)], d);
        EXPECT_EQ(t.factorial[static_cast<size_t>(k)], f);
        // Rank counts positions within one degree and restarts when the degree changes. A
        // predecessor of equal degree must be lexicographically larger, as (2,0) is before (1,1).
        if (k > 0 && t.degree[static_cast<size_t>(k - 1)] == d) {
          ++rank;
          EXPECT_TRUE(std::lexicographical_compare(m, m + nv, t.monomial(k - 1), t.monomial(k - 1) + nv));
        } else {
          rank = 0;
        }
        // For nv = 2, index 4 is (1,1): degree 2 starts at binom(3, 2) = 3 and the rank is 1.
        // Degree 0 is handled apart because its start is simply 0.
        EXPECT_EQ(k, (d == 0 ? 0 : binom(nv + d - 1, nv)) + rank);
        // Every term of row k multiplies to monomial k; rows sorted by (left, right).
        for (int32_t p = t.mul_start[static_cast<size_t>(k)]; p < t.mul_start[static_cast<size_t>(k) + 1]; ++p) {
          const int32_t* a = t.monomial(t.mul_left[static_cast<size_t>(p)]);
          const int32_t* b = t.monomial(t.mul_right[static_cast<size_t>(p)]);
          for (int v = 0; v < nv; ++v) ASSERT_EQ(a[v] + b[v], m[v]);
          // The strict order rules out duplicates within a row. Together with the total size
          // checked above and the exponent sums, it proves that each pair of factors appears
          // exactly once.
          if (p > t.mul_start[static_cast<size_t>(k)]) {
            const auto prev = std::make_pair(t.mul_left[static_cast<size_t>(p - 1)], t.mul_right[static_cast<size_t>(p - 1)]);
            ASSERT_LT(prev, std::make_pair(t.mul_left[static_cast<size_t>(p)], t.mul_right[static_cast<size_t>(p)]));
          }
        }
      }
    }
  }
  // The worked table of nvars 2, order 2.
  const kr::jet_table& t = *kr::jet_table_get(2, 2);
  // Row 4 is the xy coefficient. It spans positions 8 to 11, with left factors 0, 1, 2, 4 and
  // right factors 4, 2, 1, 0, meaning 1*xy, x*y, y*x and xy*1.
  EXPECT_EQ(t.mul_start, (std::vector<int32_t>{0, 1, 3, 5, 8, 12, 15}));
  EXPECT_EQ(t.mul_left, (std::vector<int32_t>{0, 0, 1, 0, 2, 0, 1, 3, 0, 1, 2, 4, 0, 2, 5}));
  EXPECT_EQ(t.mul_right, (std::vector<int32_t>{0, 1, 0, 2, 0, 3, 1, 0, 4, 2, 1, 0, 5, 2, 0}));
  EXPECT_EQ(t.factorial, (std::vector<double>{1, 1, 1, 2, 1, 2}));
  const kr::jet_table& t18 = *kr::jet_table_get(1, 8);
  EXPECT_EQ(t18.factorial, (std::vector<double>{1, 1, 2, 6, 24, 120, 720, 5040, 40320}));
  const kr::jet_table& t0 = *kr::jet_table_get(4, 0);
  EXPECT_EQ(t0.monomials, (std::vector<int32_t>{0, 0, 0, 0}));
  EXPECT_EQ(t0.mul_start, (std::vector<int32_t>{0, 1}));
}

// The comparison is on addresses, not contents: callers may hold the pointer and compare tables by
// identity. Each thread writes its own slot of a vector sized beforehand, so the test needs no
// lock.
TEST(JetTable, OneTablePerKeyAcrossThreads) {
  std::vector<const kr::jet_table*> seen(8);
  std::vector<std::thread> th;
  for (size_t i = 0; i < seen.size(); ++i) th.emplace_back([&, i] { seen[i] = kr::jet_table_get(5, 7); });
  for (auto& x : th) x.join();
  for (const kr::jet_table* p : seen) EXPECT_EQ(p, kr::jet_table_get(5, 7));
}

TEST(JetScalar, StatedValues) {
  using namespace kr::jet;
  EXPECT_EQ(det_log(1.0), 0.0);
  EXPECT_EQ(det_log(2.0), 0.6931471805599453);
  EXPECT_NEAR(det_log(3e-310), -712.7027665394861, 1e-12);
  // Clamping first keeps the result finite, just below the largest double, whereas det_exp(800)
  // without the clamp is infinite further down. On the negative side the clamped value still gives
  // exactly zero.
  EXPECT_EQ(det_exp(exp_clamp(1000.0)), 1.7928227943945155e+308);
  EXPECT_EQ(det_exp(exp_clamp(-1000.0)), 0.0);
  EXPECT_EQ(det_exp(0.0), 1.0);
  double pdf;
  EXPECT_EQ(normal_pdf_cdf(0.0, &pdf), 0.5);
  EXPECT_EQ(pdf, 0.3989422804014327);
  EXPECT_NEAR(normal_pdf_cdf(-1.0, &pdf), 0.158655253931457, 1e-15);
  EXPECT_NEAR(pdf, 0.24197072451914337, 1e-17);
  EXPECT_NEAR(normal_pdf_cdf(1.0, &pdf), 0.841344746068543, 1e-15);
  // At -40 the density is about exp(-800), far below the smallest subnormal double, so both
  // results must be exactly zero.
  EXPECT_EQ(normal_pdf_cdf(-40.0, &pdf), 0.0);
  EXPECT_EQ(pdf, 0.0);
  EXPECT_EQ(normal_pdf_cdf(40.0, &pdf), 1.0);
  // Outside the meant ranges: limits, and NaN for NaN.
  EXPECT_TRUE(krtest::is_canonical_nan(det_exp(std::nan(""))));
  EXPECT_EQ(det_exp(800.0), HUGE_VAL);
  EXPECT_EQ(det_exp(-800.0), 0.0);
  EXPECT_TRUE(krtest::is_canonical_nan(det_log(-1.0)));
  EXPECT_EQ(det_log(0.0), -HUGE_VAL);
  EXPECT_EQ(det_log(HUGE_VAL), HUGE_VAL);
  EXPECT_TRUE(std::isnan(normal_pdf_cdf(std::nan(""), &pdf)));
  EXPECT_EQ(normal_pdf_cdf(-HUGE_VAL, &pdf), 0.0);
  EXPECT_EQ(normal_pdf_cdf(HUGE_VAL, &pdf), 1.0);
}

// Accuracy against long-double references over the ranges the engine uses, both sides of the
// erfc range boundaries (b = 0.46875 and b = 4, x = b sqrt 2) included.
TEST(JetScalar, AccuracyAgainstLongDouble) {
  using namespace kr::jet;
  // Each sweep keeps only its largest error, and the bounds are asserted once at the end.
  double worst_exp = 0, worst_log = 0, worst_tail = 0, worst_pdf = 0;
  for (int i = -70000; i <= 70000; ++i) {
    const double t = i * 0.01;
    const double e = det_exp(t);
    const long double w = expl(static_cast<long double>(t));
    // exp(700) is near 1e304, so the window drops the outermost arguments and keeps the relative
    // error away from the ends of the double range.
    if (w > 1e-300L && w < 1e300L) worst_exp = std::max(worst_exp, static_cast<double>(fabsl((e - w) / w)));
  }
  for (int i = 1; i < 200000; ++i) {
    // The exponent cycles through -700 to 699 while the mantissa creeps from 1 to about 1.66, so
    // the samples span both huge and tiny inputs.
    const double x = std::ldexp(1.0 + i * 3.3e-6, (i % 1400) - 700);
    const long double w = logl(static_cast<long double>(x));
    // Dividing by at least 1 makes this an absolute error where the logarithm is near zero and a
    // relative one elsewhere. A purely relative error would blow up around x = 1.
    worst_log = std::max(worst_log, static_cast<double>(fabsl(det_log(x) - w) / std::max(1.0L, fabsl(w))));
  }
  for (int i = 0; i <= 38000; ++i) {
    const double x = -i * 0.001;  // tails to -38
    double pdf;
    const double c = normal_pdf_cdf(x, &pdf);
    // The reference uses erfc at a non-negative argument, so the small lower tail is found
    // directly and not as a difference from 1.
    const long double wc = 0.5L * erfcl(-static_cast<long double>(x) / sqrtl(2.0L));
    const long double wp = expl(-0.5L * x * x) / sqrtl(2.0L * 3.14159265358979323846264338327950288L);
    if (wc > 1e-300L) worst_tail = std::max(worst_tail, static_cast<double>(fabsl((c - wc) / wc)));
    if (wp > 1e-300L) worst_pdf = std::max(worst_pdf, static_cast<double>(fabsl((pdf - wp) / wp)));
    double pdf2;
    EXPECT_EQ(normal_pdf_cdf(-x, &pdf2), 1.0 - c);  // the upper side is 1 - tail
    EXPECT_EQ(pdf2, pdf);
  }
  EXPECT_LT(worst_exp, 3e-16);
  EXPECT_LT(worst_log, 3e-16);
  EXPECT_LT(worst_pdf, 1e-13);   // the density carries the rounding of x*x/2 into its exponent
  EXPECT_LT(worst_tail, 1e-13);
}

// Series arithmetic on small tables.
TEST(JetSeries, ProductsAndCompositions) {
  using kr::jet::jet;
  // One scratch vector is passed to each call below, although the tables differ in size.
  std::vector<double> scratch;
  // Order 0: plain numbers.
  const kr::jet_table* t0 = kr::jet_table_get(3, 0);
  jet a(t0), b(t0), out(t0);
  a[0] = 1.5;
  b[0] = -2.25;
  kr::jet::jet_mul(*t0, out.data(), a.data(), b.data(), scratch);
  EXPECT_EQ(out[0], -3.375);
  kr::jet::jet_exp(out, a, scratch);
  EXPECT_EQ(out[0], kr::jet::det_exp(1.5));
  kr::jet::jet_log(out, a, scratch);
  EXPECT_EQ(out[0], kr::jet::det_log(1.5));

  // In place equals out of place.
  const kr::jet_table* t = kr::jet_table_get(3, 4);
  jet x(t), y(t), z(t);
  for (size_t k = 0; k < x.coef.size(); ++k) {
    x[k] = 0.1 * static_cast<double>(k) - 0.7;
    y[k] = 1.0 / (1.0 + static_cast<double>(k));
  }
  kr::jet::jet_mul(*t, z.data(), x.data(), y.data(), scratch);
  jet xa = x, ya = y;
  // The output aliases the left factor here and the right factor on the next line. Storing a low
  // coefficient too early would feed the changed value into later rows, and the bitwise comparison
  // would catch it.
  kr::jet::jet_mul(*t, xa.data(), xa.data(), y.data(), scratch);
  kr::jet::jet_mul(*t, ya.data(), x.data(), ya.data(), scratch);
  for (size_t k = 0; k < z.coef.size(); ++k) {
    EXPECT_BITEQ(xa[k], z[k]);
    EXPECT_BITEQ(ya[k], z[k]);
  }

  // One variable: composing the independent variable returns the sequence itself.
  const kr::jet_table* t1 = kr::jet_table_get(1, 8);
  // The jet is 0.3 plus the variable itself. The sequence holds series coefficients about v[0],
  // with no factorials left to divide out, so c returns unchanged and 0.3 does not appear in the
  // result.
  jet v(t1), r(t1);
  v[0] = 0.3;
  v[1] = 1.0;
  const double c[9] = {1.25, -2, 3.5, 0.125, -7, 11, 0.5, -0.25, 9};
  kr::jet::jet_compose(r, v, c, scratch);
  for (int k = 0; k <= 8; ++k) EXPECT_EQ(r[static_cast<size_t>(k)], c[k]);

  // exp(log x) = x and sqrt(x)^2 = x as series, 1/x * x = 1.
  const kr::jet_table* t2 = kr::jet_table_get(2, 6);
  jet w(t2), l(t2), e(t2), s(t2), p(t2);
  // In two variables index 4 is the mixed term, so this is 1.7 + x + 0.5y - 0.3xy. The positive
  // constant term keeps log, square root and reciprocal defined.
  w[0] = 1.7;
  w[1] = 1.0;
  w[2] = 0.5;
  w[4] = -0.3;
  kr::jet::jet_log(l, w, scratch);
  kr::jet::jet_exp(e, l, scratch);
  double seq[9];
  // The sequence must be built at w[0], the constant term of the jet it is composed with, since
  // composition expands about that point.
  kr::jet::sqrt_sequence(w[0], 6, seq);
  kr::jet::jet_compose(s, w, seq, scratch);
  kr::jet::jet_mul(*t2, p.data(), s.data(), s.data(), scratch);
  jet inv(t2), one(t2);
  kr::jet::reciprocal_sequence(w[0], 6, seq);
  kr::jet::jet_compose(inv, w, seq, scratch);
  kr::jet::jet_mul(*t2, one.data(), inv.data(), w.data(), scratch);
  for (size_t k = 0; k < w.coef.size(); ++k) {
    EXPECT_NEAR(e[k], w[k], 1e-14) << k;
    EXPECT_NEAR(p[k], w[k], 1e-14) << k;
    // The product must be the constant series: 1 at index 0 and nothing in the higher terms.
    EXPECT_NEAR(one[k], k == 0 ? 1.0 : 0.0, 1e-14) << k;
  }
}

}  // namespace
