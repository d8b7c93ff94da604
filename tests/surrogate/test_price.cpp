// Surrogate prices: the analytic bases, the Greeks, the domain and the export's road.
#include <cmath>
#include <fstream>
#include <sstream>

#include "common.h"
#include "common/certificates.h"
#include "numerics/det.h"
#include "surrogate/surrogate.h"

namespace {

using krsur::load_fixture;

// Prices options through the four price models and checks them against closed forms, a table of
// reference values, finite differences and themselves in other batch sizes. Batch takes options
// row by row but stores them by column, since the export wants one pointer per input; its pointers
// hold until the next add, which may move a column. The inputs are m, T, sigma and r, then for
// six-input models a dividend and its first date. Greeks come as five per option for those and two
// for the five-input models. Thread count, cpu path and allocation hook outlive a call and are set
// back.
struct Batch {
  std::vector<std::vector<double>> cols;
  std::vector<const double*> ptrs;
  explicit Batch(int n_in) : cols(n_in) {}
  void add(std::initializer_list<double> row) {
    int k = 0;
    for (double x : row) cols[k++].push_back(x);
  }
  const double* const* get() {
    ptrs.clear();
    for (auto& c : cols) ptrs.push_back(c.data());
    return ptrs.data();
  }
  int64_t n() const { return static_cast<int64_t>(cols[0].size()); }
};

TEST(SurrogatePrice, ZeroNetworkCallIsBlackScholes) {
  auto m = load_fixture("zero2.krsur");
  Batch b(6);
  // T = 1, sigma = 0.2 and r = 0 give d1 = 0.1 and d2 = -0.1. The dividend is 0 and its first date
  // lies after the maturity, so neither affects the price.
  b.add({1.0, 1.0, 0.2, 0.0, 0.0, 2.0});
  double price, g[5];
  ASSERT_EQ(kr_surrogate_price(m.get(), 1, b.get(), &price, g), 0);
  // 2 N(0.1) - 1 = 0.0796556745540579673...; the engine's N is within 3e-14 relative, and the
  // difference of two values near 0.5 keeps their absolute error.
  EXPECT_NEAR(price, 0.07965567455405798, 2e-16);
  EXPECT_EQ(g[0], kr::det_norm_cdf(0.1));
  EXPECT_NEAR(g[0], 0.539827837277029, 1e-15);
  // vega sqrt(T) phi(d1), gamma phi(d1) / sigma with the exact density factor
  const double phi = 0.3989422804014327 * std::exp(-0.005);
  EXPECT_NEAR(g[1], phi, 1e-16);
  EXPECT_NEAR(g[4], phi / 0.2, 1e-15);
}

TEST(SurrogatePrice, DividendDatesBeforeTheMaturityCount) {
  // Zero network, r = 0: the put-call parity C - P = m - V d - 1 with V dividends before T.
  auto call = load_fixture("zero2.krsur"), put = load_fixture("zero1.krsur");
  Batch b(6);
  b.add({1.0, 1.0, 0.3, 0.0, 0.01, 0.3});   // dates 0.3, 0.55, 0.8: three
  b.add({1.0, 0.3, 0.3, 0.0, 0.01, 0.3});   // T = 0.3 exactly: none
  b.add({1.0, 2.5, 0.3, 0.0, 0.01, 0.0});   // all five
  double c[3], p[3];
  ASSERT_EQ(kr_surrogate_price(call.get(), 3, b.get(), c, nullptr), 0);
  ASSERT_EQ(kr_surrogate_price(put.get(), 3, b.get(), p, nullptr), 0);
  // Dates step by 0.25. In the first row 0.3, 0.55 and 0.8 fall before T = 1 and 1.05 does not, so
  // C - P = 1 - 3 x 0.01 - 1 = -0.03. In the second the date equals T and does not count. The
  // third has its five dates from 0 to 1, giving -0.05.
  EXPECT_NEAR(c[0] - p[0], -0.03, 1e-15);
  EXPECT_NEAR(c[1] - p[1], 0.0, 1e-15);
  EXPECT_NEAR(c[2] - p[2], -0.05, 1e-15);
}

TEST(SurrogatePrice, GeometricAverageBaseAgainstHighPrecision) {
  auto call = load_fixture("zero3.krsur"), put = load_fixture("zero4.krsur");
  std::ifstream f(krsur::fixture_path("asian.txt"));
  std::string line;
  int rows = 0;
  while (std::getline(f, line)) {
    if (line[0] == '#') continue;
    std::istringstream s(line);
    double x[5], ref[6];
    for (double& v : x) s >> v;
    // Reference columns are price, delta and vega of the call, then the same three for the put.
    for (double& v : ref) s >> v;
    Batch b(5);
    b.add({x[0], x[1], x[2], x[3], x[4]});
    double pc, gc[2], pp, gp[2];
    ASSERT_EQ(kr_surrogate_price(call.get(), 1, b.get(), &pc, gc), 0);
    ASSERT_EQ(kr_surrogate_price(put.get(), 1, b.get(), &pp, gp), 0);
    EXPECT_NEAR(pc, ref[0], 2e-15) << line;
    EXPECT_NEAR(gc[0], ref[1], 1e-14) << line;
    EXPECT_NEAR(gc[1], ref[2], 1e-14) << line;
    EXPECT_NEAR(pp, ref[3], 2e-15) << line;
    EXPECT_NEAR(gp[0], ref[4], 1e-14) << line;
    EXPECT_NEAR(gp[1], ref[5], 1e-14) << line;
    ++rows;
  }
  // The loop passes with no rows at all, so the count is what notices a missing or shortened
  // table.
  EXPECT_EQ(rows, 5);
}

// Central differences of the export's own price, per Greek.
TEST(SurrogatePrice, GreeksAgainstCentralDifferences) {
  struct Case {
    const char* file;
    std::vector<double> x;
  };
  const Case cases[] = {{"kind1.krsur", {0.95, 1.1, 0.25, 0.03, 0.01, 0.2}},
                        {"kind2.krsur", {1.1, 0.7, 0.4, 0.05, 0.02, 0.1}},
                        {"kind2.krsur", {0.8, 2.2, 0.15, -0.01, 0.0, 0.6}},
                        {"kind3.krsur", {1.0, 1.3, 0.3, 0.04, 0.01}},
                        {"kind4.krsur", {0.9, 0.4, 0.5, 0.02, 0.03}}};
  for (const Case& c : cases) {
    auto m = load_fixture(c.file);
    const int n_in = static_cast<int>(c.x.size());
    const bool div = n_in == 6;
    // Takes the inputs by value and prices one option without Greeks, so each difference below
    // rests on prices alone and not on the derivative code under test.
    auto price_at = [&](std::vector<double> x) {
      Batch b(n_in);
      std::vector<std::vector<double>> cols(n_in);
      for (int k = 0; k < n_in; ++k) b.cols[k].push_back(x[k]);
      double p;
      EXPECT_EQ(kr_surrogate_price(m.get(), 1, b.get(), &p, nullptr), 0);
      return p;
    };
    Batch b(n_in);
    for (int k = 0; k < n_in; ++k) b.cols[k].push_back(c.x[k]);
    double p, g[5];
    ASSERT_EQ(kr_surrogate_price(m.get(), 1, b.get(), &p, g), 0);
    // Asking for Greeks must not change the price, not even in its last bit.
    EXPECT_EQ(p, price_at(c.x));
    const int which[] = {0, 2, 1, 3};  // delta (m), vega (sigma), d/dT, d/dr
    const double h = 1e-5;
    // which maps the place of a Greek in the output to the input that is shifted. Five-input
    // models return the first two, and gamma, the fifth value, is checked apart because it needs a
    // second difference.
    for (int q = 0; q < (div ? 4 : 2); ++q) {
      auto up = c.x, dn = c.x;
      up[which[q]] += h;
      dn[which[q]] -= h;
      EXPECT_NEAR(g[q], (price_at(up) - price_at(dn)) / (2 * h), 2e-8) << c.file << " greek " << q;
    }
    if (div) {
      auto up = c.x, dn = c.x;
      // Wider than h, since a second difference divides rounding errors by the square of the step:
      // an error near 1e-16 becomes about 1e-8 here but would be about 1e-6 with 1e-5.
      const double hm = 1e-4;
      up[0] += hm;
      dn[0] -= hm;
      EXPECT_NEAR(g[4], (price_at(up) - 2 * p + price_at(dn)) / (hm * hm), 2e-5) << c.file << " gamma";
    }
  }
}

TEST(SurrogatePrice, OutsideTheDomainIsNaNAndLeavesNeighboursAlone) {
  auto m = load_fixture("kind1.krsur");
  Batch b(6);
  b.add({1.0, 1.0, 0.2, 0.01, 0.0, 0.5});
  b.add({1.0, 3.5, 0.2, 0.01, 0.0, 0.5});  // T above hi
  b.add({1.0, 1.0, 0.2, 0.01, 0.0, 0.5});
  b.add({std::nan(""), 1.0, 0.2, 0.01, 0.0, 0.5});
  b.add({1.0, INFINITY, 0.2, 0.01, 0.0, 0.5});
  double p[5], g[25];
  ASSERT_EQ(kr_surrogate_price(m.get(), 5, b.get(), p, g), 0);
  // Options 0 and 2 are the same, with a refused one between them, so equal bits show that the bad
  // row did not disturb its neighbours.
  EXPECT_EQ(krsur::bits(p[0]), krsur::bits(p[2]));
  for (int i : {1, 3, 4}) {
    // Compared as bits because NaN equals nothing, itself included. The price and all five Greeks
    // of a refused row must be this one quiet NaN pattern.
    EXPECT_EQ(krsur::bits(p[i]), 0x7ff8000000000000u);
    for (int k = 0; k < 5; ++k) EXPECT_EQ(krsur::bits(g[i * 5 + k]), 0x7ff8000000000000u);
  }
  // Alone, the first option gets the same bits.
  Batch one(6);
  one.add({1.0, 1.0, 0.2, 0.01, 0.0, 0.5});
  double p1, g1[5];
  ASSERT_EQ(kr_surrogate_price(m.get(), 1, one.get(), &p1, g1), 0);
  EXPECT_EQ(krsur::bits(p1), krsur::bits(p[0]));
  for (int k = 0; k < 5; ++k) EXPECT_EQ(krsur::bits(g1[k]), krsur::bits(g[k]));
}

TEST(SurrogatePrice, NonFiniteInputsGiveNaNRows) {
  // Outside the domain, but the bases still see them: exponentials of NaN and of +-infinity
  // must never reach an integer conversion.
  const double nan = std::nan(""), inf = INFINITY;
  for (const char* name : {"kind1.krsur", "kind2.krsur", "kind3.krsur", "kind4.krsur"}) {
    auto m = load_fixture(name);
    const int n_in = m->n_in;
    Batch b(n_in);
    // Nine rows of six inputs. The five-input models take the first five, and each row already has
    // its bad value among those.
    const double rows[][6] = {{1, 1, 0.2, inf, 0.01, 0.1},  {1, 1, 0.2, -inf, 0.01, 0.1}, {1, 1, nan, 0.01, 0.01, 0.1},
                              {1, inf, 0.2, 0.01, 0.01, 0.1}, {nan, nan, nan, nan, nan, nan}, {-1, 1, 0.2, 0.01, 0.01, 0.1},
                              {1, 1, 0.2, 0.01, inf, -inf},  {1, 1, 0.2, -1e300, 0.0, 0.1}, {0, 1e300, 1e300, 0.0, 0.0, 0.1}};
    for (const auto& r : rows)
      for (int k = 0; k < n_in; ++k) b.cols[k].push_back(r[k]);
    const int64_t n = b.n();
    // Five Greeks per option is the larger of the two layouts, so the same size serves all four
    // models.
    std::vector<double> p(n), g(5 * n);
    ASSERT_EQ(kr_surrogate_price(m.get(), n, b.get(), p.data(), g.data()), 0);
    for (int64_t i = 0; i < n; ++i) EXPECT_EQ(krsur::bits(p[i]), 0x7ff8000000000000u) << name << " row " << i;
  }
}

TEST(SurrogatePrice, ArgumentChecksInOrder) {
  auto m = load_fixture("kind2.krsur");
  auto v = load_fixture("kind7.krsur");
  Batch b(6);
  b.add({1.0, 1.0, 0.2, 0.0, 0.0, 2.0});
  double p = 5.0;
  // Each call breaks one rule more deeply in the sequence: null or negative count, wrong kind of
  // model, a missing column, then the size. The status is the same throughout, so the message
  // tells which check answered.
  EXPECT_EQ(kr_surrogate_price(nullptr, 1, b.get(), &p, nullptr), -2);
  EXPECT_STREQ(kr_last_error(), "NULL argument or n < 0");
  EXPECT_EQ(kr_surrogate_price(m.get(), -1, b.get(), &p, nullptr), -2);
  EXPECT_STREQ(kr_last_error(), "NULL argument or n < 0");
  EXPECT_EQ(kr_surrogate_price(v.get(), 1, b.get(), &p, nullptr), -2);
  EXPECT_STREQ(kr_last_error(), "vol-grid model: use kr_surrogate_vol_grid / kr_surrogate_iv");
  const double* holes[6] = {b.cols[0].data(), b.cols[1].data(), nullptr, b.cols[3].data(), b.cols[4].data(), b.cols[5].data()};
  EXPECT_EQ(kr_surrogate_price(m.get(), 1, holes, &p, nullptr), -2);
  EXPECT_STREQ(kr_last_error(), "NULL input array");
  // The columns hold a single value, so this count must be refused before any input is read.
  EXPECT_EQ(kr_surrogate_price(m.get(), INT64_MAX / 8, b.get(), &p, nullptr), -2);
  EXPECT_STREQ(kr_last_error(), "n too large");
  // None of the refused calls may have written a price.
  EXPECT_EQ(p, 5.0);
}

TEST(SurrogatePrice, RecordsItsCall) {
  auto m = load_fixture("kind2.krsur");
  Batch b(6);
  b.add({1.0, 1.0, 0.2, 0.0, 0.0, 2.0});
  double p, g[5];
  const std::string cert = krtest::certificate_of([&] {
    kr_set_cpu_path("scalar");  // the recorded path is "cpu" whatever the build
    ASSERT_EQ(kr_surrogate_price(m.get(), 1, b.get(), &p, g), 0);
    // A call with no options is recorded as well, and its null Greeks pointer shows up as
    // "greeks":0 in the text searched below.
    ASSERT_EQ(kr_surrogate_price(m.get(), 0, b.get(), &p, nullptr), 0);
    kr_set_cpu_path("auto");
  });
  EXPECT_NE(cert.find("\"surrogate_price\""), std::string::npos);
  // The digest is the one the reader reports for the payload of this same model, which ties the
  // record to the weights used.
  EXPECT_NE(cert.find("\"weights_sha256\":\"c4a88e36fc12f52ff43220c8d8df6a1f07ffed2d15f5ba3f7216bb5af220c262\",\"kind\":2,\"greeks\":1"),
            std::string::npos)
      << cert;
  EXPECT_NE(cert.find("\"kind\":2,\"greeks\":0"), std::string::npos);
  EXPECT_NE(cert.find("\"t1\""), std::string::npos);
  EXPECT_NE(cert.find("\"greeks\""), std::string::npos);
}

TEST(SurrogatePrice, LargeBatchEqualsRowByRowInEveryThreadCount) {
  auto m = load_fixture("kind1.krsur");
  const int64_t n = 9000;  // three tasks of the passes, many network chunks
  Batch b(6);
  for (int64_t i = 0; i < n; ++i)
    b.add({0.6 + 0.8 * (i % 97) / 97.0, 0.1 + 2.5 * (i % 89) / 89.0, 0.1 + 0.6 * (i % 83) / 83.0,
           0.08 * (i % 7) / 7.0, 0.04 * (i % 5) / 5.0, 1.5 * (i % 11) / 11.0});
  std::vector<double> p(n), g(5 * n);
  ASSERT_EQ(kr_surrogate_price(m.get(), n, b.get(), p.data(), g.data()), 0);
  const int32_t was = kr_get_threads();
  kr_set_threads(2);
  std::vector<double> p2(n), g2(5 * n);
  ASSERT_EQ(kr_surrogate_price(m.get(), n, b.get(), p2.data(), g2.data()), 0);
  kr_set_threads(was);
  for (int64_t i = 0; i < n; ++i) ASSERT_EQ(krsur::bits(p[i]), krsur::bits(p2[i]));
  for (int64_t i = 0; i < 5 * n; ++i) ASSERT_EQ(krsur::bits(g[i]), krsur::bits(g2[i]));
  // The first and last rows, and the two on either side of 4096, where one task ends and the next
  // begins: 9000 = 4096 + 4096 + 808. Each is priced alone and must give the bits it had in the
  // batch.
  for (int64_t i : {int64_t{0}, int64_t{4095}, int64_t{4096}, n - 1}) {
    Batch one(6);
    one.add({b.cols[0][i], b.cols[1][i], b.cols[2][i], b.cols[3][i], b.cols[4][i], b.cols[5][i]});
    double q, gq[5];
    ASSERT_EQ(kr_surrogate_price(m.get(), 1, one.get(), &q, gq), 0);
    EXPECT_EQ(krsur::bits(q), krsur::bits(p[i]));
    for (int k = 0; k < 5; ++k) EXPECT_EQ(krsur::bits(gq[k]), krsur::bits(g[i * 5 + k]));
  }
}

TEST(SurrogateAllocation, PriceFailsCleanlyAtEveryAllocation) {
  auto m = load_fixture("kind1.krsur");
  Batch b(6);
  for (int i = 0; i < 100; ++i) b.add({1.0, 1.0, 0.2, 0.01, 0.0, 0.5});
  std::vector<double> p(100, 5.0), g(500, 5.0);
  int failures = 0;
  // Lets one more allocation succeed on each turn and ends when the call gets through, so the test
  // need not know how many there are.
  for (int64_t k = 0;; ++k) {
    kr::surrogate_fail_allocation_after(k);
    const int32_t st = kr_surrogate_price(m.get(), 100, b.get(), p.data(), g.data());
    // Switched off right after the call, before any assertion, so a failed check cannot leave the
    // hook armed for later tests.
    kr::surrogate_fail_allocation_after(-1);
    if (st == 0) break;
    EXPECT_EQ(st, -4);
    EXPECT_STREQ(kr_last_error(), "kr_surrogate_price: out of memory");
    // A call that ran out of memory must not have written any price, so the fill value has to be
    // intact in all 100 places.
    for (double x : p) ASSERT_EQ(x, 5.0);
    ++failures;
  }
  EXPECT_GE(failures, 4);  // three work arrays, then the network's scratch
}

}  // namespace
