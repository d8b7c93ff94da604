// Job kind 9: the slow stochastic oscillator. raw = 100 (close - LL) / (HH - LL) over fastk bars
// as a double-double, %K the mean of slowk raw values and %D the mean of slowd %K values, each
// window summed anew at every bar (oldest first) and rounded once. Bars are independent once the
// extremes are known, so the block path runs them across the lanes of the build.
#include <cmath>
#include <cstdint>
#include <vector>

#include "indicators/dd.h"
#include "indicators/job.h"
#include "indicators/series/kernel_common.h"
#include "indicators/series/rolling_extremes.h"
#include "runtime/simd.h"

namespace krind::KR_NS {

namespace {

using kr::KR_NS::Vd;
using kr::KR_NS::kLanes;

// The stochastic's double-double arithmetic, over doubles or lanes: the kdd_ steps of
// indicators/dd.h where they are the same operations, and its own product and quotients below.
template <class T>
using SDD = DoubleDoubleT<T>;

// Reciprocal V times sum S.
template <class T>
inline SDD<T> st_mul(SDD<T> V, SDD<T> S) {
  const T p = V.hi * S.hi;
  const T q = dd_fma(V.hi, S.lo, dd_fma(V.lo, S.hi, dd_fma(V.hi, S.hi, -p)));
  return fast_two_sum(p, q);
}
// Three-term quotient A / B.
inline SDD<double> st_div3(SDD<double> A, SDD<double> B) {
  const double q1 = A.hi / B.hi;
  SDD<double> r = kdd_add(A, dd_neg(kdd_mul_d(B, q1)));
  const double q2 = r.hi / B.hi;
  r = kdd_add(r, dd_neg(kdd_mul_d(B, q2)));
  const double q3 = (r.hi + r.lo) / B.hi;
  const SDD<double> s = fast_two_sum(q1, q2);
  const SDD<double> u = two_sum(s.hi, q3);
  return fast_two_sum(u.hi, s.lo + u.lo);
}
// An int64 as a double-double: its magnitude split at bit 43.
inline SDD<double> st_from_int(int64_t v) {
  const uint64_t m = tick_mag(v);
  const SDD<double> r = two_sum(static_cast<double>(m >> 43) * 0x1p43,
                                static_cast<double>(m & ((static_cast<uint64_t>(1) << 43) - 1)));
  return v < 0 ? dd_neg(r) : r;
}
// Two-step quotient of exact doubles: q and its fma-corrected remainder.
template <class T>
inline SDD<T> st_div2(T Z, T R) {
  const T q = Z / R;
  const T c = dd_fma(-q, R, Z) / R;
  const T h = q + c;
  return {h, c - (h - q)};
}

struct StochArea {
  int64_t len, chunk;
  double *hh, *ll, *cl;  // highs, lows and closes of a chunk; then HH and LL in place
  double *raw_hi, *raw_lo, *k_hi, *k_lo;
};

Vd loadp(const double* p, int64_t cnt) { return cnt >= kLanes ? Vd::load(p) : Vd::load_partial(p, static_cast<int>(cnt), 1.0); }
void storep(Vd v, double* p, int64_t cnt) {
  if (cnt >= kLanes)
    v.store(p);
  else
    v.store_partial(p, static_cast<int>(cnt));
}

void stoch_block(const int64_t* high, const int64_t* low, const int64_t* close, int64_t n, int32_t fk, int32_t sk,
                 int32_t sd, double* ok, double* od, const StochArea& a) {
  const int64_t L = static_cast<int64_t>(fk) + sk + sd - 3;
  const int64_t warm = n < L ? n : L;
  fill_nan(ok, warm);
  fill_nan(od, warm);
  const SDD<double> inv_k = st_div3({1.0, 0.0}, {static_cast<double>(sk), 0.0});
  const SDD<double> inv_d = st_div3({1.0, 0.0}, {static_cast<double>(sd), 0.0});
  const SDD<Vd> vk{Vd(inv_k.hi), Vd(inv_k.lo)}, vd{Vd(inv_d.hi), Vd(inv_d.lo)};
  const Vd zero(0.0);
  for (int64_t c0 = 0; c0 < n; c0 += a.chunk) {
    const int64_t c1 = n - c0 < a.chunk ? n : c0 + a.chunk;
    if (c1 <= L) continue;
    const int64_t start = c0 - L > 0 ? c0 - L : 0;
    const int64_t len = c1 - start;
    // Ticks below 2^46 are exact doubles, and so are HH - LL and 100 (close - LL).
    ticks_to_doubles(high + start, len, a.hh, true);
    ticks_to_doubles(low + start, len, a.ll, true);
    ticks_to_doubles(close + start, len, a.cl, true);
    rolling_extreme<true>(a.hh, len, fk, a.raw_hi, a.raw_lo);
    rolling_extreme<false>(a.ll, len, fk, a.raw_hi, a.raw_lo);
    const Vd hundred(100.0);
    for (int64_t j = fk - 1; j < len; j += kLanes) {
      const int64_t cnt = len - j;
      const Vd LL = loadp(a.ll + j, cnt);
      const Vd Z = (loadp(a.cl + j, cnt) - LL) * hundred, R = loadp(a.hh + j, cnt) - LL;
      const SDD<Vd> q = st_div2(Z, R);
      const auto flat = R == zero;
      storep(select(flat, zero, q.hi), a.raw_hi + j, cnt);
      storep(select(flat, zero, q.lo), a.raw_lo + j, cnt);
    }
    // %K and %D windows summed anew at every bar, two lane groups at a time for overlap.
    auto slow_k = [&](int64_t j) {
      const int64_t cnt = len - j;
      const int64_t o = j - sk + 1;
      SDD<Vd> S{loadp(a.raw_hi + o, cnt), loadp(a.raw_lo + o, cnt)};
      for (int32_t i = 1; i < sk; ++i) S = kdd_add(S, SDD<Vd>{loadp(a.raw_hi + o + i, cnt), loadp(a.raw_lo + o + i, cnt)});
      return st_mul(vk, S);
    };
    int64_t j = static_cast<int64_t>(fk) + sk - 2;
    for (; j + kLanes < len; j += 2 * kLanes) {
      const SDD<Vd> K0 = slow_k(j), K1 = slow_k(j + kLanes);
      storep(K0.hi, a.k_hi + j, kLanes);
      storep(K0.lo, a.k_lo + j, kLanes);
      storep(K1.hi, a.k_hi + j + kLanes, len - j - kLanes);
      storep(K1.lo, a.k_lo + j + kLanes, len - j - kLanes);
    }
    if (j < len) {
      const SDD<Vd> K = slow_k(j);
      storep(K.hi, a.k_hi + j, len - j);
      storep(K.lo, a.k_lo + j, len - j);
    }
    auto slow_d = [&](int64_t t, double* okp, double* odp) {
      const int64_t cnt = c1 - t;
      const int64_t jj = t - start;
      const int64_t o = jj - sd + 1;
      SDD<Vd> D{loadp(a.k_hi + o, cnt), loadp(a.k_lo + o, cnt)};
      for (int32_t i = 1; i < sd; ++i) D = kdd_add(D, SDD<Vd>{loadp(a.k_hi + o + i, cnt), loadp(a.k_lo + o + i, cnt)});
      const SDD<Vd> P = st_mul(vd, D);
      if (okp) storep(loadp(a.k_lo + jj, cnt) + loadp(a.k_hi + jj, cnt), okp + t, cnt);
      if (odp) storep(P.lo + P.hi, odp + t, cnt);
    };
    int64_t t = c0 > L ? c0 : L;
    for (; t + kLanes < c1; t += 2 * kLanes) {
      slow_d(t, ok, od);
      slow_d(t + kLanes, ok, od);
    }
    if (t < c1) slow_d(t, ok, od);
  }
}

struct StochRings {
  std::vector<int64_t> deq;
  std::vector<SDD<double>> raw, k;
};

void stoch_deque(const int64_t* high, const int64_t* low, const int64_t* close, int64_t n, int32_t fk, int32_t sk,
                 int32_t sd, double* ok, double* od, StochRings& rg) {
  if (rg.deq.empty()) {
    rg.deq.assign(static_cast<size_t>(4) * fk, 0);
    rg.raw.assign(static_cast<size_t>(sk), {0.0, 0.0});
    rg.k.assign(static_cast<size_t>(sd), {0.0, 0.0});
  }
  ExtremeDeque<true> dmax{rg.deq.data(), rg.deq.data() + fk, fk};
  ExtremeDeque<false> dmin{rg.deq.data() + 2 * static_cast<int64_t>(fk), rg.deq.data() + 3 * static_cast<int64_t>(fk), fk};
  const SDD<double> inv_k = st_div3({1.0, 0.0}, {static_cast<double>(sk), 0.0});
  const SDD<double> inv_d = st_div3({1.0, 0.0}, {static_cast<double>(sd), 0.0});
  const int64_t L = static_cast<int64_t>(fk) + sk + sd - 3;
  int32_t rpos = 0, kpos = 0;
  for (int64_t j = 0; j < n; ++j) {
    dmax.push(j, high[j]);
    dmin.push(j, low[j]);
    double vk = kr::kNaN, vdv = kr::kNaN;
    if (j >= fk - 1) {
      const int64_t HH = dmax.front(), LL = dmin.front();
      SDD<double> raw{0.0, 0.0};
      if (HH != LL) {
        // Differences in wrapping arithmetic; the tick limits keep them exact.
        const int64_t R = static_cast<int64_t>(static_cast<uint64_t>(HH) - static_cast<uint64_t>(LL));
        const int64_t Z = static_cast<int64_t>(static_cast<uint64_t>(100) *
                                               (static_cast<uint64_t>(close[j]) - static_cast<uint64_t>(LL)));
        const uint64_t two53 = static_cast<uint64_t>(1) << 53;
        if (tick_mag(Z) < two53 && R >= 1 && static_cast<uint64_t>(R) < two53)
          raw = st_div2(static_cast<double>(Z), static_cast<double>(R));
        else
          raw = st_div3(st_from_int(Z), st_from_int(R));
      }
      rg.raw[rpos] = raw;
      rpos = rpos + 1 == sk ? 0 : rpos + 1;
      if (j >= static_cast<int64_t>(fk) + sk - 2) {
        SDD<double> S = rg.raw[rpos];
        for (int32_t i = 1; i < sk; ++i) S = kdd_add(S, rg.raw[(rpos + i) % sk]);
        const SDD<double> K = st_mul(inv_k, S);
        rg.k[kpos] = K;
        kpos = kpos + 1 == sd ? 0 : kpos + 1;
        if (j >= L) {
          SDD<double> D = rg.k[kpos];
          for (int32_t i = 1; i < sd; ++i) D = kdd_add(D, rg.k[(kpos + i) % sd]);
          vdv = kdd_round(st_mul(inv_d, D));
          vk = kdd_round(K);
        }
      }
    }
    if (ok) ok[j] = vk;
    if (od) od[j] = vdv;
  }
}

}  // namespace

void stoch_kernel(const Job* job, int64_t first, int64_t end) {
  const int64_t n = job->nbar;
  if (first >= end || n <= 0) {
    // Nothing to compute; a tick check of nothing never fires.
    return;
  }
  const int32_t fk = job->w[0], sk = job->w[1], sd = job->w[2];
  const int64_t L = static_cast<int64_t>(fk) + sk + sd - 3;
  StochArea a;
  a.chunk = chunk_bars(L);
  a.len = n < a.chunk + L ? n : a.chunk + L;
  std::vector<double> da(static_cast<size_t>(7 * a.len));
  a.hh = da.data();
  a.ll = a.hh + a.len;
  a.cl = a.ll + a.len;
  a.raw_hi = a.cl + a.len;
  a.raw_lo = a.raw_hi + a.len;
  a.k_hi = a.raw_lo + a.len;
  a.k_lo = a.k_hi + a.len;
  StochRings rings;
  const bool check = job->check_product != 0 && job->error != nullptr;
  for (int64_t s = first; s < end; ++s) {
    const int64_t base = s * n;
    const int64_t* high = job->high + base;
    const int64_t* low = job->low + base;
    const int64_t* close = job->x + base;
    const uint64_t mh = max_mag(high, n), ml = max_mag(low, n), mc = max_mag(close, n);
    if (check && (mh >= kTickBound || ml >= kTickBound || mc >= kTickBound)) {
      *job->error = 1;
      continue;
    }
    uint64_t M = mh > ml ? mh : ml;
    M = M > mc ? M : mc;
    double* ok = series_out(job->out[0], s, n);
    double* od = series_out(job->out[1], s, n);
    if (200.0 * static_cast<double>(M) < 0x1p53)
      stoch_block(high, low, close, n, fk, sk, sd, ok, od, a);
    else
      stoch_deque(high, low, close, n, fk, sk, sd, ok, od, rings);
  }
}

}  // namespace krind::KR_NS
