// The CPU-path kernel record of the pricing kernels and its selection.
#pragma once

#include <cstdint>

namespace kr {

// Works on the items [start, start + count) of its context; may run concurrently with calls on
// disjoint ranges of the same context.
using PricingKernelFn = void (*)(void* ctx, int64_t start, int64_t count);

enum PricingSlot : int {
  kSlotIvEuropean = 0,            // context ivctx
  kSlotIvAmericanTree = 1,        // context treectx
  kSlotPriceAmericanTree = 2,     // context treectx
  kSlotIvAmericanAlo = 3,         // context aloctx
  kSlotPriceGreeksAmericanAlo = 4,
  kSlotPriceAmericanAlo = 5,
};

struct PricingKernelSet {
  const char* name;   // "scalar", "avx2x4", "avx512x8"
  int64_t lanes;      // 1, 4, 8
  PricingKernelFn slot[6];
};

extern const PricingKernelSet kScalarSet;
extern const PricingKernelSet kAvx2Set;
extern const PricingKernelSet kAvx512Set;
// The test-only emulated 8-lane build ("emu8x8"): never chosen by the processor, a name or
// KORVANE_CPU_PATH; the tests publish it themselves. Its kernels are linked into the internal
// library only, so in the shared library its slots are null.
extern const PricingKernelSet kEmu8Set;

// The current set, resolved on first use; never null. Read it once per export call and use
// that one set throughout the call.
const PricingKernelSet* current_cpu_path() noexcept;

// Chooses the set from KORVANE_CPU_PATH and the processor, publishes it and returns it.
const PricingKernelSet* resolve_cpu_path() noexcept;

// The set for a name ("scalar", "avx2"/"avx2x4", "avx512"/"avx512x8"; a build the processor
// cannot run falls back to the best lower one), or null for an unknown name.
const PricingKernelSet* kernel_set_for(const char* name) noexcept;

// The best set the processor runs.
const PricingKernelSet* best_kernel_set() noexcept;

// Publishes a set as current.
void publish_cpu_path(const PricingKernelSet* set) noexcept;

}  // namespace kr

// Each build's kernels are defined by their subsystems inside kr::scalar, kr::avx2 and kr::avx512
// (and kr::emu8) under these names; a slot whose subsystem is not linked stays null.
#define KR_DECLARE_PRICING_KERNELS(ns)                                          \
  namespace kr::ns {                                                           \
  [[gnu::weak, gnu::visibility("hidden")]] void iv_european(void* ctx, int64_t start, int64_t count);                \
  [[gnu::weak, gnu::visibility("hidden")]] void iv_american_tree(void* ctx, int64_t start, int64_t count);           \
  [[gnu::weak, gnu::visibility("hidden")]] void price_american_tree(void* ctx, int64_t start, int64_t count);        \
  [[gnu::weak, gnu::visibility("hidden")]] void iv_american_alo(void* ctx, int64_t start, int64_t count);            \
  [[gnu::weak, gnu::visibility("hidden")]] void price_greeks_american_alo(void* ctx, int64_t start, int64_t count);  \
  [[gnu::weak, gnu::visibility("hidden")]] void price_american_alo(void* ctx, int64_t start, int64_t count);         \
  }
KR_DECLARE_PRICING_KERNELS(scalar)
KR_DECLARE_PRICING_KERNELS(avx2)
KR_DECLARE_PRICING_KERNELS(avx512)
KR_DECLARE_PRICING_KERNELS(emu8)

// For declarations of emu8 symbols in code that the shared library carries too (which has no
// emu8 objects): weak, so that library links and the references there stay null.
#define KR_EMU8_WEAK [[gnu::weak, gnu::visibility("hidden")]]
