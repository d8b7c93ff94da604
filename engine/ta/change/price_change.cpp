// MOM, ROC, ROCP, ROCR and ROCR100: the x0 tick against the tick n bars earlier, each value one
// exact integer quotient rounded once.
#include "runtime/simd.h"
#include "ta/change/change_slots.h"

namespace kr::ta::KR_NS {
namespace {

using kr::KR_NS::kLanes;
using kr::KR_NS::Vd;
using kr::KR_NS::Vi;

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

// The numerator of a bar as a double, exact: |x|, |p| < 2^46 (the frame's tick check), so the
// tick difference in int64 is below 2^47 and to_double takes it exactly, and 100 times it is
// 4 x (25 x difference), an integer below 2^52 times a power of two.
template <int32_t Mode>
KR_DD_INLINE Vd lag_numerator(Vi x, Vi p) {
  if constexpr (Mode == kRoc) return Vd(100.0) * to_double(x - p);
  if constexpr (Mode == kRocp) return to_double(x - p);
  if constexpr (Mode == kRocr) return to_double(x);
  return Vd(100.0) * to_double(x);
}

// True when one of the kLanes ticks of v has a magnitude of 2^46 or more: compares only, no
// arithmetic on a tick not yet known to be in range.
KR_DD_INLINE bool lanes_out_of_range(Vi v) {
  const Vi hi(kTaTickLimit - 1), lo(1 - kTaTickLimit);
  return any((v > hi) | (lo > v));
}

// Bars [from, to) (from >= n) of a series straight from its tick column, with no ring, kLanes
// bars per vector: the values of the per-bar steps. MOM's tick difference over the scale is one
// division. For ROC both the numerator and the earlier tick are exact doubles, so their IEEE
// quotient is the correctly rounded one that exact_ratio_to_double gives (its sign flip for a
// negative tick changes no quotient, division being sign-symmetric); a zero numerator gives +0
// there, and here. Each bar's value is the same in the vector and the scalar loop, so any split
// of a series into ranges gives the same bits. No value is NaN: the ticks are finite and a zero
// earlier tick gives 0.
// With Check, the ticks [from, to) are checked in the same pass, each vector before its
// arithmetic (false on one out of range); the caller has checked the ticks before from. Bar t
// reads tick t and tick t - n < t, so both are checked by then: before from, in an earlier
// vector, or in its own.
template <int32_t Mode, bool Check>
bool lag_range(const int64_t* x, double* o, int64_t n, int64_t scale, int64_t from, int64_t to) {
  int64_t t = from;
  if constexpr (Mode < 0) {
    const Vd s(static_cast<double>(scale));
    for (; t + kLanes <= to; t += kLanes) {
      const Vi xt = Vi::load(x + t);
      if (Check && lanes_out_of_range(xt)) return false;
      (to_double(xt - Vi::load(x + t - n)) / s).store(o + t);
    }
    if (Check && ta_ticks_out_of_range(x + t, to - t) != 0) return false;
    for (; t < to; ++t) o[t] = static_cast<double>(x[t] - x[t - n]) / static_cast<double>(scale);
  } else {
    const Vd zero(0.0);
    for (; t + kLanes <= to; t += kLanes) {
      const Vi xt = Vi::load(x + t);
      if (Check && lanes_out_of_range(xt)) return false;
      const Vi pt = Vi::load(x + t - n);
      const Vd num = lag_numerator<Mode>(xt, pt), den = to_double(pt);
      select((num == zero) | (den == zero), zero, num / den).store(o + t);
    }
    if (Check && ta_ticks_out_of_range(x + t, to - t) != 0) return false;
    for (; t < to; ++t) o[t] = roc_value(Mode, x[t], x[t - n]);
  }
  return true;
}

template <int32_t Mode>
bool lag_batch(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar) noexcept {
  const int64_t* x = c->x0;
  double* o = c->out[0];
  if (x == nullptr || o == nullptr) return false;
  const int64_t n = ta_param_int(p, 0), warm = n < nbar ? n : nbar;
  for (int64_t t = 0; t < warm; ++t) o[t] = kNaN;
  lag_range<Mode, false>(x, o, n, scale, warm, nbar);
  return true;
}

// lag_batch finished: its warm-up is the frame's (the lookback n, at most nbar) and its only
// NaNs are kNaN. With check_ticks, the warm-up's ticks are checked first and the others in the
// pass that reads them.
template <int32_t Mode>
int32_t lag_final(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar, int64_t warm,
                  bool check_ticks) noexcept {
  const int64_t* x = c->x0;
  double* o = c->out[0];
  if (x == nullptr || o == nullptr) return kTaFinalDeclined;
  const int64_t n = ta_param_int(p, 0);
  for (int64_t t = 0; t < warm; ++t) o[t] = kNaN;
  if (!check_ticks) {
    lag_range<Mode, false>(x, o, n, scale, warm, nbar);
    return kTaFinalDone;
  }
  if (ta_ticks_out_of_range(x, warm) != 0 || !lag_range<Mode, true>(x, o, n, scale, warm, nbar))
    return kTaFinalBadTick;
  return kTaFinalDone;
}

template <class S, int32_t Mode>
constexpr TaSlots lag_slots() {
  TaSlots s = ChangeX0Slots<S, 1>::slots(change_lookback);
  s.batch = lag_batch<Mode>;
  s.batch_final = lag_final<Mode>;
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
