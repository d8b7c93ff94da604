/*
 * Checks how a kernel set is chosen, by an explicit name or by KORVANE_CPU_PATH, and which name is
 * then reported. Expected names come from the detected CPU features, so they adapt to the machine
 * running the tests. The environment is process-wide, so the tests that set the variable unset it
 * before they end.
 */
#include <gtest/gtest.h>
#include <korvane.h>

#include <cstdlib>
#include <string>

#include "runtime/cpu.h"
#include "runtime/kernel_set.h"

namespace {
std::string best() {
  const auto& f = kr::cpu_features();
  return f.avx512 ? "avx512x8" : f.avx2 ? "avx2x4" : "scalar";
}
}  // namespace

TEST(CpuPath, SetByNameAndReResolve) {
  const auto& f = kr::cpu_features();
  EXPECT_EQ(kr_set_cpu_path("scalar"), 0);
  EXPECT_STREQ(kr_cpu_path(), "scalar");
  EXPECT_EQ(kr_set_cpu_path("avx2"), 0);
  EXPECT_STREQ(kr_cpu_path(), f.avx2 ? "avx2x4" : "scalar");
  // A known name the CPU lacks still returns 0 and falls back: on a machine with AVX2 but no
  // AVX-512 this request ends at avx2x4.
  EXPECT_EQ(kr_set_cpu_path("avx512"), 0);
  EXPECT_EQ(kr_cpu_path(), best());
  EXPECT_EQ(kr_set_cpu_path("avx2x4"), 0);
  EXPECT_STREQ(kr_cpu_path(), f.avx2 ? "avx2x4" : "scalar");

  // A rejected name leaves the path from the previous call in place.
  EXPECT_EQ(kr_set_cpu_path("sse9"), -2);
  EXPECT_STREQ(kr_last_error(), "cpu_path: unknown name");
  EXPECT_STREQ(kr_cpu_path(), f.avx2 ? "avx2x4" : "scalar");

  setenv("KORVANE_CPU_PATH", "scalar", 1);
  // A null name defers to the variable, and this success also clears the error text left by sse9.
  EXPECT_EQ(kr_set_cpu_path(nullptr), 0);
  EXPECT_STREQ(kr_cpu_path(), "scalar");
  EXPECT_STREQ(kr_last_error(), "");
  setenv("KORVANE_CPU_PATH", "auto", 1);
  EXPECT_EQ(kr_set_cpu_path("auto"), 0);
  EXPECT_EQ(kr_cpu_path(), best());
  unsetenv("KORVANE_CPU_PATH");
}

TEST(CpuPath, EnvironmentValues) {
  const auto& f = kr::cpu_features();
  struct Case {
    const char* value;
    std::string expect;
  } cases[] = {
      {"scalar", "scalar"}, {"avx2", f.avx2 ? "avx2x4" : "scalar"}, {"avx512", best()},
      {"auto", best()},     {"", best()},                           {"garbage", best()},
  };
  // An empty or unknown variable selects the best set, whereas an unknown argument to
  // kr_set_cpu_path is rejected with -2.
  for (const auto& c : cases) {
    setenv("KORVANE_CPU_PATH", c.value, 1);
    EXPECT_EQ(kr::resolve_cpu_path()->name, c.expect) << "KORVANE_CPU_PATH=" << c.value;
    EXPECT_EQ(kr_cpu_path(), c.expect);
  }
  unsetenv("KORVANE_CPU_PATH");
  EXPECT_EQ(kr::resolve_cpu_path()->name, best());
}

TEST(CpuPath, SetsHaveTheirLaneCounts) {
  EXPECT_STREQ(kr::kScalarSet.name, "scalar");
  EXPECT_EQ(kr::kScalarSet.lanes, 1);
  EXPECT_STREQ(kr::kAvx2Set.name, "avx2x4");
  EXPECT_EQ(kr::kAvx2Set.lanes, 4);
  EXPECT_STREQ(kr::kAvx512Set.name, "avx512x8");
  EXPECT_EQ(kr::kAvx512Set.lanes, 8);
}

TEST(Runtime, VersionAndAbi) {
  EXPECT_STREQ(kr_version(), KR_VERSION_STRING);
  EXPECT_EQ(kr_abi_version(), 1);
  EXPECT_STREQ(kr_cuda_device(), "none");
}
