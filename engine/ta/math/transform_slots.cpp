// The nine slots of the twenty stateless Math Transform entries, compiled once per build: each
// applies its element function to real0, bar by bar, and keeps no state between bars. The column
// slots run on vectors (the same bits).
#include <cmath>
#include <cstdlib>
#include <type_traits>

#include "ta/include/ta.h"
#include "ta/math/transform.h"
#include "ta/numerics/cr_lanes.h"
#include "ta/numerics/cr_math.h"
#include "ta/numerics/cr_quick.h"

namespace kr::ta::KR_NS {

namespace {

// The stream state: one byte, so that every series owns a distinct non-null object.
struct Empty {
  char unused;
};

// The column slots' vector paths: the domain of each quick path and the path with its rounding
// test (cr_quick.h). G vectors side by side.
template <int G>
struct ExpLanes {
  static constexpr int kGroup = G;
  KR_CR_FLATTEN Pm<G> operator()(Pd<G> x, Pd<G>* y) const {
    using P = Pd<G>;
    const Pm<G> dom = (x > P(-700.0)) & (x < P(709.0)) & (abs(x) >= P(0x1p-54));
    return dom & exp_quick(select(dom, x, P(1.0)), y);
  }
};
template <int G>
struct LnLanes {
  static constexpr int kGroup = G;
  KR_CR_FLATTEN Pm<G> operator()(Pd<G> x, Pd<G>* y) const {
    using P = Pd<G>;
    const Pm<G> dom = (x >= P(0x1p-1000)) & (x < P(HUGE_VAL)) & (x != P(1.0));
    return dom & log_quick(select(dom, x, P(2.0)), y);
  }
};
template <int G>
struct Log10Lanes {
  static constexpr int kGroup = G;
  KR_CR_FLATTEN Pm<G> operator()(Pd<G> x, Pd<G>* y) const {
    using P = Pd<G>;
    const Pm<G> dom = (x >= P(0x1p-1000)) & (x < P(HUGE_VAL)) & (x != P(1.0));
    return dom & log10_quick(select(dom, x, P(2.0)), y);
  }
};
// TODEG and TORAD: x times the double-double constant (c_hi, c_lo), within 2^-104 relative.
template <int G, bool Degrees>
struct AngleLanes {
  static constexpr int kGroup = G;
  KR_CR_FLATTEN Pm<G> operator()(Pd<G> x, Pd<G>* y) const {
    using P = Pd<G>;
    const DoubleDouble c = Degrees ? k180OverPiDd : kPiOver180Dd;
    const P ax = abs(x);
    const Pm<G> dom = (ax > P(0x1p-900)) & (ax < P(0x1p1000));
    const P p = x * P(c.hi);
    const P q = P(c.lo) * x;
    const P e = fma(x, P(c.hi), -p);
    const Dd<G> s = krind::KR_NS::two_sum(p, q);
    return dom & quick_round(s.hi, s.lo + e, 0x1p-100, 0.0, y);
  }
};
// ABS, CEIL, FLOOR, TRUNC and ROUND (half away from zero) on every number; NaN lanes go to the
// per-value function for the canonical NaN.
enum class Rounding { kAbs, kCeil, kFloor, kTrunc, kRound };
template <int G, Rounding R>
struct RoundingLanes {
  static constexpr int kGroup = G;
  KR_CR_FLATTEN Pm<G> operator()(Pd<G> x, Pd<G>* y) const {
    for (int i = 0; i < G; ++i) {
      const Vd v = x.v[i];
      if (R == Rounding::kAbs) y->v[i] = kr::KR_NS::abs(v);
      if (R == Rounding::kCeil) y->v[i] = kr::KR_NS::ceil(v);
      if (R == Rounding::kFloor) y->v[i] = kr::KR_NS::floor(v);
      if (R == Rounding::kTrunc) y->v[i] = kr::KR_NS::trunc(v);
      if (R == Rounding::kRound) {
        const Vd t = kr::KR_NS::trunc(v), d = v - t;  // d exact; NaN at infinities, which keep t
        y->v[i] = select(d >= Vd(0.5), t + Vd(1.0), select(d <= Vd(-0.5), t - Vd(1.0), t));
      }
    }
    return x == x;
  }
};
// SQRT: the IEEE square root wherever it is defined (x >= 0).
template <int G>
struct SqrtLanes {
  static constexpr int kGroup = G;
  KR_CR_FLATTEN Pm<G> operator()(Pd<G> x, Pd<G>* y) const {
    for (int i = 0; i < G; ++i) y->v[i] = sqrt(x.v[i]);
    return x >= Pd<G>(0.0);
  }
};
template <int G>
struct TanLanes {
  static constexpr int kGroup = G;
  KR_CR_FLATTEN Pm<G> operator()(Pd<G> x, Pd<G>* y) const {
    using P = Pd<G>;
    const Pm<G> dom = (abs(x) >= P(0x1p-27)) & (abs(x) < P(0x1p20));
    return dom & tan_quick(select(dom, x, P(1.0)), y);
  }
};
template <int G>
struct AtanLanes {
  static constexpr int kGroup = G;
  KR_CR_FLATTEN Pm<G> operator()(Pd<G> x, Pd<G>* y) const {
    using P = Pd<G>;
    const Pm<G> dom = (abs(x) >= P(0x1p-27)) & (abs(x) < P(0x1p1000));
    return dom & atan_quick(select(dom, x, P(1.0)), y);
  }
};
// ASIN (2^-27 <= |x| < 1) and ACOS (|x| < 1).
template <int G, bool Arcsine>
struct ArcLanes {
  static constexpr int kGroup = G;
  KR_CR_FLATTEN Pm<G> operator()(Pd<G> x, Pd<G>* y) const {
    using P = Pd<G>;
    const Pm<G> dom = Arcsine ? (abs(x) >= P(0x1p-27)) & (abs(x) < P(1.0)) : (x > P(-1.0)) & (x < P(1.0));
    return dom & arc_quick<G, Arcsine>(select(dom, x, P(0.5)), y);
  }
};
template <int G, Hyperbolic F>
struct HyperbolicLanes {
  static constexpr int kGroup = G;
  KR_CR_FLATTEN Pm<G> operator()(Pd<G> x, Pd<G>* y) const {
    using P = Pd<G>;
    const P ax = abs(x);
    const Pm<G> dom = (ax >= P(0x1p-27)) & (F == Hyperbolic::kTanh ? ax <= P(20.0) : ax < P(709.0));
    return dom & hyperbolic_quick<G, F>(select(dom, x, P(1.0)), y);
  }
};
template <int G, bool Sine>
struct SinCosLanes {
  static constexpr int kGroup = G;
  KR_CR_FLATTEN Pm<G> operator()(Pd<G> x, Pd<G>* y) const {
    using P = Pd<G>;
    const Pm<G> dom = (abs(x) >= P(0x1p-27)) & (abs(x) < P(0x1p20));
    return dom & sincos_quick<G, !Sine>(select(dom, x, P(1.0)), y);
  }
};

// Vectors per group (measured best on the AVX2 build; the chains are long and serial).
constexpr int kQuickGroup = 2;  // the table paths of EXP, LN, SIN and COS
constexpr int kAngleGroup = 4;

template <TransformFn F, class Lanes = void>
struct Stateless {
  static int32_t lookback(const TaParams*) noexcept { return 0; }
  static TaState stream_new(const TaParams*, int64_t) noexcept { return ta_pod_new<Empty>(); }
  static int32_t stream_update(TaState, const TaBar* bar, double* out) noexcept {
    out[0] = F(bar->real0);
    return 0;
  }
  static TaState stream_clone(const void*) noexcept { return ta_pod_new<Empty>(); }
  static bool stream_copy(TaState, const void*) noexcept { return true; }
  // Output 0 gets f(real0), the other given columns 0; a missing real0 reads as 0.
  static bool batch(const TaColumns* c, const TaParams*, int64_t, int64_t nbar) noexcept {
    for (int64_t i = 0; i < nbar; ++i) {
      if (c->out[0] != nullptr) c->out[0][i] = F(c->real0 != nullptr ? c->real0[i] : 0.0);
      for (int k = 1; k < kTaMaxOutputs; ++k)
        if (c->out[k] != nullptr) c->out[k][i] = 0.0;
    }
    return true;
  }
  // One tight pass over the column; declines only without real0.
  static bool batch_fast(const TaColumns* c, const TaParams*, int64_t, int64_t nbar) noexcept {
    double* out = c->out[0];
    if (out == nullptr || nbar <= 0) return true;
    const double* x = c->real0;
    if (x == nullptr) return false;
    if constexpr (std::is_void_v<Lanes>) {
      for (int64_t i = 0; i < nbar; ++i) out[i] = F(x[i]);
    } else {
      fast_column<Lanes::kGroup>(x, out, nbar, Lanes{}, F);
    }
    return true;
  }
  static constexpr TaSlots slots() {
    return {lookback, nullptr, stream_new, stream_update, ta_pod_free<Empty>, stream_clone, stream_copy, batch,
            batch_fast};
  }
};

const TaSlotRow kSlots[] = {
    {"ABS", Stateless<cr_abs, RoundingLanes<kQuickGroup, Rounding::kAbs>>::slots()},
    {"ACOS", Stateless<cr_acos, ArcLanes<kQuickGroup, false>>::slots()},
    {"ASIN", Stateless<cr_asin, ArcLanes<kQuickGroup, true>>::slots()},
    {"ATAN", Stateless<cr_atan, AtanLanes<kQuickGroup>>::slots()},
    {"CEIL", Stateless<cr_ceil, RoundingLanes<kQuickGroup, Rounding::kCeil>>::slots()},
    {"COS", Stateless<cr_cos, SinCosLanes<kQuickGroup, false>>::slots()},
    {"COSH", Stateless<cr_cosh, HyperbolicLanes<kQuickGroup, Hyperbolic::kCosh>>::slots()},
    {"EXP", Stateless<cr_exp, ExpLanes<kQuickGroup>>::slots()},
    {"FLOOR", Stateless<cr_floor, RoundingLanes<kQuickGroup, Rounding::kFloor>>::slots()},
    {"LN", Stateless<cr_ln, LnLanes<kQuickGroup>>::slots()},
    {"LOG10", Stateless<cr_log10, Log10Lanes<kQuickGroup>>::slots()},
    {"ROUND", Stateless<cr_round, RoundingLanes<kQuickGroup, Rounding::kRound>>::slots()},
    {"SIN", Stateless<cr_sin, SinCosLanes<kQuickGroup, true>>::slots()},
    {"SINH", Stateless<cr_sinh, HyperbolicLanes<kQuickGroup, Hyperbolic::kSinh>>::slots()},
    {"SQRT", Stateless<cr_sqrt, SqrtLanes<kQuickGroup>>::slots()},
    {"TAN", Stateless<cr_tan, TanLanes<kQuickGroup>>::slots()},
    {"TANH", Stateless<cr_tanh, HyperbolicLanes<kQuickGroup, Hyperbolic::kTanh>>::slots()},
    {"TODEG", Stateless<cr_todeg, AngleLanes<kAngleGroup, true>>::slots()},
    {"TORAD", Stateless<cr_torad, AngleLanes<kAngleGroup, false>>::slots()},
    {"TRUNC", Stateless<cr_trunc, RoundingLanes<kQuickGroup, Rounding::kTrunc>>::slots()},
};

}  // namespace

KR_TA_REGISTER_SLOTS(kSlots)

const TransformFn kTransformFns[kTransformCount] = {
    cr_abs, cr_acos, cr_asin, cr_atan, cr_ceil, cr_cos, cr_cosh, cr_exp, cr_floor, cr_ln,
    cr_log10, cr_round, cr_sin, cr_sinh, cr_sqrt, cr_tan, cr_tanh, cr_todeg, cr_torad, cr_trunc,
};

}  // namespace kr::ta::KR_NS
