// A slot list registered with KR_TA_REGISTER_SLOTS lands in its build's chain; a row that names
// no entry is reported.
#include <gtest/gtest.h>

#include <string>

#include "ta/include/ta.h"
#include "ta/registry/registry.h"

namespace {
int32_t zero_lookback(const kr::ta::TaParams*) noexcept { return 0; }
const kr::ta::TaSlotRow kRows[] = {{"NO_SUCH_ENTRY", {zero_lookback, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr}}};
}  // namespace
KR_TA_REGISTER_SLOTS(kRows)

TEST(TaSlotLists, UnknownRowIsReported) {
  bool seen = false;
  for (const kr::ta::TaSlotList* l = kr::ta::ta_slot_lists(kr::ta::kTaBuildScalar); l; l = l->next)
    if (l->rows == kRows) seen = true;
  EXPECT_TRUE(seen);
  bool reported = false;
  for (const std::string& p : kr::ta::ta_registry_problems(kr::ta::kTaBuildScalar))
    if (p == "slots for no entry: NO_SUCH_ENTRY") reported = true;
  EXPECT_TRUE(reported);
}
