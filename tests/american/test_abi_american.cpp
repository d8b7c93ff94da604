// The American exports through the shared library, as a user loads them.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <korvane.h>

#include <string>

#include "common/bits.h"

TEST(AmericanAbi, ExportsThroughDlopen) {
  void* h = dlopen(KR_LIB_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr);
  using Price = decltype(&kr_price_american);
  using Greeks = decltype(&kr_greeks_american_alo);
  using Err = decltype(&kr_last_error);
  // The pointer types come from the header's own declarations, so a changed signature shows up
  // here when the test is compiled.
  auto price = reinterpret_cast<Price>(dlsym(h, "kr_price_american"));
  auto greeks = reinterpret_cast<Greeks>(dlsym(h, "kr_greeks_american_alo"));
  auto err = reinterpret_cast<Err>(dlsym(h, "kr_last_error"));
  ASSERT_TRUE(price && greeks && err);
  EXPECT_EQ(dlsym(h, "_ZN2kr17select_alo_schemeEiidddd"), nullptr);  // internal names stay hidden
  const double S = 100, K = 100, T = 1, r = 0.05, q = 0, s = 0.2;
  const int32_t put = 0;
  double p = 0, g[9] = {};
  ASSERT_EQ(price(1, &S, &K, &T, &r, &q, &s, &put, &p, nullptr, nullptr), 0);
  // The reference is given to four decimals, hence a tolerance of half a unit in the last one.
  EXPECT_NEAR(p, 6.0904, 5e-5);
  ASSERT_EQ(greeks(1, &S, &K, &T, &r, &q, &s, &put, 0, g), 0);
  // The first of the nine outputs is the price. It must agree with the pricing call made with
  // default options to 1e-12.
  EXPECT_NEAR(g[0], p, 1e-12);
  // The seventh field is the method. 5 lies outside 0..2, so the call has to return -2 and leave
  // the matching message.
  const kr_american_options bad{0, 0, 1, 2, 0, 0, 5, 0, 0};
  EXPECT_EQ(price(1, &S, &K, &T, &r, &q, &s, &put, &p, nullptr, &bad), -2);
  EXPECT_STREQ(err(), "price_american: method 0..2, accuracy 0..2");
}
