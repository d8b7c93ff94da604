// The generic moving average: lookbacks, identities, warm-ups, the builds against each other,
// and clones and copies that continue exactly as their source.
#include <gtest/gtest.h>

#include "core_util.h"
#include "ta/cores/ma_lookback.h"

namespace {

using namespace cores_test;
using kr::ta::ma_type_lookback;
using kr::ta::MaState;
using kr::ta::TaCoreApi;

// Every type with a state of its own (MAMA and ALMA need the double-double trigonometric and
// exponential functions).
#if KR_TA_CYCLE_CORES
const int32_t kTypes[] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 12, 13, 14, 15};
#else
const int32_t kTypes[] = {0, 1, 2, 3, 4, 5, 6, 8, 9, 10, 12, 13, 14};
#endif

TEST(TaMaGeneric, TypeLookbacks) {
  struct Case {
    int32_t type, n, lookback;
  } cases[] = {
      {0, 10, 9},  {1, 10, 9},  {2, 10, 9},  {3, 10, 18}, {4, 10, 27},  {5, 10, 9},  {6, 10, 10}, {7, 10, 32},
      {8, 10, 54}, {9, 10, 11}, {10, 10, 0}, {11, 10, 9}, {12, 10, 13}, {13, 10, 9}, {14, 10, 8}, {15, 10, 9},
      {16, 10, 9}, {99, 10, 9}, {6, 1, 1},   {6, 0, 0},   {7, 1, 32},   {7, 0, 32},  {14, 1, 1},  {14, 0, 0},
      {0, 1, 0},   {3, 1, 0},   {9, 1, 0},   {12, 1, 0},  {9, 4, 4},    {9, 8, 8},   {9, 9, 10},  {12, 2, 1},
      {9, 2, 1},   {14, 2, 2},  {14, 5, 4},  {8, 2, 6},   {-1, 5, 4},   {-1, 1, 0},
  };
  for (const Case& c : cases) EXPECT_EQ(ma_type_lookback(c.type, c.n), c.lookback) << c.type << " " << c.n;
  for (int32_t n : {1, 2, 3, 4, 15, 16, 17, 99, 100, 65535, 65536, 99999, 100000}) {
    const int32_t r = kr::ta::isqrt_int32(n);
    EXPECT_TRUE(int64_t(r) * r <= n && int64_t(r + 1) * (r + 1) > n) << n;
  }
}

TEST(TaMaGeneric, SharedLookbackSlots) {
  kr::ta::TaParams p{};
  auto set = [&p](std::initializer_list<double> v) {
    p = kr::ta::TaParams{};
    int k = 0;
    for (double x : v) p.value[k++] = x;
  };
  set({5, 2, 2, 0});
  EXPECT_EQ(kr::ta::bands_lookback(&p), 4);
  set({5, 2, 2, 3});
  EXPECT_EQ(kr::ta::bands_lookback(&p), 8);
  set({5, 2, 2, 10});
  EXPECT_EQ(kr::ta::bands_lookback(&p), 4);  // the deviation's window, not the identity's 0
  set({5, 2, 2, 7});
  EXPECT_EQ(kr::ta::bands_lookback(&p), 32);
  set({12, 26, 1});
  EXPECT_EQ(kr::ta::apo_ppo_pvo_lookback(&p), 25);
  set({26, 12, 3});
  EXPECT_EQ(kr::ta::apo_ppo_pvo_lookback(&p), 50);
  set({12.9, 26.7, 0});
  EXPECT_EQ(kr::ta::apo_ppo_pvo_lookback(&p), 25);  // periods truncated
}

TEST(TaMaGeneric, PeriodOneIsTheIdentityExceptForTheAdaptiveAverages) {
  for_each_core_build([](const std::string& build, const TaCoreApi& api) {
    for (int32_t type : {0, 1, 2, 3, 4, 5, 8, 9, 12, 13, 15, 10, 11, 16}) {
      MaState s{};
      ASSERT_TRUE(api.ma_init(&s, type, 1));
      EXPECT_EQ(s.type, 10) << type;
      EXPECT_EQ(s.lookback, 0);
      EXPECT_EQ(s.sub, nullptr);
      DoubleDouble y;
      EXPECT_TRUE(api.ma_update(&s, &y, DoubleDouble{3.5, 1e-20}));
      EXPECT_TRUE(same_bits(y, DoubleDouble{3.5, 1e-20}));
      api.ma_free(&s);
    }
#if KR_TA_CYCLE_CORES
    for (int32_t type : {6, 7, 14}) {
#else
    for (int32_t type : {6, 14}) {
#endif
      MaState s{};
      ASSERT_TRUE(api.ma_init(&s, type, 1));
      EXPECT_EQ(s.type, type);
      EXPECT_EQ(s.lookback, type == 7 ? 32 : 1);
      EXPECT_NE(s.sub, nullptr);
      DoubleDouble y;
      for (int i = 0; i <= s.lookback; ++i) EXPECT_EQ(api.ma_update(&s, &y, tick(10 + i)), i == s.lookback) << i;
      api.ma_free(&s);
      EXPECT_EQ(s.sub, nullptr);
    }
  });
}

TEST(TaMaGeneric, TriangularHalves) {
  const TaCoreApi& api = *kr::ta::ta_core_api(kr::ta::kTaBuildScalar);
  for (auto [n, t1, t2] : {std::tuple{5, 3, 3}, {6, 3, 4}, {2, 1, 2}, {3, 2, 2}}) {
    MaState s{};
    ASSERT_TRUE(api.ma_init(&s, 5, n));
    const auto* t = static_cast<const kr::ta::TrimaState*>(s.sub);
    EXPECT_EQ(t->first.ring.capacity, t1);
    EXPECT_EQ(t->second.ring.capacity, t2);
    // Weights 1 2 3 2 1 over 9 for n = 5: exact on integers.
    if (n == 5) {
      DoubleDouble y{};
      const int64_t xs[] = {9, 18, 27, 36, 45};
      bool v = false;
      for (int64_t x : xs) v = api.ma_update(&s, &y, tick(x));
      ASSERT_TRUE(v);
      EXPECT_DOUBLE_EQ(y.hi + y.lo, (9 * 1 + 18 * 2 + 27 * 3 + 36 * 2 + 45 * 1) / 9.0);
    }
    api.ma_free(&s);
  }
}

// The triangular average of integers is sum_j sum_k x / (t1 t2): rounded once it equals that
// rational, for both parities of n and windows either side of 64.
TEST(TaMaGeneric, TriangularAverageOfIntegersEqualsTheRational) {
  const std::vector<int64_t> walk = golden_series(0, 1500, 21);
  const std::vector<int64_t> wide = golden_series(1, 1500, 22);
  for_each_core_build([&](const std::string& build, const TaCoreApi& api) {
    for (const std::vector<int64_t>* xs : {&walk, &wide}) {
      for (int32_t n : {2, 5, 6, 15, 130, 131}) {
        SCOPED_TRACE(build + " n " + std::to_string(n));
        MaState s{};
        ASSERT_TRUE(api.ma_init(&s, 5, n));
        const int32_t t1 = n % 2 != 0 ? (n + 1) / 2 : n / 2, t2 = n % 2 != 0 ? (n + 1) / 2 : n / 2 + 1;
        int bad = 0, valid = 0;
        for (size_t i = 0; i < xs->size(); ++i) {
          DoubleDouble y;
          if (!api.ma_update(&s, &y, tick((*xs)[i]))) continue;
          ++valid;
          kr::i128 sum = 0;
          for (int j = 0; j < t2; ++j)
            for (int k = 0; k < t1; ++k) sum += (*xs)[i - j - k];
          if (y.hi + y.lo != kr::exact_ratio_to_double(sum, static_cast<kr::i128>(t1) * t2)) ++bad;
        }
        EXPECT_EQ(valid, static_cast<int>(xs->size()) - (n - 1));
        EXPECT_EQ(bad, 0);
        api.ma_free(&s);
      }
    }
  });
}

TEST(TaMaGeneric, KamaOnAConstantSeriesStaysAtTheConstant) {
  for_each_core_build([](const std::string& build, const TaCoreApi& api) {
    MaState s{};
    ASSERT_TRUE(api.ma_init(&s, 6, 10));
    DoubleDouble y;
    for (int i = 0; i < 40; ++i) {
      const bool v = api.ma_update(&s, &y, tick(123456789));
      EXPECT_EQ(v, i >= 10) << i;
      if (v) {
        EXPECT_TRUE(same_bits(y, tick(123456789)));
      }
    }
    const auto* k = static_cast<const kr::ta::KamaState*>(s.sub);
    EXPECT_EQ(k->changes.sum.hi, 0.0);
    api.ma_free(&s);
  });
}

// Every type answers first at 0-based input `lookback`, and then at every input; a constant
// passes through every average (up to the rounding of the recurrences) but MAMA, which starts
// from 0 rather than from a seed.
TEST(TaMaGeneric, FirstOutputAtTheLookbackAndConstantsPassThrough) {
  for_each_core_build([](const std::string& build, const TaCoreApi& api) {
    for (int32_t type : kTypes) {
      for (int32_t n : {2, 3, 5, 10, 14, 70}) {
        SCOPED_TRACE(build + " type " + std::to_string(type) + " n " + std::to_string(n));
        MaState s{};
        ASSERT_TRUE(api.ma_init(&s, type, n));
        DoubleDouble y;
        int first = -1;
        for (int i = 0; i < 6 * n + 40; ++i) {
          const bool v = api.ma_update(&s, &y, tick(-4000321));
          if (v && first < 0) first = i;
          if (first >= 0) {
            EXPECT_TRUE(v) << i;
            if (type != 7) {
              EXPECT_NEAR(y.hi + y.lo, -4000321.0, 1e-6);
            }
          }
        }
        EXPECT_EQ(first, ma_type_lookback(type, n));
        api.ma_free(&s);
      }
    }
  });
}

// The output bits of every type over a series, with clones and copies taken mid-series.
uint64_t run_with_copies(const TaCoreApi& api, int32_t type, int32_t n, const std::vector<int64_t>& xs) {
  MaState s{};
  EXPECT_TRUE(api.ma_init(&s, type, n));
  MaState other{};  // a state of another type and period that ma_copy must replace
  EXPECT_TRUE(api.ma_init(&other, type == 2 ? 0 : 2, n + 3));
  MaState same{};  // the same type, another period: its buffers are reallocated
  EXPECT_TRUE(api.ma_init(&same, type, n + 1));
  Fnv h;
  const size_t cut = xs.size() / 3;
  for (size_t i = 0; i < xs.size(); ++i) {
    DoubleDouble y{};
    const bool v = api.ma_update(&s, &y, tick(xs[i]));
    h.word(v);
    if (v) h.dd(y);
    if (i == cut) {
      MaState clone = s;
      clone.sub = api.ma_substate_clone(s.type, s.sub);
      EXPECT_EQ(clone.sub == nullptr, s.sub == nullptr);
      EXPECT_TRUE(api.ma_copy(&other, &s));
      EXPECT_TRUE(api.ma_copy(&same, &s));
      EXPECT_TRUE(api.ma_copy(&s, &s));
      for (size_t j = i + 1; j < xs.size(); ++j) {
        DoubleDouble a{}, b{}, c{}, d{};
        const bool va = api.ma_update(&s, &a, tick(xs[j]));
        const bool vb = api.ma_update(&clone, &b, tick(xs[j]));
        const bool vc = api.ma_update(&other, &c, tick(xs[j]));
        const bool vd = api.ma_update(&same, &d, tick(xs[j]));
        EXPECT_TRUE(va == vb && va == vc && va == vd) << j;
        if (va) {
          EXPECT_TRUE(same_bits(a, b) && same_bits(a, c) && same_bits(a, d)) << j;
        }
        h.word(va);
        if (va) h.dd(a);
      }
      api.ma_free(&clone);
      break;
    }
  }
  api.ma_free(&s);
  api.ma_free(&other);
  api.ma_free(&same);
  return h.h;
}

TEST(TaMaGeneric, ClonesAndCopiesContinueExactlyAndTheBuildsAgree) {
  const std::vector<int64_t> walk = golden_series(0, 1500, 4242);
  const std::vector<int64_t> wide = golden_series(1, 400, 4343);
  std::vector<uint64_t> reference;
  bool first_build = true;
  for_each_core_build([&](const std::string& build, const TaCoreApi& api) {
    size_t k = 0;
    for (int32_t type : kTypes) {
      for (int32_t n : {3, 14, 65, 200}) {
        for (const std::vector<int64_t>* xs : {&walk, &wide}) {
          SCOPED_TRACE(build + " type " + std::to_string(type) + " n " + std::to_string(n));
          const uint64_t h = run_with_copies(api, type, n, *xs);
          if (first_build) {
            reference.push_back(h);
          } else {
            EXPECT_EQ(h, reference[k]);
          }
          ++k;
        }
      }
    }
    first_build = false;
  });
}

// The double and triple exponential averages are their stated combinations of chained EMAs.
TEST(TaMaGeneric, DemaAndTemaCombineChainedEmas) {
  const TaCoreApi& api = *kr::ta::ta_core_api(kr::ta::kTaBuildScalar);
  const std::vector<int64_t> xs = golden_series(0, 200, 7);
  MaState dema{}, tema{};
  ASSERT_TRUE(api.ma_init(&dema, 3, 7));
  ASSERT_TRUE(api.ma_init(&tema, 4, 7));
  kr::ta::EmaState e[3];
  for (auto& x : e) api.ema_init(&x, 7);
  for (int64_t x : xs) {
    DoubleDouble d{}, t{}, e1{}, e2{}, e3{};
    const bool vd = api.ma_update(&dema, &d, tick(x));
    const bool vt = api.ma_update(&tema, &t, tick(x));
    const bool v1 = api.ema_update(&e[0], &e1, tick(x));
    const bool v2 = v1 && api.ema_update(&e[1], &e2, e1);
    const bool v3 = v2 && api.ema_update(&e[2], &e3, e2);
    EXPECT_EQ(vd, v2);
    EXPECT_EQ(vt, v3);
    if (vd) {
      EXPECT_TRUE(same_bits(d, kr::dd_sub(kr::dd_mul_d(e1, 2.0), e2)));
    }
    if (vt) {
      EXPECT_TRUE(same_bits(t, kr::dd_add(kr::dd_sub(kr::dd_mul_d(e1, 3.0), kr::dd_mul_d(e2, 3.0)), e3)));
    }
  }
  api.ma_free(&dema);
  api.ma_free(&tema);
}

}  // namespace
