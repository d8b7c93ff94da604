// This folder's entries through the exports: kr_ta_call with one and four threads equals the
// stream bar by bar (with a peek before every bar and a clone half way), in every build, with
// canonical NaN; RSI and CMO give the same bits on the indicator engine's road and on their own.
#include <gtest/gtest.h>
#include <korvane.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/builds.h"
#include "ta/registry/ta_helpers.h"

namespace {

#ifdef CHANGE_NO_ROUTES
const bool kNoRoutes = [] { return setenv("KR_TA_NO_ROUTES", "1", 1) == 0; }();
#endif

struct Case {
  const char* name;
  std::vector<double> params;
};

const Case kCases[] = {
    {"MOM", {}},       {"ROC", {3}},         {"ROCP", {}},       {"ROCR", {1}},        {"ROCR100", {}},
    {"RSI", {}},       {"RSI", {2}},         {"CMO", {}},        {"CMOU", {}},         {"CRSI", {3, 2, 20}},
    {"DOSC", {}},      {"ASI", {}},          {"SI", {0.5}},      {"WAD", {}},          {"ERI", {}},
    {"STOCHRSI", {}},  {"STOCHRSI", {9, 4, 5, 1}}, {"STOCHRSI", {9, 4, 5, 6}}, {"STOCHRSI", {9, 4, 5, 7}},
};

std::vector<std::vector<double>> streamed(const Case& c, const tatest::Bars& b, int64_t scale) {
  const int32_t id = kr_ta_find(c.name);
  const int32_t k = tatest::noutputs(id);
  std::vector<std::vector<double>> out(k, std::vector<double>(b.nsym * b.nbar));
  TaStream* s = nullptr;
  EXPECT_EQ(kr_ta_stream_create(id, b.nsym, scale, c.params.empty() ? nullptr : c.params.data(),
                                static_cast<int32_t>(c.params.size()), &s),
            0)
      << kr_last_error();
  if (s == nullptr) return out;
  TaStream* clone = nullptr;
  std::vector<double> o(k * b.nsym), p(k * b.nsym), q(k * b.nsym);
  tatest::BarSlice sl;
  for (int64_t t = 0; t < b.nbar; ++t) {
    if (t == b.nbar / 2) {
      EXPECT_EQ(kr_ta_stream_clone(s, &clone), 0);
    }
    tatest::slice(b, t, &sl);
    EXPECT_EQ(kr_ta_stream_peek(s, &sl.in, p.data()), 0);
    EXPECT_EQ(kr_ta_stream_update(s, &sl.in, o.data()), 0);
    EXPECT_TRUE(tatest::same_bits(p, o)) << "peek at " << t;
    if (clone != nullptr) {
      EXPECT_EQ(kr_ta_stream_update(clone, &sl.in, q.data()), 0);
      EXPECT_TRUE(tatest::same_bits(q, o)) << "clone at " << t;
    }
    for (int32_t j = 0; j < k; ++j)
      for (int64_t i = 0; i < b.nsym; ++i) out[j][i * b.nbar + t] = o[j * b.nsym + i];
  }
  kr_ta_stream_free(clone);
  kr_ta_stream_free(s);
  return out;
}

TEST(ChangeExports, CallEqualsStreamInEveryBuildAndThreadCount) {
  const tatest::Bars b = tatest::random_bars(3, 240, 21);
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    std::vector<std::vector<double>> first;
    krtest::for_each_build([&](const std::string& build) {
      SCOPED_TRACE(build);
      const tatest::CallResult one = tatest::call(c.name, b, c.params, 100, 1);
      ASSERT_EQ(one.status, 0) << one.error;
      const tatest::CallResult many = tatest::call(c.name, b, c.params, 100, 4);
      ASSERT_EQ(many.status, 0) << many.error;
      const auto st = streamed(c, b, 100);
      for (size_t j = 0; j < one.out.size(); ++j) {
        EXPECT_TRUE(tatest::same_bits(one.out[j], many.out[j]));
        EXPECT_TRUE(tatest::same_bits(one.out[j], st[j]));
        EXPECT_TRUE(tatest::nans_canonical(one.out[j]));
        if (!first.empty()) EXPECT_TRUE(tatest::same_bits(one.out[j], first[j]));
      }
      if (first.empty()) first = one.out;
    });
  }
}

// A scale above 2^31 keeps a call off the indicator engine; RSI and CMO do not read the scale.
TEST(ChangeExports, RoutedAndOwnSlotsAgree) {
  const tatest::Bars b = tatest::random_bars(4, 500, 8);
  for (const char* name : {"RSI", "CMO"}) {
    for (double n : {2.0, 14.0, 61.0}) {
      const tatest::CallResult routed = tatest::call(name, b, {n}, 100, 0);
      const tatest::CallResult own = tatest::call(name, b, {n}, INT64_C(1) << 32, 0);
      ASSERT_EQ(routed.status, 0) << routed.error;
      ASSERT_EQ(own.status, 0) << own.error;
      EXPECT_TRUE(tatest::same_bits(routed.out[0], own.out[0])) << name << " " << n;
    }
  }
}

TEST(ChangeExports, DefaultLookbacks) {
  const std::pair<const char*, int32_t> want[] = {{"MOM", 10}, {"ROC", 10}, {"RSI", 14}, {"CMO", 14}, {"CMOU", 14},
                                                  {"CRSI", 101}, {"DOSC", 28}, {"ASI", 0}, {"SI", 1}, {"WAD", 0},
                                                  {"ERI", 12}, {"STOCHRSI", 20}};
  for (const auto& [name, lb] : want) {
    int32_t got = -1;
    EXPECT_EQ(kr_ta_lookback(kr_ta_find(name), nullptr, 0, &got), 0) << name;
    EXPECT_EQ(got, lb) << name;
  }
}

}  // namespace
