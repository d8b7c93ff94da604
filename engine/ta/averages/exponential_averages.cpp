// EMA, T3 and the entries that are one MaState (RMA, DEMA, TEMA, ZLEMA, HMA, KAMA): DoubleDouble
// recurrences in ticks, turned into prices once per output.
#include "ta/averages/averages_entry.h"

namespace kr::ta::KR_NS {
namespace {

// T3 with its volume factor taken as the exact fraction of the parameter (0.7 enters as 7/10,
// not as the double 0.7).
struct T3Entry {
  T3TickState t;

  bool init(const TaParams* p, int64_t scale) noexcept {
    const int64_t num = p->numerator[1], den = p->denominator[1];
    const DoubleDouble a = den == 1 ? DoubleDouble{static_cast<double>(num), 0.0}
                                    : dd_quotient(static_cast<double>(num), DoubleDouble{static_cast<double>(den), 0.0});
    t3_init(&t.smoother, ta_param_int(p, 0), a);
    tick_scale_init(&t.scale, scale);
    return true;
  }
  void update(const TaBar& b, double* out) noexcept { out[0] = t3_tick_update(&t, b.x0); }
  template <class F>
  static void members(T3Entry&, const T3Entry&, F&&) {}
};

const TaSlotRow kSlots[] = {
    {"EMA", TaRecordSlots<PeriodEntry<EmaTickState>, 1>::slots(type_lookback<kMaEma>)},
    {"RMA", TaRecordSlots<ScaledEntry<kMaRma>, 1>::slots(type_lookback<kMaRma>)},
    {"DEMA", TaRecordSlots<ScaledEntry<kMaDema>, 1>::slots(type_lookback<kMaDema>)},
    {"TEMA", TaRecordSlots<ScaledEntry<kMaTema>, 1>::slots(type_lookback<kMaTema>)},
    {"T3", TaRecordSlots<T3Entry, 1>::slots(type_lookback<kMaT3>)},
    {"ZLEMA", TaRecordSlots<ScaledEntry<kMaZlema>, 1>::slots(type_lookback<kMaZlema>)},
    {"HMA", TaRecordSlots<ScaledEntry<kMaHma>, 1>::slots(type_lookback<kMaHma>)},
    {"KAMA", TaRecordSlots<ScaledEntry<kMaKama>, 1>::slots(type_lookback<kMaKama>)},
};

}  // namespace
KR_TA_REGISTER_SLOTS(kSlots)
}  // namespace kr::ta::KR_NS
