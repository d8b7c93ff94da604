// The per-build chains of slot lists, filled by the groups' static registrars.
#include "ta/include/ta.h"

namespace kr::ta {

namespace {
// Zero-initialised before any dynamic initialiser runs, so registration order does not matter.
constinit TaSlotList* g_heads[kTaBuildCount] = {nullptr, nullptr, nullptr, nullptr};
}  // namespace

void ta_register_slots(TaSlotList* list) noexcept {
  if (list == nullptr || list->build < 0 || list->build >= kTaBuildCount) return;
  list->next = g_heads[list->build];
  g_heads[list->build] = list;
}

const TaSlotList* ta_slot_lists(int32_t build) noexcept {
  return build >= 0 && build < kTaBuildCount ? g_heads[build] : nullptr;
}

}  // namespace kr::ta
