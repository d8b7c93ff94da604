// VIDYA (an exponential average whose factor is scaled by the absolute Chande momentum of the
// changes over a second window) and MCGD (the McGinley dynamic).
#include "ta/cores/ma_cores.h"
#include "ta/include/ta_record.h"

namespace kr::ta::KR_NS {

namespace {

KR_DD_INLINE DoubleDouble tick_dd(int64_t v) { return {static_cast<double>(v), 0.0}; }

// The core's VIDYA state with the entry's two periods: the smoothing factor from timeperiod, the
// momentum window from cmoperiod.
struct VidyaEntry {
  VidyaState v;
  TickScale scale;

  bool init(const TaParams* p, int64_t sc) noexcept {
    const int32_t cmo = ta_param_int(p, 1);
    v.cmo_length = cmo;
    v.alpha = dd_quotient(2.0, DoubleDouble{static_cast<double>(ta_param_int(p, 0)) + 1.0, 0.0});
    tick_scale_init(&scale, sc);
    return dd_sum_ring_init(&v.up, cmo) && dd_sum_ring_init(&v.down, cmo);
  }
  void update(const TaBar& b, double* out) noexcept {
    DoubleDouble r;
    out[0] = vidya_update(&v, &r, tick_dd(b.x0)) ? ta_dd_price(r, scale) : kNaN;
  }
  template <class F>
  static void members(VidyaEntry& a, const VidyaEntry& b, F&& f) {
    f(a.v.up.slots, b.v.up.slots);
    f(a.v.down.slots, b.v.down.slots);
  }
};

struct McgdEntry {
  DoubleDouble md;  // ticks
  int32_t period;
  int64_t bars;  // since the start or the last restart
  TickScale scale;

  bool init(const TaParams* p, int64_t sc) noexcept {
    period = ta_param_int(p, 0);
    tick_scale_init(&scale, sc);
    return true;
  }
  void update(const TaBar& b, double* out) noexcept {
    // The step divides by (price / average)^4: a zero price has no step, and a zero average
    // none after it. Such a bar gives NaN and the next non-zero price starts over.
    if (b.x0 == 0) {
      bars = 0;
      out[0] = kNaN;
      return;
    }
    const DoubleDouble p = tick_dd(b.x0);
    if (bars == 0) {
      md = p;
    } else {
      const DoubleDouble r = dd_quotient(p.hi, md);
      const DoubleDouble q = dd_mul(dd_mul(r, r), dd_mul(r, r));
      const DoubleDouble k = dd_mul_d(q, static_cast<double>(period));
      md = dd_add(md, dd_div(dd_sub(p, md), k));
    }
    bars = bars + 1;
    out[0] = ta_dd_price(md, scale);
  }
  template <class F>
  static void members(McgdEntry&, const McgdEntry&, F&&) {}
};

int32_t vidya_lookback(const TaParams* p) noexcept { return ta_param_int(p, 1); }
int32_t mcgd_lookback(const TaParams* p) noexcept {
  const int32_t n = ta_param_int(p, 0);
  return n < 1 ? 0 : n - 1;
}

const TaSlotRow kSlots[] = {
    {"VIDYA", TaRecordSlots<VidyaEntry, 1>::slots(vidya_lookback)},
    {"MCGD", TaRecordSlots<McgdEntry, 1>::slots(mcgd_lookback)},
};

}  // namespace

KR_TA_REGISTER_SLOTS(kSlots)

}  // namespace kr::ta::KR_NS
