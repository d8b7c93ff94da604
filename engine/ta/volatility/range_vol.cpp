// ADR (exact mean bar range), ROGERSSATCHELL (annualised Rogers-Satchell estimator from exact
// logarithms of tick ratios) and VOLATILITY (annualised deviation of one-bar simple returns).
#include "indicators/series/exact_log.h"
#include "ta/include/ta_lanes.h"
#include "ta/include/ta_record.h"
#include "ta/include/ta_record_helpers.h"
#include "indicators/dd.h"
#include "runtime/simd.h"
#include "ta/numerics/dd_function_lanes.h"
#include "ta/numerics/log_ratio_lanes.h"

#include <cstring>
#include <initializer_list>

namespace kr::ta::KR_NS {
namespace {

struct AdrState {
  TickRing ring;
  i128 sum;  // 128 bits: 100000 ranges near 2^47 pass int64
  TickScale scale;
  int32_t period;
  template <class F>
  static void members(AdrState& a, const AdrState& b, F&& f) {
    f(a.ring, b.ring);
  }
};

double adr_update(AdrState* s, const TaBar* b) noexcept {
  const int64_t r = b->high - b->low;
  const bool full = ta_ring_full(s->ring);
  const int64_t evicted = ta_ring_push(&s->ring, r);
  s->sum += full ? i128(r) - evicted : i128(r);
  return exact_ratio_to_double(s->sum, i128(s->period) * s->scale.scale);
}

bool adr_init(AdrState* s, const TaParams* p, int64_t scale) noexcept {
  s->period = ta_period(p);
  tick_scale_init(&s->scale, scale);
  return tick_ring_init(&s->ring, s->period);
}

// Window of DoubleDouble terms with their sum: re-summed from the ring, oldest first, on every
// bar up to period 64, otherwise updated and re-summed every period-th update. A NaN term is
// counted, and the bar on which the last NaN leaves re-sums, so it stops affecting the sum then.
struct RsState {
  DdRing terms;
  DoubleDouble sum;
  int32_t since_resum;
  int32_t nan_terms;
  int32_t period;
  DoubleDouble annualization;
  template <class F>
  static void members(RsState& a, const RsState& b, F&& f) {
    f(a.terms, b.terms);
  }
};

KR_DD_INLINE DoubleDouble resum(const DdRing* r, int64_t held) {
  DoubleDouble s{0.0, 0.0};
  const int32_t cap = r->capacity;
  int32_t k = r->head - static_cast<int32_t>(held);
  if (k < 0) k += cap;
  for (int64_t i = 0; i < held; ++i) {
    s = dd_add(s, r->slots.data[k]);
    k = k + 1 == cap ? 0 : k + 1;
  }
  return s;
}

KR_DD_INLINE void rs_push(RsState* s, DoubleDouble x) {
  const bool filling = s->terms.count < s->terms.capacity;
  const DoubleDouble old = ta_ring_push(&s->terms, x);
  const bool old_nan = !filling && std::isnan(old.hi);
  s->nan_terms += (std::isnan(x.hi) ? 1 : 0) - (old_nan ? 1 : 0);
  const int64_t held = s->terms.count < s->terms.capacity ? s->terms.count : s->terms.capacity;
  if (s->period <= 64) {
    s->sum = resum(&s->terms, held);
  } else if (filling) {
    s->sum = dd_add(s->sum, x);
  } else if (++s->since_resum >= s->period || (old_nan && s->nan_terms == 0)) {
    s->since_resum = 0;
    s->sum = resum(&s->terms, held);
  } else {
    s->sum = dd_sub(dd_add(s->sum, x), old);
  }
}

double rogerssatchell_update(RsState* s, const TaBar* b) noexcept {
  DoubleDouble term{kNaN, 0.0};
  if (b->open >= 1 && b->high >= 1 && b->low >= 1 && b->close >= 1) {
    const auto hc = krind::KR_NS::log_ratio_dd(b->high, b->close), ho = krind::KR_NS::log_ratio_dd(b->high, b->open);
    const auto lc = krind::KR_NS::log_ratio_dd(b->low, b->close), lo = krind::KR_NS::log_ratio_dd(b->low, b->open);
    term = dd_add(dd_mul(DoubleDouble{hc.hi, hc.lo}, DoubleDouble{ho.hi, ho.lo}),
                  dd_mul(DoubleDouble{lc.hi, lc.lo}, DoubleDouble{lo.hi, lo.lo}));
  }
  rs_push(s, term);
  if (s->terms.count < s->period) return kNaN;
  const DoubleDouble v = dd_sqrt(dd_div_d(dd_mul(s->sum, s->annualization), static_cast<double>(s->period)));
  return v.hi + v.lo;
}

bool rogerssatchell_init(RsState* s, const TaParams* p, int64_t) noexcept {
  s->period = ta_period(p);
  s->annualization = ta_param_dd(p, 1);
  return dd_ring_init(&s->terms, s->period);
}

struct VolatilityState {
  DdRing returns;
  int64_t prev;
  int64_t bars;
  int32_t period;
  template <class F>
  static void members(VolatilityState& a, const VolatilityState& b, F&& f) {
    f(a.returns, b.returns);
  }
};

// A return's square as the record takes it.
template <class T>
KR_DD_INLINE krind::KR_NS::DoubleDoubleT<T> volatility_square(T hi, T lo) {
  using std::fma;
  const T h2 = hi * hi;
  return krind::KR_NS::fast_two_sum(h2, fma(hi, hi, -h2) + T(2.0) * hi * lo);
}

// The annualised deviation from the window's sums of returns and squares.
KR_DD_INLINE double volatility_value(DoubleDouble S1, DoubleDouble S2, int32_t n) {
  const double nn = static_cast<double>(n);
  const DoubleDouble var = dd_div_d(dd_sub(dd_mul_d(S2, nn), dd_mul(S1, S1)), nn * nn);
  const DoubleDouble v = dd_sqrt(dd_mul_d(var, 252.0));
  return v.hi + v.lo;
}

double volatility_update(VolatilityState* s, const TaBar* b) noexcept {
  const int64_t x = b->x0;
  const int64_t bars = s->bars;
  s->bars += 1;
  if (bars == 0) {
    s->prev = x;
    return kNaN;
  }
  ta_ring_push(&s->returns, ta_simple_return(x, s->prev));
  s->prev = x;
  if (s->returns.count < s->returns.capacity) return kNaN;
  const int32_t n = s->period;
  DoubleDouble S1{0.0, 0.0}, S2{0.0, 0.0};
  for (int32_t i = 0; i < n; ++i) {
    const DoubleDouble r = ta_ring_oldest(s->returns, i);
    const auto sq = volatility_square(r.hi, r.lo);
    S1 = dd_add(S1, r);
    S2 = dd_add(S2, DoubleDouble{sq.hi, sq.lo});
  }
  return volatility_value(S1, S2, n);
}

bool volatility_init(VolatilityState* s, const TaParams* p, int64_t) noexcept {
  s->period = ta_period(p);
  return dd_ring_init(&s->returns, s->period);
}

using kr::KR_NS::kLanes;
using kr::KR_NS::Vd;
using LaneDd = krind::KR_NS::DoubleDoubleT<Vd>;

// volatility_value over lanes: each lane the same steps (the indicator engine's lane dd_mul_d,
// dd_mul, dd_sub and dd_div_d are DoubleDouble's sequences, dd_sqrt_lanes is dd_sqrt's). The
// sums of returns below 2^47 in magnitude and of their squares are finite, and so is every
// quotient by n^2 >= 4: dd_div_d_short has dd_div_d's bits there.
KR_DD_INLINE Vd volatility_value_lanes(LaneDd S1, LaneDd S2, int32_t n) {
  namespace kd = krind::KR_NS;
  const double nn = static_cast<double>(n);
  const LaneDd var = kd::dd_div_d_short(kd::dd_sub(kd::dd_mul_d(S2, Vd(nn)), kd::dd_mul(S1, S1)), Vd(nn * nn));
  const LaneDd v = dd_sqrt_lanes(kd::dd_mul_d(var, Vd(252.0)));
  return v.hi + v.lo;
}

// ta_simple_return of kLanes bars from p[0] on, each lane its steps: ticks below 2^46 and their
// differences convert exactly, so the lanes divide the same doubles; a negative previous tick
// negates both as the integers are negated (0 - d keeps a zero difference +0); a zero previous
// tick gives (0, 0), its lane's quotient discarded.
KR_DD_INLINE LaneDd volatility_return_lanes(const int64_t* p) {
  const Vd zero(0.0), x = lane_tick<Vd>(p), prev = lane_tick<Vd>(p - 1);
  const kr::KR_NS::Md neg = prev < zero, none = prev == zero;
  const Vd d = x - prev, z = select(neg, zero - d, d), n = select(neg, zero - prev, prev);
  const Vd q = z / n;
  const Vd r = fma(n, -q, z);
  const LaneDd v = krind::KR_NS::fast_two_sum(q, r / n);
  return LaneDd{select(none, zero, v.hi), select(none, zero, v.lo)};
}

// A whole series by blocks of bars: each bar's return and its square formed once into columns
// (with the n before the block), every full window's two sums re-added from the oldest as the
// record does, kLanes consecutive bars per vector and two vectors side by side, then the
// block's estimates, whose divisions overlap across vectors (each lane the record's operations
// in its order; the indicator engine's lane dd_add and fast_two_sum are the same sequences as
// the record's). Short windows keep their columns on the stack.
// A sum's first addition, of the oldest term (h, l) to (0, 0), gives (h + 0, l + 0): every term
// is a fast two-sum's normalised pair (h = RN(h + l)), so the two-sums with 0 are exact with
// zero errors and the renormalisations return the pair, -0 becoming +0 as 0 + -0 does.
bool volatility_batch(const TaColumns* c, const TaParams* p, int64_t, int64_t nbar) noexcept {
  const int64_t* x = c->x0;
  double* o = c->out[0];
  const int32_t n = ta_period(p);
  if (x == nullptr || o == nullptr || n < 1) return false;
  if (nbar <= n) {
    for (int64_t t = 0; t < nbar; ++t) o[t] = kNaN;
    ta_zero_further_outputs(c, 1, nbar);
    return true;
  }
  constexpr int64_t kShort = 64, kShortBlock = 256;
  const int64_t keep = n, block = n <= kShort ? kShortBlock : nbar, len = keep + block;
  alignas(64) double local[4 * (kShort + 2 * kShortBlock)];
  double* mem = local;
  if (n > kShort) {
    mem = static_cast<double*>(std::malloc(static_cast<size_t>(len + block) * 4 * sizeof(double)));
    if (mem == nullptr) return false;
  }
  double *rh = mem, *rl = mem + len, *qh = mem + 2 * len, *ql = mem + 3 * len;  // slot keep + i: bar b0 + i
  double* sums = mem + 4 * len;  // the block's window sums S1 (hi, lo), S2 (hi, lo), slot i: bar b0 + i
  for (int64_t t = 0; t < n; ++t) o[t] = kNaN;
  const auto one = [&](int64_t j) {
    DoubleDouble S1{rh[j - n + 1] + 0.0, rl[j - n + 1] + 0.0}, S2{qh[j - n + 1] + 0.0, ql[j - n + 1] + 0.0};
    for (int64_t k = j - n + 2; k <= j; ++k) {
      S1 = dd_add(S1, DoubleDouble{rh[k], rl[k]});
      S2 = dd_add(S2, DoubleDouble{qh[k], ql[k]});
    }
    return volatility_value(S1, S2, n);
  };
  constexpr int kVec = 2, kStep = kVec * kLanes;
  const Vd zero(0.0);
  for (int64_t b0 = 0; b0 < nbar; b0 += block) {
    const int64_t m = nbar - b0 < block ? nbar - b0 : block;
    if (b0 > 0)
      for (double* col : {rh, rl, qh, ql}) std::memmove(col, col + block, sizeof(double) * static_cast<size_t>(keep));
    int64_t i = 0;
    const auto put = [&](int64_t at, auto r) {
      const auto sq = volatility_square(r.hi, r.lo);
      lane_store(rh + keep + at, r.hi), lane_store(rl + keep + at, r.lo);
      lane_store(qh + keep + at, sq.hi), lane_store(ql + keep + at, sq.lo);
    };
    if (b0 == 0) put(i++, DoubleDouble{0.0, 0.0});
    for (; i + kLanes <= m; i += kLanes) put(i, volatility_return_lanes(x + b0 + i));
    for (; i < m; ++i) put(i, ta_simple_return(x[b0 + i], x[b0 + i - 1]));
    const int64_t first = b0 < n ? n - b0 : 0;  // the block's first full window
    const int64_t mv = first + (m > first ? (m - first) / kStep * kStep : 0);
    for (int64_t i = first; i < mv; i += kStep) {
      LaneDd s1[kVec], s2[kVec];
      for (int u = 0; u < kVec; ++u) {
        const int64_t at = keep + i - n + 1 + u * kLanes;
        s1[u] = LaneDd{Vd::load(rh + at) + zero, Vd::load(rl + at) + zero};
        s2[u] = LaneDd{Vd::load(qh + at) + zero, Vd::load(ql + at) + zero};
      }
      for (int64_t k = keep + i - n + 2; k <= keep + i; ++k)
        for (int u = 0; u < kVec; ++u) {
          const int64_t at = k + u * kLanes;
          s1[u] = krind::KR_NS::dd_add(s1[u], LaneDd{Vd::load(rh + at), Vd::load(rl + at)});
          s2[u] = krind::KR_NS::dd_add(s2[u], LaneDd{Vd::load(qh + at), Vd::load(ql + at)});
        }
      for (int u = 0; u < kVec; ++u) {
        const int64_t at = i + u * kLanes;
        s1[u].hi.store(sums + at), s1[u].lo.store(sums + block + at);
        s2[u].hi.store(sums + 2 * block + at), s2[u].lo.store(sums + 3 * block + at);
      }
    }
    for (int64_t i = first; i < mv; i += kLanes) {
      const auto ld = [&](int k) { return Vd::load(sums + k * block + i); };
      volatility_value_lanes(LaneDd{ld(0), ld(1)}, LaneDd{ld(2), ld(3)}, n).store(o + b0 + i);
    }
    for (int64_t i = mv; i < m; ++i) o[b0 + i] = one(keep + i);
  }
  if (mem != local) std::free(mem);
  ta_zero_further_outputs(c, 1, nbar);
  return true;
}

// A whole series for windows the step re-sums every bar (64 terms or fewer): the four logarithms
// of every usable bar in columns, the terms, then each full window summed oldest first from
// zero, a lane per window, with the step's estimate (the same operations in the same order;
// an unusable bar's NaN term makes its windows' sums NaN as the step's).
bool rogerssatchell_batch(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar) noexcept {
  using Record = TaRecordSlots<TaStepRecord<RsState, rogerssatchell_init, rogerssatchell_update>, 1>;
  const int32_t n = ta_period(p);
  if (n > 64 || n < 1 || c->out[0] == nullptr) return Record::batch(c, p, scale, nbar);
  const size_t len = static_cast<size_t>(nbar) + kLanes;
  // Four tick pairs and four logarithms per bar, then the terms (with room for the lanes past
  // the last window); zeroed, as the compiler cannot see the pairs filled before they are read.
  int64_t* pairs = static_cast<int64_t*>(std::calloc(8 * len, sizeof(int64_t)));
  double* v = static_cast<double*>(std::calloc(10 * len, sizeof(double)));
  if (pairs == nullptr || v == nullptr) {
    std::free(pairs), std::free(v);
    return false;  // declined: the registry streams, which reports the shortage
  }
  int64_t *pa = pairs, *pb = pairs + 4 * len;
  double *lh = v, *ll = v + 4 * len, *th = v + 8 * len, *tl = v + 9 * len;
  const int64_t *op = c->open, *hp = c->high, *lp = c->low, *cp = c->close;  // an unbound column reads 0
  int64_t m = 0;
  for (int64_t t = 0; t < nbar; ++t) {
    const int64_t o = op ? op[t] : 0, h = hp ? hp[t] : 0, l = lp ? lp[t] : 0, cl = cp ? cp[t] : 0;
    if (o >= 1 && h >= 1 && l >= 1 && cl >= 1) {
      pa[m] = h, pb[m] = cl, pa[m + 1] = h, pb[m + 1] = o, pa[m + 2] = l, pb[m + 2] = cl, pa[m + 3] = l, pb[m + 3] = o;
      m += 4;
    }
  }
  log_ratios_dd(pa, pb, m, lh, ll);
  m = 0;
  for (int64_t t = 0; t < nbar; ++t) {
    const int64_t o = op ? op[t] : 0, h = hp ? hp[t] : 0, l = lp ? lp[t] : 0, cl = cp ? cp[t] : 0;
    DoubleDouble term{kNaN, 0.0};
    if (o >= 1 && h >= 1 && l >= 1 && cl >= 1) {
      term = dd_add(dd_mul(DoubleDouble{lh[m], ll[m]}, DoubleDouble{lh[m + 1], ll[m + 1]}),
                    dd_mul(DoubleDouble{lh[m + 2], ll[m + 2]}, DoubleDouble{lh[m + 3], ll[m + 3]}));
      m += 4;
    }
    th[t] = term.hi, tl[t] = term.lo;
  }
  for (size_t q = static_cast<size_t>(nbar); q < len; ++q) th[q] = tl[q] = 0.0;
  double* out = c->out[0];
  for (int64_t t = 0; t < nbar && t < n - 1; ++t) out[t] = kNaN;
  const DoubleDouble ann = ta_param_dd(p, 1);
  const LaneDd annualization{Vd(ann.hi), Vd(ann.lo)};
  for (int64_t j = n - 1; j < nbar; j += kLanes) {
    LaneDd w{Vd(0.0), Vd(0.0)};
    for (int64_t i = j - n + 1; i <= j; ++i) w = krind::KR_NS::dd_add(w, LaneDd{Vd::load(th + i), Vd::load(tl + i)});
    const LaneDd r = dd_sqrt_lanes(krind::KR_NS::dd_div_d(krind::KR_NS::dd_mul(w, annualization), Vd(static_cast<double>(n))));
    alignas(64) double e[kLanes];
    (r.hi + r.lo).store(e);
    for (int q = 0; q < kLanes && j + q < nbar; ++q) out[j + q] = canonical(e[q]);
  }
  std::free(pairs), std::free(v);
  ta_zero_further_outputs(c, 1, nbar);
  return true;
}

const TaSlotRow kSlots[] = {
    {"ADR", TaRecordSlots<TaStepRecord<AdrState, adr_init, adr_update>, 1>::slots(ta_lookback_period_minus_1)},
    {"ROGERSSATCHELL", ta_with_batch(TaRecordSlots<TaStepRecord<RsState, rogerssatchell_init, rogerssatchell_update>, 1>::slots(ta_lookback_period_minus_1), rogerssatchell_batch)},
    {"VOLATILITY", ta_with_batch(TaRecordSlots<TaStepRecord<VolatilityState, volatility_init, volatility_update>, 1>::slots(ta_lookback_period), volatility_batch)},
};
}  // namespace
KR_TA_REGISTER_SLOTS(kSlots)
}  // namespace kr::ta::KR_NS
