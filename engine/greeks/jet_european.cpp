// The jet evaluation of the European value and the exports of the jet engine.
#include "greeks/jet_european.h"

#include <korvane.h>

#include <algorithm>
#include <memory>

#include "certificates/record.h"
#include "greeks/jet_series.h"
#include "greeks/jet_table.h"
#include "numerics/checked.h"
#include "numerics/fp.h"
#include "runtime/guard.h"
#include "runtime/pool.h"
#include "runtime/status.h"
#include "runtime/tls.h"

namespace kr {
namespace {

// Every jet that one_option works with, sized once for one table so that successive options on a
// thread reuse the memory. Contents carry over from the previous option, so one_option must write
// a jet before reading it.
struct greeks_workspace {
  const jet_table* table;
  jet::jet S, sigma, T, r, q, K;
  jet::jet aux, log_moneyness, sqrt_T, sigma_sqrt_T, drift, numerator, d1, d2, disc_r, disc_q, leg_S, leg_K, value;
  std::vector<double> mul_scratch;

  explicit greeks_workspace(const jet_table* t)
      : table(t), S(t), sigma(t), T(t), r(t), q(t), K(t), aux(t), log_moneyness(t), sqrt_T(t), sigma_sqrt_T(t),
        drift(t), numerator(t), d1(t), d2(t), disc_r(t), disc_q(t), leg_S(t), leg_K(t), value(t) {}
};

// Starts out empty, which is how thread_workspace recognises a thread that has no workspace yet.
struct workspace_holder {
  std::unique_ptr<greeks_workspace> ws;
};

// The calling thread's workspace for table t; a workspace for another table is replaced only
// once the new one is complete.
greeks_workspace& thread_workspace(const jet_table* t) {
  auto* h = &tls_object<workspace_holder>();
  // Comparing addresses is enough: jet_table_get keeps one table per (nvars, order) for the life
  // of the process.
  if (!h->ws || h->ws->table != t) h->ws = std::make_unique<greeks_workspace>(t);
  return *h->ws;
}

// Elementwise helpers over all coefficients.
void add(jet::jet& out, const jet::jet& a, const jet::jet& b) {
  // Entry k of out depends on entry k of the inputs alone, so out may be a or b, as in
  // add(w.drift, w.drift, w.r).
  for (size_t k = 0; k < out.coef.size(); ++k) out.coef[k] = a.coef[k] + b.coef[k];
}
void sub(jet::jet& out, const jet::jet& a, const jet::jet& b) {
  for (size_t k = 0; k < out.coef.size(); ++k) out.coef[k] = a.coef[k] - b.coef[k];
}
void neg(jet::jet& x) {
  for (double& v : x.coef) v = -v;
}
void scale(jet::jet& x, double f) {
  for (double& v : x.coef) v = v * f;
}
void mul(jet::jet& out, const jet::jet& a, const jet::jet& b, std::vector<double>& scratch) {
  jet::jet_mul(*out.table, out.data(), a.data(), b.data(), scratch);
}
// Makes x independent variable v: its value plus a coefficient of 1 at index v + 1. A variable at
// or beyond nvars stays constant; with nvars = 2, T (v = 2) gets a value but no derivative.
void seed(jet::jet& x, double value, int v, const jet_table& t) {
  std::fill(x.coef.begin(), x.coef.end(), 0.0);
  x.coef[0] = value;
  if (v < t.nvars && t.order >= 1) x.coef[static_cast<size_t>(v) + 1] = 1.0;
}
void normal_cdf(jet::jet& out, const jet::jet& z, std::vector<double>& scratch) {
  double c[kJetMaxOrder + 1];
  jet::normal_sequence(z.coef[0], z.table->order, c);
  jet::jet_compose(out, z, c, scratch);
}

void one_option(greeks_workspace& w, double S, double K, double T, double r, double q, double sigma, int32_t kind,
                double* row) {
  const jet_table& t = *w.table;
  const size_t ncoef = static_cast<size_t>(t.ncoef);
  // The comparisons are negated so that a NaN, for which every comparison is false, also ends in
  // the NaN row.
  if (!(S > 0) || !(K > 0) || !(T > 0) || !(sigma > 0) || kind < 0 || kind > 2) {
    std::fill(row, row + ncoef, kNaN);
    return;
  }
  std::vector<double>& ms = w.mul_scratch;
  double c[kJetMaxOrder + 1];
  seed(w.S, S, 0, t);
  seed(w.sigma, sigma, 1, t);
  seed(w.T, T, 2, t);
  seed(w.r, r, 3, t);
  seed(w.q, q, 4, t);
  seed(w.K, K, 5, t);

  // With at most five variables K is constant, so S/K has just a value and a slope 1/K in S (index
  // 1), and one logarithm suffices. S = 110 and K = 100 give 1.1 and 0.01. With six variables K
  // varies too, hence ln S - ln K.
  if (t.nvars <= 5) {
    std::fill(w.aux.coef.begin(), w.aux.coef.end(), 0.0);
    w.aux.coef[0] = S / K;
    if (t.order >= 1) w.aux.coef[1] = 1.0 / K;
    jet::jet_log(w.log_moneyness, w.aux, ms);
  } else {
    jet::jet_log(w.log_moneyness, w.S, ms);
    jet::jet_log(w.aux, w.K, ms);
    sub(w.log_moneyness, w.log_moneyness, w.aux);
  }
  jet::sqrt_sequence(T, t.order, c);
  jet::jet_compose(w.sqrt_T, w.T, c, ms);
  mul(w.sigma_sqrt_T, w.sigma, w.sqrt_T, ms);
  // Builds drift = (sigma^2/2 + r - q) T in place. With sigma = 0.2, r = 0.05, q = 0 and T = 1 its
  // value is 0.07; for S = K that gives d1 = 0.07/0.2 = 0.35 and d2 = 0.15.
  mul(w.drift, w.sigma, w.sigma, ms);
  scale(w.drift, 0.5);
  add(w.drift, w.drift, w.r);
  sub(w.drift, w.drift, w.q);
  mul(w.drift, w.drift, w.T, ms);
  add(w.numerator, w.drift, w.log_moneyness);
  // Jets have no division, so d1 is the numerator times the composition of 1/x with sigma sqrt(T).
  jet::reciprocal_sequence(w.sigma_sqrt_T.coef[0], t.order, c);
  jet::jet_compose(w.aux, w.sigma_sqrt_T, c, ms);
  mul(w.d1, w.numerator, w.aux, ms);
  sub(w.d2, w.d1, w.sigma_sqrt_T);
  // aux is free again here, since d1 has already consumed the reciprocal.
  mul(w.aux, w.r, w.T, ms);
  neg(w.aux);
  jet::jet_exp(w.disc_r, w.aux, ms);
  mul(w.aux, w.q, w.T, ms);
  neg(w.aux);
  jet::jet_exp(w.disc_q, w.aux, ms);

  // The cash-or-nothing call is e^(-rT) N(d2); the S leg is not computed and leg_S keeps stale
  // data.
  if (kind == 2) {
    normal_cdf(w.leg_K, w.d2, ms);
    mul(w.value, w.disc_r, w.leg_K, ms);
  } else {
    // A put needs N(-d1) and N(-d2). The signs flip only after d2 was derived from d1, and the
    // legs are then subtracted in the opposite order.
    if (kind == 1) {
      neg(w.d1);
      neg(w.d2);
    }
    normal_cdf(w.leg_S, w.d1, ms);
    normal_cdf(w.leg_K, w.d2, ms);
    mul(w.leg_S, w.leg_S, w.S, ms);
    mul(w.leg_S, w.leg_S, w.disc_q, ms);
    mul(w.leg_K, w.leg_K, w.disc_r, ms);
    mul(w.leg_K, w.leg_K, w.K, ms);
    if (kind == 0) {
      sub(w.value, w.leg_S, w.leg_K);
    } else {
      sub(w.value, w.leg_K, w.leg_S);
    }
  }
  // A Taylor coefficient times the factorials of its exponents is the partial derivative: the S^2
  // coefficient is half of gamma, so its factor is 2.
  for (size_t k = 0; k < ncoef; ++k) row[k] = canonical(w.value.coef[k] * t.factorial[k]);
}

}  // namespace

int32_t greeks_european(int64_t n, const double* S, const double* K, const double* T, const double* r,
                        const double* q, const double* sigma, const int32_t* kind, int32_t nvars, int32_t order,
                        double* derivatives) {
  if (n < 0 || !S || !K || !T || !r || !q || !sigma || !kind || !derivatives) {
    return set_error(kErrArg, "greeks: NULL argument");
  }
  // Must come before jet_coef_count, which answers -1 outside these ranges, and jet_table_get,
  // which does not check them.
  if (nvars < 1 || nvars > kJetMaxVars || order < 0 || order > kJetMaxOrder) {
    return set_error(kErrArg, "greeks: nvars must be 1..6 and order 0..8");
  }
  const int64_t ncoef = jet_coef_count(nvars, order);
  if (!bytes_fit(n, ncoef * static_cast<int64_t>(sizeof(double)))) return set_error(kErrArg, "greeks: n too large");
  const jet_table* table = jet_table_get(nvars, order);
  // Blocks shrink as rows grow: six variables give 28 coefficients at order 2, 210 at order 4 and
  // 3003 at order 8. For n = 1000 at order 3 there are 32 tasks of 32 options, the last one
  // holding 8.
  const int64_t size = order <= 2 ? 256 : order <= 4 ? 32 : 4;
  const int64_t ntasks = (n + size - 1) / size;
  // Tasks share the read-only table, but each writes its own rows of derivatives and uses its
  // thread's workspace, so the loop takes no lock.
  pool().parallel_for(ntasks, 0, [&](int64_t task) {
    greeks_workspace& w = thread_workspace(table);
    const int64_t end = std::min((task + 1) * size, n);
    for (int64_t i = task * size; i < end; ++i) {
      one_option(w, S[i], K[i], T[i], r[i], q[i], sigma[i], kind[i], derivatives + i * ncoef);
    }
  });
  return 0;
}

}  // namespace kr

extern "C" {

KR_API int64_t kr_greeks_ncoef(int32_t nvars, int32_t order) { return kr::jet_coef_count(nvars, order); }

KR_API kr_status kr_greeks_monomial(int32_t nvars, int32_t order, int64_t k, int32_t* exponents) {
  return kr::guarded("greeks", [&] { return kr::jet_monomial(nvars, order, k, exponents); });
}

KR_API kr_status kr_greeks_european(int64_t n, const double* S, const double* K, const double* T, const double* r,
                                    const double* q, const double* sigma, const int32_t* kind, int32_t nvars,
                                    int32_t order, double* derivatives) {
  return kr::guarded("greeks", [&] {
    const int32_t status = kr::greeks_european(n, S, K, T, r, q, sigma, kind, nvars, order, derivatives);
    // Leaves before clear_error, so the text set by greeks_european survives for the caller.
    if (status != 0) return status;
    if (!kr::cert_recording_on()) {
      kr::clear_error();
      return 0;
    }
    // Recording comes after a successful evaluation, when all n * ncoef results are in place.
    const int64_t ncoef = kr::jet_coef_count(nvars, order);
    kr::cert_record_call("greeks_european", n, kr::cert_option_inputs(n, S, K, T, r, q, sigma, "kind", kind),
                         kr::cert_join({kr::cert_param_int("nvars", nvars), kr::cert_param_int("order", order)}),
                         {{"derivatives", derivatives, nullptr, n * ncoef}}, "cpu");
    kr::clear_error();
    return 0;
  });
}

}  // extern "C"
