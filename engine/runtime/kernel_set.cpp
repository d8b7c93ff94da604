/*
 * Keeps one record of kernel pointers per instruction-set build and an atomic pointer to the
 * record in use. A name or the processor's features pick a record, publish_cpu_path() stores it,
 * and current_cpu_path() loads it, resolving first if nothing has been stored.
 */
#include "runtime/kernel_set.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "runtime/cpu.h"

namespace kr {

// The order must match PricingSlot, whose values are the indices into slot[]. A weak kernel that
// is not linked has a null address, and so its slot is null.
#define KR_PRICING_SLOTS(ns)                                                                  \
  {                                                                                           \
    &ns::iv_european, &ns::iv_american_tree, &ns::price_american_tree, &ns::iv_american_alo, \
        &ns::price_greeks_american_alo, &ns::price_american_alo                               \
  }

const PricingKernelSet kScalarSet{"scalar", 1, KR_PRICING_SLOTS(scalar)};
const PricingKernelSet kAvx2Set{"avx2x4", 4, KR_PRICING_SLOTS(avx2)};
const PricingKernelSet kAvx512Set{"avx512x8", 8, KR_PRICING_SLOTS(avx512)};
const PricingKernelSet kEmu8Set{"emu8x8", 8, KR_PRICING_SLOTS(emu8)};

namespace {
// Null until the first resolve or publish.
std::atomic<const PricingKernelSet*> g_current{nullptr};
}

const PricingKernelSet* best_kernel_set() noexcept {
  const CpuFeatures& f = cpu_features();
  if (f.avx512) return &kAvx512Set;
  if (f.avx2) return &kAvx2Set;
  return &kScalarSet;
}

// On a processor with AVX2 but no AVX-512, "avx512" gives kAvx2Set. Null is kept for unknown
// names, "emu8x8" among them.
const PricingKernelSet* kernel_set_for(const char* name) noexcept {
  if (name == nullptr) return nullptr;
  const CpuFeatures& f = cpu_features();
  if (std::strcmp(name, "scalar") == 0) return &kScalarSet;
  if (std::strcmp(name, "avx2") == 0 || std::strcmp(name, "avx2x4") == 0) {
    return f.avx2 ? &kAvx2Set : &kScalarSet;
  }
  if (std::strcmp(name, "avx512") == 0 || std::strcmp(name, "avx512x8") == 0) {
    return best_kernel_set();
  }
  if (std::strcmp(name, "auto") == 0) return best_kernel_set();
  return nullptr;
}

void publish_cpu_path(const PricingKernelSet* set) noexcept {
  g_current.store(set, std::memory_order_release);
}

const PricingKernelSet* resolve_cpu_path() noexcept {
  // An unset variable gives a null name and an unknown value a null set; both end at
  // best_kernel_set(), with no error reported.
  const PricingKernelSet* set = kernel_set_for(std::getenv("KORVANE_CPU_PATH"));
  if (set == nullptr) set = best_kernel_set();
  publish_cpu_path(set);
  return set;
}

const PricingKernelSet* current_cpu_path() noexcept {
  const PricingKernelSet* set = g_current.load(std::memory_order_acquire);
  return set ? set : resolve_cpu_path();
}

}  // namespace kr
