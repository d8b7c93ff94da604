// The surrogate exports through the shared library, as a user loads them, and the networks'
// build choice from the environment (checked in child processes, since it is made once).
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "common.h"
#include "runtime/cpu.h"
#include "surrogate/surrogate.h"

namespace {

// Resolves the exports from the built library by name and runs one load, info, price and free
// through them, then checks which build the networks pick for several environment settings. The
// model must be released before the library is closed, because the release function lives in it.
// The build choice is fixed once per process, so each setting gets a child process that runs the
// same test again and reports through its exit status.
TEST(SurrogateAbi, LoadPriceAndFreeThroughTheSharedLibrary) {
  void* lib = dlopen(KR_LIB_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto load = reinterpret_cast<kr_status (*)(const char*, kr_surrogate**)>(dlsym(lib, "kr_surrogate_load_file"));
  auto price = reinterpret_cast<kr_status (*)(const kr_surrogate*, int64_t, const double* const*, double*, double*)>(
      dlsym(lib, "kr_surrogate_price"));
  auto info = reinterpret_cast<kr_status (*)(const kr_surrogate*, int32_t*, int32_t*, int32_t*, char*)>(
      dlsym(lib, "kr_surrogate_info"));
  auto release = reinterpret_cast<void (*)(kr_surrogate*)>(dlsym(lib, "kr_surrogate_free"));
  auto last = reinterpret_cast<const char* (*)()>(dlsym(lib, "kr_last_error"));
  for (const char* s : {"kr_surrogate_load_mem", "kr_surrogate_error_bound", "kr_surrogate_grid", "kr_surrogate_vol_grid",
                        "kr_surrogate_curve", "kr_surrogate_iv"})
    EXPECT_NE(dlsym(lib, s), nullptr) << s;
  EXPECT_EQ(dlsym(lib, "_ZN2kr15parse_surrogateEPKhlPP12kr_surrogate"), nullptr);  // internals stay hidden
  ASSERT_TRUE(load && price && info && release && last);
  kr_surrogate* m = nullptr;
  ASSERT_EQ(load(krsur::fixture_path("zero2.krsur").c_str(), &m), 0) << last();
  int32_t kind = 0;
  EXPECT_EQ(info(m, &kind, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(kind, 2);
  const double x[6] = {1.0, 1.0, 0.2, 0.0, 0.0, 2.0};
  // Inputs are passed as one array per column; with a single option each column is one element, so
  // pointers into one row serve as the columns.
  const double* in[6] = {x, x + 1, x + 2, x + 3, x + 4, x + 5};
  double p = 0.0;
  EXPECT_EQ(price(m, 1, in, &p, nullptr), 0);
  EXPECT_NEAR(p, 0.07965567455405798, 2e-16);
  release(m);
  EXPECT_EQ(load(nullptr, &m), -2);
  EXPECT_STREQ(last(), "NULL argument");
  dlclose(lib);
}

TEST(SurrogateBuildChoice, FollowsKrCpuPathOnly) {
  // Set only in the commands built below, so a child checks its build and returns here instead of
  // starting children of its own.
  if (const char* want = std::getenv("KRSUR_EXPECT_BUILD")) {
    kr_set_cpu_path("scalar");  // the engine-wide path does not move the networks
    EXPECT_STREQ(kr::net_build_name(), want);
    return;
  }
  // A request the machine cannot meet falls back: avx2 without that feature expects scalar, while
  // avx512 without it expects the best build there is.
  const std::string best = kr::cpu_features().avx512 ? "avx512x8" : kr::cpu_features().avx2 ? "avx2x4" : "scalar";
  const std::string avx2 = kr::cpu_features().avx2 ? "avx2x4" : "scalar";
  const std::pair<std::string, std::string> cases[] = {{"KR_CPU_PATH=scalar", "scalar"},
                                                       {"KR_CPU_PATH=avx2", avx2},
                                                       {"KR_CPU_PATH=avx512", best},
                                                       {"KR_CPU_PATH=garbage", best},
                                                       {"KORVANE_CPU_PATH=scalar", best}};
  for (const auto& [env, want] : cases) {
    const std::string cmd = "env -u KR_CPU_PATH -u KORVANE_CPU_PATH " + env + " KRSUR_EXPECT_BUILD=" + want +
                            " /proc/" + std::to_string(getpid()) +
                            "/exe --gtest_filter=SurrogateBuildChoice.FollowsKrCpuPathOnly >/dev/null 2>&1";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << env;
  }
}

}  // namespace
