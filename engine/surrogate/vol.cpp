// Volatility surrogates: fixed grids (kinds 5, 6), curves (kind 7) and implied volatilities
// interpolated from them.
#include <bit>
#include <cmath>
#include <string>
#include <unordered_map>
#include <vector>

#include "certificates/record.h"
#include "numerics/checked.h"
#include "numerics/fp.h"
#include "runtime/guard.h"
#include "runtime/status.h"
#include "surrogate/base.h"
#include "surrogate/surrogate.h"

namespace kr {
namespace {

// Day counts of the kind-5 base's maturity rows.
constexpr double kDays[12] = {7, 14, 30, 61, 91, 137, 182, 273, 365, 456, 547, 730};

// Tests the first n entries against the closed bounds; a NaN entry fails its comparison and so
// counts as outside.
bool inside(const kr_surrogate* m, const double* x, int32_t n) {
  for (int32_t k = 0; k < n; ++k)
    if (!(m->lo[k] <= x[k] && x[k] <= m->hi[k])) return false;
  return true;
}

// Mean expected variance over [0, T] of a variance starting at p0 reverting to p2 at speed p1:
// f and its derivatives along p0, p1, p2.
void reverting_base(double p0, double p1, double p2, double T, double p1T, double out[4]) {
  const double U = p1T;
  double e, l;
  // Near this point exp(-U) drops below the smallest double, so it is taken as exactly 0.
  if (U > 745.0) {
    e = 0.0;
    l = 1.0;
  } else {
    e = base_exp(-U);
    l = 1.0 - e;
  }
  // l / U weighs the start p0 against the level p2, and the division needs U to be nonzero. With
  // p0 = 0.04, p2 = 0.09 and U = 1 the weight is 0.632, the mean variance 0.0584 and f about
  // 0.242.
  const double f = std::sqrt((l / U) * (p0 - p2) + p2);
  out[0] = f;
  out[1] = (l / U) * (0.5 / f);
  // Chain rule along p1: the slope of l / U in U, times T because U = p1 T, times p0 - p2, times
  // the root's slope 0.5 / f.
  out[2] = ((((e * U - l) / (U * U)) * T) * (p0 - p2)) * (0.5 / f);
  out[3] = (0.5 / f) * (1.0 - l / U);
}

// Network input row (plane 0 and one tangent per transformed parameter) and the chain divisors.
void transform(int32_t kind, const kr_surrogate* m, const double* x, int32_t npar, double* row, double* div) {
  const int32_t d0 = m->dims[0];
  double u[6];
  // Each div entry is the slope of the raw parameter along its transformed value. The network's
  // tangents are taken along the transformed values, so the callers divide by div to get slopes
  // along the raw ones.
  if (kind == 6) {
    u[0] = x[0];
    u[1] = x[1];
    u[2] = x[2];
    u[3] = std::sqrt(x[3]);
    div[0] = div[1] = div[2] = 1.0;
    div[3] = 2.0 * std::sqrt(x[3]);
  } else {
    u[0] = std::sqrt(x[0]);
    u[1] = base_log(x[1]);
    u[2] = std::sqrt(x[2]);
    u[3] = x[3];
    u[4] = x[4];
    // For x[0] = 0.04 the transformed value is 0.2 and the divisor 0.4, so a network slope of 1
    // becomes 2.5 along x[0]. For the logarithm in u[1] the divisor is x[1] itself.
    div[0] = 2.0 * std::sqrt(x[0]);
    div[1] = x[1];
    div[2] = 2.0 * std::sqrt(x[2]);
    div[3] = div[4] = 1.0;
    // The sixth input is the maturity. It gets no divisor, because kind 7 has only five parameters
    // to differentiate along.
    if (kind == 7) u[5] = base_log(x[5]);
  }
  for (int32_t j = 0; j < d0; ++j) row[j] = (u[j] - m->fc[j]) / m->fhw[j];
  // Plane p + 1 moves feature p alone. Its other entries are not written, so the row has to arrive
  // zero-filled.
  for (int32_t p = 0; p < npar; ++p) row[(p + 1) * d0 + p] = 1.0 / m->fhw[p];
}

std::string sha_kind_params(const kr_surrogate* m) {
  return "\"weights_sha256\":\"" + std::string(m->weights_sha256) + "\"," + cert_param_int("kind", m->kind);
}

}  // namespace

void curve_nodes(double T, double nodes[33]) {
  // The range widens with the root of T until it meets the fixed limits. At T = 0.04, t is 0.2 and
  // the nodes run from -0.3 to 0.16 in steps of 0.46 / 32; from t = 0.375 upward both limits hold
  // and the range stays -0.5 to 0.3.
  const double t = std::sqrt(T);
  const double kmin = std::fmax(-0.5, -1.5 * t);
  const double kmax = std::fmin(0.3, 0.8 * t);
  const double w = kmax - kmin;
  for (int j = 0; j < 32; ++j) nodes[j] = w * (j / 32.0) + kmin;
  nodes[32] = kmin + w;
}

void eval_vol_grid(const kr_surrogate* model, int64_t nsets, const double* params, double* iv, double* jac) {
  if (nsets <= 0) return;
  const int32_t npar = model->n_par, kind = model->kind, P = npar + 1;
  // npar serves as the input width too: parse_surrogate accepts kinds 5 and 6 only when the first
  // layer is as wide as the parameter vector, 5 and 4.
  std::vector<double> in = work_array(nsets * P * npar);
  std::vector<double> out = work_array(nsets * P * kGridPoints);
  std::vector<double> div = work_array(nsets * npar);
  // Sets outside the domain go through the network as well, which keeps row s tied to set s. Rows
  // do not mix in the kernel, so a NaN stays in its own set, and the loop below overwrites these
  // results.
  for (int64_t s = 0; s < nsets; ++s)
    transform(kind, model, params + s * npar, npar, in.data() + s * P * npar, div.data() + s * npar);
  run_net(model, nsets, P, 0, in.data(), out.data());
  const double ys = model->ys;
  for (int64_t s = 0; s < nsets; ++s) {
    const double* x = params + s * npar;
    const double* o = out.data() + s * P * kGridPoints;
    double* ivs = iv + s * kGridPoints;
    double* js = jac ? jac + s * kGridPoints * npar : nullptr;
    if (!inside(model, x, npar)) {
      for (int g = 0; g < kGridPoints; ++g) ivs[g] = kNaN;
      if (js)
        for (int64_t q = 0; q < static_cast<int64_t>(kGridPoints) * npar; ++q) js[q] = kNaN;
      continue;
    }
    // The base depends on the maturity row but not on the strike, so it is formed once for each
    // row of 17 values.
    for (int i = 0; i < kGridRows; ++i) {
      double f, dbase[5] = {0, 0, 0, 0, 0};
      if (kind == 5) {
        // The base takes its maturities from the day table, not from the model's own grid_T.
        const double Ti = kDays[i] / 365.0;
        double b[4];
        reverting_base(x[0], x[1], x[2], Ti, x[1] * Ti, b);
        f = b[0];
        dbase[0] = b[1];
        dbase[1] = b[2];
        dbase[2] = b[3];
      } else {
        // Kind 6 has the same base in every row, the root of x[3], so only that parameter has a
        // base slope.
        f = std::sqrt(x[3]);
        dbase[3] = 0.5 / f;
      }
      for (int c = 0; c < kGridCols; ++c) {
        const int g = i * kGridCols + c;
        // A value the network takes beyond the double range is no answer: NaN, as outside the domain.
        ivs[g] = finite_or_nan(ys * o[g] + f);
        if (js)
          for (int32_t p = 0; p < npar; ++p)
            js[g * npar + p] = finite_or_nan((o[(p + 1) * kGridPoints + g] * ys) / div[s * npar + p] + dbase[p]);
      }
    }
  }
}

void eval_curve(const kr_surrogate* model, int64_t n, const double* x, double* iv, double* jac) {
  if (n <= 0) return;
  constexpr int32_t P = 6, np = 5;
  std::vector<double> in = work_array(n * P * 6);
  std::vector<double> out = work_array(n * P * kCurvePoints);
  std::vector<double> div = work_array(n * np);
  for (int64_t i = 0; i < n; ++i) {
    double xi[6];
    const bool in_domain = inside(model, x + i * 6, 6);
    // An item outside the domain is replaced by the domain's middle before the logarithms and
    // roots. The loop after the network tests the caller's x again, so such an item is answered
    // with NaN and not with the middle's curve.
    for (int k = 0; k < 6; ++k) xi[k] = in_domain ? x[i * 6 + k] : (model->lo[k] + model->hi[k]) * 0.5;
    transform(7, model, xi, np, in.data() + i * P * 6, div.data() + i * np);
  }
  run_net(model, n, P, 0, in.data(), out.data());
  const double ys = model->ys;
  for (int64_t i = 0; i < n; ++i) {
    const double* xi = x + i * 6;
    double* ivi = iv + i * kCurvePoints;
    double* ji = jac ? jac + i * kCurvePoints * np : nullptr;
    if (!inside(model, xi, 6)) {
      for (int j = 0; j < kCurvePoints; ++j) ivi[j] = kNaN;
      if (ji)
        for (int q = 0; q < kCurvePoints * np; ++q) ji[q] = kNaN;
      continue;
    }
    const double* o = out.data() + i * P * kCurvePoints;
    double b[4];
    reverting_base(xi[0], xi[1], xi[2], xi[5], xi[5] * xi[1], b);
    // The base does not contain x[3] or x[4], so their slopes come from the network alone.
    const double dbase[5] = {b[1], b[2], b[3], 0.0, 0.0};
    for (int j = 0; j < kCurvePoints; ++j) {
      ivi[j] = finite_or_nan(ys * o[j] + b[0]);
      if (ji)
        for (int p = 0; p < np; ++p)
          ji[j * np + p] = finite_or_nan((o[(p + 1) * kCurvePoints + j] * ys) / div[i * np + p] + dbase[p]);
    }
  }
}

namespace {

void nan_point(double* iv, double* jac, int64_t i, int32_t npar) {
  iv[i] = kNaN;
  if (jac)
    for (int32_t p = 0; p < npar; ++p) jac[i * npar + p] = kNaN;
}

// Spline reading of one row of values (and their derivatives) at k.
void read_row(const double* nodes, int32_t count, double k, const double* vals, const double* jvals, int32_t npar,
              double* w, double* s, double* js) {
  // The spline is linear in the values it passes through, so one set of weights serves both the
  // values and their derivatives along each parameter.
  surrogate_interp(nodes, count, w, k);
  double acc = 0.0;
  for (int32_t j = 0; j < count; ++j) acc = acc + vals[j] * w[j];
  *s = acc;
  if (js)
    for (int32_t p = 0; p < npar; ++p) {
      double a = 0.0;
      for (int32_t j = 0; j < count; ++j) a = a + jvals[j * npar + p] * w[j];
      js[p] = a;
    }
}

void iv_curve(const kr_surrogate* model, const double* params, int64_t n, const double* k, const double* T,
              double* iv, double* jac) {
  // Distinct maturities in order of first appearance (+0 and -0 are equal; every NaN is new).
  std::unordered_map<uint64_t, int64_t> seen;
  // which[i] is the index in mats of point i's maturity, so each distinct maturity costs one
  // curve. T = {0.5, 1, 0.5} gives mats = {0.5, 1} and which = {0, 1, 0}.
  std::vector<int64_t> which(static_cast<size_t>(n));
  std::vector<double> mats;
  for (int64_t i = 0; i < n; ++i) {
    const double t = T[i];
    if (t != t) {
      which[i] = static_cast<int64_t>(mats.size());
      mats.push_back(t);
      continue;
    }
    const uint64_t key = std::bit_cast<uint64_t>(t == 0.0 ? 0.0 : t);
    auto [it, fresh] = seen.emplace(key, static_cast<int64_t>(mats.size()));
    if (fresh) mats.push_back(t);
    which[i] = it->second;
  }
  const int64_t nm = static_cast<int64_t>(mats.size());
  std::vector<double> items = work_array(nm * 6);
  for (int64_t q = 0; q < nm; ++q) {
    // All items share the caller's one parameter vector and differ only in the maturity, the sixth
    // entry.
    for (int p = 0; p < 5; ++p) items[q * 6 + p] = params[p];
    items[q * 6 + 5] = mats[q];
  }
  std::vector<double> curves = work_array(nm * kCurvePoints);
  std::vector<double> cjac = work_array(nm * kCurvePoints * 5);
  eval_curve(model, nm, items.data(), curves.data(), cjac.data());
  double nodes[33], w[33];
  for (int64_t i = 0; i < n; ++i) {
    const int64_t q = which[i];
    const double* cv = curves.data() + q * kCurvePoints;
    curve_nodes(mats[q], nodes);
    // A curve outside the domain is NaN throughout, so its first value is enough to tell. The
    // 1e-12 admits a k that rounding has pushed just past an end node, and the negation sends a
    // NaN k to the same branch.
    if (!(cv[0] == cv[0] && nodes[0] - 1e-12 <= k[i] && k[i] <= nodes[32] + 1e-12)) {
      nan_point(iv, jac, i, 5);
      continue;
    }
    double s, js[5];
    read_row(nodes, kCurvePoints, k[i], cv, cjac.data() + q * kCurvePoints * 5, 5, w, &s, jac ? js : nullptr);
    iv[i] = finite_or_nan(s);
    if (jac)
      for (int p = 0; p < 5; ++p) jac[i * 5 + p] = finite_or_nan(js[p]);
  }
}

// Evaluates the grid once for the single parameter vector, then answers each point by a spline
// along k in the maturity rows on either side of T and a straight line in total variance,
// volatility squared times maturity, between them.
void iv_grid(const kr_surrogate* model, const double* params, int64_t n, const double* k, const double* T,
             double* iv, double* jac) {
  const int32_t npar = model->n_par;
  std::vector<double> grid = work_array(kGridPoints);
  std::vector<double> gjac = work_array(static_cast<int64_t>(kGridPoints) * npar);
  eval_vol_grid(model, 1, params, grid.data(), gjac.data());
  // The domain, not one grid value, decides whether points are answered: a row the network
  // could not evaluate (NaN) leaves only the points read from it NaN.
  const bool in_domain = inside(model, params, npar);
  const double* gT = model->grid_T.data();
  const double* gk = model->grid_k.data();
  double w[17], ja[5], jb[5];
  for (int64_t i = 0; i < n; ++i) {
    const double v = T[i];
    int a = 0;
    // a becomes the last row at or before v, but at most 10, so that row a + 1 exists. A NaN v
    // leaves it at 0 and is turned away by the domain test below.
    for (int b = 1; b <= 10 && v >= gT[b]; ++b) a = b;
    const int r = v >= gT[11] ? 11 : a;
    // The accepted strikes are those of row r, the row at or before v.
    double kmin = gk[r * 17], kmax = gk[r * 17];
    for (int j = 1; j < 17; ++j) {
      kmin = std::fmin(kmin, gk[r * 17 + j]);
      kmax = std::fmax(kmax, gk[r * 17 + j]);
    }
    if (!(in_domain && gT[0] <= v && v <= gT[11] && kmin - 1e-12 <= k[i] && k[i] <= kmax + 1e-12)) {
      nan_point(iv, jac, i, npar);
      continue;
    }
    double sa, sb;
    read_row(gk + r * 17, 17, k[i], grid.data() + r * 17, gjac.data() + r * 17 * npar, npar, w, &sa,
             jac ? ja : nullptr);
    // The last maturity has no later row to blend with, so its spline reading is the answer. For
    // smaller v, r equals a and sa belongs to row a.
    if (v == gT[11]) {
      iv[i] = finite_or_nan(sa);
      if (jac)
        for (int32_t p = 0; p < npar; ++p) jac[i * npar + p] = finite_or_nan(ja[p]);
      continue;
    }
    read_row(gk + (a + 1) * 17, 17, k[i], grid.data() + (a + 1) * 17, gjac.data() + (a + 1) * 17 * npar, npar, w,
             &sb, jac ? jb : nullptr);
    const double Ta = gT[a], Tb = gT[a + 1];
    // With Ta = 0.5, Tb = 1 and v = 0.6, lam is 0.2. Readings sa = 0.2 and sb = 0.3 then give a
    // total variance of 0.016 + 0.018 = 0.034, and a volatility of sqrt(0.034 / 0.6), about 0.238.
    const double lam = (v - Ta) / (Tb - Ta);
    const double var = ((sa * sa) * Ta) * (1.0 - lam) + ((sb * sb) * Tb) * lam;
    // A variance that is not positive has no volatility: NaN, not 0 with an infinite slope; nor
    // has one beyond the double range (its slopes would divide by infinity).
    const double vol = std::sqrt(var / v);
    // Both tests are negated so that a NaN reading from either row also ends here.
    if (!(var > 0.0) || !(vol < HUGE_VAL)) {
      nan_point(iv, jac, i, npar);
      continue;
    }
    iv[i] = vol;
    if (jac) {
      // ca and cb are the slopes of var along sa and sb. Since vol is the root of var / v,
      // dividing the slope of var by 2 v vol gives that of vol. In the example above ca = 0.16, cb
      // = 0.12 and the divisor is about 0.286.
      const double ca = ((sa * 2.0) * Ta) * (1.0 - lam);
      const double cb = ((sb + sb) * Tb) * lam;
      for (int32_t p = 0; p < npar; ++p)
        jac[i * npar + p] = finite_or_nan((ca * ja[p] + cb * jb[p]) / (v * (vol * 2.0)));
    }
  }
}

}  // namespace
}  // namespace kr

using kr::kErrArg;
using kr::set_error;

extern "C" {

KR_API kr_status kr_surrogate_vol_grid(const kr_surrogate* model, int64_t nsets, const double* params, double* iv,
                                       double* jac) {
  return kr::guarded("kr_surrogate_vol_grid", [&]() -> int32_t {
    if (model == nullptr || params == nullptr || iv == nullptr || nsets < 0)
      return set_error(kErrArg, "NULL argument or nsets < 0");
    if (model->kind <= 4 || model->kind == 7)
      return set_error(kErrArg, "not a fixed-grid model (kind 7: kr_surrogate_curve)");
    const int32_t npar = model->n_par;
    // Checked before the work arrays are sized. The largest of them holds npar + 1 planes of 204
    // values per set, which this bound covers with a further factor of npar + 1.
    if (!kr::bytes_fit(nsets, 8 * static_cast<int64_t>(kr::kGridPoints) * (npar + 1) * (npar + 1)))
      return set_error(kErrArg, "nsets too large");
    kr::eval_vol_grid(model, nsets, params, iv, jac);
    std::vector<kr::CertArray> outs = {{"iv", iv, nullptr, kr::kGridPoints * nsets}};
    if (jac) outs.push_back({"jac", jac, nullptr, nsets * npar * kr::kGridPoints});
    // Recorded after the evaluation, so iv and jac hold their final values; a call with no sets is
    // recorded too.
    kr::cert_record_call("surrogate_vol_grid", nsets, {{"params", params, nullptr, nsets * npar}},
                         kr::sha_kind_params(model), outs, "cpu");
    return 0;
  });
}

KR_API kr_status kr_surrogate_curve(const kr_surrogate* model, int64_t n, const double* x, double* iv, double* jac) {
  return kr::guarded("kr_surrogate_curve", [&]() -> int32_t {
    if (model == nullptr || x == nullptr || iv == nullptr || n < 0) return set_error(kErrArg, "NULL argument or n < 0");
    if (model->kind != 7) return set_error(kErrArg, "not a curve model (kind 7)");
    if (!kr::bytes_fit(n, 8 * 6 * 6 * kr::kCurvePoints)) return set_error(kErrArg, "n too large");
    kr::eval_curve(model, n, x, iv, jac);
    std::vector<kr::CertArray> outs = {{"iv", iv, nullptr, kr::kCurvePoints * n}};
    // 165 is 33 curve points times 5 parameters; the maturity has no column.
    if (jac) outs.push_back({"jac", jac, nullptr, 165 * n});
    kr::cert_record_call("surrogate_curve", n, {{"x", x, nullptr, 6 * n}}, kr::sha_kind_params(model), outs, "cpu");
    return 0;
  });
}

KR_API kr_status kr_surrogate_iv(const kr_surrogate* model, const double* params, int64_t n, const double* k,
                                 const double* T, double* iv, double* jac) {
  return kr::guarded("kr_surrogate_iv", [&]() -> int32_t {
    if (model == nullptr || params == nullptr || k == nullptr || T == nullptr || iv == nullptr || n < 0)
      return set_error(kErrArg, "NULL argument or n < 0");
    if (model->kind < 5) return set_error(kErrArg, "not a vol-grid model");
    const int32_t npar = model->n_par;
    // Kind 7 may need one curve of 6 planes per point.
    if (!kr::bytes_fit(n, 8 * 6 * 6 * kr::kCurvePoints)) return set_error(kErrArg, "n too large");
    // With no points nothing is evaluated, but the call is still recorded below.
    if (n > 0) {
      if (model->kind == 7)
        kr::iv_curve(model, params, n, k, T, iv, jac);
      else
        kr::iv_grid(model, params, n, k, T, iv, jac);
    }
    std::vector<kr::CertArray> outs = {{"iv", iv, nullptr, n}};
    if (jac) outs.push_back({"jac", jac, nullptr, n * npar});
    kr::cert_record_call("surrogate_iv", n,
                         {{"params", params, nullptr, npar}, {"k", k, nullptr, n}, {"T", T, nullptr, n}},
                         kr::sha_kind_params(model), outs, "cpu");
    return 0;
  });
}

}  // extern "C"
