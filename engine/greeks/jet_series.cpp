// Products, compositions and the coefficient sequences of the jet engine.
#include "greeks/jet_series.h"

#include <algorithm>
#include <cmath>

#include "greeks/jet_scalar.h"
#include "runtime/tls.h"

namespace kr::jet {
namespace {

// Kept apart from the scratch handed to jet_mul, because jet_compose needs both vectors intact
// across its jet_mul calls.
struct compose_scratch {
  std::vector<double> deviation;
  std::vector<double> accum;
};

compose_scratch& thread_compose_scratch() { return tls_object<compose_scratch>(); }

// Up to 9 coefficients (order 8).
constexpr int kMaxSeq = kJetMaxOrder + 1;

}  // namespace

void jet_mul(const jet_table& t, double* out, const double* a, const double* b, std::vector<double>& scratch) {
  const size_t n = static_cast<size_t>(t.ncoef);
  scratch.resize(n);
  double* s = scratch.data();
  // Each row is one sequential sum in its term order; the rows of a group advance side by side
  // only to hide the latency of the additions, which leaves every row's bits as they are.
  const uint32_t* packed = t.mul_packed.data();
  for (const jet_table::row_group& g : t.mul_groups) {
    const uint32_t* p = packed + g.offset;
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    for (int32_t i = 0; i < g.length; ++i, p += 4) {
      // The low 16 bits index a and the high 16 bits index b: 0x00020001 means a[1] * b[2].
      s0 = s0 + a[p[0] & 0xffff] * b[p[0] >> 16];
      s1 = s1 + a[p[1] & 0xffff] * b[p[1] >> 16];
      s2 = s2 + a[p[2] & 0xffff] * b[p[2] >> 16];
      s3 = s3 + a[p[3] & 0xffff] * b[p[3] >> 16];
    }
    s[g.row[0]] = s0;
    s[g.row[1]] = s1;
    s[g.row[2]] = s2;
    s[g.row[3]] = s3;
  }
  const int32_t* start = t.mul_start.data();
  const int32_t* left = t.mul_left.data();
  const int32_t* right = t.mul_right.data();
  // Rows that did not fill a group of four are summed from the compressed rows, in the same term
  // order.
  for (int32_t k : t.mul_single_rows) {
    double acc = 0.0;
    for (int32_t p = start[k]; p < start[k + 1]; ++p) acc = acc + a[left[p]] * b[right[p]];
    s[k] = acc;
  }
  // out is written only after every product has been read, which is what lets it be a or b.
  for (size_t i = 0; i < n; ++i) out[i] = s[i];
}

void jet_compose(jet& out, const jet& x, const double* c, std::vector<double>& scratch) {
  const jet_table& t = *x.table;
  const size_t n = static_cast<size_t>(t.ncoef);
  compose_scratch& cs = thread_compose_scratch();
  cs.deviation.assign(x.coef.begin(), x.coef.end());
  // Without its constant term the deviation d satisfies d^(order+1) = 0 after truncation, so order
  // + 1 coefficients suffice. Order 2 evaluates (c[2] d + c[1]) d + c[0].
  cs.deviation[0] = 0.0;
  cs.accum.assign(n, 0.0);
  cs.accum[0] = c[t.order];
  for (int j = t.order - 1; j >= 0; --j) {
    jet_mul(t, cs.accum.data(), cs.accum.data(), cs.deviation.data(), scratch);
    cs.accum[0] = cs.accum[0] + c[j];
  }
  // x was copied into the deviation, so out may be x itself.
  for (size_t k = 0; k < n; ++k) out.coef[k] = cs.accum[k];
}

void jet_log(jet& out, const jet& x, std::vector<double>& scratch) {
  const int n = x.table->order;
  const double x0 = x.coef[0];
  double c[kMaxSeq];
  c[0] = det_log(x0);
  if (n >= 1) {
    const double B = 1.0 / x0;
    c[1] = B;
    double Bj = B;
    // The coefficients are (-1)^(j-1) / (j x0^j); x0 = 2 gives 0.5, -0.125 and 1/24 for j = 1 to
    // 3.
    for (int j = 2; j <= n; ++j) {
      Bj = Bj * B;
      c[j] = ((j & 1) ? Bj : -Bj) / static_cast<double>(j);
    }
  }
  jet_compose(out, x, c, scratch);
}

void jet_exp(jet& out, const jet& x, std::vector<double>& scratch) {
  const int n = x.table->order;
  double c[kMaxSeq];
  c[0] = det_exp(exp_clamp(x.coef[0]));
  // Each step divides by j, so c[j] = e^x0 / j!, built on the clamped exponential in c[0].
  for (int j = 1; j <= n; ++j) c[j] = j == 1 ? c[0] : c[j - 1] / static_cast<double>(j);
  jet_compose(out, x, c, scratch);
}

// Gives c[j] = (-1)^j / x0^(j+1); x0 = 2 yields 0.5, -0.25, 0.125.
void reciprocal_sequence(double x0, int n, double* c) {
  c[0] = 1.0 / x0;
  for (int j = 1; j <= n; ++j) c[j] = (-c[j - 1]) * c[0];
}

void sqrt_sequence(double x0, int n, double* c) {
  c[0] = std::sqrt(x0);
  if (n >= 1) c[1] = (c[0] * 0.5) / x0;
  // The ratio of successive binomial coefficients of 1/2 is (1.5 - j) / j. For x0 = 4 the sequence
  // runs 2, 0.25, -0.015625.
  for (int j = 2; j <= n; ++j) c[j] = ((c[j - 1] * (1.5 - j)) / static_cast<double>(j)) / x0;
}

// For j >= 1, c[j] = (-1)^(j-1) He(j-1)(x0) pdf / j!, as derivatives of the density are Hermite
// polynomials times the density.
void normal_sequence(double x0, int n, double* c) {
  static constexpr double kFact[kMaxSeq] = {1, 1, 2, 6, 24, 120, 720, 5040, 40320};
  double pdf;
  c[0] = normal_pdf_cdf(x0, &pdf);
  if (n >= 1) c[1] = pdf;
  double he_prev = 1.0;  // He(m-1)
  double he = x0;        // He(m), m = 1
  for (int j = 2; j <= n; ++j) {
    // He(j-1) is he; its sign is (-1)^(j-1).
    const double s_he = (j & 1) ? he : -he;
    c[j] = (s_he * pdf) / kFact[j];
    const double m = static_cast<double>(j - 1);
    // Recurrence He(m+1) = x He(m) - m He(m-1); the first pass gives x0^2 - 1, used at j = 3.
    const double next = x0 * he - m * he_prev;
    he_prev = he;
    he = next;
  }
}

}  // namespace kr::jet
