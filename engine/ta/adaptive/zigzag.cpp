// ZIGZAG: the extreme of the current swing in the bar highs and lows, reversed when the price
// retraces by the sensitivity (a percentage), with the swing's direction and the extreme's bar.
#include "ta/include/ta_record.h"

namespace kr::ta::KR_NS {

namespace {

struct ZigzagEntry {
  int64_t extreme;      // ticks
  int64_t extreme_bar;  // 0-based bar of the extreme
  int64_t bars;
  int64_t sens_num;  // sensitivity = sens_num / sens_den percent
  int64_t sens_den;
  int32_t trend;  // +1 rising (highest high), -1 falling (lowest low)
  int32_t min_length;
  TickScale scale;

  bool init(const TaParams* p, int64_t sc) noexcept {
    sens_num = p->numerator[0];
    sens_den = p->denominator[0] < 1 ? 1 : p->denominator[0];
    trend = -1;
    min_length = ta_param_int(p, 1);
    tick_scale_init(&scale, sc);
    return true;
  }

  void update(const TaBar& b, double* out) noexcept {
    const int64_t t = bars;
    const int64_t h = b.high, l = b.low;
    if (t == 0) {
      extreme = l;
      extreme_bar = 0;
      trend = -1;
    } else {
      // Thresholds at (1 -+ s/100) times the extreme's magnitude away from it, compared as exact
      // 128-bit products: scaled by 100 d, E -+ n |E| / (100 d). On the magnitude, so that a
      // negative extreme does not put the threshold on the wrong side of itself.
      const i128 d100 = static_cast<i128>(sens_den) * 100;
      const i128 e = extreme;
      const i128 margin = static_cast<i128>(sens_num) * (e < 0 ? -e : e);
      const bool old_enough = t - extreme_bar >= min_length;
      if (trend > 0) {
        if (old_enough && d100 * l <= d100 * e - margin) {
          trend = -1, extreme = l, extreme_bar = t;
        } else if (h >= extreme) {
          extreme = h, extreme_bar = t;
        }
      } else {
        if (old_enough && d100 * h >= d100 * e + margin) {
          trend = 1, extreme = h, extreme_bar = t;
        } else if (l <= extreme) {
          extreme = l, extreme_bar = t;
        }
      }
    }
    bars = t + 1;
    if (t < min_length) {
      out[0] = kNaN, out[1] = 0.0, out[2] = 0.0;
      return;
    }
    out[0] = ta_tick_price(extreme, scale);
    out[1] = static_cast<double>(trend);
    out[2] = static_cast<double>(extreme_bar);
  }
  template <class F>
  static void members(ZigzagEntry&, const ZigzagEntry&, F&&) {}
};

int32_t zigzag_lookback(const TaParams* p) noexcept {
  const int32_t m = ta_param_int(p, 1);
  return m < 1 ? 1 : m;
}

const TaSlotRow kSlots[] = {
    {"ZIGZAG", TaRecordSlots<ZigzagEntry, 3>::slots(zigzag_lookback)},
};

}  // namespace

KR_TA_REGISTER_SLOTS(kSlots)

}  // namespace kr::ta::KR_NS
