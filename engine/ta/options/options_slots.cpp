// IVRANK: the current implied volatility's place in the range of the window (rank) and among the
// values before it (percentile). The update is the one per-bar step of its stream and batch slots.
#include <bit>

#include "ta/include/ta.h"
#include "ta/include/ta_record.h"
#include "ta/include/ta_record_helpers.h"

namespace kr::ta::KR_NS {

namespace {

struct IvrankState {
  TickRing ring;  // the last n + 1 values, stored by their bits
  int32_t n;
  bool init(const TaParams* p, int64_t) noexcept {
    n = ta_param_int(p, 0);
    return tick_ring_init(&ring, n + 1);
  }
  template <class F>
  static void members(IvrankState& a, const IvrankState& b, F&& f) {
    f(a.ring, b.ring);
  }
  double back(int32_t k) const noexcept { return std::bit_cast<double>(ta_ring_back(ring, k)); }
  // A NaN current value has no place: rank and percentile are NaN for that bar.
  void update(const TaBar& b, double* out) noexcept {
    const double v = b.real0;
    ta_ring_push(&ring, std::bit_cast<int64_t>(v));
    out[0] = kNaN;
    out[1] = kNaN;
    if (ring.count < n || v != v) return;
    double hi = v, lo = v;
    for (int32_t k = 1; k < n; ++k) {
      const double u = back(k);
      if (u > hi) hi = u;
      if (u < lo) lo = u;
    }
    if (hi > lo) {
      const DoubleDouble num = dd_mul_d(ddc::two_sum(v, -lo), 100.0);
      const DoubleDouble r = dd_div(num, ddc::two_sum(hi, -lo));
      out[0] = r.hi + r.lo;
    } else {
      out[0] = 0.0;
    }
    if (ring.count <= n) return;
    int64_t below = 0;
    for (int32_t k = 1; k <= n; ++k)
      if (back(k) < v) below = below + 1;
    out[1] = exact_ratio_to_double(static_cast<i128>(100) * below, n);
  }
};

const TaSlotRow kSlots[] = {
    {"IVRANK", TaRecordSlots<IvrankState, 2>::slots(ta_period_lookback<0, -1>)},
};

}  // namespace

KR_TA_REGISTER_SLOTS(kSlots)

}  // namespace kr::ta::KR_NS
