// Running a test body under every instruction-set build this machine has, and under the emulated
// 8-lane build, which runs the 8-lane kernels on any processor.
#pragma once

#include <korvane.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/cpu.h"
#include "runtime/kernel_set.h"

namespace krtest {

// The test-only emulated 8-lane build; it must give the bits of "avx512x8".
inline constexpr const char* kEmulated = "emu8x8";

// The kernel-set names this machine can run, scalar first, the emulated 8-lane build last.
inline std::vector<std::string> available_builds() {
  std::vector<std::string> v{"scalar"};
  if (kr::cpu_features().avx2) v.push_back("avx2x4");
  if (kr::cpu_features().avx512) v.push_back("avx512x8");
  v.push_back(kEmulated);
  return v;
}

// Makes build b current (the emulated one is published directly: no name selects it); true when
// it is current afterwards.
inline bool select_build(const std::string& b) {
  if (b == kEmulated) {
    kr::publish_cpu_path(&kr::kEmu8Set);
  } else {
    kr_set_cpu_path(b.c_str());
  }
  return std::strcmp(kr_cpu_path(), b.c_str()) == 0;
}

// Sets the CPU path to each available build in turn and calls body(name); restores "auto".
template <class F>
void for_each_build(F&& body) {
  for (const std::string& b : available_builds()) {
    if (!select_build(b)) continue;
    body(b);
  }
  kr_set_cpu_path("auto");
}

// The same over the builds the shared library carries (all but the emulated one), for tests
// that drive libkorvane.so too.
template <class F>
void for_each_shared_build(F&& body) {
  for_each_build([&](const std::string& b) {
    if (b != kEmulated) body(b);
  });
}

}  // namespace krtest
