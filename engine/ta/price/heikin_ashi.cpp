// HA: Heikin-Ashi candles. The open is carried in DoubleDouble ticks, the close is the bar's
// exact mean; high and low take the bar's own extreme unless the open or close lies beyond it.
#include "ta/include/ta.h"

namespace kr::ta::KR_NS {

namespace {

struct HeikinAshiState {
  DoubleDouble ha_open;
  i128 prev_sum;
  int64_t count;
  TickScale tick_scale;
};

KR_DD_INLINE bool dd_greater(DoubleDouble a, DoubleDouble b) { return a.hi > b.hi || (a.hi == b.hi && a.lo > b.lo); }
KR_DD_INLINE DoubleDouble dd_half(DoubleDouble a) { return {a.hi * 0.5, a.lo * 0.5}; }

KR_DD_INLINE void ha_step(HeikinAshiState* s, const TaBar* b, double* out) {
  if (s->count == 0) {
    s->ha_open = {static_cast<double>(b->open + b->close) * 0.5, 0.0};  // below 2^47: exact
  } else {
    const DoubleDouble q = dd_from_int128(s->prev_sum);
    s->ha_open = dd_half(dd_add(s->ha_open, DoubleDouble{q.hi * 0.25, q.lo * 0.25}));
  }
  s->count += 1;
  const i128 sum = i128(b->open) + b->high + b->low + b->close;
  s->prev_sum = sum;
  const DoubleDouble q = dd_from_int128(sum);
  const DoubleDouble hc = {q.hi * 0.25, q.lo * 0.25};
  const TickScale& ts = s->tick_scale;
  if (ts.scale == 0) {
    out[0] = out[1] = out[2] = out[3] = kNaN;
    return;
  }
  const double haopen = ta_dd_price(s->ha_open, ts);
  const double haclose = exact_ratio_to_double(sum, i128(4) * ts.scale);
  const DoubleDouble high = {static_cast<double>(b->high), 0.0};
  const DoubleDouble low = {static_cast<double>(b->low), 0.0};
  // The bar's high wins ties with either; the open wins ties with the close.
  if (!dd_greater(s->ha_open, high) && !dd_greater(hc, high))
    out[1] = exact_ratio_to_double(b->high, ts.scale);
  else
    out[1] = dd_greater(hc, s->ha_open) ? haclose : haopen;
  if (!dd_greater(low, s->ha_open) && !dd_greater(low, hc))
    out[2] = exact_ratio_to_double(b->low, ts.scale);
  else
    out[2] = dd_greater(s->ha_open, hc) ? haclose : haopen;
  out[0] = haopen;
  out[3] = haclose;
}

int32_t ha_lookback(const TaParams*) noexcept { return 0; }

TaState ha_new(const TaParams*, int64_t scale) noexcept {
  HeikinAshiState* s = ta_pod_new<HeikinAshiState>();
  if (s != nullptr) tick_scale_init(&s->tick_scale, scale);
  return s;
}

int32_t ha_update(TaState st, const TaBar* bar, double* out) noexcept {
  ha_step(static_cast<HeikinAshiState*>(st), bar, out);
  return 1;
}

bool ha_record_batch(const TaColumns* c, int64_t scale, int64_t nbar) noexcept {
  HeikinAshiState s{};
  tick_scale_init(&s.tick_scale, scale);
  ta_run_bars(&s, c, nbar, 4, [](HeikinAshiState* st, const TaBar* b, double* v) { ha_step(st, b, v); });
  return true;
}

// A whole series straight from its four columns: ha_step's operations, with the bar's quarter
// sum formed once and carried to the next bar's open. The sum of four ticks is below 2^48, so
// dd_from_int128 gives it as (sum, a zero of its sign); it and 4 scale (at most 2^53 - 1 here)
// are exact doubles, as are a tick and the scale, so each exact ratio is one division.
bool ha_batch(const TaColumns* c, const TaParams*, int64_t scale, int64_t nbar) noexcept {
  const int64_t *op = c->open, *hp = c->high, *lp = c->low, *cp = c->close;
  double *o0 = c->out[0], *o1 = c->out[1], *o2 = c->out[2], *o3 = c->out[3];
  if (op == nullptr || hp == nullptr || lp == nullptr || cp == nullptr || o0 == nullptr || o1 == nullptr ||
      o2 == nullptr || o3 == nullptr || scale <= 0 || scale > ((int64_t{1} << 53) - 1) / 4)
    return ha_record_batch(c, scale, nbar);
  TickScale ts;
  tick_scale_init(&ts, scale);
  const double s1 = static_cast<double>(scale), s4 = 4.0 * s1;
  DoubleDouble open{0.0, 0.0}, quarter{0.0, 0.0};
  for (int64_t t = 0; t < nbar; ++t) {
    if (t == 0)
      open = {static_cast<double>(op[0] + cp[0]) * 0.5, 0.0};
    else
      open = dd_half(dd_add(open, quarter));
    const int64_t sum = op[t] + hp[t] + lp[t] + cp[t];
    const double fs = static_cast<double>(sum);
    quarter = {fs * 0.25, (sum < 0 ? -0.0 : 0.0) * 0.25};
    const double haopen = ta_dd_price(open, ts), haclose = fs / s4;
    const DoubleDouble high = {static_cast<double>(hp[t]), 0.0}, low = {static_cast<double>(lp[t]), 0.0};
    o1[t] = !dd_greater(open, high) && !dd_greater(quarter, high) ? high.hi / s1
            : dd_greater(quarter, open)                           ? haclose
                                                                  : haopen;
    o2[t] = !dd_greater(low, open) && !dd_greater(low, quarter) ? low.hi / s1
            : dd_greater(open, quarter)                         ? haclose
                                                                : haopen;
    o0[t] = haopen;
    o3[t] = haclose;
  }
  return true;
}

const TaSlotRow kSlots[] = {
    {"HA",
     {ha_lookback, nullptr, ha_new, ha_update, ta_pod_free<HeikinAshiState>, ta_pod_clone<HeikinAshiState>,
      ta_pod_copy<HeikinAshiState>, ha_batch, nullptr}},
};

}  // namespace

KR_TA_REGISTER_SLOTS(kSlots)

}  // namespace kr::ta::KR_NS
