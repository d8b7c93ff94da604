// Heston pricing context: one quote set grouped by maturity, the Lewis integral on
// Gauss-Legendre nodes per maturity, the characteristic function with its five parameter
// derivatives, and the residual function of the optimiser.
#pragma once

#include <cstdint>

#include "runtime/kernel_set.h"

namespace kr {

// Parameters p, always in this order: v0, kappa, theta, sigma, rho.
inline constexpr int kHestonParams = 5;
// Gauss-Legendre nodes per maturity that the exports accept: the rule and its trig block grow
// with nodes x quotes, and a few hundred nodes already resolve the integral to rounding.
inline constexpr int32_t kHestonMaxNodes = 4096;

// emu8: the tests' emulated 8-lane build (kr::kEmu8Set).
enum class HestonBuild : int32_t { scalar = 0, avx2 = 1, avx512 = 2, emu8 = 3 };

struct hctx {
  int32_t nmat;
  int32_t nq;
  int32_t nnodes;
  double* T;
  double* F;
  double* D;
  double* atm_vol;
  int32_t* node_start;
  int32_t* node_count;
  int32_t* quote_start;
  int32_t* quote_count;
  int32_t* quote_order;
  double* node_u;
  double* node_w;
  int32_t* mat_idx;
  int32_t* is_call;
  double* K;
  double* pref;
  double* cv;
  double* trig;
  int64_t* trig_start;
  double* cf;    // 12 planes of nnodes (null in a context for one evaluation)
  double* sums;  // 6 planes per maturity, from 6 quote_start
  double* price_mkt;
  double* weight;
  double* work;  // 12 nq doubles: the optimiser's two residual/jacobian pairs
  // The build chosen when the context was made; every evaluation of the context uses it, so
  // one call never mixes two builds.
  HestonBuild build;
  // A context for one evaluation: no trig block is stored (trig holds each quote's log-moneyness
  // at its quote_order position instead) and the price kernel forms each cosine and sine as it
  // sums, the same operations, so the same bits. It saves writing and reading back 16 bytes per
  // node and quote, which bounds a large batch by memory traffic. It sums each batch of phi as
  // soon as it is formed, so it has no cf planes (cf is null), and no optimiser work area (work
  // is null); all its arrays share one heap block, starting at T.
  bool once;
};

// Builds the context (copies everything), runs the setup kernel per maturity as pool tasks.
// atm_vol, price_mkt and weight may be null. NULL when an allocation fails (nothing left).
// The caller guarantees valid sizes and mat_idx in range.
hctx* hx_new(int32_t nmat, const double* T, const double* F, const double* D, const double* atm_vol,
             const int32_t* nodes_per_mat, const double* node_u, const double* node_w, int32_t nq,
             const int32_t* mat_idx, const double* K, const int32_t* is_call, const double* price_mkt,
             const double* weight, bool once = false) noexcept;
void hx_free(hctx* ctx) noexcept;

// Prices (discounted) of every quote and, when jac is not null, their five derivatives.
void hx_price(hctx* ctx, const double* p, double* price, double* jac);

// (price - price_mkt) weight with the weighted jacobian; -1 when sigma or kappa is not positive
// or a residual is not finite.
int heston_residuals(hctx* ctx, const double* p, double* r, double* J);

// The context with `nodes` Gauss-Legendre nodes per maturity on [0, u_max(p, T, atm_vol)].
hctx* heston_context_new(int32_t nmat, const double* T, const double* F, const double* D, const double* atm_vol,
                         int32_t nq, const int32_t* mat_idx, const double* K, const int32_t* is_call,
                         const double* price_mkt, const double* weight, const double* p, int32_t nodes,
                         bool once = false) noexcept;

// The ceil(n/2) non-negative abscissae of the n-point rule on [-1, 1], descending, then their
// weights (out holds n + 1 doubles). False when its scratch cannot be allocated.
bool gauss_legendre_nodes(int32_t n, double* out) noexcept;

// The rule of gauss_legendre_nodes for n in 1 .. kHestonMaxNodes, built once per n and shared
// by every caller for the life of the process (never freed); NULL for another n or when it
// cannot be allocated.
const double* gauss_legendre_rule(int32_t n) noexcept;

// Integration range of one maturity: min(max(36 / max(1e-9, t), sqrt(72 / w)), 3000), t the
// rate of the characteristic function's exponential tail, w the expected integrated variance
// (or atm_vol^2 T when smaller and atm_vol > 0), its Gaussian rate; 3000 when w <= 0 or a value
// is NaN.
double heston_u_max(const double* p, double T, double atm_vol);

}  // namespace kr

// The kernels of each build (the emulated 8-lane ones weak: the shared library has none).
#define KR_DECLARE_HESTON_KERNELS_AS(ns, attr)                                                          \
  namespace kr::ns {                                                                                   \
  attr void heston_kernel_setup(kr::hctx* ctx, int32_t j);                                             \
  attr void heston_kernel_price(kr::hctx* ctx, const double* p, int32_t j, double* price, double* jac); \
  attr void heston_cf_block(double (*out)[16], const double* u, const double* p, double T);            \
  }
KR_DECLARE_HESTON_KERNELS_AS(scalar, )
KR_DECLARE_HESTON_KERNELS_AS(avx2, )
KR_DECLARE_HESTON_KERNELS_AS(avx512, )
KR_DECLARE_HESTON_KERNELS_AS(emu8, KR_EMU8_WEAK)
