// CTI and FOSC: the correlation of the last n values with time, and by how many percent a value
// misses the least-squares forecast made for it at the previous bar. Exact 128-bit sums; exact
// quotients where the guards prove the products fit, DoubleDouble otherwise.
#include "ta/momentum/regression.h"

#include <bit>
#include <cstring>

#include "indicators/dd.h"
#include "runtime/simd.h"

namespace kr::ta::KR_NS {
namespace {

constexpr i128 kTwo100 = i128(1) << 100;
constexpr i128 kTwo120 = i128(1) << 120;

struct FoscState {
  RegressionWindow window;
  i128 forecast_num;
  i128 forecast_den;
  uint8_t has_forecast;
  uint8_t exact_forecast;
  // The window's sums at the forecast: the DoubleDouble forecast is formed from them only when
  // the exact fraction cannot answer.
  i128 forecast_sum_y, forecast_sum_xy;
  int32_t forecast_index;
  // Fixed per series: the window's position sums and the bound on the slope's numerator, and
  // whether every guard below holds for every window of ticks (see init).
  i128 sx, dx, num_limit;
  uint8_t guards_hold;

  static int32_t lookback(const TaParams* p, int) { return ta_param_int(p, 0); }
  bool init(const TaParams* p, int64_t, int) {
    forecast_index = ta_param_int(p, 0);
    const bool ok = regression_init(&window, ta_param_int(p, 0));
    const int64_t n = window.period;
    sx = position_sum(n);
    dx = position_spread(n);
    num_limit = kTwo120 / (sx + i128(n) * forecast_index + 1);
    // With |tick| < 2^46: |sum_y| < n 2^46; |num| = |sum (n k - sx) y_k| < n^3 2^44 (the weights'
    // magnitudes sum to at most n^3 / 4); the forecast's numerator is below n dx 2^46 +
    // n^5 2^44 and x den below n dx 2^46. Where these bounds pass the guards, as they do up to
    // windows of about 2900, the guards cannot fail and are not evaluated.
    guards_hold = 0;
    if (n >= 2 && n <= 8192) {
      const i128 k46 = i128(1) << 46, k44 = i128(1) << 44, n3 = i128(n) * n * n, n5 = n3 * n * n;
      guards_hold = (dx + 1) * (i128(n) * k46) <= kTwo120 && n3 * k44 <= num_limit &&
                    (i128(n) * dx + 1) * k46 <= kTwo100 && 2 * i128(n) * dx * k46 + n5 * k44 < kTwo120;
    }
    return ok;
  }
  double percent_miss(int64_t x) const {
    if (x == 0) return 0.0;
    if (exact_forecast != 0 && (guards_hold != 0 || below_quotient(forecast_den, kTwo100, abs128(x) + 1))) {
      const i128 prod = i128(x) * forecast_den;
      const i128 miss = prod - forecast_num;
      // 100 (P - num) must itself fit; past that the DoubleDouble form answers.
      if (guards_hold != 0 || abs128(miss) < (i128(1) << 120)) return exact_ratio_to_double(miss * 100, prod);
    }
    const DoubleDouble forecast =
        linreg_value_of(window.period, forecast_sum_y, forecast_sum_xy, forecast_index, sx, dx);
    const DoubleDouble xd{static_cast<double>(x), 0.0};
    const DoubleDouble v = dd_div_d(dd_mul_d(dd_sub(xd, forecast), 100.0), xd.hi);
    return v.hi + v.lo;
  }
  void update(const TaBar& bar, double* out) {
    const int64_t x = bar.x0;
    out[0] = has_forecast != 0 ? percent_miss(x) : kNaN;
    regression_push(&window, x);
    has_forecast = window.count >= window.length ? 1 : 0;
    if (has_forecast == 0) return;
    const int64_t n = window.period, t = forecast_index;
    const i128 num = i128(n) * window.sum_xy - sx * window.sum_y;
    if (guards_hold != 0 || (below_quotient(dx, kTwo120, abs128(window.sum_y) + 1) && abs128(num) < num_limit)) {
      // mean + slope (t - mean position), as one fraction.
      forecast_num = window.sum_y * dx + (i128(n) * t - sx) * num;
      forecast_den = i128(n) * dx;
      exact_forecast = 1;
    } else {
      forecast_num = 0;
      forecast_den = 1;
      exact_forecast = 0;
    }
    forecast_sum_y = window.sum_y;
    forecast_sum_xy = window.sum_xy;
  }
  template <class F>
  static void members(FoscState& a, const FoscState& b, F f) { f(a.window.ring, b.window.ring); }
};

// sqrt(c^2 / d) rounded to nearest for whole numbers 1 <= c, d < 2^53, or false where the
// caller takes sqrt_ratio_to_double (both give the correctly rounded root). x = c / sqrt(d) and
// f = RN(c / RN(sqrt(d))) within 2^-51 x; c^2 - f^2 d is P - G + (p - g) - H - k with every
// product split exactly by an fma (P - G exact: G is within a factor 2 of P), so R below is
// within 2^-99 c^2 of it and delta = R / (2 f d) within 2^-98 x of x - f. M + L = f + delta
// exactly; where |L| is below the half gap h to M's neighbour on L's side less 2^-40 h (far
// above 2^-98 x), M is the double nearest x.
KR_DD_INLINE bool root_of_square_ratio(double c, double d, double* out) {
  const double f = c / std::sqrt(d);
  const double P = c * c, p = std::fma(c, c, -P);
  const double F = f * f, phi = std::fma(f, f, -F);
  const double G = F * d, g = std::fma(F, d, -G);
  const double H = phi * d, k = std::fma(phi, d, -H);
  const double R = ((P - G) + (p - g)) - (H + k);
  const DoubleDouble ml = ddc::fast_two_sum(f, R / (2.0 * f * d));
  const uint64_t bits = std::bit_cast<uint64_t>(ml.hi);
  const double ulp = std::bit_cast<double>((bits & UINT64_C(0x7ff0000000000000)) - (UINT64_C(52) << 52));
  const bool power = (bits & UINT64_C(0x000fffffffffffff)) == 0;
  const double h = ml.lo < 0.0 && power ? ulp * 0.25 : ulp * 0.5;
  if (!(std::fabs(ml.lo) < h * (1.0 - 0x1p-40))) return false;
  *out = ml.hi;
  return true;
}

// root_of_square_ratio lane by lane (the same operations); *hard where a lane declines.
KR_DD_INLINE kr::KR_NS::Vd root_of_square_ratio_lanes(kr::KR_NS::Vd c, kr::KR_NS::Vd d, kr::KR_NS::Md* hard) {
  using kr::KR_NS::Vd;
  using kr::KR_NS::Vi;
  const Vd f = c / sqrt(d);
  const Vd P = c * c, p = fma(c, c, -P);
  const Vd F = f * f, phi = fma(f, f, -F);
  const Vd G = F * d, g = fma(F, d, -G);
  const Vd H = phi * d, k = fma(phi, d, -H);
  const Vd R = ((P - G) + (p - g)) - (H + k);
  const krind::KR_NS::DoubleDoubleT<Vd> ml = krind::KR_NS::fast_two_sum(f, R / (Vd(2.0) * f * d));
  const Vi bits = as_int(ml.hi);
  const Vd ulp = as_double((bits & Vi(INT64_C(0x7ff0000000000000))) - Vi(INT64_C(52) << 52));
  const auto power = (bits & Vi(INT64_C(0x000fffffffffffff))) == Vi(0);
  const Vd h = select((ml.lo < Vd(0.0)) & power, ulp * Vd(0.25), ulp * Vd(0.5));
  *hard = ~(abs(ml.lo) < h * Vd(1.0 - 0x1p-40));
  return ml.hi;
}

struct CtiState {
  TickBuffer ring;
  int32_t length;
  int32_t head;
  int64_t count;
  int64_t anchor;
  i128 sum_y;
  i128 sum_yy;
  i128 sum_xy;
  int32_t period;
  uint8_t anchored;
  i128 den_x;
  i128 sum_x;      // position_sum(period)
  i128 var_limit;  // 2^126 / den_x, for den_x > 0

  static int32_t lookback(const TaParams* p, int) { return ta_param_int(p, 0) - 1; }
  bool init(const TaParams* p, int64_t, int) {
    period = ta_param_int(p, 0);
    length = period < 1 ? 1 : period;
    den_x = position_spread(period);
    sum_x = position_sum(period);
    var_limit = den_x > 0 ? (i128(1) << 126) / den_x : 0;
    ring = TickBuffer{nullptr, 0};
    return tick_buffer_reset(&ring, length);
  }
  // The window's sums after x; false while the window fills.
  KR_DD_INLINE bool push(int64_t x) {
    if (anchored == 0) anchor = x, anchored = 1;
    const int64_t y = x - anchor;
    const int64_t k = count;
    if (k < length) {
      sum_xy += i128(k) * y;
      sum_y += y;
      sum_yy += i128(y) * y;
    } else {
      const int64_t v = ring.data[head];
      sum_xy = sum_xy - (sum_y - v) + i128(period - 1) * y;
      sum_y = sum_y + y - v;
      sum_yy = sum_yy + i128(y) * y - i128(v) * v;
    }
    ring.data[head] = y;
    head = head + 1 == length ? 0 : head + 1;
    count = k + 1;
    return count >= length;
  }
  // The value of a full window into *out, or false with the correlation's magnitude left as the
  // root of c^2 / d (1 <= c < 2^62, 1 <= d) and its sign in *negative.
  KR_DD_INLINE bool settle(double* out, i128* c, i128* d, bool* negative) const {
    // n sum_yy passes 2^127 only for windows near 10^5 of anchored values near 2^47: such a
    // variance has no exact 128-bit value, and NaN says so rather than a wrapped one.
    i128 n_yy, sy2, var_y;
    if (__builtin_mul_overflow(i128(period), sum_yy, &n_yy) || __builtin_mul_overflow(sum_y, sum_y, &sy2) ||
        __builtin_sub_overflow(n_yy, sy2, &var_y)) {
      *out = kNaN;
      return true;
    }
    if (var_y <= 0 || den_x <= 0) {
      *out = 0.0;
      return true;
    }
    const i128 cov = i128(period) * sum_xy - sum_x * sum_y;
    if (abs128(cov) < (i128(1) << 62) && var_y < var_limit) {
      if (cov == 0) {
        *out = 0.0;
        return true;
      }
      *c = cov < 0 ? -cov : cov;
      *d = den_x * var_y;
      *negative = cov < 0;
      return false;
    }
    const DoubleDouble v =
        dd_div(dd_from_int128(cov), dd_sqrt(dd_mul(dd_from_int128(var_y), dd_from_int128(den_x))));
    *out = v.hi + v.lo;
    return true;
  }
  // True where the root is taken from doubles (root_of_square_ratio and its lanes).
  static bool double_root(i128 c, i128 d) {
#if defined(__FMA__)
    return c < (i128(1) << 53) && d < (i128(1) << 53);
#else
    // Without fused multiply-adds in hardware, their calls cost more than the root saves.
    return false;
#endif
  }
  static double root(i128 c, i128 d) {
    double r;
    if (!double_root(c, d) ||
        !root_of_square_ratio(static_cast<double>(static_cast<int64_t>(c)), static_cast<double>(static_cast<int64_t>(d)), &r))
      r = sqrt_ratio_to_double(c * c, d);
    return r;
  }
  void update(const TaBar& bar, double* out) {
    if (!push(bar.x0)) {
      out[0] = kNaN;
      return;
    }
    i128 c, d;
    bool negative;
    if (settle(out, &c, &d, &negative)) return;
    const double r = root(c, d);
    out[0] = negative ? -r : r;
  }
  template <class F>
  static void members(CtiState& a, const CtiState& b, F f) { f(a.ring, b.ring); }
};

// CTI over the column: the record's sums and decisions bar by bar, and the roots taken from
// doubles a vector of bars at a time once a block has collected them (the lanes' hard cases and
// the rest by the record's root).
bool cti_batch(const TaColumns* cols, const TaParams* p, int64_t scale, int64_t nbar) noexcept {
  using Frame = TaRecordSlots<CtiState, 1, 0>;
  const int64_t* x = cols->x0;
  double* o = cols->out[0];
  if (x == nullptr || o == nullptr) return Frame::batch(cols, p, scale, nbar);
  CtiState s;
  std::memset(static_cast<void*>(&s), 0, sizeof(s));
  if (!s.init(p, scale, 0)) {
    Frame::release(&s);
    return false;
  }
  using kr::KR_NS::Vd;
  constexpr int L = kr::KR_NS::kLanes;
  constexpr int64_t kBlock = 256;
  alignas(64) double cs[kBlock], ds[kBlock];
  int64_t at[kBlock];
  bool negative[kBlock];
  for (int64_t b = 0; b < nbar; b += kBlock) {
    const int64_t m = nbar - b < kBlock ? nbar - b : kBlock;
    int64_t k = 0;
    for (int64_t t = b; t < b + m; ++t) {
      if (!s.push(x[t])) {
        o[t] = kNaN;
        continue;
      }
      i128 c, d;
      if (s.settle(o + t, &c, &d, &negative[k])) continue;
      if (!CtiState::double_root(c, d)) {
        const double r = sqrt_ratio_to_double(c * c, d);
        o[t] = negative[k] ? -r : r;
        continue;
      }
      cs[k] = static_cast<double>(static_cast<int64_t>(c));
      ds[k] = static_cast<double>(static_cast<int64_t>(d));
      at[k++] = t;
    }
    for (int64_t j = 0; j < k; j += L) {
      alignas(64) double r[L];
      if (j + L <= k) {
        kr::KR_NS::Md hard;
        root_of_square_ratio_lanes(Vd::load(cs + j), Vd::load(ds + j), &hard).store(r);
        const unsigned h = bits(hard);
        for (int i = 0; i < L; ++i)
          if ((h >> i & 1u) != 0) r[i] = CtiState::root(static_cast<i128>(cs[j + i]), static_cast<i128>(ds[j + i]));
      } else {
        for (int64_t i = 0; j + i < k; ++i)
          r[i] = CtiState::root(static_cast<i128>(cs[j + i]), static_cast<i128>(ds[j + i]));
      }
      for (int64_t i = 0; i < L && j + i < k; ++i) o[at[j + i]] = negative[j + i] ? -r[i] : r[i];
    }
  }
  Frame::release(&s);
  ta_zero_further_outputs(cols, 1, nbar);
  return true;
}

const TaSlotRow kSlots[] = {
    {"CTI", ta_with_batch(TaRecordSlots<CtiState, 1, 0>::slots(), cti_batch)},
    {"FOSC", TaRecordSlots<FoscState, 1, 0>::slots()},
};

}  // namespace
KR_TA_REGISTER_SLOTS(kSlots)
}  // namespace kr::ta::KR_NS
