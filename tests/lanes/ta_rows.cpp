// One technical-analysis slot list per build, registered the way the groups' kernel sources
// register theirs, so the test sees which chain each build's list lands in.
#include "ta/include/ta.h"

namespace kr::ta::KR_NS {
namespace {
const TaSlotRow kLaneRows[] = {{"LANETEST_ROW", {}}};
}  // namespace
KR_TA_REGISTER_SLOTS(kLaneRows)
}  // namespace kr::ta::KR_NS
