// BBANDS: a middle band (the exact window mean, or a moving average of the prices) and bands at
// multiples of the population deviation of the window, from exact integer window moments held
// as offsets from the first tick.
#include "ta/channels/channels.h"

namespace kr::ta::KR_NS {
namespace {

constexpr i128 kExact53 = (i128(1) << 53) - 1;

struct BbandsState {
  TickBuffer ring;  // the window's offsets
  int32_t capacity;
  int32_t head;
  int64_t pushed;
  int64_t anchor;
  // 128 bits: 65536 or more offsets near 2^47 pass the int64 range.
  i128 offset_sum;
  i128 offset_square_sum;
  int32_t period;
  uint8_t anchored;
  MaState middle;
  DoubleDouble nbdevup, nbdevdn;
  int32_t divisor;
  TickScale scale;
  int32_t matype;
  DoubleDouble inverse_scale_period;
  uint8_t inverse_scale_period_ready;

  bool init(const TaParams* p, int64_t s) {
    period = ta_param_int(p, 0);
    capacity = period < 1 ? 1 : period;
    divisor = period;
    matype = period == 1 ? 0 : ta_param_int(p, 3);
    nbdevup = channels_param_dd(p, 1);
    nbdevdn = channels_param_dd(p, 2);
    tick_scale_init(&scale, s);
    middle = MaState{kMaIdentity, 0, 0, 0, nullptr};
    if (matype != 0 && !ma_init(&middle, matype, period)) return false;
    return tick_buffer_reset(&ring, capacity);
  }

  // n^2 times the population variance in ticks squared; n times the square sum may pass 2^127
  // and is formed modulo 2^128, which still gives the difference exactly.
  i128 deviation_numerator() const {
    const u128 a = static_cast<u128>(i128(period)) * static_cast<u128>(offset_square_sum);
    return static_cast<i128>(a - static_cast<u128>(offset_sum) * static_cast<u128>(offset_sum));
  }

  void update(const TaBar& bar, double* out) {
    const int64_t x = bar.x0;
    int64_t d = 0;
    if (!anchored) {
      anchor = x;
      anchored = 1;
    } else {
      d = x - anchor;
    }
    const int64_t evicted = ring.data[head];
    ring.data[head] = d;
    head = head + 1 == capacity ? 0 : head + 1;
    offset_sum += d;
    offset_square_sum += i128(d) * d;
    if (pushed >= capacity) {
      offset_sum -= evicted;
      offset_square_sum -= i128(evicted) * evicted;
    }
    pushed += 1;
    out[0] = out[1] = out[2] = kNaN;
    const bool full = pushed >= period;
    DoubleDouble M;
    const i128 Q = deviation_numerator();
    if (matype != 0) {
      DoubleDouble m;
      if (!ma_update(&middle, &m, channels_tick(x)) || !full) return;
      out[1] = ta_dd_price(m, scale);
      M = m;
    } else {
      if (!full) return;
      const i128 S = offset_sum + i128(period) * anchor;
      const double sn = static_cast<double>(scale.scale) * static_cast<double>(period);
      if (S >= -kExact53 && S <= kExact53 && Q <= kExact53 && sn < 0x1p53) {
        if (!inverse_scale_period_ready) {
          inverse_scale_period = dd_quotient(1.0, DoubleDouble{sn, 0.0});
          inverse_scale_period_ready = 1;
        }
        const double sd = static_cast<double>(static_cast<int64_t>(S));
        out[1] = sd / sn;
        const double qd = static_cast<double>(static_cast<int64_t>(Q));
        const double h = std::sqrt(qd);
        const DoubleDouble r = h > 0.0 ? ddc::fast_two_sum(h, std::fma(-h, h, qd) / (2.0 * h)) : DoubleDouble{0.0, 0.0};
        const auto band = [&](DoubleDouble mult) {
          const DoubleDouble w = dd_mul(mult, r);
          const DoubleDouble t = ddc::two_sum(sd, w.hi);
          const DoubleDouble v = dd_mul(ddc::fast_two_sum(t.hi, t.lo + w.lo), inverse_scale_period);
          return v.hi + v.lo;
        };
        out[0] = band(nbdevup);
        out[2] = band(dd_neg(nbdevdn));
        return;
      }
      M = dd_div_d(dd_from_int128(S), static_cast<double>(period));
      const i128 den = i128(period) * scale.scale;
      out[1] = den == 0 ? kNaN : exact_ratio_to_double(S, den);
    }
    DoubleDouble sigma = dd_div_d(dd_sqrt(dd_from_int128(Q)), static_cast<double>(divisor));
    if (scale.scale != 1) {
      M = dd_mul(M, scale.inverse);
      sigma = dd_mul(sigma, scale.inverse);
    }
    const DoubleDouble up = dd_add(M, dd_mul(nbdevup, sigma));
    const DoubleDouble dn = dd_sub(M, dd_mul(nbdevdn, sigma));
    out[0] = up.hi + up.lo;
    out[2] = dn.hi + dn.lo;
  }

  template <class F>
  static void members(BbandsState& a, const BbandsState& b, F&& f) {
    f(a.ring, b.ring);
    f(a.middle, b.middle);
  }
};

const TaSlotRow kSlots[] = {
    {"BBANDS", TaRecordSlots<BbandsState, 3>::slots(bands_lookback)},
};

}  // namespace
KR_TA_REGISTER_SLOTS(kSlots)
}  // namespace kr::ta::KR_NS
