// Streams over the highest high and lowest low of a window: the stochastic oscillator (kind 9)
// and the Donchian channel (kind 13).
#include "indicators/streams/stream_kinds.h"
#include "indicators/streams/stream_math.h"

namespace krind::KR_NS {

namespace {

// Push (t, v) into a deque of window cap: expire entries older than the window, drop the back
// entries the new tick beats (the newest of equal ticks stays), append.
template <bool kMax>
[[gnu::always_inline]] inline void deque_push(StreamDeque& d, int64_t t, int64_t v) {
  const int32_t cap = d.capacity;
  while (d.size > 0 && d.indices[d.head] <= t - cap) {
    d.head = d.head + 1 == cap ? 0 : d.head + 1;
    d.size = d.size - 1;
  }
  while (d.size > 0) {
    int32_t back = d.head + d.size - 1;
    if (back >= cap) back -= cap;
    const int64_t bv = d.values[back];
    if (kMax ? bv > v : bv < v) break;
    d.size = d.size - 1;
  }
  int32_t at = d.head + d.size;
  if (at >= cap) at -= cap;
  d.indices[at] = t;
  d.values[at] = v;
  d.size = d.size + 1;
}

// The four rings of one series: max indices, max values, min indices, min values.
void init_deques(StreamDeque* mx, StreamDeque* mn, int64_t* block, int32_t w) {
  *mx = {block, block + w, w, 0, 0};
  *mn = {block + 2 * static_cast<int64_t>(w), block + 3 * static_cast<int64_t>(w), w, 0, 0};
}

// The exact kr::DoubleDouble of an int64: the nearest double and the (exact) rest.
[[gnu::always_inline]] inline kr::DoubleDouble exact_dd(int64_t x) {
  const double hi = static_cast<double>(x);
  // hi may be 2^63 for x near the top of the range; the rest is formed in 128 bits.
  const double lo = static_cast<double>(static_cast<int64_t>(static_cast<i128>(x) - static_cast<i128>(hi)));
  return {hi, lo};
}

// Sum of a full ring from its oldest entry (at the position) to its newest, times r.
[[gnu::always_inline]] inline kr::DoubleDouble ring_mean(const StreamRing<kr::DoubleDouble>& ring, kr::DoubleDouble r) {
  int32_t j = ring.position;
  kr::DoubleDouble sum = ring.data[j];
  for (int32_t k = 1; k < ring.capacity; ++k) {
    j = j + 1 == ring.capacity ? 0 : j + 1;
    sum = dd_add(sum, ring.data[j]);
  }
  const double p = r.hi * sum.hi;
  double e = std::fma(r.hi, sum.hi, -p);
  e = std::fma(r.lo, sum.hi, e);
  e = std::fma(r.hi, sum.lo, e);
  return kr::ddc::fast_two_sum(p, e);
}

}  // namespace

void init_stoch(IndicatorStreamState* s) {
  auto* r = static_cast<StochStreamSeries*>(s->series);
  auto* deq = static_cast<int64_t*>(s->store1);
  auto* rk = static_cast<kr::DoubleDouble*>(s->store2);
  auto* sk = static_cast<kr::DoubleDouble*>(s->store3);
  const int32_t fastk = s->ip[0], slowk = s->ip[1], slowd = s->ip[2];
  const kr::DoubleDouble inv_k = quotient(1.0, static_cast<double>(slowk));
  const kr::DoubleDouble inv_d = quotient(1.0, static_cast<double>(slowd));
  for (int64_t i = 0; i < s->nseries; ++i) {
    StochStreamSeries& q = r[i];
    init_deques(&q.max_deque, &q.min_deque, deq + i * 4 * fastk, fastk);
    q.raw_k = {rk + i * slowk, slowk, 0};
    q.slow_k = {sk + i * slowd, slowd, 0};
    q.inv_slowk = inv_k;
    q.inv_slowd = inv_d;
    q.fastk = fastk;
    q.slowk = slowk;
    q.slowd = slowd;
  }
}

void update_stoch(IndicatorStreamState* s, const StreamBar& b, double* out) {
  auto* r = static_cast<StochStreamSeries*>(s->series);
  const int64_t n = s->nseries;
  constexpr int64_t kMax53 = (INT64_C(1) << 53) - 1;
  for (int64_t i = 0; i < n; ++i) {
    StochStreamSeries& q = r[i];
    const int64_t t = q.count;
    deque_push<true>(q.max_deque, t, b.high[i]);
    deque_push<false>(q.min_deque, t, b.low[i]);
    q.count = t + 1;
    out[i] = kNaN;
    out[n + i] = kNaN;
    if (t < q.fastk - 1) continue;
    const int64_t hh = q.max_deque.values[q.max_deque.head];
    const int64_t ll = q.min_deque.values[q.min_deque.head];
    kr::DoubleDouble k{0.0, 0.0};
    if (hh != ll) {
      const int64_t range = wsub(hh, ll);
      const int64_t num = wmul(wsub(b.close[i], ll), 100);
      if (num >= -kMax53 && num <= kMax53 && range >= 1 && range <= kMax53) {
        const double nd = static_cast<double>(num), rd = static_cast<double>(range);
        const double qd = nd / rd;
        const double cd = std::fma(rd, -qd, nd) / rd;
        k = kr::ddc::fast_two_sum(qd, cd);
      } else {
        k = dd_div(exact_dd(num), exact_dd(range));
      }
    }
    ring_push(q.raw_k, k);
    if (t < static_cast<int64_t>(q.fastk) + q.slowk - 2) continue;
    const kr::DoubleDouble sk = ring_mean(q.raw_k, q.inv_slowk);
    ring_push(q.slow_k, sk);
    if (t < static_cast<int64_t>(q.fastk) + q.slowk + q.slowd - 3) continue;
    const kr::DoubleDouble d = ring_mean(q.slow_k, q.inv_slowd);
    out[i] = sk.hi + sk.lo;
    out[n + i] = d.hi + d.lo;
  }
}

void init_donchian(IndicatorStreamState* s) {
  auto* r = static_cast<DonchianStreamSeries*>(s->series);
  auto* deq = static_cast<int64_t*>(s->store1);
  const int32_t w = s->ip[0];
  for (int64_t i = 0; i < s->nseries; ++i) {
    init_deques(&r[i].max_deque, &r[i].min_deque, deq + i * 4 * w, w);
    r[i].w = w;
  }
}

void update_donchian(IndicatorStreamState* s, const StreamBar& b, double* out) {
  auto* r = static_cast<DonchianStreamSeries*>(s->series);
  const int64_t n = s->nseries;
  const i128 scale = s->scale;
  for (int64_t i = 0; i < n; ++i) {
    DonchianStreamSeries& q = r[i];
    const int64_t t = q.count;
    deque_push<true>(q.max_deque, t, b.high[i]);
    deque_push<false>(q.min_deque, t, b.low[i]);
    q.count = t + 1;
    if (t + 1 < q.w) {
      out[i] = out[n + i] = out[2 * n + i] = kNaN;
      continue;
    }
    const int64_t hh = q.max_deque.values[q.max_deque.head];
    const int64_t ll = q.min_deque.values[q.min_deque.head];
    out[i] = kr::exact_ratio_to_double(hh, scale);
    out[n + i] = kr::exact_ratio_to_double(static_cast<i128>(hh) + ll, 2 * scale);
    out[2 * n + i] = kr::exact_ratio_to_double(ll, scale);
  }
}

}  // namespace krind::KR_NS
