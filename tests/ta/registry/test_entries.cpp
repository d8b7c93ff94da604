// Every entry a build has, on random bars: the whole-column call equals the stream bit for bit,
// a peek equals the next update, a clone continues identically, thread counts change nothing,
// every NaN is canonical, and the builds agree.
#include <gtest/gtest.h>
#include <korvane.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "common/builds.h"
#include "ta/registry/registry.h"
#include "ta/registry/ta_helpers.h"

namespace {

using tatest::same_bits;

// Entries whose routed whole-column result may differ in bits from their own slots (each listed
// in docs/behaviour.md); the others must agree with their streams on the routed road too.
const std::set<std::string> kRouteDiffers = {};

struct Run {
  std::vector<std::vector<double>> call;
};

// Streams the bars and compares with the call; peeks and a clone midway.
void check_stream(const char* name, const tatest::Bars& b, int64_t scale, const tatest::CallResult& whole) {
  const int32_t id = kr_ta_find(name);
  const int32_t k = tatest::noutputs(id);
  TaStream* s = nullptr;
  ASSERT_EQ(kr_ta_stream_create(id, b.nsym, scale, nullptr, 0, &s), 0) << kr_last_error();
  TaStream* clone = nullptr;
  const size_t n = static_cast<size_t>(b.nsym);
  std::vector<double> out(n * static_cast<size_t>(k)), peeked(out.size()), cloned(out.size());
  tatest::BarSlice bar;
  bool ok = true;
  for (int64_t t = 0; t < b.nbar && ok; ++t) {
    tatest::slice(b, t, &bar);
    if (t % 7 == 3) {
      ASSERT_EQ(kr_ta_stream_peek(s, &bar.in, peeked.data()), 0);
    }
    if (t == b.nbar / 2) {
      ASSERT_EQ(kr_ta_stream_clone(s, &clone), 0);
    }
    ASSERT_EQ(kr_ta_stream_update(s, &bar.in, out.data()), 0);
    if (t % 7 == 3) ok = ok && same_bits(peeked, out);
    EXPECT_TRUE(ok) << name << ": peek at bar " << t;
    if (clone != nullptr) {
      ASSERT_EQ(kr_ta_stream_update(clone, &bar.in, cloned.data()), 0);
      ok = ok && same_bits(cloned, out);
      EXPECT_TRUE(ok) << name << ": clone at bar " << t;
    }
    for (int32_t j = 0; j < k && ok; ++j)
      for (size_t i = 0; i < n && ok; ++i) {
        const double c = whole.out[static_cast<size_t>(j)][i * static_cast<size_t>(b.nbar) + static_cast<size_t>(t)];
        const double v = out[static_cast<size_t>(j) * n + i];
        ok = krtest::bits(c) == krtest::bits(v);
        EXPECT_TRUE(ok) << name << ": output " << j << " series " << i << " bar " << t << ": call " << c << " stream " << v;
      }
  }
  EXPECT_TRUE(tatest::nans_canonical(out));
  kr_ta_stream_free(clone);
  kr_ta_stream_free(s);
}

// The entries are dealt into shards, each a test of its own, so that CTest runs them side by side.
constexpr int32_t kShards = 8;

class TaEntries : public ::testing::TestWithParam<int32_t> {};

TEST_P(TaEntries, CallStreamPeekCloneThreadsBuilds) {
  const tatest::Bars b = tatest::random_bars(40, 300, 11);
  std::map<std::string, std::vector<std::vector<double>>> first;
  krtest::for_each_build([&](const std::string& build) {
    SCOPED_TRACE(build);
    const kr::ta::TaRegistry* reg = kr::ta::ta_current_registry();
    for (int32_t id = GetParam(); id < reg->count; id += kShards) {
      const kr::ta::TaDescriptor& e = reg->entries[id];
      if (!e.available) continue;
      // An entry whose x0 or x1 has no default column needs the caller to give one.
      tatest::Bars given;
      const bool need_x0 = (e.input_mask & kr::ta::kTaX0) && e.x0_default == kr::ta::kTaColNone;
      const bool need_x1 = (e.input_mask & kr::ta::kTaX1) && e.x1_default == kr::ta::kTaColNone;
      if (need_x0 || need_x1) {
        given = b;
        if (need_x0) given.x0 = b.close;
        if (need_x1) given.x1 = b.open;
      }
      const tatest::Bars& bars = (need_x0 || need_x1) ? given : b;
      // 100: routes may run; 2^33: never routed.
      for (int64_t scale : {INT64_C(100), INT64_C(1) << 33}) {
        SCOPED_TRACE(std::string(e.name) + " scale " + std::to_string(scale));
        const tatest::CallResult all = tatest::call(e.name, bars, {}, scale, 0);
        ASSERT_EQ(all.status, 0) << all.error;
        const tatest::CallResult one = tatest::call(e.name, bars, {}, scale, 1);
        for (size_t k = 0; k < all.out.size(); ++k) {
          EXPECT_TRUE(same_bits(all.out[k], one.out[k])) << "threads, output " << k;
          EXPECT_TRUE(tatest::nans_canonical(all.out[k]));
        }
        if (scale == 100 && kRouteDiffers.count(e.name)) continue;
        check_stream(e.name, bars, scale, all);
        const std::string key = std::string(e.name) + "/" + std::to_string(scale);
        auto it = first.find(key);
        if (it == first.end()) {
          first[key] = all.out;
        } else {
          for (size_t k = 0; k < all.out.size(); ++k) EXPECT_TRUE(same_bits(it->second[k], all.out[k])) << "builds, output " << k;
        }
      }
    }
  });
}
INSTANTIATE_TEST_SUITE_P(Shards, TaEntries, ::testing::Range(0, kShards));

}  // namespace
