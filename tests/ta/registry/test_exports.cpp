// The exports as a host program sees them: every kr_ta_ function is found in the shared
// library, and a call through the loaded library works.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <korvane.h>

namespace {

TEST(TaExports, VisibleInTheSharedLibrary) {
  void* lib = dlopen(KR_LIB_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  for (const char* name : {"kr_ta_count", "kr_ta_info", "kr_ta_param", "kr_ta_output", "kr_ta_find", "kr_ta_lookback",
                           "kr_ta_call", "kr_ta_stream_create", "kr_ta_stream_update", "kr_ta_stream_peek",
                           "kr_ta_stream_clone", "kr_ta_stream_nout", "kr_ta_stream_free"})
    EXPECT_NE(dlsym(lib, name), nullptr) << name;
  EXPECT_EQ(dlsym(lib, "_ZN2kr2ta11ta_registryEi"), nullptr) << "internal names stay hidden";
  auto find = reinterpret_cast<int32_t (*)(const char*)>(dlsym(lib, "kr_ta_find"));
  auto call = reinterpret_cast<kr_status (*)(int32_t, const IndicatorShape*, const TaInputs*, const double*, int32_t,
                                             double* const*)>(dlsym(lib, "kr_ta_call"));
  ASSERT_TRUE(find && call);
  const int64_t x[4] = {1, 2, 3, 4};
  double out[4];
  double* outs[1] = {out};
  TaInputs in{};
  in.close = x;
  const IndicatorShape sh{1, 4, 1, 0};
  const double p = 3;
  ASSERT_EQ(call(find("sum"), &sh, &in, &p, 1, outs), 0);
  EXPECT_EQ(out[2], 6);
  EXPECT_EQ(out[3], 9);
  dlclose(lib);
}

}  // namespace
