// Processor features, as the operating system lets them be used.
#pragma once

namespace kr {

struct CpuFeatures {
  bool avx2 = false;     // AVX2 and FMA, with the YMM state saved by the OS
  bool avx512 = false;   // AVX512F/DQ/VL/BW, with the opmask and ZMM state saved by the OS
  bool sha = false;      // SHA extensions with SSE4.1
  bool amd = false;      // vendor string "AuthenticAMD"
};

// Detected once (CPUID and XGETBV); never changes afterwards.
const CpuFeatures& cpu_features() noexcept;

// The processor's name: "model name" of /proc/cpuinfo, else the CPUID brand string, else "unknown".
const char* cpu_name() noexcept;

}  // namespace kr
