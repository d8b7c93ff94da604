// APO, PPO and MACDEXT: a fast minus a slow moving average of ticks, the moving-average kinds
// chosen by matype parameters. Simple, weighted and triangular lines of at most 4096 bars run
// on exact 128-bit window sums, each output one correctly rounded division; every other case
// runs the generic moving average in DoubleDouble.
#include "ta/cores/ma_cores.h"
#include "ta/cores/ma_lookback.h"
#include "ta/include/ta_record.h"
#include "ta/oscillators/common.h"

namespace kr::ta::KR_NS {
namespace {

constexpr MaState kNoMa{kMaIdentity, 0, 0, 0, nullptr};
constexpr int32_t kExactMaxPeriod = 4096;

// The rings keep the window's sum (the values ring) and TRIMA's sum of first-stage sums (the
// sums ring; one untouched entry for the other kinds).
struct ExactMaWindow {
  int32_t type;  // kMaSma, kMaWma or kMaTrima
  int32_t period;
  int32_t first_length, second_length;
  int64_t pushed;
  TickRing128 values;
  TickRing128 sums;
  i128 weighted_sum;
};

bool exact_kind(int32_t type, int32_t n) {
  return (type == kMaSma || type == kMaWma || type == kMaTrima) && n >= 1 && n <= kExactMaxPeriod;
}

bool exact_window_init(ExactMaWindow* w, int32_t type, int32_t n) {
  *w = ExactMaWindow{};
  w->type = n == 1 ? kMaSma : type;
  w->period = n;
  w->first_length = n == 1 ? 1 : (n + 1) / 2;
  w->second_length = n == 1 ? 1 : n / 2 + 1;
  const bool a = tick_ring128_init(&w->values, w->type == kMaTrima ? w->first_length : n);
  const bool b = tick_ring128_init(&w->sums, w->type == kMaTrima ? w->second_length : 1);
  return a && b;
}

// numerator / divisor is the average in ticks.
i128 exact_window_divisor(const ExactMaWindow& w) {
  if (w.type == kMaWma) return i128(w.period) * (w.period + 1) / 2;
  if (w.type == kMaTrima) return i128(w.first_length) * w.second_length;
  return w.period;
}

KR_DD_INLINE bool exact_window_update(ExactMaWindow* w, i128 v, i128* numerator) {
  const bool was_full = w->values.count >= w->values.capacity;
  w->pushed = w->pushed + 1;
  if (w->type == kMaWma) {
    // Weights 1 .. n, the newest heaviest: each step adds n v and drops one of every weight.
    const i128 before = w->values.sum;
    tick_ring128_push(&w->values, v);
    w->weighted_sum = was_full ? w->weighted_sum + (v * w->period - before) : w->weighted_sum + v * w->pushed;
    *numerator = w->weighted_sum;
    return w->values.count >= w->period;
  }
  tick_ring128_push(&w->values, v);
  if (w->type == kMaSma) {
    *numerator = w->values.sum;
    return w->values.count >= w->values.capacity;
  }
  if (w->values.count < w->first_length) return false;
  tick_ring128_push(&w->sums, w->values.sum);
  *numerator = w->sums.sum;
  return w->sums.count >= w->second_length;
}

template <class F>
void window_members(ExactMaWindow& a, const ExactMaWindow& b, F&& f) {
  f(a.values.slots, b.values.slots);
  f(a.sums.slots, b.sums.slots);
}

struct ApoState {
  MaState fast_ma, slow_ma;
  TickScale tick_scale;
  uint8_t percent;
  uint8_t exact;
  ExactMaWindow fast_window, slow_window;
  i128 fast_divisor, slow_divisor;

  bool init(const TaParams* p, int64_t scale, uint8_t pct) {
    fast_ma = slow_ma = kNoMa;
    const int32_t a = ta_param_int(p, 0), b = ta_param_int(p, 1), type = ta_param_int(p, 2);
    const int32_t f = a < b ? a : b, s = a < b ? b : a;
    tick_scale_init(&tick_scale, scale);
    percent = pct;
    if (exact_kind(type, f) && exact_kind(type, s)) {
      exact = 1;
      const bool ok1 = exact_window_init(&fast_window, type, f);
      const bool ok2 = exact_window_init(&slow_window, type, s);
      fast_divisor = exact_window_divisor(fast_window);
      slow_divisor = exact_window_divisor(slow_window);
      return ok1 && ok2;
    }
    exact = 0;
    const bool ok1 = ma_init(&fast_ma, type, f);
    const bool ok2 = ma_init(&slow_ma, type, s);
    return ok1 && ok2;
  }
  void update(const TaBar& bar, double* out) {
    out[0] = kNaN;
    if (exact) {
      i128 nf = 0, ns = 0;
      const bool vf = exact_window_update(&fast_window, bar.x0, &nf);
      const bool vs = exact_window_update(&slow_window, bar.x0, &ns);
      if (!vf || !vs) return;
      const i128 n = slow_divisor * nf - fast_divisor * ns;
      if (!percent)
        out[0] = exact_ratio_to_double(n, fast_divisor * slow_divisor * tick_scale.scale);
      else
        out[0] = ns == 0 ? 0.0 : exact_ratio_to_double(100 * n, fast_divisor * ns);
      return;
    }
    DoubleDouble fast, slow;
    const bool vf = ma_update(&fast_ma, &fast, tick_dd(bar.x0));
    const bool vs = ma_update(&slow_ma, &slow, tick_dd(bar.x0));
    if (!vf || !vs) return;
    if (!percent)
      out[0] = ta_dd_price(dd_sub(fast, slow), tick_scale);
    else
      out[0] = slow.hi == 0.0 ? 0.0 : dd_round(dd_div(dd_mul_d(dd_sub(fast, slow), 100.0), slow));
  }
  template <class F>
  static void members(ApoState& a, const ApoState& b, F&& f) {
    f(a.fast_ma, b.fast_ma);
    f(a.slow_ma, b.slow_ma);
    window_members(a.fast_window, b.fast_window, f);
    window_members(a.slow_window, b.slow_window, f);
  }
};

template <uint8_t Percent>
struct ApoVariant : ApoState {
  bool init(const TaParams* p, int64_t scale) { return ApoState::init(p, scale, Percent); }
  template <class F>
  static void members(ApoVariant& a, const ApoVariant& b, F&& f) {
    ApoState::members(a, b, f);
  }
};

struct MacdextState {
  MaState fast_ma, slow_ma, signal_ma;
  TickScale tick_scale;
  int32_t fast_lookback, slow_lookback;
  int64_t count;
  uint8_t exact;
  ExactMaWindow fast_window, slow_window, signal_window;
  i128 fast_divisor, slow_divisor;

  bool init(const TaParams* p, int64_t scale) {
    fast_ma = slow_ma = signal_ma = kNoMa;
    int32_t F = ta_param_int(p, 0), Kf = ta_param_int(p, 1), S = ta_param_int(p, 2), Ks = ta_param_int(p, 3);
    const int32_t G = ta_param_int(p, 4), Kg = ta_param_int(p, 5);
    // The shorter period makes the fast line, each period keeping its own kind.
    if (S < F) {
      const int32_t t = F, k = Kf;
      F = S, Kf = Ks, S = t, Ks = k;
    }
    tick_scale_init(&tick_scale, scale);
    fast_lookback = ma_type_lookback(Kf, F);
    slow_lookback = ma_type_lookback(Ks, S);
    count = 0;
    if (exact_kind(Kf, F) && exact_kind(Ks, S) && exact_kind(Kg, G)) {
      exact = 1;
      const bool a = exact_window_init(&fast_window, Kf, F);
      const bool b = exact_window_init(&slow_window, Ks, S);
      const bool c = exact_window_init(&signal_window, Kg, G);
      fast_divisor = exact_window_divisor(fast_window);
      slow_divisor = exact_window_divisor(slow_window);
      return a && b && c;
    }
    exact = 0;
    const bool a = ma_init(&fast_ma, Kf, F);
    const bool b = ma_init(&slow_ma, Ks, S);
    const bool c = ma_init(&signal_ma, Kg, G);
    return a && b && c;
  }
  void update(const TaBar& bar, double* out) {
    out[0] = out[1] = out[2] = kNaN;
    const int64_t t = count;
    count = t + 1;
    // The fast line starts late by the difference of the lookbacks, so both become valid on
    // the same bar.
    const bool slow_only = t < int64_t{slow_lookback} - fast_lookback;
    if (exact) {
      i128 nf = 0, ns = 0;
      const bool vf = !slow_only && exact_window_update(&fast_window, bar.x0, &nf);
      const bool vs = exact_window_update(&slow_window, bar.x0, &ns);
      if (!vf || !vs) return;
      const i128 n = slow_divisor * nf - fast_divisor * ns;
      i128 nsig = 0;
      if (!exact_window_update(&signal_window, n, &nsig)) return;
      const i128 dn = exact_window_divisor(signal_window);
      const i128 pd = fast_divisor * slow_divisor * tick_scale.scale;
      out[0] = exact_ratio_to_double(n, pd);
      out[1] = exact_ratio_to_double(nsig, pd * dn);
      out[2] = exact_ratio_to_double(n * dn - nsig, pd * dn);
      return;
    }
    DoubleDouble fast, slow, signal;
    const bool vf = !slow_only && ma_update(&fast_ma, &fast, tick_dd(bar.x0));
    const bool vs = ma_update(&slow_ma, &slow, tick_dd(bar.x0));
    if (!vf || !vs) return;
    const DoubleDouble m = dd_sub(fast, slow);
    if (!ma_update(&signal_ma, &signal, m)) return;
    out[0] = ta_dd_price(m, tick_scale);
    out[1] = ta_dd_price(signal, tick_scale);
    out[2] = ta_dd_price(dd_sub(m, signal), tick_scale);
  }
  template <class F>
  static void members(MacdextState& a, const MacdextState& b, F&& f) {
    f(a.fast_ma, b.fast_ma);
    f(a.slow_ma, b.slow_ma);
    f(a.signal_ma, b.signal_ma);
    window_members(a.fast_window, b.fast_window, f);
    window_members(a.slow_window, b.slow_window, f);
    window_members(a.signal_window, b.signal_window, f);
  }
};

// Every output is defined from here on: the longer of the two lines' warm-ups, then the
// signal's (the fast line's start is delayed, never the slow one's).
int32_t macdext_lookback(const TaParams* p) noexcept {
  const int32_t lf = ma_type_lookback(ta_param_int(p, 1), ta_param_int(p, 0));
  const int32_t ls = ma_type_lookback(ta_param_int(p, 3), ta_param_int(p, 2));
  return (lf > ls ? lf : ls) + ma_type_lookback(ta_param_int(p, 5), ta_param_int(p, 4));
}

const TaSlotRow kSlots[] = {
    {"APO", TaRecordSlots<ApoVariant<0>, 1>::slots(apo_ppo_pvo_lookback)},
    {"PPO", TaRecordSlots<ApoVariant<1>, 1>::slots(apo_ppo_pvo_lookback)},
    {"MACDEXT", TaRecordSlots<MacdextState, 3>::slots(macdext_lookback)},
};

}  // namespace
KR_TA_REGISTER_SLOTS(kSlots)
}  // namespace kr::ta::KR_NS
