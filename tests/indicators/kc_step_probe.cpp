// The shortened division by a double (dd_div_d_short) beside dd_div_d, compiled once per
// build for the test that holds them together. Arrays hold n values, n a multiple of KR_LANES.
#include <cstdint>

#include "indicators/tile.h"

namespace krind::KR_NS {

int kc_probe_lanes() { return KR_LANES; }

// (fast hi, fast lo) = dd_div_d_short(x, d), (full hi, full lo) = dd_div_d(x, d).
void kc_probe_div_whole(const double* x_hi, const double* x_lo, double d, int64_t n, double* const fast[2],
                        double* const full[2]) {
  for (int64_t i = 0; i < n; i += KR_LANES) {
    const DD x{Vd::load(x_hi + i), Vd::load(x_lo + i)};
    const DD f = dd_div_d_short(x, Vd(d)), g = dd_div_d(x, Vd(d));
    f.hi.store(fast[0] + i), f.lo.store(fast[1] + i), g.hi.store(full[0] + i), g.lo.store(full[1] + i);
  }
}

}  // namespace krind::KR_NS
