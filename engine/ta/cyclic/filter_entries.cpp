// MSW (a fixed-period Fourier phase over one window) and the five Swiss Army Knife filters (one
// second-order recursion, the kind choosing its coefficients).
#include "ta/cores/cycle_cores.h"
#include "ta/include/ta_lanes.h"
#include "ta/include/ta_prefetch.h"
#include "ta/include/ta_record.h"
#include "ta/numerics/dd_function_lanes.h"
#include "ta/numerics/dd_functions.h"

namespace kr::ta::KR_NS {

namespace {

// The MSW state: the input window and the cosine and sine of 2 pi k / period.
struct MswState {
  DdBuffer ring;
  int32_t capacity;  // max(period, 1)
  int32_t position;  // the slot the next input goes to
  int64_t pushed;
  int32_t period;
  DdBuffer cos_table;
  DdBuffer sin_table;
  DoubleDouble root_two;

  bool init(const TaParams* p, int64_t) noexcept {
    period = ta_param_int(p, 0);
    capacity = period > 1 ? period : 1;
    position = 0;
    pushed = 0;
    root_two = dd_sqrt(DoubleDouble{2.0, 0.0});
    if (!dd_buffer_reset(&ring, capacity) || !dd_buffer_reset(&cos_table, capacity) ||
        !dd_buffer_reset(&sin_table, capacity))
      return false;
    for (int32_t k = 0; k < period; ++k) {
      const SinCos sc = sincos_of_ratio(k, period);
      cos_table.data[k] = sc.c;
      sin_table.data[k] = sc.s;
    }
    return true;
  }

  // The input k bars back (k < capacity, the newest already stored).
  KR_DD_INLINE DoubleDouble back(int32_t k) const {
    int32_t at = position - 1 - k;
    if (at < 0) at += capacity;
    return ring.data[at];
  }

  // One bar: the sine and its 45-degree lead of the window's phase.
  void update(const TaBar& bar, double* out) noexcept {
    ring.data[position] = DoubleDouble{static_cast<double>(bar.x0), 0.0};
    position = position + 1 == capacity ? 0 : position + 1;
    pushed = pushed + 1;
    if (pushed < capacity) {
      out[0] = out[1] = kNaN;
      return;
    }
    const int32_t n = period;
    DoubleDouble re{0.0, 0.0}, im{0.0, 0.0};
    const DoubleDouble x0 = back(0);
    if (n <= 1) {
      re = x0;
    } else {
      // Terms k and n - k as one pair, the window centred on x0 (whose terms cancel).
      for (int32_t k = 1; k <= (n - 1) / 2; ++k) {
        const DoubleDouble xk = back(k), xnk = back(n - k);
        re = dd_add(re, dd_mul(cos_table.data[k], dd_add(dd_sub(xk, x0), dd_sub(xnk, x0))));
        im = dd_add(im, dd_mul(sin_table.data[k], dd_sub(xk, xnk)));
      }
      if (n % 2 == 0) re = dd_sub(re, dd_sub(back(n / 2), x0));
    }
    const DoubleDouble m = dd_sqrt(dd_add(dd_mul(re, re), dd_mul(im, im)));
    if (m.hi != 0.0) {  // a NaN counts as nonzero
      const DoubleDouble s = dd_div(re, m);
      const DoubleDouble l = dd_div(dd_sub(re, im), dd_mul(m, root_two));
      out[0] = s.hi + s.lo;
      out[1] = l.hi + l.lo;
    } else {
      const DoubleDouble l = dd_quotient(1.0, root_two);
      out[0] = 1.0;
      out[1] = l.hi + l.lo;
    }
  }

  template <class F>
  static void members(MswState& a, const MswState& b, F&& f) {
    f(a.ring, b.ring);
    f(a.cos_table, b.cos_table);
    f(a.sin_table, b.sin_table);
  }
};

int32_t msw_lookback(const TaParams* p) noexcept { return ta_param_int(p, 0) - 1; }

// The same double square root for a double and for lanes.
KR_DD_INLINE DdT<double> msw_sqrt(DdT<double> x) {
  const DoubleDouble r = dd_sqrt(DoubleDouble{x.hi, x.lo});
  return {r.hi, r.lo};
}
KR_DD_INLINE DdT<Vd> msw_sqrt(DdT<Vd> x) { return dd_sqrt_lanes(x); }

// MswState::update's sine and lead for the bars t .. t + lanes - 1 (t >= n - 1), each lane a bar.
// Ticks are whole doubles below 2^46, so each difference or sum of two of them is exact and
// dd_sub / dd_add of two (tick, +0) give (that value, +0): the window terms enter as (D, +0)
// with D formed in doubles. The rest is update's steps in its order (krind's dd_add, dd_mul,
// dd_div and dd_sqrt_lanes are DoubleDouble's sequences), so each lane has the stream's bits.
template <class T>
KR_DD_INLINE void msw_bars(const int64_t* x, int64_t t, int32_t n, const DoubleDouble* cs, const DoubleDouble* sn,
                           DoubleDouble root_two, DoubleDouble zero_lead, double* o0, double* o1) {
  namespace kd = krind::KR_NS;
  using D = DdT<T>;
  const T zero(0.0);
  const T x0 = lane_tick<T>(x + t);
  D re{zero, zero}, im{zero, zero};
  if (n <= 1) {
    re = D{x0, zero};
  } else {
    const auto terms = [&](int32_t k, D* a, D* b) {
      const T xk = lane_tick<T>(x + t - k), xnk = lane_tick<T>(x + t - (n - k));
      *a = kd::dd_mul(D{T(cs[k].hi), T(cs[k].lo)}, D{(xk - x0) + (xnk - x0), zero});
      *b = kd::dd_mul(D{T(sn[k].hi), T(sn[k].lo)}, D{xk - xnk, zero});
    };
    if (n >= 3) {
      // dd_add((+0, +0), y) of a finite y is (y.hi + 0, y.lo + 0): each two_sum with +0 gives the
      // part itself (+0 for a -0) and a +0 error, and the renormalisations keep the pair, whose
      // trailing part already rounds away against its leading one. So the first pair starts the
      // sums without their additions.
      D a, b;
      terms(1, &a, &b);
      re = D{a.hi + zero, a.lo + zero};
      im = D{b.hi + zero, b.lo + zero};
    }
    for (int32_t k = 2; k <= (n - 1) / 2; ++k) {
      D a, b;
      terms(k, &a, &b);
      re = kd::dd_add(re, a);
      im = kd::dd_add(im, b);
    }
    if (n % 2 == 0) re = kd::dd_sub(re, D{lane_tick<T>(x + t - n / 2) - x0, zero});
  }
  const D m = msw_sqrt(kd::dd_add(kd::dd_mul(re, re), kd::dd_mul(im, im)));
  const D s = kd::dd_div(re, m);
  const D l = kd::dd_div(kd::dd_sub(re, im), kd::dd_mul(m, D{T(root_two.hi), T(root_two.lo)}));
  // No NaN reaches here (finite ticks), so m.hi != 0 is update's test.
  const auto nonzero = m.hi != zero;
  lane_store(o0 + t, lane_select(nonzero, s.hi + s.lo, T(1.0)));
  lane_store(o1 + t, lane_select(nonzero, l.hi + l.lo, T(zero_lead.hi + zero_lead.lo)));
}

// MSW over a whole series, finished: NaN through the warm-up, the bars after it a vector of
// bars at a time with the tables of the stream's state.
int32_t msw_final(const TaColumns* c, const TaParams* p, int64_t, int64_t nbar, int64_t warm,
                  bool check_ticks) noexcept {
  const int64_t* x = c->x0;
  double *o0 = c->out[0], *o1 = c->out[1];
  if (x == nullptr || o0 == nullptr || o1 == nullptr) return kTaFinalDeclined;
  if (check_ticks && ta_ticks_out_of_range(x, nbar) != 0) return kTaFinalBadTick;
  MswState st{};
  if (!st.init(p, 0)) {
    ta_record_free(&st);
    return kTaFinalDeclined;
  }
  const int32_t n = st.period;
  const int64_t start = warm > st.capacity - 1 ? warm : st.capacity - 1;
  for (int64_t t = 0; t < (start < nbar ? start : nbar); ++t) o0[t] = o1[t] = kNaN;
  const DoubleDouble zero_lead = dd_quotient(1.0, st.root_two);
  const DoubleDouble *cs = st.cos_table.data, *sn = st.sin_table.data;
  constexpr int64_t L = kr::KR_NS::kLanes;
  int64_t t = start;
  for (; t + L <= nbar; t += L) msw_bars<Vd>(x, t, n, cs, sn, st.root_two, zero_lead, o0, o1);
  for (; t < nbar; ++t) msw_bars<double>(x, t, n, cs, sn, st.root_two, zero_lead, o0, o1);
  ta_record_free(&st);
  ta_zero_further_outputs(c, 2, nbar);
  return kTaFinalDone;
}

// Kinds of the filter: 0 high-pass, 1 two-pole high-pass, 2 band-pass, 3 Butterworth,
// 4 Gaussian.
template <int32_t Kind>
struct SwakEntry {
  SwakState filter;
  bool init(const TaParams* p, int64_t scale) noexcept {
    swak_coefficients(&filter, p, scale, Kind);
    return true;
  }
  void update(const TaBar& bar, double* out) noexcept { out[0] = swak_filter_step(&filter, bar.x0); }
  template <class F>
  static void members(SwakEntry&, const SwakEntry&, F&&) {}
};

// A whole series straight from its tick column through the same step, the state in registers.
template <int32_t Kind>
bool swak_batch(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar) noexcept {
  const int64_t* x = c->x0;
  double* o = c->out[0];
  if (x == nullptr || o == nullptr) return false;
  SwakState s;
  swak_coefficients(&s, p, scale, Kind);
  for (int64_t t = 0; t < nbar; ++t) o[t] = swak_filter_step(&s, x[t]);
  for (int k = 1; k < kTaMaxOutputs; ++k)
    if (c->out[k] != nullptr)
      for (int64_t t = 0; t < nbar; ++t) c->out[k][t] = 0.0;
  return true;
}

// The filter of up to 16 series at once, one series per lane, so that the serial recursions of
// the series overlap. Each lane takes swak_filter_step's operations in its order with krind's
// dd_mul and dd_add (DoubleDouble's, operation for operation, a product's factors commuted), the
// first bar's state set as the step sets it, so each lane has its own series' bits. Lanes beyond
// the last series run on zeros and are never stored.
template <int32_t Kind>
bool swak_batch_group(const TaColumns* cols, int32_t ns, const TaParams* p, int64_t scale, int64_t nbar,
                      uint32_t* bad_ticks) noexcept {
  namespace kd = krind::KR_NS;
  using D = DdT<Vd>;
  constexpr int L = kr::KR_NS::kLanes;
  constexpr int kMaxSeries = kTaGroupMax, kMaxVectors = (kMaxSeries + L - 1) / L;
  if (nbar < 1 || !ta_x0_group_bound(cols, ns, bad_ticks)) return false;
  const int nv = (ns + L - 1) / L;
  const int64_t w = nv * L;
  SwakState s;
  swak_coefficients(&s, p, scale, Kind);
  const auto lanes = [](DoubleDouble v) { return D{Vd(v.hi), Vd(v.lo)}; };
  const D c0 = lanes(s.c0), c1 = lanes(s.c1), c2 = lanes(s.c2), c3 = lanes(s.c3), c4 = lanes(s.c4),
          c5 = lanes(s.c5);
  const Vd zero(0.0);
  alignas(64) double first[kMaxSeries] = {};  // the padding lanes start from zero
  D x1[kMaxVectors], x2[kMaxVectors], y1[kMaxVectors], y2[kMaxVectors];
  for (int32_t k = 0; k < ns; ++k) first[k] = static_cast<double>(cols[k].x0[0]);
  for (int j = 0; j < nv; ++j) {
    x1[j] = x2[j] = D{Vd::load(first + j * L), zero};
    y1[j] = y2[j] = Kind == 3 || Kind == 4 ? x1[j] : D{zero, zero};
  }
  ta_x0_group_walk(cols, ns, nbar, w, [&](double* cells) {
    for (int j = 0; j < nv; ++j) {
      const D x{Vd::load(cells + j * L), zero};
      const D sum = kd::dd_add(kd::dd_mul(c3, x2[j]), kd::dd_add(kd::dd_mul(c2, x1[j]), kd::dd_mul(c1, x)));
      const D e = kd::dd_add(kd::dd_mul(c4, y1[j]), kd::dd_mul(c5, y2[j]));
      const D y = kd::dd_add(kd::dd_mul(c0, sum), e);
      x2[j] = x1[j], x1[j] = x;
      y2[j] = y1[j], y1[j] = y;
      lane_store(cells + j * L, lane_dd_price<Vd>(y, s.tick_scale));
    }
  });
  for (int32_t k = 0; k < ns; ++k) ta_zero_further_outputs(&cols[k], 1, nbar);
  return true;
}

template <int32_t Kind>
constexpr TaSlots swak_slots(TaLookbackFn lookback, TaCheckParamsFn check = nullptr) {
  TaSlots s = TaRecordSlots<SwakEntry<Kind>, 1>::slots(lookback, check);
  s.batch = swak_batch<Kind>;
  s.batch_group = swak_batch_group<Kind>;
  return s;
}

int32_t swak_lookback(const TaParams*) noexcept { return 0; }

// cos(4 pi delta / N) turns negative beyond delta = N / 8, which puts a pole of the band-pass on
// or outside the unit circle: the output would grow without bound.
const char* swak_bp_check_params(const TaParams* p) noexcept {
  const double delta = p->value[1];
  const double n = static_cast<double>(ta_param_int(p, 0));
  if (delta > 0.0 && delta * 8.0 / n < 1.0) return nullptr;
  return "delta must be in (0, timeperiod / 8)";
}

const TaSlotRow kSlots[] = {
    {"MSW", ta_with_batch_final(TaRecordSlots<MswState, 2>::slots(msw_lookback), msw_final)},
    {"SWAK_HP", swak_slots<0>(swak_lookback)},
    {"SWAK_2PHP", swak_slots<1>(swak_lookback)},
    {"SWAK_BP", swak_slots<2>(swak_lookback, swak_bp_check_params)},
    {"SWAK_BUTTER", swak_slots<3>(swak_lookback)},
    {"SWAK_GAUSS", swak_slots<4>(swak_lookback)},
};

}  // namespace

KR_TA_REGISTER_SLOTS(kSlots)

}  // namespace kr::ta::KR_NS
