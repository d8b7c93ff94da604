// The twenty Math Transform entries as the registry holds them: their rows, their nine slots,
// batch = stream = batch_fast, and identical bits in every build the machine runs.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "common/builds.h"
#include "ta/numerics/oracle_domains.h"
#include "ta/include/ta.h"
#include "ta/math/transform.h"
#include "ta/registry/registry.h"

namespace {

using namespace kr::ta;

// The entry's index in a build's registry, found by name (-1 when absent).
int32_t id_of(int32_t build, const char* name) {
  const TaRegistry* r = ta_registry(build);
  for (int32_t k = 0; k < r->count; ++k)
    if (std::strcmp(r->entries[k].name, name) == 0) return k;
  return -1;
}

// i is a position in kTransformNames, the numbering the kTf constants share, not a registry id.
// The name must be registered in that build, because id_of's -1 is no valid index.
const TaDescriptor& entry(int32_t build, int i) { return ta_registry(build)->entries[id_of(build, kTransformNames[i])]; }

// Comparing bits tells 0.0 from -0.0 and lets a NaN equal itself, neither of which == does.
uint64_t bits(double x) { return std::bit_cast<uint64_t>(x); }

// A column that visits the special values, subnormals, both signs and every function's range.
std::vector<double> test_column() {
  // The NaN carries a sign and a payload, so passing it through unchanged fails the canonical
  // check. 0.49999999999999994 is the largest double below 0.5, where adding 0.5 and flooring
  // would round up to 1. 709.78 and 710.475 lie just under the overflow of exp and of sinh and
  // cosh, and exp(-745) is subnormal.
  std::vector<double> v = {0.0, -0.0, HUGE_VAL, -HUGE_VAL, std::bit_cast<double>(UINT64_C(0xfff8000000000123)), 5e-324,
                           -1e-310, 1.0, -1.0, 0.5, -0.5, 2.5, 0.49999999999999994, 1e300, -1e300, 1048576.0,
                           1.5707963267948966, 3.141592653589793, 709.78, 710.475, -745.0, 1000.0, 1e-9, 0.999999};
  std::mt19937_64 g(3);
  for (int i = 0; i < 3000; ++i) {
    const double m = std::uniform_real_distribution<double>(-1.0, 1.0)(g);
    // Drawing the exponent separately spreads the values over many magnitudes, up to 4096; a
    // uniform draw would leave hardly any near zero. The fixed seed gives the same column on each
    // call.
    v.push_back(std::ldexp(m, std::uniform_int_distribution<int>(-40, 12)(g)));
  }
  return v;
}

TaColumns columns(const double* real0, double* out0) {
  TaColumns c;
  // Zeroing leaves the other inputs and outputs 1 to 3 null, so a test that wants them must set
  // them itself.
  std::memset(&c, 0, sizeof c);
  c.real0 = real0;
  c.out[0] = out0;
  return c;
}

TEST(MathTransformRows, TableAndSlots) {
  static const char* const desc[kTransformCount] = {
      "Vector Absolute Value", "Vector Trigonometric ACos", "Vector Trigonometric ASin", "Vector Trigonometric ATan",
      "Vector Ceil", "Vector Trigonometric Cos", "Vector Trigonometric Cosh", "Vector Arithmetic Exp",
      "Vector Floor", "Vector Log Natural", "Vector Log10", "Vector Round (half away from zero)",
      "Vector Trigonometric Sin", "Vector Trigonometric Sinh", "Vector Square Root", "Vector Trigonometric Tan",
      "Vector Trigonometric Tanh", "Vector Radians to Degrees", "Vector Degrees to Radians", "Vector Truncate"};
  // Covers all builds, not just those this machine runs: it reads the descriptors and calls only
  // lookback, no batch or stream.
  for (int32_t b = 0; b < kTaBuildCount; ++b) {
    // The group holds consecutive ids in name order (26 to 45 in the full table).
    const int32_t first = id_of(b, "ABS");
    // Stops here if the group is absent, before entry() would index with -1.
    ASSERT_GE(first, 0);
    for (int i = 0; i < kTransformCount; ++i) EXPECT_EQ(id_of(b, kTransformNames[i]), first + i);
    for (int i = 0; i < kTransformCount; ++i) {
      const TaDescriptor& e = entry(b, i);
      SCOPED_TRACE(kTransformNames[i]);
      EXPECT_STREQ(e.name, kTransformNames[i]);
      EXPECT_STREQ(e.group, "Math Transform");
      EXPECT_STREQ(e.description, desc[i]);
      EXPECT_EQ(e.input_mask, 128u);
      EXPECT_EQ(e.x0_default, 0);
      EXPECT_EQ(e.x1_default, 0);
      EXPECT_EQ(e.nparams, 0);
      EXPECT_EQ(e.noutputs, 1);
      EXPECT_STREQ(e.outputs[0].name, "real");
      EXPECT_EQ(e.outputs[0].type, 0);
      EXPECT_EQ(e.output_class, 1);
      // Ceil, floor and square root count with the fifteen others, not with these five.
      const bool plain = i == kTfAbs || i == kTfRound || i == kTfTodeg || i == kTfTorad || i == kTfTrunc;
      EXPECT_EQ(e.flags, plain ? 5u : 3u);
      // The whole mask is compared, so batch_fast must be the only optional slot declared.
      EXPECT_EQ(e.optional_slots, static_cast<uint32_t>(kTaHasBatchFast));
      EXPECT_EQ(e.available, 1);
      EXPECT_EQ(e.slots.check_params, nullptr);
      ASSERT_NE(e.slots.batch_fast, nullptr);
      TaParams p{};
      // Each output depends on its own bar alone, so there is no warm-up.
      EXPECT_EQ(e.slots.lookback(&p), 0);
    }
  }
  // Problems reported for entries outside this group do not fail the test.
  for (int32_t b = 0; b < kTaBuildCount; ++b)
    for (const std::string& problem : ta_registry_problems(b))
      for (const char* name : kTransformNames) EXPECT_EQ(problem.find(name), std::string::npos) << problem;
}

TEST(MathTransformSlots, StreamStates) {
  const TaDescriptor& e = entry(kTaBuildScalar, kTfSin);
  TaParams p{};
  TaState a = e.slots.stream_new(&p, 1), b = e.slots.stream_new(&p, 1);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_NE(a, b);
  TaState c = e.slots.stream_clone(a);
  ASSERT_NE(c, nullptr);
  EXPECT_NE(c, a);
  EXPECT_TRUE(e.slots.stream_copy(b, a));
  TaBar bar{};
  bar.real0 = 1.0;
  // The sevens mark the outputs that the update must leave alone.
  double out[4] = {0, 7, 7, 7};
  e.slots.stream_update(c, &bar, out);
  EXPECT_EQ(out[0], 0.8414709848078965);
  EXPECT_EQ(out[1], 7.0);  // only out[0] is written
  e.slots.stream_free(a);
  e.slots.stream_free(b);
  // The clone is a state of its own and needs its own free, even after its source is gone.
  e.slots.stream_free(c);
  e.slots.stream_free(nullptr);
}

// batch, batch_fast and a stream give the same bits, in every build, and every build the same;
// the column holds the shared values and 8000 arguments over every binade of the function's
// domain (the column slots' vector paths must agree with the per-value functions everywhere).
TEST(MathTransformSlots, BatchEqualsStreamInEveryBuild) {
  // The arguments are drawn once, outside the build loop, so each build sees the same columns and
  // its bits can be compared with the scalar build's.
  std::vector<std::vector<double>> reference(kTransformCount), columns_of(kTransformCount);
  for (int i = 0; i < kTransformCount; ++i) {
    columns_of[i] = test_column();
    std::mt19937_64 g(100 + static_cast<uint64_t>(i));
    for (int k = 0; k < 8000; ++k) columns_of[i].push_back(krtest::random_arg(i, g));
  }
  krtest::for_each_build([&](const std::string& name) {
    const int32_t b = ta_current_build();
    for (int i = 0; i < kTransformCount; ++i) {
      SCOPED_TRACE(std::string(kTransformNames[i]) + " " + name);
      const std::vector<double>& x = columns_of[i];
      const int64_t n = static_cast<int64_t>(x.size());
      const TaDescriptor& e = entry(b, i);
      TaParams p{};
      std::vector<double> batch(n), fast(n), stream(n);
      TaColumns c = columns(x.data(), batch.data());
      ASSERT_TRUE(e.slots.batch(&c, &p, 1, n));
      // Only the output pointer changes; batch_fast reads the same input column as batch.
      c.out[0] = fast.data();
      ASSERT_TRUE(e.slots.batch_fast(&c, &p, 1, n));
      TaState s = e.slots.stream_new(&p, 1);
      for (int64_t t = 0; t < n; ++t) {
        TaBar bar{};
        bar.real0 = x[t];
        double out[4];
        e.slots.stream_update(s, &bar, out);
        stream[t] = out[0];
      }
      e.slots.stream_free(s);
      // Mismatches are counted, so a broken vector path gives one failure per function instead of
      // thousands: a column has 24 + 3000 + 8000 = 11024 values.
      int mismatches = 0;
      for (int64_t t = 0; t < n; ++t) {
        if (bits(batch[t]) != bits(fast[t]) || bits(batch[t]) != bits(stream[t])) ++mismatches;
        // Checking batch is enough, because the bit comparison above ties the other two to it.
        if (std::isnan(batch[t])) { EXPECT_EQ(bits(batch[t]), kr::kCanonicalNanBits); }
      }
      EXPECT_EQ(mismatches, 0);
      // The scalar build fills the reference, so for_each_build has to run it first; any build
      // before it would index an empty vector.
      if (b == kTaBuildScalar) {
        reference[i] = batch;
      } else {
        int differ = 0;
        for (int64_t t = 0; t < n; ++t) differ += bits(batch[t]) != bits(reference[i][t]);
        EXPECT_EQ(differ, 0) << "differs from the scalar build";
      }
    }
  });
}

// When a caller passes more output columns than the entry has, batch fills the extra ones with
// 0.0. The fives show that they are really written.
TEST(MathTransformSlots, ColumnsBeyondTheOutput) {
  const TaDescriptor& e = entry(kTaBuildScalar, kTfExp);
  TaParams p{};
  const double x[3] = {0.0, 1.0, -HUGE_VAL};
  double o0[3], o1[3] = {5, 5, 5}, o2[3] = {5, 5, 5}, o3[3] = {5, 5, 5};
  TaColumns c = columns(x, o0);
  c.out[1] = o1;
  c.out[2] = o2;
  c.out[3] = o3;
  ASSERT_TRUE(e.slots.batch(&c, &p, 1, 3));
  EXPECT_EQ(o0[1], 2.718281828459045);
  for (int t = 0; t < 3; ++t) {
    EXPECT_EQ(o1[t], 0.0);
    EXPECT_EQ(o2[t], 0.0);
    EXPECT_EQ(o3[t], 0.0);
  }
  // batch_fast touches output 0 only.
  o1[0] = 5;
  ASSERT_TRUE(e.slots.batch_fast(&c, &p, 1, 3));
  EXPECT_EQ(o1[0], 5.0);
  // A missing real0 reads as 0 in batch; batch_fast declines; nbar 0 writes nothing.
  c.real0 = nullptr;
  ASSERT_TRUE(e.slots.batch(&c, &p, 1, 3));
  // This element held exp(-inf) = 0 from the calls before, so reading exp(0) = 1 shows that the
  // column was computed again.
  EXPECT_EQ(o0[2], 1.0);
  // A false return means that batch_fast did not do the work, and the caller has to use batch for
  // these columns.
  EXPECT_FALSE(e.slots.batch_fast(&c, &p, 1, 3));
  c.real0 = x;
  o0[0] = 9;
  // An empty column counts as success, not as a decline, and the 9 shows that the output stays as
  // it was.
  ASSERT_TRUE(e.slots.batch_fast(&c, &p, 1, 0));
  EXPECT_EQ(o0[0], 9.0);
}

}  // namespace
