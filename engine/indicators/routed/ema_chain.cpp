// Kinds 53 (RMA), 40 (DEMA), 41 (TEMA), 43 (TRIX) and 42 (T3): one to six smoothing stages in a
// chain, each later stage fed by the unrounded value of the one before it.
#include <cstdint>
#include <type_traits>

#include "indicators/ema_step.h"
#include "indicators/kernels.h"
#include "indicators/routed/ema_stage.h"
#include "indicators/slot_pack.h"

namespace krind::KR_NS {

namespace {

// Bars [j, cnt) of a block with every stage in its recurrence. Rows with a packed form step the
// four slots together (see slot_pack.h); the others slot by slot.
template <int N, class Fin>
KR_CR_FLATTEN void chain_steady(EmaStage* st, const double* in, double* outt, int64_t j, int64_t cnt, Fin& fin) {
  if constexpr (Fin::kPacked) {
    SlotDD a[N], b[N], v[N];
    for (int i = 0; i < N; ++i) {
      a[i] = slot_pack(st[i].alpha);
      b[i] = slot_pack(st[i].one_minus_alpha);
      v[i] = slot_pack(st[i].value);
      st[i].count += cnt - j;
    }
    const SlotDD inv = slot_pack(fin.inv);
    for (; j < cnt; ++j) {
      SlotDD X{tile_at(in, j), SlotPack(0.0)};
      for (int i = 0; i < N; ++i) {
        v[i] = kdd_add_pack_ordered(kdd_mul(a[i], X), kdd_mul(b[i], v[i]));
        X = v[i];
      }
      tile_put(outt, j, fin.value(v, inv));
    }
    for (int i = 0; i < N; ++i) slot_unpack(v[i], st[i].value);
  } else {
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
  }
}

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
      if (j < cnt) chain_steady<N>(st, in, outt, j, cnt, fin);
      tile_store_column(job->out[0], n, lane, b0, cnt, outt);
    }
    range_test(job);
  }
  store_fence();
}

// A row whose result is value(e, inv) of the stages' values e[0..N-1], over one slot (Vd) or
// the four slots at once (SlotPack).
template <class Row, int N>
struct PackedRow {
  static constexpr bool kPacked = true;
  DD inv;
  void begin() {}
  void row(const EmaStage* st, double* outt, int64_t j) {
    for (int k = 0; k < kSlots; ++k) {
      DD e[N];
      for (int i = 0; i < N; ++i) e[i] = st[i].value[k];
      tile_put(outt, j, k, static_cast<const Row*>(this)->value(e, inv));
    }
  }
};

struct RmaRow : PackedRow<RmaRow, 1> {
  template <class T>
  static T value(const DoubleDoubleT<T>* e, const DoubleDoubleT<T>& inv) {
    return kdd_mul_round(e[0], inv);
  }
};

// (2 E1 - E2) / scale.
struct DemaRow : PackedRow<DemaRow, 2> {
  template <class T>
  static T value(const DoubleDoubleT<T>* e, const DoubleDoubleT<T>& inv) {
    return kdd_mul_round(kdd_sub(kdd_mul_d(e[0], T(2.0)), e[1]), inv);
  }
};

// (3 E1 - 3 E2 + E3) / scale.
struct TemaRow : PackedRow<TemaRow, 3> {
  template <class T>
  static T value(const DoubleDoubleT<T>* e, const DoubleDoubleT<T>& inv) {
    return kdd_mul_round(kdd_add(kdd_sub(kdd_mul_d(e[0], T(3.0)), kdd_mul_d(e[1], T(3.0))), e[2]), inv);
  }
};

// 100 (E3 - E3') / E3' with E3' the previous bar's third average; +0 where E3'.hi is zero.
struct TrixRow {
  static constexpr bool kPacked = false;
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

// T3: c1 E6 + c2 E5 + c3 E4 + c4 E3 in this order, over the scale, rounded as dd_to_double; the
// weights come from the volume factor v = d[0] / d[1]. Each stage's step is the chain's: the kdd_
// operations give the dd_ ones' bits, and dd_add gives the same bits with its operands swapped
// (the rounded sums and the exact errors are the same, and an exact error of zero is +0 either
// way), so the chain's alpha-first steps are the beta-first steps of this average. The packed
// steps keep the tile's four slots in flight together.
struct T3Row : PackedRow<T3Row, 6> {
  DD c[4];
  template <class T>
  T value(const DoubleDoubleT<T>* e, const DoubleDoubleT<T>& inv) const {
    DoubleDoubleT<T> w[4];
    for (int i = 0; i < 4; ++i) w[i] = weight<T>(c[i]);
    const DoubleDoubleT<T> s =
        dd_add(dd_add(dd_add(dd_mul(w[0], e[5]), dd_mul(w[1], e[4])), dd_mul(w[2], e[3])), dd_mul(w[3], e[2]));
    return dd_to_double(dd_mul(s, inv));
  }
  template <class T>
  static DoubleDoubleT<T> weight(const DD& x) {
    if constexpr (std::is_same_v<T, Vd>) {
      return x;
    } else {
      return slot_pack(x);
    }
  }
};

// The tile's constants: the weights from the volume factor and the inverse scale (the stages'
// periods and coefficients are the chain's).
void t3_state_init(T3Row* st, const Job* job, DD inv) {
  st->inv = inv;
  const DD v = job->d[1] == 1.0 ? dd_const(job->d[0]) : dd_div_d(dd_const(job->d[0]), Vd(job->d[1]));
  const DD sq = dd_mul(v, v);
  const DD cube = dd_mul(sq, v);
  st->c[0] = dd_neg(cube);
  st->c[1] = dd_add(dd_mul_d(sq, Vd(3.0)), dd_mul_d(cube, Vd(3.0)));
  st->c[2] = dd_sub(dd_add(dd_neg(dd_mul_d(sq, Vd(6.0))), dd_neg(dd_mul_d(v, Vd(3.0)))), dd_mul_d(cube, Vd(3.0)));
  st->c[3] = dd_add(dd_add(dd_add(dd_const(1.0), dd_mul_d(v, Vd(3.0))), cube), dd_mul_d(sq, Vd(3.0)));
}

}  // namespace

void t3_kernel(const Job* job, int64_t first, int64_t end) {
  T3Row fin;
  t3_state_init(&fin, job, inv_scale_of(job->scale));
  chain_kernel<6>(job, first, end, false, fin);
}

void rma_kernel(const Job* job, int64_t first, int64_t end) {
  RmaRow fin;
  fin.inv = inv_scale_of(job->scale);
  chain_kernel<1>(job, first, end, true, fin);
}

void dema_kernel(const Job* job, int64_t first, int64_t end) {
  DemaRow fin;
  fin.inv = inv_scale_of(job->scale);
  chain_kernel<2>(job, first, end, false, fin);
}

void tema_kernel(const Job* job, int64_t first, int64_t end) {
  TemaRow fin;
  fin.inv = inv_scale_of(job->scale);
  chain_kernel<3>(job, first, end, false, fin);
}

void trix_kernel(const Job* job, int64_t first, int64_t end) {
  TrixRow fin;
  chain_kernel<3>(job, first, end, false, fin);
}

}  // namespace krind::KR_NS
