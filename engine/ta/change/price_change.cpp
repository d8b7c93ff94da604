// MOM, ROC, ROCP, ROCR and ROCR100: the x0 tick against the tick n bars earlier, each value one
// exact integer quotient rounded once.
#include "ta/change/change_slots.h"

namespace kr::ta::KR_NS {
namespace {

// The last n + 1 ticks.
struct LagRing {
  TickBuffer values;
  int32_t capacity;  // n + 1
  int32_t head;      // the slot the next tick overwrites
  int64_t count;
  int32_t lag;  // n

  bool init(const TaParams* p) {
    lag = ta_param_int(p, 0);
    capacity = lag + 1;
    head = 0;
    count = 0;
    return tick_buffer_reset(&values, capacity);
  }
  // Stores x; true with *back = the tick n bars earlier once n + 1 ticks are in.
  KR_DD_INLINE bool push(int64_t x, int64_t* back) {
    const int32_t h = head;
    values.data[h] = x;
    head = h + 1 == capacity ? 0 : h + 1;
    count = count + 1;
    if (count < capacity) return false;
    *back = values.data[head];  // (h - n) mod (n + 1): the oldest tick
    return true;
  }
};

struct MomState {
  LagRing ring;
  TickScale ts;

  bool init(const TaParams* p, int64_t scale) {
    tick_scale_init(&ts, scale);
    return ring.init(p);
  }
  void step(int64_t x, double* out) {
    int64_t p = 0;
    out[0] = ring.push(x, &p) ? ta_tick_price(i128(x) - p, ts) : kNaN;
  }
  template <class F>
  static void members(MomState& a, const MomState& b, F&& f) {
    f(a.ring.values, b.ring.values);
  }
};

enum RocMode : int32_t { kRoc = 0, kRocp = 1, kRocr = 2, kRocr100 = 3 };

// A zero tick n bars back gives 0.
KR_DD_INLINE double roc_value(int32_t mode, int64_t x, int64_t p) {
  if (p == 0) return 0.0;
  i128 num = 0;
  switch (mode) {
    case kRoc: num = 100 * (i128(x) - p); break;
    case kRocp: num = i128(x) - p; break;
    case kRocr: num = x; break;
    default: num = 100 * i128(x); break;
  }
  return exact_ratio_to_double(num, p);
}

struct RocState {
  LagRing ring;
  int32_t mode;

  KR_DD_INLINE void roc_update(int64_t x, double* out) {
    int64_t p = 0;
    out[0] = ring.push(x, &p) ? roc_value(mode, x, p) : kNaN;
  }
  template <class F>
  static void members(RocState& a, const RocState& b, F&& f) {
    f(a.ring.values, b.ring.values);
  }
};

template <int32_t Mode>
struct RocEntry : RocState {
  bool init(const TaParams* p, int64_t) {
    mode = Mode;
    return ring.init(p);
  }
  void step(int64_t x, double* out) { roc_update(x, out); }
  template <class F>
  static void members(RocEntry& a, const RocEntry& b, F&& f) {
    RocState::members(a, b, f);
  }
};

int32_t change_lookback(const TaParams* p) noexcept { return ta_param_int(p, 0); }

// A whole series straight from its tick column, with no ring: the values of the per-bar steps
// (a tick difference is exact in int64 below 2^46 and over a scale below 2^53 one division).
template <int32_t Mode>
bool lag_batch(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar) noexcept {
  const int64_t* x = c->x0;
  double* o = c->out[0];
  if (x == nullptr || o == nullptr) return false;
  const int64_t n = ta_param_int(p, 0), warm = n < nbar ? n : nbar;
  for (int64_t t = 0; t < warm; ++t) o[t] = kNaN;
  if constexpr (Mode < 0) {
    const double s = static_cast<double>(scale);
    for (int64_t t = warm; t < nbar; ++t) o[t] = static_cast<double>(x[t] - x[t - n]) / s;
  } else {
    for (int64_t t = warm; t < nbar; ++t) o[t] = roc_value(Mode, x[t], x[t - n]);
  }
  return true;
}

template <class S, int32_t Mode>
constexpr TaSlots lag_slots() {
  TaSlots s = ChangeX0Slots<S, 1>::slots(change_lookback);
  s.batch = lag_batch<Mode>;
  return s;
}

const TaSlotRow kSlots[] = {
    {"MOM", lag_slots<MomState, -1>()},
    {"ROC", lag_slots<RocEntry<kRoc>, kRoc>()},
    {"ROCP", lag_slots<RocEntry<kRocp>, kRocp>()},
    {"ROCR", lag_slots<RocEntry<kRocr>, kRocr>()},
    {"ROCR100", lag_slots<RocEntry<kRocr100>, kRocr100>()},
};

}  // namespace
KR_TA_REGISTER_SLOTS(kSlots)
}  // namespace kr::ta::KR_NS
