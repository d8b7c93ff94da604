// The early-exercise and chain-indicator exports through the shared library, as a user loads them.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <korvane.h>

#include <cmath>

// Loads the shared library at run time, looks the exports up by name and drives them with one
// at-the-money put: its value, the volatility back from that value, a decision with one dividend,
// then a chain call, along with refused calls and their error texts.
TEST(ExerciseAbi, ExportsThroughDlopen) {
  void* h = dlopen(KR_LIB_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr);
  // decltype takes the signature from the header without evaluating the name, so calls go through
  // the looked-up address.
  auto value = reinterpret_cast<decltype(&kr_exercise_value)>(dlsym(h, "kr_exercise_value"));
  auto iv = reinterpret_cast<decltype(&kr_exercise_iv)>(dlsym(h, "kr_exercise_iv"));
  auto decision = reinterpret_cast<decltype(&kr_exercise_decision)>(dlsym(h, "kr_exercise_decision"));
  auto chain = reinterpret_cast<decltype(&kr_indicators_chain)>(dlsym(h, "kr_indicators_chain"));
  auto err = reinterpret_cast<decltype(&kr_last_error)>(dlsym(h, "kr_last_error"));
  ASSERT_TRUE(value && iv && decision && chain && err);
  EXPECT_EQ(dlsym(h, "_ZN2kr15hold_quadratureEv"), nullptr);  // internal names stay hidden
  const double S = 100, K = 100, s = 0.2, r = 0.05, T = 1, hh = 0.1;
  const int32_t put = 0;
  const int64_t off[2] = {0, 1};
  const double dt = 0.5, da = 1.0;
  double v = 0, d = 0, sig = 0, out[5];
  int32_t should = -7;
  ASSERT_EQ(value(1, &S, &K, &s, &r, &T, &put, nullptr, nullptr, nullptr, 2000, &v, &d), 0);
  // The European put with these inputs is worth about 5.574; the rest is the right to exercise
  // early.
  EXPECT_NEAR(v, 6.090, 2e-3);
  ASSERT_EQ(iv(1, &v, &S, &K, &r, &T, &put, nullptr, nullptr, nullptr, 2000, 40, &sig), 0);
  EXPECT_NEAR(sig, 0.2, 1e-6);
  ASSERT_EQ(decision(1, &S, &K, &s, &r, &T, &put, &hh, nullptr, off, &dt, &da, 200, out, &should), 0);
  EXPECT_EQ(should, 0);
  EXPECT_TRUE(std::isfinite(out[1]));
  EXPECT_EQ(value(1, &S, &K, &s, &r, &T, &put, nullptr, nullptr, nullptr, 2, &v, &d), -2);
  EXPECT_STREQ(err(), "kr_exercise_value: steps must be >= 3");
  // Equal offsets describe one group without options, so its first indicator is NaN.
  const int64_t goff[2] = {0, 0};
  double row[15];
  ASSERT_EQ(chain(1, goff, &K, &T, &put, &v, nullptr, nullptr, &S, &r, &r, 100, row), 0);
  EXPECT_TRUE(std::isnan(row[0]));
  EXPECT_EQ(chain(1, goff, &K, &T, &put, nullptr, nullptr, nullptr, &S, &r, &r, 100, row), -2);
  EXPECT_STREQ(err(), "chain: NULL argument");
}
