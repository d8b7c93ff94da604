// Stand-in slots for SMA and CORREL that write 42 on every bar, registered for every build,
// so that a test sees whether a call ran the route or the entry's slots.
#pragma once

#include "ta/include/ta.h"
#include "ta/registry/registry.h"

namespace standin {

inline int32_t lookback(const kr::ta::TaParams* p) noexcept { return kr::ta::ta_param_int(p, 0) - 1; }
inline kr::ta::TaState make(const kr::ta::TaParams*, int64_t) noexcept { return kr::ta::ta_pod_new<int>(); }
inline int32_t update(kr::ta::TaState, const kr::ta::TaBar*, double* out) noexcept {
  out[0] = 42;
  return 1;
}
inline bool batch(const kr::ta::TaColumns*, const kr::ta::TaParams*, int64_t, int64_t) noexcept { return false; }

inline constexpr kr::ta::TaSlots kSlots = {lookback, nullptr, make, update, kr::ta::ta_pod_free<int>,
                                           kr::ta::ta_pod_clone<int>, kr::ta::ta_pod_copy<int>, batch, nullptr};
inline const kr::ta::TaSlotRow kRows[] = {{"SMA", kSlots}, {"CORREL", kSlots}};
static kr::ta::TaSlotList kLists[kr::ta::kTaBuildCount];
// Registered during static initialisation of the one source of a program that includes this
// header (internal linkage: an unused inline variable would not be initialised).
static const bool kRegistered = [] {
  for (int32_t b = 0; b < kr::ta::kTaBuildCount; ++b) {
    kLists[b] = {kRows, 2, b, nullptr};
    kr::ta::ta_register_slots(&kLists[b]);
  }
  return true;
}();

// True when the stand-in is the entry's code in every build (another group's slots would replace it).
inline bool in_effect(const char* name = "SMA") {
  if (!kRegistered) return false;
  for (int32_t b = 0; b < kr::ta::kTaBuildCount; ++b) {
    const kr::ta::TaRegistry* r = kr::ta::ta_registry(b);
    bool found = false;
    for (int32_t i = 0; i < r->count; ++i)
      if (std::string(r->entries[i].name) == name) found = r->entries[i].slots.stream_update == update;
    if (!found) return false;
  }
  return true;
}

}  // namespace standin
