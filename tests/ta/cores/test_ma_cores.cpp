// The fixed moving-average cores: worked examples, the golden vectors of the double-double
// recurrences, exact averages of integers against rationals, and the copy operations.
#include <gtest/gtest.h>

#include <numeric>

#include "core_util.h"
#include "numerics/double_double.h"

namespace {

using namespace cores_test;
using kr::ta::DdSumRing;
using kr::ta::EmaState;
using kr::ta::SmaRing;
using kr::ta::T3State;
using kr::ta::TaCoreApi;
using kr::ta::VidyaState;
using kr::ta::WmaState;

// An output expected at one 0-based input, with both parts given so that it can be compared bit
// for bit.
struct Sample {
  int bar;
  double hi, lo;
};
// The hash covers all valid outputs of a run, while the four samples help to locate a mismatch.
// Samples must be in ascending order of bar, because the test moves through them with one cursor.
struct Golden {
  const char* core;
  int kind;
  uint64_t seed;
  int valid;
  uint64_t hash;
  Sample samples[4];
};
const Golden kGolden[] = {
#include "golden_ma.inc"
};

// One of the golden cores of one build, fed tick by tick.
class Core {
 public:
  // The name must match one of these strings exactly, since it selects the single state that gets
  // initialised. EMA and RMA share ema_ and differ in their init and update calls.
  Core(const TaCoreApi& api, const std::string& name) : api_(api), name_(name) {
    if (name == "EMA 14") api.ema_init(&ema_, 14);
    if (name == "EMA 200") api.ema_init(&ema_, 200);
    if (name == "RMA 14") api.rma_init(&ema_, 14);
    // 0.7 is formed as the quotient 7/10 to keep the trailing part that a double literal would
    // drop.
    if (name == "T3 5 0.7") api.t3_init(&t3_, 5, kr::dd_quotient(7.0, DoubleDouble{10.0, 0.0}));
    if (name == "VIDYA 14") {
      // EXPECT is used because a constructor cannot contain the fatal ASSERT macros, which return
      // from the function.
      EXPECT_TRUE(api.vidya_init(&vidya_, 14));
    }
    if (name == "VIDYA 100") {
      EXPECT_TRUE(api.vidya_init(&vidya_, 100));
    }
  }
  ~Core() {
    // For the other cores vidya_ stays zeroed and its null buffer skips the call.
    if (vidya_.up.slots.data != nullptr) api_.vidya_free(&vidya_);
  }
  bool update(DoubleDouble* out, DoubleDouble x) {
    // rfind with position 0 tests for a prefix, so one branch serves all periods of a core. Names
    // matching no prefix here go to VIDYA.
    if (name_.rfind("EMA", 0) == 0) return api_.ema_update(&ema_, out, x);
    if (name_.rfind("RMA", 0) == 0) return api_.rma_update(&ema_, out, x);
    if (name_.rfind("T3", 0) == 0) return api_.t3_update(&t3_, out, x);
    return api_.vidya_update(&vidya_, out, x);
  }

 private:
  const TaCoreApi& api_;
  std::string name_;
  EmaState ema_{};
  T3State t3_{};
  VidyaState vidya_{};
};

TEST(TaMaCores, GoldenRecurrencesMatchTheIndependentModelBitForBit) {
  for_each_core_build([](const std::string& build, const TaCoreApi& api) {
    for (const Golden& g : kGolden) {
      SCOPED_TRACE(build + " " + g.core + " series " + std::to_string(g.kind));
      const std::vector<int64_t> ticks = golden_series(g.kind, 10000, g.seed);
      Core core(api, g.core);
      Fnv h;
      int valid = 0, next = 0;
      for (int i = 0; i < static_cast<int>(ticks.size()); ++i) {
        DoubleDouble y;
        // Inputs that yield no value are neither counted nor hashed.
        if (!core.update(&y, tick(ticks[i]))) continue;
        ++valid;
        h.dd(y);
        if (next < 4 && g.samples[next].bar == i) {
          EXPECT_TRUE(same_bits(y, DoubleDouble{g.samples[next].hi, g.samples[next].lo})) << i;
          ++next;
        }
      }
      EXPECT_EQ(valid, g.valid);
      // A sample whose bar gives no output blocks the cursor, so this also catches a wrong
      // warm-up.
      EXPECT_EQ(next, 4);
      EXPECT_EQ(h.h, g.hash);
    }
  });
}

TEST(TaMaCores, WorkedExamples) {
  for_each_core_build([](const std::string& build, const TaCoreApi& api) {
    SCOPED_TRACE(build);
    EmaState e{};
    api.ema_init(&e, 3);
    // The -1 is a marker that shows whether an update without a result touches the output.
    DoubleDouble y{-1.0, 0.0};
    EXPECT_FALSE(api.ema_update(&e, &y, tick(1)));
    EXPECT_FALSE(api.ema_update(&e, &y, tick(2)));
    EXPECT_EQ(y.hi, -1.0);  // nothing written before the n-th input
    ASSERT_TRUE(api.ema_update(&e, &y, tick(3)));
    // The first value is the plain mean of the first three inputs, (1 + 2 + 3) / 3.
    EXPECT_EQ(y.hi, 2.0);
    ASSERT_TRUE(api.ema_update(&e, &y, tick(4)));
    // alpha is 2 / (3 + 1) = 0.5, so the step gives 0.5 * 4 + 0.5 * 2 = 3.
    EXPECT_EQ(y.hi + y.lo, 3.0);
    EXPECT_EQ(e.last.hi, y.hi);

    // alpha and 1 - alpha are separate quotients: 2/3 and 1/3 for the Wilder average of 3.
    EmaState r{};
    api.rma_init(&r, 3);
    EXPECT_EQ(r.alpha.hi, 1.0 / 3.0);
    EXPECT_EQ(r.one_minus_alpha.hi, 2.0 / 3.0);

    WmaState w{};
    ASSERT_TRUE(api.wma_init(&w, 3));
    EXPECT_FALSE(api.wma_update(&w, &y, tick(1)));
    EXPECT_FALSE(api.wma_update(&w, &y, tick(2)));
    ASSERT_TRUE(api.wma_update(&w, &y, tick(3)));
    // The newest input has the largest weight: (1 * 1 + 2 * 2 + 3 * 3) / (1 + 2 + 3) = 14 / 6.
    EXPECT_TRUE(same_bits(y, kr::dd_div(DoubleDouble{14.0, 0.0}, DoubleDouble{6.0, 0.0})));
    kr::dd_buffer_free(&w.slots);

    // T3 of period n answers first at input 6n - 5.
    T3State t{};
    api.t3_init(&t, 4, kr::dd_quotient(7.0, DoubleDouble{10.0, 0.0}));
    int first = 0;
    for (int i = 1; i <= 30 && first == 0; ++i)
      if (api.t3_update(&t, &y, tick(100 + i))) first = i;
    // Six chained EMAs each hold back n - 1 = 3 inputs, so the first answer comes at input 6 * 3 +
    // 1 = 19.
    EXPECT_EQ(first, 6 * 4 - 5);
    // Its coefficients sum to 1, so a constant passes unchanged.
    T3State c{};
    api.t3_init(&c, 3, kr::dd_quotient(7.0, DoubleDouble{10.0, 0.0}));
    for (int i = 0; i < 20; ++i) api.t3_update(&c, &y, tick(777));
    EXPECT_NEAR(y.hi, 777.0, 1e-12);

    // VIDYA of 4 (m = 3) answers from input m + 1; a flat series gives factor 0.
    VidyaState v{};
    ASSERT_TRUE(api.vidya_init(&v, 4));
    EXPECT_EQ(v.cmo_length, 3);
    int vfirst = 0;
    for (int i = 1; i <= 10; ++i)
      if (api.vidya_update(&v, &y, tick(50)) && vfirst == 0) vfirst = i;
    EXPECT_EQ(vfirst, 4);
    // With factor 0 the average keeps its previous value, so the constant survives exactly in both
    // parts.
    EXPECT_EQ(y.hi, 50.0);
    EXPECT_EQ(y.lo, 0.0);
    api.vidya_free(&v);
  });
}

// (sum of integers) / n and the weighted and triangular averages against their rationals.
TEST(TaMaCores, ExactAveragesOfIntegersEqualTheRationals) {
  const std::vector<int64_t> walk = golden_series(0, 3000, 99);
  const std::vector<int64_t> wide = golden_series(1, 3000, 98);
  for_each_core_build([&](const std::string& build, const TaCoreApi& api) {
    for (const std::vector<int64_t>* xs : {&walk, &wide}) {
      for (int32_t n : {1, 3, 14, 64, 65, 200}) {
        SCOPED_TRACE(build + " n " + std::to_string(n));
        SmaRing s{};
        // The ring is set up by hand: its slots are allocated here, and capacity must equal their
        // number.
        ASSERT_TRUE(kr::dd_buffer_reset(&s.ring.slots, n));
        s.ring.capacity = n;
        s.period = n;
        WmaState w{};
        ASSERT_TRUE(api.wma_init(&w, n));
        // Mismatches are counted, so a failure reports one total for each period and series.
        int bad_sma = 0, bad_wma = 0;
        for (size_t i = 0; i < xs->size(); ++i) {
          api.sma_update(&s.ring, tick((*xs)[i]));
          DoubleDouble y;
          const bool wv = api.wma_update(&w, &y, tick((*xs)[i]));
          // Until n inputs are in, the window is incomplete: the weighted average must give no
          // value and the plain sum is not compared.
          if (i + 1 < static_cast<size_t>(n)) {
            EXPECT_FALSE(wv);
            continue;
          }
          // Integer sums keep the reference exact. For n = 200 the weighted sum can approach 2^45
          // * 20100, far beyond the 2^53 up to which a double holds every integer.
          kr::i128 sum = 0, wsum = 0;
          for (int k = 0; k < n; ++k) {
            sum += (*xs)[i - k];
            wsum += static_cast<kr::i128>((*xs)[i - k]) * (n - k);
          }
          // sma_update maintains the running sum, and the division by n is left to the caller.
          const DoubleDouble a = kr::dd_div_d(s.ring.sum, n);
          if (a.hi + a.lo != kr::exact_ratio_to_double(sum, n)) ++bad_sma;
          EXPECT_TRUE(wv);
          // The weights 1 to n add up to n (n + 1) / 2, which is 6 for n = 3.
          if (y.hi + y.lo != kr::exact_ratio_to_double(wsum, static_cast<kr::i128>(n) * (n + 1) / 2)) ++bad_wma;
        }
        EXPECT_EQ(bad_sma, 0);
        EXPECT_EQ(bad_wma, 0);
        kr::dd_buffer_free(&s.ring.slots);
        kr::dd_buffer_free(&w.slots);
      }
    }
  });
}

TEST(TaMaCores, RingCopiesReuseOrReplaceTheTargetsBuffer) {
  const TaCoreApi& api = *kr::ta::ta_core_api(kr::ta::kTaBuildScalar);
  WmaState a{}, b{}, c{};
  ASSERT_TRUE(api.wma_init(&a, 5));
  ASSERT_TRUE(api.wma_init(&b, 5));
  ASSERT_TRUE(api.wma_init(&c, 9));
  DoubleDouble y, z;
  // Seven inputs into five slots make the ring wrap, so the copies start from a state whose oldest
  // value has already been replaced.
  for (int i = 0; i < 7; ++i) api.wma_update(&a, &y, tick(i * i));
  DoubleDouble* kept = b.slots.data;
  ASSERT_TRUE(api.dd_buffer_copy(&b, &a));
  EXPECT_EQ(b.slots.data, kept);  // equal lengths: copied in place
  ASSERT_TRUE(api.dd_buffer_copy(&c, &a));
  EXPECT_EQ(c.slots.length, 5);
  // Each state needs its own buffer, as both are updated and freed separately below.
  EXPECT_NE(c.slots.data, a.slots.data);
  // Copying a state onto itself must change nothing; c, copied beforehand, is the witness in the
  // loop below.
  ASSERT_TRUE(api.dd_buffer_copy(&a, &a));
  // Nine more inputs replace all five slots, so equal outputs show that the running sums and the
  // position were copied along with the data.
  for (int i = 0; i < 9; ++i) {
    api.wma_update(&a, &y, tick(3 * i - 7));
    api.wma_update(&c, &z, tick(3 * i - 7));
    EXPECT_TRUE(same_bits(y, z));
  }
  for (WmaState* w : {&a, &b, &c}) kr::dd_buffer_free(&w->slots);
}

}  // namespace
