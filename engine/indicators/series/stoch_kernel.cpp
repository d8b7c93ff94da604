// Job kind 9: the slow stochastic oscillator. raw = 100 (close - LL) / (HH - LL) over fastk bars
// as a double-double, %K the mean of slowk raw values and %D the mean of slowd %K values, each
// window summed anew at every bar (oldest first) and rounded once. Bars are independent once the
// extremes are known, so the block path runs them across the lanes of the build.
#include <bit>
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

// a b - p for p = a b rounded: exact, so the same double however it is found. The scalar build has
// no fma instruction, and std::fma would be a library call there: Dekker's splitting gives the
// same value (and +0 where it is zero, as the fma does) with plain operations.
template <class T>
inline T st_prod_err(T a, T b, T p) {
#if KR_BUILD_SCALAR
  const T ca = T(134217729.0) * a, cb = T(134217729.0) * b;
  const T ah = ca - (ca - a), bh = cb - (cb - b);
  const T al = a - ah, bl = b - bh;
  return (((ah * bh - p) + ah * bl) + al * bh) + al * bl;
#else
  return dd_fma(a, b, -p);
#endif
}
// Z - q R for q = Z / R rounded (R != 0, both integers below 2^53): the remainder is a double and
// Z - fl(q R) is exact (the two lie within a factor of two), so this equals fma(-q, R, Z).
template <class T>
inline T st_rem(T q, T R, T Z) {
#if KR_BUILD_SCALAR
  const T p = q * R;
  return (Z - p) - st_prod_err(q, R, p);
#else
  return dd_fma(-q, R, Z);
#endif
}

// Reciprocal V times sum S.
template <class T>
inline SDD<T> st_mul(SDD<T> V, SDD<T> S) {
  const T p = V.hi * S.hi;
  const T q = dd_fma(V.hi, S.lo, dd_fma(V.lo, S.hi, st_prod_err(V.hi, S.hi, p)));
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
  const T c = st_rem(q, R, Z) / R;
  const T h = q + c;
  return {h, c - (h - q)};
}

// Work arrays of one chunk and its lead-in. Every pass runs over whole vectors, so each array has
// a vector of padding after the chunk; the padding lanes compute on stale numbers and are never
// published.
struct StochArea {
  int64_t chunk;               // output bars per chunk
  double *hh, *ll;             // rolling extremes; then the partial window sums
  double *raw_hi, *raw_lo;     // raw stochastic; scratch of the long-window extremes before it
  double *k_hi, *k_lo;         // slow %K
};

// Output bars per chunk: with a short lead-in the six arrays stay in the first-level cache; longer
// lead-ins get longer chunks, so the lead-in computed again with each chunk stays a small share.
inline int64_t stoch_chunk(int64_t lead) {
  if (lead <= 64) return 512;
  if (lead <= 1024) return 8 * lead;
  return lead > 8192 ? lead : 8192;
}

template <bool kMax>
inline double pick1(double a, double b) {
  if constexpr (kMax)
    return a > b ? a : b;
  else
    return a < b ? a : b;
}

// Ticks of a chunk to exact doubles, turned into running maxima of the highs in xh and minima of
// the lows in xl over s bars, s returned: for windows up to 64 by doubling, both columns in the
// same passes, the conversion fused with the first step, until a window is at most four such
// spans (the raw pass combines them, in the shadow of its divisions); longer windows by the block
// scheme, s = w. Extremes are values, so any grouping of the spans gives the same bits.
int64_t stoch_extremes(const int64_t* hi, const int64_t* lo, int64_t n, int32_t w, double* xh, double* xl,
                       double* prefix, double* suffix) {
  using kr::KR_NS::Vi;
  using kr::KR_NS::to_double;
  if (w == 1 || w > 64) {
    ticks_to_doubles(hi, n, xh, true);
    rolling_extreme<true>(xh, n, w, prefix, suffix);
    ticks_to_doubles(lo, n, xl, true);
    rolling_extreme<false>(xl, n, w, prefix, suffix);
    return w;
  }
  xh[0] = static_cast<double>(hi[0]);
  xl[0] = static_cast<double>(lo[0]);
  int64_t t = 1;
  for (; t + kLanes <= n; t += kLanes) {
    max(to_double(Vi::load(hi + t)), to_double(Vi::load(hi + t - 1))).store(xh + t);
    min(to_double(Vi::load(lo + t)), to_double(Vi::load(lo + t - 1))).store(xl + t);
  }
  for (; t < n; ++t) {
    xh[t] = pick1<true>(static_cast<double>(hi[t]), static_cast<double>(hi[t - 1]));
    xl[t] = pick1<false>(static_cast<double>(lo[t]), static_cast<double>(lo[t - 1]));
  }
  int64_t s = 2;
  for (; 4 * s < w; s *= 2) {
    // In place from the top down: each step reads the values below it before they change.
    int64_t u = n - kLanes;
    for (; u >= s; u -= kLanes) {
      max(Vd::load(xh + u), Vd::load(xh + u - s)).store(xh + u);
      min(Vd::load(xl + u), Vd::load(xl + u - s)).store(xl + u);
    }
    for (u += kLanes - 1; u >= s; --u) {
      xh[u] = pick1<true>(xh[u], xh[u - s]);
      xl[u] = pick1<false>(xl[u], xl[u - s]);
    }
  }
  return s;
}

// x + y and x - y, bit for bit. The vector builds have the fma instruction: fma(x, 1, y) is the
// same rounded sum and runs on the multiplier pipes, which the sums below leave idle while the
// adders are their bottleneck.
inline Vd add_m(Vd x, Vd y) {
#if KR_BUILD_SCALAR
  return x + y;
#else
  return fma(x, Vd(1.0), y);
#endif
}
inline Vd sub_m(Vd x, Vd y) {
#if KR_BUILD_SCALAR
  return x - y;
#else
  return fma(y, Vd(-1.0), x);
#endif
}
// kdd_add of indicators/dd.h, the same operations in the same order, with the two-sum of the low
// words on the multiplier pipes.
inline SDD<Vd> st_add(SDD<Vd> a, SDD<Vd> b) {
  SDD<Vd> s = two_sum(a.hi, b.hi);
  const Vd th = add_m(a.lo, b.lo);
  const Vd v = sub_m(th, a.lo);
  const Vd tl = add_m(sub_m(a.lo, sub_m(th, v)), sub_m(b.lo, v));
  Vd e = s.lo + th;
  s = fast_two_sum(s.hi, e);
  e = s.lo + tl;
  return fast_two_sum(s.hi, e);
}

// S[j] = x[j - w + 1] + ... + x[j], oldest first, for j from j0 in whole vectors below j1, handed
// to fin(j, S). One pass per addition, the partial sums kept in t: the bars of a pass are
// independent, and a short chain per bar keeps the processor's window full where one long chain
// per bar would stall it. The last addition feeds fin directly, except in the scalar build: there
// the compiler pairs the bars of a pass of plain additions in SSE2 registers, which the library
// fma calls of fin would prevent, so fin gets a pass of its own.
template <class Fin>
inline void window_sums(const double* __restrict xh, const double* __restrict xl, int64_t j0, int64_t j1, int32_t w,
                        double* __restrict th, double* __restrict tl, Fin fin) {
  const int64_t o = 1 - static_cast<int64_t>(w);
  auto x_at = [&](int64_t k) { return SDD<Vd>{Vd::load(xh + k), Vd::load(xl + k)}; };
  auto t_at = [&](int64_t k) { return SDD<Vd>{Vd::load(th + k), Vd::load(tl + k)}; };
  if (w == 1) {
    for (int64_t j = j0; j < j1; j += kLanes) fin(j, x_at(j));
    return;
  }
  constexpr bool kFused = kLanes > 1;
  if (kFused && w == 2) {
    for (int64_t j = j0; j < j1; j += kLanes) fin(j, st_add(x_at(j - 1), x_at(j)));
    return;
  }
  for (int64_t j = j0; j < j1; j += kLanes) {
    const SDD<Vd> S = st_add(x_at(j + o), x_at(j + o + 1));
    S.hi.store(th + j);
    S.lo.store(tl + j);
  }
  const int32_t stored = kFused ? w - 1 : w;  // additions i < stored go through t
  for (int32_t i = 2; i < stored; ++i)
    for (int64_t j = j0; j < j1; j += kLanes) {
      const SDD<Vd> S = st_add(t_at(j), x_at(j + o + i));
      S.hi.store(th + j);
      S.lo.store(tl + j);
    }
  if constexpr (kFused) {
    // The next vector's addition is issued before this one's fin, so the two chains overlap.
    if (j0 >= j1) return;
    int64_t j = j0;
    SDD<Vd> S = st_add(t_at(j), x_at(j));
    for (; j + kLanes < j1; j += kLanes) {
      const SDD<Vd> N = st_add(t_at(j + kLanes), x_at(j + kLanes));
      fin(j, S);
      S = N;
    }
    fin(j, S);
  } else {
    for (int64_t j = j0; j < j1; j += kLanes) fin(j, t_at(j));
  }
}

// The lead-in L of a chunk is computed again with it, so every window is whole and the extremes
// and sums are those of the whole series.
void stoch_block(const int64_t* high, const int64_t* low, const int64_t* close, int64_t n, int32_t fk, int32_t sk,
                 int32_t sd, double* ok, double* od, const StochArea& a) {
  using kr::KR_NS::Vi;
  using kr::KR_NS::to_double;
  const int64_t L = static_cast<int64_t>(fk) + sk + sd - 3;
  const int64_t warm = n < L ? n : L;
  fill_nan(ok, warm);
  fill_nan(od, warm);
  const SDD<double> inv_k = st_div3({1.0, 0.0}, {static_cast<double>(sk), 0.0});
  const SDD<double> inv_d = st_div3({1.0, 0.0}, {static_cast<double>(sd), 0.0});
  const SDD<Vd> vk{Vd(inv_k.hi), Vd(inv_k.lo)}, vd{Vd(inv_d.hi), Vd(inv_d.lo)};
  const Vd zero(0.0), hundred(100.0);
  for (int64_t c0 = 0; c0 < n; c0 += a.chunk) {
    const int64_t c1 = n - c0 < a.chunk ? n : c0 + a.chunk;
    if (c1 <= L) continue;
    const int64_t start = c0 - L > 0 ? c0 - L : 0;
    const int64_t len = c1 - start;
    // Ticks below 2^46 are exact doubles, and so are HH - LL and 100 (close - LL).
    // The window ending at j is the spans of span bars ending at j - back[0..nb-1], at most four;
    // back[nb..3] repeat the last, which leaves an extreme as it is.
    const int64_t span = stoch_extremes(high + start, low + start, len, fk, a.hh, a.ll, a.raw_hi, a.raw_lo);
    int64_t back[4] = {};
    int nb = 0;
    for (int64_t b = 0; b < fk - span; b += span) back[nb++] = b;
    back[nb++] = fk - span;
    for (int k = nb; k < 4; ++k) back[k] = back[nb - 1];
    const int64_t* cl = close + start;
    // The closes of the vector at j; the last vector's are copied, its padding lanes get zeros.
    auto close_at = [&](int64_t j) {
      if (j + kLanes <= len) return to_double(Vi::load(cl + j));
      int64_t tail[kLanes] = {};
      for (int64_t i = j; i < len; ++i) tail[i - j] = cl[i];
      return to_double(Vi::load(tail));
    };
    // In two stages, the first quotient of the next vector issued before the second of this one:
    // the chains through the divider overlap.
    struct Part {
      Vd Z, R, q;
    };
    auto first = [&](int64_t j) {
      Vd HH = Vd::load(a.hh + j - back[0]), LL = Vd::load(a.ll + j - back[0]);
      for (int k = 1; k < nb; ++k) {
        HH = max(HH, Vd::load(a.hh + j - back[k]));
        LL = min(LL, Vd::load(a.ll + j - back[k]));
      }
      const Vd Z = (close_at(j) - LL) * hundred, R = HH - LL;
      return Part{Z, R, Z / R};
    };
    auto second = [&](int64_t j, const Part& p) {
      const Vd c = st_rem(p.q, p.R, p.Z) / p.R;
      const Vd h = p.q + c;
      const auto flat = p.R == zero;
      select(flat, zero, h).store(a.raw_hi + j);
      select(flat, zero, c - (h - p.q)).store(a.raw_lo + j);
    };
    int64_t j = fk - 1;
    if constexpr (kLanes == 1) {
      // One bar at a time; a straight pass the compiler pairs in SSE2 registers. HH = LL makes R
      // +0, all zero bits, and the mask then clears the quotient's bits.
      const double* __restrict hh = a.hh;
      const double* __restrict ll = a.ll;
      double* __restrict rh = a.raw_hi;
      double* __restrict rl = a.raw_lo;
      constexpr double kMagic = 6755399441055744.0;
      constexpr uint64_t kMagicBits = std::bit_cast<uint64_t>(kMagic);
      const int64_t b1 = back[1], b2 = back[2], b3 = back[3];
#pragma GCC ivdep
      for (; j < len; ++j) {
        const double H = pick1<true>(pick1<true>(hh[j], hh[j - b1]), pick1<true>(hh[j - b2], hh[j - b3]));
        const double Lo = pick1<false>(pick1<false>(ll[j], ll[j - b1]), pick1<false>(ll[j - b2], ll[j - b3]));
        // The tick as a double by the 1.5 * 2^52 shift (exact below 2^51), which pairs where a
        // conversion instruction would not.
        const double C = std::bit_cast<double>(static_cast<uint64_t>(cl[j]) + kMagicBits) - kMagic;
        const double Z = (C - Lo) * 100.0, R = H - Lo;
        const double q = Z / R;
        const double c = st_rem(q, R, Z) / R;
        const double h = q + c;
        const uint64_t r = std::bit_cast<uint64_t>(R);
        const uint64_t keep = static_cast<uint64_t>(static_cast<int64_t>(r | (0 - r)) >> 63);
        rh[j] = std::bit_cast<double>(std::bit_cast<uint64_t>(h) & keep);
        rl[j] = std::bit_cast<double>(std::bit_cast<uint64_t>(c - (h - q)) & keep);
      }
    } else if (j < len) {
      Part cur = first(j);
      for (; j + kLanes < len; j += kLanes) {
        const Part nxt = first(j + kLanes);
        second(j, cur);
        cur = nxt;
      }
      second(j, cur);
    }
    const int64_t jk = static_cast<int64_t>(fk) + sk - 2;
    window_sums(a.raw_hi, a.raw_lo, jk, len, sk, a.hh, a.ll, [&](int64_t jj, SDD<Vd> S) {
      const SDD<Vd> K = st_mul(vk, S);
      K.hi.store(a.k_hi + jj);
      K.lo.store(a.k_lo + jj);
    });
    const int64_t t0 = c0 > L ? c0 : L;
    window_sums(a.k_hi, a.k_lo, t0 - start, len, sd, a.hh, a.ll, [&](int64_t jj, SDD<Vd> D) {
      const SDD<Vd> P = st_mul(vd, D);
      const Vd k = Vd::load(a.k_lo + jj) + Vd::load(a.k_hi + jj), d = P.lo + P.hi;
      const int64_t t = jj + start;
      if (jj + kLanes <= len) {
        if (ok) k.store(ok + t);
        if (od) d.store(od + t);
      } else {
        // The chunk's last vector: only the bars below its end are published.
        const int cnt = static_cast<int>(len - jj);
        if (ok) k.store_partial(ok + t, cnt);
        if (od) d.store_partial(od + t, cnt);
      }
    });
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

// True when every tick of the three columns lies in [-2^45, 2^45), well inside the block path's
// bound (200 M < 2^53; no such tick is refused): x + 2^45 then has no bit from 46 up, so one OR
// per tick decides, across the lanes (and in SSE2 pairs in the scalar build). Ticks beyond take
// the exact magnitudes.
inline bool block_ticks(const int64_t* a, const int64_t* b, const int64_t* c, int64_t n) {
  using kr::KR_NS::Vi;
  constexpr uint64_t kBias = static_cast<uint64_t>(1) << 45;
  uint64_t acc = 0;
  int64_t i = 0;
  if constexpr (kLanes > 1) {
    const Vi bias(static_cast<int64_t>(kBias));
    Vi v(0);
    for (; i + kLanes <= n; i += kLanes)
      v = v | (Vi::load(a + i) + bias) | (Vi::load(b + i) + bias) | (Vi::load(c + i) + bias);
    for (int k = 0; k < kLanes; ++k) acc |= static_cast<uint64_t>(v.lane(k));
  }
  for (; i < n; ++i)
    acc |= (static_cast<uint64_t>(a[i]) + kBias) | (static_cast<uint64_t>(b[i]) + kBias) |
           (static_cast<uint64_t>(c[i]) + kBias);
  return (acc >> 46) == 0;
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
  a.chunk = stoch_chunk(L);
  const int64_t len = n < a.chunk + L ? n : a.chunk + L;
  const int64_t cap = len + 2 * kLanes;
  // Zeroed once, so the padding lanes compute on numbers from the first chunk on.
  std::vector<double> da(static_cast<size_t>(6 * cap));
  a.hh = da.data();
  a.ll = a.hh + cap;
  a.raw_hi = a.ll + cap;
  a.raw_lo = a.raw_hi + cap;
  a.k_hi = a.raw_lo + cap;
  a.k_lo = a.k_hi + cap;
  StochRings rings;
  const bool check = job->check_product != 0 && job->error != nullptr;
  for (int64_t s = first; s < end; ++s) {
    const int64_t base = s * n;
    const int64_t* high = job->high + base;
    const int64_t* low = job->low + base;
    const int64_t* close = job->x + base;
    double* ok = series_out(job->out[0], s, n);
    double* od = series_out(job->out[1], s, n);
    if (block_ticks(high, low, close, n)) {
      stoch_block(high, low, close, n, fk, sk, sd, ok, od, a);
      continue;
    }
    const uint64_t mh = max_mag(high, n), ml = max_mag(low, n), mc = max_mag(close, n);
    if (check && (mh >= kTickBound || ml >= kTickBound || mc >= kTickBound)) {
      *job->error = 1;
      continue;
    }
    uint64_t M = mh > ml ? mh : ml;
    M = M > mc ? M : mc;
    if (200.0 * static_cast<double>(M) < 0x1p53)
      stoch_block(high, low, close, n, fk, sk, sd, ok, od, a);
    else
      stoch_deque(high, low, close, n, fk, sk, sd, ok, od, rings);
  }
}

}  // namespace krind::KR_NS
