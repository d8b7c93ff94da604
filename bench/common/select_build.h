// The instruction-set build of a benchmark's build argument (0 scalar, 1 avx2x4, 2 avx512x8).
#pragma once

#include <benchmark/benchmark.h>
#include <korvane.h>

#include <cstdint>
#include <string>

namespace krbench {

inline constexpr const char* kBuilds[3] = {"scalar", "avx2x4", "avx512x8"};

// Selects build b as the CPU path; false (the benchmark skipped) where the machine lacks it.
inline bool use_build(benchmark::State& st, int b) {
  kr_set_cpu_path(kBuilds[b]);
  if (std::string(kr_cpu_path()) != kBuilds[b]) {
    st.SkipWithError("build not available on this machine");
    return false;
  }
  return true;
}

// "<build> 1 thread" or "<build> all threads" (threads 0).
inline std::string build_label(int b, int64_t threads) {
  return std::string(kBuilds[b]) + (threads == 1 ? " 1 thread" : " all threads");
}

}  // namespace krbench
