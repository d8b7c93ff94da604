// Arithmetic of truncated multivariate Taylor series (jets) over a jet_table.
#pragma once

#include <cstddef>
#include <vector>

#include "greeks/jet_table.h"

namespace kr::jet {

// One truncated series: coef[k] is the Taylor coefficient of monomial k of the table.
struct jet {
  const jet_table* table = nullptr;
  std::vector<double> coef;

  jet() = default;
  explicit jet(const jet_table* t) : table(t), coef(static_cast<size_t>(t->ncoef), 0.0) {}
  double* data() { return coef.data(); }
  const double* data() const { return coef.data(); }
  double& operator[](size_t k) { return coef[k]; }
  double operator[](size_t k) const { return coef[k]; }
};

// out = a * b truncated at the table's order, each row summed in the table's term order with
// the products rounded before they are added. out may be a or b; scratch is none of them.
void jet_mul(const jet_table& t, double* out, const double* a, const double* b, std::vector<double>& scratch);

// out = f(x) for f given by its Taylor coefficients c[0..order] at the value of x (Horner with
// truncated products). Uses the calling thread's composition scratch.
void jet_compose(jet& out, const jet& x, const double* c, std::vector<double>& scratch);

// out = ln x (the value of x positive) and out = e^x (the value clamped to [-745.2, 709.78]).
void jet_log(jet& out, const jet& x, std::vector<double>& scratch);
void jet_exp(jet& out, const jet& x, std::vector<double>& scratch);

// Taylor coefficients c[0..n] at x0 of 1/x, sqrt(x) and the standard normal distribution.
void reciprocal_sequence(double x0, int n, double* c);
void sqrt_sequence(double x0, int n, double* c);
void normal_sequence(double x0, int n, double* c);

}  // namespace kr::jet
