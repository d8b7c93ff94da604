// Job kind 15: the volume-weighted average price over a moving window or cumulatively within
// sessions: the exact sum of price x volume over f x scale x (sum of volume), rounded once.
#include <cstdint>
#include <vector>

#include "indicators/exact.h"
#include "indicators/job.h"
#include "indicators/series/kernel_common.h"

namespace krind::KR_NS {

namespace {

// Sums are kept in wrapping 128-bit arithmetic (exact for the checked ticks and volumes).
inline double vwap_value(u128 P, u128 V, u128 fscale) {
  if (static_cast<__int128>(V) <= 0) return kr::kNaN;
  return exact_ratio_to_double(static_cast<__int128>(P), static_cast<__int128>(fscale * V));
}

}  // namespace

void vwap_kernel(const Job* job, int64_t first, int64_t end) {
  const int64_t n = job->nbar;
  if (n <= 0 || first >= end) return;
  const int32_t w = job->w[0];
  const bool typical = job->y == nullptr;
  const u128 fscale = static_cast<u128>(typical ? 3 : 1) * static_cast<u128>(job->scale);
  std::vector<int64_t> ring_v;
  std::vector<u128> ring_q;
  if (w >= 1) {
    ring_v.assign(static_cast<size_t>(w), 0);
    ring_q.assign(static_cast<size_t>(w), 0);
  }
  for (int64_t s = first; s < end; ++s) {
    const int64_t base = s * n;
    const int64_t* vol = job->volume + base;
    const int64_t* py = typical ? nullptr : job->y + base;
    const int64_t* ph = typical ? job->high + base : nullptr;
    const int64_t* pl = typical ? job->low + base : nullptr;
    const int64_t* pc = typical ? job->x + base : nullptr;
    double* out = job->out[0] + base;
    auto price = [&](int64_t t) -> int64_t { return typical ? wadd(wadd(ph[t], pl[t]), pc[t]) : py[t]; };
    if (w >= 1) {
      u128 V = 0, P = 0;
      int32_t pos = 0;
      for (int64_t t = 0; t < n; ++t) {
        const int64_t v = vol[t];
        const u128 q = static_cast<u128>(static_cast<__int128>(price(t)) * v);
        const int64_t old_v = ring_v[pos];
        const u128 old_q = ring_q[pos];
        ring_v[pos] = v;
        ring_q[pos] = q;
        pos = pos + 1 == w ? 0 : pos + 1;
        V += static_cast<u128>(static_cast<__int128>(v));
        P += q;
        if (t >= w) {
          V -= static_cast<u128>(static_cast<__int128>(old_v));
          P -= old_q;
        }
        out[t] = t < w - 1 ? kr::kNaN : vwap_value(P, V, fscale);
      }
    } else {
      // Session volumes are held in 128 bits: a long session at large volumes passes 2^63.
      const int32_t* key = job->session;
      u128 V = 0, P = 0;
      for (int64_t t = 0; t < n; ++t) {
        const u128 v = static_cast<u128>(static_cast<__int128>(vol[t]));
        const u128 q = static_cast<u128>(static_cast<__int128>(price(t)) * vol[t]);
        const bool starts = t == 0 || (key && key[t] != key[t - 1]);
        if (starts) {
          V = v;
          P = q;
        } else {
          V += v;
          P += q;
        }
        out[t] = vwap_value(P, V, fscale);
      }
    }
  }
}

}  // namespace krind::KR_NS
