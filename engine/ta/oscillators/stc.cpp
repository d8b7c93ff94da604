// STC (Schaff Trend Cycle): the MACD line through two stochastic cycles, each placing its input
// in the range of its last cycleperiod inputs and smoothing half-way towards each new value.
#include "ta/include/ta_record.h"
#include "ta/include/ta_lanes.h"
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

using V = kr::KR_NS::Vd;
using VDd = krind::KR_NS::DoubleDoubleT<V>;
using kr::KR_NS::Md;

KR_DD_INLINE Md lanes_less(VDd a, VDd b) { return (a.hi < b.hi) | ((a.hi == b.hi) & (a.lo < b.lo)); }
KR_DD_INLINE Md lanes_equal(VDd a, VDd b) { return (a.hi == b.hi) & (a.lo == b.lo); }
KR_DD_INLINE VDd lanes_select(Md m, VDd a, VDd b) { return VDd{select(m, a.hi, b.hi), select(m, a.lo, b.lo)}; }

// stc_cycle_step over lanes: the same ring position and fill in every lane (the call's cycle is
// every lane's); the branches become selects of the same values, a flat window's lane dividing
// by 1 where its quotient is not kept.
// The window's extremes come by blocks (van Herk; Gil and Werman): one pass over the ring is a
// block, `pre` holds the extremes of this pass's slots so far and `suf` those of the last pass's
// slots from each slot to the ring's end, so a bar makes three comparisons a side in place of
// cycle - 1. Each side keeps the record's pick, the newest of the entries equal to the extreme:
// a newer entry wins ties, an older one only when strictly beyond, as in the record's scan.
struct LaneCycle {
  // entry k of vector j: hi at [(2 k) * L], lo at [(2 k + 1) * L] of the vector's rows; the
  // suffix maxima and minima follow in the same layout
  double* ring;
  double* suf_hi;
  double* suf_lo;
  VDd smoothed, raw, pre_hi, pre_lo;

  KR_DD_INLINE static VDd load_at(const double* base, int32_t k) {
    constexpr int L = kr::KR_NS::kLanes;
    return VDd{V::load(base + 2 * int64_t{k} * L), V::load(base + (2 * int64_t{k} + 1) * L)};
  }
  KR_DD_INLINE static void store_at(double* base, int32_t k, VDd x) {
    constexpr int L = kr::KR_NS::kLanes;
    x.hi.store(base + 2 * int64_t{k} * L);
    x.lo.store(base + (2 * int64_t{k} + 1) * L);
  }
  // x enters at `position`: the ring, this pass's extremes and, at the pass's end, the suffixes
  // the next pass reads.
  KR_DD_INLINE void put(int32_t position, VDd x) {
    store_at(ring, position, x);
    if (position == 0) {
      pre_hi = pre_lo = x;
    } else {
      pre_hi = lanes_select(lanes_less(x, pre_hi), pre_hi, x);
      pre_lo = lanes_select(lanes_less(pre_lo, x), pre_lo, x);
    }
  }
  KR_DD_INLINE void close_pass(int32_t position, int32_t cycle) {
    if (position != cycle - 1) return;
    VDd hi = load_at(ring, cycle - 1), lo = hi;
    store_at(suf_hi, cycle - 1, hi);
    store_at(suf_lo, cycle - 1, lo);
    for (int32_t k = cycle - 2; k >= 1; --k) {
      const VDd v = load_at(ring, k);
      hi = lanes_select(lanes_less(hi, v), v, hi);
      lo = lanes_select(lanes_less(v, lo), v, lo);
      store_at(suf_hi, k, hi);
      store_at(suf_lo, k, lo);
    }
  }
  KR_DD_INLINE void fill(VDd x, int32_t position, int32_t cycle) {
    put(position, x);
    close_pass(position, cycle);
  }
  // x enters at `position` of a full window: its extremes and the lanes whose value is the
  // quotient (the others take the last value, 100 or 0).
  KR_DD_INLINE Md begin(VDd x, int32_t position, int32_t cycle) {
    put(position, x);
    hi = pre_hi, lo = pre_lo, in = x;
    if (position != cycle - 1) {
      const VDd sh = load_at(suf_hi, position + 1), sl = load_at(suf_lo, position + 1);
      hi = lanes_select(lanes_less(hi, sh), sh, hi);
      lo = lanes_select(lanes_less(sl, lo), sl, lo);
    }
    close_pass(position, cycle);
    flat = lanes_equal(hi, lo), at_hi = lanes_equal(x, hi), at_lo = lanes_equal(x, lo);
    return ~(flat | at_hi | at_lo);
  }
  // The quotient's operands, (x - lo) 100 over the range (1 in a flat lane).
  KR_DD_INLINE void operands(VDd* num, VDd* den) const {
    namespace kd = krind::KR_NS;
    *den = lanes_select(flat, VDd{V(1.0), V(0.0)}, kd::dd_sub(hi, lo));
    *num = kd::dd_mul_d(kd::dd_sub(in, lo), V(100.0));
  }
  // The value from the quotient q (read only where begin asked for it); started: a value came before.
  KR_DD_INLINE VDd finish(VDd q, bool started) {
    namespace kd = krind::KR_NS;
    const VDd r = lanes_select(flat, raw,
                               lanes_select(at_hi, VDd{V(100.0), V(0.0)},
                                            lanes_select(at_lo, VDd{V(0.0), V(0.0)}, q)));
    raw = r;
    smoothed = started ? kd::dd_add(smoothed, kd::dd_mul_d(kd::dd_sub(r, smoothed), V(0.5))) : r;
    return smoothed;
  }
  VDd hi, lo, in;  // begin's extremes and entry
  Md flat, at_hi, at_lo;
};

// The quotients of every vector's lanes that need one, packed into as few vectors as they fill,
// then put back in their lanes: a lane's dd_div is the same operations on its own values in any
// slot, and most lanes sit at an extreme of their window and need none.
struct PackedQuotients {
  static constexpr int L = kr::KR_NS::kLanes;
  static constexpr int kCells = kTaGroupMax + L;
  alignas(64) double nh[kCells], nl[kCells], dh[kCells], dl[kCells];
  alignas(64) double qh[kCells], ql[kCells];
  int32_t from[kCells];
  int32_t count = 0;

  KR_DD_INLINE void add(Md need, const LaneCycle& c, int32_t first_lane) {
    if (!any(need)) return;
    VDd num, den;
    c.operands(&num, &den);
    alignas(64) double w[5][L];
    num.hi.store(w[0]), num.lo.store(w[1]), den.hi.store(w[2]), den.lo.store(w[3]);
    select(need, V(1.0), V(0.0)).store(w[4]);
    // Every lane written at the next slot, which only a lane that needs its quotient keeps:
    // whether one does follows the data, a branch on it would be mispredicted half the time.
    for (int u = 0; u < L; ++u) {
      nh[count] = w[0][u], nl[count] = w[1][u], dh[count] = w[2][u], dl[count] = w[3][u];
      from[count] = first_lane + u;
      count += w[4][u] != 0.0 ? 1 : 0;
    }
  }
  // The quotients into q (lane k of the group at q[k]); lanes not asked for keep their values.
  KR_DD_INLINE void run(double* q_hi, double* q_lo) {
    namespace kd = krind::KR_NS;
    for (int32_t k = count; k % L != 0; ++k) nh[k] = nl[k] = dl[k] = 0.0, dh[k] = 1.0;
    for (int32_t k = 0; k < count; k += L) {
      const VDd r = kd::dd_div(VDd{V::load(nh + k), V::load(nl + k)}, VDd{V::load(dh + k), V::load(dl + k)});
      r.hi.store(qh + k), r.lo.store(ql + k);
    }
    for (int32_t k = 0; k < count; ++k) q_hi[from[k]] = qh[k], q_lo[from[k]] = ql[k];
    count = 0;
  }
};

// STC of up to 16 series at once, one series per lane: StcState::update's MACD line and two
// cycles with every lane running the record's operations in its order, so each series gets its
// one-series bits while the chains of the series overlap. The periods are the call's, so which
// step a bar takes is the same in every lane. Lanes beyond the last series run on zeros and are
// never stored.
bool stc_batch_group(const TaColumns* cols, int32_t ns, const TaParams* p, int64_t scale, int64_t nbar,
                     uint32_t* bad_ticks) noexcept {
  namespace kd = krind::KR_NS;
  constexpr int L = kr::KR_NS::kLanes;
  constexpr int kMaxSeries = kTaGroupMax, kMaxVectors = (kMaxSeries + L - 1) / L;
  // STC reads x0, whose ticks the frame checks.
  if (ns < 1 || ns > kMaxSeries || nbar < 1 || bad_ticks != nullptr) return false;
  for (int32_t s = 0; s < ns; ++s)
    if (cols[s].x0 == nullptr || cols[s].out[0] == nullptr) return false;
  StcState st;
  std::memset(static_cast<void*>(&st), 0, sizeof(st));
  const bool ok = st.init(p, scale);
  TaRecordSlots<StcState, 1>::release(&st);
  const int32_t cycle = st.cycle1.capacity;
  if (!ok || cycle != st.cycle1.cycle) return false;
  const int nv = (ns + L - 1) / L;
  const int64_t w = nv * L;
  const int64_t rows = 2 * int64_t{cycle} * L;
  double* rings = static_cast<double*>(std::calloc(static_cast<size_t>(6 * nv * rows), sizeof(double)));
  if (rings == nullptr) return false;
  const MacdLine& line = st.line;
  const int64_t S = line.slow_period, F = line.fast_period;
  const VDd fast_alpha{V(line.fast_alpha.hi), V(line.fast_alpha.lo)}, fast_decay{V(line.fast_decay.hi), V(line.fast_decay.lo)};
  const VDd slow_alpha{V(line.slow_alpha.hi), V(line.slow_alpha.lo)}, slow_decay{V(line.slow_decay.hi), V(line.slow_decay.lo)};
  const V zero(0.0);
  struct Lane {
    V fast_sum, slow_sum;
    VDd fast, slow;
    LaneCycle c1, c2;
  } lane[kMaxVectors];
  for (int j = 0; j < nv; ++j) {
    lane[j].fast_sum = lane[j].slow_sum = zero;
    lane[j].fast = lane[j].slow = VDd{zero, zero};
    const VDd z{zero, zero};
    double* r1 = rings + (6 * j) * rows;
    double* r2 = r1 + 3 * rows;
    lane[j].c1 = LaneCycle{r1, r1 + rows, r1 + 2 * rows, z, z, z, z, z, z, z, {}, {}, {}};
    lane[j].c2 = LaneCycle{r2, r2 + rows, r2 + 2 * rows, z, z, z, z, z, z, z, {}, {}, {}};
  }
  for (int32_t s = 0; s < ns; ++s) ta_zero_further_outputs(&cols[s], 1, nbar);
  // Bar i of the block, series s at [i * w + s]; the padding lanes stay zero.
  constexpr int64_t kBlock = 32, kCells = kBlock * kMaxSeries;
  alignas(64) double xs[kCells] = {};
  PackedQuotients packed;
  alignas(64) double q_hi[kMaxSeries + L] = {}, q_lo[kMaxSeries + L] = {};
  int32_t position1 = 0, position2 = 0;
  int64_t pushed1 = 0, pushed2 = 0;
  for (int64_t b = 0; b < nbar; b += kBlock) {
    const int64_t m = nbar - b < kBlock ? nbar - b : kBlock;
    for (int32_t s = 0; s < ns; ++s) {
      const int64_t* x = cols[s].x0 + b;
      for (int64_t i = 0; i < m; ++i) xs[i * w + s] = static_cast<double>(x[i]);
    }
    for (int64_t i = 0; i < m; ++i) {
      const int64_t t = b + i;
      // Which steps the bar takes, the same in every lane.
      const bool line_valid = t >= S - 1;
      const bool c1_full = line_valid && pushed1 + 1 >= cycle;
      const bool c2_full = c1_full && pushed2 + 1 >= cycle;
      VDd lines[kMaxVectors], ys[kMaxVectors];
      V outs[kMaxVectors];
      for (int j = 0; j < nv; ++j) {
        Lane& a = lane[j];
        const V v = V::load(xs + i * w + j * L);
        outs[j] = V(kNaN);
        if (t < S - 1) {
          a.slow_sum = a.slow_sum + v;
          if (t >= S - F) a.fast_sum = a.fast_sum + v;
        } else {
          if (t == S - 1) {
            a.slow = kd::dd_div_d(VDd{a.slow_sum + v, zero}, V(static_cast<double>(S)));
            a.fast = kd::dd_div_d(VDd{a.fast_sum + v, zero}, V(static_cast<double>(F)));
          } else {
            const VDd xd{v, zero};
            a.slow = kd::dd_add(kd::dd_mul(slow_alpha, xd), kd::dd_mul(slow_decay, a.slow));
            a.fast = kd::dd_add(kd::dd_mul(fast_alpha, xd), kd::dd_mul(fast_decay, a.fast));
          }
          lines[j] = kd::dd_sub(a.fast, a.slow);
        }
      }
      if (line_valid && !c1_full) {
        for (int j = 0; j < nv; ++j) lane[j].c1.fill(lines[j], position1, cycle);
      } else if (c1_full) {
        for (int j = 0; j < nv; ++j) packed.add(lane[j].c1.begin(lines[j], position1, cycle), lane[j].c1, j * L);
        packed.run(q_hi, q_lo);
        for (int j = 0; j < nv; ++j)
          ys[j] = lane[j].c1.finish(VDd{V::load(q_hi + j * L), V::load(q_lo + j * L)}, pushed1 + 1 > cycle);
        if (!c2_full) {
          for (int j = 0; j < nv; ++j) lane[j].c2.fill(ys[j], position2, cycle);
        } else {
          for (int j = 0; j < nv; ++j) packed.add(lane[j].c2.begin(ys[j], position2, cycle), lane[j].c2, j * L);
          packed.run(q_hi, q_lo);
          for (int j = 0; j < nv; ++j) {
            const VDd y2 = lane[j].c2.finish(VDd{V::load(q_hi + j * L), V::load(q_lo + j * L)}, pushed2 + 1 > cycle);
            outs[j] = y2.hi + y2.lo;
          }
        }
      }
      for (int j = 0; j < nv; ++j) outs[j].store(xs + i * w + j * L);
      if (line_valid) {
        position1 = position1 + 1 == cycle ? 0 : position1 + 1;
        ++pushed1;
        if (c1_full) {
          position2 = position2 + 1 == cycle ? 0 : position2 + 1;
          ++pushed2;
        }
      }
    }
    for (int32_t s = 0; s < ns; ++s) {
      double* o = cols[s].out[0] + b;
      for (int64_t i = 0; i < m; ++i) o[i] = xs[i * w + s];
    }
  }
  std::free(rings);
  return true;
}

int32_t stc_lookback(const TaParams* p) noexcept {
  const int32_t f = ta_param_int(p, 0), s = ta_param_int(p, 1);
  return (f > s ? f : s) + 2 * ta_param_int(p, 2) - 3;
}

const TaSlotRow kSlots[] = {
    {"STC", ta_with_batch_group(TaRecordSlots<StcState, 1>::slots(stc_lookback), stc_batch_group)},
};

}  // namespace
KR_TA_REGISTER_SLOTS(kSlots)
}  // namespace kr::ta::KR_NS
