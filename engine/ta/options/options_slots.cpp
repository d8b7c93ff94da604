// IVRANK: the current implied volatility's place in the range of the window (rank) and among the
// values before it (percentile). The update is the one per-bar step of its stream and batch slots.
#include <bit>

#include "ta/include/ta.h"
#include "ta/include/ta_entry.h"

namespace kr::ta::KR_NS {

namespace {

// A ring of the last n + 1 doubles.
struct IvrankState {
  TickBuffer ring;  // doubles stored by their bits
  int32_t capacity;
  int32_t head;
  int64_t count;
  int32_t n;
  bool init(const TaParams* p, int64_t) noexcept {
    n = ta_param_int(p, 0);
    capacity = n + 1;
    return tick_buffer_reset(&ring, capacity);
  }
  void release() noexcept { tick_buffer_free(&ring); }
  bool assign(const IvrankState& s) noexcept {
    capacity = s.capacity;
    head = s.head;
    count = s.count;
    n = s.n;
    return tick_buffer_assign(&ring, &s.ring);
  }
  // The value k pushes back (0 = newest).
  double back(int32_t k) const noexcept {
    int32_t i = head - 1 - k;
    if (i < 0) i += capacity;
    return std::bit_cast<double>(ring.data[i]);
  }
  // A NaN current value has no place: rank and percentile are NaN for that bar.
  void update(const TaBar* b, double* out) noexcept {
    const double v = b->real0;
    ring.data[head] = std::bit_cast<int64_t>(v);
    head = head + 1 == capacity ? 0 : head + 1;
    count = count + 1;
    out[0] = kNaN;
    out[1] = kNaN;
    if (count < n || v != v) return;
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
    if (count <= n) return;
    int64_t below = 0;
    for (int32_t k = 1; k <= n; ++k)
      if (back(k) < v) below = below + 1;
    out[1] = exact_ratio_to_double(static_cast<i128>(100) * below, n);
  }
};

const TaSlotRow kSlots[] = {
    {"IVRANK", TaEntry<IvrankState, ta_period_lookback<0, -1>, 2>::slots()},
};

}  // namespace

KR_TA_REGISTER_SLOTS(kSlots)

}  // namespace kr::ta::KR_NS
