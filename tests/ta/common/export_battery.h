// One entry through the exports: kr_ta_call with one and four threads equals the stream fed bar
// by bar (with a peek before every bar and a clone taken half way) in every build, every NaN
// canonical, and every build gives the first build's bits.
#pragma once

#include <gtest/gtest.h>
#include <korvane.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/builds.h"
#include "ta/registry/ta_helpers.h"

namespace tatest {

// A suite built with TA_TEST_NO_ROUTES sets KR_TA_NO_ROUTES before its first call, so that the
// routed entries run on their own slots for the whole process.
#ifdef TA_TEST_NO_ROUTES
[[maybe_unused]] static const bool kNoRoutes = [] { return setenv("KR_TA_NO_ROUTES", "1", 1) == 0; }();
#endif

// An entry and its parameters (none: the defaults).
struct ExportCase {
  const char* name;
  std::vector<double> params;
};

// The outputs of a stream over every series, out[k][series * nbar + bar].
inline std::vector<std::vector<double>> streamed(const char* name, const std::vector<double>& params, const Bars& b,
                                                 int64_t scale) {
  const int32_t id = kr_ta_find(name);
  const int32_t k = noutputs(id);
  std::vector<std::vector<double>> out(k, std::vector<double>(b.nsym * b.nbar));
  TaStream* s = nullptr;
  EXPECT_EQ(kr_ta_stream_create(id, b.nsym, scale, params.empty() ? nullptr : params.data(),
                                static_cast<int32_t>(params.size()), &s),
            0)
      << kr_last_error();
  if (s == nullptr) return out;
  TaStream* clone = nullptr;
  std::vector<double> o(k * b.nsym), p(k * b.nsym), q(k * b.nsym);
  BarSlice sl;
  for (int64_t t = 0; t < b.nbar; ++t) {
    if (t == b.nbar / 2) {
      EXPECT_EQ(kr_ta_stream_clone(s, &clone), 0);
    }
    slice(b, t, &sl);
    EXPECT_EQ(kr_ta_stream_peek(s, &sl.in, p.data()), 0);
    EXPECT_EQ(kr_ta_stream_update(s, &sl.in, o.data()), 0);
    EXPECT_TRUE(same_bits(p, o)) << "peek at " << t;
    if (clone != nullptr) {
      EXPECT_EQ(kr_ta_stream_update(clone, &sl.in, q.data()), 0);
      EXPECT_TRUE(same_bits(q, o)) << "clone at " << t;
    }
    for (int32_t j = 0; j < k; ++j)
      for (int64_t i = 0; i < b.nsym; ++i) out[j][i * b.nbar + t] = o[j * b.nsym + i];
  }
  kr_ta_stream_free(clone);
  kr_ta_stream_free(s);
  return out;
}

// Call = stream, one thread = four, canonical NaN, every build alike (the builds of the shared
// library, or all of them with the emulated 8-lane one when `emulated` is set).
inline void expect_call_equals_stream(const char* name, const std::vector<double>& params, const Bars& b,
                                      int64_t scale, bool emulated = false) {
  SCOPED_TRACE(name);
  std::vector<std::vector<double>> first;
  auto body = [&](const std::string& build) {
    SCOPED_TRACE(build);
    const CallResult one = call(name, b, params, scale, 1);
    ASSERT_EQ(one.status, 0) << one.error;
    const CallResult many = call(name, b, params, scale, 4);
    ASSERT_EQ(many.status, 0) << many.error;
    const auto st = streamed(name, params, b, scale);
    for (size_t j = 0; j < one.out.size(); ++j) {
      EXPECT_TRUE(same_bits(one.out[j], many.out[j]));
      EXPECT_TRUE(same_bits(one.out[j], st[j]));
      EXPECT_TRUE(nans_canonical(one.out[j]));
      if (!first.empty()) {
        EXPECT_TRUE(same_bits(one.out[j], first[j]));
      }
    }
    if (first.empty()) first = one.out;
  };
  if (emulated)
    krtest::for_each_build(body);
  else
    krtest::for_each_shared_build(body);
}

}  // namespace tatest
