// MOM, ROC, ROCP, ROCR and ROCR100: the x0 tick against the tick n bars earlier, each value one
// exact integer quotient rounded once.
#include "runtime/simd.h"
#include "ta/include/ta_prefetch.h"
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

// The lanes of v holding a tick of magnitude 2^46 or more: compares only, no arithmetic on a
// tick not yet known to be in range.
KR_DD_INLINE kr::KR_NS::Md lanes_out_of_range(Vi v) {
  const Vi hi(kTaTickLimit - 1), lo(1 - kTaTickLimit);
  return (v > hi) | (lo > v);
}

// The values of kLanes bars straight from the tick column: MOM's tick difference over the scale
// is one division. For ROC both the numerator and the earlier tick are exact doubles, so their
// IEEE quotient is the correctly rounded one that exact_ratio_to_double gives (its sign flip for
// a negative tick changes no quotient, division being sign-symmetric); a zero numerator gives +0
// there, and here. No value is NaN: the ticks are finite and a zero earlier tick gives 0.
template <int32_t Mode>
KR_DD_INLINE Vd lag_vector(Vi xt, Vi pt, Vd s) {
  if constexpr (Mode < 0) {
    return to_double(xt - pt) / s;
  } else {
    const Vd zero(0.0), num = lag_numerator<Mode>(xt, pt), den = to_double(pt);
    return select((num == zero) | (den == zero), zero, num / den);
  }
}

template <int32_t Mode>
KR_DD_INLINE double lag_scalar(int64_t xt, int64_t pt, int64_t scale) {
  if constexpr (Mode < 0) return static_cast<double>(xt - pt) / static_cast<double>(scale);
  return roc_value(Mode, xt, pt);
}

// Bars [from, to) (from >= n) of a series straight from its tick column, with no ring: the
// values of the per-bar steps, kLanes bars per vector, the same in the vector and the scalar
// loop, so any split of a series into ranges gives the same bits.
// With Check, the ticks [from, to) are checked in the same pass, four vectors at a time before
// their arithmetic (false on one out of range; one test and branch for the four); the caller
// has checked the ticks before from. Bar t reads tick t and tick t - n < t, so both are checked
// by then: before from, in an earlier group, or in its own.
template <int32_t Mode, bool Check>
bool lag_range(const int64_t* x, double* o, int64_t n, int64_t scale, int64_t from, int64_t to) {
  constexpr int64_t kGroup = 4 * kLanes;
  // One series is two streams; asking for the lines 4 KB ahead keeps more of them in flight
  // than the hardware prefetchers do for a loop this short, and readies the output's lines.
  constexpr int64_t kAhead = 512;
  const Vd s(static_cast<double>(scale));
  int64_t t = from;
  for (; t + kGroup <= to; t += kGroup) {
    ta_prefetch_read(x + t + kAhead, kGroup * 8);
    ta_prefetch_write(o + t + kAhead, kGroup * 8);
    const Vi a = Vi::load(x + t), b = Vi::load(x + t + kLanes), c = Vi::load(x + t + 2 * kLanes),
             d = Vi::load(x + t + 3 * kLanes);
    if (Check && any(lanes_out_of_range(a) | lanes_out_of_range(b) | lanes_out_of_range(c) | lanes_out_of_range(d)))
      return false;
    lag_vector<Mode>(a, Vi::load(x + t - n), s).store(o + t);
    lag_vector<Mode>(b, Vi::load(x + t + kLanes - n), s).store(o + t + kLanes);
    lag_vector<Mode>(c, Vi::load(x + t + 2 * kLanes - n), s).store(o + t + 2 * kLanes);
    lag_vector<Mode>(d, Vi::load(x + t + 3 * kLanes - n), s).store(o + t + 3 * kLanes);
  }
  for (; t + kLanes <= to; t += kLanes) {
    const Vi xt = Vi::load(x + t);
    if (Check && any(lanes_out_of_range(xt))) return false;
    lag_vector<Mode>(xt, Vi::load(x + t - n), s).store(o + t);
  }
  if (Check && ta_ticks_out_of_range(x + t, to - t) != 0) return false;
  for (; t < to; ++t) o[t] = lag_scalar<Mode>(x[t], x[t - n], scale);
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
