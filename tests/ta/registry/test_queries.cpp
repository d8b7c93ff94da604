// The query exports: records, bad ids, lookup by name, lookback, and which of them touch the
// last-error text.
#include <gtest/gtest.h>
#include <korvane.h>

#include <cstring>
#include <string>

#include "common/builds.h"

namespace {

// Works on raw bytes, so it takes a reserved array of whatever element type; a length of 0 counts
// as all zero.
bool all_zero(const void* p, size_t n) {
  const auto* b = static_cast<const unsigned char*>(p);
  for (size_t i = 0; i < n; ++i)
    if (b[i] != 0) return false;
  return true;
}

TEST(TaQueries, InfoParamOutput) {
  const int32_t id = kr_ta_find("MINMAXINDEX");
  ASSERT_GE(id, 0);
  TaInfo info;
  // The record starts full of 0xab, so a field the query leaves unwritten shows up as a wrong
  // value, and the reserved bytes pass only if the call itself zeroed them.
  std::memset(&info, 0xab, sizeof info);
  ASSERT_EQ(kr_ta_info(id, &info), 0);
  EXPECT_EQ(info.id, id);
  EXPECT_STREQ(info.name, "MINMAXINDEX");
  EXPECT_STREQ(info.group, "Math Operators");
  EXPECT_STREQ(info.description, "Indexes of lowest and highest values over a specified period");
  EXPECT_EQ(info.input_mask, 32u);
  EXPECT_EQ(info.nparams, 1);
  EXPECT_EQ(info.noutputs, 2);
  EXPECT_EQ(info.output_class, 0);
  EXPECT_EQ(info.flags, 3u);
  EXPECT_EQ(info.reserved0, 0);
  EXPECT_TRUE(all_zero(info.reserved1, sizeof info.reserved1));

  TaParamInfo p;
  std::memset(&p, 0xab, sizeof p);
  ASSERT_EQ(kr_ta_param(id, 0, &p), 0);
  EXPECT_STREQ(p.name, "timeperiod");
  EXPECT_EQ(p.type, 0);
  EXPECT_EQ(p.default_value, 30);
  EXPECT_EQ(p.min_value, 2);
  EXPECT_EQ(p.max_value, 100000);
  EXPECT_EQ(p.reserved0, 0);
  EXPECT_TRUE(all_zero(p.reserved1, sizeof p.reserved1));

  TaOutputInfo o;
  std::memset(&o, 0xab, sizeof o);
  // MINMAXINDEX has two outputs, so index 1 is its last valid one.
  ASSERT_EQ(kr_ta_output(id, 1, &o), 0);
  EXPECT_STREQ(o.name, "maxidx");
  EXPECT_EQ(o.type, 1);
  EXPECT_TRUE(all_zero(o.reserved, sizeof o.reserved));
}

TEST(TaQueries, Refusals) {
  const int32_t n = kr_ta_count();
  TaInfo info;
  std::memset(&info, 0x5a, sizeof info);
  // A copy of the patterned record; the memcmp after the loop shows that a refused call writes
  // nothing into the caller's struct.
  const TaInfo before = info;
  // Ids run from 0 to n - 1, so -1 and n are the nearest bad ids on either side.
  for (int32_t bad : {-1, n, 265, 9999}) {
    EXPECT_EQ(kr_ta_info(bad, &info), -2);
    EXPECT_STREQ(kr_last_error(), "ta_info: bad id");
  }
  EXPECT_EQ(std::memcmp(&before, &info, sizeof info), 0);
  EXPECT_EQ(kr_ta_info(0, nullptr), -2);
  EXPECT_STREQ(kr_last_error(), "ta_info: bad id");
  const int32_t sum = kr_ta_find("SUM");
  TaParamInfo p;
  TaOutputInfo o;
  // SUM's only parameter has index 0; -1 and 1 are its two neighbours.
  for (int32_t k : {-1, 1}) {
    EXPECT_EQ(kr_ta_param(sum, k, &p), -2);
    EXPECT_STREQ(kr_last_error(), "ta_param: bad id or index");
  }
  EXPECT_EQ(kr_ta_param(-1, 0, &p), -2);
  EXPECT_EQ(kr_ta_param(sum, 0, nullptr), -2);
  EXPECT_EQ(kr_ta_output(sum, 1, &o), -2);
  EXPECT_STREQ(kr_last_error(), "ta_output: bad id or index");
  EXPECT_EQ(kr_ta_output(sum, 0, nullptr), -2);
  // 77 is a marker: the refused calls below that get this pointer must leave it alone, as the last
  // check confirms.
  int32_t lb = 77;
  EXPECT_EQ(kr_ta_lookback(9999, nullptr, 0, &lb), -2);
  EXPECT_STREQ(kr_last_error(), "ta_lookback: bad id");
  // A null result pointer is refused with the bad-id text even though the id itself is good.
  EXPECT_EQ(kr_ta_lookback(sum, nullptr, 0, nullptr), -2);
  EXPECT_STREQ(kr_last_error(), "ta_lookback: bad id");
  const double one = 0;
  // The value passed is 0, just under SUM's minimum of 1, so lookback checks parameters against
  // their ranges and reports with the entry's name.
  EXPECT_EQ(kr_ta_lookback(sum, &one, 1, &lb), -2);
  EXPECT_STREQ(kr_last_error(), "SUM: timeperiod = 0 outside [1, 100000]");
  EXPECT_EQ(lb, 77);
}

TEST(TaQueries, FindIsCaseInsensitiveAndExact) {
  const int32_t id = kr_ta_find("MINMAX");
  ASSERT_GE(id, 0);
  EXPECT_EQ(kr_ta_find("minmax"), id);
  EXPECT_EQ(kr_ta_find("MinMax"), id);
  // MINMAX is a prefix of the entry right after it, so a lookup that compared only prefixes could
  // confuse the two.
  EXPECT_EQ(kr_ta_find("MINMAXINDEX"), id + 1);
  EXPECT_EQ(kr_ta_find("MINMAX "), -1);
  EXPECT_EQ(kr_ta_find("MINMA"), -1);
  EXPECT_EQ(kr_ta_find(""), -1);
  // Plants a known error text, so the check after the null lookup can tell that a failed find
  // leaves the text as it was.
  kr_ta_info(-1, nullptr);
  EXPECT_EQ(kr_ta_find(nullptr), -1);
  EXPECT_STREQ(kr_last_error(), "ta_info: bad id");
  // Every name finds itself, in every build.
  krtest::for_each_build([](const std::string&) {
    // This also requires names to stay unique when case is ignored: of two equal names, find could
    // return only one id.
    for (int32_t i = 0; i < kr_ta_count(); ++i) {
      TaInfo info;
      ASSERT_EQ(kr_ta_info(i, &info), 0);
      EXPECT_EQ(kr_ta_find(info.name), i);
      std::string lower = info.name;
      for (char& c : lower) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
      EXPECT_EQ(kr_ta_find(lower.c_str()), i);
    }
  });
}

TEST(TaQueries, LookbackAndErrorText) {
  // A negative param means the call passes a count of 0 and the entry uses its defaults, if it has
  // parameters. A window of 14 bars looks back 13, while LAG looks back its full period, 7 for 7.
  const struct {
    const char* name;
    double param;
    int32_t lookback;
  } rows[] = {{"SUM", 14, 13},  {"SUM", 1, 0},  {"MAX", 3, 2},    {"LAG", 0, 0},     {"LAG", 7, 7},
              {"DECAY", 9, 0},  {"ADD", -1, 0}, {"AVGDEV", 2, 1}, {"CROSSOVER", -1, 1}, {"HA", -1, 0}};
  for (const auto& r : rows) {
    int32_t lb = -5;
    // Each row starts from a planted error, so the empty text afterwards must come from the
    // lookback call.
    kr_ta_info(-1, nullptr);
    ASSERT_EQ(kr_ta_lookback(kr_ta_find(r.name), &r.param, r.param < 0 ? 0 : 1, &lb), 0) << r.name;
    EXPECT_EQ(lb, r.lookback) << r.name;
    EXPECT_STREQ(kr_last_error(), "") << "a successful lookback clears the text";
  }
  kr_ta_info(-1, nullptr);
  TaInfo info;
  ASSERT_EQ(kr_ta_info(0, &info), 0);
  EXPECT_STREQ(kr_last_error(), "ta_info: bad id") << "a successful info leaves the text";
  EXPECT_EQ(kr_ta_count(), kr_ta_count());
  EXPECT_STREQ(kr_last_error(), "ta_info: bad id");
}

}  // namespace
