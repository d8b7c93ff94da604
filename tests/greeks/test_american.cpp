// The American named set and its lattice: printed values, sizing, exercise rules, convergence to
// the European values, refusals, certificates, builds.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "common/bits.h"
#include "common/builds.h"
#include "common/certificates.h"
#include "greeks/american_lattice.h"
#include "greeks_util.h"

namespace {

constexpr double kNan = __builtin_nan("");

// Fields not named here stay zero through the value initialisation. The argument order is steps,
// smoothing, method, so opts(30, 1, 1) means 30 steps, smoothing on and method 1.
kr_american_options opts(int steps, int smoothing, int method, int accuracy = 0, int max_threads = 0) {
  kr_american_options o{};
  o.steps = steps;
  o.smoothing = smoothing;
  o.method = method;
  o.accuracy = accuracy;
  o.max_threads = max_threads;
  return o;
}

// is_call goes in the batch's kind column.
std::vector<double> american(const gt::Batch& b, const kr_american_options* o, int32_t* status = nullptr) {
  // Each option gets a row of 17 values, so value j of option i sits at 17 * i + j. The -7.0 fill
  // lets the refusal test see that a refused call wrote nothing. A caller that passes no status
  // pointer has to judge the call by the values alone.
  std::vector<double> g(static_cast<size_t>(17 * b.n()), -7.0);
  const int32_t st = kr_greeks_american_named(b.n(), b.S.data(), b.K.data(), b.T.data(), b.r.data(), b.q.data(),
                                              b.sigma.data(), b.kind.data(), g.data(), o);
  if (status) *status = st;
  return g;
}

gt::Batch one(double S, double K, double T, double r, double q, double sigma, int is_call) {
  gt::Batch b;
  b.add(S, K, T, r, q, sigma, is_call);
  return b;
}

// Runs the lattice directly, without the export's option checks and exercise rules around it. run
// returns a pointer to the member out, so the next run on the same object overwrites the values an
// earlier pointer refers to.
struct Lattice {
  std::vector<double> nodes, pay;
  double out[17];
  const double* run(int is_call, int steps, int smoothing, double S, double K, double T, double r, double q,
                    double sigma, bool full) {
    // Both work arrays are sized from steps alone and refilled with NaN before each run. A slot
    // the lattice reads before writing it would therefore tend to show up as a NaN in the results
    // instead of passing with a stale number.
    nodes.assign(static_cast<size_t>(kr::lattice_node_scratch_size(steps)), kNan);
    pay.assign(static_cast<size_t>(kr::lattice_exercise_scratch_size(steps)), kNan);
    kr::american_greeks_lattice(is_call, steps, smoothing, nodes, pay, out, S, K, T, r, q, sigma, full);
    return out;
  }
};

// The 17 values follow the order of the American names: price, delta, gamma, theta, vega, volga,
// ultima, rho, phi, vanna, zomma, charm, veta, speed, color, vera, rho2. Method 1 takes all of
// them from the lattice.
TEST(GreeksAmerican, PrintedPutSeventeenValues) {
  const double want[17] = {8.547274960,     -0.4186033058,  0.01694483824,  -3.656679324,   38.68171423,
                           -45.12479370,    -450.1527116,   -37.04307216,   31.52005718,    0.07603668594,
                           -0.07183340305,  -0.03496106102, -18.47669750,   -0.0004084958133, 0.007972926592,
                           52.1380856,      167.15753};
  // Half a unit of the last printed digit.
  const double tol[17] = {5e-10, 5e-11, 5e-12, 5e-10, 5e-9, 5e-9, 5e-8, 5e-9, 5e-9, 5e-12,
                          5e-12, 5e-12, 5e-9, 5e-14, 5e-13, 5e-8, 5e-6};
  // The tolerances follow the number of decimals printed: 8.547274960 has nine, so its bound is
  // 5e-10, while 167.15753 has five and gets 5e-6.
  const kr_american_options o = opts(30, 1, 1);
  const std::vector<double> g = american(one(100, 100, 1, 0.05, 0.02, 0.25, 0), &o);
  for (int j = 0; j < 17; ++j) EXPECT_NEAR(g[static_cast<size_t>(j)], want[j], tol[j]) << kr_greeks_named_name(1, j);
}

TEST(GreeksAmerican, LatticeWithoutSmoothingAndWithoutPhi) {
  Lattice L;
  const double* o = L.run(0, 30, 0, 100, 110, 0.5, 0.05, 0, 0.2, false);
  EXPECT_NEAR(o[0], 10.93638896, 5e-9);
  EXPECT_NEAR(o[1], -0.7470324057, 5e-11);
  EXPECT_NEAR(o[3], -2.457019742, 5e-10);
  EXPECT_NEAR(o[4], 21.85870418, 5e-9);
  // Slot 8 is phi. With full false the lattice leaves a canonical NaN there, and with full true it
  // fills the slot. The loop below checks that this choice changes no bit of the other 16 values.
  EXPECT_TRUE(krtest::is_canonical_nan(o[8]));
  double partial[17];
  // o points into L.out, which the second run overwrites. Without this copy the loop would compare
  // the second result with itself.
  std::memcpy(partial, o, sizeof partial);
  const double* f = L.run(0, 30, 0, 100, 110, 0.5, 0.05, 0, 0.2, true);
  EXPECT_FALSE(std::isnan(f[8]));
  for (int j = 0; j < 17; ++j)
    if (j != 8) {
      EXPECT_BITEQ(partial[j], f[j]) << j;
    }
}

TEST(GreeksAmerican, HalfWidths) {
  struct Case {
    int steps;
    int64_t base, cap;
  } cases[] = {{16, 17, 17}, {500, 132, 501}, {100000, 1828, 7312}, {200, 84, 201}};
  // The expected caps equal the smaller of 4 * base and steps + 1. For 100000 steps that is 4 *
  // 1828 = 7312; for 500 steps 4 * 132 = 528 exceeds 501, so 501 holds; for 16 steps base and cap
  // are both 17.
  for (const Case& c : cases) {
    const kr::lattice_bounds b = kr::lattice_half_width_bounds(c.steps);
    EXPECT_EQ(b.base, c.base) << c.steps;
    EXPECT_EQ(b.cap, c.cap) << c.steps;
  }
  // The arguments are steps, T, r, q, sigma. A large drift against a small sigma widens the
  // lattice: r = 0.3 with sigma = 0.05 gives 210 at 500 steps, between the base 132 and the cap
  // 501. The ordinary rates and sigma 0.25 two lines down stay at the base.
  EXPECT_EQ(kr::lattice_half_width(16, 1, 0.3, 0, 0.05), 17);
  EXPECT_EQ(kr::lattice_half_width(500, 1, 0.3, 0, 0.05), 210);
  EXPECT_EQ(kr::lattice_half_width(500, 1, 0.05, 0.02, 0.25), 132);
  EXPECT_EQ(kr::lattice_half_width(200, 1, 0.3, 0, 0.05), 133);
  // The expected exercise sizes are 2 * cap + 3: 2 * 17 + 3 = 37, 2 * 501 + 3 = 1005 and 2 * 7312
  // + 3 = 14627. They follow from the cap and not from the half-width of one option, so the array
  // is large enough for the widest lattice of that step count.
  EXPECT_EQ(kr::lattice_exercise_scratch_size(16), 37);
  EXPECT_EQ(kr::lattice_exercise_scratch_size(500), 1005);
  EXPECT_EQ(kr::lattice_exercise_scratch_size(100000), 14627);
  // The widening never leaves [B, W], whatever sigma, r, q or T.
  const double big = 1e300, tiny = 1e-300, inf = HUGE_VAL;
  // Each row holds T, sigma, r, q in that order. The half-width call below takes T, r, q, sigma,
  // which is why it picks the columns as 0, 2, 3, 1.
  const double odd[][4] = {{1, tiny, 0, 0.3},  {1, 0.2, big, 0},  {1, 0.2, -big, 0}, {1, 0.2, 0, inf},
                           {1, 0.2, kNan, 0},  {big, 0.2, 0.1, 0}, {tiny, 0.2, 0.1, 0}, {1, 5e-324, 1, 0}};
  for (int steps : {16, 500, 100000}) {
    const kr::lattice_bounds b = kr::lattice_half_width_bounds(steps);
    for (const auto& c : odd) {
      const int64_t h = kr::lattice_half_width(steps, c[0], c[2], c[3], c[1]);
      EXPECT_GE(h, b.base);
      EXPECT_LE(h, b.cap);
    }
  }
  // The widened lattice of the printed call, and the same lattice held at the base half-width.
  std::vector<double> nodes(static_cast<size_t>(kr::lattice_node_scratch_size(200)));
  // The sizes depend only on the step count, so the same two arrays serve both the widened run and
  // the run held at the base.
  std::vector<double> pay(static_cast<size_t>(kr::lattice_exercise_scratch_size(200)));
  EXPECT_NEAR(kr::american_lattice_first_order(1, 200, 0, nodes, pay, 100, 120, 1, 0.3, 0, 0.05, nullptr), 11.11673097,
              5e-9);
  // The last argument fixes the half-width at 84, the base for 200 steps, where the call above
  // uses the widened 133. The two prices differ by about 4.6e-6, far more than the 5e-9 tolerance,
  // so the pair shows that the widening takes effect.
  EXPECT_NEAR(kr::american_lattice_first_order(1, 200, 0, nodes, pay, 100, 120, 1, 0.3, 0, 0.05, nullptr, 84),
              11.11672635, 5e-9);
  Lattice L;
  EXPECT_NEAR(L.run(1, 200, 0, 100, 120, 1, 0.3, 0, 0.05, true)[0], 11.11673097, 5e-9);
}

// Tiny sigma and extreme rates stay inside the scratch (the suite runs under AddressSanitizer
// too) and write only canonical NaNs.
TEST(GreeksAmerican, ExtremeInputsStayInsideTheScratch) {
  // Method 1 sends these options through the lattice, and both smoothing settings are run. Finite
  // results are not compared with anything here; the test asks for status 0, and for the canonical
  // bit pattern wherever a NaN comes out.
  gt::Batch b;
  const double big = 1e300, tiny = 1e-300;
  b.add(100, 100, 1, 0.05, 0, tiny, 0);
  b.add(100, 100, 1, big, 0, 0.2, 1);
  b.add(100, 100, 1, -big, 0, 0.2, 0);
  b.add(100, 100, 1, 0.05, big, 0.2, 1);
  b.add(100, 100, 1, 0.05, HUGE_VAL, 0.2, 0);
  b.add(100, 100, big, 0.05, 0, 0.2, 0);
  b.add(100, 100, 1, kNan, 0, 0.2, 0);
  b.add(1e-300, 1e300, 1, 0.05, 0, 3.0, 0);
  for (int sm : {0, 1}) {
    const kr_american_options o = opts(40, sm, 1);
    int32_t st = -9;
    const std::vector<double> g = american(b, &o, &st);
    EXPECT_EQ(st, 0);
    for (double v : g)
      if (std::isnan(v)) {
        EXPECT_TRUE(krtest::is_canonical_nan(v));
      }
  }
}

// A NaN rate makes the lattice NaN everywhere (the exercise test fails against a NaN
// continuation), and the exercise rules leave a NaN price alone.
TEST(GreeksAmerican, NanRateGivesNan) {
  // The NaN rate is tried twice: directly on the lattice, then through the export, where the
  // exercise rules run after the lattice. A rule that replaced a NaN price by the exercise value
  // would fail only the second half.
  Lattice L;
  const double* o = L.run(0, 20, 1, 100, 100, 1, kNan, 0, 0.2, true);
  for (int j = 0; j < 17; ++j) EXPECT_TRUE(krtest::is_canonical_nan(o[j])) << j;
  const kr_american_options opt = opts(20, 1, 1);
  const std::vector<double> g = american(one(100, 100, 1, kNan, 0, 0.2, 0), &opt);
  for (double v : g) EXPECT_TRUE(krtest::is_canonical_nan(v));
}

// At S = 50 and K = 100 the put is worth its exercise value of 50, with delta -1 and the rest
// zero. The lattice alone reaches price, delta and gamma only to rounding, while the export must
// return delta -1 and the later values exactly, and a price not below 50.
TEST(GreeksAmerican, ExercisedPut) {
  Lattice L;
  const double* o = L.run(0, 100, 1, 50, 100, 1, 0.05, 0, 0.25, true);
  EXPECT_NEAR(o[0], 50, 1e-12);
  EXPECT_NEAR(o[1], -1, 1e-12);
  EXPECT_NEAR(o[2], 0, 1e-12);
  // These slots are vega, volga, ultima, vanna, zomma, veta and vera, the derivatives that involve
  // sigma. The exercise value does not depend on sigma, so they are exactly zero even without the
  // export's exercise rules.
  for (int j : {4, 5, 6, 9, 10, 12, 15}) EXPECT_EQ(o[j], 0.0) << j;
  for (int method : {0, 1, 2}) {
    const kr_american_options opt = opts(100, 1, method);
    const std::vector<double> g = american(one(50, 100, 1, 0.05, 0, 0.25, 0), &opt);
    EXPECT_NEAR(g[0], 50, 1e-12) << method;
    EXPECT_GE(g[0], 50.0);
    EXPECT_EQ(g[1], -1.0);
    for (int j = 2; j < 17; ++j) EXPECT_EQ(g[static_cast<size_t>(j)], 0.0) << method << " " << j;
  }
}

// A call without dividends is never exercised: its lattice Greeks tend to the European ones as
// steps grow (the error falls about as 1/steps).
TEST(GreeksAmerican, NeverExercisedCallTendsToTheEuropeanValues) {
  const gt::Batch b = one(100, 105, 0.75, 0.04, 0.0, 0.3, 1);
  gt::Batch eb = b;
  // The two exports code the type differently: 1 means a call in the American is_call column, but
  // a put in the European kind column, where 0 is the call.
  eb.kind[0] = 0;
  std::vector<double> eu(20);
  ASSERT_EQ(kr_greeks_european_named(1, eb.S.data(), eb.K.data(), eb.T.data(), eb.r.data(), eb.q.data(),
                                     eb.sigma.data(), eb.kind.data(), eu.data()),
            0);
  // The two sets order their values differently, gamma being 2 in the American list and 6 in the
  // European one, so the match goes by name. An American name without a European partner is
  // reported as a failure.
  auto european_of = [&](int j) {
    for (int k = 0; k < 20; ++k)
      if (std::strcmp(kr_greeks_named_name(0, k), kr_greeks_named_name(1, j)) == 0) return eu[static_cast<size_t>(k)];
    ADD_FAILURE() << j;
    return 0.0;
  };
  const kr_american_options o400 = opts(400, 1, 1), o1600 = opts(1600, 1, 1);
  const std::vector<double> g400 = american(b, &o400), g1600 = american(b, &o1600);
  for (int j = 0; j < 17; ++j) {
    const double e = european_of(j);
    const double err400 = std::fabs(g400[static_cast<size_t>(j)] - e) / std::fabs(e);
    const double err1600 = std::fabs(g1600[static_cast<size_t>(j)] - e) / std::fabs(e);
    EXPECT_LT(err1600, 5e-3) << kr_greeks_named_name(1, j);
    // price, rho, phi and rho2 are within 1e-6 already; the others shrink about fourfold.
    if (err400 > 1e-5) {
      // Four times the steps should cut an error of order 1/steps to about a quarter, and 0.4
      // leaves room around that. When the error at 400 steps is already below 1e-5 the ratio says
      // little, so the other branch uses a fixed bound.
      EXPECT_LT(err1600, 0.4 * err400) << kr_greeks_named_name(1, j);
    } else {
      EXPECT_LT(err1600, 2e-6) << kr_greeks_named_name(1, j);
    }
  }
}

// Methods: 0 and 2 are the same; phi comes from the lattice only under method 1; the lattice
// values (vanna to rho2) are the same bits under all three. Methods 0 and 2 take price to phi from
// the ALO engine: they equal kr_greeks_american_alo with theta negated.
TEST(GreeksAmerican, MethodsAndTheAloValues) {
  gt::Batch b;
  b.add(100, 100, 1, 0.05, 0.02, 0.25, 0);
  b.add(95, 100, 0.5, 0.03, 0.06, 0.3, 1);
  b.add(110, 100, 2, 0.06, 0.0, 0.2, 0);
  for (int acc : {0, 1, 2}) {
    krtest::for_each_build([&](const std::string& build) {
      const kr_american_options o0 = opts(60, 1, 0, acc), o1 = opts(60, 1, 1, acc), o2 = opts(60, 1, 2, acc);
      const std::vector<double> g0 = american(b, &o0), g1 = american(b, &o1), g2 = american(b, &o2);
      std::vector<double> alo(27);
      ASSERT_EQ(kr_greeks_american_alo(3, b.S.data(), b.K.data(), b.T.data(), b.r.data(), b.q.data(), b.sigma.data(),
                                       b.kind.data(), acc, alo.data()),
                0);
      // Maps the position in the named set to the position in the nine-value ALO row. Theta, for
      // example, is number 3 here and number 6 there, and vega, volga and ultima are each one
      // place earlier there.
      const int from[9] = {0, 1, 2, 6, 3, 4, 5, 7, 8};
      for (size_t i = 0; i < 3; ++i) {
        for (size_t j = 0; j < 17; ++j) {
          EXPECT_BITEQ(g0[17 * i + j], g2[17 * i + j]);
          if (j >= 9) {
            EXPECT_BITEQ(g0[17 * i + j], g1[17 * i + j]);
          }
        }
        for (size_t j = 0; j < 9; ++j) {
          const double a = alo[9 * i + static_cast<size_t>(from[j])];
          EXPECT_BITEQ(g0[17 * i + j], j == 3 ? -a : a) << build << " " << i << " " << j;
        }
        // Phi must differ in its bits between methods 0 and 1, which shows that two different
        // engines supplied it. The prices below still have to agree within two percent.
        EXPECT_NE(krtest::bits(g0[17 * i + 8]), krtest::bits(g1[17 * i + 8]));
        EXPECT_NEAR(g0[17 * i + 0], g1[17 * i + 0], 0.02 * g1[17 * i]);  // two engines, one price
      }
    });
  }
  // Method 1 is the lattice alone: every build gives the same bits.
  const kr_american_options o1 = opts(60, 1, 1);
  // The reference values are computed on the scalar path, and the whole buffer is then compared
  // bytewise under each build.
  kr_set_cpu_path("scalar");
  const std::vector<double> ref = american(b, &o1);
  krtest::for_each_build([&](const std::string& build) {
    const std::vector<double> g = american(b, &o1);
    EXPECT_EQ(0, std::memcmp(g.data(), ref.data(), g.size() * 8)) << build;
  });
}

// Options 1 to 4 are each invalid in one way: zero sigma, NaN spot, zero strike, negative expiry.
// The valid options at both ends must match, bit for bit, the same options priced alone, so a bad
// row cannot disturb its neighbours.
TEST(GreeksAmerican, InvalidOptionsGetNanAndSpareTheirNeighbours) {
  gt::Batch b;
  b.add(100, 100, 1, 0.05, 0.02, 0.25, 0);
  b.add(100, 100, 1, 0.05, 0.02, 0.0, 0);
  b.add(kNan, 100, 1, 0.05, 0.02, 0.25, 1);
  b.add(100, 0, 1, 0.05, 0.02, 0.25, 1);
  b.add(100, 100, -1, 0.05, 0.02, 0.25, 1);
  b.add(90, 100, 1, 0.05, 0.02, 0.25, 1);
  const kr_american_options o = opts(40, 1, 0);
  const std::vector<double> g = american(b, &o);
  const std::vector<double> first = american(one(100, 100, 1, 0.05, 0.02, 0.25, 0), &o);
  const std::vector<double> last = american(one(90, 100, 1, 0.05, 0.02, 0.25, 1), &o);
  for (size_t j = 0; j < 17; ++j) {
    EXPECT_BITEQ(g[j], first[j]);
    EXPECT_BITEQ(g[5 * 17 + j], last[j]);
    for (size_t i = 1; i <= 4; ++i) EXPECT_TRUE(krtest::is_canonical_nan(g[i * 17 + j])) << i;
  }
}

TEST(GreeksAmerican, SettingsAndRefusals) {
  const gt::Batch b = one(100, 100, 1, 0.05, 0.02, 0.25, 0);
  struct Case {
    int steps, method, accuracy;
    const char* msg;
  } bad[] = {{15, 1, 0, "greeks_american: steps must be 16..100000"},
             {100001, 1, 0, "greeks_american: steps must be 16..100000"},
             {500, 3, 0, "greeks_american: method 0..2, accuracy 0..2"},
             {500, -1, 0, "greeks_american: method 0..2, accuracy 0..2"},
             {500, 0, 3, "greeks_american: method 0..2, accuracy 0..2"},
             {500, 1, -1, "greeks_american: method 0..2, accuracy 0..2"},
             {15, 3, 0, "greeks_american: method 0..2, accuracy 0..2"}};
  // The last case has both bad steps and a bad method and expects the steps message, which fixes
  // the order of the two checks. Accuracy is checked under method 1 as well.
  for (const Case& c : bad) {
    const kr_american_options o = opts(c.steps, 1, c.method, c.accuracy);
    int32_t st = 0;
    const std::vector<double> g = american(b, &o, &st);
    EXPECT_EQ(st, -2);
    EXPECT_STREQ(kr_last_error(), c.msg);
    for (double v : g) EXPECT_EQ(v, -7.0);
  }
  double x = 1, out[17];
  int32_t flag = 0;
  // The first pass keeps the pointers valid and uses n = -1; the others use n = 0 with one pointer
  // null. Both kinds share one message, and a null pointer is refused even when there is nothing
  // to compute.
  for (int which = -1; which < 8; ++which) {
    const void* p[8] = {&x, &x, &x, &x, &x, &x, &flag, out};
    if (which >= 0) p[which] = nullptr;
    EXPECT_EQ(kr_greeks_american_named(which < 0 ? -1 : 0, (const double*)p[0], (const double*)p[1],
                                       (const double*)p[2], (const double*)p[3], (const double*)p[4],
                                       (const double*)p[5], (const int32_t*)p[6], (double*)p[7], nullptr),
              -2);
    EXPECT_STREQ(kr_last_error(), "greeks_american: NULL argument");
  }
  // 17 * 2^60 values do not fit a signed 64-bit count. The refusal has to come before any element
  // is read, since x is a single double.
  EXPECT_EQ(kr_greeks_american_named(INT64_C(1) << 60, &x, &x, &x, &x, &x, &x, &flag, out, nullptr), -2);
  EXPECT_STREQ(kr_last_error(), "greeks_american: n too large");
  // The limits themselves are accepted (n = 0 runs nothing).
  for (int steps : {16, 100000}) {
    const kr_american_options o = opts(steps, 1, 1);
    EXPECT_EQ(kr_greeks_american_named(0, &x, &x, &x, &x, &x, &x, &flag, out, &o), 0);
    EXPECT_STREQ(kr_last_error(), "");
  }
  // steps 0 and below mean 500; a null record means steps 500, smoothing 1, method 0, accuracy 0.
  const kr_american_options def = opts(500, 1, 0);
  const std::vector<double> ref = american(b, &def);
  const std::vector<double> none = american(b, nullptr);
  EXPECT_EQ(0, std::memcmp(ref.data(), none.data(), 17 * 8));
  for (int steps : {0, -7}) {
    const kr_american_options o = opts(steps, 1, 0);
    const std::vector<double> g = american(b, &o);
    EXPECT_EQ(0, std::memcmp(ref.data(), g.data(), 17 * 8)) << steps;
  }
  // Any nonzero smoothing is smoothing on.
  const kr_american_options s1 = opts(30, 1, 1), s5 = opts(30, 5, 1);
  const std::vector<double> a1 = american(b, &s1), a5 = american(b, &s5);
  EXPECT_EQ(0, std::memcmp(a1.data(), a5.data(), 17 * 8));
}

TEST(GreeksAmerican, CertificateRecords) {
  const gt::Batch b = one(100, 100, 1, 0.05, 0.02, 0.25, 0);
  ASSERT_EQ(kr_cert_begin(), 0);
  // Smoothing 5 is passed on purpose: the record must show the normalised value 1. The null record
  // in the next call must likewise appear as the defaults 500, 1, 0, 0.
  const kr_american_options o = opts(30, 5, 1, 2);
  const std::vector<double> g = american(b, &o);
  american(b, nullptr);
  const kr_american_options bad = opts(15, 1, 1);
  american(b, &bad);  // refused: not recorded
  const std::string j = krtest::end_session();
  char hex[65];
  // The output digest in the record covers the raw bytes of the result, 17 * 8 = 136 for one
  // option, so it can be recomputed from what the caller received.
  kr_sha256(g.data(), 17 * 8, hex);
  EXPECT_NE(j.find("{\"seq\":1,\"name\":\"greeks_american_named\",\"n\":1,\"params\":{\"set\":\"american-17\",\"steps\":30,"
                   "\"smoothing\":1,\"method\":1,\"accuracy\":2}"),
            std::string::npos)
      << j;
  EXPECT_NE(j.find(std::string("{\"name\":\"greeks\",\"type\":\"f64\",\"len\":17,\"sha256\":\"") + hex + "\""),
            std::string::npos);
  EXPECT_NE(j.find("{\"name\":\"is_call\",\"type\":\"i32\",\"len\":1,"), std::string::npos);
  EXPECT_NE(j.find("{\"seq\":2,\"name\":\"greeks_american_named\",\"n\":1,\"params\":{\"set\":\"american-17\","
                   "\"steps\":500,\"smoothing\":1,\"method\":0,\"accuracy\":0}"),
            std::string::npos);
  EXPECT_EQ(j.find("\"seq\":3"), std::string::npos);
  EXPECT_NE(j.find("\"paths\":[\"cpu\"]"), std::string::npos);
}

}  // namespace
