// CRSI (price RSI, streak RSI and the percent rank of the one-bar rate of change) and DOSC (the
// RSI smoothed twice, less a simple average of the result).
#include <cstring>
#include <initializer_list>

#include "ta/change/change_slots.h"
#include "ta/change/gain_loss.h"
#include "ta/cores/ma_cores.h"
#include "ta/include/ta_column_window.h"
#include "ta/numerics/dd_window_sums.h"

namespace kr::ta::KR_NS {
namespace {

struct CrsiState {
  RsiState price_rsi;
  RsiState streak_rsi;
  TickBuffer roc_num;  // rates of change as fractions num/den, den > 0
  TickBuffer roc_den;
  int32_t capacity;  // R
  int32_t head;
  int64_t count;
  int64_t prev;
  int64_t streak;  // signed length of the current run
  int64_t bars;
  int32_t rank_period;

  bool init(const TaParams* p, int64_t) {
    rsi_state_init(&price_rsi, ta_param_int(p, 0));
    rsi_state_init(&streak_rsi, ta_param_int(p, 1));
    rank_period = ta_param_int(p, 2);
    capacity = rank_period < 1 ? 1 : rank_period;
    const bool a = tick_buffer_reset(&roc_num, capacity);
    const bool b = tick_buffer_reset(&roc_den, capacity);
    return a && b;
  }
  void step(int64_t x, double* out) {
    step_ranked(x, out, [this](int64_t num, int64_t den) {
      // Strictly smaller only, compared exactly: num_i / den_i < num / den.
      int64_t smaller = 0;
      for (int32_t i = 0; i < capacity; ++i)
        smaller += i128(roc_num.data[i]) * den < i128(num) * roc_den.data[i] ? 1 : 0;
      return smaller;
    });
  }
  // rank(num, den): how many of the full window's rates lie strictly below num / den.
  template <class Rank>
  KR_DD_INLINE void step_ranked(int64_t x, double* out, Rank&& rank) {
    out[0] = kNaN;
    const int64_t k = bars;
    bars = k + 1;
    const bool price_ok = gain_loss_update(&price_rsi, static_cast<double>(x));
    if (k == 0) {
      prev = x;
      return;
    }
    if (x > prev) {
      streak = streak < 0 ? 1 : streak + 1;
    } else if (x < prev) {
      streak = streak > 0 ? -1 : streak - 1;
    } else {
      streak = 0;
    }
    const bool streak_ok = gain_loss_update(&streak_rsi, static_cast<double>(streak));
    int64_t num = 0, den = 1;
    if (prev > 0) {
      num = x - prev, den = prev;
    } else if (prev < 0) {
      num = prev - x, den = -prev;
    }
    const bool full = count >= capacity;
    const int64_t smaller = full ? rank(num, den) : 0;
    roc_num.data[head] = num;
    roc_den.data[head] = den;
    head = head + 1 == capacity ? 0 : head + 1;
    count = count + 1;
    prev = x;
    if (price_ok && full && streak_ok) {
      const DoubleDouble rank = dd_div_d(DoubleDouble{100.0 * static_cast<double>(smaller), 0.0}, static_cast<double>(rank_period));
      const DoubleDouble sum = dd_add(dd_add(rsi_value_dd(price_rsi), rsi_value_dd(streak_rsi)), rank);
      const DoubleDouble v = dd_div_d(sum, 3.0);
      out[0] = v.hi + v.lo;
    }
  }
  template <class F>
  static void members(CrsiState& a, const CrsiState& b, F&& f) {
    f(a.roc_num, b.roc_num);
    f(a.roc_den, b.roc_den);
  }
};

struct DoscState {
  RsiState rsi;
  EmaState ema1;
  EmaState ema2;
  DdSumRing signal_sma;
  int32_t signal_period;

  bool init(const TaParams* p, int64_t) {
    rsi_state_init(&rsi, ta_param_int(p, 0));
    ema_init(&ema1, ta_param_int(p, 1));
    ema_init(&ema2, ta_param_int(p, 2));
    signal_period = ta_param_int(p, 3);
    return dd_sum_ring_init(&signal_sma, signal_period);
  }
  void step(int64_t x, double* out) {
    out[0] = kNaN;
    if (!gain_loss_update(&rsi, static_cast<double>(x))) return;
    DoubleDouble e1, e2;
    if (!ema_update(&ema1, &e1, rsi_value_dd(rsi))) return;
    if (!ema_update(&ema2, &e2, e1)) return;
    sma_update(&signal_sma, e2);
    if (signal_sma.count < signal_period) return;
    const DoubleDouble v = dd_sub(e2, dd_div_d(signal_sma.sum, static_cast<double>(signal_period)));
    out[0] = v.hi + v.lo;
  }
  template <class F>
  static void members(DoscState& a, const DoscState& b, F&& f) {
    f(a.signal_sma.slots, b.signal_sma.slots);
  }
};

// CRSI straight from the x0 column. Below 2^26 in magnitude for every tick of the series, each
// rate's numerator stays below 2^27 and its denominator below 2^26, so both products of the
// rank's comparison are below 2^53: exact in doubles, the same comparison as in 128 bits, and
// the window's rates are compared as a vector of doubles. Other series keep the 128-bit loop.
bool crsi_batch(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar) noexcept {
  using Frame = ChangeX0Slots<CrsiState, 1>;
  const int64_t* x = c->x0;
  double* o = c->out[0];
  if (x == nullptr || o == nullptr) return Frame::batch(c, p, scale, nbar);
  uint64_t m = 0;
  for (int64_t t = 0; t < nbar; ++t) {
    const uint64_t a = static_cast<uint64_t>(x[t] < 0 ? -x[t] : x[t]);
    m = a > m ? a : m;
  }
  if (m >= (uint64_t{1} << 26)) return Frame::batch(c, p, scale, nbar);
  CrsiState s;
  std::memset(static_cast<void*>(&s), 0, sizeof(CrsiState));
  const bool ok = s.init(p, scale);
  // The window's rates as doubles, slot for slot beside the state's ring.
  double* num_d = ok ? static_cast<double*>(std::calloc(2 * static_cast<size_t>(s.capacity), sizeof(double))) : nullptr;
  if (num_d == nullptr) {
    Frame::release(&s);
    return false;
  }
  double* den_d = num_d + s.capacity;
  const int32_t cap = s.capacity;
  const auto rank = [num_d, den_d, cap](int64_t num, int64_t den) {
    const double n = static_cast<double>(num), d = static_cast<double>(den);
    int64_t smaller = 0;
    for (int32_t i = 0; i < cap; ++i) smaller += num_d[i] * d < n * den_d[i] ? 1 : 0;
    return smaller;
  };
  for (int64_t t = 0; t < nbar; ++t) {
    const int32_t h = s.head;
    double v[1];
    s.step_ranked(x[t], v, rank);
    o[t] = v[0];
    num_d[h] = static_cast<double>(s.roc_num.data[h]);
    den_d[h] = static_cast<double>(s.roc_den.data[h]);
  }
  ta_zero_further_outputs(c, 1, nbar);
  std::free(num_d);
  Frame::release(&s);
  return true;
}

// DOSC straight from the x0 column, in blocks of bars: the RSI's averages, the RSI from them,
// then each of its two averages, one recurrence per pass with the step's operations on the same
// values (a stage is fed from the first bar its input holds a value, as the step feeds it); then
// the signal windows re-added from zero, oldest first, as the step's sma_update re-adds a window
// of 64 or fewer, a vector of bars at a time, and the step's difference per bar. Longer signal
// windows take the frame.
bool dosc_batch(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar) noexcept {
  using Frame = ChangeX0Slots<DoscState, 1>;
  constexpr int64_t kCarry = 64, kBlock = 512;  // a block's values follow the last 64 of those before
  const int64_t* x = c->x0;
  double* o = c->out[0];
  const int32_t signal = ta_param_int(p, 3);
  if (x == nullptr || o == nullptr || signal > kCarry) return Frame::batch(c, p, scale, nbar);
  RsiState rsi;
  EmaState ema1, ema2;
  rsi_state_init(&rsi, ta_param_int(p, 0));
  ema_init(&ema1, ta_param_int(p, 1));
  ema_init(&ema2, ta_param_int(p, 2));
  double eh[kCarry + kBlock], el[kCarry + kBlock], sh[kCarry + kBlock], sl[kCarry + kBlock];
  int64_t before = 0;  // second-average values before the block
  for (int64_t b = 0; b < nbar; b += kBlock) {
    const int64_t end = kCarry + (nbar - b < kBlock ? nbar - b : kBlock);
    double* ob = o + b - kCarry;  // ob[j] is the output of slot j
    // The averages of gains (eh, el) and losses (sh, sl), then the RSI from them.
    int64_t from = end;
    for (int64_t j = kCarry; j < end; ++j) {
      ob[j] = kNaN;
      if (!gain_loss_update(&rsi, static_cast<double>(x[b + j - kCarry]))) continue;
      if (from == end) from = j;
      eh[j] = rsi.avg_gain.hi, el[j] = rsi.avg_gain.lo;
      sh[j] = rsi.avg_loss.hi, sl[j] = rsi.avg_loss.lo;
    }
    for (int64_t j = from; j < end; ++j) {
      RsiState r = rsi;
      r.avg_gain = DoubleDouble{eh[j], el[j]};
      r.avg_loss = DoubleDouble{sh[j], sl[j]};
      const DoubleDouble v = rsi_value_dd(r);
      eh[j] = v.hi, el[j] = v.lo;
    }
    for (EmaState* e : {&ema1, &ema2}) {
      const int64_t f = from;
      from = end;
      for (int64_t j = f; j < end; ++j) {
        DoubleDouble v;
        if (!ema_update(e, &v, DoubleDouble{eh[j], el[j]})) continue;
        if (from == end) from = j;
        eh[j] = v.hi, el[j] = v.lo;
      }
    }
    // Second-average values run from slot `from` (kCarry once they started in an earlier block,
    // whose last ones sit below it); a window is full from the signal-th value on.
    const int64_t lacking = signal - 1 - before, full = from + (lacking > 0 ? lacking : 0);
    if (full < end) {
      dd_window_sums(eh, el, signal, full, end, sh, sl);
      for (int64_t j = full; j < end; ++j) {
        const DoubleDouble mean = dd_div_d(DoubleDouble{sh[j], sl[j]}, static_cast<double>(signal));
        const DoubleDouble v = dd_sub(DoubleDouble{eh[j], el[j]}, mean);
        ob[j] = v.hi + v.lo;
      }
    }
    before += end - from;
    std::memmove(eh, eh + end - kCarry, kCarry * sizeof(double));
    std::memmove(el, el + end - kCarry, kCarry * sizeof(double));
  }
  ta_zero_further_outputs(c, 1, nbar);
  return true;
}

constexpr TaSlots dosc_slots(TaLookbackFn lookback) {
  TaSlots s = ChangeX0Slots<DoscState, 1>::slots(lookback);
  s.batch = dosc_batch;
  return s;
}

constexpr TaSlots crsi_slots(TaLookbackFn lookback) {
  TaSlots s = ChangeX0Slots<CrsiState, 1>::slots(lookback);
  s.batch = crsi_batch;
  return s;
}

int32_t crsi_lookback(const TaParams* p) noexcept {
  const int32_t tp = ta_param_int(p, 0), sp = ta_param_int(p, 1) + 1, r = ta_param_int(p, 2) + 1;
  const int32_t m = tp > sp ? tp : sp;
  return m > r ? m : r;
}
int32_t dosc_lookback(const TaParams* p) noexcept {
  return ta_param_int(p, 0) + ta_param_int(p, 1) + ta_param_int(p, 2) + ta_param_int(p, 3) - 3;
}

const TaSlotRow kSlots[] = {
    {"CRSI", crsi_slots(crsi_lookback)},
    {"DOSC", dosc_slots(dosc_lookback)},
};

}  // namespace
KR_TA_REGISTER_SLOTS(kSlots)
}  // namespace kr::ta::KR_NS
