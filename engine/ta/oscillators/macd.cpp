// MACD and MACDFIX: the convergence/divergence line of two exponential averages of ticks, its
// signal average and their difference, in price units rounded once.
#include "ta/cores/ma_cores.h"
#include "ta/include/ta_record.h"
#include "ta/oscillators/macd_line.h"

namespace kr::ta::KR_NS {
namespace {

KR_DD_INLINE void write_nan3(double* out) { out[0] = out[1] = out[2] = kNaN; }

// m, signal and m - signal (formed before rounding) in price units.
KR_DD_INLINE void write_macd(double* out, DoubleDouble m, DoubleDouble signal, const TickScale& ts) {
  out[0] = ta_dd_price(m, ts);
  out[1] = ta_dd_price(signal, ts);
  // Can differ in the last bit from out[0] - out[1], since those two are already rounded.
  out[2] = ta_dd_price(dd_sub(m, signal), ts);
}

// Carries one series through MACD: line yields fast minus slow, signal_sum collects the first
// signal_period of those values, and signal then runs on as an exponential average. init does not
// set signal_sum, so the record must arrive zeroed.
struct MacdState {
  MacdLine line;
  DoubleDouble signal, signal_sum;
  DoubleDouble signal_alpha, signal_decay;
  int32_t signal_period;
  TickScale tick_scale;

  bool init(const TaParams* p, int64_t scale) {
    macd_line_init(&line, ta_param_int(p, 0), ta_param_int(p, 1));
    signal_period = ta_param_int(p, 2);
    signal_alpha = macd_quotient(2.0, signal_period + 1);
    signal_decay = macd_quotient(static_cast<double>(signal_period) - 1.0, signal_period + 1);
    tick_scale_init(&tick_scale, scale);
    return true;
  }
  void update(const TaBar& bar, double* out) {
    // Taken before macd_line_step advances the count, so t is this bar's index from 0.
    const int64_t t = line.count;
    DoubleDouble m;
    if (!macd_line_step(&line, bar.x0, &m)) return write_nan3(out);
    // Bar that completes the signal's seed. With periods 12, 26 and 9 the line first exists at bar
    // 25 and the seed averages bars 25 to 33, since 26 + 9 - 2 = 33.
    const int64_t last_seed = int64_t{line.slow_period} + signal_period - 2;
    if (t <= last_seed) {
      signal_sum = dd_add(signal_sum, m);
      if (t < last_seed) return write_nan3(out);
      signal = dd_div_d(signal_sum, static_cast<double>(signal_period));
    } else {
      signal = ema_step(signal_alpha, signal_decay, m, signal);
    }
    write_macd(out, m, signal, tick_scale);
  }
  template <class F>
  static void members(MacdState&, const MacdState&, F&&) {}
};

int32_t macd_lookback(const TaParams* p) noexcept {
  const int32_t f = ta_param_int(p, 0), s = ta_param_int(p, 1);
  // Index of the first bar with numbers, equal to last_seed in update; the larger period counts
  // because macd_line_init swaps reversed periods.
  return (f > s ? f : s) + ta_param_int(p, 2) - 2;
}

// The fixed lines run on 3/20 and 3/40 (to DoubleDouble precision), not 2/13 and 2/27, with
// their seeds still over 12 and 26 inputs.
constexpr DoubleDouble kFixFastAlpha{0.15, 5.551115123125783e-18};
constexpr DoubleDouble kFixFastDecay{0.85, 2.2204460492503132e-17};
constexpr DoubleDouble kFixSlowAlpha{0.075, 2.7755575615628915e-18};
constexpr DoubleDouble kFixSlowDecay{0.925, -4.4408920985006264e-17};

// Fills in the weights directly, since n sets only the seed length here; the remaining fields
// start at zero.
EmaState fixed_ema(int32_t n, DoubleDouble alpha, DoubleDouble decay) {
  EmaState e{};
  e.period = n;
  e.alpha = alpha;
  e.one_minus_alpha = decay;
  return e;
}

struct MacdfixState {
  EmaState fast_ema, slow_ema, signal_ema;
  TickScale tick_scale;
  int64_t count;

  bool init(const TaParams* p, int64_t scale) {
    fast_ema = fixed_ema(12, kFixFastAlpha, kFixFastDecay);
    slow_ema = fixed_ema(26, kFixSlowAlpha, kFixSlowDecay);
    ema_init(&signal_ema, ta_param_int(p, 0));
    tick_scale_init(&tick_scale, scale);
    count = 0;
    return true;
  }
  void update(const TaBar& bar, double* out) {
    const int64_t t = count;
    count = t + 1;
    // Written first, so that the early returns below leave NaN in the three outputs.
    write_nan3(out);
    const DoubleDouble x = tick_dd(bar.x0);
    DoubleDouble fast, slow, signal;
    // The fast line starts at bar 14, so that both seeds end on bar 25.
    if (t <= 13) {
      ema_update(&slow_ema, &slow, x);
      return;
    }
    const bool fv = ema_update(&fast_ema, &fast, x);
    // Both averages take the bar before either result is tested; a short-circuit would make the
    // slow one miss a tick.
    const bool sv = ema_update(&slow_ema, &slow, x);
    if (!fv || !sv) return;
    const DoubleDouble m = dd_sub(fast, slow);
    if (!ema_update(&signal_ema, &signal, m)) return;
    write_macd(out, m, signal, tick_scale);
  }
  template <class F>
  static void members(MacdfixState&, const MacdfixState&, F&&) {}
};

// Bar 25 gives the first line value and the signal's seed needs signalperiod of them: for 9, 25 +
// 9 - 1 = 33.
int32_t macdfix_lookback(const TaParams* p) noexcept { return ta_param_int(p, 0) + 24; }

const TaSlotRow kSlots[] = {
    {"MACD", TaRecordSlots<MacdState, 3>::slots(macd_lookback)},
    {"MACDFIX", TaRecordSlots<MacdfixState, 3>::slots(macdfix_lookback)},
};

}  // namespace
KR_TA_REGISTER_SLOTS(kSlots)
}  // namespace kr::ta::KR_NS
