// IVRANK: the current implied volatility's place in the range of the window (rank) and among the
// values before it (percentile). The update is the one per-bar step of its stream and batch slots.
#include <bit>

#include "ta/include/ta.h"
#include "ta/include/ta_record.h"
#include "ta/include/ta_record_helpers.h"

namespace kr::ta::KR_NS {

namespace {

// Widens [*lo, *hi] over m values stored by their bits; NaNs are passed over. Four running
// pairs, so the visiting order differs from a single scan: the extremes' values are the same,
// only which of +0 and -0 is kept may differ, and that never shows in a rank: a zero high
// has a negative low (hi - lo is -lo either way), a zero low with a nonzero current value
// gives v - lo = v either way, and with a zero current value no zero is below it, so the low
// stays the current value itself.
KR_DD_INLINE void span_range(const int64_t* bits, int32_t m, double* hi, double* lo) {
  double h[4] = {*hi, *hi, *hi, *hi}, l[4] = {*lo, *lo, *lo, *lo};
  int32_t i = 0;
  for (; i + 4 <= m; i += 4)
    for (int32_t j = 0; j < 4; ++j) {
      const double u = std::bit_cast<double>(bits[i + j]);
      h[j] = u > h[j] ? u : h[j];
      l[j] = u < l[j] ? u : l[j];
    }
  for (; i < m; ++i) {
    const double u = std::bit_cast<double>(bits[i]);
    h[0] = u > h[0] ? u : h[0];
    l[0] = u < l[0] ? u : l[0];
  }
  for (int32_t j = 0; j < 4; ++j) {
    if (h[j] > *hi) *hi = h[j];
    if (l[j] < *lo) *lo = l[j];
  }
}

// How many of m values stored by their bits lie below v.
KR_DD_INLINE int64_t span_below(const int64_t* bits, int32_t m, double v) {
  int64_t below = 0;
  for (int32_t i = 0; i < m; ++i) below += std::bit_cast<double>(bits[i]) < v ? 1 : 0;
  return below;
}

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
  // A NaN current value has no place: rank and percentile are NaN for that bar.
  void update(const TaBar& b, double* out) noexcept {
    const double v = b.real0;
    ta_ring_push(&ring, std::bit_cast<int64_t>(v));
    out[0] = kNaN;
    out[1] = kNaN;
    if (ring.count < n || v != v) return;
    // The ring's slots in storage order: the current value at cur, back(n) (once written) next
    // after it. Neither extremes nor counts depend on the order the values are visited: a
    // zero extreme's sign never reaches a rank (see span_range), so the spans run contiguously.
    const int64_t* d = ring.slots.data;
    const int32_t cap = ring.capacity, cur = ring.head == 0 ? cap - 1 : ring.head - 1;
    double hi = v, lo = v;
    const int32_t first = cur + 2 >= cap ? cur + 2 - cap : cur + 2;  // back(n - 1)
    const int32_t run = first + (n - 1) <= cap ? n - 1 : cap - first;
    span_range(d + first, run, &hi, &lo);
    span_range(d, n - 1 - run, &hi, &lo);
    if (hi > lo) {
      const DoubleDouble num = dd_mul_d(ddc::two_sum(v, -lo), 100.0);
      const DoubleDouble r = dd_div(num, ddc::two_sum(hi, -lo));
      out[0] = r.hi + r.lo;
    } else {
      out[0] = 0.0;
    }
    if (ring.count <= n) return;
    const int64_t below = span_below(d, cur, v) + span_below(d + cur + 1, cap - cur - 1, v);
    out[1] = exact_ratio_to_double(static_cast<i128>(100) * below, n);
  }
};

const TaSlotRow kSlots[] = {
    {"IVRANK", TaRecordSlots<IvrankState, 2>::slots(ta_period_lookback<0, -1>)},
};

}  // namespace

KR_TA_REGISTER_SLOTS(kSlots)

}  // namespace kr::ta::KR_NS
