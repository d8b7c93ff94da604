// IVRANK: the current implied volatility's place in the range of the window (rank) and among the
// values before it (percentile). The update is the one per-bar step of its stream and batch slots.
#include <algorithm>
#include <bit>
#include <cstdlib>

#include "indicators/dd.h"
#include "runtime/simd.h"
#include "ta/include/ta.h"
#include "ta/include/ta_column_window.h"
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

using kr::KR_NS::kLanes;
using kr::KR_NS::Vd;

// A value's place in the order of doubles as an integer: the bits for +0 and above, the bits
// with the magnitude's order turned over below it (so -0 sits just under +0).
KR_DD_INLINE int64_t order_key(double v) {
  const int64_t b = std::bit_cast<int64_t>(v);
  return b >= 0 ? b : b ^ INT64_MAX;
}

// How many of the keys k[0 .. m) lie below key (a plain loop the compiler vectorises). Unrolled,
// so that the loop's own compare and branch, and where its few bytes fall against the fetch
// blocks, weigh little beside the vector compares.
KR_DD_INLINE int64_t count_below(const int64_t* k, int64_t m, int64_t key) {
  int64_t below = 0;
#pragma GCC unroll 4
  for (int64_t i = 0; i < m; ++i) below += k[i] < key ? 1 : 0;
  return below;
}

// The counts of a long window from a Fenwick tree over the ranks of the series' low keys (see
// ivrank_batch: equal values, both zeros among them, share a key and so a rank, and "below" is
// "of a lower rank"; a NaN's key is left out): the tree holds the non-NaN values of
// x[t - n .. t - 1] when bar t is asked. below[t] is written for t >= n with x[t] not NaN.
// False when its scratch cannot be had.
bool counts_by_rank(const int64_t* lk, int64_t nbar, int64_t n, int64_t* below) noexcept {
  int64_t* keys = static_cast<int64_t*>(std::malloc(static_cast<size_t>(nbar) * 2 * sizeof(int64_t)));
  int32_t* tree = static_cast<int32_t*>(std::calloc(static_cast<size_t>(nbar) + 1, sizeof(int32_t)));
  if (keys == nullptr || tree == nullptr) {
    std::free(keys);
    std::free(tree);
    return false;
  }
  int64_t* rank = keys + nbar;  // rank + 1 of each bar, 0 for a NaN
  int64_t d = 0;
  for (int64_t t = 0; t < nbar; ++t)
    if (lk[t] != INT64_MAX) keys[d++] = lk[t];
  std::sort(keys, keys + d);
  d = std::unique(keys, keys + d) - keys;
  for (int64_t t = 0; t < nbar; ++t)
    rank[t] = lk[t] != INT64_MAX ? std::lower_bound(keys, keys + d, lk[t]) - keys + 1 : 0;
  const auto add = [&](int64_t r, int32_t by) {
    for (; r <= d; r += r & -r) tree[r] += by;
  };
  for (int64_t t = 0; t < nbar; ++t) {
    if (t >= n && rank[t] != 0) {
      int64_t s = 0;
      for (int64_t r = rank[t] - 1; r > 0; r -= r & -r) s += tree[r];
      below[t] = s;
    }
    if (rank[t] != 0) add(rank[t], 1);
    if (t >= n && rank[t - n] != 0) add(rank[t - n], -1);
  }
  std::free(keys);
  std::free(tree);
  return true;
}

// The rank of each bar [from, to) from the current value and the window's extremes, read from
// o0 (high) and o1 (low) and written to o0: the update's operations in each lane (krind's
// DoubleDouble steps are kr's, one for one), so a bar's bits do not depend on the lanes.
template <class T>
KR_DD_INLINE T rank_of(T v, T hi, T lo) {
  using D = krind::KR_NS::DoubleDoubleT<T>;
  const D num = krind::KR_NS::dd_mul_d(krind::KR_NS::two_sum(v, -lo), T(100.0));
  const D r = krind::KR_NS::dd_div(num, krind::KR_NS::two_sum(hi, -lo));
  return r.hi + r.lo;
}

void ranks(const double* x, double* o0, const double* o1, int64_t from, int64_t to) {
  int64_t t = from;
  for (; t + kLanes <= to; t += kLanes) {
    const Vd v = Vd::load(x + t), hi = Vd::load(o0 + t), lo = Vd::load(o1 + t);
    const Vd r = select(hi > lo, rank_of(v, hi, lo), Vd(0.0));
    select(isnan(v), Vd(kNaN), r).store(o0 + t);
  }
  for (; t < to; ++t) {
    const double v = x[t], hi = o0[t], lo = o1[t];
    o0[t] = v != v ? kNaN : hi > lo ? rank_of(v, hi, lo) : 0.0;
  }
}

// A whole series straight from its column, the values of the per-bar update, in passes. The
// window's extremes come from the blocks of prefix and suffix extremes over the values' order
// keys (a NaN is the lowest key for the high and the highest for the low, so it never wins while
// the current value is in the window; the low keys put both zeros at 0, so that their order is
// the order of `<`). The extremes are the update's but for which zero they may be: a zero low
// equal to a zero current value is the newest bar of its key, the current one, as the update
// keeps; any other zero extreme never shows (see span_range). The percentile's count is the same
// whole number, by a count over the window's low keys where that is cheap, by ranks beyond.
constexpr int64_t kCountScanWindow = 2048;

bool ivrank_batch(const TaColumns* c, const TaParams* p, int64_t scale, int64_t nbar) noexcept {
  const double* x = c->real0;
  double *o0 = c->out[0], *o1 = c->out[1];
  const int64_t n = ta_param_int(p, 0);
  if (x == nullptr || o0 == nullptr || o1 == nullptr || n < 2) return TaRecordSlots<IvrankState, 2>::batch(c, p, scale, nbar);
  const bool by_rank = n > kCountScanWindow;
  int64_t* keys = static_cast<int64_t*>(std::malloc(static_cast<size_t>(nbar) * (by_rank ? 3 : 2) * sizeof(int64_t)));
  if (keys == nullptr) return false;
  int64_t *hk = keys, *lk = keys + nbar, *below = by_rank ? keys + 2 * nbar : nullptr;
  for (int64_t t = 0; t < nbar; ++t) {
    const double v = x[t];
    const int64_t k = order_key(v);
    hk[t] = v == v ? k : INT64_MIN;
    lk[t] = v != v ? INT64_MAX : v == 0.0 ? 0 : k;
  }
  if (by_rank && !counts_by_rank(lk, nbar, n, below)) {
    std::free(keys);
    return false;
  }
  const bool ok = column_range_blocks(hk, lk, nbar, n, [&](int64_t t, int64_t jh, int64_t jl) {
    o0[t] = x[jh];
    o1[t] = x[jl];
  });
  if (ok) {
    const int64_t warm = n - 1 < nbar ? n - 1 : nbar;
    for (int64_t t = 0; t < warm; ++t) o0[t] = o1[t] = kNaN;
    ranks(x, o0, o1, warm, nbar);
    if (warm < nbar) o1[warm] = kNaN;
    // 100 times a count of at most 100000, and n, are exact doubles: one division.
    const double dn = static_cast<double>(n);
    for (int64_t t = n; t < nbar; ++t) {
      const double v = x[t];
      o1[t] = v != v ? kNaN : static_cast<double>(100 * (by_rank ? below[t] : count_below(lk + t - n, n, lk[t]))) / dn;
    }
    ta_zero_further_outputs(c, 2, nbar);
  }
  std::free(keys);
  return ok;
}

const TaSlotRow kSlots[] = {
    {"IVRANK", ta_with_batch(TaRecordSlots<IvrankState, 2>::slots(ta_period_lookback<0, -1>), ivrank_batch)},
};

}  // namespace

KR_TA_REGISTER_SLOTS(kSlots)

}  // namespace kr::ta::KR_NS
