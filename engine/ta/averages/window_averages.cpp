// SMA, WMA, TRIMA and VWMA: exact integer window sums, each output rounded once.
#include "ta/averages/averages_entry.h"
#include "ta/averages/averages_wide.h"

namespace kr::ta::KR_NS {
namespace {

const TaSlotRow kSlots[] = {
    {"SMA", ta_with_wide(TaRecordSlots<PeriodEntry<SmaTickState>, 1>::slots(type_lookback<kMaSma>), ta_wide_slots<SmaWide>())},
    {"WMA", TaRecordSlots<PeriodEntry<WmaTickState>, 1>::slots(type_lookback<kMaWma>)},
    {"TRIMA", TaRecordSlots<PeriodEntry<TrimaTickState>, 1>::slots(type_lookback<kMaTrima>)},
    {"VWMA", TaRecordSlots<PeriodEntry<VwmaState>, 1>::slots(type_lookback<kMaSma>)},
};

}  // namespace
KR_TA_REGISTER_SLOTS(kSlots)
}  // namespace kr::ta::KR_NS
