/*
 * Works out which instruction sets may be used and what the processor is called, each once, and
 * serves both from function-local statics. A vector set counts only when CPUID reports it and XCR0
 * shows that the operating system saves its registers. The name comes from /proc/cpuinfo, or from
 * the CPUID brand leaves when no model name line is there.
 */
#include "runtime/cpu.h"

#include <cpuid.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace kr {
namespace {

// XGETBV raises an invalid-opcode fault unless the system has enabled XSAVE, so detect() calls
// this only when the OSXSAVE bit is set.
uint64_t read_xcr0() noexcept {
  uint32_t lo, hi;
  __asm__ volatile("xgetbv" : "=a"(lo), "=d"(hi) : "c"(0));
  return (static_cast<uint64_t>(hi) << 32) | lo;
}

CpuFeatures detect() noexcept {
  CpuFeatures f;
  unsigned a, b, c, d;
  if (!__get_cpuid(0, &a, &b, &c, &d)) return f;
  const unsigned max_leaf = a;
  char vendor[13];
  // CPUID leaf 0 spells the vendor in EBX, EDX, ECX order, hence d before c. Leaf 1 below
  // overwrites these registers.
  std::memcpy(vendor + 0, &b, 4);
  std::memcpy(vendor + 4, &d, 4);
  std::memcpy(vendor + 8, &c, 4);
  vendor[12] = 0;
  f.amd = std::strcmp(vendor, "AuthenticAMD") == 0;

  __get_cpuid(1, &a, &b, &c, &d);
  const bool fma = (c >> 12) & 1, sse41 = (c >> 19) & 1, osxsave = (c >> 27) & 1, avx = (c >> 28) & 1;
  uint64_t xcr0 = osxsave ? read_xcr0() : 0;
  const bool ymm_saved = (xcr0 & 0x6) == 0x6;
  const bool zmm_saved = ymm_saved && (xcr0 & 0xe0) == 0xe0;

  // Stays 0 when leaf 7 does not exist, so AVX2, SHA and AVX-512 then read as absent.
  unsigned b7 = 0;
  if (max_leaf >= 7) {
    __cpuid_count(7, 0, a, b7, c, d);
  }
  const bool avx2 = (b7 >> 5) & 1, sha = (b7 >> 29) & 1;
  const bool f512 = (b7 >> 16) & 1, dq = (b7 >> 17) & 1, bw = (b7 >> 30) & 1, vl = (b7 >> 31) & 1;
  f.avx2 = avx && avx2 && fma && ymm_saved;
  f.avx512 = f.avx2 && f512 && dq && bw && vl && zmm_saved;
  f.sha = sha && sse41;
  return f;
}

std::string detect_name() {
  if (FILE* fp = std::fopen("/proc/cpuinfo", "r")) {
    char line[512];
    while (std::fgets(line, sizeof line, fp)) {
      if (std::strncmp(line, "model name", 10) == 0) {
        const char* colon = std::strchr(line, ':');
        if (colon) {
          std::string s(colon + 1);
          while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.erase(s.begin());
          while (!s.empty() && (s.back() == '\n' || s.back() == ' ' || s.back() == '\r')) s.pop_back();
          std::fclose(fp);
          if (!s.empty()) return s;
          return "unknown";
        }
      }
    }
    std::fclose(fp);
  }
  unsigned regs[12];
  unsigned a, b, c, d;
  if (__get_cpuid(0x80000000u, &a, &b, &c, &d) && a >= 0x80000004u) {
    // Three leaves of four 4-byte registers give the 48 bytes of the brand string.
    for (unsigned i = 0; i < 3; ++i) __get_cpuid(0x80000002u + i, &regs[4 * i], &regs[4 * i + 1], &regs[4 * i + 2], &regs[4 * i + 3]);
    char brand[49];
    std::memcpy(brand, regs, 48);
    brand[48] = 0;
    std::string s(brand);
    while (!s.empty() && s.front() == ' ') s.erase(s.begin());
    while (!s.empty() && (s.back() == ' ' || s.back() == 0)) s.pop_back();
    if (!s.empty()) return s;
  }
  return "unknown";
}

}  // namespace

const CpuFeatures& cpu_features() noexcept {
  static const CpuFeatures f = detect();
  return f;
}

const char* cpu_name() noexcept {
  // Never freed, so the returned pointer stays valid even while static destructors run.
  static const std::string* name = new std::string(detect_name());
  return name->c_str();
}

}  // namespace kr
