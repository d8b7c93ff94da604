// The acceleration settings of SAR and SAREXT as integers over their common denominator, read
// from a stream's state (the state's own header, compiled here as the scalar build's).
#define KR_NS scalar
#include <gtest/gtest.h>
#include <korvane.h>

#include <bit>
#include <utility>
#include <vector>

#include "ta/channels/sar_state.h"

namespace {

TEST(ChannelsSarState, FactorsOverTheCommonDenominator) {
  struct Case {
    const char* name;
    std::vector<double> params;
    int64_t D;
    int64_t factors[6];  // init, step, max: long, then short
  };
  const Case cases[] = {
      // The registry reads 0.02 and 0.2 as 2/100 and 2/10.
      {"SAR", {}, 100, {2, 2, 20, 2, 2, 20}},
      {"SAR", {0.5, 3}, 10, {5, 5, 30, 5, 5, 30}},
      {"SAREXT", {0, 0, 0.25, 0.25, 0.25, 0.25, 0.25, 0.25}, 100, {25, 25, 25, 25, 25, 25}},
      {"SAREXT", {0, 0, 0.015, 0.2, 3, 0, 0.02, 0.125}, 1000, {15, 200, 3000, 0, 20, 125}},
  };
  for (const Case& c : cases) {
    TaStream* s = nullptr;
    ASSERT_EQ(kr_ta_stream_create(kr_ta_find(c.name), 1, 100, c.params.data(), static_cast<int32_t>(c.params.size()), &s), 0)
        << kr_last_error();
    const auto* st = static_cast<const kr::ta::scalar::SarState*>(s->states[0]);
    EXPECT_EQ(st->af_denominator, c.D) << c.name;
    const int64_t got[6] = {st->af_init_long, st->af_step_long, st->af_max_long, st->af_init_short, st->af_step_short, st->af_max_short};
    for (int k = 0; k < 6; ++k) EXPECT_EQ(got[k], c.factors[k]) << c.name << " factor " << k;
    EXPECT_EQ(st->extended, c.name[3] == 'E' ? 1 : 0);
    kr_ta_stream_free(s);
  }
}

// The level stays an exact fraction while its numerator and denominator are below 2^100 / D and
// turns to a DoubleDouble on the first advance where either is not: steady rises, no reset, from
// levels and at slopes enough that some advance lands within a factor 2 below the guard.
TEST(ChannelsSarState, FractionTurnsApproximateAtTheGuard) {
  int near = 0;
  for (int64_t base = 1000; base < 1000000000; base = base * 3 + 7)
    for (int64_t slope : {3, 10, 17}) {
      TaStream* s = nullptr;
      ASSERT_EQ(kr_ta_stream_create(kr_ta_find("SAR"), 1, 100, nullptr, 0, &s), 0) << kr_last_error();
      auto* st = static_cast<kr::ta::scalar::SarState*>(s->states[0]);
      const kr::i128 guard = (kr::i128(1) << 100) / st->af_denominator;
      bool switched = false;
      for (int64_t t = 0; t < 400 && !switched; ++t) {
        const kr::i128 n = st->sar_numerator, d = st->sar_denominator;
        const bool exact = st->sar_exact != 0, advances = st->position != 0;
        double out = 0.0;
        st->advance_bar(base + slope * t, base - 5 + slope * t, &out);
        if (!advances || !exact) continue;
        const bool within = d < guard && n < guard && n > -guard;
        near += within && (2 * d >= guard || 2 * n >= guard || 2 * n <= -guard) ? 1 : 0;
        switched = st->sar_exact == 0;
        EXPECT_EQ(within, !switched) << base << " " << slope << " " << t;
      }
      EXPECT_TRUE(switched) << base << " " << slope;
      kr_ta_stream_free(s);
    }
  EXPECT_GT(near, 0);
}

}  // namespace

namespace {

// The fraction's reduction tests divisibility by D with a multiplication; against % and / over
// multiples, their neighbours and both signs, up to the 128-bit limits, for odd, even and power-of-two D.
TEST(ChannelsSarState, ExactDivisorMatchesRemainder) {
  using kr::i128;
  const int64_t divisors[] = {2, 3, 50, 100, 1000, 1024, 3 << 20, (int64_t(1) << 62) - 57, int64_t(1) << 62, INT64_MAX};
  const i128 top = ~(i128(1) << 127);  // 2^127 - 1
  uint64_t x = 0x2545f4914f6cdd1du;
  auto next = [&x] {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    return x;
  };
  for (int64_t D : divisors) {
    kr::ta::scalar::ExactDivisor e;
    e.init(D);
    std::vector<i128> vs = {0, 1, D, 2 * i128(D), top, -top, -top - 1, top / D * D, -(top / D * D), (top / D - 1) * D};
    for (int k = 0; k < 2000; ++k) {
      const i128 m = (static_cast<i128>(next()) << 64 | next()) >> (1 + next() % 126);  // |m| <= 2^126
      const i128 base = m / D * D;
      vs.push_back(base + static_cast<int64_t>(next() % 3) - 1);
      vs.push_back(-base);
    }
    for (i128 v : vs) {
      i128 q = 7;
      const bool got = e.divides(v, &q), want = v % D == 0;
      ASSERT_EQ(got, want) << "D " << D << " v " << static_cast<double>(v);
      if (want) {
        ASSERT_TRUE(q == v / D) << "D " << D << " v " << static_cast<double>(v);
      }
    }
  }
}

}  // namespace

namespace {

// The level's ratio in int64 against the 128-bit rounding for every magnitude mix: random parts
// of every length and sign, exact quotients, midpoints (ties to even), quotients just off a
// power of two on either side, and the largest parts.
TEST(ChannelsSarState, Ratio64IsTheExactRatio) {
  uint64_t x = 0x9e3779b97f4a7c15u;
  auto next = [&x] {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    return x;
  };
  std::vector<std::pair<int64_t, int64_t>> cases;
  for (int k = 0; k < 200000; ++k) {
    const int64_t n = static_cast<int64_t>(next() >> (1 + next() % 63));
    const int64_t d = static_cast<int64_t>(next() >> (1 + next() % 63));
    if (d > 0) cases.push_back({k % 2 == 0 ? n : -n, d});
  }
  for (int e = 0; e < 62; ++e) {
    const int64_t p = INT64_C(1) << e;
    if (e <= 8)
      for (int64_t j = 0; j < 4; ++j) {
        const int64_t odd = (INT64_C(1) << 53) + 2 * j + 1;  // halves of it lie midway between doubles
        cases.push_back({odd * p, 2 * p});
        cases.push_back({-odd * 3 * p, 6 * p});
        cases.push_back({odd * p + 1, 2 * p});
        cases.push_back({odd * p - 1, 2 * p});
      }
    cases.push_back({INT64_MAX, p});
    cases.push_back({INT64_MAX - 1, p + 1});
    cases.push_back({INT64_MIN + 1, p});
    cases.push_back({(INT64_C(1) << 62) - 1, p});  // just below a power of two
    cases.push_back({(INT64_C(1) << 62) + 1, p});  // just above
    cases.push_back({p, INT64_MAX});
    cases.push_back({3 * (p >> 1) + 1, (INT64_C(1) << 53) + 1});
  }
  for (int64_t d : {INT64_C(3), INT64_C(7), INT64_C(100), INT64_C(5000000), (INT64_C(1) << 53) + 1, INT64_MAX})
    for (int64_t q : {INT64_C(1), INT64_C(12345), (INT64_C(1) << 40) + 1})
      if (q <= INT64_MAX / d) cases.push_back({q * d, d});  // whole quotients
  for (const auto& [n, d] : cases) {
    const double got = kr::ta::scalar::sar_ratio64(n, d), want = kr::exact_ratio_to_double_slow(n, d);
    ASSERT_EQ(std::bit_cast<uint64_t>(got), std::bit_cast<uint64_t>(want)) << n << " / " << d;
  }
}

}  // namespace
