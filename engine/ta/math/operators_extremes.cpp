// MAX, MIN, MAXINDEX, MININDEX, MINMAX, MINMAXINDEX: the extremes of the last n ticks (the most
// recent bar among equal extremes) from two monotonic deques, or, in batch_fast, by rescanning a
// window only when its extreme leaves it.
#include "ta/include/ta.h"
#include "ta/include/ta_record.h"

namespace kr::ta::KR_NS {

namespace {

// Order matters: code below tests K >= kMinMax to pick the kinds with two outputs, so a new
// single-output kind must come before kMinMax.
enum Kind : int32_t { kMax = 0, kMin = 1, kMaxIndex = 2, kMinIndex = 3, kMinMax = 4, kMinMaxIndex = 5 };

struct WindowExtremesState {
  WindowExtremum maxima;
  WindowExtremum minima;
  TickScale tick_scale;
  int32_t kind;
  // Lists just the members that own buffers; the scale and kind are plain values.
  template <class F>
  static void members(WindowExtremesState& a, const WindowExtremesState& b, F&& f) {
    f(a.maxima, b.maxima);
    f(a.minima, b.minima);
  }
};

// Clamps the window to at least one bar, so the extremum buffers and the rescan always have a bar
// to hold.
int32_t window_of(const TaParams* p) {
  const int32_t n = ta_param_int(p, 0);
  return n < 1 ? 1 : n;
}

int32_t extremes_lookback(const TaParams* p) noexcept { return ta_param_int(p, 0) - 1; }

template <int32_t K>
bool extremes_init(WindowExtremesState* s, const TaParams* p, int64_t scale) noexcept {
  s->kind = K;
  tick_scale_init(&s->tick_scale, scale);
  // Nulled before the first allocation, so that a failure there leaves no stale pointers in the
  // minima.
  s->minima.indices = s->minima.values = TickBuffer{nullptr, 0};
  if (!window_extremum_init(&s->maxima, window_of(p), true)) return false;
  // If the second side fails, the first side's two buffers are released here before reporting
  // failure.
  if (!window_extremum_init(&s->minima, window_of(p), false)) {
    tick_buffer_free(&s->maxima.indices);
    tick_buffer_free(&s->maxima.values);
    return false;
  }
  return true;
}

// Both deques advance on each bar whatever the kind; the kind only selects what is read from their
// heads, where the current extremes sit.
KR_DD_INLINE void window_extremes_update(WindowExtremesState* s, const TaBar* bar, double* out) {
  const int64_t x = bar->x0;
  window_extremum_update(&s->maxima, x);
  window_extremum_update(&s->minima, x);
  const int64_t vmax = s->maxima.values.data[s->maxima.head], pmax = s->maxima.indices.data[s->maxima.head];
  const int64_t vmin = s->minima.values.data[s->minima.head], pmin = s->minima.indices.data[s->minima.head];
  switch (s->kind) {
    case kMax: out[0] = ta_tick_price(vmax, s->tick_scale); break;
    case kMin: out[0] = ta_tick_price(vmin, s->tick_scale); break;
    case kMaxIndex: out[0] = static_cast<double>(pmax); break;
    case kMinIndex: out[0] = static_cast<double>(pmin); break;
    case kMinMax:
      out[0] = ta_tick_price(vmin, s->tick_scale);
      out[1] = ta_tick_price(vmax, s->tick_scale);
      break;
    default:
      out[0] = static_cast<double>(pmin);
      out[1] = static_cast<double>(pmax);
      break;
  }
}

// The running extreme of one side: its position is kept while it stays in the window; when it
// leaves, the window is rescanned from its oldest value, later equal values winning.
template <bool IsMax>
struct Tracker {
  // -1 means no bar has been seen yet.
  int64_t e = -1;
  KR_DD_INLINE static bool beats(int64_t a, int64_t b) { return IsMax ? a >= b : a <= b; }
  KR_DD_INLINE void push(const int64_t* x, int64_t i, int64_t w) {
    // This test comes first because a bar that beats the held extreme also beats everything else
    // in the window, even when the held one has just expired, so no rescan is needed. Ties go to
    // the newer bar.
    if (e < 0 || beats(x[i], x[e])) {
      e = i;
    } else if (e <= i - w) {
      // With w = 3 and x = 5, 3, 4, 2, the maximum at bar 0 expires at bar 3; the scan starts at
      // bar 1 and settles on bar 2, value 4. A steadily falling series makes the maximum rescan on
      // each bar once the window is full, costing about w steps a bar.
      e = i - w + 1;
      for (int64_t j = e + 1; j <= i; ++j)
        if (beats(x[j], x[e])) e = j;
    }
  }
};

template <int32_t K>
bool extremes_batch_fast(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar) noexcept {
  const int64_t* x = c->x0;
  // Declining happens before anything is written. The bound keeps the scale exactly representable
  // as a double, which the division below relies on.
  if (x == nullptr || 2 * scale >= (INT64_C(1) << 53)) return false;
  if (K < kMinMax && c->out[0] == nullptr) return false;
  const int64_t w = window_of(p);
  const double ds = static_cast<double>(scale);
  Tracker<true> hi;
  Tracker<false> lo;
  double* o0 = c->out[0];
  double* o1 = c->out[1];
  // Bars before the window fills get the extreme of the bars so far, not NaN.
  for (int64_t i = 0; i < nbar; ++i) {
    if (K != kMin && K != kMinIndex) hi.push(x, i, w);
    if (K != kMax && K != kMaxIndex) lo.push(x, i, w);
    // A quotient of two exact doubles is the correctly rounded ratio.
    switch (K) {
      case kMax: o0[i] = static_cast<double>(x[hi.e]) / ds; break;
      case kMin: o0[i] = static_cast<double>(x[lo.e]) / ds; break;
      // Indexes are positions in the whole column, not offsets into the window.
      case kMaxIndex: o0[i] = static_cast<double>(hi.e); break;
      case kMinIndex: o0[i] = static_cast<double>(lo.e); break;
      case kMinMax:
        if (o0) o0[i] = static_cast<double>(x[lo.e]) / ds;
        if (o1) o1[i] = static_cast<double>(x[hi.e]) / ds;
        break;
      default:
        if (o0) o0[i] = static_cast<double>(lo.e);
        if (o1) o1[i] = static_cast<double>(hi.e);
        break;
    }
  }
  // Columns beyond the entry's own outputs are filled with zeros when given.
  for (int k = K >= kMinMax ? 2 : 1; k < kTaMaxOutputs; ++k)
    if (c->out[k] != nullptr)
      for (int64_t i = 0; i < nbar; ++i) c->out[k][i] = 0.0;
  return true;
}

template <int32_t K>
constexpr TaSlots extremes_slots() {
  using R = TaOutputsRecord<WindowExtremesState, extremes_init<K>, window_extremes_update>;
  TaSlots s = TaRecordSlots<R, K >= kMinMax ? 2 : 1>::slots(extremes_lookback);
  // The record slots supply the rest; this slot goes with the kTaHasBatchFast flag on the registry
  // rows.
  s.batch_fast = extremes_batch_fast<K>;
  return s;
}

const TaSlotRow kSlots[] = {
    {"MAX", extremes_slots<kMax>()},           {"MIN", extremes_slots<kMin>()},
    {"MAXINDEX", extremes_slots<kMaxIndex>()}, {"MININDEX", extremes_slots<kMinIndex>()},
    {"MINMAX", extremes_slots<kMinMax>()},     {"MINMAXINDEX", extremes_slots<kMinMaxIndex>()},
};

}  // namespace

KR_TA_REGISTER_SLOTS(kSlots)

}  // namespace kr::ta::KR_NS
