// SUPERTREND and CKSP: stop lines from Wilder's average true range of the ticks. SUPERTREND keeps
// final bands around the bar's midpoint in doubled ticks (exact) and reports the one on the
// losing side of the trend; CKSP moves the window's extremes inwards by the ATR and reports the
// extremes of those first stops over a second window.
#include <cstdlib>

#include "ta/channels/channels.h"
#include "indicators/dd.h"
#include "ta/include/ta_column_window.h"
#include "ta/include/ta_lanes.h"

namespace kr::ta::KR_NS {
namespace {

// The ATR fields that lead both records: a mean of the first n true ranges (from the second
// bar), then Wilder's smoothing.
struct AtrFields {
  DoubleDouble atr;
  DoubleDouble alpha;            // 1/n
  DoubleDouble one_minus_alpha;  // (n - 1)/n
  double prev_close;
  double tr_sum;
  int64_t count;
  int32_t period;

  void init(int32_t n) {
    atr = DoubleDouble{0.0, 0.0};
    alpha = dd_quotient(1.0, DoubleDouble{static_cast<double>(n), 0.0});
    one_minus_alpha = dd_quotient(static_cast<double>(n) - 1.0, DoubleDouble{static_cast<double>(n), 0.0});
    prev_close = tr_sum = 0.0;
    count = 0;
    period = n;
  }
  // True when the ATR is valid on this bar. Ticks below 2^46 make every difference exact.
  bool step(int64_t high, int64_t low, int64_t close) {
    const double h = static_cast<double>(high), l = static_cast<double>(low), c = static_cast<double>(close);
    if (count == 0) {
      prev_close = c;
      count = 1;
      return false;
    }
    // The larger by a comparison, not fmax: differences of exact ticks are never NaN, and the
    // zero among them is +0 (x - x and |.| give +0), so equal candidates have the same bits.
    const auto larger = [](double x, double y) { return x > y ? x : y; };
    const double tr = larger(h - l, larger(std::fabs(h - prev_close), std::fabs(l - prev_close)));
    prev_close = c;
    if (count < period) {
      tr_sum += tr;
      count += 1;
      return false;
    }
    if (count == period) {
      tr_sum += tr;
      atr = dd_div_d(DoubleDouble{tr_sum, 0.0}, static_cast<double>(period));
      count = int64_t(period) + 1;
      return true;
    }
    atr = dd_add(dd_mul_d(alpha, tr), dd_mul(one_minus_alpha, atr));
    return true;
  }
  // Bars [0, n) of the columns in order, each valid ATR to (ah[i], al[i]); the first valid bar
  // (n when none: once valid, always).
  int64_t run(const int64_t* h, const int64_t* l, const int64_t* c, int64_t n, double* ah, double* al) {
    int64_t valid = n;
    for (int64_t i = 0; i < n; ++i)
      if (step(h[i], l[i], c[i])) {
        valid = valid < i ? valid : i;
        ah[i] = atr.hi, al[i] = atr.lo;
      }
    return valid;
  }
};

struct SupertrendState {
  AtrFields atr;
  DoubleDouble multiplier;
  DoubleDouble upper, lower;  // final bands, doubled ticks
  int32_t direction;
  uint8_t bands_set;
  int64_t prev_close_tick;
  TickScale scale;

  bool init(const TaParams* p, int64_t s) {
    atr.init(ta_param_int(p, 0));
    multiplier = channels_param_dd(p, 1);
    direction = 1;
    tick_scale_init(&scale, s);
    return true;
  }
  // One bar: the line to *line, the trend to *trend.
  void step(int64_t high, int64_t low, int64_t close, double* line, double* trend) {
    if (!atr.step(high, low, close)) {
      *line = kNaN;
      *trend = 0.0;
      prev_close_tick = close;
      return;
    }
    const DoubleDouble m2 = channels_tick(high + low);
    const DoubleDouble o2 = dd_mul_d(dd_mul(atr.atr, multiplier), 2.0);
    const DoubleDouble u0 = dd_add(m2, o2), l0 = dd_sub(m2, o2);
    DoubleDouble reported;
    if (!bands_set) {
      upper = u0, lower = l0;
      direction = 1;
      bands_set = 1;
      reported = lower;
    } else {
      const DoubleDouble p2 = channels_tick(2 * prev_close_tick), c2 = channels_tick(2 * close);
      if (dd_less(u0, upper) || dd_greater(p2, upper)) upper = u0;
      if (dd_greater(l0, lower) || dd_less(p2, lower)) lower = l0;
      if (direction == 1) {
        if (dd_less(c2, lower)) direction = -1;
        reported = direction == 1 ? lower : upper;
      } else {
        if (dd_greater(c2, upper)) direction = 1;
        reported = direction == 1 ? lower : upper;
      }
    }
    *line = ta_dd_price(dd_mul_d(reported, 0.5), scale);
    *trend = static_cast<double>(direction);
    prev_close_tick = close;
  }
  void update(const TaBar& bar, double* out) { step(bar.high, bar.low, bar.close, out, out + 1); }
  template <class F>
  static void members(SupertrendState&, const SupertrendState&, F&&) {}
};

// A ring of the last `size` DoubleDouble values.
struct StopRing {
  DdBuffer values;
  int32_t size;
  int32_t head;
  int64_t pushed;

  void push(DoubleDouble v) {
    values.data[head] = v;
    head = head + 1 == size ? 0 : head + 1;
    pushed += 1;
  }
  // The largest (or smallest) value, scanned from the newest; a later one wins only when it is
  // strictly beyond.
  DoubleDouble extreme(bool largest) const {
    int32_t at = head == 0 ? size - 1 : head - 1;
    DoubleDouble best = values.data[at];
    for (int32_t j = 1; j < size; ++j) {
      at = at == 0 ? size - 1 : at - 1;
      const DoubleDouble v = values.data[at];
      if (largest ? dd_greater(v, best) : dd_less(v, best)) best = v;
    }
    return best;
  }
};

struct CkspState {
  AtrFields atr;
  WindowExtremum highs;
  WindowExtremum lows;
  StopRing high_stops;
  StopRing low_stops;
  DoubleDouble multiplier;
  int32_t stop_period;
  TickScale scale;

  bool init(const TaParams* p, int64_t s) {
    const int32_t n = channels_window(p, 0);
    atr.init(ta_param_int(p, 0));
    multiplier = channels_param_dd(p, 1);
    stop_period = channels_window(p, 2);
    tick_scale_init(&scale, s);
    high_stops.size = low_stops.size = stop_period;
    const bool a = window_extremum_init(&highs, n, true);
    const bool b = window_extremum_init(&lows, n, false);
    const bool c = dd_buffer_reset(&high_stops.values, stop_period);
    const bool d = dd_buffer_reset(&low_stops.values, stop_period);
    return a && b && c && d;
  }
  // One bar: the high stop to *hs, the low stop to *ls.
  void step(int64_t high, int64_t low, int64_t close, double* hs, double* ls) {
    window_extremum_update(&highs, high);
    window_extremum_update(&lows, low);
    *hs = *ls = kNaN;
    if (!atr.step(high, low, close)) return;
    const DoubleDouble k = dd_mul(multiplier, atr.atr);
    high_stops.push(dd_sub(channels_tick(channels_front(highs)), k));
    low_stops.push(dd_add(channels_tick(channels_front(lows)), k));
    if (high_stops.pushed < high_stops.size) return;
    *hs = ta_dd_price(high_stops.extreme(true), scale);
    *ls = ta_dd_price(low_stops.extreme(false), scale);
  }
  void update(const TaBar& bar, double* out) { step(bar.high, bar.low, bar.close, out, out + 1); }
  template <class F>
  static void members(CkspState& a, const CkspState& b, F&& f) {
    channels_extremum_members(a.highs, b.highs, f);
    channels_extremum_members(a.lows, b.lows, f);
    f(a.high_stops.values, b.high_stops.values);
    f(a.low_stops.values, b.low_stops.values);
  }
};

namespace kd = krind::KR_NS;
using kr::KR_NS::kLanes;

// Bars per pass of the batches below: their scratch stays in L1.
constexpr int64_t kPassBars = 256;

// f(i, T{}) for i in [from, to): kLanes cells a call with T the lane type, then one at a time
// with T double. Each cell's operations are the same in both, so its bits do not depend on
// which lanes it shared.
template <class F>
KR_DD_INLINE void over_cells(int64_t from, int64_t to, F&& f) {
  int64_t i = from;
  for (; i + kLanes <= to; i += kLanes) f(i, Vd(0.0));
  for (; i < to; ++i) f(i, 0.0);
}

// Whether the high, low and close columns and the two outputs of a stop batch are all there.
bool stop_columns(const TaColumns* c) noexcept {
  return c->high != nullptr && c->low != nullptr && c->close != nullptr && c->out[0] != nullptr && c->out[1] != nullptr;
}

// SUPERTREND's whole series in passes over runs of bars: the ATR recurrence alone (AtrFields::run
// or the group's lanes), then from the pass's ATRs the bands around the midpoints (no
// recurrence: several bars a vector), the choice of the final bands and the trend, then the
// reported line's price (a vector again). Every bar runs SupertrendState::step's operations in
// its order.
struct SupertrendRun {
  const int64_t *h, *l, *cl;
  double *o0, *o1;
  SupertrendState s;

  void init(const TaColumns* c, const TaParams* p, int64_t scale) {
    h = c->high, l = c->low, cl = c->close, o0 = c->out[0], o1 = c->out[1];
    std::memset(static_cast<void*>(&s), 0, sizeof s);
    s.init(p, scale);
  }
  // Bars [a, a + n) from their ATRs (ah[i], al[i]), i = valid on.
  void pass(int64_t a, int64_t n, int64_t valid, const double* ah, const double* al) {
    alignas(64) double uh[kPassBars], ul[kPassBars], lh[kPassBars], ll[kPassBars];
    const DoubleDouble m = s.multiplier;
    over_cells(valid, n, [&](int64_t i, auto z) {
      using T = decltype(z);
      using D = kd::DoubleDoubleT<T>;
      const D atr{lane_load<T>(ah + i), lane_load<T>(al + i)};
      const D o2 = kd::dd_mul_d(kd::dd_mul(atr, D{T(m.hi), T(m.lo)}), T(2.0));
      const D m2{lane_tick<T>(h + a + i) + lane_tick<T>(l + a + i), T(0.0)};  // both below 2^46: exact
      const D u0 = kd::dd_add(m2, o2), l0 = kd::dd_sub(m2, o2);
      lane_store(uh + i, u0.hi), lane_store(ul + i, u0.lo), lane_store(lh + i, l0.hi), lane_store(ll + i, l0.lo);
    });
    for (int64_t i = 0; i < valid; ++i) o0[a + i] = kNaN, o1[a + i] = 0.0;
    if (valid > 0) s.prev_close_tick = cl[a + valid - 1];
    // The bands and the trend in locals: the stores to the outputs cannot then alias them.
    DoubleDouble upper = s.upper, lower = s.lower;
    int32_t direction = s.direction;
    int64_t i = valid;
    if (i < n && !s.bands_set) {
      upper = DoubleDouble{uh[i], ul[i]}, lower = DoubleDouble{lh[i], ll[i]};
      direction = 1;
      s.bands_set = 1;
      uh[i] = lower.hi, ul[i] = lower.lo;
      o1[a + i] = 1.0;
      ++i;
    }
    for (; i < n; ++i) {
      const int64_t t = a + i;
      const DoubleDouble u0{uh[i], ul[i]}, l0{lh[i], ll[i]};
      const DoubleDouble p2 = channels_tick(2 * cl[t - 1]), c2 = channels_tick(2 * cl[t]);
      if (dd_less(u0, upper) || dd_greater(p2, upper)) upper = u0;
      if (dd_greater(l0, lower) || dd_less(p2, lower)) lower = l0;
      if (direction == 1 ? dd_less(c2, lower) : dd_greater(c2, upper)) direction = -direction;
      const DoubleDouble reported = direction == 1 ? lower : upper;
      uh[i] = reported.hi, ul[i] = reported.lo;
      o1[t] = static_cast<double>(direction);
    }
    s.upper = upper, s.lower = lower, s.direction = direction;
    if (n > 0) s.prev_close_tick = cl[a + n - 1];
    over_cells(valid, n, [&](int64_t i, auto z) {
      using T = decltype(z);
      using D = kd::DoubleDoubleT<T>;
      lane_store(o0 + a + i, lane_dd_price(kd::dd_mul_d(D{lane_load<T>(uh + i), lane_load<T>(ul + i)}, T(0.5)), s.scale));
    });
  }
};

bool supertrend_batch(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar) noexcept {
  if (!stop_columns(c)) return TaRecordSlots<SupertrendState, 2>::batch(c, p, scale, nbar);
  SupertrendRun run;
  run.init(c, p, scale);
  alignas(64) double ah[kPassBars], al[kPassBars];
  for (int64_t a = 0; a < nbar; a += kPassBars) {
    const int64_t n = nbar - a < kPassBars ? nbar - a : kPassBars;
    run.pass(a, n, run.s.atr.run(c->high + a, c->low + a, c->close + a, n, ah, al), ah, al);
  }
  ta_zero_further_outputs(c, 2, nbar);
  return true;
}

// For G groups of cells (one cell a T, kLanes cells a vector) from cell i on, the largest of the
// q high-side stops and the smallest of the q low-side stops ending at each cell (stops[0..3]: the
// high side's hi, lo and the low side's hi, lo by cell; into ext[0..3]), taken from the newest
// back, an older one winning only when strictly beyond: StopRing::extreme's scan, one bar a lane.
// The 2 G scans are independent chains, side by side so that their latencies overlap; a cell's
// bits do not depend on its neighbours.
// StopRing::extreme's scan of one side (Largest: the high side) for the one cell of a one-lane
// vector at i, laid out as scan_both_stops reads and writes them.
template <bool Largest>
KR_DD_INLINE void scan_stops(const double* const stops[4], double* const ext[4], int64_t i, int64_t q) {
  constexpr int c = Largest ? 0 : 2;
  Vd bh = Vd::load(stops[c] + i), bl = Vd::load(stops[c + 1] + i);
  for (int64_t j = 1; j < q; ++j) {
    const Vd vh = Vd::load(stops[c] + i - j), vl = Vd::load(stops[c + 1] + i - j);
    const auto beyond = Largest ? (vh > bh) | ((vh == bh) & (vl > bl)) : (vh < bh) | ((vh == bh) & (vl < bl));
    bh = lane_select(beyond, vh, bh), bl = lane_select(beyond, vl, bl);
  }
  bh.store(ext[c] + i), bl.store(ext[c + 1] + i);
}

template <class T, int G>
KR_DD_INLINE void scan_both_stops(const double* const stops[4], double* const ext[4], int64_t i, int64_t q) {
  constexpr int64_t L = std::is_same_v<T, double> ? 1 : kLanes;
  T b[4][G];
  for (int g = 0; g < G; ++g)
    for (int c = 0; c < 4; ++c) b[c][g] = lane_load<T>(stops[c] + i + g * L);
  for (int64_t j = 1; j < q; ++j)
    for (int g = 0; g < G; ++g) {
      const int64_t at = i + g * L - j;
      const T vh = lane_load<T>(stops[0] + at), vl = lane_load<T>(stops[1] + at);
      const T wh = lane_load<T>(stops[2] + at), wl = lane_load<T>(stops[3] + at);
      const auto up = (vh > b[0][g]) | ((vh == b[0][g]) & (vl > b[1][g]));
      const auto dn = (wh < b[2][g]) | ((wh == b[2][g]) & (wl < b[3][g]));
      b[0][g] = lane_select(up, vh, b[0][g]), b[1][g] = lane_select(up, vl, b[1][g]);
      b[2][g] = lane_select(dn, wh, b[2][g]), b[3][g] = lane_select(dn, wl, b[3][g]);
    }
  for (int g = 0; g < G; ++g)
    for (int c = 0; c < 4; ++c) lane_store(ext[c] + i + g * L, b[c][g]);
}

// CKSP's whole series straight from its columns. The window extremes of the highs and lows (the
// values the update's WindowExtremum fronts hold) are parked as exact doubles in the output
// columns: for windows of more than kDirectWindow bars from the blocks of prefix and suffix
// extremes at set-up, for shorter ones re-scanned pass by pass. In passes over runs of bars: the
// ATR recurrence alone, the first stops (several bars a vector), the stops' window extremes and
// their prices (a vector again). For up to kScanStops stops a window is scanned as the update
// scans it, one bar a lane, from the run's stops after the last q - 1 of the earlier runs;
// beyond, a monotone deque per side keeps it: a newer stop displaces every older one it equals
// or passes, so the front is the window's extreme and the newest among equal ones, the one the
// scan from the newest keeps (two equal DoubleDoubles differ at most in a zero's sign). Every
// bar runs CkspState::step's operations in its order.
constexpr int64_t kScanStops = 64;
// Windows of highs and lows up to this length are re-scanned per bar in the passes: with the
// bars of a window side by side in lanes, a short scan costs less than the blocks' serial walk.
constexpr int64_t kDirectWindow = 4 * kLanes;

// One series of the CKSP batch: the window extremes parked in its outputs (at set-up, or pass by
// pass for a short window), then pass by pass its stops from the pass's ATRs (bar valid on of the
// pass).
struct CkspRun {
  const int64_t *h, *l;
  double *o0, *o1;
  DoubleDouble m;
  TickScale ts;
  int64_t q, cap, mask, span, w;
  bool scan, direct;
  double* cells;
  DoubleDouble* vs;
  int64_t* ds;
  int64_t pushed, hh, ht, lh, lt;

  // False when a scratch array cannot be had (release then frees what was).
  bool init(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar) {
    h = c->high, l = c->low, o0 = c->out[0], o1 = c->out[1];
    m = channels_param_dd(p, 1);
    tick_scale_init(&ts, scale);
    q = channels_window(p, 2);
    scan = q <= kScanStops;
    w = channels_window(p, 0);
    direct = w <= kDirectWindow;
    cap = 1;
    while (cap < q) cap <<= 1;
    mask = cap - 1, span = q - 1 + kPassBars;
    pushed = hh = ht = lh = lt = 0;
    // Scanned: the stops' four columns (high side hi, lo, low side hi, lo), span cells each. Kept
    // in deques: the last cap stops of each side by push number (slot k & mask), and the deques.
    cells = static_cast<double*>(std::calloc(static_cast<size_t>(scan ? span * 4 : 1), sizeof(double)));
    vs = static_cast<DoubleDouble*>(std::malloc(static_cast<size_t>(scan ? 1 : cap * 2) * sizeof(DoubleDouble)));
    ds = static_cast<int64_t*>(std::malloc(static_cast<size_t>(scan ? 1 : cap * 2) * sizeof(int64_t)));
    return cells != nullptr && vs != nullptr && ds != nullptr &&
           (direct || column_range_blocks(h, l, nbar, w, [&](int64_t t, int64_t jh, int64_t jl) {
             o0[t] = static_cast<double>(h[jh]);
             o1[t] = static_cast<double>(l[jl]);
           }));
  }

  // For a short window, the extremes of bars [a + valid, a + n) into their outputs, as the blocks
  // park them for a longer one: each bar's window re-scanned over the pass's ticks as doubles
  // (exact: below 2^46), the bars before the series as -inf for the highs and +inf for the lows,
  // which every tick replaces. The largest of exact values is the largest tick's double, whichever
  // order the comparisons take.
  void short_window_extremes(int64_t a, int64_t n, int64_t valid) {
    alignas(64) double hd[kDirectWindow - 1 + kPassBars], ld[kDirectWindow - 1 + kPassBars];
    const int64_t lead = w - 1, k0 = a >= lead ? 0 : lead - a;  // bar a - lead + k at k
    for (int64_t k = 0; k < k0; ++k) hd[k] = -kTaInf, ld[k] = kTaInf;
    over_cells(k0, lead + n, [&](int64_t k, auto z) {
      using T = decltype(z);
      lane_store(hd + k, lane_tick<T>(h + a - lead + k)), lane_store(ld + k, lane_tick<T>(l + a - lead + k));
    });
    over_cells(valid, n, [&](int64_t i, auto z) {
      using T = decltype(z);
      T mh = lane_load<T>(hd + lead + i), ml = lane_load<T>(ld + lead + i);
      for (int64_t j = 1; j <= lead; ++j) {
        const T vh = lane_load<T>(hd + lead + i - j), vl = lane_load<T>(ld + lead + i - j);
        mh = lane_select(vh > mh, vh, mh), ml = lane_select(vl < ml, vl, ml);
      }
      lane_store(o0 + a + i, mh), lane_store(o1 + a + i, ml);
    });
  }
  void release() {
    std::free(cells);
    std::free(vs);
    std::free(ds);
  }

  // Bars [a, a + n): their ATRs (ah[i], al[i]) from i = valid on; sh, sl, bh, bl are scratch of
  // kPassBars cells.
  void pass(int64_t a, int64_t n, int64_t valid, const double* ah, const double* al, double* sh, double* sl, double* bh,
            double* bl) {
    if (direct) short_window_extremes(a, n, valid);
    DoubleDouble *vh = vs, *vl = vs + cap;
    int64_t *dh = ds, *dl = ds + cap;
    // Where the run's stops go: bar valid + k's at cell k of each column.
    const int64_t lead = scan ? q - 1 : valid;
    double *ch = (scan ? cells : sh) + lead, *cl0 = (scan ? cells + span : sl) + lead;
    double *cb = (scan ? cells + 2 * span : bh) + lead, *cbl = (scan ? cells + 3 * span : bl) + lead;
    over_cells(0, n - valid, [&](int64_t k, auto z) {
      using T = decltype(z);
      using D = kd::DoubleDoubleT<T>;
      const int64_t i = valid + k;
      const D f = kd::dd_mul(D{T(m.hi), T(m.lo)}, D{lane_load<T>(ah + i), lane_load<T>(al + i)});
      const D hs = kd::dd_sub(D{lane_load<T>(o0 + a + i), T(0.0)}, f);
      const D ls = kd::dd_add(D{lane_load<T>(o1 + a + i), T(0.0)}, f);
      lane_store(ch + k, hs.hi), lane_store(cl0 + k, hs.lo), lane_store(cb + k, ls.hi), lane_store(cbl + k, ls.lo);
    });
    // The first bar of the run with a full window of stops.
    int64_t shown = n;
    if (scan) {
      shown = valid + (pushed >= q - 1 ? 0 : q - 1 - pushed);
      shown = shown < n ? shown : n;
      pushed += n - valid;
      const double* const stops[4] = {ch - valid, cl0 - valid, cb - valid, cbl - valid};
      double* const ext[4] = {sh, sl, bh, bl};
      int64_t i = shown;
      if constexpr (kLanes > 1) {
        for (; i + 2 * kLanes <= n; i += 2 * kLanes) scan_both_stops<Vd, 2>(stops, ext, i, q);
        for (; i < n; ++i) scan_both_stops<double, 1>(stops, ext, i, q);
      } else {
        for (; i < n; ++i) {  // one side after the other: the faster order for one lane
          scan_stops<true>(stops, ext, i, q);
          scan_stops<false>(stops, ext, i, q);
        }
      }
      // The last q - 1 stops lead the next run's.
      if (q > 1)
        for (int k = 0; k < 4; ++k) std::memmove(cells + k * span, cells + k * span + (n - valid), static_cast<size_t>(q - 1) * sizeof(double));
    } else {
      for (int64_t i = valid; i < n; ++i) {
        const DoubleDouble hs{sh[i], sl[i]}, ls{bh[i], bl[i]};
        const int64_t at = pushed++;
        if (hh < ht && dh[hh & mask] <= at - q) ++hh;  // at most one stop leaves per push
        if (lh < lt && dl[lh & mask] <= at - q) ++lh;
        vh[at & mask] = hs;
        vl[at & mask] = ls;
        while (hh < ht && !dd_less(hs, vh[dh[(ht - 1) & mask] & mask])) --ht;
        dh[ht++ & mask] = at;
        while (lh < lt && !dd_greater(ls, vl[dl[(lt - 1) & mask] & mask])) --lt;
        dl[lt++ & mask] = at;
        if (pushed < q) continue;
        shown = shown < i ? shown : i;
        const DoubleDouble fh = vh[dh[hh & mask] & mask], fl = vl[dl[lh & mask] & mask];
        sh[i] = fh.hi, sl[i] = fh.lo, bh[i] = fl.hi, bl[i] = fl.lo;
      }
    }
    for (int64_t i = 0; i < shown; ++i) o0[a + i] = o1[a + i] = kNaN;
    over_cells(shown, n, [&](int64_t i, auto z) {
      using T = decltype(z);
      using D = kd::DoubleDoubleT<T>;
      lane_store(o0 + a + i, lane_dd_price(D{lane_load<T>(sh + i), lane_load<T>(sl + i)}, ts));
      lane_store(o1 + a + i, lane_dd_price(D{lane_load<T>(bh + i), lane_load<T>(bl + i)}, ts));
    });
  }
};

bool cksp_batch(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar) noexcept {
  const int64_t *h = c->high, *l = c->low, *cl = c->close;
  if (!stop_columns(c)) return TaRecordSlots<CkspState, 2>::batch(c, p, scale, nbar);
  AtrFields atr;
  atr.init(ta_param_int(p, 0));
  CkspRun run;
  const bool ok = run.init(c, p, scale, nbar);
  if (ok) {
    alignas(64) double ah[kPassBars], al[kPassBars], sh[kPassBars], sl[kPassBars], bh[kPassBars], bl[kPassBars];
    for (int64_t a = 0; a < nbar; a += kPassBars) {
      const int64_t n = nbar - a < kPassBars ? nbar - a : kPassBars;
      run.pass(a, n, atr.run(h + a, l + a, cl + a, n, ah, al), ah, al, sh, sl, bh, bl);
    }
    ta_zero_further_outputs(c, 2, nbar);
  }
  run.release();
  return ok;
}

// Wilder's ATR of up to 16 series side by side, series s in lane s % kLanes of vector s / kLanes,
// each lane running AtrFields::step's operations in its order (the series share their bars'
// positions, so every lane is in the same phase of the warm-up; the true ranges of exact tick
// differences have no NaN and no -0, so max picks fmax's value). A series marked bad runs on
// zeros.
struct AtrLanes {
  using V = kr::KR_NS::Vd;
  using D = kd::DoubleDoubleT<V>;
  static constexpr int kMaxVectors = (kTaGroupMax + kLanes - 1) / kLanes;
  const TaColumns* cols;
  int32_t ns, nv, period;
  uint32_t bad;
  D alpha, decay, atr[kMaxVectors];
  V vn, prev[kMaxVectors], sum[kMaxVectors];

  void init(const TaColumns* c, int32_t nseries, uint32_t bad_series, int32_t n) {
    cols = c, ns = nseries, bad = bad_series, period = n;
    nv = (ns + kLanes - 1) / kLanes;
    AtrFields first;
    first.init(n);
    alpha = D{V(first.alpha.hi), V(first.alpha.lo)}, decay = D{V(first.one_minus_alpha.hi), V(first.one_minus_alpha.lo)};
    vn = V(static_cast<double>(n));
    for (int j = 0; j < kMaxVectors; ++j) atr[j] = D{V(0.0), V(0.0)}, prev[j] = sum[j] = V(0.0);
  }
  // Bars [a, a + n): series s's valid ATRs to (ah[s * kPassBars + i], al[...]); the first valid
  // bar of the pass (n when none).
  int64_t pass(int64_t a, int64_t n, double* ah, double* al) {
    alignas(64) double bar[3][kTaGroupMax];
    for (int64_t i = 0; i < n; ++i) {
      const int64_t t = a + i;
      for (int32_t s = 0; s < nv * kLanes; ++s) {
        const bool live = s < ns && (bad >> s & 1) == 0;
        bar[0][s] = live ? static_cast<double>(cols[s].high[t]) : 0.0;
        bar[1][s] = live ? static_cast<double>(cols[s].low[t]) : 0.0;
        bar[2][s] = live ? static_cast<double>(cols[s].close[t]) : 0.0;
      }
      for (int j = 0; j < nv; ++j) {
        const V hv = V::load(bar[0] + j * kLanes), lv = V::load(bar[1] + j * kLanes), cv = V::load(bar[2] + j * kLanes);
        if (t == 0) {
          prev[j] = cv;
          continue;
        }
        const V tr = max(hv - lv, max(abs(hv - prev[j]), abs(lv - prev[j])));
        prev[j] = cv;
        if (t < period) {
          sum[j] = sum[j] + tr;
          continue;
        }
        if (t == period) {
          sum[j] = sum[j] + tr;
          atr[j] = kd::dd_div(D{sum[j], V(0.0)}, D{vn, V(0.0)});
        } else {
          atr[j] = kd::dd_add(kd::dd_mul_d(alpha, tr), kd::dd_mul(decay, atr[j]));
        }
        alignas(64) double hi[kLanes], lo[kLanes];
        atr[j].hi.store(hi);
        atr[j].lo.store(lo);
        for (int k = 0; k < kLanes && j * kLanes + k < ns; ++k) {
          ah[(j * kLanes + k) * kPassBars + i] = hi[k];
          al[(j * kLanes + k) * kPassBars + i] = lo[k];
        }
      }
    }
    return period - a < 0 ? 0 : (period - a < n ? period - a : n);
  }
};

// Whether a group of ns series with ATR period `period` is one the groups below take.
bool stop_group_fits(const TaColumns* cols, int32_t ns, int32_t period, int64_t nbar) noexcept {
  if (ns < 1 || ns > kTaGroupMax || nbar < 1 || period < 1) return false;
  for (int32_t s = 0; s < ns; ++s)
    if (!stop_columns(&cols[s])) return false;
  return true;
}

// A group of up to 16 series at once: the ATR recurrences in lanes, then each series' passes as
// its own batch runs them. A series with a tick of 2^46 or more, when the ticks are ours to
// check, is reported and its lane runs on zeros. init(s) sets up series s's run (false: its
// scratch cannot be had); pass(s, a, n, valid, ah, al, scratch) runs its pass, with scratch of
// kScratch x kPassBars cells.
template <int kScratch, class Init, class Pass>
bool stop_group_walk(const TaColumns* cols, int32_t ns, int32_t period, int64_t nbar, uint32_t* bad_ticks, Init&& init,
                     Pass&& pass) noexcept {
  constexpr int kMax = kTaGroupMax;
  if (!stop_group_fits(cols, ns, period, nbar)) return false;
  const uint32_t bad = bad_ticks != nullptr ? ta_hlc_bad_series(cols, ns, nbar) : 0;
  // The ATRs of a pass, series s's at [s * kPassBars], then the pass's scratch.
  double* atrs =
      static_cast<double*>(std::malloc(static_cast<size_t>(2 * kMax + kScratch) * kPassBars * sizeof(double)));
  bool ok = atrs != nullptr;
  for (int32_t s = 0; s < ns && ok; ++s)
    if ((bad >> s & 1) == 0) ok = init(s);
  if (ok) {
    double *ah = atrs, *al = atrs + kMax * kPassBars, *scratch = al + kMax * kPassBars;
    AtrLanes atr;
    atr.init(cols, ns, bad, period);
    for (int64_t a = 0; a < nbar; a += kPassBars) {
      const int64_t n = nbar - a < kPassBars ? nbar - a : kPassBars;
      const int64_t valid = atr.pass(a, n, ah, al);
      for (int32_t s = 0; s < ns; ++s)
        if ((bad >> s & 1) == 0) pass(s, a, n, valid, ah + s * kPassBars, al + s * kPassBars, scratch);
    }
    for (int32_t s = 0; s < ns; ++s) ta_zero_further_outputs(&cols[s], 2, nbar);
    if (bad_ticks != nullptr) *bad_ticks |= bad;
  }
  std::free(atrs);
  return ok;
}

bool supertrend_batch_group(const TaColumns* cols, int32_t ns, const TaParams* p, int64_t scale, int64_t nbar,
                            uint32_t* bad_ticks) noexcept {
  SupertrendRun runs[kTaGroupMax];
  return stop_group_walk<0>(
      cols, ns, ta_param_int(p, 0), nbar, bad_ticks,
      [&](int32_t s) {
        runs[s].init(&cols[s], p, scale);
        return true;
      },
      [&](int32_t s, int64_t a, int64_t n, int64_t valid, const double* ah, const double* al, double*) {
        runs[s].pass(a, n, valid, ah, al);
      });
}

bool cksp_batch_group(const TaColumns* cols, int32_t ns, const TaParams* p, int64_t scale, int64_t nbar,
                      uint32_t* bad_ticks) noexcept {
  CkspRun runs[kTaGroupMax];
  std::memset(static_cast<void*>(runs), 0, sizeof runs);
  const bool ok = stop_group_walk<4>(
      cols, ns, ta_param_int(p, 0), nbar, bad_ticks, [&](int32_t s) { return runs[s].init(&cols[s], p, scale, nbar); },
      [&](int32_t s, int64_t a, int64_t n, int64_t valid, const double* ah, const double* al, double* scratch) {
        runs[s].pass(a, n, valid, ah, al, scratch, scratch + kPassBars, scratch + 2 * kPassBars,
                     scratch + 3 * kPassBars);
      });
  for (int32_t s = 0; s < ns && s < kTaGroupMax; ++s) runs[s].release();
  return ok;
}

int32_t supertrend_lookback(const TaParams* p) noexcept { return ta_param_int(p, 0); }
int32_t cksp_lookback(const TaParams* p) noexcept { return ta_param_int(p, 0) + ta_param_int(p, 2) - 1; }

const TaSlotRow kSlots[] = {
    {"SUPERTREND", ta_with_batch_group(ta_with_batch(TaRecordSlots<SupertrendState, 2>::slots(supertrend_lookback), supertrend_batch),
                                       supertrend_batch_group)},
    {"CKSP", ta_with_batch_group(ta_with_batch(TaRecordSlots<CkspState, 2>::slots(cksp_lookback), cksp_batch), cksp_batch_group)},
};

}  // namespace
KR_TA_REGISTER_SLOTS(kSlots)
}  // namespace kr::ta::KR_NS
