// The four exports: refusals, the status of each kind of quote, the nine-value records, the
// options record, certificates, and independence of threads and batch mates.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "common/bits.h"
#include "common/builds.h"
#include "common/certificates.h"
#include "iv_common.h"

namespace {

using ivtest::Batch;
// In the status table a NaN quote is also a marker: the test replaces it with the engine's own
// price before solving.
const double kNan = __builtin_nan("");
const double kInf = __builtin_inf();

// Selects the export for call(). Only the two _status values pass the status pointer on; the other
// two ignore it, so null can be given there.
enum class Fn { iv, iv_status, greeks, greeks_status };

// Calls one of the four exports on a batch.
int32_t call(Fn f, const Batch& b, double* sigma, double* greeks, int32_t* status, const kr_american_options* o,
             int64_t n = -1) {
  // A negative n stands for the size of the batch, so this helper cannot send a negative count to
  // an export. Zero and oversized counts pass through unchanged.
  if (n < 0) n = b.n();
  const double *p = b.price.data(), *S = b.S.data(), *K = b.K.data(), *T = b.T.data(), *r = b.r.data(), *q = b.q.data();
  const int32_t* c = b.call.data();
  switch (f) {
    case Fn::iv: return kr_iv_american(n, p, S, K, T, r, q, c, sigma, greeks, o);
    case Fn::iv_status: return kr_iv_american_status(n, p, S, K, T, r, q, c, sigma, greeks, status, o);
    case Fn::greeks: return kr_iv_greeks_american_alo(n, p, S, K, T, r, q, c, sigma, greeks, o);
    case Fn::greeks_status: return kr_iv_greeks_american_alo_status(n, p, S, K, T, r, q, c, sigma, greeks, status, o);
  }
  // Reached only with a value outside the enum. 99 differs from the 0 and -2 that the tests
  // expect, so it cannot pass for a result.
  return 99;
}

// A put at volatility 0.3 and a call at 0.25, both quoted with a null options record. A solve that
// also passes a null record therefore has to give back 0.3 for the first option.
Batch two_options() {
  Batch b;
  b.add(0, 100, 100, 1, 0.05, 0, 0.3);
  b.add(1, 90, 100, 0.5, 0.03, 0.01, 0.25);
  b.price_at_sigma(nullptr);
  return b;
}

// Each row makes one call that must return -2 with the exact error text, leave all three output
// arrays at their fill value and add no call to the certificate. The edge cases that follow the
// table cover a null greeks array, an oversized n and n = 0.
TEST(IvExports, RefusalsPinTheirTextAndWriteNothing) {
  const Batch b = two_options();
  struct Row {
    Fn fn;
    bool null_price, null_sigma, null_greeks, null_status;
    int64_t n;
    kr_american_options o;
    bool with_o;
    const char* text;
  };
  const kr_american_options def = ivtest::options(0, 0);
  // Edits a copy of the valid record, so a row differs from an accepted call in one field only and
  // the refusal can be put down to that field.
  auto with = [&](auto edit) {
    kr_american_options o = def;
    edit(o);
    return o;
  };
  // Only the null status check reports the _status name. Once it passes, the status exports refuse
  // with the text of the plain export, as the row with a null price and a valid status array
  // shows. Where with_o is false the record in the row is a filler and the export gets a null
  // pointer.
  const std::vector<Row> rows = {
      {Fn::iv, true, false, false, false, 2, def, false, "iv_american: NULL argument"},
      {Fn::iv, false, true, false, false, 2, def, false, "iv_american: NULL argument"},
      {Fn::iv, false, false, false, false, -1, def, false, "iv_american: NULL argument"},
      {Fn::iv, false, false, false, false, 2, with([](auto& o) { o.steps = 15; }), true, "iv_american: steps must be 16..100000"},
      {Fn::iv, false, false, false, false, 2, with([](auto& o) { o.steps = 100001; }), true, "iv_american: steps must be 16..100000"},
      {Fn::iv, false, false, false, false, 2, with([](auto& o) { o.method = 3; }), true, "iv_american: method 0..2, accuracy 0..2"},
      {Fn::iv, false, false, false, false, 2, with([](auto& o) { o.accuracy = -1; }), true, "iv_american: method 0..2, accuracy 0..2"},
      {Fn::iv_status, false, false, false, true, 2, def, false, "iv_american_status: NULL argument"},
      // The status check comes before every other.
      {Fn::iv_status, true, false, false, true, -5, def, false, "iv_american_status: NULL argument"},
      {Fn::iv_status, true, false, false, false, 2, def, false, "iv_american: NULL argument"},
      {Fn::greeks, false, false, true, false, 2, def, false, "iv_greeks_american_alo: NULL argument"},
      {Fn::greeks, false, false, false, false, -1, def, false, "iv_greeks_american_alo: NULL argument"},
      {Fn::greeks, false, false, false, false, 2, with([](auto& o) { o.steps = 1; }), true, "iv_greeks_american_alo: steps must be 16..100000"},
      {Fn::greeks, false, false, false, false, 2, with([](auto& o) { o.method = -1; }), true, "iv_greeks_american_alo: method 0..2, accuracy 0..2"},
      {Fn::greeks_status, false, false, false, true, 2, def, false, "iv_greeks_american_alo_status: NULL argument"},
      {Fn::greeks_status, false, false, false, false, 2, with([](auto& o) { o.accuracy = 3; }), true, "iv_greeks_american_alo: method 0..2, accuracy 0..2"},
  };
  for (const Row& row : rows) {
    // Every output starts at 7, so a single write by a refused call shows up. 18 is nine values
    // for each of two options, which also covers the six that the three planes of the iv exports
    // take.
    std::vector<double> sigma(2, 7.0), greeks(18, 7.0);
    std::vector<int32_t> status(2, 7);
    Batch bb = b;
    if (row.null_price) bb.price.clear();
    const int64_t n = row.n;
    const double* p = row.null_price ? nullptr : bb.price.data();
    double* s = row.null_sigma ? nullptr : sigma.data();
    double* g = row.null_greeks ? nullptr : greeks.data();
    int32_t* st = row.null_status ? nullptr : status.data();
    const kr_american_options* o = row.with_o ? &row.o : nullptr;
    int32_t rc = 0;
    // The certificate is opened just before the call and closed after the checks, so its list of
    // calls covers this one export call and has to stay empty.
    ASSERT_EQ(kr_cert_begin(), 0);
    // The exports are called directly because call() would turn the row's n of -1 or -5 into the
    // batch size and always passes the batch's own price pointer.
    switch (row.fn) {
      case Fn::iv: rc = kr_iv_american(n, p, b.S.data(), b.K.data(), b.T.data(), b.r.data(), b.q.data(), b.call.data(), s, g, o); break;
      case Fn::iv_status: rc = kr_iv_american_status(n, p, b.S.data(), b.K.data(), b.T.data(), b.r.data(), b.q.data(), b.call.data(), s, g, st, o); break;
      case Fn::greeks: rc = kr_iv_greeks_american_alo(n, p, b.S.data(), b.K.data(), b.T.data(), b.r.data(), b.q.data(), b.call.data(), s, g, o); break;
      case Fn::greeks_status: rc = kr_iv_greeks_american_alo_status(n, p, b.S.data(), b.K.data(), b.T.data(), b.r.data(), b.q.data(), b.call.data(), s, g, st, o); break;
    }
    EXPECT_EQ(rc, -2) << row.text;
    // The text has to be read before another export succeeds, since success clears it.
    EXPECT_STREQ(kr_last_error(), row.text);
    for (double v : sigma) EXPECT_EQ(v, 7.0) << row.text;
    for (double v : greeks) EXPECT_EQ(v, 7.0) << row.text;
    for (int32_t v : status) EXPECT_EQ(v, 7) << row.text;
    char buf[8192];
    int64_t len = 0;
    ASSERT_EQ(kr_cert_end(buf, sizeof buf, &len), 0);
    EXPECT_NE(std::string(buf).find("\"calls\":[]"), std::string::npos) << row.text << ": " << buf;
  }
  // A null greeks array is fine for kr_iv_american; success clears the error text.
  std::vector<double> sigma(2);
  EXPECT_EQ(call(Fn::iv, b, sigma.data(), nullptr, nullptr, nullptr), 0);
  EXPECT_STREQ(kr_last_error(), "");
  EXPECT_NEAR(sigma[0], 0.3, 1e-9);
  // A batch whose work arrays could not be addressed is refused before anything is touched.
  const int64_t huge = INT64_C(1) << 60;
  std::vector<double> g9(9);
  // 2^60 doubles take 2^63 bytes, one more than a signed 64-bit size can hold. The real arrays
  // hold two options, so the refusal must come before any element is read or written.
  EXPECT_EQ(call(Fn::iv, b, sigma.data(), nullptr, nullptr, nullptr, huge), -2);
  EXPECT_STREQ(kr_last_error(), "iv_american: n too large");
  EXPECT_EQ(call(Fn::greeks, b, sigma.data(), g9.data(), nullptr, nullptr, huge), -2);
  EXPECT_STREQ(kr_last_error(), "iv_greeks_american_alo: n too large");
  // n = 0 writes nothing.
  std::vector<double> s1(1, 7.0), g1(9, 7.0);
  std::vector<int32_t> st1(1, 7);
  // The arrays are still non-null here: n = 0 is an accepted call that returns 0, not a way round
  // the null checks.
  EXPECT_EQ(call(Fn::greeks_status, b, s1.data(), g1.data(), st1.data(), nullptr, 0), 0);
  EXPECT_EQ(s1[0], 7.0);
  EXPECT_EQ(g1[0], 7.0);
  EXPECT_EQ(st1[0], 7);
}

// For each method, the rows form one batch that goes through both status exports. They must agree
// on the status and on the bits of the volatility, and any status other than 0 must turn every
// output of that option into the canonical NaN.
TEST(IvExports, OneQuoteOfEveryStatus) {
  // Quotes of each kind, with the status and outputs the solver gives them.
  struct Row {
    const char* what;
    int32_t method;
    int32_t call;
    double S, K, T, r, q, quote;  // quote NaN: priced at volatility 0.3 (row 0) or 0.2
    // As the rows use it: 0 solved, 1 at or below the exercise value, 2 at the upper bound or
    // above the price at volatility 5, 3 below the price at 0.001, 4 NaN prices, 5 input outside
    // the domain, 6 a price that does not move with volatility.
    int32_t status;
  };
  // Two rows need working out. The call quoted at 3 is worth 100 - 100 exp(-0.05), about 4.88,
  // even at almost no volatility, so 3 is out of reach and the price is flat there. The last put
  // has a forward value of about 20.14, above its exercise value of 20, but ln(0.8) / (0.2
  // sqrt(0.05)) is about -5, so volatility hardly moves its price.
  const std::vector<Row> rows = {
      {"solved", 0, 0, 100, 100, 1, 0.05, 0, kNan, 0},
      {"solved on the tree", 1, 0, 100, 100, 1, 0.05, 0, kNan, 0},
      {"at the intrinsic value, tree", 1, 0, 80, 100, 1, 0.05, 0, 20.0, 1},
      {"at the spot, tree", 1, 1, 100, 100, 1, 0.05, 0, 100.0, 2},
      {"zero strike, tree", 1, 1, 100, 0, 1, 0.05, 0, 1.0, 5},
      {"at the intrinsic value", 0, 0, 80, 100, 1, 0.05, 0, 20.0, 1},
      {"within the tolerance above it", 0, 0, 80, 100, 1, 0.05, 0, 20.0 + 1e-10, 1},
      {"below it", 0, 1, 120, 100, 1, 0.05, 0, 19.0, 1},
      {"call at the spot", 0, 1, 100, 100, 1, 0.05, 0, 100.0, 2},
      {"put at the strike", 0, 0, 100, 100, 1, 0.05, 0, 100.0, 2},
      {"above the price at volatility 5", 0, 0, 100, 100, 1, 0.05, 0, 99.9, 2},
      // Worth 0.000613 at volatility 0.001, and moving there.
      {"below the price at volatility 0.001", 0, 1, 100, 100, 1, 0.0, 0.03, 0.0003, 3},
      {"NaN tree prices", 1, 0, 100, 100, 1e8, 0.05, 0.0, 50.0, 4},
      {"zero spot", 0, 1, 0, 100, 1, 0.05, 0, 1.0, 5},
      {"NaN rate", 0, 1, 100, 100, 1, kNan, 0, 1.0, 5},
      {"infinite expiry", 0, 1, 100, 100, kInf, 0.05, 0, 1.0, 5},
      {"infinite quote", 0, 1, 100, 100, 1, 0.05, 0, kInf, 5},
      {"negative strike", 0, 1, 100, -100, 1, 0.05, 0, 1.0, 5},
      {"flat below 0.001: the forward value alone", 0, 1, 100, 100, 1, 0.05, 0, 3.0, 6},
      {"flat at the solution", 0, 0, 80, 100, 0.05, 0.02, 0.06, kNan, 6},
  };
  ivtest::for_builds([&](const std::string& build) {
    for (int32_t method : {0, 1}) {
      Batch b;
      std::vector<int32_t> want;
      std::vector<const char*> names;
      for (const Row& w : rows) {
        // Mixed methods cannot share a call, as the method belongs to the options record. The
        // batch, want and names are filled together, so index i means the same row in all three.
        if (w.method != method) continue;
        // The volatility matters only to rows whose quote is still to be priced: 0.3 where a
        // solution is expected, 0.2 for the flat one. The other rows get 0, which is never used
        // because call() does not pass the batch's volatilities to the solver.
        b.add(w.call, w.S, w.K, w.T, w.r, w.q, std::isnan(w.quote) ? (w.status == 0 ? 0.3 : 0.2) : 0.0, w.quote);
        want.push_back(w.status);
        names.push_back(w.what);
      }
      const kr_american_options o = ivtest::options(method, 0);
      for (int64_t i = 0; i < b.n(); ++i) {
        // Pricing uses the same record as the solve, so the quote comes from the method that later
        // has to invert it. The price overwrites the NaN marker in place.
        if (std::isnan(b.price[i]))
          kr_price_american(1, &b.S[i], &b.K[i], &b.T[i], &b.r[i], &b.q[i], &b.sigma[i], &b.call[i], &b.price[i], nullptr, &o);
      }
      const int64_t n = b.n();
      // The two layouts differ. planes holds three runs of n values, read at p * n + i, while g9
      // holds one record of nine per option, read at 9 * i + c.
      std::vector<double> sigma(n), planes(3 * n), g9(9 * n), sigma2(n);
      std::vector<int32_t> st(n, -1), st2(n, -1);
      ASSERT_EQ(call(Fn::iv_status, b, sigma.data(), planes.data(), st.data(), &o), 0);
      ASSERT_EQ(call(Fn::greeks_status, b, sigma2.data(), g9.data(), st2.data(), &o), 0);
      for (int64_t i = 0; i < n; ++i) {
        const std::string what = build + " method " + std::to_string(method) + ": " + names[i];
        EXPECT_EQ(st[i], want[i]) << what;
        EXPECT_EQ(st2[i], want[i]) << what;
        EXPECT_BITEQ(sigma2[i], sigma[i]) << what;
        if (want[i] == 0) {
          EXPECT_NEAR(sigma[i], 0.3, method == 1 ? 1e-3 : 1e-9) << what;
          // The record asks for order 2. On the tree that promises only the first plane, so the
          // second and third may be NaN for method 1; for method 0 all three must be finite.
          for (int p = 0; p < 3; ++p) EXPECT_TRUE(std::isfinite(planes[p * n + i]) || (method == 1 && p > 0)) << what;
          for (int c = 0; c < 9; ++c) EXPECT_TRUE(std::isfinite(g9[9 * i + c])) << what;
        } else {
          EXPECT_TRUE(krtest::is_canonical_nan(sigma[i])) << what;
          for (int p = 0; p < 3; ++p) EXPECT_TRUE(krtest::is_canonical_nan(planes[p * n + i])) << what;
          for (int c = 0; c < 9; ++c) EXPECT_TRUE(krtest::is_canonical_nan(g9[9 * i + c])) << what;
        }
      }
      // Without a status array the volatilities are the same.
      std::vector<double> sigma3(n);
      // Asking for neither greeks nor status must not alter the search, failed options included.
      ASSERT_EQ(call(Fn::iv, b, sigma3.data(), nullptr, nullptr, &o), 0);
      for (int64_t i = 0; i < n; ++i) EXPECT_BITEQ(sigma3[i], sigma[i]) << names[i];
    }
  });
}

TEST(IvExports, NineValueRecordsAreThoseOfTheGreeksExport) {
  // At each returned volatility, the record equals kr_greeks_american_alo's to 1e-12 of the
  // price scale (the kernel starts its boundary warm from the search, the Greeks export cold).
  ivtest::for_builds([](const std::string& build) {
    for (int32_t method : {0, 1})
      for (int32_t accuracy = 0; accuracy < 3; ++accuracy) {
        // Accuracy is varied for method 0 only; the tree runs once, at accuracy 0.
        if (method == 1 && accuracy > 0) continue;
        Batch b;
        for (double sig : {0.12, 0.3, 0.9})
          for (double m : {0.85, 1.0, 1.15})
            for (int32_t c : {0, 1}) b.add(c, 100 * m, 100, 0.8, 0.04, c ? 0.07 : 0.01, sig);
        const kr_american_options o = ivtest::options(method, accuracy);
        b.price_at_sigma(&o);
        const int64_t n = b.n();
        std::vector<double> sigma(n), g9(9 * n), ref(9 * n);
        std::vector<int32_t> st(n);
        ASSERT_EQ(call(Fn::greeks_status, b, sigma.data(), g9.data(), st.data(), &o), 0);
        // The reference is taken at the returned volatilities, not at those the quotes were made
        // from, so it has to follow the solve. Any small error in the volatility then cancels out
        // of the comparison.
        kr_greeks_american_alo(n, b.S.data(), b.K.data(), b.T.data(), b.r.data(), b.q.data(), sigma.data(),
                               b.call.data(), accuracy, ref.data());
        for (int64_t i = 0; i < n; ++i) {
          if (st[i] == 1) continue;  // the deep in-the-money put at 0.12 is worth its exercise value
          ASSERT_EQ(st[i], 0) << build << " " << i;
          // The scale never drops below 100, the strike: an entry of 2 is held to 1e-10 absolute,
          // an entry of 500 to 5e-10.
          for (int c = 0; c < 9; ++c)
            EXPECT_NEAR(g9[9 * i + c], ref[9 * i + c], 1e-12 * std::fmax(std::fabs(ref[9 * i + c]), 100.0))
                << build << " method " << method << " accuracy " << accuracy << " option " << i << " entry " << c;
        }
      }
  });
}

TEST(IvExports, CertificateRecords) {
  const Batch b = two_options();
  std::vector<double> sigma(2), planes(6), g9(18);
  std::vector<int32_t> st(2);
  kr_set_cpu_path("auto");
  // Built after the path is set to auto, because kr_cpu_path() names the build in use and the
  // record must carry that name.
  const std::string path = std::string("\"path\":\"alo+tree/") + kr_cpu_path() + "\"";

  std::string c =
      krtest::certificate_of([&] { call(Fn::iv_status, b, sigma.data(), planes.data(), st.data(), nullptr); });
  EXPECT_NE(c.find("\"name\":\"iv_american\",\"n\":2"), std::string::npos) << c;
  // A null record is written out as the settings it stands for, such as 500 steps and order 2.
  // greeks is 1 because an array was passed. The call is recorded under the plain name and, as
  // checked below, without any mention of the status array.
  EXPECT_NE(c.find("\"params\":{\"method\":0,\"accuracy\":0,\"steps\":500,\"richardson\":0,\"smoothing\":1,"
                   "\"order\":2,\"max_evals\":0,\"greeks\":1,\"alo_start\":0}"),
            std::string::npos)
      << c;
  EXPECT_NE(c.find(path), std::string::npos) << c;
  for (const char* in : {"\"price\"", "\"S\"", "\"K\"", "\"T\"", "\"r\"", "\"q\"", "\"is_call\",\"type\":\"i32\""})
    EXPECT_NE(c.find(in), std::string::npos) << in;
  // Three planes for two options make six values.
  EXPECT_NE(c.find("{\"name\":\"greeks\",\"type\":\"f64\",\"len\":6"), std::string::npos) << c;
  EXPECT_EQ(c.find("status"), std::string::npos) << c;

  // Out-of-range fields that are not refused are recorded as the values they count as: max_evals
  // -5 becomes 0, alo_start 2 becomes 0, order 7 becomes 2 and richardson 5 becomes 1. Steps of 64
  // is valid and stays.
  kr_american_options o = ivtest::options(2, 1, -5, 2, 7);
  o.richardson = 5;
  o.steps = 64;
  c = krtest::certificate_of([&] { call(Fn::iv, b, sigma.data(), nullptr, nullptr, &o); });
  EXPECT_NE(c.find("\"params\":{\"method\":2,\"accuracy\":1,\"steps\":64,\"richardson\":1,\"smoothing\":1,"
                   "\"order\":2,\"max_evals\":0,\"greeks\":0,\"alo_start\":0}"),
            std::string::npos)
      << c;
  // These choices are all in range, so order 4, 20 evaluations, alo_start 1 and smoothing 0 are
  // kept, while steps of 0 is recorded as 500. This export has no greeks parameter, its greeks
  // array being mandatory.
  o = ivtest::options(0, 2, 20, 1, 4);
  o.smoothing = 0;
  c = krtest::certificate_of([&] { call(Fn::greeks_status, b, sigma.data(), g9.data(), st.data(), &o); });
  EXPECT_NE(c.find("\"name\":\"iv_greeks_american_alo\",\"n\":2"), std::string::npos) << c;
  EXPECT_NE(c.find("\"params\":{\"method\":0,\"accuracy\":2,\"steps\":500,\"richardson\":0,\"smoothing\":0,"
                   "\"order\":4,\"max_evals\":20,\"alo_start\":1}"),
            std::string::npos)
      << c;
  EXPECT_NE(c.find("{\"name\":\"greeks\",\"type\":\"f64\",\"len\":18"), std::string::npos) << c;
  // n = 0 records a call of no items.
  c = krtest::certificate_of([&] { EXPECT_EQ(call(Fn::greeks, b, sigma.data(), g9.data(), nullptr, nullptr, 0), 0); });
  EXPECT_NE(c.find("\"name\":\"iv_greeks_american_alo\",\"n\":0"), std::string::npos) << c;
}

// The first two solves must agree bit for bit because their records mean the same settings. The
// one with the huge budget is compared with 0.35, the volatility behind the quotes, to 1e-9.
TEST(IvExports, BudgetsOfTheRecord) {
  // max_evals -5 solves as the default record; alo_start 2 counts as off; 20 is a real budget.
  Batch b;
  for (double m : {0.9, 1.0, 1.1})
    for (int32_t c : {0, 1}) b.add(c, 100 * m, 100, 1.5, 0.03, 0.01, 0.35);
  b.price_at_sigma(nullptr);
  const int64_t n = b.n();
  std::vector<double> s0(n), s1(n), s2(n);
  kr_american_options neg = ivtest::options(0, 0, -5, 2);
  ASSERT_EQ(call(Fn::iv, b, s0.data(), nullptr, nullptr, nullptr), 0);
  ASSERT_EQ(call(Fn::iv, b, s1.data(), nullptr, nullptr, &neg), 0);
  for (int64_t i = 0; i < n; ++i) EXPECT_BITEQ(s1[i], s0[i]);
  // A budget far beyond int32 arithmetic's reach still solves (budgets are 64-bit).
  kr_american_options big = ivtest::options(0, 0, 2147483647);
  ASSERT_EQ(call(Fn::iv, b, s2.data(), nullptr, nullptr, &big), 0);
  for (int64_t i = 0; i < n; ++i) EXPECT_NEAR(s2[i], 0.35, 1e-9);
}

// The solve of the whole batch is the reference. Solving options one at a time, or the batch under
// other thread counts, must reproduce its volatilities to the last bit.
TEST(IvExports, ThreadsAndBatchMatesDoNotChangeBits) {
  Batch b;
  for (double sig : {0.07, 0.25, 0.6, 2.0})
    for (double m : {0.8, 1.0, 1.25})
      for (double t : {0.1, 1.0})
        for (int32_t c : {0, 1}) b.add(c, 100 * m, 100, t, 0.04, 0.02, sig);
  // Quotes are made once, before the loop over builds, so every build and both methods solve the
  // same numbers.
  b.price_at_sigma(nullptr);
  const int64_t n = b.n();
  ivtest::for_builds([&](const std::string& build) {
    for (int32_t method : {0, 1}) {
      const kr_american_options o = ivtest::options(method, 0);
      std::vector<double> s_all(n), g_all(9 * n), s_one(n), g_one(9 * n), s_thr(n), g_thr(9 * n);
      ASSERT_EQ(call(Fn::greeks, b, s_all.data(), g_all.data(), nullptr, &o), 0);
      // In the light setting only every fourth option is solved alone. The skipped slots of s_one
      // and g_one stay zero, which is why the comparisons below test i % step first.
      const int64_t step = ivtest::kLight ? 4 : 1;
      for (int64_t i = 0; i < n; i += step) {
        Batch one;
        one.add(b.call[i], b.S[i], b.K[i], b.T[i], b.r[i], b.q[i], b.sigma[i], b.price[i]);
        // Results go straight to the option's place in the full arrays, with its record starting
        // at 9 * i, so both runs can be compared index by index.
        ASSERT_EQ(call(Fn::greeks, one, &s_one[i], &g_one[9 * i], nullptr, &o), 0);
      }
      // The thread count outlives the call that sets it, so it is saved here and put back after
      // the runs with 1 and 15 threads. The options record leaves max_threads at 0 throughout.
      const int32_t before = kr_get_threads();
      kr_set_threads(1);
      ASSERT_EQ(call(Fn::greeks, b, s_thr.data(), g_thr.data(), nullptr, &o), 0);
      kr_set_threads(15);
      std::vector<double> s15(n), g15(9 * n);
      ASSERT_EQ(call(Fn::greeks, b, s15.data(), g15.data(), nullptr, &o), 0);
      kr_set_threads(before);
      for (int64_t i = 0; i < n; ++i) {
        if (i % step == 0) {
          EXPECT_BITEQ(s_one[i], s_all[i]) << build << " " << i;
        }
        EXPECT_BITEQ(s_thr[i], s_all[i]) << build << " " << i;
        EXPECT_BITEQ(s15[i], s_all[i]) << build << " " << i;
        for (int c = 0; c < 9; ++c) {
          if (i % step == 0) {
            EXPECT_BITEQ(g_one[9 * i + c], g_all[9 * i + c]) << build << " " << i;
          }
          EXPECT_BITEQ(g15[9 * i + c], g_all[9 * i + c]) << build << " " << i;
        }
      }
    }
  });
}

}  // namespace
