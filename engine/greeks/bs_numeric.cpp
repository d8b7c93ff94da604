// The numeric routines of the closed-form Greek kernels applied to arrays, lane block by lane
// block, in one build (tests and benchmarks).
#include "greeks/bs_dd.h"
#include "greeks/bs_kernels.h"

namespace kr::KR_NS {

void bs_numeric(BsFn fn, const double* x, double* y, double* y_lo, int64_t n) {
  using namespace bs;
  for (int64_t first = 0; first < n; first += bs::kLanes) {
    const Block b(n, first);
    const V v = b.load(x);
    V hi, lo = V(0.0);
    switch (fn) {
      case BsFn::exp: hi = bs_exp(v); break;
      case BsFn::log: hi = bs_log(v); break;
      case BsFn::norm_pdf: hi = bs_norm_pdf(v); break;
      case BsFn::norm_cdf: hi = bs_norm_cdf(v, bs_norm_pdf(v)); break;
      case BsFn::norm_pdf_dd: {
        const V p = v * v;
        const DD d = norm_pdf_dd(p, fma(v, v, -p));
        hi = d.hi;
        lo = d.lo;
        break;
      }
    }
    b.store(y, 0, hi);
    if (y_lo) b.store(y_lo, 0, lo);
  }
}

}  // namespace kr::KR_NS
