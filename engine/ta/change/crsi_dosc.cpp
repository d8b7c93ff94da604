// CRSI (price RSI, streak RSI and the percent rank of the one-bar rate of change) and DOSC (the
// RSI smoothed twice, less a simple average of the result).
#include <array>
#include <cstring>
#include <initializer_list>

#include "ta/change/change_slots.h"
#include "ta/change/gain_loss.h"
#include "ta/change/rsi_lanes.h"
#include "ta/cores/ma_cores.h"
#include "ta/include/ta_column_window.h"
#include "ta/include/ta_lane_div.h"
#include "ta/include/ta_lanes.h"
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
    const bool full = count >= capacity;
    const int64_t smaller = push_rate(x, rank);
    if (price_ok && full && streak_ok) {
      const DoubleDouble rank = dd_div_d(DoubleDouble{100.0 * static_cast<double>(smaller), 0.0}, static_cast<double>(rank_period));
      const DoubleDouble sum = dd_add(dd_add(rsi_value_dd(price_rsi), rsi_value_dd(streak_rsi)), rank);
      const DoubleDouble v = dd_div_d(sum, 3.0);
      out[0] = v.hi + v.lo;
    }
  }
  // The rate of x against the previous tick into the ring, after its rank in the window (0 while
  // the window fills); x becomes the previous tick.
  template <class Rank>
  KR_DD_INLINE int64_t push_rate(int64_t x, Rank&& rank) {
    int64_t num = 0, den = 1;
    if (prev > 0) {
      num = x - prev, den = prev;
    } else if (prev < 0) {
      num = prev - x, den = -prev;
    }
    const int64_t smaller = count >= capacity ? rank(num, den) : 0;
    roc_num.data[head] = num;
    roc_den.data[head] = den;
    head = head + 1 == capacity ? 0 : head + 1;
    count = count + 1;
    prev = x;
    return smaller;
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

// The rank of CrsiState's window by quotients: each window rate beside the state's ring is also
// held as its rounded quotient (both integers below 2^47 are exact doubles, so one IEEE
// division). Rounding is monotone, so a quotient below the bar's means a rate below it and one
// above means a rate above; only equal quotients take the step's 128-bit comparison. The
// quotients are counted a vector at a time; the padding is NaN, neither below nor equal.
struct CrsiQuotientRank {
  static constexpr int L = kr::KR_NS::kLanes;
  // The set bits of every lane mask (at most 8 lanes).
  static constexpr auto kMaskCounts = [] {
    std::array<uint8_t, 256> c{};
    for (int m = 1; m < 256; ++m) c[m] = static_cast<uint8_t>(c[m >> 1] + (m & 1));
    return c;
  }();
  double* qd;  // the window's quotients, NaN up to a whole vector
  const int64_t *rn, *rd;
  int32_t cap;
  int64_t padded;
  bool ties;  // equal quotients may hold different rates

  bool init(const CrsiState& s) {
    cap = s.capacity;
    rn = s.roc_num.data, rd = s.roc_den.data;
    padded = (int64_t{cap} + L - 1) / L * L;
    qd = static_cast<double*>(std::malloc(static_cast<size_t>(padded) * sizeof(double)));
    if (qd == nullptr) return false;
    for (int64_t i = 0; i < padded; ++i) qd[i] = kNaN;
    ties = true;
    return true;
  }
  // Two different rates n1/d1 and n2/d2 lie at least 1/(d1 d2) apart, and a rounded quotient is
  // within 2^-53 |n/d| of its rate (none is subnormal: |n| >= 1 and d < 2^46), so equal quotients
  // need |n1| d2 + |n2| d1 >= 2^53. Below that, where the series' largest |num| times its largest
  // den is below 2^52, equal quotients are equal rates, never strictly below: ties count nothing.
  void series(const int64_t* x, int64_t nbar) {
    int64_t num = 0, den = 1;
    for (int64_t t = 1; t < nbar; ++t) {
      const int64_t p = x[t - 1], n = p == 0 ? 0 : (x[t] > p ? x[t] - p : p - x[t]), d = p < 0 ? -p : p;
      num = n > num ? n : num, den = d > den ? d : den;
    }
    ties = i128(num) * den >= i128(1) << 52;
  }
  // After the state wrote slot h of its ring.
  KR_DD_INLINE void written(int32_t h) { qd[h] = static_cast<double>(rn[h]) / static_cast<double>(rd[h]); }
  KR_DD_INLINE int64_t operator()(int64_t num, int64_t den) const {
    using kr::KR_NS::Vd;
    const double qs = static_cast<double>(num) / static_cast<double>(den);
    const Vd q(qs);
    // Each vector's lanes below as a mask, counted by a table (the integer units do the adding).
    int64_t smaller = 0;
    kr::KR_NS::Md tie = q != q;
    if (ties) {
      for (int64_t i = 0; i < padded; i += L) {
        const Vd v = Vd::load(qd + i);
        smaller += kMaskCounts[bits(v < q)];
        tie = tie | (v == q);
      }
    } else {
      for (int64_t i = 0; i < padded; i += L) smaller += kMaskCounts[bits(Vd::load(qd + i) < q)];
    }
    if (any(tie))
      for (int32_t i = 0; i < cap; ++i) smaller += qd[i] == qs && i128(rn[i]) * den < i128(num) * rd[i] ? 1 : 0;
    return smaller;
  }
};

// CRSI straight from the x0 column, its window ranked by quotients.
bool crsi_batch(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar) noexcept {
  using Frame = ChangeX0Slots<CrsiState, 1>;
  const int64_t* x = c->x0;
  double* o = c->out[0];
  if (x == nullptr || o == nullptr) return Frame::batch(c, p, scale, nbar);
  CrsiState s;
  std::memset(static_cast<void*>(&s), 0, sizeof(CrsiState));
  CrsiQuotientRank rank;
  if (!s.init(p, scale) || !rank.init(s)) {
    Frame::release(&s);
    return false;
  }
  rank.series(x, nbar);
  for (int64_t t = 0; t < nbar; ++t) {
    const int32_t h = s.head;
    double v[1];
    s.step_ranked(x[t], v, rank);
    o[t] = v[0];
    rank.written(h);
  }
  ta_zero_further_outputs(c, 1, nbar);
  std::free(rank.qd);
  Frame::release(&s);
  return true;
}

// CRSI of up to 16 series at once: per series its window ranks by quotients (left in its output
// column as whole numbers), then per block of bars the two RSIs, the streak (whole numbers,
// exact as doubles) and the step's sum and quotients lane by lane, one series per lane. Lanes
// beyond the last series run on zeros and are never stored.
bool crsi_batch_group(const TaColumns* cols, int32_t ns, const TaParams* p, int64_t scale, int64_t nbar,
                      uint32_t* bad_ticks) noexcept {
  namespace kd = krind::KR_NS;
  using V = RsiV;
  using VDd = RsiVDd;
  using kr::KR_NS::Md;
  constexpr int L = kr::KR_NS::kLanes;
  constexpr int kMaxVectors = (kTaGroupMax + L - 1) / L;
  if (nbar < 1 || !ta_x0_group_bound(cols, ns, bad_ticks)) return false;
  CrsiState st;
  std::memset(static_cast<void*>(&st), 0, sizeof(CrsiState));
  CrsiQuotientRank rank;
  rank.qd = nullptr;
  bool ok = st.init(p, scale) && rank.init(st);
  for (int32_t s = 0; s < ns && ok; ++s) {
    const int64_t* x = cols[s].x0;
    double* o = cols[s].out[0];
    st.head = 0, st.count = 0, st.prev = x[0];
    for (int64_t i = 0; i < rank.padded; ++i) rank.qd[i] = kNaN;
    rank.series(x, nbar);
    o[0] = 0.0;
    for (int64_t t = 1; t < nbar; ++t) {
      const int32_t h = st.head;
      o[t] = static_cast<double>(st.push_rate(x[t], rank));
      rank.written(h);
    }
  }
  const RsiState price = st.price_rsi, streak = st.streak_rsi;
  const int64_t r = st.rank_period;
  std::free(rank.qd);
  ChangeX0Slots<CrsiState, 1>::release(&st);
  // The step's rank term depends on the count alone: its quotients once per count, where a bar
  // takes them (the window is full from bar r + 1).
  double* rank_terms = nullptr;
  if (ok && nbar > r + 1) {
    rank_terms = static_cast<double*>(std::malloc(static_cast<size_t>(2 * (r + 1)) * sizeof(double)));
    ok = rank_terms != nullptr;
    for (int64_t k = 0; ok && k <= r; ++k) {
      const DoubleDouble v = dd_div_d(DoubleDouble{100.0 * static_cast<double>(k), 0.0}, static_cast<double>(r));
      rank_terms[2 * k] = v.hi, rank_terms[2 * k + 1] = v.lo;
    }
  }
  if (!ok) return false;
  const int nv = (ns + L - 1) / L;
  const int64_t w = nv * L;
  RsiLanes price_rsi[kMaxVectors], streak_rsi[kMaxVectors];
  V prev[kMaxVectors], run[kMaxVectors];
  for (int j = 0; j < nv; ++j) price_rsi[j].init(), streak_rsi[j].init(), prev[j] = run[j] = V(0.0);
  constexpr int64_t kBlock = 32, kCells = kBlock * kTaGroupMax;
  alignas(64) double xs[kCells] = {}, rs[kCells] = {}, rl[kCells] = {};
  alignas(64) double ph[kCells], pl[kCells], sh[kCells], sl[kCells];  // the RSIs' values
  RsiCells pc, sc;  // the averages of the price and of the streak
  const V zero(0.0), one(1.0), nan(kNaN), three(3.0);
  // The step's test: both RSIs hold values (from bars tp and sp + 1) and the window is full
  // (from bar r + 1).
  const int64_t tp = price.period, sp = streak.period;
  const int64_t first = tp > sp + 1 ? (tp > r + 1 ? tp : r + 1) : (sp + 1 > r + 1 ? sp + 1 : r + 1);
  for (int64_t b = 0; b < nbar; b += kBlock) {
    const int64_t m = nbar - b < kBlock ? nbar - b : kBlock;
    for (int32_t s = 0; s < ns; ++s) {
      const int64_t* x = cols[s].x0 + b;
      const double* o = cols[s].out[0] + b;
      for (int64_t i = 0; i < m; ++i) xs[i * w + s] = static_cast<double>(x[i]);
      if (rank_terms != nullptr && b + m > first)
        for (int64_t i = 0; i < m; ++i) {
          const int64_t k = static_cast<int64_t>(o[i]);
          rs[i * w + s] = rank_terms[2 * k], rl[i * w + s] = rank_terms[2 * k + 1];
        }
    }
    // The recurrences first, every vector's chains side by side, then the values of each bar.
    for (int64_t i = 0; i < m; ++i) {
      const int64_t t = b + i;
      for (int j = 0; j < nv; ++j) {
        const int64_t at = i * w + j * L;
        const V x = V::load(xs + at);
        price_rsi[j].step(t, x, price);
        pc.put(at, price_rsi[j]);
        if (t == 0) {
          prev[j] = x;
          continue;
        }
        const Md up = x > prev[j], down = x < prev[j];
        run[j] = select(up, select(run[j] < zero, one, run[j] + one),
                        select(down, select(run[j] > zero, -one, run[j] - one), zero));
        prev[j] = x;
        streak_rsi[j].step(t - 1, run[j], streak);
        sc.put(at, streak_rsi[j]);
      }
    }
    // The two RSIs of the block's full cells in passes, then the step's sum and quotient.
    const int64_t from = (first - b > 0 ? (first - b < m ? first - b : m) : 0) * w, to = m * w;
    for (int64_t at = 0; at < from; at += L) nan.store(rs + at);
    pc.values<4>(from, to, ph, pl);
    sc.values<4>(from, to, sh, sl);
    for (int64_t at = from; at < to; at += L) {
      const VDd sum = kd::dd_add(kd::dd_add(VDd{V::load(ph + at), V::load(pl + at)}, VDd{V::load(sh + at), V::load(sl + at)}),
                                 VDd{V::load(rs + at), V::load(rl + at)});
      const VDd v = kd::dd_div_d_short(sum, three);  // a finite sum: dd_div_d's bits
      (v.hi + v.lo).store(rs + at);
    }
    for (int32_t s = 0; s < ns; ++s) {
      double* o = cols[s].out[0] + b;
      for (int64_t i = 0; i < m; ++i) o[i] = rs[i * w + s];
    }
  }
  std::free(rank_terms);
  for (int32_t s = 0; s < ns; ++s) ta_zero_further_outputs(&cols[s], 1, nbar);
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

// DOSC of up to 16 series at once, one series per lane, so that the serial averages of the
// series overlap: per block of bars the ticks as doubles (exact below 2^46), then DoscState's
// step lane by lane (rsi_lanes.h, its averages and theirs, the signal window re-added from
// zero, oldest first, as sma_update does for 64 or fewer). Longer signal windows decline.
// Lanes beyond the last series run on zeros and are never stored.
bool dosc_batch_group(const TaColumns* cols, int32_t ns, const TaParams* p, int64_t, int64_t nbar,
                      uint32_t* bad_ticks) noexcept {
  namespace kd = krind::KR_NS;
  using V = RsiV;
  using VDd = RsiVDd;
  constexpr int L = kr::KR_NS::kLanes;
  constexpr int kMaxVectors = (kTaGroupMax + L - 1) / L, kMaxSignal = 64;
  const int32_t n = ta_param_int(p, 0), n1 = ta_param_int(p, 1), n2 = ta_param_int(p, 2), sp = ta_param_int(p, 3);
  if (nbar < 1 || sp < 1 || sp > kMaxSignal || !ta_x0_group_bound(cols, ns, bad_ticks)) return false;
  const int nv = (ns + L - 1) / L;
  const int64_t w = nv * L;
  RsiState coeffs;
  rsi_state_init(&coeffs, n);
  EmaState e1{}, e2{};
  ema_init(&e1, n1);
  ema_init(&e2, n2);
  RsiLanes rsi[kMaxVectors];
  LaneSmoothing ema1[kMaxVectors], ema2[kMaxVectors];
  for (int j = 0; j < nv; ++j) rsi[j].init(), ema1[j].init(e1), ema2[j].init(e2);
  // Bar i of the block, series s at [i * w + s]; the padding lanes stay zero.
  constexpr int64_t kBlock = 32, kCells = kBlock * kTaGroupMax;
  alignas(64) double xs[kCells] = {}, os[kCells] = {}, vh[kCells] = {}, vl[kCells] = {};
  // The second average's values, bar i of the block in row kCarry + i after the last kCarry
  // bars of those before (the rows of bars before its first value are never read).
  constexpr int64_t kCarry = kMaxSignal, kRows = kCarry + kBlock;
  alignas(64) double hh[kRows * kTaGroupMax] = {}, hl[kRows * kTaGroupMax] = {};
  double* const ah = hh + kCarry * w;
  double* const al = hl + kCarry * w;
  RsiCells rc;
  const V nan(kNaN), zero(0.0), period(static_cast<double>(sp));
  const int64_t lag = n + (n1 - 1) + (n2 - 1);  // the bar of the second average's first value
  for (int64_t b = 0; b < nbar; b += kBlock) {
    const int64_t m = nbar - b < kBlock ? nbar - b : kBlock;
    // One stage per pass, every vector's chains side by side; a stage's values replace its
    // input's in (vh, vl), each from the first bar the step feeds the stage.
    rsi_lanes_block(rsi, nv, cols, ns, b, m, w, coeffs, xs, rc);
    rc.values<4>((n - b > 0 ? (n - b < m ? n - b : m) : 0) * w, m * w, vh, vl);
    for (int64_t i = 0; i < m; ++i)
      for (int j = 0; j < nv && b + i - n >= 0; ++j) {
        const int64_t at = i * w + j * L;
        if (!ema1[j].step(b + i - n, VDd{V::load(vh + at), V::load(vl + at)})) continue;
        ema1[j].value.hi.store(vh + at), ema1[j].value.lo.store(vl + at);
      }
    for (int64_t i = 0; i < m; ++i)
      for (int j = 0; j < nv && b + i - n - (n1 - 1) >= 0; ++j) {
        const int64_t at = i * w + j * L;
        if (!ema2[j].step(b + i - n - (n1 - 1), VDd{V::load(vh + at), V::load(vl + at)})) continue;
        ema2[j].value.hi.store(ah + at), ema2[j].value.lo.store(al + at);
      }
    // The signal windows of G vectors of cells side by side (a window's sum is a chain of
    // dependent additions; the bars' windows are independent). The first term is taken as
    // {v.hi + 0, v.lo + 0}: the averages' values are normalised pairs, and dd_add from {+0, +0}
    // gives such a pair back with a -0 part made +0, as x + 0 does (stochrsi.cpp's fastd argues
    // it step by step). The sums are finite: the division by the period is dd_div_d's short form.
    const int64_t i0 = lag + sp - 1 - b > 0 ? lag + sp - 1 - b : 0;  // the block's first full window
    for (int64_t at = 0; at < (i0 < m ? i0 : m) * w; at += L) nan.store(os + at);
    auto windows = [&]<int G>(int64_t at) {
      VDd sum[G], q[G];
      const int64_t first = at - (sp - 1) * w;
      for (int g = 0; g < G; ++g)
        sum[g] = VDd{V::load(ah + first + g * L) + zero, V::load(al + first + g * L) + zero};
      for (int64_t k = 1; k < sp; ++k)
        for (int g = 0; g < G; ++g) {
          const int64_t c = first + k * w + g * L;
          sum[g] = kd::dd_add(sum[g], VDd{V::load(ah + c), V::load(al + c)});
        }
      dd_div_double_lanes<G>(sum, period, q);
      for (int g = 0; g < G; ++g) {
        const int64_t c = at + g * L;
        const VDd v = kd::dd_sub(VDd{V::load(ah + c), V::load(al + c)}, q[g]);
        (v.hi + v.lo).store(os + c);
      }
    };
    constexpr int G = 4;
    int64_t at = i0 * w;
    for (; at + G * L <= m * w; at += G * L) windows.template operator()<G>(at);
    for (; at < m * w; at += L) windows.template operator()<1>(at);
    if (b + m < nbar) {
      std::memmove(hh, hh + m * w, static_cast<size_t>(kCarry * w) * sizeof(double));
      std::memmove(hl, hl + m * w, static_cast<size_t>(kCarry * w) * sizeof(double));
    }
    for (int32_t s = 0; s < ns; ++s) {
      double* o = cols[s].out[0] + b;
      for (int64_t i = 0; i < m; ++i) o[i] = os[i * w + s];
    }
  }
  for (int32_t s = 0; s < ns; ++s) ta_zero_further_outputs(&cols[s], 1, nbar);
  return true;
}

constexpr TaSlots dosc_slots(TaLookbackFn lookback) {
  TaSlots s = ChangeX0Slots<DoscState, 1>::slots(lookback);
  s.batch = dosc_batch;
  s.batch_group = dosc_batch_group;
  return s;
}

constexpr TaSlots crsi_slots(TaLookbackFn lookback) {
  TaSlots s = ChangeX0Slots<CrsiState, 1>::slots(lookback);
  s.batch = crsi_batch;
  s.batch_group = crsi_batch_group;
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
