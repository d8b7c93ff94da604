// AVGPRICE, MEDPRICE, TYPPRICE, WCLPRICE: one bar's prices summed exactly, divided once.
#include "ta/include/ta.h"

namespace kr::ta::KR_NS {

namespace {

// Turns one bar into one price by adding integer ticks and dividing once by the number of weights
// times the scale. The Kind is a template argument, so the stream step and the batch share
// average_price, and their sole state is a TickScale: no bar depends on an earlier one.
enum Kind { kAvg, kMed, kTyp, kWcl };

template <Kind K>
KR_DD_INLINE double average_price(const TaBar* b, const TickScale& ts) {
  // A zero scale would make every divisor below zero.
  if (ts.scale == 0) return kNaN;
  // Widened first, so the additions and the scaled divisors are done in 128 bits.
  const i128 h = b->high, l = b->low, c = b->close;
  switch (K) {
    case kAvg: return exact_ratio_to_double(i128(b->open) + h + l + c, i128(4) * ts.scale);
    case kMed: return exact_ratio_to_double(h + l, i128(2) * ts.scale);
    case kTyp: return exact_ratio_to_double(h + l + c, i128(3) * ts.scale);
    // kWcl counts the close twice: 12, 8 and 11 at scale 1 give 42 / 4 = 10.5.
    default: return exact_ratio_to_double(h + l + 2 * c, i128(4) * ts.scale);
  }
}

int32_t zero_lookback(const TaParams*) noexcept { return 0; }

template <Kind K>
int32_t avg_update(TaState st, const TaBar* bar, double* out) noexcept {
  out[0] = average_price<K>(bar, *static_cast<const TickScale*>(st));
  return 1;
}

template <Kind K>
bool avg_batch(const TaColumns* c, const TaParams*, int64_t scale, int64_t nbar) noexcept {
  TickScale ts;
  tick_scale_init(&ts, scale);
  ta_run_bars(&ts, c, nbar, 1, [](TickScale* s, const TaBar* b, double* v) { v[0] = average_price<K>(b, *s); });
  return true;
}

template <Kind K>
constexpr TaSlots avg_slots() {
  return {zero_lookback,        nullptr, ta_tick_scale_new, avg_update<K>, ta_pod_free<TickScale>, ta_pod_clone<TickScale>,
          ta_pod_copy<TickScale>, avg_batch<K>, nullptr};
}

const TaSlotRow kSlots[] = {
    {"AVGPRICE", avg_slots<kAvg>()},
    {"MEDPRICE", avg_slots<kMed>()},
    {"TYPPRICE", avg_slots<kTyp>()},
    {"WCLPRICE", avg_slots<kWcl>()},
};

}  // namespace

KR_TA_REGISTER_SLOTS(kSlots)

}  // namespace kr::ta::KR_NS
