// The emulated 8-lane set: only the tests select it, it routes every subsystem to its 8-lane
// kernels, and the shared library does not select it.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <korvane.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "calibration/heston.h"
#include "common/builds.h"
#include "greeks/bs_kernels.h"
#include "indicators/job.h"
#include "runtime/cpu.h"
#include "runtime/kernel_set.h"
#include "surrogate/surrogate.h"
#include "ta/include/ta.h"
#include "ta/registry/registry.h"

namespace {

std::string best() {
  const kr::CpuFeatures& f = kr::cpu_features();
  return f.avx512 ? "avx512x8" : f.avx2 ? "avx2x4" : "scalar";
}

}  // namespace

TEST(EmulatedSet, NoNameOrEnvironmentSelectsIt) {
  kr_set_cpu_path("scalar");
  EXPECT_EQ(kr_set_cpu_path(krtest::kEmulated), -2);
  EXPECT_STREQ(kr_cpu_path(), "scalar");
  EXPECT_EQ(kr::kernel_set_for(krtest::kEmulated), nullptr);
  setenv("KORVANE_CPU_PATH", krtest::kEmulated, 1);
  EXPECT_EQ(kr::resolve_cpu_path()->name, best());
  unsetenv("KORVANE_CPU_PATH");
  EXPECT_EQ(kr::best_kernel_set()->lanes, kr::cpu_features().avx512 ? 8 : kr::cpu_features().avx2 ? 4 : 1);
  kr_set_cpu_path("auto");
}

TEST(EmulatedSet, TheSharedLibraryRefusesIt) {
  void* lib = dlopen(KR_LIB_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr) << dlerror();
  auto set_path = reinterpret_cast<kr_status (*)(const char*)>(dlsym(lib, "kr_set_cpu_path"));
  auto path = reinterpret_cast<const char* (*)()>(dlsym(lib, "kr_cpu_path"));
  ASSERT_NE(set_path, nullptr);
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(set_path(krtest::kEmulated), -2);
  EXPECT_EQ(path(), best());
}

TEST(EmulatedSet, RoutesEverySubsystemToItsEightLanes) {
  ASSERT_TRUE(krtest::select_build(krtest::kEmulated));
  const kr::PricingKernelSet* set = kr::current_cpu_path();
  EXPECT_EQ(set, &kr::kEmu8Set);
  EXPECT_EQ(set->lanes, 8);
  for (kr::PricingKernelFn f : set->slot) EXPECT_NE(f, nullptr);
  // Every job kind, SMA and WMA included (which an AMD processor's AVX-512 path sends to 4 lanes).
  for (int32_t kind = 0; kind <= 60; ++kind) {
    const krind::IndicatorKernelSet* k = krind::select_kernel_set(kind);
    EXPECT_EQ(k, krind::indicator_kernels_emu8()) << kind;
  }
  const krind::IndicatorKernelSet* k = krind::indicator_kernels_emu8();
  EXPECT_EQ(k->lanes, 8);
  EXPECT_STREQ(k->name, krtest::kEmulated);
  EXPECT_NE(k->run_jobs, nullptr);
  EXPECT_NE(k->stream_new, nullptr);
  EXPECT_NE(k->quantize, nullptr);
  EXPECT_EQ(kr::emu8::bs_greeks_lanes(), 8);
  // A Heston context made now keeps the 8-lane kernels for all its evaluations.
  {
    const double T = 0.5, F = 100.0, D = 1.0, K = 95.0, p[5] = {0.04, 1.5, 0.04, 0.3, -0.7};
    const int32_t mat = 0, call = 1;
    kr::hctx* h = kr::heston_context_new(1, &T, &F, &D, nullptr, 1, &mat, &K, &call, nullptr, nullptr, p, 16);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->build, kr::HestonBuild::emu8);
    kr::hx_free(h);
  }
  EXPECT_NE(&kr::emu8::heston_kernel_setup, nullptr);
  EXPECT_NE(&kr::emu8::heston_kernel_price, nullptr);
  // The networks keep their own once-made choice (never the emulated kernel); the tests reach
  // the 8-lane network kernel through the set.
  EXPECT_NE(kr::net_kernel_for(set), nullptr);
  EXPECT_EQ(kr::net_kernel_for(set), &kr::emu8::net_kernel);
  EXPECT_EQ(kr::net_kernel_for(krtest::kEmulated), &kr::emu8::net_kernel);
  EXPECT_STRNE(kr::net_build_name(), krtest::kEmulated);
  // The technical-analysis registry has a build of its own for it: each build's slot list (of
  // ta_rows.cpp) lands in its own chain once, never twice in the scalar one.
  EXPECT_EQ(kr::ta::ta_current_build(), kr::ta::kTaBuildEmu8);
  EXPECT_STREQ(kr::ta::ta_current_registry()->build_name, krtest::kEmulated);
  for (int32_t b = 0; b < kr::ta::kTaBuildCount; ++b) {
    int lists = 0;
    for (const kr::ta::TaSlotList* l = kr::ta::ta_slot_lists(b); l; l = l->next)
      lists += l->count == 1 && std::strcmp(l->rows[0].name, "LANETEST_ROW") == 0;
    EXPECT_EQ(lists, 1) << b;
    EXPECT_EQ(kr::ta::ta_registry_problems(b), kr::ta::ta_registry_problems(kr::ta::kTaBuildScalar)) << b;
  }
  kr_set_cpu_path("auto");
}
