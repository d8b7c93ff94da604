// RSI, CMO and CMOU: upward against downward changes of the x0 ticks. RSI and CMO smooth them
// Wilder's way in DoubleDouble; CMOU keeps exact window sums.
#include "ta/change/change_slots.h"
#include "ta/change/gain_loss.h"
#include "ta/change/gain_loss_wide.h"

namespace kr::ta::KR_NS {
namespace {

template <double (*Ratio)(const RsiState&)>
struct GainLossEntry {
  RsiState s;

  bool init(const TaParams* p, int64_t) {
    rsi_state_init(&s, ta_param_int(p, 0));
    return true;
  }
  void step(int64_t x, double* out) {
    // The averages are advanced before the zero test, so a flat bar still moves them.
    out[0] = gain_loss_update(&s, static_cast<double>(x)) ? Ratio(s) : kNaN;
  }
  KR_CHANGE_NO_MEMBERS(GainLossEntry)
};

double rsi_out(const RsiState& s) { return rsi_ratio(s); }
double cmo_out(const RsiState& s) { return cmo_ratio(s); }

// A ring of int64 changes whose sum is held in 128 bits: n changes below 2^47 each can pass 2^63.
struct WideSumRing {
  TickBuffer slots;
  int32_t capacity;
  int32_t head;
  int64_t count;
  i128 sum;

  bool init(int32_t n) {
    capacity = n < 1 ? 1 : n;
    head = 0;
    count = 0;
    sum = 0;
    return tick_buffer_reset(&slots, capacity);
  }
  KR_DD_INLINE void push(int64_t v) {
    const int64_t old = slots.data[head];
    slots.data[head] = v;
    head = head + 1 == capacity ? 0 : head + 1;
    sum = count < capacity ? sum + v : sum + (i128(v) - old);
    count = count + 1;
  }
};

struct CmouState {
  WideSumRing ups;
  WideSumRing downs;  // stored positive
  int64_t prev;
  int64_t bars;

  bool init(const TaParams* p, int64_t) {
    const int32_t n = ta_param_int(p, 0);
    prev = 0;
    bars = 0;
    const bool a = ups.init(n);
    const bool b = downs.init(n);
    return a && b;
  }
  void step(int64_t t, double* out) {
    out[0] = kNaN;
    const int64_t k = bars;
    bars = k + 1;
    if (k > 0) {
      const int64_t up = t > prev ? t - prev : 0;
      const int64_t down = prev > t ? prev - t : 0;
      ups.push(up);
      downs.push(down);
      if (ups.count >= ups.capacity) {
        const i128 u = ups.sum, d = downs.sum;
        out[0] = u + d == 0 ? 0.0 : exact_ratio_to_double(100 * (u - d), u + d);
      }
    }
    prev = t;
  }
  template <class F>
  static void members(CmouState& a, const CmouState& b, F&& f) {
    f(a.ups.slots, b.ups.slots);
    f(a.downs.slots, b.downs.slots);
  }
};

int32_t period_lookback(const TaParams* p) noexcept { return ta_param_int(p, 0); }

const TaSlotRow kSlots[] = {
    {"RSI", ta_with_wide(ChangeX0Slots<GainLossEntry<rsi_out>, 1>::slots(period_lookback), ta_wide_slots<RsiWide>())},
    {"CMO", ChangeX0Slots<GainLossEntry<cmo_out>, 1>::slots(period_lookback)},
    {"CMOU", ChangeX0Slots<CmouState, 1>::slots(period_lookback)},
};

}  // namespace
KR_TA_REGISTER_SLOTS(kSlots)
}  // namespace kr::ta::KR_NS
