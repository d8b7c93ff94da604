// Settings read once per process (KR_IND_FIN, KR_IND_BT, KR_IND_NT, KR_IND_PF) change no bit of
// any result: the probe runs in fresh processes under each setting and prints its digests.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/builds.h"
#include "common/probe.h"

namespace {

std::vector<std::string> run_probe(const std::string& env) {
  return krtest::run_lines("env -u KR_IND_FIN -u KR_IND_BT -u KR_IND_NT -u KR_IND_PF " + env + " " + KR_PROBE_PATH);
}

using krtest::field;

TEST(Settings, NoSettingChangesABit) {
  const std::vector<std::string> base = run_probe("");
  ASSERT_EQ(base.size(), krtest::available_builds().size());
  const std::string digest = field(base[0], "digest");
  for (const auto& l : base) {
    EXPECT_EQ(field(l, "digest"), digest) << l;  // the builds agree
    EXPECT_EQ(field(l, "fin"), "1");
    EXPECT_EQ(field(l, "bt"), "1024");
  }
  struct Row {
    const char* env;
    const char* key;
    const char* seen;
  } rows[] = {
      {"KR_IND_FIN=0", "fin", "0"},  {"KR_IND_FIN=1", "fin", "1"},   {"KR_IND_FIN=abc", "fin", "0"},
      {"KR_IND_BT=16", "bt", "16"},  {"KR_IND_BT=2048", "bt", "2048"}, {"KR_IND_BT=100", "bt", "96"},
      {"KR_IND_NT=1", "nt", "1"},    {"KR_IND_PF=1", "pf", "1"},
      {"KR_IND_FIN=0 KR_IND_BT=16 KR_IND_NT=1 KR_IND_PF=1", "bt", "16"},
      {"KORVANE_THREADS=1", "fin", "1"},
  };
  for (const auto& r : rows) {
    const std::vector<std::string> got = run_probe(r.env);
    ASSERT_EQ(got.size(), base.size()) << r.env;
    for (const auto& l : got) {
      EXPECT_EQ(field(l, r.key), r.seen) << r.env << ": " << l;
      EXPECT_EQ(field(l, "digest"), digest) << r.env << ": " << l;
    }
  }
}

}  // namespace
