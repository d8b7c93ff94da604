// The job runner: kernel-set choice, settings parsers, dispatch, and the kinds it computes itself.
#include <gtest/gtest.h>
#include <korvane.h>

#include <cmath>
#include <cstring>
#include <vector>

#include "common/bits.h"
#include "common/builds.h"
#include "indicators/exact.h"
#include "indicators/job.h"

namespace {

// Drives the job runner from the inside: each test fills a krind::Job by hand with inputs, windows
// and output slots, calls krind::run, and compares the buffers with small worked tables. Most of
// the bodies run inside for_each_build, so the same expectations hold for whichever kernel set is
// live. Output buffers are often filled with a sentinel such as 7.0 or -1 first, which turns
// "nothing was written" into something that can be checked. The Job holds raw pointers to the
// test's own arrays, so these must outlive the call and hold enough bars.
const double NaN = std::nan("");

// The length comes from want, so got may be longer but never shorter. NaN is checked apart because
// it has to be the canonical pattern, and other values are compared by bits, which tells +0 from
// -0.
void expect_values(const double* got, const std::vector<double>& want, const char* what) {
  for (size_t t = 0; t < want.size(); ++t) {
    if (std::isnan(want[t])) {
      EXPECT_TRUE(krtest::is_canonical_nan(got[t])) << what << " bar " << t;
    } else {
      EXPECT_BITEQ(got[t], want[t]) << what << " bar " << t;
    }
  }
}

TEST(KernelSets, NamesLanesAndSlots) {
  struct Row {
    const krind::IndicatorKernelSet* set;
    const char* name;
    int lanes;
  } rows[] = {{krind::indicator_kernels_scalar(), "scalar", 1},
              {krind::indicator_kernels_avx2(), "avx2x4", 4},
              {krind::indicator_kernels_avx512(), "avx512x8", 8}};
  // Only the descriptors are read and no kernel is called, so the AVX rows need no check of the
  // CPU.
  for (const auto& r : rows) {
    EXPECT_STREQ(r.set->name, r.name);
    EXPECT_EQ(r.set->lanes, r.lanes);
    EXPECT_NE(r.set->run_jobs, nullptr);
    EXPECT_NE(r.set->quantize, nullptr);
    EXPECT_NE(r.set->max_abs, nullptr);
  }
}

// On AMD, kinds 1 and 3 step down from avx512x8 to avx2x4, while kinds 0, 2 and 4 keep eight
// lanes. The short names avx512 and avx2 are accepted too; an unknown name or null falls back to
// scalar.
TEST(KernelSets, ChoiceRule) {
  using krind::select_kernel_set_by_name;
  struct Row {
    const char* path;
    int kind;
    bool amd;
    const char* want;
  } rows[] = {
      {"avx512x8", 1, true, "avx2x4"},   {"avx512x8", 3, true, "avx2x4"},   {"avx512x8", 2, true, "avx512x8"},
      {"avx512x8", 0, true, "avx512x8"}, {"avx512x8", 4, true, "avx512x8"}, {"avx512x8", 1, false, "avx512x8"},
      {"avx512", 3, false, "avx512x8"},  {"avx2x4", 1, true, "avx2x4"},     {"avx2", 7, false, "avx2x4"},
      {"scalar", 1, true, "scalar"},     {"avx", 2, false, "scalar"},        {nullptr, 1, true, "scalar"},
  };
  for (const auto& r : rows) EXPECT_STREQ(select_kernel_set_by_name(r.path, r.kind, r.amd)->name, r.want) << r.path << " " << r.kind;
  // The live choice follows the CPU path.
  krtest::for_each_build([](const std::string& b) {
    // Kinds 0 and 2 keep the widest set even on AMD, so the set's name must equal the build's name
    // on either vendor. Kind 1 or 3 would not give that.
    EXPECT_STREQ(krind::select_kernel_set(0)->name, b.c_str());
    EXPECT_STREQ(krind::select_kernel_set(2)->name, b.c_str());
  });
}

// Text is read as a leading integer, so "abc", "" and "0x1" all count as 0, while unset takes the
// default. Block bars are rounded down to a multiple of 16 and held within 16 to 2048: 100 gives
// 96, 2047 gives 2032, 15 gives 16. 4294967312 is 2^32 + 16 and must give 16, not the upper limit;
// likewise 2^32 as a flag gives 0.
TEST(Settings, Parsers) {
  struct Fin {
    const char* text;
    int want;
  } fin[] = {{nullptr, 1}, {"1", 1}, {"0", 0}, {"abc", 0}, {"", 0}, {"7", 1}, {"  -3", 1}, {"0x1", 0}};
  for (const auto& r : fin) EXPECT_EQ(krind::parse_final_division(r.text), r.want) << (r.text ? r.text : "unset");
  struct Bt {
    const char* text;
    int want;
  } bt[] = {{nullptr, 1024}, {"100", 96}, {"15", 16}, {"2047", 2032}, {"5000", 2048}, {"abc", 16},
            {"", 16},        {"-8", 16},  {"0", 16},  {"16", 16},     {"2048", 2048}, {"4294967312", 16}};
  for (const auto& r : bt) EXPECT_EQ(krind::parse_block_bars(r.text), r.want) << (r.text ? r.text : "unset");
  struct Flag {
    const char* text;
    int want;
  } fl[] = {{nullptr, 0}, {"1", 1}, {"0", 0}, {"x", 0}, {"-1", 1}, {"4294967296", 0}};
  for (const auto& r : fl) EXPECT_EQ(krind::parse_flag(r.text), r.want) << (r.text ? r.text : "unset");
}

TEST(Runner, KindsOutsideTheTableWriteNothing) {
  std::vector<int64_t> x(40, 3);
  std::vector<double> d(40, 1.0);
  krtest::for_each_build([&](const std::string&) {
    for (int kind : {0, 22, 30, 39, 56, 1000, -1}) {
      std::vector<double> out(40, 7.0);
      int32_t flag = 0;
      krind::Job job{};
      job.kind = kind;
      job.nsym = 4;
      job.nbar = 10;
      job.scale = 1;
      job.high = job.low = job.x = job.volume = job.y = x.data();
      job.dinput = d.data();
      job.error = &flag;
      job.w[0] = 2;
      // All three slots share one buffer, so a write through any of them disturbs the 7.0 fill.
      // The inputs are all set as well, so a kind dispatched by mistake would have data to work
      // on.
      job.out[0] = job.out[1] = job.out[2] = out.data();
      krind::run(job, 0);
      for (double v : out) ASSERT_EQ(v, 7.0) << kind;
      EXPECT_EQ(flag, 0);
    }
    // nsym = 0 runs no task.
    krind::Job job{};
    job.kind = krind::kJobSma;
    job.nbar = 5;
    job.w[0] = 2;
    // The input and output pointers were never set, so returning normally is the whole check.
    krind::run(job, 0);
  });
}

// Fields not set here keep what Job{} gives them; each test adds the inputs, window and outputs
// its kind needs. Scale 1 makes a tick equal to a price.
krind::Job base_job(int32_t kind, int64_t nsym, int64_t nbar) {
  krind::Job job{};
  job.kind = kind;
  job.nsym = nsym;
  job.nbar = nbar;
  job.scale = 1;
  return job;
}

TEST(InlineKinds, OnBalanceVolume) {
  krtest::for_each_build([](const std::string& b) {
    const int64_t c[5] = {10, 11, 11, 9, 12}, v[5] = {5, 3, 4, 2, 1};
    double out[5];
    krind::Job job = base_job(krind::kJobObv, 1, 4);
    job.x = c;
    job.volume = v;
    job.out[0] = out;
    krind::run(job, 0);
    // The first bar starts at its own volume, 5. The rise to 11 adds 3, the unchanged close adds
    // nothing, and the fall to 9 takes off 2.
    expect_values(out, {5, 8, 8, 6}, b.c_str());
    job.nbar = 1;
    krind::run(job, 0);
    EXPECT_EQ(out[0], 5.0);
    // A volume of 2^46 with an error flag: the flag is set and the series is left as it was.
    const int64_t big[3] = {5, INT64_C(1) << 46, 1};
    double keep[3] = {-1, -1, -1};
    int32_t flag = 0;
    krind::Job bad = base_job(krind::kJobObv, 1, 3);
    bad.x = c;
    bad.volume = big;
    bad.error = &flag;
    bad.out[0] = keep;
    krind::run(bad, 0);
    EXPECT_EQ(flag, 1);
    // Bar 0 has a valid volume of 5, yet it must stay -1 too: one bad volume holds back the whole
    // series, not just the bars after it.
    for (double k : keep) EXPECT_EQ(k, -1.0);
  });
}

TEST(InlineKinds, TimeWeightedAverage) {
  krtest::for_each_build([](const std::string& b) {
    const int64_t x[8] = {10, 20, 30, 50, 10, 20, 30, 50};
    // One row of keys serves both symbols, and a change of key restarts the sum. With scale 10,
    // bar 1 is (10 + 20) / 20 = 1.5 and bar 2 starts afresh at 30 / 10 = 3.
    const int32_t keys[4] = {1, 1, 2, 2};
    double out[8];
    krind::Job job = base_job(krind::kJobTwap, 2, 4);
    job.scale = 10;
    job.x = x;
    job.session = keys;
    job.out[0] = out;
    krind::run(job, 0);
    expect_values(out, {1, 1.5, 3, 4, 1, 1.5, 3, 4}, b.c_str());
    // Without keys the average runs over all bars: bar 3 is 110 / 40 = 2.75.
    job.session = nullptr;
    krind::run(job, 0);
    expect_values(out, {1, 1.5, 2, 2.75}, b.c_str());
    // Session sums beyond 53 bits are still divided exactly.
    std::vector<int64_t> big(300);
    __int128 sum = 0;
    // The 300 ticks add up to more than 2^53, hence the 128-bit sum. The divisor below is 300 bars
    // times scale 3, or 900.
    for (int i = 0; i < 300; ++i) sum += big[static_cast<size_t>(i)] = (INT64_C(1) << 45) + 7 * i;
    std::vector<double> o(300);
    krind::Job wide = base_job(krind::kJobTwap, 1, 300);
    wide.scale = 3;
    wide.x = big.data();
    wide.out[0] = o.data();
    krind::run(wide, 0);
    EXPECT_BITEQ(o[299], krind::exact_ratio_to_double(sum, 900));
  });
}

TEST(InlineKinds, ImpliedVolatilityRank) {
  krtest::for_each_build([](const std::string& b) {
    const double v[4] = {10, 20, 30, 25};
    double rank[4], pct[4];
    krind::Job job = base_job(krind::kJobIvRank, 1, 4);
    job.dinput = v;
    job.w[0] = 3;
    job.out[0] = rank;
    job.out[1] = pct;
    krind::run(job, 0);
    // Rank places the value between the low and high of its three-bar window: for 25 in {20, 30,
    // 25} that is 5 / 10, or 50. The percentile looks at the three bars before the current one, so
    // it starts a bar later; two of 10, 20, 30 lie below 25, giving 200/3.
    expect_values(rank, {NaN, NaN, 100, 50}, b.c_str());
    expect_values(pct, {NaN, NaN, NaN, 200.0 / 3.0}, b.c_str());
    const double flat[5] = {0.2, 0.2, 0.2, 0.2, 0.2};
    job.dinput = flat;
    job.nbar = 5;
    job.out[0] = rank;
    double p5[5], r5[5];
    job.out[0] = r5;
    job.out[1] = p5;
    krind::run(job, 0);
    // A flat window has no range to divide by, so rank is NaN, while the percentile is 0 because
    // equal values do not count as below.
    expect_values(r5, {NaN, NaN, NaN, NaN, NaN}, b.c_str());
    expect_values(p5, {NaN, NaN, NaN, 0, 0}, b.c_str());
    // Only the percentile asked for.
    job.out[0] = nullptr;
    krind::run(job, 0);
    EXPECT_EQ(p5[4], 0.0);
  });
}

// Many tiles at once: per-thread tick maxima, per-call scratch and the shared error flag.
TEST(Runner, ThreadedJobsAgreeWithOneThread) {
  const int64_t nsym = 70, nbar = 300;
  std::vector<int64_t> x(static_cast<size_t>(nsym * nbar));
  uint64_t st = 99;
  for (auto& v : x) {
    st = st * UINT64_C(6364136223846793005) + UINT64_C(1442695040888963407);
    v = 5000 + static_cast<int64_t>((st >> 33) % 1000);
  }
  // Symbols 0, 9, ..., 63 each get one tick at the 2^46 limit, at a bar that moves with the
  // symbol, so failing and good series are mixed.
  for (int64_t s = 0; s < nsym; s += 9) x[static_cast<size_t>(s * nbar + s)] = INT64_C(1) << 46;  // failing series
  for (int kind : {1, 2, 3, 4, 7}) {
    std::vector<double> one(x.size()), all(x.size());
    for (int threads : {1, 0}) {
      int32_t flag = 0;
      krind::Job job{};
      job.kind = kind;
      job.nsym = nsym;
      job.nbar = nbar;
      job.scale = 10;
      job.x = x.data();
      job.error = &flag;
      // The product check is on for kinds 2 and 7, but 2^46 x 14 is still below 2^53, so the flag
      // comes from the tick limit itself.
      job.check_product = kind == 2 || kind == 7;
      job.product_window = 14;
      job.w[0] = 14;
      job.out[kind == 4 ? 1 : 0] = threads == 1 ? one.data() : all.data();  // the variance for kind 4
      krind::run(job, threads);
      EXPECT_EQ(flag, 1) << kind;
    }
    // Bits are compared so that NaN bars match, and the failing series have to agree as well.
    for (size_t i = 0; i < x.size(); ++i) ASSERT_EQ(krtest::bits(one[i]), krtest::bits(all[i])) << kind << " " << i;
  }
}

TEST(Runner, FreeSlotValueIgnoresNull) {
  krind::free_slot_value(nullptr);
  void* p = ::operator new(sizeof(double));
  // The slot value comes from plain ::operator new and is released here, so the test must not
  // delete it again.
  krind::free_slot_value(p);
}

}  // namespace
