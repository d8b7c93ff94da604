// The double-double and exact-window entries against the independent recomputation of
// tools/ta_oscillators_reference.py, bit for bit, in every build, through the call and the
// stream.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/builds.h"
#include "ta/oscillators/helpers.h"

namespace {

// Expected doubles are kept as raw 64-bit patterns, so the comparison involves no decimal parsing
// and no tolerance. Bars before first have no entry in bits.
struct RefCase {
  int32_t first;  // first bar with values
  int32_t ncol;
  std::vector<uint64_t> bits;  // output after output, bars first .. 149
};

#include "ta/oscillators/reference_values.inc"

struct Row {
  const char* name;
  std::vector<double> params;
  int64_t scale;
  bool hlc;
  // Held by reference, so two rows can share one table, as the two PPO rows do; the table has to
  // outlive the row.
  const RefCase& ref;
};

TEST(TaOscillatorsReference, MatchesTheIndependentRecomputation) {
  const tatest::Bars x = osctest::close_bars(osctest::walk(150, 20000, 250, 7));
  const tatest::Bars bars = osctest::ref_hlc(150, 11);
  const Row rows[] = {
      {"MACD", {5, 11, 4}, 1, false, kMacd_5_11_4},
      {"MACD", {26, 12, 9}, 100, false, kMacd_26_12_9_scale100},
      {"TRIX", {4}, 1, false, kTrix_4},
      {"TRIX", {1}, 1, false, kTrix_1},
      {"STC", {5, 12, 6}, 1, false, kStc_5_12_6},
      {"SMI", {5, 3, 7, 4}, 1, true, kSmi_5_3_7_4},
      {"PSO", {6, 4}, 1, true, kPso_6_4},
      {"APO", {12, 26, 0}, 100, false, kApoSma_12_26_scale100},
      {"PPO", {12, 26, 0}, 1, false, kPpoSma_12_26},
      {"PPO", {26, 12, 0}, 1000, false, kPpoSma_12_26},  // swapped and scaled: the same
      {"MACDEXT", {12, 0, 26, 0, 9, 0}, 100, false, kMacdextSma_12_26_9_scale100},
  };
  krtest::for_each_build([&](const std::string& build) {
    for (const Row& r : rows) {
      SCOPED_TRACE(std::string(r.name) + " in " + build);
      const tatest::Bars& b = r.hlc ? bars : x;
      ASSERT_EQ(osctest::lookback(r.name, r.params), r.ref.first);
      const tatest::CallResult got = osctest::run(r.name, b, r.params, r.scale);
      const size_t nbar = 150;
      // Guards the indexing below: with first = 10 and ncol = 3 the table must hold 3 * 140 = 420
      // words. A failed ASSERT returns from the lambda, so the remaining rows of this build are
      // skipped.
      ASSERT_EQ(r.ref.bits.size(), static_cast<size_t>(r.ref.ncol) * (nbar - r.ref.first));
      for (int32_t j = 0; j < r.ref.ncol; ++j)
        for (size_t t = 0; t < nbar; ++t) {
          const double v = got.out[j][t];
          if (t < static_cast<size_t>(r.ref.first)) {
            ASSERT_TRUE(krtest::is_canonical_nan(v)) << "output " << j << " bar " << t;
            continue;
          }
          // Bar first sits at offset 0 of its output's block: with first = 10, output 1 at bar 12
          // is word 1 * 140 + 2 = 142.
          const uint64_t want = r.ref.bits[static_cast<size_t>(j) * (nbar - r.ref.first) + (t - r.ref.first)];
          ASSERT_EQ(krtest::bits(v), want) << "output " << j << " bar " << t << ": " << v;
        }
      // Reached only once the batch result has matched the table in full, since a mismatch above
      // returns early.
      osctest::check_stream(r.name, b, r.params, r.scale, got);
    }
  });
}

}  // namespace
