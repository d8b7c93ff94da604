// Every routed kind against exact rationals rounded once (tools/routed_fixtures.py): the
// double-double kernels must agree to the last bit almost always and never be a unit away.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/bits.h"
#include "common/builds.h"
#include "routed_helpers.h"

namespace {

// Replays stored cases through the routed kernels and compares the results with expected bit
// patterns. The text holds no ticks: a case line gives the parameters and the walk settings from
// which load regenerates them, and the value lines after it fill in that case's expected outputs.
// The test runs the cases in each build, counting exact hits per build and the kinds seen over all
// builds.
struct Fixture {
  std::string name;
  rtest::Call call;
  int64_t nbar = 0;
  rtest::Hlc data;
  std::vector<std::vector<std::string>> want;  // per output: bits in hex, or "nan"
};

std::vector<Fixture> load() {
  std::ifstream f(std::string(KR_SOURCE_DIR) + "/tests/indicators_routed/fixtures/routed_exact.txt");
  EXPECT_TRUE(f.good());
  std::vector<Fixture> all;
  std::string line;
  while (std::getline(f, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream is(line);
    if (line.rfind("case ", 0) == 0) {
      Fixture fx;
      std::string tag;
      int64_t w0, w1, w2, d0, d1, seed, base, amp, spread;
      is >> tag >> fx.name >> fx.call.kind >> w0 >> w1 >> w2 >> d0 >> d1 >> fx.call.scale >> fx.nbar >> seed >> base >> amp >>
          spread;
      fx.call.w[0] = static_cast<int32_t>(w0);
      fx.call.w[1] = static_cast<int32_t>(w1);
      fx.call.w[2] = static_cast<int32_t>(w2);
      fx.call.d[0] = static_cast<double>(d0);
      fx.call.d[1] = static_cast<double>(d1);
      fx.data = rtest::walk(static_cast<uint64_t>(seed), fx.nbar, base, amp, spread);
      // Three columns whatever the kind. An entry with no value line stays an empty string, which
      // the test rejects for the outputs the kind has.
      fx.want.assign(3, std::vector<std::string>(static_cast<size_t>(fx.nbar)));
      all.push_back(fx);
      continue;
    }
    int64_t bar, k;
    std::string v;
    is >> bar >> k >> v;
    // A value belongs to the last case read, so a case line must come first; k must be 0 to 2 and
    // bar below nbar.
    all.back().want[static_cast<size_t>(k)][static_cast<size_t>(bar)] = v;
  }
  return all;
}

TEST(Exact, EveryKindAgainstRationals) {
  const std::vector<Fixture> fixtures = load();
  // load carries on after a failed open, so this stops the test when the list is empty.
  ASSERT_GE(fixtures.size(), 30u);
  std::vector<int> kinds_seen(56, 0);
  krtest::for_each_build([&](const std::string& b) {
    int64_t total = 0, exact = 0;
    for (const Fixture& fx : fixtures) {
      const rtest::Result r = rtest::run(fx.call, fx.data, 1);
      ASSERT_EQ(r.status, 0) << fx.name << " " << r.error;
      kinds_seen[static_cast<size_t>(fx.call.kind)] = 1;
      for (int k = 0; k < rtest::nout_of(fx.call.kind); ++k) {
        for (int64_t t = 0; t < fx.nbar; ++t) {
          const std::string& w = fx.want[static_cast<size_t>(k)][static_cast<size_t>(t)];
          const double got = r.out[k][static_cast<size_t>(t)];
          ASSERT_FALSE(w.empty()) << fx.name;
          if (w == "nan") {
            ASSERT_TRUE(krtest::is_canonical_nan(got)) << b << " " << fx.name << " out " << k << " bar " << t;
            continue;
          }
          const double want = std::bit_cast<double>(std::stoull(w, nullptr, 16));
          ++total;
          // Zero of either sign passes here and counts as exact.
          if (want == 0.0) {
            ASSERT_EQ(got, 0.0) << b << " " << fx.name << " out " << k << " bar " << t;
            ++exact;
            continue;
          }
          exact += krtest::bits(got) == krtest::bits(want);
          ASSERT_LE(krtest::ulp_distance(got, want), 1u)
              << b << " " << fx.name << " out " << k << " bar " << t << ": " << got << " vs " << want;
        }
      }
    }
    EXPECT_GT(total, 5000) << b;
    // At least 99.8 percent exact, in integers: of 5001 values 4991 must match, so ten may be one
    // unit off.
    EXPECT_GE(exact * 1000, total * 998) << b << ": " << exact << " of " << total << " exact";
  });
  for (int kind = 40; kind <= 55; ++kind) EXPECT_EQ(kinds_seen[static_cast<size_t>(kind)], 1) << kind;
}

}  // namespace
