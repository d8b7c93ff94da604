// Running a test body under every instruction-set build this machine has.
#pragma once

#include <korvane.h>

#include <cstring>
#include <string>
#include <vector>

#include "runtime/cpu.h"

namespace krtest {

// The kernel-set names this machine can run, scalar first.
inline std::vector<std::string> available_builds() {
  std::vector<std::string> v{"scalar"};
  if (kr::cpu_features().avx2) v.push_back("avx2x4");
  if (kr::cpu_features().avx512) v.push_back("avx512x8");
  return v;
}

// Sets the CPU path to each available build in turn and calls body(name); restores "auto".
template <class F>
void for_each_build(F&& body) {
  for (const std::string& b : available_builds()) {
    kr_set_cpu_path(b.c_str());
    if (std::strcmp(kr_cpu_path(), b.c_str()) != 0) continue;
    body(b);
  }
  kr_set_cpu_path("auto");
}

}  // namespace krtest
