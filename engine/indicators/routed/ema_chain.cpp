// Kinds 53 (RMA), 40 (DEMA), 41 (TEMA) and 43 (TRIX): one to three smoothing stages in a chain,
// each later stage fed by the unrounded value of the one before it.
#include <cstdint>

#include "indicators/kernels.h"
#include "indicators/routed/ema_stage.h"

namespace krind::KR_NS {

namespace {

// Runs a chain of N stages over the tile's ticks; fin.row(stages, out tile, j) writes the bar's
// results once the last stage has a value, fin.begin() starts each tile.
template <int N, class Fin>
void chain_kernel(const Job* job, int64_t first, int64_t end, bool wilder, Fin& fin) {
  const int64_t n = job->nbar;
  const int32_t w = job->w[0];
  TileScratch scratch(2);
  double* in = scratch.tile(0);
  double* outt = scratch.tile(1);
  const int64_t bb = block_bars();
  int64_t lane[kTileSeries];

  for (int64_t s = first; s < end; s += kTileSeries) {
    set_lane_series(lane, s, end);
    tick_peak_reset();
    EmaStage st[N];
    for (int i = 0; i < N; ++i) {
      if (wilder) {
        stage_wilder(st[i], w);
      } else {
        stage_ema(st[i], w);
      }
    }
    fin.begin();
    for (int64_t b0 = 0; b0 < n; b0 += bb) {
      const int32_t cnt = block_count(n, b0, bb);
      tile_load_column(job->x, n, lane, b0, cnt, in);
      int64_t j = 0;
      // Warm-up: a stage without a value on this bar ends the bar.
      for (; j < cnt && !stage_seeded(st[N - 1]); ++j) {
        DD X[kSlots];
        tile_inputs(in, j, X);
        int i = 0;
        for (; i < N; ++i) {
          if (!stage_step(st[i], X)) break;
          for (int k = 0; k < kSlots; ++k) X[k] = st[i].value[k];
        }
        if (i < N) {
          put_nan_row(outt, j);
        } else {
          fin.row(st, outt, j);
        }
      }
      // Every stage in its recurrence.
      for (; j < cnt; ++j) {
        DD X[kSlots];
        tile_inputs(in, j, X);
#pragma GCC unroll 3
        for (int i = 0; i < N; ++i) {
          stage_recur(st[i], X);
          for (int k = 0; k < kSlots; ++k) X[k] = st[i].value[k];
        }
        fin.row(st, outt, j);
      }
      tile_store_column(job->out[0], n, lane, b0, cnt, outt);
    }
    range_test(job);
  }
  store_fence();
}

struct RmaRow {
  DD inv;
  void begin() {}
  void row(const EmaStage* st, double* outt, int64_t j) {
#pragma GCC unroll 4
    for (int k = 0; k < kSlots; ++k) tile_put(outt, j, k, kdd_round(kdd_mul(st[0].value[k], inv)));
  }
};

// (2 E1 - E2) / scale.
struct DemaRow {
  DD inv;
  void begin() {}
  void row(const EmaStage* st, double* outt, int64_t j) {
#pragma GCC unroll 4
    for (int k = 0; k < kSlots; ++k) {
      const DD d = kdd_sub(kdd_mul_d(st[0].value[k], Vd(2.0)), st[1].value[k]);
      tile_put(outt, j, k, kdd_round(kdd_mul(d, inv)));
    }
  }
};

// (3 E1 - 3 E2 + E3) / scale.
struct TemaRow {
  DD inv;
  void begin() {}
  void row(const EmaStage* st, double* outt, int64_t j) {
#pragma GCC unroll 4
    for (int k = 0; k < kSlots; ++k) {
      const DD t = kdd_add(kdd_sub(kdd_mul_d(st[0].value[k], Vd(3.0)), kdd_mul_d(st[1].value[k], Vd(3.0))),
                           st[2].value[k]);
      tile_put(outt, j, k, kdd_round(kdd_mul(t, inv)));
    }
  }
};

// 100 (E3 - E3') / E3' with E3' the previous bar's third average; +0 where E3'.hi is zero.
struct TrixRow {
  DD prev[kSlots];
  bool has_prev = false;
  void begin() {
    for (int k = 0; k < kSlots; ++k) prev[k] = dd_const(0.0);
    has_prev = false;
  }
  void row(const EmaStage* st, double* outt, int64_t j) {
    const DD* e3 = st[2].value;
    if (!has_prev) {
      put_nan_row(outt, j);
    } else {
#pragma GCC unroll 4
      for (int k = 0; k < kSlots; ++k) {
        const Md zero = prev[k].hi == Vd(0.0);
        const DD m = kdd_mul_d(kdd_sub(e3[k], prev[k]), Vd(100.0));
        // Lanes with a zero divisor compute a discarded quotient.
        tile_put(outt, j, k, select(zero, Vd(0.0), kdd_round(kdd_div(m, prev[k]))));
      }
    }
    for (int k = 0; k < kSlots; ++k) prev[k] = e3[k];
    has_prev = true;
  }
};

}  // namespace

void rma_kernel(const Job* job, int64_t first, int64_t end) {
  RmaRow fin{inv_scale_of(job->scale)};
  chain_kernel<1>(job, first, end, true, fin);
}

void dema_kernel(const Job* job, int64_t first, int64_t end) {
  DemaRow fin{inv_scale_of(job->scale)};
  chain_kernel<2>(job, first, end, false, fin);
}

void tema_kernel(const Job* job, int64_t first, int64_t end) {
  TemaRow fin{inv_scale_of(job->scale)};
  chain_kernel<3>(job, first, end, false, fin);
}

void trix_kernel(const Job* job, int64_t first, int64_t end) {
  TrixRow fin;
  chain_kernel<3>(job, first, end, false, fin);
}

}  // namespace krind::KR_NS
