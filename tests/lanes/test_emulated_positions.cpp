// Batch lengths 1..17 on the emulated 8-lane build: every tail length and lane mask, lanes that
// stop at different iterations side by side; each item's bits are those of the scalar build
// solving it alone, so neither its position nor its lane mates change a bit; and the AVX-512
// build's bits are the emulated build's, where the processor runs it.
#include <gtest/gtest.h>
#include <korvane.h>

#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "common/bits.h"
#include "common/builds.h"
#include "runtime/cpu.h"

namespace {

constexpr int64_t kItems = 19;

// outputs of items [first, first + n), item-major, k values per item
using Run = std::function<std::vector<double>(int64_t first, int64_t n)>;

// Each batch's items on the emulated build against the items solved alone on the scalar build
// (or, where the builds may differ in the last bits, on the emulated build itself); where the
// processor runs the AVX-512 build, its batches against the emulated ones.
void check(const char* name, int k, const Run& run, bool same_as_scalar = true) {
  ASSERT_TRUE(krtest::select_build(same_as_scalar ? "scalar" : krtest::kEmulated));
  std::vector<double> alone;
  for (int64_t i = 0; i < kItems; ++i) {
    const std::vector<double> v = run(i, 1);
    alone.insert(alone.end(), v.begin(), v.end());
  }
  const bool twin = kr::cpu_features().avx512;
  // Every tail of one and two vectors from the batch's start, and shifted starts.
  const std::pair<int64_t, int64_t> calls[] = {{0, 1},  {0, 2},  {0, 3},  {0, 4},  {0, 5}, {0, 6},
                                               {0, 7},  {0, 8},  {0, 9},  {0, 12}, {0, 15}, {0, 16},
                                               {0, 17}, {3, 5}, {3, 13}, {2, 17}};
  for (const auto& [first, n] : calls) {
    ASSERT_TRUE(krtest::select_build(krtest::kEmulated));
    const std::vector<double> v = run(first, n);
    for (int64_t i = 0; i < n; ++i)
      for (int j = 0; j < k; ++j)
        ASSERT_EQ(krtest::bits(v[i * k + j]), krtest::bits(alone[(first + i) * k + j]))
            << name << " first " << first << " n " << n << " item " << i << " value " << j;
    if (!twin) continue;
    ASSERT_TRUE(krtest::select_build("avx512x8"));
    const std::vector<double> w = run(first, n);
    for (size_t i = 0; i < v.size(); ++i)
      ASSERT_EQ(krtest::bits(w[i]), krtest::bits(v[i])) << name << " avx512x8 first " << first << " n " << n << " at " << i;
  }
  kr_set_cpu_path("auto");
}

// Planes of n (value p of item i at p*n + i) to item-major.
std::vector<double> items(const std::vector<double>& planes, int64_t n, int k) {
  std::vector<double> v(planes.size());
  for (int64_t i = 0; i < n; ++i)
    for (int p = 0; p < k; ++p) v[i * k + p] = planes[p * n + i];
  return v;
}

// Options from deep in to far out of the money, short and long, calls and puts, two outside the
// model's domain, so the solvers' lanes stop at different iterations.
struct Options {
  std::vector<double> S, K, T, r, q, sigma;
  std::vector<int32_t> call;
  Options() {
    for (int64_t i = 0; i < kItems; ++i) {
      S.push_back(100.0);
      K.push_back(40.0 + 7.0 * i);
      T.push_back(i % 4 == 0 ? 0.02 : 0.25 * (1 + i % 5));
      r.push_back(0.01 * (1 + i % 6));
      q.push_back(0.005 * (1 + i % 3));
      sigma.push_back(0.08 + 0.05 * (i % 7));
      call.push_back(i % 2);
    }
    sigma[5] = -0.2;
    T[11] = NAN;
  }
};

}  // namespace

TEST(EmulatedPositions, EuropeanIv) {
  Options o;
  std::vector<double> price(kItems);
  for (int64_t i = 0; i < kItems; ++i) {
    const double intrinsic = std::max(o.call[i] ? o.S[i] - o.K[i] : o.K[i] - o.S[i], 0.0);
    price[i] = intrinsic + (i == 7 ? 0.0 : 0.3 + 1.7 * (i % 5)) + (i == 13 ? 1e6 : 0.0);
  }
  check("iv_european", 7, [&](int64_t f, int64_t n) {
    std::vector<double> sig(n), gr(6 * n);
    EXPECT_EQ(kr_iv_european(n, &price[f], &o.S[f], &o.K[f], &o.T[f], &o.call[f], sig.data(), gr.data(), nullptr), 0);
    std::vector<double> v = items(gr, n, 6), out;
    for (int64_t i = 0; i < n; ++i) {
      out.push_back(sig[i]);
      out.insert(out.end(), v.begin() + 6 * i, v.begin() + 6 * i + 6);
    }
    return out;
  });
}

TEST(EmulatedPositions, AmericanPrice) {
  Options o;
  check("price_american", 3, [&](int64_t f, int64_t n) {
    std::vector<double> p(n), gr(2 * n);
    EXPECT_EQ(kr_price_american(n, &o.S[f], &o.K[f], &o.T[f], &o.r[f], &o.q[f], &o.sigma[f], &o.call[f], p.data(),
                                gr.data(), nullptr),
              0);
    std::vector<double> v = items(gr, n, 2), out;
    for (int64_t i = 0; i < n; ++i) out.insert(out.end(), {p[i], v[2 * i], v[2 * i + 1]});
    return out;
  });
}

TEST(EmulatedPositions, AmericanIv) {
  Options o;
  // Prices of the options themselves (plus a little time value), to be solved for sigma.
  std::vector<double> price(kItems);
  ASSERT_TRUE(krtest::select_build("scalar"));
  ASSERT_EQ(kr_price_american(kItems, o.S.data(), o.K.data(), o.T.data(), o.r.data(), o.q.data(), o.sigma.data(),
                              o.call.data(), price.data(), nullptr, nullptr),
            0);
  price[9] += 0.01;
  check("iv_american", 1, [&](int64_t f, int64_t n) {
    std::vector<double> sig(n);
    EXPECT_EQ(kr_iv_american(n, &price[f], &o.S[f], &o.K[f], &o.T[f], &o.r[f], &o.q[f], &o.call[f], sig.data(), nullptr,
                             nullptr),
              0);
    return sig;
  });
}

// Sets 2 and 3 may differ from the other lane widths in the last bits: against the emulated build
// alone and the AVX-512 build.
TEST(EmulatedPositions, ClosedFormGreeks) {
  Options o;
  for (int32_t set : {0, 1, 2, 3}) {
    const int k = kr_greeks_bs_simd_ncoef(set);
    check("greeks_bs_simd", k, [&](int64_t f, int64_t n) {
      std::vector<double> out(static_cast<size_t>(k * n));
      EXPECT_EQ(kr_greeks_bs_simd(n, &o.S[f], &o.K[f], &o.T[f], &o.r[f], &o.sigma[f], &o.call[f], set, out.data()), 0);
      return items(out, n, k);
    }, set <= 1);
  }
}

TEST(EmulatedPositions, IndicatorSeries) {
  const int64_t nbar = 45;
  std::vector<int64_t> x(kItems * nbar);
  uint64_t s = 12345;
  for (int64_t i = 0; i < kItems * nbar; ++i) {
    s = s * 6364136223846793005ULL + 1442695040888963407ULL;
    x[i] = 100000 + static_cast<int64_t>(s >> 50) - 8192;
  }
  using Ind = kr_status (*)(const IndicatorShape*, const int64_t*, int32_t, double*);
  const std::pair<const char*, Ind> inds[] = {{"sma", kr_indicators_sma}, {"ema", kr_indicators_ema},
                                              {"wma", kr_indicators_wma}, {"rsi", kr_indicators_rsi}};
  for (const auto& [name, fn] : inds) {
    check(name, static_cast<int>(nbar), [&, fn = fn](int64_t f, int64_t n) {
      std::vector<double> out(static_cast<size_t>(n * nbar));
      const IndicatorShape shape{n, nbar, 100, 0};
      EXPECT_EQ(fn(&shape, &x[f * nbar], 7, out.data()), 0);
      return out;
    });
  }
}

// Quotes of one maturity, calls and puts, deep in to far out of the money: each quote's price
// and jacobian row in every batch position are those of the quote priced alone.
TEST(EmulatedPositions, HestonQuotes) {
  const double T = 0.75, F = 100.0, D = 0.98, atm = 0.2, p[5] = {0.04, 1.5, 0.04, 0.3, -0.7};
  Options o;
  check("calib_heston_price", 6, [&](int64_t f, int64_t n) {
    const std::vector<int32_t> mat(static_cast<size_t>(n), 0);
    std::vector<double> price(n), jac(5 * n);
    EXPECT_EQ(kr_calib_heston_price(1, &T, &F, &D, &atm, static_cast<int32_t>(n), mat.data(), &o.K[f], &o.call[f], p, 48,
                                    price.data(), jac.data()),
              0);
    std::vector<double> out;
    for (int64_t i = 0; i < n; ++i) {
      out.push_back(price[i]);
      out.insert(out.end(), jac.begin() + 5 * i, jac.begin() + 5 * i + 5);
    }
    return out;
  });
}
