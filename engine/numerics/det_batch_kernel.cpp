/*
 * Applies one function to an array a vector at a time, with partial loads and stores covering the
 * tail.
 */
#include "numerics/det_batch.h"
#include "numerics/det_lanes.h"

namespace kr::KR_NS {

void det_batch(DetFn f, const double* x, double* y, int64_t n) {
  for (int64_t i = 0; i < n; i += kLanes) {
    const int m = n - i < kLanes ? static_cast<int>(n - i) : kLanes;
    // With 8 lanes and n = 11, m is 8, then 3; the filler 1.0 suits even det_log_pricing, which
    // takes positive normals only.
    const Vd v = Vd::load_partial(x + i, m, 1.0);
    Vd r;
    switch (f) {
      case DetFn::exp: r = det_exp(v); break;
      case DetFn::exp_poly: r = det_exp_poly(v); break;
      case DetFn::log: r = det_log(v); break;
      case DetFn::log_pricing: r = det_log_pricing(v); break;
      case DetFn::log_poly: r = det_log_poly(v); break;
      case DetFn::norm_pdf: r = det_norm_pdf(v); break;
      case DetFn::norm_cdf: r = det_norm_cdf(v); break;
    }
    r.store_partial(y + i, m);
  }
}

}  // namespace kr::KR_NS
