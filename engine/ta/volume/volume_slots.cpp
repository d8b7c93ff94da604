// The Volume Indicators entries that need no moving-average core: the money-flow line and its
// oscillator, the cumulative indices, the exact volume ratios and the Klinger oscillator. Each
// state's update is the one per-bar step of both its stream and its batch slot.
#include <bit>

#include "ta/include/ta.h"
#include "ta/cores/ma_cores.h"
#include "ta/cores/lane_smoothing.h"
#include "ta/cores/ma_lookback.h"
#include "ta/include/ta_record.h"
#include "ta/include/ta_lane_div.h"
#include "ta/include/ta_prefetch.h"
#include "ta/include/ta_record_helpers.h"
#include "ta/include/ta_block_cells.h"
#include "indicators/dd.h"
#include "runtime/simd.h"
#include "ta/numerics/dd_window_sums.h"

namespace kr::ta::KR_NS {

namespace {

constexpr DoubleDouble kDdZero{0.0, 0.0};

KR_DD_INLINE double dd_round(DoubleDouble v) { return v.hi + v.lo; }

// p * volume as a DoubleDouble, the same pair dd_from_int128 gives. Below 2^96 in magnitude its
// top and middle pieces add exactly, so dd_from_int128 returns {fl(m), m - fl(m)} for m = |p v|,
// negated when p v < 0; the product of the two exact magnitudes with its fma residual is that
// same pair (the residual of an exact product is +0, as there), negated alike. A zero product
// stays +0 in both.
KR_DD_INLINE DoubleDouble exact_product(int64_t p, int64_t v) {
  constexpr uint64_t kBound = UINT64_C(1) << 48;
  if (((static_cast<uint64_t>(p) + kBound) | (static_cast<uint64_t>(v) + kBound)) >= 2 * kBound)
    return dd_from_int128(static_cast<i128>(p) * v);
  const double a = static_cast<double>(p < 0 ? -p : p), b = static_cast<double>(v < 0 ? -v : v);
  const double hi = a * b;
  const double lo = std::fma(a, b, -hi);
  const bool negative = (p < 0 && v > 0) || (p > 0 && v < 0);
  return negative ? DoubleDouble{-hi, -lo} : DoubleDouble{hi, lo};
}

// The close's place in the bar's range (-1 at the low, +1 at the high) times the volume.
KR_DD_INLINE DoubleDouble money_flow_volume(int64_t high, int64_t low, int64_t close, int64_t volume) {
  if (high == low) return kDdZero;
  const int64_t p = (close - low) - (high - close);
  return dd_div(exact_product(p, volume), DoubleDouble{static_cast<double>(high - low), 0.0});
}
KR_DD_INLINE DoubleDouble money_flow_volume(const TaBar& b) { return money_flow_volume(b.high, b.low, b.close, b.volume); }

using kr::KR_NS::kLanes;
using kr::KR_NS::Md;
using kr::KR_NS::Vd;
using kr::KR_NS::Vi;

// Bars per block of the product-term groups (their cells: a block's bars of every series).
constexpr int64_t kGroupBlock = 64;

// Bars [a, a + m) of output 0 of series [0, ns) from cells[(i - a) * w + s].
inline void block_cells_to_outputs(const double* cells, int64_t w, const TaColumns* cols, int32_t ns, int64_t a,
                                   int64_t m) noexcept {
  double* outs[kTaGroupMax];
  for (int32_t s = 0; s < ns; ++s) outs[s] = cols[s].out[0] + a;
  block_cells_to_rows(cells, w, ns, m, outs);
}

// Bits from 47 up of the result are set exactly where a lane's tick has a magnitude of 2^46 or
// more: x + 2^46 - 1 lies in [0, 2^47 - 2] for the others, so it and its successor stay below
// 2^47, while every other value (wrapping) has a bit from 47 up in one of the two.
KR_DD_INLINE Vi lane_tick_bits(Vi x) {
  const Vi y = x + Vi((INT64_C(1) << 46) - 1);
  return y | (y + Vi(1));
}

// The money-flow terms of bars [0, m) of one series (m a multiple of kLanes), in two passes over
// arrays (the quotients' chains are long; a pass of quotients alone lets several overlap): the
// exact products as exact_product gives them, the divisors (the range, or 1 without one) and 1
// or 0 in `taken` where the bar has a range or not, one bar per lane; then the quotients in place
// of the products. Where a bar is off exact_product's short path or its range is not exact in
// the lane conversion (|p|, |v| or |high - low| from 2^48 on, which the tick check rules out) the
// answer is false and the caller takes the per-bar function. The term of a bar without range is
// not meant to be used. With kCheck the ticks are the frame's unchecked ones: the pass that loads
// them also makes ta_ticks_out_of_range's test of all four columns (its x | (x + 1) ored over
// the columns, shifted once), and a tick of magnitude 2^46 or more sets *bad and answers false
// before any quotient; ticks below 2^46 keep |p| < 2^48, |v| < 2^46 and |high - low| < 2^47, so
// the bound test above has nothing left to find. The lane integer steps wrap and cannot fault,
// whatever the ticks.
template <bool kCheck = false>
KR_DD_INLINE bool money_flow_quotients(const int64_t* h, const int64_t* l, const int64_t* c, const int64_t* v, int64_t m,
                                       double* xh, double* xl, double* den, double* taken, bool* bad = nullptr) {
  using kr::KR_NS::select;
  const Vi zero(0), bound(INT64_C(1) << 48);
  Vi off = zero;
  for (int64_t t = 0; t < m; t += kLanes) {
    const Vi high = Vi::load(h + t), low = Vi::load(l + t), close = Vi::load(c + t), volume = Vi::load(v + t);
    const Vi p = (close - low) - (high - close);
    if constexpr (kCheck)
      off = off | lane_tick_bits(high) | lane_tick_bits(low) | lane_tick_bits(close) | lane_tick_bits(volume);
    else
      off = off | kr::KR_NS::shr<49>((p + bound) | (volume + bound) | ((high - low) + bound));
    const Vd a = kr::KR_NS::to_double(select(p < zero, zero - p, p));
    const Vd b = kr::KR_NS::to_double(select(volume < zero, zero - volume, volume));
    const Vd range = kr::KR_NS::to_double(high - low);
    const Md ranged = range != Vd(0.0);
    // exact_product's negation where p and v are nonzero and of opposite signs: the sign bit flipped.
    const Vi flip = select((p == zero) | (volume == zero), zero, (p ^ volume) & Vi(INT64_MIN));
    const Vd x = a * b;
    const Vd e = fma(a, b, -x);
    kr::KR_NS::as_double(kr::KR_NS::as_int(x) ^ flip).store(xh + t);
    kr::KR_NS::as_double(kr::KR_NS::as_int(e) ^ flip).store(xl + t);
    select(ranged, range, Vd(1.0)).store(den + t);
    select(ranged, Vd(1.0), Vd(0.0)).store(taken + t);
  }
  if constexpr (kCheck) {
    if (!kr::KR_NS::all(kr::KR_NS::shr<47>(off) == zero)) {
      *bad = true;
      return false;
    }
  } else if (!kr::KR_NS::all(off == zero)) {
    return false;
  }
  lane_dd_div_whole_cells(xh, xl, den, nullptr, xh, xl, m);
  return true;
}

// The money-flow terms of m bars (at most 1024) of one series, money_flow_volume's (0 without a
// range).
KR_DD_INLINE void money_flow_terms(const int64_t* h, const int64_t* l, const int64_t* c, const int64_t* v, int64_t m,
                                   DoubleDouble* terms) {
  constexpr int64_t kBlock = 1024;
  alignas(64) double xh[kBlock], xl[kBlock], den[kBlock], taken[kBlock];
  const int64_t whole = m - m % kLanes;
  if (money_flow_quotients(h, l, c, v, whole, xh, xl, den, taken))
    for (int64_t i = 0; i < whole; ++i) terms[i] = taken[i] != 0.0 ? DoubleDouble{xh[i], xl[i]} : kDdZero;
  else
    for (int64_t i = 0; i < whole; ++i) terms[i] = money_flow_volume(h[i], l[i], c[i], v[i]);
  for (int64_t i = whole; i < m; ++i) terms[i] = money_flow_volume(h[i], l[i], c[i], v[i]);
}

// Exact products over ranges in place, cells [0, n), n a multiple of kLanes: hi, lo hold the
// products' magnitudes (as two_prod's factors), sign their signs (+-1), den the divisors.
KR_DD_INLINE void product_quotients(double* hi, double* lo, const double* sign, const double* den, int64_t n) {
  for (int64_t i = 0; i < n; i += kLanes) {
    const Vd x = Vd::load(hi + i), y = Vd::load(lo + i), s = Vd::load(sign + i);
    const Vd h = x * y;
    const Vd e = fma(x, y, -h);
    const LaneDd q = lane_dd_div_whole(LaneDd{h * s, e * s}, LaneDd{Vd::load(den + i), Vd(0.0)});
    q.hi.store(hi + i);
    q.lo.store(lo + i);
  }
}

// A whole series straight from the high, low, close and volume columns: the money-flow terms
// first, without a carried chain, then the record's step(ranged, term) over them, the same step
// its stream update takes.
template <class S>
bool hlcv_batch(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar) noexcept {
  const int64_t *h = c->high, *l = c->low, *cl = c->close, *v = c->volume;
  double* o = c->out[0];
  if (h == nullptr || l == nullptr || cl == nullptr || v == nullptr || o == nullptr) return false;
  S s;
  std::memset(static_cast<void*>(&s), 0, sizeof(S));
  if (!s.init(p, scale)) return false;
  constexpr int64_t kBlock = 1024;
  DoubleDouble terms[kBlock];
  for (int64_t a = 0; a < nbar; a += kBlock) {
    const int64_t m = nbar - a < kBlock ? nbar - a : kBlock;
    money_flow_terms(h + a, l + a, cl + a, v + a, m, terms);
    for (int64_t i = 0; i < m; ++i) o[a + i] = s.step(h[a + i] != l[a + i], terms[i]);
  }
  ta_zero_further_outputs(c, 1, nbar);
  return true;
}

// ---- AD, ADOSC ----

struct AdState : TaPlainRecord {
  DoubleDouble line;
  bool init(const TaParams*, int64_t) noexcept { return true; }
  KR_DD_INLINE double step(bool ranged, DoubleDouble term) noexcept {
    if (ranged) line = dd_add(line, term);
    return dd_round(line);
  }
  void update(const TaBar& b, double* out) noexcept { out[0] = step(b.high != b.low, money_flow_volume(b)); }
};

int32_t max_period_lookback(const TaParams* p) noexcept {
  const int32_t f = ta_param_int(p, 0), s = ta_param_int(p, 1);
  return (f > s ? f : s) - 1;
}

struct AdoscState : TaPlainRecord {
  DoubleDouble line, fast, slow, fast_alpha, slow_alpha;
  int64_t bars;
  bool init(const TaParams* p, int64_t) noexcept {
    fast_alpha = dd_quotient(2.0, DoubleDouble{static_cast<double>(ta_param_int(p, 0)) + 1.0, 0.0});
    slow_alpha = dd_quotient(2.0, DoubleDouble{static_cast<double>(ta_param_int(p, 1)) + 1.0, 0.0});
    return true;
  }
  KR_DD_INLINE double step(bool ranged, DoubleDouble term) noexcept {
    if (ranged) line = dd_add(line, term);
    if (bars == 0) {
      fast = line;
      slow = line;
    } else {
      fast = dd_add(fast, dd_mul(fast_alpha, dd_sub(line, fast)));
      slow = dd_add(slow, dd_mul(slow_alpha, dd_sub(line, slow)));
    }
    bars = bars + 1;
    return dd_round(dd_sub(fast, slow));
  }
  void update(const TaBar& b, double* out) noexcept { out[0] = step(b.high != b.low, money_flow_volume(b)); }
};

// The lane forms of AdState's and AdoscState's steps: the same operations on one series per
// lane (the indicator engine's lane dd_add, dd_sub and dd_mul are dd_add, dd_sub and dd_mul
// operation for operation), a bar without range keeping the line as the step does.
KR_DD_INLINE void line_take(LaneDd& line, kr::KR_NS::Md ranged, LaneDd term) noexcept {
  const LaneDd next = krind::KR_NS::dd_add(line, term);
  line = LaneDd{select(ranged, next.hi, line.hi), select(ranged, next.lo, line.lo)};
}
// An exponential average of the line, seeded with the line's first value.
KR_DD_INLINE void line_smooth(LaneDd& avg, LaneDd alpha, LaneDd line, bool seed) noexcept {
  using namespace krind::KR_NS;
  avg = seed ? line : dd_add(avg, dd_mul(alpha, dd_sub(line, avg)));
}

struct AdLanes {
  LaneDd line;
  void init(const TaParams*) noexcept { line = LaneDd{Vd(0.0), Vd(0.0)}; }
  // Bars [0, m) of a block for vectors [0, nv), bar i of vector j's lanes at cell i * w + j L:
  // the terms in (th, tl), 1 in rg where the bar has a range; the outputs into th.
  static void run(AdLanes* lanes, int nv, int64_t m, int64_t w, double* th, double* tl, const double* rg, bool) noexcept {
    for (int64_t i = 0; i < m; ++i)
      for (int j = 0; j < nv; ++j) {
        const int64_t at = i * w + j * kLanes;
        line_take(lanes[j].line, Vd::load(rg + at) == Vd(1.0), LaneDd{Vd::load(th + at), Vd::load(tl + at)});
        (lanes[j].line.hi + lanes[j].line.lo).store(th + at);
      }
  }
};

struct AdoscLanes {
  LaneDd line, fast, slow, fast_alpha, slow_alpha;
  void init(const TaParams* p) noexcept {
    AdoscState s{};
    s.init(p, 1);
    fast_alpha = LaneDd{Vd(s.fast_alpha.hi), Vd(s.fast_alpha.lo)};
    slow_alpha = LaneDd{Vd(s.slow_alpha.hi), Vd(s.slow_alpha.lo)};
    line = fast = slow = LaneDd{Vd(0.0), Vd(0.0)};
  }
  // AdLanes::run's contract. The step's three serial chains (the line, then the two averages
  // of it) in three passes over the block, each over all vectors, so that the out-of-order
  // window holds several vectors' steps of one chain instead of one vector's whole step: every
  // lane still takes the step's operations in its order (the line of a bar before its averages,
  // the fast average before the difference), so its bits are the step's.
  static void run(AdoscLanes* lanes, int nv, int64_t m, int64_t w, double* th, double* tl, const double* rg,
                  bool first) noexcept {
    using namespace krind::KR_NS;
    constexpr int64_t kCells = kGroupBlock * kTaGroupMax;
    alignas(64) double fh[kCells], fl[kCells];
    for (int64_t i = 0; i < m; ++i)
      for (int j = 0; j < nv; ++j) {
        AdoscLanes& g = lanes[j];
        const int64_t at = i * w + j * kLanes;
        line_take(g.line, Vd::load(rg + at) == Vd(1.0), LaneDd{Vd::load(th + at), Vd::load(tl + at)});
        g.line.hi.store(th + at);
        g.line.lo.store(tl + at);
      }
    for (int64_t i = 0; i < m; ++i)
      for (int j = 0; j < nv; ++j) {
        AdoscLanes& g = lanes[j];
        const int64_t at = i * w + j * kLanes;
        const LaneDd line{Vd::load(th + at), Vd::load(tl + at)};
        line_smooth(g.fast, g.fast_alpha, line, first && i == 0);
        g.fast.hi.store(fh + at);
        g.fast.lo.store(fl + at);
      }
    for (int64_t i = 0; i < m; ++i)
      for (int j = 0; j < nv; ++j) {
        AdoscLanes& g = lanes[j];
        const int64_t at = i * w + j * kLanes;
        const LaneDd line{Vd::load(th + at), Vd::load(tl + at)};
        line_smooth(g.slow, g.slow_alpha, line, first && i == 0);
        const LaneDd d = dd_sub(LaneDd{Vd::load(fh + at), Vd::load(fl + at)}, g.slow);
        (d.hi + d.lo).store(th + at);
      }
  }
};

// Bars [t, t + n) of a group's series: its price and volume columns and its first two outputs.
inline void prefetch_bars(const TaColumns& c, int64_t t, int64_t n) noexcept {
  const int64_t* const read[] = {c.high, c.low, c.close, c.volume};
  for (const int64_t* col : read)
    if (col != nullptr) ta_prefetch_read(col + t, n * 8);
  for (int k = 0; k < 2; ++k)
    if (c.out[k] != nullptr) ta_prefetch_write(c.out[k] + t, n * 8);
}

// The money-flow terms of AD and ADOSC for the groups below, bar i of series s at cell i * w + s,
// with 1 or 0 in `taken` where the bar has a range or not (money_flow_terms' steps, a series at
// a time, each vector's lanes stored to their series' cells).
struct MoneyFlowTerms {
  static bool columns(const TaColumns& c) noexcept {
    return c.high != nullptr && c.low != nullptr && c.close != nullptr && c.volume != nullptr;
  }
  static uint64_t ticks_out_of_range(const TaColumns& c, int64_t a, int64_t m) noexcept {
    return ta_ticks_out_of_range(c.high + a, m) | ta_ticks_out_of_range(c.low + a, m) |
           ta_ticks_out_of_range(c.close + a, m) | ta_ticks_out_of_range(c.volume + a, m);
  }
  // Bars [a, a + m) of every series; with bad_ticks the ticks are checked here, in the pass that
  // loads them (money_flow_quotients<true>), the few bars past the lanes' whole part before they
  // are read alone. Each series' terms go to its rows, then all rows to the cells at once.
  static void block(const TaColumns* cols, int32_t ns, uint32_t* bad_ticks, int64_t a, int64_t m, int64_t w, double* hi,
                    double* lo, double* taken, double*) noexcept {
    constexpr int64_t kMax = kGroupBlock;
    alignas(64) double rh[kTaGroupMax * kMax], rl[kTaGroupMax * kMax], rt[kTaGroupMax * kMax], den[kMax];
    const int64_t whole = m - m % kLanes;
    for (int32_t s = 0; s < ns; ++s) {
      double *xh = rh + s * kMax, *xl = rl + s * kMax, *tk = rt + s * kMax;
      const TaColumns& c = cols[s];
      bool bad = bad_ticks != nullptr && (*bad_ticks >> s & 1) != 0;
      int64_t i = 0;
      if (!bad) {
        prefetch_bars(c, a + 4 * m, m);
        const int64_t *h = c.high + a, *l = c.low + a, *cl = c.close + a, *v = c.volume + a;
        bool lanes;
        if (bad_ticks != nullptr) {
          bad = whole < m && ticks_out_of_range(c, a + whole, m - whole) != 0;
          lanes = !bad && money_flow_quotients<true>(h, l, cl, v, whole, xh, xl, den, tk, &bad);
          if (bad) *bad_ticks |= uint32_t(1) << s;
        } else {
          lanes = money_flow_quotients(h, l, cl, v, whole, xh, xl, den, tk);
        }
        if (!bad) {
          if (lanes) i = whole;
          for (; i < m; ++i) {
            const DoubleDouble t = money_flow_volume(h[i], l[i], cl[i], v[i]);
            xh[i] = t.hi, xl[i] = t.lo, tk[i] = h[i] != l[i] ? 1.0 : 0.0;
          }
        }
      }
      if (bad)  // its outputs are the frame's; its cells only need to hold numbers
        for (; i < m; ++i) xh[i] = xl[i] = tk[i] = 0.0;
    }
    const double* rows[3][kTaGroupMax];
    for (int32_t s = 0; s < ns; ++s) rows[0][s] = rh + s * kMax, rows[1][s] = rl + s * kMax, rows[2][s] = rt + s * kMax;
    block_rows_to_cells(rows[0], ns, m, w, hi);
    block_rows_to_cells(rows[1], ns, m, w, lo);
    block_rows_to_cells(rows[2], ns, m, w, taken);
  }
};

// PVT's terms: (close - previous close) * volume / previous close, taken from the second bar on
// where the previous close is not 0. The product's factors are below 2^47 and 2^46, so the
// short path's exact product is dd_from_int128's pair for every bar (see exact_product).
struct PriceVolumeTerms {
  static bool columns(const TaColumns& c) noexcept { return c.close != nullptr && c.volume != nullptr; }
  static void operands(const TaColumns& c, int64_t a, int64_t m, int64_t w, double* hi, double* lo, double* sign,
                       double* den) noexcept {
    for (int64_t i = 0; i < m; ++i) {
      const int64_t t = a + i, previous = t > 0 ? c.close[t - 1] : 0;
      const int64_t d = c.close[t] - previous, v = c.volume[t];
      const bool negative = (d != 0) & (v != 0) & ((d < 0) != (v < 0));
      const int64_t at = i * w;
      hi[at] = static_cast<double>(d < 0 ? -d : d);
      lo[at] = static_cast<double>(v < 0 ? -v : v);
      sign[at] = std::bit_cast<double>(UINT64_C(0x3ff0000000000000) | static_cast<uint64_t>(negative) << 63);
      den[at] = static_cast<double>(previous);
    }
  }
  // The block's cells of every series (see MoneyFlowTerms); `sign` is scratch of the cells' size.
  static uint64_t ticks_out_of_range(const TaColumns& c, int64_t a, int64_t m) noexcept {
    return ta_ticks_out_of_range(c.close + a, m) | ta_ticks_out_of_range(c.volume + a, m);
  }
  static void block(const TaColumns* cols, int32_t ns, uint32_t* bad_ticks, int64_t a, int64_t m, int64_t w, double* hi,
                    double* lo, double* taken, double* sign) noexcept {
    // The block's ticks, checked where the frame has not, just before the block reads them.
    if (bad_ticks != nullptr)
      for (int32_t s = 0; s < ns; ++s)
        if ((*bad_ticks >> s & 1) == 0 && ticks_out_of_range(cols[s], a, m) != 0) *bad_ticks |= uint32_t(1) << s;
    const uint32_t skip = bad_ticks != nullptr ? *bad_ticks : 0;
    for (int32_t s = 0; s < ns; ++s) {
      if ((skip >> s & 1) != 0) continue;
      prefetch_bars(cols[s], a + 4 * m, m);
      operands(cols[s], a, m, w, hi + s, lo + s, sign + s, taken + s);
    }
    product_quotients(hi, lo, sign, taken, m * w);
    for (int32_t s = 0; s < ns; ++s)
      if ((skip >> s & 1) == 0)
        for (int64_t i = 0; i < m; ++i) taken[i * w + s] = a + i > 0 && cols[s].close[a + i - 1] != 0 ? 1.0 : 0.0;
  }
};

// PvtState's step in lanes, as AdLanes.
using PvtLanes = AdLanes;

// Up to 16 series at once, one series per lane, of an entry whose terms are exact products over
// integers (Terms) summed by a serial line (S): each series' terms as its one-series form gets
// them, then the lines of all series side by side, so that their serial sums overlap. Lanes
// beyond the last series divide zeros, take no term and are never stored.
template <class S, class Terms>
bool product_terms_group(const TaColumns* cols, int32_t ns, const TaParams* p, int64_t scale, int64_t nbar,
                         uint32_t* bad_ticks) noexcept {
  constexpr int L = kLanes;
  constexpr int kMaxSeries = kTaGroupMax, kMaxVectors = (kMaxSeries + L - 1) / L;
  if (ns < 1 || ns > kMaxSeries || nbar < 1) return false;
  for (int32_t s = 0; s < ns; ++s)
    if (!Terms::columns(cols[s]) || cols[s].out[0] == nullptr) return false;
  const int nv = (ns + L - 1) / L;
  const int64_t w = nv * L;
  S lanes[kMaxVectors];
  for (int j = 0; j < nv; ++j) lanes[j].init(p);
  // Bar i of the block, series s at [i * w + s].
  constexpr int64_t kBlock = kGroupBlock, kCells = kBlock * kMaxSeries;
  alignas(64) double th[kCells] = {}, tl[kCells] = {}, sg[kCells] = {}, rg[kCells] = {};
  for (int64_t a = 0; a < nbar; a += kBlock) {
    const int64_t m = nbar - a < kBlock ? nbar - a : kBlock;
    // The block's ticks are checked by Terms::block where the frame has not (bad_ticks).
    Terms::block(cols, ns, bad_ticks, a, m, w, th, tl, rg, sg);
    S::run(lanes, nv, m, w, th, tl, rg, a == 0);
    block_cells_to_outputs(th, w, cols, ns, a, m);
  }
  for (int32_t s = 0; s < ns; ++s) ta_zero_further_outputs(&cols[s], 1, nbar);
  return true;
}

struct CmfState {
  DdSumRing flow;
  TickRing volumes;
  bool init(const TaParams* p, int64_t) noexcept {
    const int32_t n = ta_param_int(p, 0);
    return dd_sum_ring_init(&flow, n) && tick_ring_init(&volumes, n < 1 ? 1 : n);
  }
  template <class F>
  static void members(CmfState& a, const CmfState& b, F&& f) {
    f(a.flow, b.flow), f(a.volumes, b.volumes);
  }
  void update(const TaBar& b, double* out) noexcept {
    sma_update(&flow, money_flow_volume(b));
    tick_ring_push(&volumes, b.volume);
    out[0] = volumes.sum == 0 ? 0.0 : dd_round(dd_div(flow.sum, dd_from_int128(volumes.sum)));
  }
};

// The window sums of up to 64 money-flow terms are re-added from the oldest every bar, so the
// sums of neighbouring bars are independent: a whole series gets its terms first, then each
// full window's sum in lanes (dd_window_sums). The volume sum is the exact window sum the
// record's ring keeps. Longer windows take the record. th holds 4 nbar doubles of scratch. With
// check the ticks are the frame's unchecked ones: the terms' pass checks each block's ticks
// before it computes with them (money_flow_quotients<true>, its few bars past the lanes alone
// before they are read), and the answer on one of 2^46 or more is false.
bool cmf_series(const TaColumns* c, int64_t n, int64_t nbar, double* th, bool check) noexcept {
  const int64_t *h = c->high, *l = c->low, *cl = c->close, *v = c->volume;
  double* o = c->out[0];
  double *tl = th + nbar, *sh = tl + nbar, *sl = sh + nbar;
  // The terms straight into th, tl where the lanes take them (money_flow_terms' steps).
  constexpr int64_t kBlock = 1024;
  alignas(64) double den[kBlock], taken[kBlock];
  for (int64_t a = 0; a < nbar; a += kBlock) {
    const int64_t m = nbar - a < kBlock ? nbar - a : kBlock, whole = m - m % kLanes;
    int64_t i = 0;
    bool bad = false;
    const bool lanes = check ? money_flow_quotients<true>(h + a, l + a, cl + a, v + a, whole, th + a, tl + a, den, taken, &bad)
                             : money_flow_quotients(h + a, l + a, cl + a, v + a, whole, th + a, tl + a, den, taken);
    if (bad || (check && (ta_ticks_out_of_range(h + a + whole, m - whole) | ta_ticks_out_of_range(l + a + whole, m - whole) |
                          ta_ticks_out_of_range(cl + a + whole, m - whole) | ta_ticks_out_of_range(v + a + whole, m - whole)) != 0))
      return false;
    if (lanes)
      for (; i < whole; ++i)
        if (taken[i] == 0.0) th[a + i] = tl[a + i] = 0.0;
    for (; i < m; ++i) {
      const DoubleDouble t = money_flow_volume(h[a + i], l[a + i], cl[a + i], v[a + i]);
      th[a + i] = t.hi, tl[a + i] = t.lo;
    }
  }
  const int64_t warm = n - 1 < nbar ? n - 1 : nbar;
  for (int64_t t = 0; t < warm; ++t) dd_window_sum(th, tl, 0, t, sh, sl);
  dd_window_sums(th, tl, n, warm, nbar, sh, sl);
  // The volume sums as DoubleDouble over the spent terms, then the quotients in lanes (the lane
  // dd_div is the record's sequence, see money_flow_terms); a zero volume sum gives 0. Below
  // 2^53 in magnitude dd_from_int128 gives {s, +0}, {-|s|, -0} when negative: its pieces add
  // exactly and leave nothing below.
  constexpr int64_t kExact = INT64_C(1) << 53;
  int64_t volumes = 0;
  for (int64_t u = 0; u < nbar; ++u) {
    volumes = u < n ? volumes + v[u] : volumes + (v[u] - v[u - n]);
    if (volumes > -kExact && volumes < kExact) {
      th[u] = static_cast<double>(volumes), tl[u] = volumes < 0 ? -0.0 : 0.0;
    } else {
      const DoubleDouble d = dd_from_int128(volumes);
      th[u] = d.hi, tl[u] = d.lo;
    }
  }
  // The quotients in passes over blocks (lane_dd_div_cells: dd_div's operations, several
  // quotients in flight), into the sums' cells.
  const int64_t whole = nbar - nbar % kLanes;
  alignas(64) double t1[kBlock], t2[kBlock], t3[kBlock];
  for (int64_t a = 0; a < whole; a += kBlock) {
    const int64_t m = whole - a < kBlock ? whole - a : kBlock;
    lane_dd_div_cells(sh + a, sl + a, th + a, tl + a, sh + a, sl + a, t1, t2, t3, m);
    for (int64_t u = a; u < a + m; u += kLanes) {
      const LaneDd q{Vd::load(sh + u), Vd::load(sl + u)};
      kr::KR_NS::select(Vd::load(th + u) == Vd(0.0), Vd(0.0), q.hi + q.lo).store(o + u);
    }
  }
  for (int64_t u = whole; u < nbar; ++u)
    o[u] = th[u] == 0.0 ? 0.0 : dd_round(dd_div(DoubleDouble{sh[u], sl[u]}, DoubleDouble{th[u], tl[u]}));
  ta_zero_further_outputs(c, 1, nbar);
  return true;
}

int64_t cmf_window(const TaParams* p) noexcept {
  const int32_t period = ta_param_int(p, 0);
  return period < 1 ? 1 : period;
}

bool cmf_batch(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar) noexcept {
  const int64_t n = cmf_window(p);
  if (n > 64 || nbar < 1 || c->high == nullptr || c->low == nullptr || c->close == nullptr || c->volume == nullptr ||
      c->out[0] == nullptr)
    return TaRecordSlots<CmfState, 1>::batch(c, p, scale, nbar);
  double* th = static_cast<double*>(std::malloc(static_cast<size_t>(nbar) * 4 * sizeof(double)));
  if (th == nullptr) return false;
  cmf_series(c, n, nbar, th, false);
  std::free(th);
  return true;
}

// CMF of a group's series one after another over one scratch buffer, each as cmf_batch gives it,
// so that the frame leaves the ticks to the terms' pass (cmf_series' check) and makes no pass of
// its own over the four columns first. Declined where cmf_batch would take the record.
bool cmf_batch_group(const TaColumns* cols, int32_t ns, const TaParams* p, int64_t, int64_t nbar,
                     uint32_t* bad_ticks) noexcept {
  const int64_t n = cmf_window(p);
  if (ns < 1 || ns > kTaGroupMax || nbar < 1 || n > 64) return false;
  for (int32_t s = 0; s < ns; ++s)
    if (!MoneyFlowTerms::columns(cols[s]) || cols[s].out[0] == nullptr) return false;
  double* th = static_cast<double*>(std::malloc(static_cast<size_t>(nbar) * 4 * sizeof(double)));
  if (th == nullptr) return false;
  const bool check = bad_ticks != nullptr;
  for (int32_t s = 0; s < ns; ++s)
    if (!cmf_series(&cols[s], n, nbar, th, check) && check) *bad_ticks |= uint32_t(1) << s;
  std::free(th);
  return true;
}

// ---- EMV ----

struct EmvState {
  DdSumRing window;
  int64_t previous_high;
  int64_t previous_low;
  int64_t bars;
  int64_t divisor_num;
  int64_t divisor_den;
  int32_t period;
  TickScale ts;
  bool init(const TaParams* p, int64_t scale) noexcept {
    period = ta_param_int(p, 0);
    divisor_num = p->numerator[1];
    divisor_den = p->denominator[1];
    tick_scale_init(&ts, scale);
    return dd_sum_ring_init(&window, period);
  }
  template <class F>
  static void members(EmvState& a, const EmvState& b, F&& f) {
    f(a.window, b.window);
  }
  // The bar's box ratio: the midpoint's move times the range over twice the volume, in the
  // divisor's units; 0 for a bar without range or volume.
  KR_DD_INLINE DoubleDouble term(int64_t high, int64_t low, int64_t volume) const noexcept {
    if (high == low || volume == 0) return kDdZero;
    const int64_t g = (high + low) - previous_high - previous_low;
    const DoubleDouble a = dd_mul(dd_from_int128(static_cast<i128>(g) * (high - low)),
                                  DoubleDouble{static_cast<double>(divisor_num), 0.0});
    const DoubleDouble d = dd_mul(dd_from_int128(2 * static_cast<i128>(volume)), DoubleDouble{static_cast<double>(divisor_den), 0.0});
    return dd_div(a, d);
  }
  template <class T>
  KR_DD_INLINE T mean(T sum) const noexcept {
    T m = krind::KR_NS::dd_div_d(sum, decltype(sum.hi)(static_cast<double>(period)));
    if (ts.scale != 1) {
      using H = decltype(sum.hi);
      const T inverse{H(ts.inverse.hi), H(ts.inverse.lo)};
      m = krind::KR_NS::dd_mul(krind::KR_NS::dd_mul(m, inverse), inverse);
    }
    return m;
  }
  void update(const TaBar& b, double* out) noexcept {
    out[0] = kNaN;
    bars = bars + 1;
    if (bars > 1) {
      sma_update(&window, term(b.high, b.low, b.volume));
      if (window.count >= window.capacity) {
        const auto m = mean(krind::KR_NS::DoubleDoubleT<double>{window.sum.hi, window.sum.lo});
        out[0] = m.hi + m.lo;
      }
    }
    previous_high = b.high;
    previous_low = b.low;
  }
};

// EmvState::term of bars [1, nbar) into (th, tl), in lanes: the move times the range is an exact
// product of factors below 2^48 (|g| < 2^48, the range below 2^47), so the short path of
// exact_product gives dd_from_int128's pair (its negation a flip of the sign bits, as the
// product by -1 is); twice the volume, below 2^47, converts to {2v, +0} (negated,
// {-2|v|, -0}, when negative) as dd_from_int128 gives it; the products by the divisor's parts
// are the lane dd_mul, the same operations as term's. Both parts of both products are whole
// (products of whole doubles and their residuals round to whole numbers) and below 2^200 (the
// divisor's parts are int64), so lane_dd_div_whole gives dd_div's quotient, in its short form
// where the products are doubles and twice the volume is positive. The lane conversions are exact below 2^51; a block with a factor from 2^48 on (which
// the tick check rules out) takes the record's own step, as do bars without range or volume
// (0) and the rest of a block below the lanes.
// With check the ticks are the frame's unchecked ones: bar 0's are checked first, each block's
// in the lanes that load them (lane_tick_bits) before any step reads them, the bars past the
// lanes alone, and the answer on one of 2^46 or more is false. Below 2^46 the factors stay
// below 2^48, so the lanes' bound test then has nothing left to find.
bool emv_terms(EmvState& s, const int64_t* h, const int64_t* l, const int64_t* v, int64_t nbar, double* th, double* tl,
               bool check) noexcept {
  using kr::KR_NS::select;
  constexpr int64_t kBlock = 512;
  alignas(64) double a[kBlock], b[kBlock], c[kBlock], d[kBlock];
  const LaneDd num{Vd(static_cast<double>(s.divisor_num)), Vd(0.0)}, den{Vd(static_cast<double>(s.divisor_den)), Vd(0.0)};
  const Vi zero(0), bound(INT64_C(1) << 48), sign(INT64_MIN);
  auto step = [&](int64_t t) {
    s.previous_high = h[t - 1], s.previous_low = l[t - 1];
    const DoubleDouble x = s.term(h[t], l[t], v[t]);
    th[t] = x.hi, tl[t] = x.lo;
  };
  auto ticks_off = [&](int64_t t, int64_t k) {
    return (ta_ticks_out_of_range(h + t, k) | ta_ticks_out_of_range(l + t, k) | ta_ticks_out_of_range(v + t, k)) != 0;
  };
  if (check && ticks_off(0, 1)) return false;
  for (int64_t from = 1; from < nbar; from += kBlock) {
    const int64_t m = nbar - from < kBlock ? nbar - from : kBlock, whole = m - m % kLanes;
    Vi off = zero, ticks = zero;
    for (int64_t i = 0; i < whole; i += kLanes) {
      const int64_t t = from + i;
      const Vi high = Vi::load(h + t), low = Vi::load(l + t), volume = Vi::load(v + t);
      if (check) ticks = ticks | lane_tick_bits(high) | lane_tick_bits(low) | lane_tick_bits(volume);
      const Vi g = (high + low) - Vi::load(h + t - 1) - Vi::load(l + t - 1), r = high - low;
      off = off | kr::KR_NS::shr<49>((g + bound) | (r + bound) | (volume + bound));
      const Vi flip = select((g == zero) | (r == zero), zero, (g ^ r) & sign);
      const Vd x = kr::KR_NS::to_double(select(g < zero, zero - g, g));
      const Vd y = kr::KR_NS::to_double(select(r < zero, zero - r, r));
      const Vd hi = x * y;
      const Vd lo = fma(x, y, -hi);
      const LaneDd pn = krind::KR_NS::dd_mul(
          LaneDd{kr::KR_NS::as_double(kr::KR_NS::as_int(hi) ^ flip), kr::KR_NS::as_double(kr::KR_NS::as_int(lo) ^ flip)},
          num);
      const Vd twice = kr::KR_NS::to_double(volume + volume);
      const LaneDd qd = krind::KR_NS::dd_mul(LaneDd{twice, kr::KR_NS::as_double(volume & sign)}, den);
      pn.hi.store(a + i);
      pn.lo.store(b + i);
      qd.hi.store(c + i);
      qd.lo.store(d + i);
    }
    if (check && (!kr::KR_NS::all(kr::KR_NS::shr<47>(ticks) == zero) || ticks_off(from + whole, m - whole))) return false;
    if (!kr::KR_NS::all(off == zero)) {
      for (int64_t i = 0; i < m; ++i) step(from + i);
      continue;
    }
    lane_dd_div_whole_cells(a, b, c, d, a, b, whole);
    for (int64_t i = 0; i < whole; i += kLanes) {
      const int64_t t = from + i;
      const kr::KR_NS::Md none = (Vi::load(h + t) == Vi::load(l + t)) | (Vi::load(v + t) == zero);
      select(none, Vd(0.0), Vd::load(a + i)).store(th + t);
      select(none, Vd(0.0), Vd::load(b + i)).store(tl + t);
    }
    for (int64_t i = whole; i < m; ++i) step(from + i);
  }
  return true;
}

// The state emv_series starts from; false where emv_batch takes the record (windows beyond 64,
// series no longer than the window).
bool emv_start(EmvState* s, const TaParams* p, int64_t scale, int64_t nbar) noexcept {
  std::memset(static_cast<void*>(s), 0, sizeof(EmvState));
  s->period = ta_param_int(p, 0);
  const int64_t n = s->period < 1 ? 1 : s->period;
  if (n > 64 || nbar <= n) return false;
  s->divisor_num = p->numerator[1];
  s->divisor_den = p->denominator[1];
  tick_scale_init(&s->ts, scale);
  return true;
}

// A whole series for windows up to 64 (re-added every bar): the terms, then the full windows'
// sums (dd_window_sums) and their means in lanes; the indicator engine's lane dd_div and dd_mul are
// the record's sequences. From emv_start's state s (a copy), th 4 nbar doubles of scratch; false
// on a bad tick where check (see emv_terms).
bool emv_series(EmvState s, const TaColumns* c, int64_t nbar, double* th, bool check) noexcept {
  const int64_t *h = c->high, *l = c->low, *v = c->volume;
  double* o = c->out[0];
  const int64_t n = s.period < 1 ? 1 : s.period;
  double *tl = th + nbar, *sh = tl + nbar, *sl = sh + nbar;
  th[0] = tl[0] = 0.0;
  if (!emv_terms(s, h, l, v, nbar, th, tl, check)) return false;
  dd_window_sums(th, tl, n, n, nbar, sh, sl);
  for (int64_t t = 0; t < n; ++t) o[t] = kNaN;
  // mean's quotient by the period as lane_dd_div_cells' passes over blocks (dd_div_d is dd_div
  // by {period, 0}), then its products by the scale's inverse.
  constexpr int64_t kBlock = 1024;
  alignas(64) double period[kBlock], t1[kBlock], t2[kBlock], t3[kBlock];
  std::fill(period, period + kBlock, static_cast<double>(s.period));
  const int64_t whole = (nbar - n) - (nbar - n) % kLanes;
  for (int64_t a = n; a < n + whole; a += kBlock) {
    const int64_t m = n + whole - a < kBlock ? n + whole - a : kBlock;
    lane_dd_div_cells(sh + a, sl + a, period, nullptr, sh + a, sl + a, t1, t2, t3, m);
    const LaneDd inverse{Vd(s.ts.inverse.hi), Vd(s.ts.inverse.lo)};
    for (int64_t u = a; u < a + m; u += kLanes) {
      LaneDd q{Vd::load(sh + u), Vd::load(sl + u)};
      if (s.ts.scale != 1) q = krind::KR_NS::dd_mul(krind::KR_NS::dd_mul(q, inverse), inverse);
      (q.hi + q.lo).store(o + u);
    }
  }
  for (int64_t t = n + whole; t < nbar; ++t) {
    const auto m = s.mean(krind::KR_NS::DoubleDoubleT<double>{sh[t], sl[t]});
    o[t] = m.hi + m.lo;
  }
  ta_zero_further_outputs(c, 1, nbar);
  return true;
}

bool emv_batch(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar) noexcept {
  EmvState s;
  if (!emv_start(&s, p, scale, nbar) || c->high == nullptr || c->low == nullptr || c->volume == nullptr ||
      c->out[0] == nullptr)
    return TaRecordSlots<EmvState, 1>::batch(c, p, scale, nbar);
  double* th = static_cast<double*>(std::malloc(static_cast<size_t>(nbar) * 4 * sizeof(double)));
  if (th == nullptr) return false;
  emv_series(s, c, nbar, th, false);
  std::free(th);
  return true;
}

// EMV of a group's series one after another over one scratch buffer, each as emv_batch gives it,
// so that the frame leaves the ticks to the terms' pass (emv_terms' check) and makes no pass of
// its own over the three columns first. Declined where emv_batch would take the record.
bool emv_batch_group(const TaColumns* cols, int32_t ns, const TaParams* p, int64_t scale, int64_t nbar,
                     uint32_t* bad_ticks) noexcept {
  EmvState s;
  if (ns < 1 || ns > kTaGroupMax || !emv_start(&s, p, scale, nbar)) return false;
  for (int32_t q = 0; q < ns; ++q)
    if (cols[q].high == nullptr || cols[q].low == nullptr || cols[q].volume == nullptr || cols[q].out[0] == nullptr)
      return false;
  double* th = static_cast<double*>(std::malloc(static_cast<size_t>(nbar) * 4 * sizeof(double)));
  if (th == nullptr) return false;
  const bool check = bad_ticks != nullptr;
  for (int32_t q = 0; q < ns; ++q)
    if (!emv_series(s, &cols[q], nbar, th, check) && check) *bad_ticks |= uint32_t(1) << q;
  std::free(th);
  return true;
}

// ---- EFI, PVO ----

struct EfiState : TaPlainRecord {
  EmaState ema;
  int64_t previous_close;
  int64_t bars;
  TickScale ts;
  bool init(const TaParams* p, int64_t scale) noexcept {
    ema_init(&ema, ta_param_int(p, 0));
    tick_scale_init(&ts, scale);
    return true;
  }
  void update(const TaBar& b, double* out) noexcept {
    out[0] = kNaN;
    bars = bars + 1;
    if (bars > 1) {
      DoubleDouble v;
      if (ema_update(&ema, &v, dd_from_int128(static_cast<i128>(b.close - previous_close) * b.volume)))
        out[0] = ts.scale == 1 ? dd_round(v) : dd_round(dd_mul(v, ts.inverse));
    }
    previous_close = b.close;
  }
};

// The shorter average always comes first, whatever order the periods are given in.
struct PvoState {
  MaState shorter;
  MaState longer;
  bool init(const TaParams* p, int64_t) noexcept {
    const int32_t f = ta_param_int(p, 0), s = ta_param_int(p, 1), type = ta_param_int(p, 2);
    return ma_init(&shorter, type, f < s ? f : s) && ma_init(&longer, type, f < s ? s : f);
  }
  template <class F>
  static void members(PvoState& a, const PvoState& b, F&& f) {
    f(a.shorter, b.shorter), f(a.longer, b.longer);
  }
  void update(const TaBar& b, double* out) noexcept {
    const DoubleDouble x = dd_from_int128(b.volume);
    DoubleDouble a, l;
    const bool va = ma_update(&shorter, &a, x);
    const bool vl = ma_update(&longer, &l, x);
    if (!va || !vl)
      out[0] = kNaN;
    else
      out[0] = l.hi == 0.0 ? 0.0 : dd_round(dd_div(dd_mul_d(dd_sub(a, l), 100.0), l));
  }
};

// PVO over a whole series: both averages bar by bar as the step runs them, straight over the
// volume column, then the percentages a vector of bars at a time (the lane dd_sub, dd_mul_d
// and dd_div are the step's sequences for these finite averages).
bool pvo_batch(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar) noexcept {
  using Frame = TaRecordSlots<PvoState, 1>;
  const int64_t* v = c->volume;
  double* o = c->out[0];
  if (v == nullptr || o == nullptr || nbar < 1) return Frame::batch(c, p, scale, nbar);
  PvoState st;
  std::memset(static_cast<void*>(&st), 0, sizeof(st));
  double* ah = st.init(p, scale) ? static_cast<double*>(std::malloc(static_cast<size_t>(nbar) * 5 * sizeof(double))) : nullptr;
  if (ah == nullptr) {
    ta_record_free(&st);
    return false;  // out of memory, as the frame's batch
  }
  // Per bar: the shorter average, the longer one (1 where it is 0, so that no lane divides by
  // 0) and whether the bar reads NaN (2), 0 (1) or the percentage (0).
  double *al = ah + nbar, *lh = al + nbar, *ll = lh + nbar, *kind = ll + nbar;
  // Two exponential averages past their seeds take the cores' EMA step on every later bar,
  // held in registers here.
  EmaState* const es = st.shorter.type == kMaEma ? static_cast<EmaState*>(st.shorter.sub) : nullptr;
  EmaState* const el = st.longer.type == kMaEma ? static_cast<EmaState*>(st.longer.sub) : nullptr;
  bool stepping = false;
  DoubleDouble ea{0.0, 0.0}, eb{0.0, 0.0};
  for (int64_t t = 0; t < nbar; ++t) {
    const DoubleDouble x = dd_from_int128(v[t]);
    DoubleDouble a{0.0, 0.0}, l{1.0, 0.0};
    bool va = true, vl = true;
    if (stepping) {
      a = ea = dd_add(dd_mul(es->alpha, x), dd_mul(es->one_minus_alpha, ea));
      l = eb = dd_add(dd_mul(el->alpha, x), dd_mul(el->one_minus_alpha, eb));
    } else {
      va = ma_update(&st.shorter, &a, x);
      vl = ma_update(&st.longer, &l, x);
      if (va && vl && es != nullptr && el != nullptr) stepping = true, ea = a, eb = l;
    }
    kind[t] = !va || !vl ? 2.0 : (l.hi == 0.0 ? 1.0 : 0.0);
    if (kind[t] != 0.0) a = DoubleDouble{0.0, 0.0}, l = DoubleDouble{1.0, 0.0};
    ah[t] = a.hi, al[t] = a.lo, lh[t] = l.hi, ll[t] = l.lo;
  }
  ta_record_free(&st);
  const int64_t whole = nbar - nbar % kLanes;
  for (int64_t t = 0; t < whole; t += kLanes) {
    const LaneDd a{Vd::load(ah + t), Vd::load(al + t)}, l{Vd::load(lh + t), Vd::load(ll + t)};
    const LaneDd q = krind::KR_NS::dd_div(krind::KR_NS::dd_mul_d(krind::KR_NS::dd_sub(a, l), Vd(100.0)), l);
    const Vd k = Vd::load(kind + t);
    kr::KR_NS::select(k == Vd(0.0), q.hi + q.lo, kr::KR_NS::select(k == Vd(1.0), Vd(0.0), Vd(kNaN))).store(o + t);
  }
  for (int64_t t = whole; t < nbar; ++t)
    o[t] = kind[t] == 2.0 ? kNaN
           : kind[t] == 1.0
               ? 0.0
               : dd_round(dd_div(dd_mul_d(dd_sub(DoubleDouble{ah[t], al[t]}, DoubleDouble{lh[t], ll[t]}), 100.0),
                                 DoubleDouble{lh[t], ll[t]}));
  std::free(ah);
  ta_zero_further_outputs(c, 1, nbar);
  return true;
}

// PVO of up to 16 series at once, one series per lane: both averages of every series side by
// side (LaneSmoothing: the cores' EMA steps lane by lane on the same input count, so every lane
// takes ma_update's operations), a block of bars at a time, then the block's percentages cell by
// cell as pvo_batch takes them. The volume enters as dd_from_int128 gives it below 2^53: {v, +0},
// {v, -0} when negative (the lane conversion is exact below 2^51; the tick check keeps |v| below
// 2^46). Declined for the averages LaneSmoothing does not take.
bool pvo_batch_group(const TaColumns* cols, int32_t ns, const TaParams* p, int64_t scale, int64_t nbar,
                     uint32_t* bad_ticks) noexcept {
  using kr::KR_NS::select;
  constexpr int L = kLanes;
  constexpr int kMaxVectors = (kTaGroupMax + L - 1) / L;
  if (ns < 1 || ns > kTaGroupMax || nbar < 1) return false;
  for (int32_t q = 0; q < ns; ++q)
    if (cols[q].volume == nullptr || cols[q].out[0] == nullptr) return false;
  PvoState st;
  std::memset(static_cast<void*>(&st), 0, sizeof(st));
  LaneSmoothing shorter[kMaxVectors], longer[kMaxVectors];
  const bool lanes = st.init(p, scale) && shorter[0].init(st.shorter) && longer[0].init(st.longer);
  ta_record_free(&st);
  if (!lanes) return false;
  const int nv = (ns + L - 1) / L;
  for (int j = 1; j < nv; ++j) shorter[j] = shorter[0], longer[j] = longer[0];
  uint32_t skip = 0;  // series with a bad tick: their lanes take volume 0
  if (bad_ticks != nullptr) {
    for (int32_t q = 0; q < ns; ++q)
      if (ta_ticks_out_of_range(cols[q].volume, nbar) != 0) skip |= uint32_t(1) << q;
    *bad_ticks |= skip;
  }
  const int64_t w = int64_t{nv} * L;
  constexpr int64_t kBlock = kGroupBlock, kCells = kBlock * kTaGroupMax;
  alignas(64) double ah[kCells], al[kCells], lh[kCells], ll[kCells];
  alignas(64) int64_t vol[kTaGroupMax] = {};
  const Vi sign(INT64_MIN);
  for (int64_t a = 0; a < nbar; a += kBlock) {
    const int64_t m = nbar - a < kBlock ? nbar - a : kBlock;
    int64_t i0 = m;  // the block's first bar with both averages: the same in every lane
    for (int64_t i = 0; i < m; ++i) {
      const int64_t t = a + i;
      for (int32_t q = 0; q < ns; ++q) vol[q] = (skip >> q & 1) != 0 ? 0 : cols[q].volume[t];
      for (int j = 0; j < nv; ++j) {
        const Vi v = Vi::load(vol + j * L);
        const LaneVDd x{kr::KR_NS::to_double(v), kr::KR_NS::as_double(v & sign)};
        const bool va = shorter[j].step(t, x);
        const bool vl = longer[j].step(t, x);
        if (!va || !vl) continue;
        if (i0 == m) i0 = i;
        const int64_t at = i * w + j * L;
        shorter[j].value.hi.store(ah + at), shorter[j].value.lo.store(al + at);
        longer[j].value.hi.store(lh + at), longer[j].value.lo.store(ll + at);
      }
    }
    for (int64_t at = 0; at < i0 * w; ++at) ah[at] = kNaN;
    // pvo_batch's percentage: a zero longer average reads 0 (its lanes divide 0 by 1).
    for (int64_t at = i0 * w; at < m * w; at += L) {
      const LaneDd l0{Vd::load(lh + at), Vd::load(ll + at)};
      const kr::KR_NS::Md zero = l0.hi == Vd(0.0);
      const LaneDd a0{select(zero, Vd(0.0), Vd::load(ah + at)), select(zero, Vd(0.0), Vd::load(al + at))};
      const LaneDd l{select(zero, Vd(1.0), l0.hi), select(zero, Vd(0.0), l0.lo)};
      const LaneDd q = krind::KR_NS::dd_div(krind::KR_NS::dd_mul_d(krind::KR_NS::dd_sub(a0, l), Vd(100.0)), l);
      select(zero, Vd(0.0), q.hi + q.lo).store(ah + at);
    }
    block_cells_to_outputs(ah, w, cols, ns, a, m);
  }
  for (int32_t q = 0; q < ns; ++q) ta_zero_further_outputs(&cols[q], 1, nbar);
  return true;
}

// ---- OBV, PVT, NVI, PVI ----

struct ObvState : TaPlainRecord {
  int64_t previous;
  int64_t total;
  int64_t bars;
  bool init(const TaParams*, int64_t) noexcept { return true; }
  void update(const TaBar& b, double* out) noexcept {
    // Two's-complement steps: a total beyond int64 wraps instead of being undefined.
    const uint64_t t = static_cast<uint64_t>(total), v = static_cast<uint64_t>(b.volume);
    if (bars == 0)
      total = b.volume;
    else if (b.x0 > previous)
      total = static_cast<int64_t>(t + v);
    else if (b.x0 < previous)
      total = static_cast<int64_t>(t - v);
    previous = b.x0;
    bars = bars + 1;
    out[0] = static_cast<double>(total);
  }
};

// A whole series straight from its two columns: ObvState's totals, each bar's step made
// branchless (the sign of the tick change times the volume, added in uint64 as the state wraps),
// kept as int64 in a block buffer and then turned to doubles kLanes bars at a time. to_double is
// exact for |total| <= 2^51, so there it gives the one double static_cast<double> gives, the
// state's conversion; a block holding a total beyond converts bar by bar.
bool obv_batch(const TaColumns* c, const TaParams*, int64_t, int64_t nbar) noexcept {
  const int64_t *x = c->x0, *v = c->volume;
  double* o = c->out[0];
  if (x == nullptr || v == nullptr || o == nullptr) return false;
  constexpr int64_t kBlock = 512;
  constexpr uint64_t kHalf = UINT64_C(1) << 51;
  alignas(64) int64_t totals[kBlock];
  uint64_t total = 0;
  int64_t previous = 0;
  for (int64_t a = 0; a < nbar; a += kBlock) {
    const int64_t m = nbar - a < kBlock ? nbar - a : kBlock;
    int64_t i = 0;
    if (a == 0 && m > 0) {
      total = static_cast<uint64_t>(v[0]);
      previous = x[0];
      totals[0] = v[0];
      i = 1;
    }
    for (; i < m; ++i) {
      const int64_t xt = x[a + i];
      const uint64_t up = static_cast<uint64_t>(xt > previous), down = static_cast<uint64_t>(xt < previous);
      total += (up - down) * static_cast<uint64_t>(v[a + i]);
      previous = xt;
      totals[i] = static_cast<int64_t>(total);
    }
    const int64_t whole = m - m % kLanes;
    // Offsets below 2^52 set no bit from 52 up, so their OR shows whether every total fits.
    Vi wide(int64_t{0});
    for (int64_t k = 0; k < whole; k += kLanes) wide = wide | (Vi::load(totals + k) + Vi(static_cast<int64_t>(kHalf)));
    alignas(64) int64_t lanes[kLanes];
    wide.store(lanes);
    uint64_t any = 0;
    for (int l = 0; l < kLanes; ++l) any |= static_cast<uint64_t>(lanes[l]);
    int64_t k = 0;
    if ((any >> 52) == 0)
      for (; k < whole; k += kLanes) to_double(Vi::load(totals + k)).store(o + a + k);
    for (; k < m; ++k) o[a + k] = static_cast<double>(totals[k]);
  }
  return true;
}

struct PvtState : TaPlainRecord {
  DoubleDouble pvt;
  int64_t previous;
  int64_t bars;
  bool init(const TaParams*, int64_t) noexcept { return true; }
  void update(const TaBar& b, double* out) noexcept {
    bars = bars + 1;
    if (bars > 1 && previous != 0) {
      const i128 f = static_cast<i128>(b.close - previous) * b.volume;
      pvt = dd_add(pvt, dd_div(dd_from_int128(f), DoubleDouble{static_cast<double>(previous), 0.0}));
    }
    previous = b.close;
    out[0] = dd_round(pvt);
  }
};

// NVI (Negative) and PVI: the index moves by the close ratio on bars whose volume fell / rose.
template <bool Negative>
struct VolumeIndexState : TaPlainRecord {
  DoubleDouble index;
  int64_t previous_close;
  int64_t previous_volume;
  int64_t bars;
  bool negative;
  bool init(const TaParams*, int64_t) noexcept {
    index = DoubleDouble{1000.0, 0.0};
    negative = Negative;
    return true;
  }
  void update(const TaBar& b, double* out) noexcept {
    bars = bars + 1;
    const bool moved = negative ? b.volume < previous_volume : b.volume > previous_volume;
    if (bars > 1 && moved && previous_close != 0) index = dd_mul(index, ta_ratio_dd(b.close, previous_close));
    previous_close = b.close;
    previous_volume = b.volume;
    out[0] = dd_round(index);
  }
};

// ---- VWAP, MARKETFI, RVOL, VOSC ----

// The 128-bit sums cannot wrap: a bar whose sum would leave the range makes the state
// saturated, and a saturated VWAP writes NaN from then on.
struct VwapState : TaPlainRecord {
  i128 sum;
  i128 volume_sum;
  TickScale ts;
  bool saturated;
  bool init(const TaParams*, int64_t scale) noexcept {
    tick_scale_init(&ts, scale);
    return true;
  }
  void update(const TaBar& b, double* out) noexcept {
    const int64_t tp3 = b.high + b.low + b.close;
    i128 ns = 0, nv = 0;
    const bool o1 = __builtin_add_overflow(sum, static_cast<i128>(tp3) * b.volume, &ns);
    const bool o2 = __builtin_add_overflow(volume_sum, static_cast<i128>(b.volume), &nv);
    if (o1 || o2) saturated = true;
    sum = ns;
    volume_sum = nv;
    if (saturated) {
      out[0] = kNaN;
      return;
    }
    if (volume_sum == 0) {
      out[0] = 0.0;
      return;
    }
    i128 den;
    if (__builtin_mul_overflow(volume_sum, static_cast<i128>(3 * ts.scale), &den)) {
      out[0] = kNaN;
      return;
    }
    out[0] = exact_ratio_to_double(sum, den);
  }
};

struct MarketfiState : TaPlainRecord {
  TickScale ts;
  bool init(const TaParams*, int64_t scale) noexcept {
    tick_scale_init(&ts, scale);
    return true;
  }
  void update(const TaBar& b, double* out) noexcept {
    if (b.volume == 0) {
      out[0] = 0.0;
      return;
    }
    out[0] = exact_ratio_to_double(static_cast<i128>(b.high - b.low), static_cast<i128>(ts.scale) * b.volume);
  }
};

struct RvolState {
  TickRing ring;
  int32_t period;
  bool init(const TaParams* p, int64_t) noexcept {
    period = ta_param_int(p, 0);
    return tick_ring_init(&ring, period < 1 ? 1 : period);
  }
  template <class F>
  static void members(RvolState& a, const RvolState& b, F&& f) {
    f(a.ring, b.ring);
  }
  void update(const TaBar& b, double* out) noexcept {
    if (ring.count < ring.capacity || ring.sum == 0)
      out[0] = kNaN;
    else
      out[0] = exact_ratio_to_double(static_cast<i128>(b.volume) * period, ring.sum);
    tick_ring_push(&ring, b.volume);
  }
};

struct VoscState {
  TickRing short_ring;
  TickRing long_ring;
  int32_t short_period;
  int32_t long_period;
  bool init(const TaParams* p, int64_t) noexcept {
    short_period = ta_param_int(p, 0);
    long_period = ta_param_int(p, 1);
    return tick_ring_init(&short_ring, short_period < 1 ? 1 : short_period) &&
           tick_ring_init(&long_ring, long_period < 1 ? 1 : long_period);
  }
  template <class F>
  static void members(VoscState& a, const VoscState& b, F&& f) {
    f(a.short_ring, b.short_ring), f(a.long_ring, b.long_ring);
  }
  void update(const TaBar& b, double* out) noexcept {
    tick_ring_push(&short_ring, b.volume);
    tick_ring_push(&long_ring, b.volume);
    if (long_ring.sum == 0) {
      out[0] = 0.0;
      return;
    }
    const i128 num = 100 * (static_cast<i128>(long_period) * short_ring.sum - static_cast<i128>(short_period) * long_ring.sum);
    out[0] = exact_ratio_to_double(num, static_cast<i128>(short_period) * long_ring.sum);
  }
};

// ---- KVO ----

struct SeededEma {
  DoubleDouble value;
  DoubleDouble alpha;
  bool seeded;
  void init(int32_t period) noexcept { alpha = dd_quotient(2.0, DoubleDouble{static_cast<double>(period) + 1.0, 0.0}); }
  void take(DoubleDouble x) noexcept {
    if (seeded) {
      value = dd_add(value, dd_mul(alpha, dd_sub(x, value)));
    } else {
      value = x;
      seeded = true;
    }
  }
};

int32_t kvo_lookback(const TaParams* p) noexcept {
  int32_t m = ta_param_int(p, 0);
  if (ta_param_int(p, 1) > m) m = ta_param_int(p, 1);
  if (ta_param_int(p, 2) > m) m = ta_param_int(p, 2);
  return m;
}

// The cumulative measurement grows without bound, so it is held in 128 bits; the volume force's
// product then needs up to 2^134 and takes the DoubleDouble product of its exact factors
// where it would leave 128 bits (the same bits wherever the product fits).
struct KvoState : TaPlainRecord {
  SeededEma fast, slow, signal;
  int64_t previous_hlc;
  int64_t previous_dm;
  i128 cm;
  int64_t bars;
  int32_t trend;
  bool init(const TaParams* p, int64_t) noexcept {
    fast.init(ta_param_int(p, 0));
    slow.init(ta_param_int(p, 1));
    signal.init(ta_param_int(p, 2));
    return true;
  }
  // The volume force as num / den; false when it is num itself (no trend, or a zero cumulative
  // measurement).
  bool force_parts(int64_t volume, int64_t dm, DoubleDouble* num, double* den) const noexcept {
    if (trend == 0) {
      *num = kDdZero;
      return false;
    }
    if (cm == 0) {
      *num = DoubleDouble{static_cast<double>(static_cast<int64_t>(trend) * volume * 100), 0.0};
      return false;
    }
    const i128 d = 2 * static_cast<i128>(dm) - cm;
    const i128 mag = d < 0 ? -d : d;
    const i128 tv = static_cast<i128>(trend) * volume * 100;
    i128 prod;
    if (mag < (i128(1) << 62))  // |tv| < 2^53: the product fits, and exact_product gives its pair
      *num = exact_product(static_cast<int64_t>(tv), static_cast<int64_t>(mag));
    else
      *num = __builtin_mul_overflow(tv, mag, &prod) ? dd_mul(dd_from_int128(tv), dd_from_int128(mag)) : dd_from_int128(prod);
    // Below 2^63 the int64 conversion rounds cm to the same double as the 128-bit one, without
    // its library call.
    const int64_t narrow = static_cast<int64_t>(cm);
    *den = narrow == cm ? static_cast<double>(narrow) : static_cast<double>(cm);
    return true;
  }
  DoubleDouble volume_force(int64_t volume, int64_t dm) const noexcept {
    DoubleDouble num;
    double den = 1.0;
    return force_parts(volume, dm, &num, &den) ? dd_div(num, DoubleDouble{den, 0.0}) : num;
  }
  // The bar's trend and cumulative measurement; false on the first bar, which has no force.
  bool advance(int64_t high, int64_t low, int64_t close) noexcept {
    bars = bars + 1;
    const int64_t hlc = high + low + close;
    const int64_t dm = high - low;
    if (bars == 1) {
      previous_hlc = hlc;
      previous_dm = dm;
      cm = dm;
      return false;
    }
    if (hlc == previous_hlc) {
      cm = cm + dm;
    } else {
      const int32_t candidate = hlc > previous_hlc ? 1 : -1;
      if (candidate == trend) {
        cm = cm + dm;
      } else {
        trend = candidate;
        cm = static_cast<i128>(previous_dm) + dm;
      }
    }
    previous_hlc = hlc;
    previous_dm = dm;
    return true;
  }
  void update(const TaBar& b, double* out) noexcept {
    out[0] = kNaN;
    out[1] = kNaN;
    if (!advance(b.high, b.low, b.close)) return;
    const DoubleDouble vf = volume_force(b.volume, b.high - b.low);
    slow.take(vf);
    fast.take(vf);
    const DoubleDouble kvo = dd_sub(fast.value, slow.value);
    signal.take(kvo);
    out[0] = dd_round(kvo);
    out[1] = dd_round(signal.value);
  }
};

// SeededEma's step in lanes (the lane dd_add, dd_sub and dd_mul are SeededEma's operations).
struct SeededEmaLanes {
  LaneDd value, alpha;
  KR_DD_INLINE void take(LaneDd x, bool first) noexcept {
    value = first ? x : krind::KR_NS::dd_add(value, krind::KR_NS::dd_mul(alpha, krind::KR_NS::dd_sub(x, value)));
  }
};

// KvoState::advance and force_parts for bars [a + i0, a + m) of one series past its first bar,
// force numerators into (nh, nl) and divisors into dh at cell i * w + s, plain where the force is
// its numerator. While the cumulative measurement is below 2^62 in magnitude it is held in int64
// (a block adds below 64 * 2^47 to it, so it stays below 2^63): the same integers, with the
// trend's turns as selects in place of branches, whose outcome the data leave to chance. Then
// |2 dm - cm| < 2^63 and |trend v 100| < 2^53, so exact_product's pair is force_parts' numerator:
// its own below 2^62, and beyond, exact_product's 128-bit product is the one force_parts takes
// where it does not overflow. Bars without a quotient, and the blocks that start beyond 2^62,
// take the state's steps.
void kvo_block_forces(KvoState& st, const TaColumns& c, int64_t a, int64_t i0, int64_t m, int64_t w, int32_t s,
                      double* nh, double* nl, double* dh, double* plain) noexcept {
  constexpr int64_t kWide = INT64_C(1) << 62;
  auto slow = [&](int64_t i) {
    const int64_t t = a + i, at = i * w + s;
    DoubleDouble num = kDdZero;
    double den = 1.0;
    const bool whole = !st.force_parts(c.volume[t], c.high[t] - c.low[t], &num, &den);
    plain[at] = whole ? 1.0 : 0.0;
    nh[at] = num.hi, nl[at] = num.lo, dh[at] = whole ? 1.0 : den;
  };
  if (st.cm <= -kWide || st.cm >= kWide) {
    for (int64_t i = i0; i < m; ++i) {
      st.advance(c.high[a + i], c.low[a + i], c.close[a + i]);
      slow(i);
    }
    return;
  }
  int64_t cm = static_cast<int64_t>(st.cm), previous_hlc = st.previous_hlc, previous_dm = st.previous_dm;
  int32_t trend = st.trend;
  for (int64_t i = i0; i < m; ++i) {
    const int64_t t = a + i, at = i * w + s;
    const int64_t hlc = c.high[t] + c.low[t] + c.close[t], dm = c.high[t] - c.low[t];
    const bool same = hlc == previous_hlc;
    const int32_t candidate = hlc > previous_hlc ? 1 : -1;
    cm = (same || candidate == trend ? cm : previous_dm) + dm;
    trend = same ? trend : candidate;
    previous_hlc = hlc, previous_dm = dm;
    const int64_t d = 2 * dm - cm, mag = d < 0 ? -d : d;
    if (trend == 0 || cm == 0) {
      st.cm = cm, st.trend = trend;
      slow(i);
      continue;
    }
    const DoubleDouble num = exact_product(static_cast<int64_t>(trend) * c.volume[t] * 100, mag);
    nh[at] = num.hi, nl[at] = num.lo, dh[at] = static_cast<double>(cm), plain[at] = 0.0;
  }
  st.cm = cm, st.trend = trend, st.previous_hlc = previous_hlc, st.previous_dm = previous_dm;
  st.bars += m - i0;
}

// kvo_block_forces for bars [a + i0, a + m) of every series of a group at once, one series per
// lane (the padding lanes and the series in `skip` take zero bars, and are never read): the same
// integer steps in lanes (the trend's turns as selects, trend v 100 as the volume's shifted sums
// by the trend's sign), then exact_product's short-path pair as money_flow_quotients forms it,
// where the force is a quotient; a force that is its numerator (no trend yet, or a zero cumulative
// measurement) is {0, +0} or {trend v 100, +0}, as force_parts gives it. Each lane's cumulative
// measurement starts below 2^62 and gains below 2^53 in a block, so int64 holds it; the bound
// test then asks |trend v 100|, |2 dm - cm| and |cm| below 2^48, where exact_product takes its
// short path and the lane conversions are exact (the frame's conversion of cm is then exact too).
// false, with the states untouched, where a lane fails it: the caller then takes the series' own
// steps. Plain forces are marked 1 in pm and copied to (t1, t2), the others 0. Every state's
// measurement must be below 2^62 in magnitude. With bad_ticks the block's ticks are checked in
// the lanes that read them (lane_tick_bits) and the series with one of 2^46 or more marked there;
// their lanes compute with it (the lane steps wrap and cannot fault) and are never read.
bool kvo_lane_forces(KvoState* st, const TaColumns* cols, int32_t ns, uint32_t skip, uint32_t* bad_ticks, int64_t a,
                     int64_t i0, int64_t m, int64_t w, double* nh, double* nl, double* dh, double* t1, double* t2,
                     double* pm) noexcept {
  using kr::KR_NS::select;
  constexpr int L = kLanes, kMaxVectors = (kTaGroupMax + L - 1) / L;
  const int nv = static_cast<int>(w / L);
  alignas(64) int64_t cm0[kTaGroupMax] = {}, hlc0[kTaGroupMax] = {}, dm0[kTaGroupMax] = {}, trend0[kTaGroupMax] = {};
  for (int32_t s = 0; s < ns; ++s) {
    if ((skip >> s & 1) != 0) continue;
    cm0[s] = static_cast<int64_t>(st[s].cm), hlc0[s] = st[s].previous_hlc, dm0[s] = st[s].previous_dm,
    trend0[s] = st[s].trend;
  }
  Vi cm[kMaxVectors], hlc_prev[kMaxVectors], dm_prev[kMaxVectors], trend[kMaxVectors];
  for (int j = 0; j < nv; ++j)
    cm[j] = Vi::load(cm0 + j * L), hlc_prev[j] = Vi::load(hlc0 + j * L), dm_prev[j] = Vi::load(dm0 + j * L),
    trend[j] = Vi::load(trend0 + j * L);
  const Vi zero(0), one(1), minus_one(-1), bound(INT64_C(1) << 48), sign(INT64_MIN);
  Vi off = zero, ticks[kMaxVectors];
  for (int j = 0; j < nv; ++j) ticks[j] = zero;
  alignas(64) int64_t h[kTaGroupMax] = {}, l[kTaGroupMax] = {}, c[kTaGroupMax] = {}, v[kTaGroupMax] = {};
  for (int64_t i = i0; i < m; ++i) {
    const int64_t t = a + i;
    for (int32_t s = 0; s < ns; ++s)
      if ((skip >> s & 1) == 0) h[s] = cols[s].high[t], l[s] = cols[s].low[t], c[s] = cols[s].close[t], v[s] = cols[s].volume[t];
    for (int j = 0; j < nv; ++j) {
      const int64_t at = i * w + j * L;
      const Vi high = Vi::load(h + j * L), low = Vi::load(l + j * L), volume = Vi::load(v + j * L);
      const Vi close = Vi::load(c + j * L), hlc = high + low + close, dm = high - low;
      if (bad_ticks != nullptr)
        ticks[j] = ticks[j] | lane_tick_bits(high) | lane_tick_bits(low) | lane_tick_bits(close) | lane_tick_bits(volume);
      const kr::KR_NS::Md same = hlc == hlc_prev[j];
      const Vi candidate = select(hlc > hlc_prev[j], one, minus_one);
      cm[j] = select(same | (candidate == trend[j]), cm[j], dm_prev[j]) + dm;
      trend[j] = select(same, trend[j], candidate);
      hlc_prev[j] = hlc, dm_prev[j] = dm;
      const Vi d = (dm + dm) - cm[j], mag = select(d < zero, zero - d, d);
      const Vi v100 = kr::KR_NS::shl<6>(volume) + kr::KR_NS::shl<5>(volume) + kr::KR_NS::shl<2>(volume);
      const Vi tv = select(trend[j] > zero, v100, select(trend[j] < zero, zero - v100, zero));
      off = off | kr::KR_NS::shr<49>((tv + bound) | (mag + bound) | (cm[j] + bound));
      const Vd x = kr::KR_NS::to_double(select(tv < zero, zero - tv, tv)), y = kr::KR_NS::to_double(mag);
      const Vd p = x * y;
      const Vd e = fma(x, y, -p);
      const Vi flip = select(mag == zero, zero, tv & sign);  // mag >= 0: the product's sign is tv's
      const kr::KR_NS::Md none = trend[j] == zero, whole = cm[j] == zero, plain = none | whole;
      const Vd hi = select(none, Vd(0.0), select(whole, kr::KR_NS::to_double(tv), kr::KR_NS::as_double(kr::KR_NS::as_int(p) ^ flip)));
      const Vd lo = select(plain, Vd(0.0), kr::KR_NS::as_double(kr::KR_NS::as_int(e) ^ flip));
      hi.store(nh + at), lo.store(nl + at), hi.store(t1 + at), lo.store(t2 + at);
      select(plain, Vd(1.0), kr::KR_NS::to_double(cm[j])).store(dh + at);
      select(plain, Vd(1.0), Vd(0.0)).store(pm + at);
    }
  }
  if (bad_ticks != nullptr) {
    alignas(64) int64_t out[kMaxVectors * L];
    for (int j = 0; j < nv; ++j) kr::KR_NS::shr<47>(ticks[j]).store(out + j * L);
    for (int32_t s = 0; s < ns; ++s)
      if ((skip >> s & 1) == 0 && out[s] != 0) *bad_ticks |= uint32_t(1) << s;
  }
  if (!kr::KR_NS::all(off == zero)) return false;
  for (int j = 0; j < nv; ++j)
    cm[j].store(cm0 + j * L), hlc_prev[j].store(hlc0 + j * L), dm_prev[j].store(dm0 + j * L), trend[j].store(trend0 + j * L);
  for (int32_t s = 0; s < ns; ++s) {
    if ((skip >> s & 1) != 0) continue;
    st[s].cm = cm0[s], st[s].previous_hlc = hlc0[s], st[s].previous_dm = dm0[s];
    st[s].trend = static_cast<int32_t>(trend0[s]);
    st[s].bars += m - i0;
  }
  return true;
}

// KVO of up to 16 series at once, one series per lane: each series' trend, cumulative
// measurement and force numerator by KvoState's own steps, the quotients by lane_dd_div_whole
// (dd_div's bits: the numerators and divisors are whole; the forces that are no quotient keep
// their numerators), then the three averages of all series side by side. Every series' first bar has
// no force and its second seeds the averages, as in the step.
bool kvo_batch_group(const TaColumns* cols, int32_t ns, const TaParams* p, int64_t scale, int64_t nbar,
                     uint32_t* bad_ticks) noexcept {
  constexpr int L = kLanes;
  constexpr int kMaxSeries = kTaGroupMax, kMaxVectors = (kMaxSeries + L - 1) / L;
  if (ns < 1 || ns > kMaxSeries || nbar < 1) return false;
  for (int32_t s = 0; s < ns; ++s)
    if (cols[s].high == nullptr || cols[s].low == nullptr || cols[s].close == nullptr || cols[s].volume == nullptr)
      return false;
  const int nv = (ns + L - 1) / L;
  const int64_t w = nv * L;
  KvoState st[kMaxSeries];
  std::memset(static_cast<void*>(st), 0, sizeof st);
  for (int32_t s = 0; s < ns; ++s) st[s].init(p, scale);
  auto lane = [](DoubleDouble v) { return LaneDd{Vd(v.hi), Vd(v.lo)}; };
  SeededEmaLanes fast[kMaxVectors], slow[kMaxVectors], signal[kMaxVectors];
  for (int j = 0; j < nv; ++j) {
    fast[j] = SeededEmaLanes{lane(kDdZero), lane(st[0].fast.alpha)};
    slow[j] = SeededEmaLanes{lane(kDdZero), lane(st[0].slow.alpha)};
    signal[j] = SeededEmaLanes{lane(kDdZero), lane(st[0].signal.alpha)};
  }
  // Bar i of the block, series s at [i * w + s]; the padding lanes divide 0 by 1.
  constexpr int64_t kBlock = 64, kCells = kBlock * kMaxSeries;
  alignas(64) double nh[kCells] = {}, nl[kCells] = {}, dh[kCells], t1[kCells], t2[kCells];
  alignas(64) double kh[kCells], sh[kCells];
  alignas(64) double plain[kCells] = {};
  std::fill(dh, dh + kCells, 1.0);
  for (int64_t a = 0; a < nbar; a += kBlock) {
    const int64_t m = nbar - a < kBlock ? nbar - a : kBlock;
    // Where the frame has not checked the ticks, the first bar's are checked before it is read,
    // the block's others by the lanes, or by the series' own steps just before they read them.
    constexpr int64_t kWide = INT64_C(1) << 62;
    bool wide = false;  // a measurement beyond the lanes' start
    for (int32_t s = 0; s < ns; ++s) {
      const TaColumns& c = cols[s];
      if (bad_ticks != nullptr && (*bad_ticks >> s & 1) != 0) continue;
      if (a == 0) {  // the first bar has no force
        if (bad_ticks != nullptr && MoneyFlowTerms::ticks_out_of_range(c, 0, 1) != 0) {
          *bad_ticks |= uint32_t(1) << s;
          continue;
        }
        st[s].advance(c.high[0], c.low[0], c.close[0]);
        t1[s] = nh[s] = 0.0, t2[s] = nl[s] = 0.0, dh[s] = 1.0, plain[s] = 1.0;
      }
      prefetch_bars(c, a + 4 * kBlock, kBlock);
      wide = wide || st[s].cm <= -kWide || st[s].cm >= kWide;
    }
    const int64_t i0 = a == 0 ? 1 : 0;
    if (wide || !kvo_lane_forces(st, cols, ns, bad_ticks != nullptr ? *bad_ticks : 0, bad_ticks, a, i0, m, w, nh, nl, dh,
                                 t1, t2, plain))
      for (int32_t s = 0; s < ns; ++s) {
        if (bad_ticks != nullptr && (*bad_ticks >> s & 1) != 0) continue;
        if (bad_ticks != nullptr && wide && MoneyFlowTerms::ticks_out_of_range(cols[s], a + i0, m - i0) != 0) {
          *bad_ticks |= uint32_t(1) << s;
          continue;
        }
        kvo_block_forces(st[s], cols[s], a, i0, m, w, s, nh, nl, dh, plain);
        for (int64_t i = i0; i < m; ++i) {
          const int64_t at = i * w + s;
          t1[at] = nh[at], t2[at] = nl[at];
        }
      }
    lane_dd_div_whole_cells(nh, nl, dh, nullptr, nh, nl, m * w);  // whole numerators and divisors
    for (int64_t at = 0; at < m * w; at += L) {
      const kr::KR_NS::Md whole = Vd::load(plain + at) != Vd(0.0);
      kr::KR_NS::select(whole, Vd::load(t1 + at), Vd::load(nh + at)).store(nh + at);
      kr::KR_NS::select(whole, Vd::load(t2 + at), Vd::load(nl + at)).store(nl + at);
    }
    for (int64_t i = a == 0 ? 1 : 0; i < m; ++i)  // bar 0 has no force
      for (int j = 0; j < nv; ++j) {
        const int64_t at = i * w + j * L;
        const LaneDd vf{Vd::load(nh + at), Vd::load(nl + at)};
        const bool seed = a + i == 1;
        slow[j].take(vf, seed);
        fast[j].take(vf, seed);
        const LaneDd kvo = krind::KR_NS::dd_sub(fast[j].value, slow[j].value);
        signal[j].take(kvo, seed);
        (kvo.hi + kvo.lo).store(kh + at);
        (signal[j].value.hi + signal[j].value.lo).store(sh + at);
      }
    for (int32_t s = 0; s < ns; ++s) {
      double *o0 = cols[s].out[0], *o1 = cols[s].out[1];
      for (int64_t i = 0; i < m; ++i) {
        const bool none = a + i == 0;
        if (o0 != nullptr) o0[a + i] = none ? kNaN : kh[i * w + s];
        if (o1 != nullptr) o1[a + i] = none ? kNaN : sh[i * w + s];
      }
    }
  }
  for (int32_t s = 0; s < ns; ++s) ta_zero_further_outputs(&cols[s], 2, nbar);
  return true;
}

const TaSlotRow kSlots[] = {
    {"AD", ta_with_batch_group(ta_with_batch(TaRecordSlots<AdState, 1>::slots(ta_zero_lookback), hlcv_batch<AdState>),
                               product_terms_group<AdLanes, MoneyFlowTerms>)},
    {"ADOSC",
     ta_with_batch_group(ta_with_batch(TaRecordSlots<AdoscState, 1>::slots(max_period_lookback), hlcv_batch<AdoscState>),
                         product_terms_group<AdoscLanes, MoneyFlowTerms>)},
    {"CMF", ta_with_batch_group(ta_with_batch(TaRecordSlots<CmfState, 1>::slots(ta_period_lookback<0, -1>), cmf_batch),
                                cmf_batch_group)},
    {"EFI", TaRecordSlots<EfiState, 1>::slots(ta_period_lookback<0, 0>)},
    {"EMV", ta_with_batch_group(ta_with_batch(TaRecordSlots<EmvState, 1>::slots(ta_period_lookback<0, 0>), emv_batch),
                                emv_batch_group)},
    {"KVO", ta_with_batch_group(TaRecordSlots<KvoState, 2>::slots(kvo_lookback), kvo_batch_group)},
    {"MARKETFI", TaRecordSlots<MarketfiState, 1>::slots(ta_zero_lookback)},
    {"NVI", TaRecordSlots<VolumeIndexState<true>, 1>::slots(ta_zero_lookback)},
    {"OBV", ta_with_batch(TaRecordSlots<ObvState, 1>::slots(ta_zero_lookback), obv_batch)},
    {"PVI", TaRecordSlots<VolumeIndexState<false>, 1>::slots(ta_zero_lookback)},
    {"PVO", ta_with_batch_group(ta_with_batch(TaRecordSlots<PvoState, 1>::slots(apo_ppo_pvo_lookback), pvo_batch),
                                pvo_batch_group)},
    {"PVT", ta_with_batch_group(TaRecordSlots<PvtState, 1>::slots(ta_zero_lookback),
                                product_terms_group<PvtLanes, PriceVolumeTerms>)},
    {"RVOL", TaRecordSlots<RvolState, 1>::slots(ta_period_lookback<0, 0>)},
    {"VOSC", TaRecordSlots<VoscState, 1>::slots(max_period_lookback)},
    {"VWAP", TaRecordSlots<VwapState, 1>::slots(ta_zero_lookback)},
};

}  // namespace

KR_TA_REGISTER_SLOTS(kSlots)

}  // namespace kr::ta::KR_NS
