/*
 * Evaluates one chosen function over arrays, kLanes items at a time, inside the namespace KR_NS.
 * The entry point turns the fused flag into an operations policy, and the loop then loads a block,
 * dispatches on the function and stores its results. Blocks share no state.
 */
#include "numerics/black_batch.h"
#include "numerics/black_lanes.h"

namespace kr::KR_NS {

namespace {

template <class O>
void run(BlackFn f, const double* a, const double* b, const double* c, double* out, int64_t n) {
  namespace bi = kr::black::impl;
  for (int64_t i = 0; i < n; i += kLanes) {
    // The last block may be short: with n = 10 and kLanes = 8 the second pass has m = 2, which
    // bounds its loads and stores.
    const int m = n - i < kLanes ? static_cast<int>(n - i) : kLanes;
    const Vd va = Vd::load_partial(a + i, m, 0.25);
    // A null b or c becomes the constant 0.5, so functions of one argument need no arrays for
    // them.
    const Vd vb = b ? Vd::load_partial(b + i, m, 0.5) : Vd(0.5);
    const Vd vc = c ? Vd::load_partial(c + i, m, 0.5) : Vd(0.5);
    Vd r[5] = {Vd(0.0), Vd(0.0), Vd(0.0), Vd(0.0), Vd(0.0)};
    int k = 1;
    switch (f) {
      case BlackFn::erf: r[0] = bi::erf_rational<O>(va); break;
      case BlackFn::erfcx: r[0] = bi::erfcx_rational<O>(va); break;
      case BlackFn::expm1: r[0] = bi::expm1_poly<O>(va); break;
      case BlackFn::invnorm: r[0] = bi::inverse_normal_rational<O>(va); break;
      case BlackFn::omerfcx: r[0] = bi::one_minus_erfcx_small<O>(va); break;
      case BlackFn::alpha: r[0] = bi::small_t_alpha<O>(va); break;
      case BlackFn::vega: r[0] = bi::vega_normalised<O>(va, vb); break;
      case BlackFn::black: {
        const auto bn = bi::black_normalised<O>(va, vb, vc);
        r[0] = bn.b;
        r[1] = bn.b_over_vega;
        r[2] = bn.bmax_minus_b;
        k = 3;
        break;
      }
      case BlackFn::lower: r[0] = bi::lower_boundary_ratio<O>(va); break;
      case BlackFn::upper: r[0] = bi::upper_boundary_ratio<O>(va); break;
      case BlackFn::guess: {
        const auto g = bi::lbr_initial_guess<O>(va, vb, vc, vc - vb);
        r[0] = g.s0;
        r[1] = g.branch;
        r[2] = g.b_l;
        r[3] = g.b_c;
        r[4] = g.b_h;
        k = 5;
        break;
      }
    }
    // Only the k rows the function fills are written, so out needs k * n doubles; with n = 10, row
    // 2 of the block at i = 8 starts at out + 28.
    for (int j = 0; j < k; ++j) r[j].store_partial(out + j * n + i, m);
  }
}

}  // namespace

void black_batch(bool fused, BlackFn f, const double* a, const double* b, const double* c, double* out, int64_t n) {
  if (fused) {
    run<FusedLanes>(f, a, b, c, out, n);
  } else {
    run<PlainLanes>(f, a, b, c, out, n);
  }
}

}  // namespace kr::KR_NS
