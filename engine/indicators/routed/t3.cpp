// Kind 42: T3, six chained EMAs of the ticks and a weighted sum of the last four, the weights
// c1..c4 coming from the volume factor v = d[0] / d[1].
#include <cstdint>

#include "indicators/kernels.h"
#include "indicators/routed/ema_stage.h"

namespace krind::KR_NS {

namespace {

// Six equal exponential averages are chained, each after the first fed with the value of the one
// before, and the output is a weighted sum of the last four, scaled and rounded to a double. While
// the chain fills, a row stops at the first stage without a value and is written as NaN; once the
// last stage is seeded, rows run all six recurrences with no checks. The state holds the counts
// that decide this, so it must persist across the blocks of a tile.
constexpr int kT3Stages = 6;

struct T3TileState {
  EmaStage stage[kT3Stages];  // alpha = 2 / (n + 1), one_minus_alpha holds beta = (n - 1) / (n + 1)
  DD c1, c2, c3, c4;
  DD inv_scale;
};

void t3_state_init(T3TileState* st, const Job* job, DD inv) {
  const int32_t n = job->w[0];
  const double nd = static_cast<double>(n);
  const DD alpha = dd_div_d(dd_const(2.0), Vd(nd + 1.0));
  const DD beta = dd_div_d(dd_const(nd - 1.0), Vd(nd + 1.0));
  for (int i = 0; i < kT3Stages; ++i) {
    stage_clear(st->stage[i]);
    st->stage[i].alpha = alpha;
    st->stage[i].one_minus_alpha = beta;
    st->stage[i].period = n;
  }
  // The factor comes as a ratio, so 7 / 10 is held to double-double precision, where the double
  // 0.7 would already be rounded.
  const DD v = job->d[1] == 1.0 ? dd_const(job->d[0]) : dd_div_d(dd_const(job->d[0]), Vd(job->d[1]));
  const DD sq = dd_mul(v, v);
  const DD cube = dd_mul(sq, v);
  // The weights are -v^3, 3v^2 + 3v^3, -6v^2 - 3v - 3v^3 and 1 + 3v + v^3 + 3v^2, which add up to
  // 1, so a constant input comes out unchanged up to rounding. For v = 0.7 they are -0.343, 2.499,
  // -6.069 and 4.913; for v = 0 just c4 = 1 is left and the result is the third average.
  st->c1 = dd_neg(cube);
  st->c2 = dd_add(dd_mul_d(sq, Vd(3.0)), dd_mul_d(cube, Vd(3.0)));
  st->c3 = dd_sub(dd_add(dd_neg(dd_mul_d(sq, Vd(6.0))), dd_neg(dd_mul_d(v, Vd(3.0)))), dd_mul_d(cube, Vd(3.0)));
  st->c4 = dd_add(dd_add(dd_add(dd_const(1.0), dd_mul_d(v, Vd(3.0))), cube), dd_mul_d(sq, Vd(3.0)));
  st->inv_scale = inv;
}

// value = beta * value + alpha * input, in this order.
inline void t3_recur(EmaStage& st, const DD* X) {
  ++st.count;
#pragma GCC unroll 4
  for (int k = 0; k < kSlots; ++k)
    st.value[k] = dd_add(dd_mul(st.one_minus_alpha, st.value[k]), dd_mul(st.alpha, X[k]));
}

inline bool t3_stage_step(EmaStage& st, const DD* X) {
  if (!stage_seeded(st)) {
    ++st.count;
    for (int k = 0; k < kSlots; ++k) st.seed_sum[k] = dd_add(st.seed_sum[k], X[k]);
    if (st.count < static_cast<int64_t>(st.period)) return false;
    const Vd nd(static_cast<double>(st.period));
    for (int k = 0; k < kSlots; ++k) st.value[k] = dd_div_d(st.seed_sum[k], nd);
    return true;
  }
  t3_recur(st, X);
  return true;
}

inline void t3_row(const T3TileState* st, double* outt, int64_t j) {
#pragma GCC unroll 4
  for (int k = 0; k < kSlots; ++k) {
    const DD s = dd_add(dd_add(dd_add(dd_mul(st->c1, st->stage[5].value[k]), dd_mul(st->c2, st->stage[4].value[k])),
                               dd_mul(st->c3, st->stage[3].value[k])),
                        dd_mul(st->c4, st->stage[2].value[k]));
    tile_put(outt, j, k, dd_to_double(dd_mul(s, st->inv_scale)));
  }
}

}  // namespace

void t3_kernel(const Job* job, int64_t first, int64_t end) {
  const int64_t n = job->nbar;
  TileScratch scratch(2);
  double* in = scratch.tile(0);
  double* outt = scratch.tile(1);
  const int64_t bb = block_bars();
  const DD inv = dd_div_d(dd_const(1.0), Vd(static_cast<double>(job->scale)));
  int64_t lane[kTileSeries];

  for (int64_t s = first; s < end; s += kTileSeries) {
    set_lane_series(lane, s, end);
    tick_peak_reset();
    T3TileState st;
    t3_state_init(&st, job, inv);
    for (int64_t b0 = 0; b0 < n; b0 += bb) {
      const int32_t cnt = block_count(n, b0, bb);
      tile_load_column(job->x, n, lane, b0, cnt, in);
      int64_t j = 0;
      for (; j < cnt && !stage_seeded(st.stage[kT3Stages - 1]); ++j) {
        DD X[kSlots];
        tile_inputs(in, j, X);
        int i = 0;
        for (; i < kT3Stages; ++i) {
          // A stage without a value must not feed the next one, whose seed would then take in a
          // zero. Stage i thus has its first value on bar (i + 1)(n - 1): for n = 5 the sixth
          // stage, and with it the output, starts on bar 24.
          if (!t3_stage_step(st.stage[i], X)) break;
          for (int k = 0; k < kSlots; ++k) X[k] = st.stage[i].value[k];
        }
        if (i < kT3Stages) {
          put_nan_row(outt, j);
        } else {
          t3_row(&st, outt, j);
        }
      }
      for (; j < cnt; ++j) {
        DD X[kSlots];
        tile_inputs(in, j, X);
#pragma GCC unroll 6
        for (int i = 0; i < kT3Stages; ++i) {
          t3_recur(st.stage[i], X);
          for (int k = 0; k < kSlots; ++k) X[k] = st.stage[i].value[k];
        }
        t3_row(&st, outt, j);
      }
      tile_store_column(job->out[0], n, lane, b0, cnt, outt);
    }
    range_test(job);
  }
  store_fence();
}

}  // namespace krind::KR_NS
