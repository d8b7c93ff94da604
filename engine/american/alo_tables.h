// ALO schemes: the constant rows of settings and the node tables built once per process.
#pragma once

#include <cstdint>
#include <vector>

namespace kr {

// One scheme's settings.
struct alo_scheme_row {
  int32_t n;                  // Chebyshev degree: nodes 0..n
  int32_t l;                  // Gauss-Legendre points of the fixed-point integrals
  int32_t p;                  // Gauss-Legendre points of the premium integral (before the split)
  int32_t max_sweeps;         // stage 1 limit
  int32_t max_newton;         // stage 2 limit
  int32_t jn_sweeps;          // leading sweeps/passes with the per-node Jacobi-Newton step
  int32_t distribution_form;  // 0 density form, nonzero distribution form
  int32_t guess_log_form;     // 0: first guess stored as ln(B/X)^2, else -ln(B/X)
  int32_t guess_order;        // steps of alo_first_guess; below 1 the guess X exp(-sigma sqrt(tau))
  double tol;                 // stage-2 tolerance (stage 1 too when tol_sweep <= 0)
  int32_t check_all;
  int32_t min_newton;
  double tol_all;
  int32_t full_jacobian;
  double tol_sweep;           // stage-1 tolerance when positive
};

// The seven rows, indexed by scheme.
extern const alo_scheme_row alo_scheme_params[7];

// The node tables of one scheme (views into the level that built them).
struct alo_scheme_tables {
  int32_t n;
  int32_t l;
  int32_t P;         // premium points: p + p/2
  int32_t log_form;  // always 0: node values are ln(B/X)^2
  const double* tau_frac;   // n + 1: tau_j / T
  const double* sqrt_frac;  // n + 1: sqrt(tau_j / T)
  const double* gap2;       // l
  const double* gap;        // l
  const double* qweight;    // l
  const double* qinterp;    // n*l rows of n + 1: row (i-1)*l + k
  const double* pm_frac;    // P
  const double* pm_sqrt;    // P
  const double* pm_weight;  // P
  const double* pm_interp;  // P rows of n + 1
};

struct alo_tables {
  alo_scheme_tables scheme[7];
  // Schemes 0, 2, 6: n + 1 rows of 9 barycentric weights of the 8-degree nodes; others null.
  const double* coarse_interp[7];
};

// One level of nodes, owning its arrays.
struct alo_level {
  int32_t n = 0, l = 0, p = 0, flags = 0;
  std::vector<double> x, tau_frac, sqrt_frac, gap2, gap, qweight, qinterp, pm_frac, pm_sqrt, pm_weight, pm_interp;
  alo_scheme_tables view{};
};

// The process-wide tables, built on the first call (thread-safe) and never freed.
const alo_tables* alo_node_tables();

// Fills a level (flags: 1 map the fixed-point points, 2 map the premium points, 4 split the
// premium range).
void alo_level_build(alo_level& level, int32_t n, int32_t l, int32_t p, int32_t flags);

// Gauss-Legendre nodes (ascending) and weights of order count on [-1, 1].
void gauss_legendre(int32_t count, std::vector<double>& nodes, std::vector<double>& weights);

// cos(a pi / 2) for a >= 0 quarter turns, by the table builder's own series.
double alo_cos_quarter(double a);

// Barycentric weights (n + 1) of the Chebyshev-Lobatto nodes x[0..n] at z.
void alo_barycentric(const double* x, int32_t n, double z, double* w);

}  // namespace kr
