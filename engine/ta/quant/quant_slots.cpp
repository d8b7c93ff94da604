// The Quant Features entries that need no moving-average core: the Yang-Zhang estimator, the
// rolling return regression, skewness and z-score, the Hurst exponent, the order-flow imbalance
// and the session average. Each state's update is the one per-bar step of its stream and batch
// slots.
#include "indicators/dd.h"
#include "indicators/series/exact_log.h"
#include "runtime/simd.h"
#include "ta/include/ta.h"
#include "ta/cores/ma_cores.h"
#include "ta/include/ta_record.h"
#include "ta/include/ta_lane_div.h"
#include "ta/include/ta_pivot_window.h"
#include "ta/include/ta_record_helpers.h"
#include "ta/include/ta_x0_record.h"
#include "ta/numerics/dd_functions.h"
#include "ta/numerics/dd_function_lanes.h"
#include "ta/numerics/log_ratio_lanes.h"

namespace kr::ta::KR_NS {

namespace {

constexpr DoubleDouble kDdZero{0.0, 0.0};

KR_DD_INLINE double dd_round(DoubleDouble v) { return v.hi + v.lo; }

namespace kl = krind::KR_NS;

// ln(a / b) of two positive ticks.
KR_DD_INLINE DoubleDouble log_ratio(int64_t a, int64_t b) {
  const kl::LogDD l = kl::log_ratio_dd(a, b);
  return {l.hi, l.lo};
}

// Lanes of the batches' windows, one window per lane.
using LaneV = kr::KR_NS::Vd;
using LaneDD = krind::KR_NS::DoubleDoubleT<LaneV>;
constexpr int kLaneCount = kr::KR_NS::kLanes;

KR_DD_INLINE LaneDD lane_load(const double* hi, const double* lo, int64_t i) {
  return {LaneV::load(hi + i), LaneV::load(lo + i)};
}
KR_DD_INLINE LaneDD lane_of(DoubleDouble x) { return {LaneV(x.hi), LaneV(x.lo)}; }

// A batch's record: initialised for its parameters and sizes, its own buffers released (the
// batch keeps its windows in LaneScratch). False when the initialisation failed.
template <class S>
bool batch_record(S* s, const TaParams* p, int64_t scale) noexcept {
  std::memset(static_cast<void*>(s), 0, sizeof *s);
  const bool ready = s->init(p, scale);
  ta_record_free(s);
  return ready;
}

// Vectors of windows RV's family sums side by side: its one chain of additions per window leaves
// the units idle while each addition waits on the one before.
constexpr int kWindowVectors = 2;

// Bars a batch takes per block: the terms its windows read stay in the nearer caches, and its
// buffers are a few kilobytes whatever the series' length.
constexpr int64_t kTermBlock = 1024;

// A lane batch's terms, a block at a time: `columns` arrays holding the last window - 1 terms of
// the blocks before, then the current block's (k in all), room for the vectors past the last
// window, and the bar index of each term; null arrays when out of memory.
struct TermBlocks {
  size_t len;
  int columns;
  double* terms;
  int64_t* at;
  int64_t k = 0;
  TermBlocks(int32_t window, int columns_) noexcept
      : len(static_cast<size_t>(window + kTermBlock + 2 * kWindowVectors * kLaneCount)), columns(columns_) {
    terms = static_cast<double*>(std::malloc(sizeof(double) * len * static_cast<size_t>(columns)));
    at = static_cast<int64_t*>(std::malloc(sizeof(int64_t) * len));
  }
  ~TermBlocks() {
    std::free(terms);
    std::free(at);
  }
  TermBlocks(const TermBlocks&) = delete;
  TermBlocks& operator=(const TermBlocks&) = delete;
  bool ok() const noexcept { return terms != nullptr && at != nullptr; }
  double* column(int i) const noexcept { return terms + static_cast<size_t>(i) * len; }
  // Zero terms past the last, for the lanes of windows that do not exist.
  void pad(int64_t count) noexcept {
    for (int i = 0; i < columns; ++i)
      for (int64_t q = k; q < k + count; ++q) column(i)[q] = 0.0;
  }
  // Keeps the last `keep` terms (fewer when fewer are held) at the front for the next block.
  void carry(int64_t keep) noexcept {
    keep = keep < k ? keep : k;
    const size_t from = static_cast<size_t>(k - keep), count = static_cast<size_t>(keep);
    for (int i = 0; i < columns; ++i) std::memmove(column(i), column(i) + from, sizeof(double) * count);
    std::memmove(at, at + from, sizeof(int64_t) * count);
    k = keep;
  }
};

// The logarithms a batch takes, in the order its step takes them: a dry run of the step records
// the tick pairs (record), log_ratios_dd takes them all at once (run), and the real run reads
// them back in the same order (next): log_ratio's values, so the step's.
struct LogTape {
  size_t cap;
  int64_t* a;
  double* v;
  int64_t n = 0, read = 0;
  LogTape(int64_t nbar, int per_bar) noexcept : cap(static_cast<size_t>(nbar) * static_cast<size_t>(per_bar)) {
    a = static_cast<int64_t*>(std::calloc(2 * (cap + 1), sizeof(int64_t)));  // zeroed: the compiler cannot see record fill it
    v = static_cast<double*>(std::malloc(sizeof(double) * 2 * (cap + 1)));
  }
  ~LogTape() {
    std::free(a);
    std::free(v);
  }
  LogTape(const LogTape&) = delete;
  LogTape& operator=(const LogTape&) = delete;
  bool ok() const noexcept { return a != nullptr && v != nullptr; }
  DoubleDouble record(int64_t x, int64_t y) noexcept {
    if (static_cast<size_t>(n) < cap) a[n] = x, a[cap + static_cast<size_t>(n)] = y, ++n;
    return kDdZero;
  }
  void run() noexcept { log_ratios_dd(a, a + cap, n, v, v + cap); }
  void clear() noexcept { n = read = 0; }
  DoubleDouble next() noexcept {
    const DoubleDouble r{v[read], v[cap + static_cast<size_t>(read)]};
    ++read;
    return r;
  }
};

// The step's logarithm, as a functor for the terms' code shared with the batches.
struct StepLog {
  DoubleDouble operator()(int64_t a, int64_t b) const noexcept { return log_ratio(a, b); }
};

// ---- RV, BIPOWER, PARKINSON, GARMANKLASS ----

enum RvKind : int32_t { kRv = 0, kBipower = 1, kParkinson = 2, kGarmanKlass = 3 };

template <int32_t Kind>
int32_t rv_lookback(const TaParams* p) noexcept {
  return ta_param_int(p, 0) - (Kind == kParkinson || Kind == kGarmanKlass ? 1 : 0);
}

// A bar with a non-positive price among those it takes logarithms of is skipped (NaN, nothing
// pushed); RV and BIPOWER also keep such a close as the previous one, so the next bar is
// skipped too.
template <int32_t Kind>
struct RvState {
  DdSumRing window;
  DoubleDouble previous_abs;  // BIPOWER's last absolute return
  int64_t abs_count;
  int64_t previous_close;
  int64_t bars;
  int32_t timeperiod;
  int32_t kind;
  DoubleDouble annualization;
  DoubleDouble four_ln2;
  DoubleDouble two_ln2_minus_1;
  DoubleDouble half_pi;
  bool init(const TaParams* p, int64_t) noexcept {
    timeperiod = ta_param_int(p, 0);
    kind = Kind;
    annualization = ta_param_dd(p, 1);
    four_ln2 = {2.772588722239781, 9.276187255385198e-17};
    two_ln2_minus_1 = {0.38629436111989063, -9.130214954331834e-18};
    half_pi = {1.5707963267948966, 6.123233995736766e-17};
    return dd_sum_ring_init(&window, Kind == kBipower ? timeperiod - 1 : timeperiod);
  }
  template <class F>
  static void members(RvState& a, const RvState& b, F&& f) {
    f(a.window, b.window);
  }
  // The term a bar of open o, high h, low l and close c pushes; false when it pushes none.
  template <class Log = StepLog>
  bool next_term(int64_t o, int64_t h, int64_t l, int64_t c, DoubleDouble* term, Log&& log = Log{}) noexcept {
    bars = bars + 1;
    if constexpr (Kind == kRv || Kind == kBipower) {
      if (bars == 1 || c <= 0 || previous_close <= 0) {
        previous_close = c;
        return false;
      }
      const DoubleDouble r = log(c, previous_close);
      previous_close = c;
      if constexpr (Kind == kRv) {
        *term = dd_mul(r, r);
      } else {
        const bool negative = r.hi < 0.0 || (r.hi == 0.0 && r.lo < 0.0);
        const DoubleDouble a = negative ? DoubleDouble{-r.hi, -r.lo} : r;
        const DoubleDouble prev = previous_abs;
        previous_abs = a;
        abs_count = abs_count + 1;
        if (abs_count == 1) return false;
        *term = dd_mul(a, prev);
      }
    } else {
      if (l <= 0 || h <= 0) return false;
      if (Kind == kGarmanKlass && (o <= 0 || c <= 0)) return false;
      const DoubleDouble hl = log(h, l);
      if constexpr (Kind == kParkinson) {
        *term = dd_div(dd_mul(hl, hl), four_ln2);
      } else {
        const DoubleDouble oc = log(c, o);
        *term = dd_sub(dd_mul_d(dd_mul(hl, hl), 0.5), dd_mul(two_ln2_minus_1, dd_mul(oc, oc)));
      }
    }
    return true;
  }
  // PARKINSON's and GARMANKLASS's term from a bar's logarithms, a bar per lane: next_term's
  // steps, each lane the double case's operations in its order (the lane dd_mul, dd_mul_d,
  // dd_sub and dd_div are the double ones' sequences of roundings).
  LaneDD term(LaneDD hl, LaneDD oc) const noexcept {
    namespace kd = krind::KR_NS;
    if constexpr (Kind == kParkinson) {
      (void)oc;
      return kd::dd_div(kd::dd_mul(hl, hl), lane_of(four_ln2));
    } else {
      return kd::dd_sub(kd::dd_mul_d(kd::dd_mul(hl, hl), LaneV(0.5)), kd::dd_mul(lane_of(two_ln2_minus_1), kd::dd_mul(oc, oc)));
    }
  }
  // The estimate from the sum of a full window.
  double estimate(DoubleDouble sum) const noexcept {
    DoubleDouble mean = dd_div_d(sum, static_cast<double>(window.capacity));
    if constexpr (Kind == kBipower) mean = dd_mul(mean, half_pi);
    return dd_round(dd_sqrt(dd_mul(mean, annualization)));
  }
  // The same steps, a window per lane.
  LaneV estimate(LaneDD sum) const noexcept {
    LaneDD mean = krind::KR_NS::dd_div_d(sum, LaneV(static_cast<double>(window.capacity)));
    if constexpr (Kind == kBipower) mean = krind::KR_NS::dd_mul(mean, lane_of(half_pi));
    const LaneDD v = dd_sqrt_lanes(krind::KR_NS::dd_mul(mean, lane_of(annualization)));
    return v.hi + v.lo;
  }
  void update(const TaBar& b, double* out) noexcept {
    out[0] = kNaN;
    DoubleDouble term;
    if (!next_term(b.open, b.high, b.low, b.close, &term)) return;
    sma_update(&window, term);
    if (window.count < window.capacity) return;
    out[0] = estimate(window.sum);
  }
};

// A whole series for windows the running sum re-adds every bar (64 terms or fewer), a block of
// bars at a time: the block's terms first, then each full window ending in the block summed
// oldest first from zero as the running sum does, a lane per window (each lane the same chain
// of additions, so the same bits in every build).
template <int32_t Kind>
bool rv_batch(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar) noexcept {
  using Record = TaRecordSlots<RvState<Kind>, 1>;
  constexpr int L = kLaneCount, U = kWindowVectors;
  if (c->out[0] == nullptr || c->out[1] || c->out[2] || c->out[3]) return Record::batch(c, p, scale, nbar);
  RvState<Kind> s;
  if (!batch_record(&s, p, scale)) return false;
  const int32_t cap = s.window.capacity;
  if (cap > 64) return Record::batch(c, p, scale, nbar);
  TermBlocks terms(cap, 2);
  LogTape tape(kTermBlock, Kind == kGarmanKlass ? 2 : 1);
  if (!terms.ok() || !tape.ok()) return false;  // declined: the registry streams, which reports the shortage
  double *th = terms.column(0), *tl = terms.column(1);
  int64_t* at = terms.at;
  double* out = c->out[0];
  const int64_t *o = c->open, *h = c->high, *l = c->low, *cl = c->close;  // an unbound column reads 0
  // PARKINSON's and GARMANKLASS's bars carry nothing to the next: the dry run alone finds the
  // bars that push a term, and the terms are formed in lanes from the tape.
  constexpr bool kLaneTerms = Kind == kParkinson || Kind == kGarmanKlass;
  RvState<Kind> dry = s;
  DoubleDouble x;
  for (int64_t b0 = 0; b0 < nbar; b0 += kTermBlock) {
    const int64_t end = nbar - b0 < kTermBlock ? nbar : b0 + kTermBlock;
    tape.clear();
    int64_t& k = terms.k;  // the carried cap - 1 terms (or fewer) and then the block's
    const int64_t k0 = k;
    for (int64_t t = b0; t < end; ++t) {
      const bool pushes = dry.next_term(o ? o[t] : 0, h ? h[t] : 0, l ? l[t] : 0, cl ? cl[t] : 0, &x,
                                        [&](int64_t a, int64_t b) { return tape.record(a, b); });
      if constexpr (kLaneTerms) {
        out[t] = kNaN;
        if (pushes) at[k++] = t;
      }
    }
    tape.run();
    if constexpr (kLaneTerms) {
      // Every logarithm on the tape is a pushing bar's, in bar order: GARMANKLASS's high-low one
      // and then its close-open one.
      constexpr int64_t per = Kind == kGarmanKlass ? 2 : 1;
      for (int64_t m = k0; m < k; m += L) {
        alignas(64) double v[4][L];
        for (int q = 0; q < L; ++q) {
          const int64_t i = (m - k0 + q) * per;
          const bool in = m + q < k;
          v[0][q] = in ? tape.v[i] : 0.0, v[1][q] = in ? tape.v[tape.cap + static_cast<size_t>(i)] : 0.0;
          v[2][q] = in && per == 2 ? tape.v[i + 1] : 0.0, v[3][q] = in && per == 2 ? tape.v[tape.cap + static_cast<size_t>(i) + 1] : 0.0;
        }
        const LaneDD e = s.term(lane_load(v[0], v[1], 0), lane_load(v[2], v[3], 0));
        e.hi.store(th + m), e.lo.store(tl + m);  // lanes past k are zeroed below
      }
    } else {
      for (int64_t t = b0; t < end; ++t) {
        out[t] = kNaN;
        if (s.next_term(o ? o[t] : 0, h ? h[t] : 0, l ? l[t] : 0, cl ? cl[t] : 0, &x, [&](int64_t, int64_t) { return tape.next(); })) {
          th[k] = x.hi, tl[k] = x.lo;
          at[k++] = t;
        }
      }
    }
    terms.pad(U * L);
    for (int64_t j = cap - 1; j < k; j += U * L) {  // the windows ending in the block
      LaneDD w[U];
      for (int u = 0; u < U; ++u) w[u] = LaneDD{LaneV(0.0), LaneV(0.0)};
      const int64_t first = j - cap + 1;
      for (int32_t i = 0; i < cap; ++i)
        for (int u = 0; u < U; ++u) w[u] = krind::KR_NS::dd_add(w[u], lane_load(th, tl, first + u * L + i));
      for (int u = 0; u < U; ++u) {
        alignas(64) double e[L];
        s.estimate(w[u]).store(e);
        const int64_t j0 = j + u * L;
        for (int q = 0; q < L && j0 + q < k; ++q) out[at[j0 + q]] = e[q];
      }
    }
    terms.carry(cap - 1);
  }
  return true;
}

template <int32_t Kind>
constexpr TaSlots rv_slots() {
  TaSlots slots = TaRecordSlots<RvState<Kind>, 1>::slots(rv_lookback<Kind>);
  slots.batch = rv_batch<Kind>;
  return slots;
}

// ---- YANGZHANG ----

// A bar with a non-positive price among those it takes logarithms of is skipped (it writes NaN
// and pushes nothing).
struct YangzhangState {
  DdRing overnight, open_close, rs;
  int64_t previous_close;
  int64_t bars;
  int32_t n;
  DoubleDouble annualization;
  DoubleDouble k;
  bool init(const TaParams* p, int64_t) noexcept {
    n = ta_param_int(p, 0);
    annualization = ta_param_dd(p, 1);
    const DoubleDouble ratio = dd_div_d(DoubleDouble{static_cast<double>(n) + 1.0, 0.0}, static_cast<double>(n - 1));
    k = dd_div(DoubleDouble{0.34, -2.4424906541753444e-17}, dd_add(DoubleDouble{1.34, -7.993605777301127e-17}, ratio));
    return dd_ring_init(&overnight, n) && dd_ring_init(&open_close, n) && dd_ring_init(&rs, n);
  }
  template <class F>
  static void members(YangzhangState& a, const YangzhangState& b, F&& f) {
    f(a.overnight, b.overnight), f(a.open_close, b.open_close), f(a.rs, b.rs);
  }
  void update(const TaBar& b, double* out) noexcept {
    out[0] = kNaN;
    bars = bars + 1;
    if (bars == 1 || previous_close <= 0 || b.open <= 0 || b.low <= 0 || b.high <= 0 || b.close <= 0) {
      previous_close = b.close;
      return;
    }
    DoubleDouble o, c, r;
    terms(b.open, b.high, b.low, b.close, &o, &c, &r);
    ta_ring_push(&overnight, o);
    ta_ring_push(&open_close, c);
    ta_ring_push(&rs, r);
    if (overnight.count < n) return;
    DoubleDouble so = kDdZero, sc = kDdZero, srs = kDdZero;
    for (int32_t i = 0; i < n; ++i) {
      so = dd_add(so, ta_ring_oldest(overnight, i));
      sc = dd_add(sc, ta_ring_oldest(open_close, i));
      srs = dd_add(srs, ta_ring_oldest(rs, i));
    }
    const double nd = static_cast<double>(n);
    so = dd_div_d(so, nd);
    sc = dd_div_d(sc, nd);
    DoubleDouble qo = kDdZero, qc = kDdZero;
    for (int32_t i = 0; i < n; ++i) {
      const DoubleDouble a = dd_sub(ta_ring_oldest(overnight, i), so);
      const DoubleDouble e = dd_sub(ta_ring_oldest(open_close, i), sc);
      qo = dd_add(qo, dd_mul(a, a));
      qc = dd_add(qc, dd_mul(e, e));
    }
    out[0] = estimate(qo, qc, srs);
  }
  // A usable bar's overnight, open-to-close and Rogers-Satchell terms.
  template <class Log = StepLog>
  void terms(int64_t op, int64_t hi, int64_t lo, int64_t cl, DoubleDouble* o, DoubleDouble* c, DoubleDouble* r,
             Log&& log = Log{}) noexcept {
    *o = log(op, previous_close);
    *c = log(cl, op);
    const DoubleDouble hc = log(hi, cl), ho = log(hi, op), lc = log(lo, cl), lop = log(lo, op);
    *r = dd_add(dd_mul(hc, ho), dd_mul(lc, lop));
    previous_close = cl;
  }
  // The same steps, a window per lane.
  LaneV estimate(LaneDD qo, LaneDD qc, LaneDD srs) const noexcept {
    namespace kd = krind::KR_NS;
    const double nd = static_cast<double>(n);
    const LaneDD vo = kd::dd_div_d(qo, LaneV(nd - 1.0));
    const LaneDD vc = kd::dd_div_d(qc, LaneV(nd - 1.0));
    const LaneDD vrs = kd::dd_div_d(srs, LaneV(nd));
    const LaneDD one_minus_k = lane_of(dd_sub(DoubleDouble{1.0, 0.0}, k));
    const LaneDD v = kd::dd_add(kd::dd_add(vo, kd::dd_mul(lane_of(k), vc)), kd::dd_mul(one_minus_k, vrs));
    const LaneDD r = dd_sqrt_lanes(kd::dd_mul(v, lane_of(annualization)));
    return r.hi + r.lo;
  }
  // The estimate from a full window's squared deviations and its Rogers-Satchell sum.
  double estimate(DoubleDouble qo, DoubleDouble qc, DoubleDouble srs) const noexcept {
    const double nd = static_cast<double>(n);
    const DoubleDouble vo = dd_div_d(qo, nd - 1.0);
    const DoubleDouble vc = dd_div_d(qc, nd - 1.0);
    const DoubleDouble vrs = dd_div_d(srs, nd);
    const DoubleDouble v = dd_add(dd_add(vo, dd_mul(k, vc)), dd_mul(dd_sub(DoubleDouble{1.0, 0.0}, k), vrs));
    return dd_round(dd_sqrt(dd_mul(v, annualization)));
  }
};

// A whole series, a block of bars at a time: the terms of the block's usable bars first, then
// each full window ending in the block a lane of its own (the same additions, divisions and
// deviations, in the same order, as the step's).
bool yangzhang_batch(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar) noexcept {
  using Record = TaRecordSlots<YangzhangState, 1>;
  namespace kd = krind::KR_NS;
  constexpr int L = kLaneCount;
  if (c->out[0] == nullptr || c->out[1] || c->out[2] || c->out[3]) return Record::batch(c, p, scale, nbar);
  YangzhangState s;
  if (!batch_record(&s, p, scale)) return false;
  const int32_t n = s.n;
  TermBlocks terms(nbar < n ? static_cast<int32_t>(nbar) : n, 6);
  LogTape tape(kTermBlock, 6);
  if (!terms.ok() || !tape.ok()) return false;  // declined: the registry streams, which reports the shortage
  double *oh = terms.column(0), *ol = terms.column(1), *ch = terms.column(2), *cl = terms.column(3);
  double *rh = terms.column(4), *rl = terms.column(5);
  int64_t* at = terms.at;
  double* out = c->out[0];
  const int64_t *op = c->open, *hp = c->high, *lp = c->low, *cp = c->close;  // an unbound column reads 0
  int64_t& k = terms.k;  // the carried n - 1 terms (or fewer) and then the block's
  // The step's bar rule over bars b0 to end; `log` gives the logarithms, `keep` takes a usable
  // bar's terms.
  const auto pass = [&](YangzhangState* st, int64_t b0, int64_t end, auto&& log, auto&& keep) {
    for (int64_t t = b0; t < end; ++t) {
      const int64_t o = op ? op[t] : 0, h = hp ? hp[t] : 0, l = lp ? lp[t] : 0, cc = cp ? cp[t] : 0;
      st->bars = st->bars + 1;
      if (st->bars == 1 || st->previous_close <= 0 || o <= 0 || l <= 0 || h <= 0 || cc <= 0) {
        st->previous_close = cc;
        continue;
      }
      DoubleDouble vo, vc, vr;
      st->terms(o, h, l, cc, &vo, &vc, &vr, log);
      keep(t, vo, vc, vr);
    }
  };
  YangzhangState dry = s;
  const double nd = static_cast<double>(n);
  const LaneDD zero{LaneV(0.0), LaneV(0.0)};
  for (int64_t b0 = 0; b0 < nbar; b0 += kTermBlock) {
    const int64_t end = nbar - b0 < kTermBlock ? nbar : b0 + kTermBlock;
    tape.clear();
    pass(&dry, b0, end, [&](int64_t a, int64_t b) { return tape.record(a, b); },
         [](int64_t, DoubleDouble, DoubleDouble, DoubleDouble) {});
    tape.run();
    for (int64_t t = b0; t < end; ++t) out[t] = kNaN;
    pass(&s, b0, end, [&](int64_t, int64_t) { return tape.next(); },
         [&](int64_t t, DoubleDouble vo, DoubleDouble vc, DoubleDouble vr) {
           oh[k] = vo.hi, ol[k] = vo.lo, ch[k] = vc.hi, cl[k] = vc.lo, rh[k] = vr.hi, rl[k] = vr.lo;
           at[k++] = t;
         });
    terms.pad(L);
    for (int64_t j = n - 1; j < k; j += L) {  // the windows ending in the block
      const int64_t first = j - n + 1;
      LaneDD so = zero, sc = zero, srs = zero;
      for (int32_t i = 0; i < n; ++i) {
        so = kd::dd_add(so, lane_load(oh, ol, first + i));
        sc = kd::dd_add(sc, lane_load(ch, cl, first + i));
        srs = kd::dd_add(srs, lane_load(rh, rl, first + i));
      }
      const LaneDD mo = kd::dd_div_d(so, LaneV(nd)), mc = kd::dd_div_d(sc, LaneV(nd));
      LaneDD qo = zero, qc = zero;
      for (int32_t i = 0; i < n; ++i) {
        const LaneDD a = kd::dd_sub(lane_load(oh, ol, first + i), mo);
        const LaneDD e = kd::dd_sub(lane_load(ch, cl, first + i), mc);
        qo = kd::dd_add(qo, kd::dd_mul(a, a));
        qc = kd::dd_add(qc, kd::dd_mul(e, e));
      }
      alignas(64) double e[L];
      s.estimate(qo, qc, srs).store(e);
      for (int q = 0; q < L && j + q < k; ++q) out[at[j + q]] = e[q];
    }
    terms.carry(n - 1);
  }
  return true;
}

constexpr TaSlots yangzhang_slots() {
  TaSlots slots = TaRecordSlots<YangzhangState, 1>::slots(ta_period_lookback<0, 0>);
  slots.batch = yangzhang_batch;
  return slots;
}

// ---- REGBETA, REGALPHA, REGR2 ----

template <int Kind>  // 0 beta, 1 alpha, 2 R-squared
struct RegState {
  DdRing ys, xs;
  int64_t previous_x0;
  int64_t previous_x1;
  int64_t bars;
  int32_t n;
  int32_t kind;
  bool init(const TaParams* p, int64_t) noexcept {
    n = ta_param_int(p, 0);
    kind = Kind;
    return dd_ring_init(&ys, n) && dd_ring_init(&xs, n);
  }
  template <class F>
  static void members(RegState& a, const RegState& b, F&& f) {
    f(a.ys, b.ys), f(a.xs, b.xs);
  }
  void update(const TaBar& b, double* out) noexcept {
    out[0] = kNaN;
    bars = bars + 1;
    if (bars > 1) {
      ta_ring_push(&ys, ta_simple_return(b.x0, previous_x0));
      ta_ring_push(&xs, ta_simple_return(b.x1, previous_x1));
    }
    previous_x0 = b.x0;
    previous_x1 = b.x1;
    if (ys.count < n) return;
    DoubleDouble sy = kDdZero, sx = kDdZero, sxx = kDdZero, sxy = kDdZero, syy = kDdZero;
    for (int32_t i = 0; i < n; ++i) {
      const DoubleDouble y = ta_ring_oldest(ys, i), x = ta_ring_oldest(xs, i);
      sy = dd_add(sy, y);
      sx = dd_add(sx, x);
      sxx = dd_add(sxx, dd_mul(x, x));
      sxy = dd_add(sxy, dd_mul(y, x));
      syy = dd_add(syy, dd_mul(y, y));
    }
    out[0] = estimate(sy, sx, sxx, sxy, syy);
  }
  // The estimate from a full window's sums (syy read by R-squared only).
  double estimate(DoubleDouble sy, DoubleDouble sx, DoubleDouble sxx, DoubleDouble sxy, DoubleDouble syy) const noexcept {
    const double nd = static_cast<double>(n);
    const DoubleDouble num = dd_sub(dd_d_mul(nd, sxy), dd_mul(sy, sx));
    const DoubleDouble dx = dd_sub(dd_d_mul(nd, sxx), dd_mul(sx, sx));
    if constexpr (Kind == 0) {
      return dx.hi != 0.0 ? dd_round(dd_div(num, dx)) : 0.0;
    } else if constexpr (Kind == 1) {
      const DoubleDouble a = dx.hi != 0.0 ? dd_sub(sy, dd_mul(dd_div(num, dx), sx)) : sy;
      return dd_round(dd_div(a, DoubleDouble{nd, 0.0}));
    } else {
      const DoubleDouble dy = dd_sub(dd_d_mul(nd, syy), dd_mul(sy, sy));
      return dy.hi != 0.0 && dx.hi != 0.0 ? dd_round(dd_div(dd_mul(num, num), dd_mul(dy, dx))) : 0.0;
    }
  }
  // The same steps, a window per lane: each branch is taken on every lane and the lane's own
  // condition picks its value (the lane dd_mul, dd_sub and dd_div are the double ones'
  // sequences of roundings; dd_d_mul(a, y) is dd_mul({a, 0}, y)).
  LaneV estimate(LaneDD sy, LaneDD sx, LaneDD sxx, LaneDD sxy, LaneDD syy) const noexcept {
    namespace kd = krind::KR_NS;
    using kr::KR_NS::select;
    const LaneV zero(0.0);
    const LaneDD nd{LaneV(static_cast<double>(n)), zero};
    const LaneDD num = kd::dd_sub(kd::dd_mul(nd, sxy), kd::dd_mul(sy, sx));
    const LaneDD dx = kd::dd_sub(kd::dd_mul(nd, sxx), kd::dd_mul(sx, sx));
    if constexpr (Kind == 0) {
      (void)syy;
      const LaneDD b = kd::dd_div(num, dx);
      return select(dx.hi != zero, b.hi + b.lo, zero);
    } else if constexpr (Kind == 1) {
      (void)syy;
      const LaneDD fit = kd::dd_sub(sy, kd::dd_mul(kd::dd_div(num, dx), sx));
      const auto has_slope = dx.hi != zero;
      const LaneDD a{select(has_slope, fit.hi, sy.hi), select(has_slope, fit.lo, sy.lo)};
      const LaneDD r = kd::dd_div(a, nd);
      return r.hi + r.lo;
    } else {
      const LaneDD dy = kd::dd_sub(kd::dd_mul(nd, syy), kd::dd_mul(sy, sy));
      const LaneDD r = kd::dd_div(kd::dd_mul(num, num), kd::dd_mul(dy, dx));
      return select((dy.hi != zero) & (dx.hi != zero), r.hi + r.lo, zero);
    }
  }
};

// A whole series, a block of bars at a time: the block's returns and their products first (bar
// t's return pair ends bar t's window; each product is the step's dd_mul of the same two returns,
// taken once per bar rather than once per window), then each full window ending in the block a
// lane of its own, summed oldest first from zero with the step's additions in the step's order.
template <int Kind>
bool reg_batch(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar) noexcept {
  using Record = TaRecordSlots<RegState<Kind>, 1>;
  namespace kd = krind::KR_NS;
  constexpr int L = kLaneCount, C = Kind == 2 ? 5 : 4;  // syy is R-squared's alone
  if (c->out[0] == nullptr || c->out[1] || c->out[2] || c->out[3]) return Record::batch(c, p, scale, nbar);
  RegState<Kind> s;
  if (!batch_record(&s, p, scale)) return false;
  const int32_t n = s.n;
  TermBlocks terms(nbar < n ? static_cast<int32_t>(nbar) : n, 2 * C);
  if (!terms.ok()) return false;  // declined: the registry streams, which reports the shortage
  // Column pairs (hi, lo): y, x, x x, y x and y y.
  double* col[10];
  for (int i = 0; i < 2 * C; ++i) col[i] = terms.column(i);
  int64_t* at = terms.at;
  double* out = c->out[0];
  const int64_t *c0 = c->x0, *c1 = c->x1;  // an unbound column reads 0
  const LaneDD zero{LaneV(0.0), LaneV(0.0)};
  int64_t& k = terms.k;  // the carried n - 1 terms (or fewer) and then the block's
  for (int64_t b0 = 0; b0 < nbar; b0 += kTermBlock) {
    const int64_t end = nbar - b0 < kTermBlock ? nbar : b0 + kTermBlock;
    for (int64_t t = b0; t < end; ++t) {
      out[t] = kNaN;
      if (t == 0) continue;
      const DoubleDouble y = ta_simple_return(c0 ? c0[t] : 0, c0 ? c0[t - 1] : 0);
      const DoubleDouble x = ta_simple_return(c1 ? c1[t] : 0, c1 ? c1[t - 1] : 0);
      const DoubleDouble xx = dd_mul(x, x), yx = dd_mul(y, x);
      col[0][k] = y.hi, col[1][k] = y.lo, col[2][k] = x.hi, col[3][k] = x.lo;
      col[4][k] = xx.hi, col[5][k] = xx.lo, col[6][k] = yx.hi, col[7][k] = yx.lo;
      if constexpr (Kind == 2) {
        const DoubleDouble yy = dd_mul(y, y);
        col[8][k] = yy.hi, col[9][k] = yy.lo;
      }
      at[k++] = t;
    }
    terms.pad(L);
    for (int64_t j = n - 1; j < k; j += L) {  // the windows ending in the block; C chains keep the units busy
      const int64_t first = j - n + 1;
      LaneDD sum[C];
      for (int m = 0; m < C; ++m) sum[m] = zero;
      for (int32_t i = 0; i < n; ++i)
        for (int m = 0; m < C; ++m) sum[m] = kd::dd_add(sum[m], lane_load(col[2 * m], col[2 * m + 1], first + i));
      alignas(64) double e[L];
      s.estimate(sum[0], sum[1], sum[2], sum[3], Kind == 2 ? sum[C - 1] : zero).store(e);
      for (int q = 0; q < L && j + q < k; ++q) out[at[j + q]] = e[q];
    }
    terms.carry(n - 1);
  }
  return true;
}

template <int Kind>
constexpr TaSlots reg_slots() {
  TaSlots slots = TaRecordSlots<RegState<Kind>, 1>::slots(ta_period_lookback<0, 0>);
  slots.batch = reg_batch<Kind>;
  return slots;
}

// ---- SKEW, ZSCORE ----

// A signed integer hi * 2^64 + lo of up to 192 bits: SKEW's sum of cubed deviations, which
// reaches about 2^158 for the largest windows and ticks.
struct Wide {
  i128 hi;
  uint64_t lo;
};
KR_DD_INLINE Wide wide_add(Wide a, Wide b) {
  const uint64_t lo = a.lo + b.lo;
  return {a.hi + b.hi + (lo < a.lo ? 1 : 0), lo};
}
KR_DD_INLINE Wide wide_neg(Wide a) {
  const uint64_t lo = ~a.lo + 1;
  return {~a.hi + (lo == 0 ? 1 : 0), lo};
}
// d^3 for |d| < 2^63.
KR_DD_INLINE Wide wide_cube(int64_t d) {
  const u128 m = d < 0 ? static_cast<u128>(-static_cast<i128>(d)) : static_cast<u128>(d);
  const u128 sq = m * m;  // below 2^126
  const u128 low = static_cast<u128>(static_cast<uint64_t>(sq)) * m;
  const u128 high = (sq >> 64) * m + (low >> 64);
  const Wide w{static_cast<i128>(high), static_cast<uint64_t>(low)};
  return d < 0 ? wide_neg(w) : w;
}
// The DoubleDouble of a Wide: the 128-bit conversion whenever the value fits 128 bits.
KR_DD_INLINE DoubleDouble wide_dd(Wide w) {
  const i128 top = w.hi >> 63;
  if (top == 0 || top == -1) return dd_from_int128(static_cast<i128>((static_cast<u128>(w.hi) << 64) | w.lo));
  return dd_add(dd_mul_d(dd_from_int128(w.hi), 0x1p64), DoubleDouble{static_cast<double>(w.lo), 0.0});
}

// The window of deviations from the first value seen, with their exact sum and sum of squares.
struct DeviationWindow {
  TickRing ring;
  int64_t reference;
  bool has_reference;
  bool full_before;  // the push just made evicted a deviation
  i128 s1, s2;
  int32_t n;
  bool init(const TaParams* p, int64_t) noexcept {
    n = ta_param_int(p, 0);
    return tick_ring_init(&ring, n);
  }
  template <class F>
  static void members(DeviationWindow& a, const DeviationWindow& b, F&& f) {
    f(a.ring, b.ring);
  }
  // Pushes x0's deviation d; returns the deviation it evicted (meaningful when full_before).
  int64_t push(int64_t x0, int64_t* d) noexcept {
    *d = 0;
    if (has_reference) {
      *d = x0 - reference;
    } else {
      reference = x0;
      has_reference = true;
    }
    full_before = ring.count >= ring.capacity;
    const int64_t v = ta_ring_push(&ring, *d);
    s1 += *d;
    s2 += static_cast<i128>(*d) * *d;
    if (full_before) {
      s1 -= v;
      s2 -= static_cast<i128>(v) * v;
    }
    return v;
  }
};

// SKEW of a full window from the exact sums of the deviations, their squares and cubes.
double skew_value(int32_t n, i128 s1, i128 s2, Wide s3) noexcept {
  const DoubleDouble d1 = dd_from_int128(s1), d2 = dd_from_int128(s2), d3 = wide_dd(s3);
  const double nd = static_cast<double>(n);
  const DoubleDouble big_n = dd_sub(dd_d_mul(nd, d2), dd_mul(d1, d1));
  const double n2 = nd * nd;
  const DoubleDouble n2dd{n2, std::fma(nd, nd, -n2)};
  const DoubleDouble n3 = dd_mul_d(DoubleDouble{nd, 0.0}, 3.0);
  const DoubleDouble m = dd_add(dd_sub(dd_mul(n2dd, d3), dd_mul(dd_mul(n3, d1), d2)),
                                dd_mul_d(dd_mul(dd_mul(d1, d1), d1), 2.0));
  return big_n.hi > 0.0 ? dd_round(dd_div(m, dd_mul(big_n, dd_sqrt(big_n)))) : 0.0;
}

// S1 and the products of the ratio are 128-bit; a window whose n S2 or S1^2 leaves 128 bits
// writes NaN. d is the newest deviation.
double zscore_value(int32_t n, i128 s1, i128 s2, int64_t d) noexcept {
  i128 ns2, s11, vv;
  if (__builtin_mul_overflow(static_cast<i128>(n), s2, &ns2) || __builtin_mul_overflow(s1, s1, &s11) ||
      __builtin_sub_overflow(ns2, s11, &vv))
    return kNaN;
  const i128 u = static_cast<i128>(n) * d - s1;
  if (vv > 0) return dd_round(dd_div(dd_from_int128(u), dd_sqrt(dd_from_int128(vv))));
  return u == 0 ? 0.0 : kNaN;
}

struct SkewState : DeviationWindow {
  Wide s3;
  void update(const TaBar& b, double* out) noexcept {
    int64_t d;
    const int64_t v = push(b.x0, &d);
    s3 = wide_add(s3, wide_cube(d));
    if (full_before) s3 = wide_add(s3, wide_neg(wide_cube(v)));
    out[0] = ring.count < n ? kNaN : skew_value(n, s1, s2, s3);
  }
};

struct ZscoreState : DeviationWindow {
  void update(const TaBar& b, double* out) noexcept {
    int64_t d;
    push(b.x0, &d);
    out[0] = zscore_value(n, s1, s2, d);
  }
};

// s = dd_sqrt_lanes(x) for cells [0, n), n a multiple of kLanes and at most 256 (xl null
// means a trailing part of +0; s may alias x), in passes: the roots, the residual's terms, its
// quotient (lane_dd_div_cells), the sum and the early answers' choice. One cell's root and four
// divisions wait on each other; a loop of whole roots keeps only a few cells in flight, the
// passes' shorter chains let many overlap. Every lane still runs dd_sqrt_lanes operation for
// operation, so the bits are its bits.
KR_DD_INLINE void lane_dd_sqrt_cells(const double* xh, const double* xl, double* sh, double* sl, int64_t n) {
  using V = kr::KR_NS::Vd;
  using VDd = krind::KR_NS::DoubleDoubleT<V>;
  constexpr int L = kr::KR_NS::kLanes;
  alignas(64) double c[256], eh[256], el[256], th[256], tl[256], rh[256], rl[256], t1[256], t2[256], t3[256];
  const auto x_at = [&](int64_t i) { return VDd{V::load(xh + i), xl != nullptr ? V::load(xl + i) : V(0.0)}; };
  // The roots first: their latency overlaps across cells.
  for (int64_t i = 0; i < n; i += L) sqrt(V::load(xh + i)).store(c + i);
  for (int64_t i = 0; i < n; i += L) {
    const DdSqrtLanesStart a = dd_sqrt_lanes_start(x_at(i), V::load(c + i));
    a.ef.hi.store(eh + i), a.ef.lo.store(el + i), a.t.hi.store(th + i), a.t.lo.store(tl + i);
    a.r.hi.store(rh + i), a.r.lo.store(rl + i);
  }
  lane_dd_div_cells(rh, rl, th, tl, rh, rl, t1, t2, t3, n);
  for (int64_t i = 0; i < n; i += L) {
    const VDd s = dd_sqrt_lanes_finish(V::load(xh + i), VDd{V::load(eh + i), V::load(el + i)},
                                       VDd{V::load(rh + i), V::load(rl + i)});
    s.hi.store(sh + i), s.lo.store(sl + i);
  }
}

// Column batches of SKEW and ZSCORE for a series whose window sums of the deviations d from
// the first tick stay exact in doubles: with R the series' range (|d| <= R), pivot_window_fits_lanes
// bounds D = sum d and P = sum d^2 (and n P, D^2) below 2^53 and, for SKEW, n R^3 <= 2^51 bounds
// C = sum d^3. The stream's 128-bit and 192-bit sums then hold the same integers, whose
// DoubleDoubles are (v, zero of v's sign) as lane_dd_of_int forms them, and no product of
// ZSCORE overflows: each lane does the stream's DoubleDouble steps on them. Other series, and
// the warm-up bars where the window is not full (which ZSCORE writes from the partial sums),
// take the stream's steps as well, through the integer sums of the block.
//
// zscore_value's steps over cells [0, c) of a block (c a multiple of the lanes, at most 256):
// vv = n P - D^2 exact, the root of (vv, +0), the quotient of (u, zero of u's sign), in passes
// (the moments, the root's, the quotient's, the choice) whose shorter chains let many cells
// overlap.
KR_DD_INLINE void zscore_lanes_cells(int32_t n, const int64_t* dsum, const int64_t* psum, const int64_t* un, double* o,
                                     int64_t c) {
  constexpr int64_t L = kLaneCount;
  alignas(64) double vh[256], uh[256], ul[256], sh[256], sl[256], t1[256], t2[256], t3[256];
  const LaneV zero(0.0), nd(static_cast<double>(n));
  for (int64_t i = 0; i < c; i += L) {
    const LaneV D = lane_tick<LaneV>(dsum + i), P = lane_tick<LaneV>(psum + i);
    (nd * P - D * D).store(vh + i);
    const LaneDD u = lane_dd_of_int(lane_tick<LaneV>(un + i));
    u.hi.store(uh + i), u.lo.store(ul + i);
  }
  lane_dd_sqrt_cells(vh, nullptr, sh, sl, c);  // vv >= 0: low part +0
  lane_dd_div_cells(uh, ul, sh, sl, uh, ul, t1, t2, t3, c);
  for (int64_t i = 0; i < c; i += L) {
    const LaneV u = lane_tick<LaneV>(un + i);
    select(LaneV::load(vh + i) > zero, LaneV::load(uh + i) + LaneV::load(ul + i), select(u == zero, zero, LaneV(kNaN)))
        .store(o + i);
  }
}

// skew_value's steps over cells [0, c) of a block (c a multiple of the lanes, at most 256), in
// passes that each store what the next reads: the moments' DoubleDoubles, the root of the
// variance term (lane_dd_sqrt_cells), the denominator, the quotient (lane_dd_div_cells), the
// choice. The shorter chains let more cells overlap.
// The moments D, P and C enter as (v, z), z the zero of v's sign, and n^2, 3n and D^2, n P are
// whole below 2^53, so several of skew_value's steps are exact and are taken in their exact
// form with the same bits. A dd_mul of (a, +0) by (b, z) with a > 0 (or a = b = +0) is
// two_prod(a, b) as it stands: its terms a z and +0 b are zeros added to two_prod's residual,
// which is never -0 (an exact fms gives +0), and the last fast_two_sum leaves an exact
// product's pair alone. So n^2 C and 3n D are two_prod's; D D is (D^2, +0) and D^2 D two_prod's;
// (3n D) P adds the zero 3n D.hi * +0 to its residual alone; doubling is exact. The variance term
// nP - D^2 of (nP, +0) and (D^2, +0): two_sum of the exact difference gives an error +0 in every
// sign case, and the low parts' sums +0 as well, so it is (nP - D^2, +0) formed in doubles.
KR_DD_INLINE void skew_lanes_cells(int32_t n, const int64_t* dsum, const int64_t* psum, const int64_t* csum, double* o,
                                   int64_t c) {
  using namespace krind::KR_NS;
  constexpr int64_t L = kLaneCount;
  alignas(64) double nh[256], mh[256], ml[256], dh[256], dl[256], t1[256], t2[256], t3[256];
  const LaneV zero(0.0), nd(static_cast<double>(n)), n2(static_cast<double>(n) * n), n3(3.0 * n);
  for (int64_t i = 0; i < c; i += L) {
    const LaneV D = lane_tick<LaneV>(dsum + i), P = lane_tick<LaneV>(psum + i), C = lane_tick<LaneV>(csum + i);
    (nd * P - D * D).store(nh + i);
    const LaneDD a = two_prod(n2, C), x = two_prod(n3, D), y = two_prod(D * D, D);
    const LaneDD b = two_prod(x.hi, P);
    const LaneDD xp = fast_two_sum(b.hi, dd_fma(x.lo, P, b.lo));
    const LaneDD mm = dd_add(dd_sub(a, xp), LaneDD{y.hi * LaneV(2.0), y.lo * LaneV(2.0)});
    mm.hi.store(mh + i), mm.lo.store(ml + i);
  }
  lane_dd_sqrt_cells(nh, nullptr, dh, dl, c);
  for (int64_t i = 0; i < c; i += L) {
    const LaneDD big_n{LaneV::load(nh + i), zero};
    const LaneDD den = dd_mul(big_n, LaneDD{LaneV::load(dh + i), LaneV::load(dl + i)});
    den.hi.store(dh + i), den.lo.store(dl + i);
  }
  lane_dd_div_cells(mh, ml, dh, dl, mh, ml, t1, t2, t3, c);
  for (int64_t i = 0; i < c; i += L)
    select(LaneV::load(nh + i) > zero, LaneV::load(mh + i) + LaneV::load(ml + i), zero).store(o + i);
}

// The column batch of a series that fits it, else false (declined). warm >= 0: the output
// finished as the frame finishes it, NaN on the first warm bars (every other NaN written is the
// canonical one). With check_ticks, the extremes' pass is the tick check (*bad_tick on a tick of
// 2^46 or more).
template <bool Skew>
bool deviation_lanes(const TaColumns* c, const TaParams* p, int64_t nbar, int64_t warm, bool check_ticks,
                     bool* bad_tick) noexcept {
  const int64_t* x = c->x0;
  double* o = c->out[0];
  const int32_t n = ta_param_int(p, 0);
  if (x == nullptr || o == nullptr || nbar < 1 || n < 1) return false;
  int64_t lo_x, hi_x;
  ta_series_extremes(x, nbar, &lo_x, &hi_x);
  if (check_ticks && (ta_tick_out_of_range(lo_x) | ta_tick_out_of_range(hi_x)) != 0) {
    *bad_tick = true;
    return false;
  }
  const int64_t R = hi_x - lo_x, anchor = x[0];
  if (!pivot_window_fits_lanes(n, lo_x, hi_x, anchor) || (Skew && i128(n) * R * R * R > (i128(1) << 51)))
    return false;
  ta_zero_further_outputs(c, 1, nbar);
  constexpr int64_t kBlock = 256, L = kLaneCount;
  alignas(64) int64_t dsum[kBlock], psum[kBlock], csum[kBlock], un[kBlock];
  int64_t sum = 0, squares = 0, cubes = 0;
  for (int64_t b0 = 0; b0 < nbar; b0 += kBlock) {
    const int64_t m = nbar - b0 < kBlock ? nbar - b0 : kBlock;
    pivot_window_block(x, n, b0, m, &sum, &squares, dsum, psum);
    for (int64_t i = 0; i < m; ++i) {
      const int64_t t = b0 + i, d = x[t] - anchor;
      if (Skew) {
        const int64_t e = t >= n ? x[t - n] - anchor : 0;
        cubes += d * d * d - e * e * e;
        csum[i] = cubes;
      }
      un[i] = int64_t{n} * d - dsum[i];
    }
    int64_t i = 0;
    if (Skew)
      for (; i < m && b0 + i < n - 1; ++i) o[b0 + i] = kNaN;  // before the window fills
    if constexpr (Skew) {
      const int64_t mv = i + (m - i) / L * L;
      skew_lanes_cells(n, dsum + i, psum + i, csum + i, o + b0 + i, mv - i);
      i = mv;
    }
    if constexpr (!Skew) {
      const int64_t mv = m / L * L;
      zscore_lanes_cells(n, dsum, psum, un, o + b0, mv);
      i = mv;
    }
    for (; i < m; ++i)
      o[b0 + i] = Skew ? skew_value(n, dsum[i], psum[i], Wide{csum[i] < 0 ? -1 : 0, static_cast<uint64_t>(csum[i])})
                       : zscore_value(n, dsum[i], psum[i], x[b0 + i] - anchor);
  }
  for (int64_t t = 0; t < warm && t < nbar; ++t) o[t] = kNaN;
  return true;
}

template <class State, bool Skew>
bool deviation_batch(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar) noexcept {
  bool bad = false;
  return deviation_lanes<Skew>(c, p, nbar, -1, false, &bad) || TaRecordSlots<State, 1>::batch(c, p, scale, nbar);
}

template <bool Skew>
int32_t deviation_final(const TaColumns* c, const TaParams* p, int64_t, int64_t nbar, int64_t warm,
                        bool check_ticks) noexcept {
  bool bad = false;
  if (deviation_lanes<Skew>(c, p, nbar, warm, check_ticks, &bad)) return kTaFinalDone;
  return bad ? kTaFinalBadTick : kTaFinalDeclined;
}

template <class State, bool Skew>
constexpr TaSlots deviation_slots() {
  return ta_with_batch_final(
      ta_slots_with_batch(TaRecordSlots<State, 1>::slots(ta_period_lookback<0, -1>), deviation_batch<State, Skew>),
      deviation_final<Skew>);
}

// ---- HURST ----

const char* hurst_check(const TaParams* p) noexcept {
  return ta_param_int(p, 1) < ta_param_int(p, 0) - 1 ? nullptr : "maxlag must be below timeperiod - 1";
}

struct HurstState {
  TickRing ring;  // the last n + 1 values
  int32_t n;
  int32_t maxlag;
  TickBuffer diff;      // per lag: the sum of the window's lag differences
  Int128Buffer square;  // per lag: the sum of their squares
  DdBuffer lnj;
  DoubleDouble mean;
  DoubleDouble sxx;
  bool init(const TaParams* p, int64_t) noexcept {
    n = ta_param_int(p, 0);
    maxlag = ta_param_int(p, 1);
    if (!tick_ring_init(&ring, n + 1) || !tick_buffer_reset(&diff, maxlag + 1) || !int128_buffer_reset(&square, maxlag + 1) ||
        !dd_buffer_reset(&lnj, maxlag + 1))
      return false;
    DoubleDouble s = kDdZero;
    for (int32_t j = 2; j <= maxlag; ++j) {
      lnj.data[j] = dd_log(DoubleDouble{static_cast<double>(j), 0.0});
      s = dd_add(s, lnj.data[j]);
    }
    mean = dd_div_d(s, static_cast<double>(maxlag - 1));
    sxx = kDdZero;
    for (int32_t j = 2; j <= maxlag; ++j) {
      const DoubleDouble e = dd_sub(lnj.data[j], mean);
      sxx = dd_add(sxx, dd_mul(e, e));
    }
    return true;
  }
  template <class F>
  static void members(HurstState& a, const HurstState& b, F&& f) {
    f(a.ring, b.ring), f(a.diff, b.diff), f(a.square, b.square), f(a.lnj, b.lnj);
  }
  void update(const TaBar& b, double* out) noexcept {
    ta_ring_push(&ring, b.x0);
    const int64_t t = ring.count;
    const int64_t xt = ta_ring_back(ring, 0);
    const bool leaving = n < t;
    const int64_t xold = leaving ? ta_ring_back(ring, n) : 0;
    for (int32_t j = 2; j <= maxlag; ++j) {
      if (j < t) {
        const int64_t e = xt - ta_ring_back(ring, j);
        diff.data[j] += e;
        square.data[j] += static_cast<i128>(e) * e;
      }
      if (j < n && leaving) {
        const int64_t e = ta_ring_back(ring, n - j) - xold;
        diff.data[j] -= e;
        square.data[j] -= static_cast<i128>(e) * e;
      }
    }
    if (t < n) {
      out[0] = kNaN;
      return;
    }
    // The lags a vector at a time: their variances in order (a lag that overflows or has none
    // ends the bar there, as it would one lag at a time), their logarithms together, then the
    // sum in lag order.
    constexpr int L = kLaneCount;
    DoubleDouble acc = kDdZero;
    for (int32_t j0 = 2; j0 <= maxlag; j0 += L) {
      const int count = maxlag - j0 + 1 < L ? maxlag - j0 + 1 : L;
      alignas(64) double vh[L], vl[L], lh[L], ll[L];
      for (int q = 0; q < count; ++q) {
        const int32_t j = j0 + q;
        const int64_t m = n - j;
        const i128 dj = diff.data[j];
        i128 ms, d;
        if (__builtin_mul_overflow(static_cast<i128>(m), square.data[j], &ms) || __builtin_sub_overflow(ms, dj * dj, &d)) {
          out[0] = kNaN;
          return;
        }
        if (d <= 0) {
          out[0] = 0.0;
          return;
        }
        const DoubleDouble var = dd_div_d(dd_from_int128(d), static_cast<double>(m * m));
        vh[q] = var.hi, vl[q] = var.lo;
      }
      dd_logs(vh, vl, count, lh, ll);
      for (int q = 0; q < count; ++q) {
        const DoubleDouble y{lh[q] * 0.5, ll[q] * 0.5};
        acc = dd_add(acc, dd_mul(dd_sub(lnj.data[j0 + q], mean), y));
      }
    }
    out[0] = dd_round(dd_div(acc, sxx));
  }
};

// ---- OFI, TWAP ----

// The window sum is 128-bit, so no window of admitted quotes can wrap it.
struct OfiState {
  TickRing ring;
  i128 sum;
  int64_t bid, ask, bid_size, ask_size;
  int64_t bars;
  int32_t n;
  bool init(const TaParams* p, int64_t) noexcept {
    n = ta_param_int(p, 0);
    return tick_ring_init(&ring, n);
  }
  template <class F>
  static void members(OfiState& a, const OfiState& b, F&& f) {
    f(a.ring, b.ring);
  }
  void update(const TaBar& b, double* out) noexcept {
    bars = bars + 1;
    if (bars > 1) {
      const int64_t bp = b.bid > bid ? b.bid_size : b.bid == bid ? b.bid_size - bid_size : -bid_size;
      const int64_t ap = b.ask > ask ? ask_size : b.ask == ask ? ask_size - b.ask_size : -b.ask_size;
      const int64_t e = bp + ap;
      const bool full = ring.count >= ring.capacity;
      const int64_t old = ta_ring_push(&ring, e);
      sum += e;
      if (full) sum -= old;
    }
    bid = b.bid;
    ask = b.ask;
    bid_size = b.bid_size;
    ask_size = b.ask_size;
    out[0] = bars > n ? static_cast<double>(sum) : kNaN;
  }
};

struct TwapState : TaPlainRecord {
  i128 sum;
  int64_t bars;
  int32_t session;
  bool started;
  TickScale ts;
  bool init(const TaParams*, int64_t scale) noexcept {
    tick_scale_init(&ts, scale);
    return true;
  }
  void update(const TaBar& b, double* out) noexcept {
    if (started && b.session == session) {
      bars = bars + 1;
    } else {
      started = true;
      session = b.session;
      sum = 0;
      bars = 1;
    }
    sum += b.x0;
    const i128 den = static_cast<i128>(bars) * ts.scale;
    out[0] = den == 0 ? kNaN : exact_ratio_to_double(sum, den);
  }
};

const TaSlotRow kSlots[] = {
    {"BIPOWER", rv_slots<kBipower>()},
    {"GARMANKLASS", rv_slots<kGarmanKlass>()},
    {"HURST", TaRecordSlots<HurstState, 1>::slots(ta_period_lookback<0, -1>, hurst_check)},
    {"OFI", TaRecordSlots<OfiState, 1>::slots(ta_period_lookback<0, 0>)},
    {"PARKINSON", rv_slots<kParkinson>()},
    {"REGALPHA", reg_slots<1>()},
    {"REGBETA", reg_slots<0>()},
    {"REGR2", reg_slots<2>()},
    {"RV", rv_slots<kRv>()},
    {"SKEW", deviation_slots<SkewState, true>()},
    {"TWAP", TaRecordSlots<TwapState, 1>::slots(ta_zero_lookback)},
    {"YANGZHANG", yangzhang_slots()},
    {"ZSCORE", deviation_slots<ZscoreState, false>()},
};

}  // namespace

KR_TA_REGISTER_SLOTS(kSlots)

}  // namespace kr::ta::KR_NS
