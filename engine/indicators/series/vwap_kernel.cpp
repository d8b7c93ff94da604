// Job kind 15: the volume-weighted average price over a moving window or cumulatively within
// sessions: the exact sum of price x volume over f x scale x (sum of volume), rounded once.
#include <cstdint>
#include <memory>
#include <vector>

#include "indicators/exact.h"
#include "indicators/job.h"
#include "indicators/series/kernel_common.h"
#include "runtime/simd.h"

namespace krind::KR_NS {

namespace {

constexpr int kBlock = 1024;

// The quotients of a block of bars: sums first, then the divisions across the lanes, the rare
// quotient whose operands pass 2^53 going to the exact division. Sums are kept in wrapping
// 128-bit arithmetic (exact for the checked ticks and volumes).
struct Quotients {
  double num[kBlock], den[kBlock];
  __int128 P[kBlock], D[kBlock];
  int32_t odd[kBlock];
  int cnt = 0, nodd = 0;

  void push(u128 p, u128 v, u128 fscale) {
    const int j = cnt++;
    num[j] = 0.0;
    den[j] = 1.0;
    const __int128 V = static_cast<__int128>(v);
    if (V <= 0) {  // no volume in scope
      D[j] = 0;
      odd[nodd++] = j;
      return;
    }
    const __int128 Pi = static_cast<__int128>(p), Di = static_cast<__int128>(fscale * v);
    constexpr __int128 k53 = (static_cast<__int128>(1) << 53) - 1;
    if (Pi <= k53 && Pi >= -k53 && Di <= k53) {
      num[j] = static_cast<double>(static_cast<int64_t>(Pi));
      den[j] = static_cast<double>(static_cast<int64_t>(Di));
    } else {
      P[j] = Pi;
      D[j] = Di;
      odd[nodd++] = j;
    }
  }
  void flush(double* out) {
    using kr::KR_NS::Vd;
    for (int j = 0; j < cnt; j += KR_LANES) {
      const int m = cnt - j < KR_LANES ? cnt - j : KR_LANES;
      (Vd::load_partial(num + j, m, 0.0) / Vd::load_partial(den + j, m, 1.0)).store_partial(out + j, m);
    }
    for (int i = 0; i < nodd; ++i) {
      const int j = odd[i];
      out[j] = D[j] == 0 ? kr::kNaN : exact_ratio_to_double(P[j], D[j]);
    }
    cnt = nodd = 0;
  }
};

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
  auto q = std::make_unique<Quotients>();
  for (int64_t s = first; s < end; ++s) {
    const int64_t base = s * n;
    const int64_t* vol = job->volume + base;
    const int64_t* py = typical ? nullptr : job->y + base;
    const int64_t* ph = typical ? job->high + base : nullptr;
    const int64_t* pl = typical ? job->low + base : nullptr;
    const int64_t* pc = typical ? job->x + base : nullptr;
    double* out = job->out[0] + base;
    auto price = [&](int64_t t) -> int64_t { return typical ? wadd(wadd(ph[t], pl[t]), pc[t]) : py[t]; };
    int64_t t0 = 0;  // first bar of the pending block
    auto bar_done = [&](int64_t t) {
      if (q->cnt == kBlock || t + 1 == n) {
        q->flush(out + t0);
        t0 = t + 1;
      }
    };
    if (w >= 1) {
      u128 V = 0, P = 0;
      int32_t pos = 0;
      const int64_t warm = w - 1 < n ? w - 1 : n;
      for (int64_t t = 0; t < n; ++t) {
        const int64_t v = vol[t];
        const u128 qv = static_cast<u128>(static_cast<__int128>(price(t)) * v);
        const int64_t old_v = ring_v[pos];
        const u128 old_q = ring_q[pos];
        ring_v[pos] = v;
        ring_q[pos] = qv;
        pos = pos + 1 == w ? 0 : pos + 1;
        V += static_cast<u128>(static_cast<__int128>(v));
        P += qv;
        if (t >= w) {
          V -= static_cast<u128>(static_cast<__int128>(old_v));
          P -= old_q;
        }
        if (t < warm) {
          out[t] = kr::kNaN;
          t0 = t + 1;
          continue;
        }
        q->push(P, V, fscale);
        bar_done(t);
      }
    } else {
      // Session volumes are held in 128 bits: a long session at large volumes passes 2^63.
      const int32_t* key = job->session;
      u128 V = 0, P = 0;
      for (int64_t t = 0; t < n; ++t) {
        const u128 v = static_cast<u128>(static_cast<__int128>(vol[t]));
        const u128 qv = static_cast<u128>(static_cast<__int128>(price(t)) * vol[t]);
        const bool starts = t == 0 || (key && key[t] != key[t - 1]);
        if (starts) {
          V = v;
          P = qv;
        } else {
          V += v;
          P += qv;
        }
        q->push(P, V, fscale);
        bar_done(t);
      }
    }
  }
}

}  // namespace krind::KR_NS
