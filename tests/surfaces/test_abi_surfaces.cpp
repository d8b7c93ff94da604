// The surface and scanner exports through the shared library, as a user loads them.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <korvane.h>

#include <cstddef>
#include <vector>

#include "surfaces/svi_cases.h"

// Callers allocate these structs themselves, so size and field offsets are part of the binary
// interface; a moved field stops the build here.
static_assert(sizeof(kr_svi_fit) == 64 && offsetof(kr_svi_fit, g_min) == 48 && offsetof(kr_svi_fit, status) == 60);
static_assert(sizeof(kr_ssvi_fit) == 40 && offsetof(kr_ssvi_fit, evaluations) == 32);

TEST(SurfacesAbi, ExportsThroughDlopen) {
  void* h = dlopen(KR_LIB_PATH, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr);
  for (const char* name : {"kr_surface_fit_svi", "kr_surface_fit_svi_batch", "kr_svi_iv", "kr_svi_calendar_violations",
                           "kr_ssvi_iv", "kr_surface_fit_ssvi", "kr_scanner_price", "kr_scanner_slices"})
    EXPECT_NE(dlsym(h, name), nullptr) << name;
  // The mangled string encodes the parameter types too, so it has to follow any change of that
  // signature.
  EXPECT_EQ(dlsym(h, "_ZN2kr7svi_fitElPKdS1_S1_P10kr_svi_fitd"), nullptr);  // internal names stay hidden
  // Taking the pointer types from the header keeps these calls in step with the declared
  // signatures.
  auto fit = reinterpret_cast<decltype(&kr_surface_fit_svi)>(dlsym(h, "kr_surface_fit_svi"));
  auto iv = reinterpret_cast<decltype(&kr_svi_iv)>(dlsym(h, "kr_svi_iv"));
  ASSERT_TRUE(fit && iv);
  const surftest::SviParams p{0.02, 0.1, -0.4, 0.05, 0.15};
  const std::vector<double> k = surftest::eleven_points(), vol = surftest::svi_vols(p, k, 0.5);
  kr_svi_fit f;
  // The volatilities lie exactly on a raw-SVI smile, for example about 0.275 at k = 0, so fitting
  // and evaluating at the same expiry must return them within 1e-7.
  ASSERT_EQ(fit(11, k.data(), vol.data(), nullptr, &f, 0.5), 0);
  EXPECT_EQ(f.status, 0);
  std::vector<double> back(11);
  ASSERT_EQ(iv(&f, 11, k.data(), back.data(), 0.5), 0);
  for (int i = 0; i < 11; ++i) EXPECT_NEAR(back[i], vol[i], 1e-7);
}
