// The table recounted: the invariants of every row (always), and the censuses of the full table
// (once all 265 rows are present).
#include <gtest/gtest.h>
#include <korvane.h>

#include <map>
#include <set>
#include <string>
#include <vector>

#include "ta/registry/registry.h"

namespace {

using kr::ta::TaDescriptor;
using kr::ta::TaRegistry;

// The scalar build is the yardstick: the first test checks its rows in full, then holds the other
// builds to the same names, availability and masks.
const TaRegistry* scalar() { return kr::ta::ta_registry(kr::ta::kTaBuildScalar); }

TEST(TaCensus, RowInvariants) {
  const TaRegistry* r = scalar();
  std::set<std::string> names;
  for (int32_t i = 0; i < r->count; ++i) {
    const TaDescriptor& e = r->entries[i];
    SCOPED_TRACE(e.name);
    // insert reports false in second for a name already seen, so a duplicate fails here. A
    // repeated name would leave the lookup by name ambiguous.
    EXPECT_TRUE(names.insert(e.name).second);
    EXPECT_LT(kr::ta::ta_group_rank(e.group), 12);
    // Each allowed value is bit 0 plus exactly one higher bit: 3 = 1 + 2, 5 = 1 + 4, 9 = 1 + 8, 17
    // = 1 + 16.
    EXPECT_TRUE(e.flags == 3 || e.flags == 5 || e.flags == 9 || e.flags == 17);
    EXPECT_TRUE(e.output_class >= 0 && e.output_class <= 2);
    EXPECT_TRUE(e.noutputs >= 1 && e.noutputs <= 4);
    EXPECT_TRUE(e.nparams >= 0 && e.nparams <= 12);
    for (int32_t k = 0; k < e.nparams; ++k) {
      EXPECT_NE(e.params[k].name, nullptr);
      // The two comparisons together keep min <= default <= max; a NaN in any of the three fails
      // as well.
      EXPECT_LE(e.params[k].min_value, e.params[k].default_value);
      EXPECT_LE(e.params[k].default_value, e.params[k].max_value);
    }
    // Slots past nparams must keep a null name, so a row that names more parameters than it counts
    // is caught.
    for (int32_t k = e.nparams; k < 12; ++k) EXPECT_EQ(e.params[k].name, nullptr);
    for (int64_t k = 0; k < e.noutputs; ++k) EXPECT_NE(e.outputs[k].name, nullptr);
    if (i > 0) {
      const TaDescriptor& p = r->entries[i - 1];
      const int32_t ra = kr::ta::ta_group_rank(p.group), rb = kr::ta::ta_group_rank(e.group);
      // Rows sort by group rank, then strictly by name. The std::string conversions matter:
      // comparing the raw pointers would order addresses, not text.
      EXPECT_TRUE(ra < rb || (ra == rb && std::string(p.name) < std::string(e.name)));
    }
    // A build that has the entry's code has exactly the optional slots its row names.
    if (e.available) {
      EXPECT_EQ(e.slots.batch_fast != nullptr, (e.optional_slots & kr::ta::kTaHasBatchFast) != 0);
      EXPECT_EQ(e.slots.check_params != nullptr, (e.optional_slots & kr::ta::kTaHasCheckParams) != 0);
    }
  }
  for (int32_t b = 0; b < kr::ta::kTaBuildCount; ++b) {
    const TaRegistry* o = kr::ta::ta_registry(b);
    // Fatal on purpose: the loop below indexes both tables with one count.
    ASSERT_EQ(o->count, r->count);
    for (int32_t i = 0; i < r->count; ++i) {
      EXPECT_STREQ(o->entries[i].name, r->entries[i].name);
      EXPECT_EQ(o->entries[i].available, r->entries[i].available) << o->entries[i].name;
      EXPECT_EQ(o->entries[i].input_mask, r->entries[i].input_mask);
    }
    // Problems that start with "entries: " are tolerated here. rfind with position 0 matches only
    // at the start of the text, so the same words later in a message don't excuse it.
    for (const std::string& p : kr::ta::ta_registry_problems(b))
      if (p.rfind("entries: ", 0) != 0) ADD_FAILURE() << o->build_name << ": " << p;
  }
}

TEST(TaCensus, OwnGroupsComplete) {
  // Math Operators and Price Transform are complete in every build.
  for (int32_t b = 0; b < kr::ta::kTaBuildCount; ++b) {
    const TaRegistry* r = kr::ta::ta_registry(b);
    int32_t ops = 0, price = 0;
    for (int32_t i = 0; i < r->count; ++i) {
      const TaDescriptor& e = r->entries[i];
      const std::string g = e.group;
      if (g != "Math Operators" && g != "Price Transform") continue;
      (g == "Math Operators" ? ops : price) += 1;
      // The totals below count rows whether or not they are available, so availability needs its
      // own check.
      EXPECT_TRUE(e.available) << e.name;
    }
    EXPECT_EQ(ops, 17);
    EXPECT_EQ(price, 6);
  }
}

TEST(TaCensus, FullTable) {
  const TaRegistry* r = scalar();
  // Fatal, because the ids pinned below index the table directly, up to 264.
  ASSERT_EQ(r->count, 265);
  std::map<int32_t, int32_t> classes, flags;
  std::map<uint32_t, int32_t> masks;
  std::set<std::string> fast, checks;
  for (int32_t i = 0; i < r->count; ++i) {
    const TaDescriptor& e = r->entries[i];
    classes[e.output_class] += 1;
    flags[static_cast<int32_t>(e.flags)] += 1;
    masks[e.input_mask] += 1;
    if (e.optional_slots & kr::ta::kTaHasBatchFast) fast.insert(e.name);
    if (e.optional_slots & kr::ta::kTaHasCheckParams) checks.insert(e.name);
  }
  // Comparing whole maps also fails on an unexpected key. The counts add up to the table: 70 + 87
  // + 108 = 265.
  EXPECT_EQ(classes, (std::map<int32_t, int32_t>{{0, 70}, {1, 87}, {2, 108}}));
  EXPECT_EQ(flags, (std::map<int32_t, int32_t>{{3, 237}, {5, 14}, {9, 13}, {17, 1}}));
  std::set<uint32_t> mask_set;
  // The keys are copied out before masks[32] and masks[128] are read, since operator[] inserts a
  // missing key and would hide its absence.
  for (const auto& m : masks) mask_set.insert(m.first);
  EXPECT_EQ(mask_set, (std::set<uint32_t>{6, 8, 9, 14, 15, 16, 22, 24, 30, 32, 48, 96, 128, 544, 15360, 16416}));
  EXPECT_EQ(masks[32], 89);
  EXPECT_EQ(masks[128], 21);
  EXPECT_EQ(fast.size(), 29u);
  for (const char* n : {"MAX", "MAXINDEX", "MIN", "MININDEX", "MINMAX", "MINMAXINDEX", "DONCHIAN", "MIDPOINT", "MIDPRICE",
                        "ABS", "ACOS", "TRUNC"})
    EXPECT_EQ(fast.count(n), 1u) << n;
  EXPECT_EQ(checks, (std::set<std::string>{"SWAK_BP", "SQZMOM", "FRAMA", "MA", "MAVP", "HURST", "SAR", "SAREXT"}));
  const std::set<std::string> class0_studies = {"CROSSANY", "CROSSOVER", "MAXINDEX", "MININDEX", "MINMAXINDEX",
                                                 "FRACTAL",  "ZIGZAG",    "OBV",      "OFI"};
  const std::set<std::string> plain = {"MSW",   "CROSSANY", "CROSSOVER", "DECAY", "EDECAY", "LAG",        "ABS",
                                       "ROUND", "TODEG",    "TORAD",     "TRUNC", "STDERR", "VOLATILITY", "VOSC"};
  for (int32_t i = 0; i < r->count; ++i) {
    const TaDescriptor& e = r->entries[i];
    const bool pattern = std::string(e.group) == "Pattern Recognition";
    // Equality of two bools checks both directions: no listed row may lack the class, and no other
    // row may have it. With 9 studies listed, the 70 rows of class 0 leave 61 patterns.
    EXPECT_EQ(e.output_class == 0, pattern || class0_studies.count(e.name) == 1) << e.name;
    EXPECT_EQ(e.flags == 5, plain.count(e.name) == 1) << e.name;
    EXPECT_EQ(e.flags == 9, std::string(e.group) == "Quant Features") << e.name;
  }
  // An id is a row's position, so inserting or renaming a row can shift the ids after it; these
  // samples across the table expose that.
  const std::map<int32_t, const char*> ids = {
      {0, "HT_DCPERIOD"}, {1, "HT_DCPHASE"},   {9, "ADD"},          {21, "MINMAX"},  {22, "MINMAXINDEX"},
      {26, "ABS"},        {46, "AC"},          {91, "ROCR"},        {92, "ROCR100"}, {109, "ACCBANDS"},
      {131, "SMA"},       {143, "CDL2CROWS"},  {149, "CDL3WHITESOLDIERS"}, {150, "CDLABANDONEDBABY"},
      {161, "CDLENGULFING"}, {204, "AVGDEV"},  {210, "BETA"},       {224, "ADR"},    {236, "AD"},
      {251, "BIPOWER"},   {264, "IVRANK"}};
  for (const auto& [id, name] : ids) {
    EXPECT_STREQ(r->entries[id].name, name) << id;
    EXPECT_EQ(kr_ta_find(name), id);
  }
  TaInfo info;
  // 264 is the last id of 265 rows. The status checks are fatal because info is reused, and a
  // failed call could leave an earlier row's values to be tested.
  ASSERT_EQ(kr_ta_info(264, &info), 0);
  EXPECT_STREQ(info.group, "Options and Volatility");
  EXPECT_EQ(info.nparams, 1);
  EXPECT_EQ(info.noutputs, 2);
  EXPECT_EQ(info.flags, 17u);
  const int32_t mathold = kr_ta_find("CDLMATHOLD");
  ASSERT_EQ(kr_ta_info(mathold, &info), 0);
  EXPECT_EQ(info.nparams, 1);
  TaParamInfo p;
  ASSERT_EQ(kr_ta_param(mathold, 0, &p), 0);
  EXPECT_STREQ(p.name, "penetration");
  // Exact comparison is sound, as 0.5 has an exact binary form.
  EXPECT_EQ(p.default_value, 0.5);
  ASSERT_EQ(kr_ta_info(kr_ta_find("CDLENGULFING"), &info), 0);
  EXPECT_EQ(info.nparams, 0);
  // 15 = 1 + 2 + 4 + 8, the four lowest mask bits.
  EXPECT_EQ(info.input_mask, 15u);
}

}  // namespace
