// The 61 patterns against the independent exact-fraction reference (tools/candles_reference.py):
// batch and stream over random bars with ticks 1 to 20, in every build; clone, copy and peek
// continue bit for bit; the running sums stay exact after they wrap.
#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <thread>

#include "common/builds.h"
#include "ta/candles/candle_state.h"
#include "candle_helpers.h"

namespace {

using cdltest::Bar;

// Loads bars and expected outputs from a text file once, then replays the bars through each
// pattern's slots and compares the results. A pattern may appear as several variants that differ
// in penetration. Batch and stream are checked in each build, then cloned and copied states,
// concurrent batches, and sums driven past 64 bits. The slots are called directly, so the warm-up
// bars carry plain values here and not the NaN mask that callers of the exports see.
struct Variant {
  std::string name;
  int64_t pn, pd;
  std::vector<double> expected;
};

struct Fixture {
  std::vector<Bar> bars;
  std::vector<Variant> variants;
};

// The bars section must come before the variants, because each expected vector takes its size from
// the bars read so far. A file that cannot be opened leaves both lists empty, which the size check
// in FixtureCoversEveryPattern reports.
const Fixture& fixture() {
  static const Fixture f = [] {
    Fixture x;
    std::ifstream in(std::string(KR_SOURCE_DIR) + "/tests/ta/candles/fixtures/candles_reference.txt");
    std::string line;
    while (std::getline(in, line)) {
      if (line.empty() || line[0] == '#') continue;
      std::istringstream ls(line);
      std::string head;
      ls >> head;
      if (head == "bars") {
        size_t n;
        ls >> n;
        for (size_t i = 0; i < n && std::getline(in, line); ++i) {
          std::istringstream bs(line);
          Bar b;
          bs >> b.o >> b.h >> b.l >> b.c;
          x.bars.push_back(b);
        }
        continue;
      }
      Variant v;
      v.name = head;
      size_t hits;
      ls >> v.pn >> v.pd >> hits;
      // Only nonzero outputs need listing, as index:value pairs after the count. A pair 15:100
      // sets expected[15] to 100, and bars without a pair stay 0.
      v.expected.assign(x.bars.size(), 0.0);
      for (size_t i = 0; i < hits; ++i) {
        std::string hv;
        ls >> hv;
        const size_t colon = hv.find(':');
        v.expected[std::stoul(hv.substr(0, colon))] = std::stod(hv.substr(colon + 1));
      }
      x.variants.push_back(v);
    }
    return x;
  }();
  return f;
}

kr::ta::TaParams variant_params(const kr::ta::TaDescriptor* e, const Variant& v) {
  return e->nparams == 1 ? cdltest::params_for(e, v.pn, v.pd) : cdltest::params_for(e);
}

// Returns SIZE_MAX when the vectors are equal, otherwise the first differing index. If one is a
// prefix of the other, that is the shorter length: sizes 2 and 3 with equal starts give 2.
// Comparing bits also tells -0.0 from 0.0.
size_t first_difference(const std::vector<double>& a, const std::vector<double>& b) {
  for (size_t i = 0; i < a.size() && i < b.size(); ++i)
    if (cdltest::bits(a[i]) != cdltest::bits(b[i])) return i;
  return a.size() == b.size() ? SIZE_MAX : std::min(a.size(), b.size());
}

TEST(CandleReference, FixtureCoversEveryPattern) {
  const Fixture& f = fixture();
  ASSERT_GE(f.bars.size(), 1000u);
  for (const Variant& v : f.variants) ASSERT_NE(cdltest::find_entry(v.name.c_str()), nullptr) << v.name;
  // Variants of one pattern share a name, so the set counts patterns rather than lines of the
  // file.
  std::set<std::string> seen;
  for (const Variant& v : f.variants) seen.insert(v.name);
  EXPECT_EQ(seen.size(), 61u);
}

TEST(CandleReference, BatchAndStreamEqualTheReferenceInEveryBuild) {
  const Fixture& f = fixture();
  krtest::for_each_build([&](const std::string& build) {
    for (const Variant& v : f.variants) {
      // The lookup stays inside the callback because find_entry reads the registry that is current
      // at that moment. A descriptor kept from outside could belong to another build.
      const kr::ta::TaDescriptor* e = cdltest::find_entry(v.name.c_str());
      ASSERT_TRUE(e->available) << v.name;
      const kr::ta::TaParams p = variant_params(e, v);
      EXPECT_EQ(first_difference(cdltest::run_batch(e, p, f.bars), v.expected), SIZE_MAX)
          << build << " batch " << v.name << " " << v.pn << "/" << v.pd;
      EXPECT_EQ(first_difference(cdltest::run_stream(e, p, f.bars), v.expected), SIZE_MAX)
          << build << " stream " << v.name << " " << v.pn << "/" << v.pd;
    }
  });
}

TEST(CandleReference, CloneCopyAndPeekContinueIdentically) {
  const Fixture& f = fixture();
  const std::vector<Bar> bars(f.bars.begin(), f.bars.begin() + 600);
  for (const Variant& v : f.variants) {
    const kr::ta::TaDescriptor* e = cdltest::find_entry(v.name.c_str());
    const kr::ta::TaParams p = variant_params(e, v);
    kr::ta::TaState live = e->slots.stream_new(&p, 1);
    for (size_t i = 0; i < 300; ++i) cdltest::push(e, live, bars[i]);
    kr::ta::TaState clone = e->slots.stream_clone(live);
    // The copy's target is a separately created state, so stream_copy has to replace everything
    // that affects later outputs, whereas the clone starts from the source.
    kr::ta::TaState copy = e->slots.stream_new(&p, 1);
    ASSERT_TRUE(e->slots.stream_copy(copy, live));
    ASSERT_TRUE(e->slots.stream_copy(copy, copy));  // a self copy changes nothing
    kr::ta::TaState peek = e->slots.stream_clone(live);
    for (size_t i = 300; i < bars.size(); ++i) {
      // A peek: refresh the scratch state from the live one, update it, then update the live one.
      ASSERT_TRUE(e->slots.stream_copy(peek, live));
      // The scratch state must see the bar before the live one does. Refreshing it after the live
      // update would apply the bar twice.
      const double seen = cdltest::push(e, peek, bars[i]);
      const double want = cdltest::push(e, live, bars[i]);
      ASSERT_EQ(cdltest::bits(seen), cdltest::bits(want)) << v.name << " bar " << i;
      ASSERT_EQ(cdltest::bits(cdltest::push(e, clone, bars[i])), cdltest::bits(want)) << v.name << " bar " << i;
      ASSERT_EQ(cdltest::bits(cdltest::push(e, copy, bars[i])), cdltest::bits(want)) << v.name << " bar " << i;
      // The checks above only show that the states agree with one another; this one ties the live
      // state to the reference.
      ASSERT_EQ(want, v.expected[i]) << v.name << " bar " << i;
    }
    for (kr::ta::TaState s : {live, clone, copy, peek}) e->slots.stream_free(s);
  }
}

// The pattern a state computes travels with the state, not with the slots used to update it. After
// the copy, the state made by CDLDOJI gives engulfing outputs even though CDLDOJI's own
// stream_update is called.
TEST(CandleReference, ACopyCarriesTheRow) {
  const Fixture& f = fixture();
  const kr::ta::TaDescriptor* eng = cdltest::find_entry("CDLENGULFING");
  const kr::ta::TaDescriptor* doji = cdltest::find_entry("CDLDOJI");
  const kr::ta::TaParams p = cdltest::params_for(eng);
  const Variant* want = nullptr;
  for (const Variant& v : f.variants)
    if (v.name == "CDLENGULFING") want = &v;
  kr::ta::TaState src = eng->slots.stream_new(&p, 1);
  kr::ta::TaState dst = doji->slots.stream_new(&p, 1);
  for (size_t i = 0; i < 100; ++i) cdltest::push(eng, src, f.bars[i]);
  ASSERT_TRUE(doji->slots.stream_copy(dst, src));
  for (size_t i = 100; i < 400; ++i) ASSERT_EQ(cdltest::push(doji, dst, f.bars[i]), want->expected[i]) << i;
  eng->slots.stream_free(src);
  doji->slots.stream_free(dst);
  eng->slots.stream_free(nullptr);  // ignored
}

TEST(CandleReference, ThreadsChangeNothing) {
  // The fixture is loaded before the threads start, so they only read it.
  const Fixture& f = fixture();
  std::vector<std::thread> pool;
  std::vector<int> bad(8, 0);
  for (int w = 0; w < 8; ++w)
    pool.emplace_back([&, w] {
      // Worker w takes variants w, w + 8, w + 16 and so on, and writes only bad[w], so no lock is
      // needed. The counts are read after the joins.
      for (size_t k = static_cast<size_t>(w); k < f.variants.size(); k += 8) {
        const Variant& v = f.variants[k];
        const kr::ta::TaDescriptor* e = cdltest::find_entry(v.name.c_str());
        if (first_difference(cdltest::run_batch(e, variant_params(e, v), f.bars), v.expected) != SIZE_MAX) ++bad[w];
      }
    });
  for (std::thread& t : pool) t.join();
  for (int w = 0; w < 8; ++w) EXPECT_EQ(bad[w], 0) << w;
}

// A long run of bars with bodies and ranges near 2^47 ticks wraps all three running sums more
// than once; the references stay exact, so the reference bars that follow give the reference
// outputs (from bar 20 on, once nothing of the long run is in any window or in the hikkake memory).
TEST(CandleReference, SumsStayExactAfterTheyWrap) {
  const Fixture& f = fixture();
  const int64_t big = (INT64_C(1) << 46) - 1;
  std::vector<Bar> bars;
  kr::i128 body = 0, range = 0, shadows = 0;
  for (int i = 0; i < 300000; ++i) {
    const int64_t d = i % 7;
    // Even bars have tiny bodies and nearly all shadow; odd bars are nearly all body, alternately
    // falling and rising. So both sums grow, each from half of the bars.
    const Bar b = i % 2 == 0 ? Bar{d, big, -big, -d} : i % 4 == 1 ? Bar{big, big, -big, -big + d} : Bar{-big + d, big, -big, big};
    bars.push_back(b);
    const int64_t bd = b.o > b.c ? b.o - b.c : b.c - b.o;
    body += bd;
    range += b.h - b.l;
    shadows += (b.h - b.l) - bd;
  }
  const kr::i128 two64 = static_cast<kr::i128>(1) << 64;
  // The totals are kept in 128 bits to prove that 64 bits were exceeded. The 150000 odd bars of
  // about 2^47 ticks give a body total near 1.14 * 2^64, so a much shorter run would fail this
  // check.
  EXPECT_TRUE(body > two64 && range > two64 && shadows > two64);
  const size_t lead = bars.size();
  bars.insert(bars.end(), f.bars.begin(), f.bars.begin() + 800);
  std::set<std::string> done;
  for (const Variant& v : f.variants) {
    if (!done.insert(v.name).second) continue;  // one penetration per pattern is enough here
    const kr::ta::TaDescriptor* e = cdltest::find_entry(v.name.c_str());
    const std::vector<double> out = cdltest::run_batch(e, variant_params(e, v), bars);
    // Outputs are offset by the long run: reference bar 20 is out[300020].
    for (size_t i = 20; i < 800; ++i) ASSERT_EQ(out[lead + i], v.expected[i]) << v.name << " bar " << i;
  }

  // Both summation paths give the same fraction after the wrap.
  kr::ta::CandleState s{};
  const kr::ta::TaParams none{};
  kr::ta::cdl_state_init(s, &none, 18);
  for (const Bar& b : bars) kr::ta::cdl_push(s, b.o, b.h, b.l, b.c);
  for (int32_t k = 0; k < 11; ++k) {
    const kr::ta::CandleSetting& cs = kr::ta::kCandleSettings[k];
    // Only the newest 21 bars are examined, and these come from the reference bars appended after
    // the long run.
    for (int64_t t = s.newest_bar - 20; t <= s.newest_bar; ++t) {
      const kr::ta::CandleRef r = kr::ta::candle_reference(s, k, t);
      // With period 0 the reference is the bar's own measure. Otherwise it is the sum over the
      // period bars before t, leaving out t itself: a period of 10 covers t - 10 to t - 1. Adding
      // those bars up directly gives a value that does not depend on the running sums.
      const kr::i128 direct = cs.period == 0 ? kr::ta::candle_measure(s, kr::ta::candle_slot(t), cs.range_kind)
                                              : kr::ta::candle_window_recompute(s, t - cs.period, t - 1, cs.range_kind);
      // The direct sum is scaled by the setting's factor numerator before comparing, since
      // candle_reference already includes it in its numerator.
      EXPECT_TRUE(r.numerator == direct * cs.factor_numerator) << k << " " << t;
    }
  }
}

}  // namespace
