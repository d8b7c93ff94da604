// STC (Schaff Trend Cycle): the MACD line through two stochastic cycles, each placing its input
// in the range of its last cycleperiod inputs and smoothing half-way towards each new value.
#include "ta/include/ta_record.h"
#include "ta/oscillators/macd_line.h"

namespace kr::ta::KR_NS {
namespace {

struct StcCycle {
  DdBuffer ring;
  int32_t capacity;
  int32_t position;
  int64_t pushed;
  DoubleDouble smoothed;
  DoubleDouble raw;  // what a flat window repeats
  uint8_t started;
  int32_t cycle;
};

KR_DD_INLINE bool dd_equal(DoubleDouble a, DoubleDouble b) { return a.hi == b.hi && a.lo == b.lo; }

bool stc_cycle_init(StcCycle* c, int32_t cycle) {
  *c = StcCycle{};
  c->capacity = cycle < 1 ? 1 : cycle;
  c->cycle = cycle;
  return dd_buffer_reset(&c->ring, c->capacity);
}

KR_DD_INLINE bool stc_cycle_step(StcCycle* c, DoubleDouble x, DoubleDouble* y) {
  DoubleDouble* ring = c->ring.data;
  ring[c->position] = x;
  c->position = c->position + 1 == c->capacity ? 0 : c->position + 1;
  c->pushed = c->pushed + 1;
  if (c->pushed < c->capacity) return false;
  // Newest first; an older entry wins only when strictly beyond.
  DoubleDouble hi = x, lo = x;
  int32_t at = c->position == 0 ? c->capacity - 1 : c->position - 1;
  for (int32_t k = 1; k < c->cycle; ++k) {
    at = at == 0 ? c->capacity - 1 : at - 1;
    const DoubleDouble v = ring[at];
    if (dd_greater(v, hi)) hi = v;
    if (dd_less(v, lo)) lo = v;
  }
  DoubleDouble r;
  if (dd_equal(hi, lo))
    r = c->raw;
  else if (dd_equal(x, hi))
    r = DoubleDouble{100.0, 0.0};
  else if (dd_equal(x, lo))
    r = DoubleDouble{0.0, 0.0};
  else
    r = dd_div(dd_mul_d(dd_sub(x, lo), 100.0), dd_sub(hi, lo));
  c->raw = r;
  const DoubleDouble out = c->started ? dd_add(c->smoothed, dd_mul_d(dd_sub(r, c->smoothed), 0.5)) : r;
  c->started = 1;
  c->smoothed = out;
  *y = out;
  return true;
}

struct StcState {
  MacdLine line;
  StcCycle cycle1, cycle2;

  bool init(const TaParams* p, int64_t) {
    macd_line_init(&line, ta_param_int(p, 0), ta_param_int(p, 1));
    const int32_t cycle = ta_param_int(p, 2);
    return stc_cycle_init(&cycle1, cycle) && stc_cycle_init(&cycle2, cycle);
  }
  // The line stays in ticks: the cycles are percentages of a range.
  void update(const TaBar& bar, double* out) {
    out[0] = kNaN;
    DoubleDouble m, y1, y2;
    if (!macd_line_step(&line, bar.x0, &m)) return;
    if (!stc_cycle_step(&cycle1, m, &y1)) return;
    if (!stc_cycle_step(&cycle2, y1, &y2)) return;
    out[0] = dd_round(y2);
  }
  template <class F>
  static void members(StcState& a, const StcState& b, F&& f) {
    f(a.cycle1.ring, b.cycle1.ring);
    f(a.cycle2.ring, b.cycle2.ring);
  }
};

int32_t stc_lookback(const TaParams* p) noexcept {
  const int32_t f = ta_param_int(p, 0), s = ta_param_int(p, 1);
  return (f > s ? f : s) + 2 * ta_param_int(p, 2) - 3;
}

const TaSlotRow kSlots[] = {
    {"STC", TaRecordSlots<StcState, 1>::slots(stc_lookback)},
};

}  // namespace
KR_TA_REGISTER_SLOTS(kSlots)
}  // namespace kr::ta::KR_NS
