// The six Hilbert-transform entries and MAMA: each state is one flat record around a core
// record, so clone and copy are block copies and the batch runs on the stack.
#include "ta/cores/cycle_cores.h"
#include "ta/include/ta_record.h"

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "runtime/simd.h"
#include "ta/numerics/dd_function_lanes.h"

namespace kr::ta::KR_NS {

namespace {

constexpr int32_t kCoreWarmup = 12;  // HT_DCPERIOD, HT_PHASOR and MAMA
constexpr int32_t kShortLookback = 32;
constexpr int32_t kPhaseLookback = 63;

KR_DD_INLINE DoubleDouble tick_dd(int64_t tick) { return DoubleDouble{static_cast<double>(tick), 0.0}; }
KR_DD_INLINE double rounded(DoubleDouble v) { return v.hi + v.lo; }

// A parameter's exact fraction as a DoubleDouble (whole numbers exactly).
KR_DD_INLINE DoubleDouble param_fraction(const TaParams* p, int k) {
  const double num = static_cast<double>(p->numerator[k]);
  if (p->denominator[k] == 1) return DoubleDouble{num, 0.0};
  return dd_quotient(num, DoubleDouble{static_cast<double>(p->denominator[k]), 0.0});
}

// Two tick-valued outputs in price units, NaN before the core has run its transform.
KR_DD_INLINE void write_scaled_pair(bool ready, DoubleDouble a, DoubleDouble b, const TickScale& ts, double* out) {
  out[0] = ready ? ta_dd_price(a, ts) : kNaN;
  out[1] = ready ? ta_dd_price(b, ts) : kNaN;
}

int32_t ht_short_lookback(const TaParams*) noexcept { return kShortLookback; }
int32_t ht_phase_lookback(const TaParams*) noexcept { return kPhaseLookback; }

struct HtDcperiodState {
  HilbertState core;
  bool init(const TaParams*, int64_t) noexcept {
    hilbert_state_init(&core, kCoreWarmup);
    return true;
  }
  void update(const TaBar& bar, double* out) noexcept {
    const DoubleDouble sp = hilbert_update(&core, tick_dd(bar.x0));
    out[0] = core.ready ? rounded(sp) : kNaN;
  }
  template <class F>
  static void members(HtDcperiodState&, const HtDcperiodState&, F&&) {}
};

struct HtPhasorState {
  HilbertState core;
  TickScale tick_scale;
  bool init(const TaParams*, int64_t scale) noexcept {
    hilbert_state_init(&core, kCoreWarmup);
    tick_scale_init(&tick_scale, scale);
    return true;
  }
  void update(const TaBar& bar, double* out) noexcept {
    hilbert_update(&core, tick_dd(bar.x0));
    write_scaled_pair(core.ready != 0, core.i1, core.q1, tick_scale, out);
  }
  template <class F>
  static void members(HtPhasorState&, const HtPhasorState&, F&&) {}
};

// The four entries on the phase layer differ only in what they read from it.
enum class PhaseOut { kDcphase, kSine, kTrendmode, kTrendline };

template <PhaseOut What>
struct HtPhaseEntry {
  HilbertPhaseState core;
  TickScale tick_scale;  // read by HT_TRENDLINE only
  bool init(const TaParams*, int64_t scale) noexcept {
    hilbert_phase_state_init(&core);
    tick_scale_init(&tick_scale, scale);
    return true;
  }
  void update(const TaBar& bar, double* out) noexcept {
    hilbert_phase_step(&core, tick_dd(bar.x0), What == PhaseOut::kTrendline ? 0 : What == PhaseOut::kDcphase ? 1 : 2);
    const bool ready = core.core.ready != 0;
    if constexpr (What == PhaseOut::kDcphase) {
      out[0] = ready ? rounded(core.phase) : kNaN;
    } else if constexpr (What == PhaseOut::kSine) {
      out[0] = ready ? rounded(core.sine) : kNaN;
      out[1] = ready ? rounded(core.lead_sine) : kNaN;
    } else if constexpr (What == PhaseOut::kTrendmode) {
      out[0] = ready ? (core.trend != 0 ? 1.0 : 0.0) : kNaN;
    } else {
      out[0] = ready ? ta_dd_price(core.trendline, tick_scale) : kNaN;
    }
  }
  template <class F>
  static void members(HtPhaseEntry&, const HtPhaseEntry&, F&&) {}
};

using HtDcphaseState = HtPhaseEntry<PhaseOut::kDcphase>;
using HtSineState = HtPhaseEntry<PhaseOut::kSine>;
using HtTrendmodeState = HtPhaseEntry<PhaseOut::kTrendmode>;
using HtTrendlineState = HtPhaseEntry<PhaseOut::kTrendline>;

// The core's MAMA record and the scale of its two outputs.
struct MamaEntryState {
  MamaState core;
  TickScale tick_scale;
  bool init(const TaParams* p, int64_t scale) noexcept {
    mama_state_init(&core, param_fraction(p, 0), param_fraction(p, 1));
    tick_scale_init(&tick_scale, scale);
    return true;
  }
  void update(const TaBar& bar, double* out) noexcept {
    mama_update(&core, tick_dd(bar.x0), nullptr);
    write_scaled_pair(core.core.ready != 0, core.mama, core.fama, tick_scale, out);
  }
  template <class F>
  static void members(MamaEntryState&, const MamaEntryState&, F&&) {}
};

int32_t mama_lookback(const TaParams*) noexcept { return kShortLookback; }

// MAMA over a whole series: the core's steps first, keeping each bar's q1 / i1; then the
// phases' arctangents a vector of bars at a time (each lane dd_atan's steps, and the step's
// product with 180/pi); then mama and fama in bar order. The phase never feeds the core, so
// the three passes make the stream step's values.
bool mama_batch(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar) noexcept {
  using Record = TaRecordSlots<MamaEntryState, 2>;
  using V = kr::KR_NS::Vd;
  using LaneDD = krind::KR_NS::DoubleDoubleT<V>;
  constexpr int L = kr::KR_NS::kLanes;
  const int64_t* x = c->x0;
  if (x == nullptr) return Record::batch(c, p, scale, nbar);
  MamaEntryState s;
  std::memset(static_cast<void*>(&s), 0, sizeof s);
  s.init(p, scale);
  const size_t len = static_cast<size_t>(nbar) + L;
  double* v = static_cast<double*>(std::calloc(4 * len, sizeof(double)));  // the ratios, then the phases
  uint8_t* kind = static_cast<uint8_t*>(std::calloc(len, 1));                // 0 warming up, 1 phase kept, 2 new phase
  if (v == nullptr || kind == nullptr) {
    std::free(v), std::free(kind);
    return false;  // declined: the registry streams, which reports the shortage
  }
  double *rh = v, *rl = v + len, *ph = v + 2 * len, *pl = v + 3 * len;
  for (int64_t t = 0; t < nbar; ++t) {
    hilbert_update(&s.core.core, tick_dd(x[t]));
    if (!s.core.core.ready) continue;
    kind[t] = s.core.core.i1.hi != 0.0 ? 2 : 1;
    if (kind[t] == 2) {
      const DoubleDouble r = dd_div(s.core.core.q1, s.core.core.i1);
      rh[t] = r.hi, rl[t] = r.lo;
    }
  }
  const HilbertConstants& hc = hilbert_constants();
  const LaneDD to_deg{V(hc.rad_to_deg.hi), V(hc.rad_to_deg.lo)};
  for (int64_t j = 0; j < nbar; j += L) {
    bool some = false, finite = true;
    for (int q = 0; q < L && j + q < nbar; ++q)
      if (kind[j + q] == 2) some = true, finite = finite && std::isfinite(rh[j + q]);
    if (!some) continue;
    if (finite) {
      const LaneDD a = krind::KR_NS::dd_mul(dd_atan_lanes(LaneDD{V::load(rh + j), V::load(rl + j)}), to_deg);
      a.hi.store(ph + j), a.lo.store(pl + j);
    } else {
      for (int q = 0; q < L && j + q < nbar; ++q) {
        const DoubleDouble a = dd_mul(dd_atan(DoubleDouble{rh[j + q], rl[j + q]}), hc.rad_to_deg);
        ph[j + q] = a.hi, pl[j + q] = a.lo;
      }
    }
  }
  for (int64_t t = 0; t < nbar; ++t) {
    double out[2] = {kNaN, kNaN};
    if (kind[t] != 0) {
      const DoubleDouble phase = kind[t] == 2 ? DoubleDouble{ph[t], pl[t]} : s.core.phase;
      mama_follow(&s.core, tick_dd(x[t]), phase, nullptr);
      write_scaled_pair(true, s.core.mama, s.core.fama, s.tick_scale, out);
    }
    if (c->out[0] != nullptr) c->out[0][t] = out[0];
    if (c->out[1] != nullptr) c->out[1][t] = out[1];
  }
  std::free(v), std::free(kind);
  ta_zero_further_outputs(c, 2, nbar);
  return true;
}

const TaSlotRow kSlots[] = {
    {"HT_DCPERIOD", TaRecordSlots<HtDcperiodState, 1>::slots(ht_short_lookback)},
    {"HT_PHASOR", TaRecordSlots<HtPhasorState, 2>::slots(ht_short_lookback)},
    {"HT_DCPHASE", TaRecordSlots<HtDcphaseState, 1>::slots(ht_phase_lookback)},
    {"HT_SINE", TaRecordSlots<HtSineState, 2>::slots(ht_phase_lookback)},
    {"HT_TRENDMODE", TaRecordSlots<HtTrendmodeState, 1>::slots(ht_phase_lookback)},
    {"HT_TRENDLINE", TaRecordSlots<HtTrendlineState, 1>::slots(ht_phase_lookback)},
    {"MAMA", ta_with_batch(TaRecordSlots<MamaEntryState, 2>::slots(mama_lookback), mama_batch)},
};

}  // namespace

KR_TA_REGISTER_SLOTS(kSlots)

}  // namespace kr::ta::KR_NS
