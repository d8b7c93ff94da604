// SAR and SAREXT: the parabolic stop-and-reverse level as an exact fraction of 128-bit integers
// in ticks while it stays under a guard (a DoubleDouble after that until the next reset to a bar
// value), with the acceleration factors as integers over their common denominator.
#include "ta/channels/sar_state.h"

namespace kr::ta::KR_NS {
namespace {
int32_t sar_lookback(const TaParams*) noexcept { return 1; }

#define KR_SAR_WHY(name) name " does not fit the exact arithmetic: with the common denominator it passes 2^63"
const char* sar_check_params(const TaParams* p) noexcept {
  static const char* const kWhy[2] = {KR_SAR_WHY("acceleration"), KR_SAR_WHY("maximum")};
  int64_t D, f[2];
  const int k = sar_factors(p, kSarParams, 2, &D, f);
  return k < 0 ? nullptr : kWhy[k];
}

const char* sarext_check_params(const TaParams* p) noexcept {
  static const char* const kWhy[6] = {KR_SAR_WHY("accelerationinitlong"),  KR_SAR_WHY("accelerationlong"),
                                      KR_SAR_WHY("accelerationmaxlong"),   KR_SAR_WHY("accelerationinitshort"),
                                      KR_SAR_WHY("accelerationshort"),     KR_SAR_WHY("accelerationmaxshort")};
  int64_t D, f[6];
  const int k = sar_factors(p, kSarextParams, 6, &D, f);
  return k < 0 ? nullptr : kWhy[k];
}
#undef KR_SAR_WHY

// A whole series straight from the high and low columns into the per-bar step.
template <class S>
bool sar_batch(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar) noexcept {
  const int64_t *h = c->high, *l = c->low;
  double* o = c->out[0];
  if (h == nullptr || l == nullptr || o == nullptr) return TaRecordSlots<S, 1>::batch(c, p, scale, nbar);
  S s;
  std::memset(static_cast<void*>(&s), 0, sizeof s);
  if (!s.init(p, scale)) return false;
  for (int64_t t = 0; t < nbar; ++t) s.advance_bar(h[t], l[t], o + t);
  ta_zero_further_outputs(c, 1, nbar);
  return true;
}

const TaSlotRow kSlots[] = {
    {"SAR", ta_with_batch(TaRecordSlots<SarRecord, 1>::slots(sar_lookback, sar_check_params), sar_batch<SarRecord>)},
    {"SAREXT",
     ta_with_batch(TaRecordSlots<SarextRecord, 1>::slots(sar_lookback, sarext_check_params), sar_batch<SarextRecord>)},
};

}  // namespace
KR_TA_REGISTER_SLOTS(kSlots)
}  // namespace kr::ta::KR_NS
