// RVI and RVIR: an RSI-like index whose moves are the window's standard deviation, fed to a
// Wilder average of up moves and one of down moves; RVIR averages the index of highs and lows.
#include "ta/cores/lane_smoothing.h"
#include "ta/cores/ma_cores.h"
#include "ta/include/ta_pivot_window.h"
#include "ta/include/ta_record.h"
#include "ta/include/ta_record_helpers.h"
#include "ta/numerics/dd_function_lanes.h"
#include "ta/volatility/band_steps.h"

namespace kr::ta::KR_NS {
namespace {

struct RviHalf {
  PivotWindow window;
  RmaState up, down;
  int64_t prev;
  int64_t count;
};

KR_DD_INLINE bool rvi_half_init(RviHalf* h, const TaParams* p) {
  rma_init(&h->up, ta_period(p));
  rma_init(&h->down, ta_period(p));
  const int32_t sd = ta_param_int(p, 1);
  return pivot_window_init(&h->window, sd < 1 ? 1 : sd);
}

bool rvi_update(RviHalf* h, int64_t x, DoubleDouble* out) noexcept {
  pivot_window_push(&h->window, x);
  const int64_t last = h->prev;
  h->prev = x;
  const int64_t seen = h->count;
  h->count += 1;
  if (seen == 0 || !pivot_window_full(&h->window)) return false;
  // n times the deviation: the factor is common to both averages and cancels.
  const DoubleDouble R = dd_sqrt(dd_from_int128(pivot_window_variance(&h->window)));
  const DoubleDouble zero{0.0, 0.0};
  const DoubleDouble up_in = x > last ? R : zero, down_in = x < last ? R : zero;
  DoubleDouble U, D;
  const bool vu = rma_update(&h->up, &U, up_in);
  const bool vd = rma_update(&h->down, &D, down_in);
  if (!vu || !vd) return false;
  const DoubleDouble S = dd_add(U, D);
  *out = S.hi == 0.0 ? DoubleDouble{50.0, 0.0} : dd_div(dd_mul_d(U, 100.0), S);
  return true;
}

struct RviState {
  RviHalf half;
  template <class F>
  static void members(RviState& a, const RviState& b, F&& f) {
    f(a.half.window.ring, b.half.window.ring);
  }
};
bool rvi_init(RviState* s, const TaParams* p, int64_t) noexcept { return rvi_half_init(&s->half, p); }
double rvi_step(RviState* s, const TaBar* b) noexcept {
  DoubleDouble v;
  return rvi_update(&s->half, b->x0, &v) ? v.hi + v.lo : kNaN;
}

struct RvirState {
  RviHalf high, low;
  template <class F>
  static void members(RvirState& a, const RvirState& b, F&& f) {
    f(a.high.window.ring, b.high.window.ring), f(a.low.window.ring, b.low.window.ring);
  }
};
bool rvir_init(RvirState* s, const TaParams* p, int64_t) noexcept {
  return rvi_half_init(&s->high, p) && rvi_half_init(&s->low, p);
}
double rvir_step(RvirState* s, const TaBar* b) noexcept {
  DoubleDouble va, vb;
  const bool a = rvi_update(&s->high, b->high, &va);
  const bool c = rvi_update(&s->low, b->low, &vb);
  if (!a || !c) return kNaN;
  const DoubleDouble v = dd_mul_d(dd_add(va, vb), 0.5);
  return v.hi + v.lo;
}

// dd_from_int128(V) for 0 <= V < 2^62 in int64 steps: its pieces' sums give the exact pair
// (RN(V), V - RN(V)), normalised, the low part +0 where V is a double. Here hi = RN(V) is at
// most 2^62, so its integer and the difference, at most 2^9 in magnitude, are exact.
KR_DD_INLINE DoubleDouble rvi_variance_dd(int64_t V) {
  const double hi = static_cast<double>(V);
  return {hi, static_cast<double>(V - static_cast<int64_t>(hi))};
}

// dd_sqrt_lanes of the variances' DoubleDoubles V. Where every lane's V is a whole number below
// 2^53 (low part +0), band_root_start and band_div take dd_sqrt's steps for {V, +0} in fewer
// operations with its bits, as the bands' roots do; a lane's V of 0 keeps its early answer.
KR_DD_INLINE LaneDd rvi_root_lanes(LaneDd V) {
  using kr::KR_NS::Vd;
  if (all(V.hi < Vd(0x1p53))) {
    const BandRootStart<Vd> a = band_root_start(V.hi);
    return dd_sqrt_lanes_finish(V.hi, a.ef, band_div(a.r, a.t));
  }
  return dd_sqrt_lanes(V);
}

// One half's index over a whole series of x, into vh/vl with valid[t] (scratch: 4 nbar doubles
// and nbar bytes of flags): the window's variances bar by bar, their square roots a lane of bars
// at a time, the two Wilder averages bar by bar, and the index's quotients a lane at a time
// (50 where both averages are 0). The same operations as rvi_update in each bar; the values
// are finite throughout (variances at most 2^111).
bool rvi_half_batch(const int64_t* x, const TaParams* p, int64_t nbar, double* vh, double* vl, uint8_t* valid,
                    double* scratch) noexcept {
  using kr::KR_NS::kLanes;
  using kr::KR_NS::Vd;
  RviState st;  // the holder of the half's ring
  std::memset(static_cast<void*>(&st), 0, sizeof(st));
  RviHalf& h = st.half;
  if (!rvi_half_init(&h, p)) {
    ta_record_free(&st);
    return false;
  }
  double *ah = scratch, *al = scratch + nbar, *uh = scratch + 2 * nbar, *ul = scratch + 3 * nbar;
  uint8_t* dir = valid;  // 1 up, 2 down, 0 neither, until the index overwrites it
  int64_t* at = reinterpret_cast<int64_t*>(vh);  // bars with a deviation, in order
  int64_t m = 0;
  // Bar t's deviation from n^2 times its window's variance.
  const auto deviation = [&](int64_t t, DoubleDouble v) {
    ah[m] = v.hi;
    al[m] = v.lo;
    at[m] = t;
    ++m;
    dir[t] = x[t] > x[t - 1] ? 1 : x[t] < x[t - 1] ? 2 : 0;
  };
  const int64_t n = h.window.period;
  int64_t lo_x, hi_x;
  ta_series_extremes(x, nbar, &lo_x, &hi_x);
  const i128 R = i128(hi_x) - lo_x;
  if (R < (i128(1) << 31) && i128(n) * n * R * R < (i128(1) << 62)) {
    // The window's offset sums in int64 by blocks, as bbw_batch forms them: every offset from
    // the first tick is at most R, so n P and D^2 stay below 2^62 and n P - D^2 is the ring's
    // exact n^2 variance (the same integer whatever the anchor).
    constexpr int64_t kBlock = 256;
    alignas(64) int64_t dsum[kBlock], psum[kBlock];
    int64_t sum = 0, squares = 0;
    const int64_t first = n - 1 > 1 ? n - 1 : 1;  // the first bar with a full window and a move
    for (int64_t b0 = 0; b0 < nbar; b0 += kBlock) {
      const int64_t bm = nbar - b0 < kBlock ? nbar - b0 : kBlock;
      pivot_window_block(x, n, b0, bm, &sum, &squares, dsum, psum);
      for (int64_t i = 0; i < bm; ++i) {
        const int64_t t = b0 + i;
        dir[t] = 0;
        if (t >= first) deviation(t, rvi_variance_dd(n * psum[i] - dsum[i] * dsum[i]));
      }
    }
  } else {
    for (int64_t t = 0; t < nbar; ++t) {
      pivot_window_push(&h.window, x[t]);
      const int64_t seen = h.count;
      h.count += 1;
      dir[t] = 0;
      if (seen == 0 || !pivot_window_full(&h.window)) continue;
      deviation(t, dd_from_int128(pivot_window_variance(&h.window)));
    }
  }
  int64_t i = 0;
  for (; i + kLanes <= m; i += kLanes) {
    const LaneDd r = rvi_root_lanes(LaneDd{Vd::load(ah + i), Vd::load(al + i)});
    r.hi.store(ah + i);
    r.lo.store(al + i);
  }
  for (; i < m; ++i) {
    const DoubleDouble r = dd_sqrt(DoubleDouble{ah[i], al[i]});
    ah[i] = r.hi;
    al[i] = r.lo;
  }
  // The averages: U into (uh, ul) and U + D into (ah, al), bar i of the list; kept marks them.
  const DoubleDouble zero{0.0, 0.0};
  DoubleDouble U{0.0, 0.0}, D{0.0, 0.0};
  const auto keep = [&](int64_t j, bool valid_both) {
    const DoubleDouble S = dd_add(U, D);
    uh[j] = U.hi;
    ul[j] = U.lo;
    ah[j] = S.hi;
    al[j] = S.lo;
    dir[at[j]] = valid_both ? 3 : 0;
  };
  bool seeded = false;
  for (i = 0; i < m && !seeded; ++i) {
    const int64_t t = at[i];
    const DoubleDouble R{ah[i], al[i]};
    const bool vu = rma_update(&h.up, &U, dir[t] == 1 ? R : zero);
    const bool vd = rma_update(&h.down, &D, dir[t] == 2 ? R : zero);
    seeded = vu && vd;
    keep(i, seeded);
  }
  // Both averages past their seeds: each bar is the cores' Wilder step, held in registers here.
  const DoubleDouble au = h.up.alpha, cu = h.up.one_minus_alpha, ad = h.down.alpha, cd = h.down.one_minus_alpha;
  for (; i < m; ++i) {
    const uint8_t d = dir[at[i]];
    const DoubleDouble R{ah[i], al[i]};
    U = dd_add(dd_mul(au, d == 1 ? R : zero), dd_mul(cu, U));
    D = dd_add(dd_mul(ad, d == 2 ? R : zero), dd_mul(cd, D));
    keep(i, true);
  }
  for (int64_t t = 0; t < nbar; ++t) valid[t] = dir[t] == 3 ? 1 : 0;
  for (i = 0; i + kLanes <= m; i += kLanes) {
    const LaneDd U{Vd::load(uh + i), Vd::load(ul + i)}, S{Vd::load(ah + i), Vd::load(al + i)};
    const LaneDd q = band_div_where_moderate(krind::KR_NS::dd_mul_d(U, Vd(100.0)), S);
    const kr::KR_NS::Md flat = S.hi == Vd(0.0);
    kr::KR_NS::select(flat, Vd(50.0), q.hi).store(uh + i);
    kr::KR_NS::select(flat, Vd(0.0), q.lo).store(ul + i);
  }
  for (; i < m; ++i) {
    const DoubleDouble S{ah[i], al[i]};
    const DoubleDouble q = S.hi == 0.0 ? DoubleDouble{50.0, 0.0} : dd_div(dd_mul_d(DoubleDouble{uh[i], ul[i]}, 100.0), S);
    uh[i] = q.hi;
    ul[i] = q.lo;
  }
  // The list's bars back to their places (at is read before vh is written, from the end: at[i] >= i).
  for (i = m - 1; i >= 0; --i) {
    const int64_t t = at[i];
    vl[t] = ul[i];
    vh[t] = uh[i];
  }
  ta_record_free(&st);
  return true;
}

// RVI from x0, RVIR from the highs and lows: each half by rvi_half_batch, then the published
// values (RVIR's mean of the two as rvir_step forms it).
template <int HighLow>
bool rvi_batch(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar) noexcept {
  using Frame = std::conditional_t<HighLow == 0, TaRecordSlots<TaStepRecord<RviState, rvi_init, rvi_step>, 1>,
                                   TaRecordSlots<TaStepRecord<RvirState, rvir_init, rvir_step>, 1>>;
  const int64_t* a = HighLow == 0 ? c->x0 : c->high;
  const int64_t* b = HighLow == 0 ? nullptr : c->low;
  double* o = c->out[0];
  if (a == nullptr || (HighLow != 0 && b == nullptr) || o == nullptr || nbar < 1) return Frame::batch(c, p, scale, nbar);
  const int64_t halves = HighLow == 0 ? 1 : 2;
  // Per half: the index (2 nbar) and its flags; shared: 4 nbar of scratch.
  const size_t doubles = static_cast<size_t>(nbar) * static_cast<size_t>(2 * halves + 4);
  double* mem = static_cast<double*>(std::malloc(doubles * sizeof(double) + static_cast<size_t>(nbar * halves)));
  if (mem == nullptr) return false;
  double* scratch = mem + 2 * halves * nbar;
  uint8_t* flags = reinterpret_cast<uint8_t*>(scratch + 4 * nbar);
  bool ok = rvi_half_batch(a, p, nbar, mem, mem + nbar, flags, scratch);
  if (ok && HighLow != 0) ok = rvi_half_batch(b, p, nbar, mem + 2 * nbar, mem + 3 * nbar, flags + nbar, scratch);
  if (ok) {
    for (int64_t t = 0; t < nbar; ++t) {
      if (HighLow == 0) {
        o[t] = flags[t] != 0 ? mem[t] + mem[nbar + t] : kNaN;
      } else if (flags[t] != 0 && flags[nbar + t] != 0) {
        const DoubleDouble v = dd_mul_d(dd_add(DoubleDouble{mem[t], mem[nbar + t]}, DoubleDouble{mem[2 * nbar + t], mem[3 * nbar + t]}), 0.5);
        o[t] = v.hi + v.lo;
      } else {
        o[t] = kNaN;
      }
    }
    ta_zero_further_outputs(c, 1, nbar);
  }
  std::free(mem);
  return ok;
}

// Several RVI or RVIR series of one call at once, each half's ticks (x0; highs and lows)
// within the int64 window sums' range, by blocks of bars: the moves of every series as
// rvi_half_batch forms them (the same bars, t >= max(n - 1, 1), in every series), a row of
// series per bar; then, each step the lanes' same operations on a row, the deviations' square
// roots, the Wilder averages of all series side by side, one series per lane (the cores' steps
// lane by lane), and the index's quotients, which the outputs take as rvi_batch does. RVIR
// checks its ticks here (the frame has not): a group with a bad one is declined.
template <int HighLow>
bool rvi_batch_group(const TaColumns* cols, int32_t ns, const TaParams* p, int64_t, int64_t nbar,
                     uint32_t* bad_ticks) noexcept {
  using kr::KR_NS::kLanes;
  using kr::KR_NS::Md;
  using kr::KR_NS::select;
  constexpr int K = HighLow == 0 ? 1 : 2;  // halves
  constexpr int kMaxVectors = (kTaGroupMax + kLanes - 1) / kLanes;
  if (ns < 1 || ns > kTaGroupMax || nbar < 1 || (HighLow == 0 && bad_ticks != nullptr)) return false;
  const auto column = [&](int32_t q, int h) { return HighLow == 0 ? cols[q].x0 : h == 0 ? cols[q].high : cols[q].low; };
  for (int32_t q = 0; q < ns; ++q) {
    if (cols[q].out[0] == nullptr) return false;
    for (int h = 0; h < K; ++h)
      if (column(q, h) == nullptr || (bad_ticks != nullptr && ta_ticks_out_of_range(column(q, h), nbar) != 0)) return false;
  }
  RviState st;
  std::memset(static_cast<void*>(&st), 0, sizeof(st));
  const bool ok = rvi_half_init(&st.half, p);
  const int64_t n = st.half.window.period;
  const int nv = (ns + kLanes - 1) / kLanes;
  LaneSmoothing up[K][kMaxVectors], down[K][kMaxVectors];
  for (int h = 0; h < K; ++h)
    for (int j = 0; j < nv; ++j) up[h][j].init(st.half.up), down[h][j].init(st.half.down);
  ta_record_free(&st);
  if (!ok) return false;
  for (int32_t q = 0; q < ns; ++q)
    for (int h = 0; h < K; ++h) {
      const int64_t* x = column(q, h);
      int64_t lo_x, hi_x;
      ta_series_extremes(x, nbar, &lo_x, &hi_x);
      const i128 R = i128(hi_x) - lo_x;
      if (!(R < (i128(1) << 31) && i128(n) * n * R * R < (i128(1) << 62))) return false;
    }
  constexpr int64_t kBlock = 32, kCells = kBlock * kMaxVectors * kLanes;
  const int64_t w = int64_t{nv} * kLanes;
  // Bar i of the block, series q at [i w + q] of each half's rows; the padding lanes stay zero.
  struct Rows {
    alignas(64) double rh[kCells], rl[kCells], dir[kCells], uh[kCells], ul[kCells], sh[kCells], sl[kCells];
  };
  Rows rows[K];
  std::memset(static_cast<void*>(rows), 0, sizeof rows);
  alignas(64) int64_t dsum[kBlock], psum[kBlock];
  bool valid[kBlock];
  int64_t sum[K][kTaGroupMax] = {}, squares[K][kTaGroupMax] = {};
  const int64_t first = n - 1 > 1 ? n - 1 : 1;  // the first bar with a full window and a move
  const Vd zero(0.0);
  for (int64_t b0 = 0; b0 < nbar; b0 += kBlock) {
    const int64_t bm = nbar - b0 < kBlock ? nbar - b0 : kBlock;
    const int64_t i0 = first - b0 > 0 ? (first - b0 < bm ? first - b0 : bm) : 0;  // the block's first move
    for (int h = 0; h < K; ++h) {
      Rows& r = rows[h];
      for (int32_t q = 0; q < ns; ++q) {
        const int64_t* x = column(q, h);
        pivot_window_block(x, n, b0, bm, &sum[h][q], &squares[h][q], dsum, psum);
        for (int64_t i = i0; i < bm; ++i) {
          const int64_t t = b0 + i;
          const DoubleDouble v = rvi_variance_dd(n * psum[i] - dsum[i] * dsum[i]);
          r.rh[i * w + q] = v.hi, r.rl[i * w + q] = v.lo;
          r.dir[i * w + q] = x[t] > x[t - 1] ? 1.0 : x[t] < x[t - 1] ? 2.0 : 0.0;
        }
      }
      for (int64_t c = i0 * w; c < bm * w; c += kLanes) {
        const LaneDd d = rvi_root_lanes(LaneDd{Vd::load(r.rh + c), Vd::load(r.rl + c)});
        d.hi.store(r.rh + c), d.lo.store(r.rl + c);
      }
    }
    for (int64_t i = i0; i < bm; ++i) {
      const int64_t k = b0 + i - first;  // the averages' input count
      bool vu = false, vd = false;
      for (int h = 0; h < K; ++h)
        for (int j = 0; j < nv; ++j) {
          Rows& r = rows[h];
          const int64_t c = i * w + j * kLanes;
          const LaneDd R{Vd::load(r.rh + c), Vd::load(r.rl + c)};
          const Vd d = Vd::load(r.dir + c);
          const Md is_up = d == Vd(1.0), is_down = d == Vd(2.0);
          vu = up[h][j].step(k, LaneDd{select(is_up, R.hi, zero), select(is_up, R.lo, zero)});
          vd = down[h][j].step(k, LaneDd{select(is_down, R.hi, zero), select(is_down, R.lo, zero)});
          const LaneDd S = krind::KR_NS::dd_add(up[h][j].value, down[h][j].value);
          up[h][j].value.hi.store(r.uh + c), up[h][j].value.lo.store(r.ul + c), S.hi.store(r.sh + c), S.lo.store(r.sl + c);
        }
      valid[i] = vu && vd;  // the same bar in every lane and half
    }
    for (int64_t i = i0; i < bm; ++i) {
      if (!valid[i]) continue;
      for (int64_t c = i * w; c < (i + 1) * w; c += kLanes) {
        LaneDd v[K];
        for (int h = 0; h < K; ++h) {
          const Rows& r = rows[h];
          const LaneDd U{Vd::load(r.uh + c), Vd::load(r.ul + c)}, S{Vd::load(r.sh + c), Vd::load(r.sl + c)};
          const LaneDd qt = band_div_where_moderate(krind::KR_NS::dd_mul_d(U, Vd(100.0)), S);
          const Md flat = S.hi == zero;
          v[h] = LaneDd{select(flat, Vd(50.0), qt.hi), select(flat, zero, qt.lo)};
        }
        if constexpr (K == 2) v[0] = krind::KR_NS::dd_mul_d(krind::KR_NS::dd_add(v[0], v[1]), Vd(0.5));
        (v[0].hi + v[0].lo).store(rows[0].uh + c);
      }
    }
    for (int32_t q = 0; q < ns; ++q) {
      double* o = cols[q].out[0] + b0;
      for (int64_t i = 0; i < bm; ++i) o[i] = i >= i0 && valid[i] ? rows[0].uh[i * w + q] : kNaN;
    }
  }
  for (int32_t q = 0; q < ns; ++q) ta_zero_further_outputs(&cols[q], 1, nbar);
  return true;
}

int32_t rvi_lookback(const TaParams* p) noexcept { return ta_param_int(p, 0) + ta_param_int(p, 1) - 2; }

const TaSlotRow kSlots[] = {
    {"RVI", ta_with_batch_group(ta_with_batch(TaRecordSlots<TaStepRecord<RviState, rvi_init, rvi_step>, 1>::slots(rvi_lookback), rvi_batch<0>),
                                rvi_batch_group<0>)},
    {"RVIR", ta_with_batch_group(ta_with_batch(TaRecordSlots<TaStepRecord<RvirState, rvir_init, rvir_step>, 1>::slots(rvi_lookback), rvi_batch<1>),
                                 rvi_batch_group<1>)},
};
}  // namespace
KR_TA_REGISTER_SLOTS(kSlots)
}  // namespace kr::ta::KR_NS
