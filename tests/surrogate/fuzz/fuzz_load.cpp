// libFuzzer target: any bytes through kr_surrogate_load_mem, and every model that loads through
// its queries and one evaluation of each kind, so that a hostile but accepted model is also
// evaluated.
#include <korvane.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "surrogate/surrogate.h"

namespace {

void evaluate(const kr_surrogate* m) {
  int32_t kind = 0, n_in = 0, n_out = 0;
  char hex[65];
  kr_surrogate_info(m, &kind, &n_in, &n_out, hex);
  double v;
  kr_surrogate_error_bound(m, "rmse", &v);
  double gT[12], gk[204];
  kr_surrogate_grid(m, gT, gk);
  // Two items: the domain's centre and its lower corner.
  std::vector<double> x(2 * static_cast<size_t>(n_in));
  for (int32_t k = 0; k < n_in; ++k) {
    x[k] = (m->lo[k] + m->hi[k]) * 0.5;
    x[n_in + k] = m->lo[k];
  }
  if (kind <= 4) {
    std::vector<std::vector<double>> cols(static_cast<size_t>(n_in));
    std::vector<const double*> ptr;
    for (int32_t k = 0; k < n_in; ++k) {
      cols[k] = {x[k], x[n_in + k]};
      ptr.push_back(cols[k].data());
    }
    double price[2], greeks[10];
    kr_surrogate_price(m, 2, ptr.data(), price, greeks);
    kr_surrogate_price(m, 2, ptr.data(), price, nullptr);
  } else if (kind <= 6) {
    std::vector<double> iv(2 * 204), jac(2 * 204 * 5);
    kr_surrogate_vol_grid(m, 2, x.data(), iv.data(), jac.data());
    const double k[3] = {0.0, gk[0], gk[203]}, T[3] = {gT[5], gT[0], gT[11]};
    double out[3], oj[15];
    kr_surrogate_iv(m, x.data(), 3, k, T, out, oj);
  } else {
    double iv[66], jac[330];
    kr_surrogate_curve(m, 2, x.data(), iv, jac);
    const double k[2] = {0.0, -0.1}, T[2] = {x[5], x[n_in + 5]};
    double out[2], oj[10];
    kr_surrogate_iv(m, x.data(), 2, k, T, out, oj);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  kr_surrogate* m = nullptr;
  if (kr_surrogate_load_mem(data, size, &m) == 0) {
    evaluate(m);
    kr_surrogate_free(m);
  }
  return 0;
}
