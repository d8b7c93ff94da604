// Surrogate prices: network correction on top of an analytic base, with Greeks.
#include <cmath>
#include <string>
#include <vector>

#include "certificates/record.h"
#include "numerics/checked.h"
#include "numerics/det.h"
#include "numerics/fp.h"
#include "runtime/guard.h"
#include "runtime/pool.h"
#include "runtime/status.h"
#include "surrogate/base.h"
#include "surrogate/surrogate.h"

namespace kr {
namespace {

// Prices options of the kinds up to 4 in three passes. The first copies the inputs and builds one
// network row per option, the second runs the network on the whole batch, and the third adds the
// scaled network output to an analytic base. The first and third run on the pool in tasks of this
// many options, and each task writes only its own options. The passes are joined by the gathered
// copy, the network input and the network output, so their order is fixed.
constexpr int64_t kPassTask = 4096;

// Both bounds belong to the domain. The test is written as a negation so that a NaN input counts
// as outside.
bool inside(const kr_surrogate* m, const double* x) {
  for (int32_t k = 0; k < m->n_in; ++k)
    if (!(m->lo[k] <= x[k] && x[k] <= m->hi[k])) return false;
  return true;
}

// The network input row of one option: plane 0 the centred features, planes 1.. the seeds.
void gather_row(const kr_surrogate* m, const double* x, int32_t P, double* row) {
  const double* fc = m->fc;
  const double* fhw = m->fhw;
  const int32_t d0 = m->dims[0];
  if (m->kind <= 2) {
    const double T = x[1], t1 = x[5];
    // h counts the dates t1 + 0.25 k, k from 0 to 4, that lie strictly before T, and tau is the
    // time from the last of them to T, or T itself when there is none. With t1 = 0.1 and T = 0.7,
    // the dates 0.1, 0.35 and 0.6 count, so h = 3 and tau = 0.1.
    int h = 0;
    for (int k = 0; k < 5; ++k)
      if (T > t1 + 0.25 * k) ++h;
    const double tau = h > 0 ? T - (t1 + (h - 1) * 0.25) : T;
    const double sT = std::sqrt(T);
    row[0] = (base_log(x[0]) - fc[0]) / fhw[0];
    row[1] = (sT - fc[1]) / fhw[1];
    row[2] = (x[2] - fc[2]) / fhw[2];
    row[3] = (x[3] - fc[3]) / fhw[3];
    row[4] = (x[4] - fc[4]) / fhw[4];
    row[5] = (t1 - fc[5]) / fhw[5];
    row[6] = (static_cast<double>(h) - fc[6]) / fhw[6];
    row[7] = (tau - fc[7]) / fhw[7];
    if (P > 1) {
      // Entries not set here must already be zero. Plane 1 is the slope along x[0], plane 2 along
      // x[2], plane 4 along x[3]. T moves both its root and tau, so plane 3 has two entries, with
      // h held fixed. Plane 5 starts from the second derivative of the logarithm; the kernel adds
      // the square of plane 1 to it, so plane 1 must stay the x[0] slope.
      row[1 * d0 + 0] = (1.0 / x[0]) / fhw[0];
      row[2 * d0 + 2] = 1.0 / fhw[2];
      row[3 * d0 + 1] = (0.5 / sT) / fhw[1];
      row[3 * d0 + 7] = 1.0 / fhw[7];
      row[4 * d0 + 3] = 1.0 / fhw[3];
      row[5 * d0 + 0] = (-1.0 / (x[0] * x[0])) / fhw[0];
    }
  } else {
    row[0] = (base_log(x[0]) - fc[0]) / fhw[0];
    row[1] = (std::sqrt(x[1]) - fc[1]) / fhw[1];
    row[2] = (x[2] - fc[2]) / fhw[2];
    row[3] = (x[3] - fc[3]) / fhw[3];
    row[4] = (x[4] - fc[4]) / fhw[4];
    if (P > 1) {
      row[1 * d0 + 0] = (1.0 / x[0]) / fhw[0];
      row[2 * d0 + 2] = 1.0 / fhw[2];
    }
  }
}

int32_t price_impl(const kr_surrogate* model, int64_t n, const double* const* inputs, double* price,
                   double* greeks) {
  if (model == nullptr || inputs == nullptr || price == nullptr || n < 0)
    return set_error(kErrArg, "NULL argument or n < 0");
  if (model->kind > 4) return set_error(kErrArg, "vol-grid model: use kr_surrogate_vol_grid / kr_surrogate_iv");
  const int32_t n_in = model->n_in;
  for (int32_t k = 0; k < n_in; ++k)
    if (inputs[k] == nullptr) return set_error(kErrArg, "NULL input array");
  const bool dividend = model->kind <= 2;
  const int32_t G = dividend ? 5 : 2;
  // One plane for the value and one for each of the G Greeks.
  const int32_t P = greeks == nullptr ? 1 : (dividend ? 6 : 3);
  const int32_t so = greeks != nullptr && dividend;
  const int32_t d0 = model->dims[0];
  // n_in is never above d0 for these kinds, so this bound also covers the gathered array.
  if (!bytes_fit(n, 8 * static_cast<int64_t>(P) * (d0 > G ? d0 : G)))
    return set_error(kErrArg, "n too large");

  std::vector<double> gathered = work_array(n * n_in);
  std::vector<double> net_in = work_array(n * P * d0);
  std::vector<double> net_out = work_array(n * P);
  Pool& pl = pool();
  const int64_t ntasks = (n + kPassTask - 1) / kPassTask;
  const int32_t limit = pl.nthreads.load(std::memory_order_relaxed);

  pl.parallel_for(ntasks, limit, [&](int64_t t) {
    const int64_t end = (t + 1) * kPassTask < n ? (t + 1) * kPassTask : n;
    double x[8];
    for (int64_t i = t * kPassTask; i < end; ++i) {
      // The copy keeps the caller's values even when x is replaced below, so the last pass still
      // sees which options were outside.
      for (int32_t k = 0; k < n_in; ++k) x[k] = gathered[i * n_in + k] = inputs[k][i];
      if (!inside(model, x))
        for (int32_t k = 0; k < n_in; ++k) x[k] = (model->lo[k] + model->hi[k]) * 0.5;
      gather_row(model, x, P, net_in.data() + i * P * d0);
    }
  });

  run_net(model, n, P, so, net_in.data(), net_out.data());

  pl.parallel_for(ntasks, limit, [&](int64_t t) {
    const int64_t end = (t + 1) * kPassTask < n ? (t + 1) * kPassTask : n;
    for (int64_t i = t * kPassTask; i < end; ++i) {
      const double* x = gathered.data() + i * n_in;
      const double* out = net_out.data() + i * P;
      // Holds the value and then the Greeks in the order of the network's planes, so base[k + 1]
      // pairs with out[k + 1].
      double base[6];
      if (dividend)
        base_dividend(model->kind == 2, x, base);
      else
        base_asian(model->kind == 3, x, base);
      const bool in = inside(model, x);
      const double ys = model->ys;
      // A value the network takes beyond the double range is no answer: NaN, as outside the domain.
      price[i] = in ? finite_or_nan(ys * out[0] + base[0]) : kNaN;
      if (greeks != nullptr)
        for (int32_t k = 0; k < G; ++k) greeks[i * G + k] = in ? finite_or_nan(ys * out[k + 1] + base[k + 1]) : kNaN;
    }
  });

  std::vector<CertArray> ins = {{"m", inputs[0], nullptr, n}, {"T", inputs[1], nullptr, n},
                                {"sigma", inputs[2], nullptr, n}, {"r", inputs[3], nullptr, n}};
  if (dividend) {
    ins.push_back({"d", inputs[4], nullptr, n});
    ins.push_back({"t1", inputs[5], nullptr, n});
  } else {
    ins.push_back({"q", inputs[4], nullptr, n});
  }
  std::vector<CertArray> outs = {{"price", price, nullptr, n}};
  if (greeks != nullptr) outs.push_back({"greeks", greeks, nullptr, G * n});
  cert_record_call("surrogate_price", n, ins,
                   "\"weights_sha256\":\"" + std::string(model->weights_sha256) + "\"," +
                       cert_join({cert_param_int("kind", model->kind), cert_param_int("greeks", greeks != nullptr)}),
                   outs, "cpu");
  return 0;
}

}  // namespace
}  // namespace kr

extern "C" KR_API kr_status kr_surrogate_price(const kr_surrogate* model, int64_t n, const double* const* inputs,
                                               double* price, double* greeks) {
  return kr::guarded("kr_surrogate_price", [&] { return kr::price_impl(model, n, inputs, price, greeks); });
}
