// The indicator kernels' shortened double-double steps beside the steps they stand for, compiled
// once per build, for the test that holds them together. Every array holds n values, n a
// multiple of the tile's kSlots * KR_LANES; value i sits in slot (i / KR_LANES) % kSlots.
#include <cstdint>

#include "indicators/wilder_pair.h"

namespace krind::KR_NS {

namespace {

constexpr int kPack = kSlots * KR_LANES;

SlotPack load_pack(const double* p) {
  SlotPack r;
  for (int k = 0; k < kSlots; ++k) r.v[k] = Vd::load(p + k * KR_LANES);
  return r;
}
void store_pack(const SlotPack& v, double* p) {
  for (int k = 0; k < kSlots; ++k) v.v[k].store(p + k * KR_LANES);
}
SlotDD load_dd(const double* hi, const double* lo) { return SlotDD{load_pack(hi), load_pack(lo)}; }

// The averages' step with both sums in full: what wilder_pair_step stands for.
template <class P>
inline void wilder_pair_step_full(const DoubleDoubleT<P>& c1, const DoubleDoubleT<P>& c2, P d, DoubleDoubleT<P>& g,
                                  DoubleDoubleT<P>& l) {
  const P zero(0.0);
  const P gain = select(d > zero, d, zero);
  const P loss = select(d < zero, -d, zero);
  g = kdd_add(kdd_mul_d(c1, gain), kdd_mul(c2, g));
  l = kdd_add(kdd_mul_d(c1, loss), kdd_mul(c2, l));
}

}  // namespace

int probe_pack() { return kPack; }

// out[0]: kdd_mul_round(a, b); out[1]: kdd_round(kdd_mul(a, b)).
void probe_mul_round(const double* a_hi, const double* a_lo, const double* b_hi, const double* b_lo, int64_t n,
                     double* fast, double* full) {
  for (int64_t i = 0; i < n; i += kPack) {
    const SlotDD a = load_dd(a_hi + i, a_lo + i), b = load_dd(b_hi + i, b_lo + i);
    store_pack(kdd_mul_round(a, b), fast + i);
    store_pack(kdd_round(kdd_mul(a, b)), full + i);
  }
}

// One step of the gain and loss averages from (g, l) for the change d, with the weights c1, c2
// (one pair for all values): out = (g.hi, g.lo, l.hi, l.lo) of wilder_pair_step and of the step
// written in full.
void probe_wilder(double c1_hi, double c1_lo, double c2_hi, double c2_lo, const double* d, const double* g_hi,
                  const double* g_lo, const double* l_hi, const double* l_lo, int64_t n, double* const fast[4],
                  double* const full[4]) {
  const SlotDD c1{SlotPack(c1_hi), SlotPack(c1_lo)}, c2{SlotPack(c2_hi), SlotPack(c2_lo)};
  for (int64_t i = 0; i < n; i += kPack) {
    const SlotPack dv = load_pack(d + i);
    SlotDD g = load_dd(g_hi + i, g_lo + i), l = load_dd(l_hi + i, l_lo + i);
    SlotDD g2 = g, l2 = l;
    wilder_pair_step<SlotPack, SlotMask>(c1, c2, dv, g, l);
    wilder_pair_step_full(c1, c2, dv, g2, l2);
    store_pack(g.hi, fast[0] + i), store_pack(g.lo, fast[1] + i), store_pack(l.hi, fast[2] + i), store_pack(l.lo, fast[3] + i);
    store_pack(g2.hi, full[0] + i), store_pack(g2.lo, full[1] + i), store_pack(l2.hi, full[2] + i), store_pack(l2.lo, full[3] + i);
  }
}

// The ratio of the averages: fast[i] from the four-slot form, full[i] from the one-slot form
// (the quotient through kdd_div_recip).
void probe_rsi_ratio(const double* g_hi, const double* g_lo, const double* l_hi, const double* l_lo, int64_t n,
                     double* fast, double* full) {
  for (int64_t i = 0; i < n; i += kPack) {
    const SlotDD g = load_dd(g_hi + i, g_lo + i), l = load_dd(l_hi + i, l_lo + i);
    store_pack(rsi_of(g, l), fast + i);
    for (int k = 0; k < kSlots; ++k) rsi_of(DD{g.hi.v[k], g.lo.v[k]}, DD{l.hi.v[k], l.lo.v[k]}).store(full + i + k * KR_LANES);
  }
}

// The shortened division by a double beside the one it stands for: (fast hi, fast lo) =
// dd_div_d_short(x, d), (full hi, full lo) = dd_div_d(x, d), n a multiple of the lanes.
void probe_div_d_short(const double* x_hi, const double* x_lo, double d, int64_t n, double* const fast[2],
                       double* const full[2]) {
  for (int64_t i = 0; i < n; i += KR_LANES) {
    const DD x{Vd::load(x_hi + i), Vd::load(x_lo + i)};
    const DD f = dd_div_d_short(x, Vd(d)), g = dd_div_d(x, Vd(d));
    f.hi.store(fast[0] + i), f.lo.store(fast[1] + i), g.hi.store(full[0] + i), g.lo.store(full[1] + i);
  }
}

}  // namespace krind::KR_NS
