// The Heston pricing context: building it (copies, grouping by maturity, setup kernels), the
// Gauss-Legendre rule and its placement on [0, u_max], pricing and the residual function.
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "calibration/heston.h"
#include "numerics/det.h"
#include "numerics/det_trig.h"
#include "numerics/fp.h"
#include "runtime/kernel_set.h"
#include "runtime/pool.h"

namespace kr {
namespace {

HestonBuild build_of_current() {
  const PricingKernelSet* set = current_cpu_path();
  if (set == &kEmu8Set) return HestonBuild::emu8;  // the tests' 8-lane set: no name selects it
  if (std::strcmp(set->name, "avx512x8") == 0) return HestonBuild::avx512;
  if (std::strcmp(set->name, "avx2x4") == 0) return HestonBuild::avx2;
  return HestonBuild::scalar;
}

void run_setup(hctx* c, int32_t j) {
  switch (c->build) {
    case HestonBuild::avx512: avx512::heston_kernel_setup(c, j); break;
    case HestonBuild::avx2: avx2::heston_kernel_setup(c, j); break;
    case HestonBuild::emu8: emu8::heston_kernel_setup(c, j); break;
    default: scalar::heston_kernel_setup(c, j); break;
  }
}

void run_price(hctx* c, const double* p, int32_t j, double* price, double* jac) {
  switch (c->build) {
    case HestonBuild::avx512: avx512::heston_kernel_price(c, p, j, price, jac); break;
    case HestonBuild::avx2: avx2::heston_kernel_price(c, p, j, price, jac); break;
    case HestonBuild::emu8: emu8::heston_kernel_price(c, p, j, price, jac); break;
    default: scalar::heston_kernel_price(c, p, j, price, jac); break;
  }
}

template <class T>
T* alloc(int64_t count) noexcept {
  return static_cast<T*>(std::calloc(static_cast<size_t>(count > 0 ? count : 1), sizeof(T)));
}
// For the blocks that the kernels write in full before reading (the trig block in the setup
// tasks, the cf planes at each price evaluation): no zeroing, and the pages are first touched
// by the pool tasks that fill them, in parallel, rather than by the calling thread.
inline double* alloc_unzeroed(int64_t count) noexcept {
  return static_cast<double*>(std::malloc(sizeof(double) * static_cast<size_t>(count > 0 ? count : 1)));
}

inline double max_first(double a, double b) { return a > b ? a : b; }
inline double min_first(double a, double b) { return a < b ? a : b; }

}  // namespace

namespace {
// The context of hx_new with nodes_of(j) nodes for maturity j, place(u, w) writing all nodes and
// weights into the context's own arrays (so a caller that computes them needs no copy of its own).
template <class NodesOf, class Place>
hctx* hx_build(int32_t nmat, const double* T, const double* F, const double* D, const double* atm_vol,
               NodesOf&& nodes_of, Place&& place, int32_t nq, const int32_t* mat_idx, const double* K,
               const int32_t* is_call, const double* price_mkt, const double* weight, bool once) noexcept {
  hctx* c = alloc<hctx>(1);
  if (c == nullptr) return nullptr;
  c->nmat = nmat;
  c->nq = nq;
  int64_t nnodes = 0, ntrig = 0;
  for (int32_t j = 0; j < nmat; ++j) nnodes += nodes_of(j);
  c->nnodes = static_cast<int32_t>(nnodes);
  double *mat_d, *nodes, *q_d, *trig = nullptr, *sums = nullptr;
  int32_t *mat_i, *q_i;
  if (once) {
    // A context for one evaluation is made and freed by every pricing call: one block holds all
    // its arrays (it has no cf planes and no work area), so a call costs two allocations, and a
    // repeated call reuses the same heap memory rather than faulting fresh pages in each time.
    // Every array is written before it is read, but the quote counts, which start at 0.
    const int64_t nd = 4 * int64_t{nmat} + 2 * nnodes + 5 * int64_t{nq} + int64_t{nq} + 6 * int64_t{nq};
    const int64_t ni = 4 * int64_t{nmat} + 3 * int64_t{nq};
    char* blk = static_cast<char*>(std::malloc(static_cast<size_t>(8 * (nd + nmat) + 4 * ni)));
    if (blk == nullptr) {
      std::free(c);
      return nullptr;
    }
    mat_d = reinterpret_cast<double*>(blk);
    nodes = mat_d + 4 * int64_t{nmat};
    q_d = nodes + 2 * nnodes;
    trig = q_d + 5 * int64_t{nq};
    sums = trig + nq;
    c->trig_start = reinterpret_cast<int64_t*>(sums + 6 * int64_t{nq});
    mat_i = reinterpret_cast<int32_t*>(c->trig_start + nmat);
    q_i = mat_i + 4 * int64_t{nmat};
    std::memset(mat_i, 0, sizeof(int32_t) * 4 * static_cast<size_t>(nmat));
  } else {
    mat_d = alloc<double>(4 * int64_t{nmat});
    mat_i = alloc<int32_t>(4 * int64_t{nmat});
    nodes = alloc_unzeroed(2 * nnodes);  // written in full by place
    q_i = alloc<int32_t>(3 * int64_t{nq});
    q_d = alloc<double>(5 * int64_t{nq});
    c->trig_start = alloc<int64_t>(nmat);
  }
  c->T = mat_d;
  c->node_start = mat_i;
  c->node_u = nodes;
  c->mat_idx = q_i;
  c->K = q_d;
  if (mat_d && mat_i && q_i && c->trig_start) {
    c->F = mat_d + nmat;
    c->D = mat_d + 2 * int64_t{nmat};
    c->atm_vol = mat_d + 3 * int64_t{nmat};
    c->node_count = mat_i + nmat;
    c->quote_start = mat_i + 2 * int64_t{nmat};
    c->quote_count = mat_i + 3 * int64_t{nmat};
    for (int32_t q = 0; q < nq; ++q) c->quote_count[mat_idx[q]] += 1;
    for (int32_t j = 0; j < nmat; ++j) {
      c->trig_start[j] = ntrig;
      ntrig += 2 * int64_t{nodes_of(j)} * c->quote_count[j];
    }
  }
  c->once = once;
  if (once) {
    c->trig = trig;
    c->sums = sums;
  } else {
    c->trig = alloc_unzeroed(ntrig);
    c->cf = alloc_unzeroed(12 * nnodes);
    c->sums = alloc<double>(6 * int64_t{nq});
    c->work = alloc<double>(12 * int64_t{nq});
    if (!mat_d || !mat_i || !nodes || !q_i || !q_d || !c->trig_start || !c->trig || !c->cf || !c->sums || !c->work) {
      hx_free(c);
      return nullptr;
    }
  }
  c->node_w = nodes + nnodes;
  c->is_call = q_i + nq;
  c->quote_order = q_i + 2 * int64_t{nq};
  c->pref = q_d + nq;
  c->cv = q_d + 2 * int64_t{nq};
  c->price_mkt = q_d + 3 * int64_t{nq};
  c->weight = q_d + 4 * int64_t{nq};

  int32_t start = 0;
  for (int32_t j = 0; j < nmat; ++j) {
    c->T[j] = T[j];
    c->F[j] = F[j];
    c->D[j] = D[j];
    c->atm_vol[j] = atm_vol ? atm_vol[j] : 0.0;
    c->node_count[j] = nodes_of(j);
    c->node_start[j] = start;
    start += c->node_count[j];
  }
  place(c->node_u, c->node_w);
  for (int32_t q = 0; q < nq; ++q) {
    c->mat_idx[q] = mat_idx[q];
    c->is_call[q] = is_call[q];
    c->K[q] = K[q];
    c->price_mkt[q] = price_mkt ? price_mkt[q] : 0.0;
    c->weight[q] = weight ? weight[q] : 1.0;
  }
  int32_t qs = 0;
  for (int32_t j = 0; j < nmat; ++j) {
    c->quote_start[j] = qs;
    qs += c->quote_count[j];
  }
  // Stable counting sort by maturity, quote_start serving as the running positions (restored
  // afterwards), so no counter array is needed.
  for (int32_t q = 0; q < nq; ++q) c->quote_order[c->quote_start[mat_idx[q]]++] = q;
  for (int32_t j = 0; j < nmat; ++j) c->quote_start[j] -= c->quote_count[j];

  c->build = build_of_current();
  pool().parallel_for(nmat, 0, [c](int64_t j) { run_setup(c, static_cast<int32_t>(j)); });
  return c;
}

}  // namespace

hctx* hx_new(int32_t nmat, const double* T, const double* F, const double* D, const double* atm_vol,
             const int32_t* nodes_per_mat, const double* node_u, const double* node_w, int32_t nq,
             const int32_t* mat_idx, const double* K, const int32_t* is_call, const double* price_mkt,
             const double* weight, bool once) noexcept {
  int64_t nnodes = 0;
  for (int32_t j = 0; j < nmat; ++j) nnodes += nodes_per_mat[j];
  return hx_build(
      nmat, T, F, D, atm_vol, [nodes_per_mat](int32_t j) { return nodes_per_mat[j]; },
      [=](double* u, double* w) {
        std::memcpy(u, node_u, sizeof(double) * static_cast<size_t>(nnodes));
        std::memcpy(w, node_w, sizeof(double) * static_cast<size_t>(nnodes));
      },
      nq, mat_idx, K, is_call, price_mkt, weight, once);
}

void hx_free(hctx* c) noexcept {
  if (c == nullptr) return;
  std::free(c->T);  // a context for one evaluation: the one block of all its arrays
  if (c->once) {
    std::free(c);
    return;
  }
  std::free(c->node_start);
  std::free(c->node_u);
  std::free(c->mat_idx);
  std::free(c->K);
  std::free(c->trig_start);
  std::free(c->trig);
  std::free(c->cf);
  std::free(c->sums);
  std::free(c->work);
  std::free(c);
}

namespace {
// At expiry the option is worth its discounted intrinsic value whatever the parameters (the
// truncated integral would leave about sqrt(F K) / (pi u_max) there). A NaN difference stays NaN.
void price_at_expiry(const hctx* c, int32_t j, double* price, double* jac) {
  const int32_t* order = c->quote_order + c->quote_start[j];
  for (int32_t i = 0; i < c->quote_count[j]; ++i) {
    const int32_t q = order[i];
    const double v = c->is_call[q] != 0 ? c->F[j] - c->K[q] : c->K[q] - c->F[j];
    price[q] = canonical((v < 0.0 ? 0.0 : v) * c->D[j]);
    if (jac != nullptr)
      for (int m = 0; m < kHestonParams; ++m) jac[5 * int64_t{q} + m] = 0.0;
  }
}
}  // namespace

void hx_price(hctx* c, const double* p, double* price, double* jac) {
  pool().parallel_for(c->nmat, 0, [&](int64_t jj) {
    const int32_t j = static_cast<int32_t>(jj);
    if (c->T[j] == 0.0)
      price_at_expiry(c, j, price, jac);
    else
      run_price(c, p, j, price, jac);
  });
}

int heston_residuals(hctx* c, const double* p, double* r, double* J) {
  if (!(p[3] > 0.0) || !(p[1] > 0.0)) return -1;
  hx_price(c, p, r, J);
  for (int32_t q = 0; q < c->nq; ++q) {
    const double w = c->weight[q];
    r[q] = (r[q] - c->price_mkt[q]) * w;
    for (int m = 0; m < kHestonParams; ++m) J[5 * int64_t{q} + m] *= w;
    if (!(std::fabs(r[q]) <= 1.7976931348623157e308)) return -1;
  }
  return 0;
}

bool gauss_legendre_nodes(int32_t n, double* out) noexcept {
  const int32_t m = (n + 1) / 2;
  double* x = static_cast<double*>(std::malloc(sizeof(double) * 3 * static_cast<size_t>(m)));
  int32_t* cnt = static_cast<int32_t*>(std::calloc(static_cast<size_t>(m), sizeof(int32_t)));
  if (x == nullptr || cnt == nullptr) {
    std::free(x);
    std::free(cnt);
    return false;
  }
  double* pn = x + m;   // P_n at the last sweep
  double* dp = x + 2 * static_cast<int64_t>(m);  // P' of the last update
  for (int32_t i = 0; i < m; ++i) {
    double s, c;
    det_sincos(3.141592653589793 * (i + 0.75) / (n + 0.5), &s, &c);
    x[i] = c;
    dp[i] = 0.0;
  }
  for (int sweep = 0; sweep < 100; ++sweep) {
    int32_t open = 0;
    for (int32_t i = 0; i < m; ++i) open += cnt[i] < 2;
    if (open == 0) break;
    for (int32_t i = 0; i < m; ++i) {
      const double xi = x[i];
      double p1 = 1.0, p0 = 0.0;  // P_k, P_{k-1}
      for (int32_t k = 1; k <= n; ++k) {
        const double pk = ((2.0 * k - 1.0) * xi * p1 - (k - 1.0) * p0) / k;
        p0 = p1;
        p1 = pk;
      }
      pn[i] = p1;
      if (cnt[i] > 1) continue;
      const double d = n * (xi * p1 - p0) / (xi * xi - 1.0);
      const double xn = xi - p1 / d;
      if (cnt[i] != 0 || std::fabs(xn - xi) < 1e-15) cnt[i] += 1;
      x[i] = xn;
      dp[i] = d;
    }
  }
  for (int32_t i = 0; i < m; ++i) {
    out[i] = x[i];
    out[m + i] = 2.0 / ((1.0 - x[i] * x[i]) * dp[i] * dp[i]);
  }
  std::free(x);
  std::free(cnt);
  return true;
}

const double* gauss_legendre_rule(int32_t n) noexcept {
  // One rule per node count, built on first use (O(n^2)) and kept for the process: every
  // pricing call and calibration round would otherwise rebuild it. Trivially destructible, so
  // pool workers may still read it after static destruction.
  static std::atomic<const double*> rules[kHestonMaxNodes + 1];
  if (n < 1 || n > kHestonMaxNodes) return nullptr;
  const double* have = rules[n].load(std::memory_order_acquire);
  if (have != nullptr) return have;
  double* made = static_cast<double*>(std::malloc(sizeof(double) * (static_cast<size_t>(n) + 1)));
  if (made == nullptr || !gauss_legendre_nodes(n, made)) {
    std::free(made);
    return nullptr;
  }
  // Threads racing here compute the same bits; the first to publish wins, the others free theirs.
  if (rules[n].compare_exchange_strong(have, made, std::memory_order_acq_rel, std::memory_order_acquire)) return made;
  std::free(made);
  return have;
}

double heston_u_max(const double* p, double T, double atm_vol) {
  const double v0 = p[0], kappa = p[1], theta = p[2], sigma = p[3], rho = p[4];
  // Far out |phi(u - i/2)| falls like exp(-u t): the tail rule places e^-36 there.
  const double t = ((T * (kappa * theta)) + v0) * std::sqrt(max_first(1e-4, 1.0 - rho * rho)) / sigma;
  const double tail = 36.0 / max_first(1e-9, t);
  // Before that, up to about kappa / sigma, it falls like exp(-w u^2 / 2), w the expected
  // integrated variance, so at small sigma the tail rule alone cuts the integral far too early:
  // the range also reaches e^-36 of the Gaussian, and of the control variate's Black term.
  const double x = kappa * T;
  const double e1 = std::fabs(x) > 1e-6 ? (1.0 - det_exp(-x)) / x : 1.0 - 0.5 * x;  // (1 - e^-x) / x
  double w = T * (theta + (v0 - theta) * e1);
  if (atm_vol > 0.0) w = min_first(w, (atm_vol * atm_vol) * T);
  const double gauss = w > 0.0 ? std::sqrt(72.0 / w) : 3000.0;
  // A NaN anywhere gives 3000: the comparisons keep the NaN tail, which the cap then replaces.
  return min_first(gauss > tail ? gauss : tail, 3000.0);
}

hctx* heston_context_new(int32_t nmat, const double* T, const double* F, const double* D, const double* atm_vol,
                         int32_t nq, const int32_t* mat_idx, const double* K, const int32_t* is_call,
                         const double* price_mkt, const double* weight, const double* p, int32_t nodes,
                         bool once) noexcept {
  const double* rule = gauss_legendre_rule(nodes);
  if (rule == nullptr) return nullptr;
  const int32_t m = (nodes + 1) / 2;
  // The nodes go straight into the context.
  return hx_build(
      nmat, T, F, D, atm_vol, [nodes](int32_t) { return nodes; },
      [&](double* u, double* w) {
        for (int32_t j = 0; j < nmat; ++j) {
          const double h = 0.5 * heston_u_max(p, T[j], atm_vol ? atm_vol[j] : 0.0);
          double* uj = u + int64_t{j} * nodes;
          double* wj = w + int64_t{j} * nodes;
          for (int32_t i = 0; i < m; ++i) {
            uj[i] = (1.0 - rule[i]) * h;
            uj[nodes - 1 - i] = (1.0 + rule[i]) * h;
            wj[i] = wj[nodes - 1 - i] = rule[m + i] * h;
          }
        }
      },
      nq, mat_idx, K, is_call, price_mkt, weight, once);
}

}  // namespace kr
