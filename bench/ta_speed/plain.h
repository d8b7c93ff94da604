// Plain-double implementations of common textbook indicators: the yardstick the registry's speed
// is measured against. Each works on one series of doubles (prices already divided by the scale)
// and writes NaN over its warm-up. They are what a careful programmer writes in an afternoon:
// running sums where the definition allows one, a rescan of the window where it does not.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

namespace plain {

inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Columns are borrowed and indexed by bar 0..n-1; an indicator needs just the pointers its formula
// reads.
struct Series {
  const double *open, *high, *low, *close, *volume, *real;
  int64_t n;
};

// Fills the half-open range [a, b), so b <= a writes nothing. Callers clamp b to n, which keeps a
// series shorter than the warm-up within its buffer.
inline void fill_nan(double* o, int64_t a, int64_t b) {
  for (int64_t i = a; i < b && i >= 0; ++i) o[i] = kNaN;
}

inline void sma(const double* x, int64_t n, int p, double* o) {
  double s = 0;
  for (int64_t t = 0; t < n; ++t) {
    s += x[t];
    // Dropping x[t - p] leaves the last p values in s. With p = 3, t = 2 gives the first mean and
    // t = 3 removes x[0].
    if (t >= p) s -= x[t - p];
    o[t] = t >= p - 1 ? s / p : kNaN;
  }
}

// EMA seeded by the mean of its first p values; the input may start with `skip` NaNs.
inline void ema(const double* x, int64_t n, int p, double* o, int64_t skip = 0) {
  const double k = 2.0 / (p + 1);
  fill_nan(o, 0, std::min<int64_t>(n, skip + p - 1));
  // Too short for the seed: the fill above has then covered all n entries with NaN.
  if (n < skip + p) return;
  double s = 0;
  for (int64_t t = skip; t < skip + p; ++t) s += x[t];
  double e = s / p;
  o[skip + p - 1] = e;
  for (int64_t t = skip + p; t < n; ++t) o[t] = e = e + k * (x[t] - e);
}

inline void wma(const double* x, int64_t n, int p, double* o) {
  const double den = p * (p + 1) / 2.0;
  double s = 0, ws = 0;
  for (int64_t t = 0; t < n; ++t) {
    if (t < p) {
      s += x[t];
      ws += (t + 1) * x[t];
      o[t] = t == p - 1 ? ws / den : kNaN;
    } else {
      // s must still be the previous window's sum here: subtracting it lowers each old weight by
      // one and takes the oldest from 1 to 0. For 1, 2, 3, 4 with p = 3, ws goes from 14 to 14 +
      // 12 - 6 = 20, which is 1*2 + 2*3 + 3*4.
      ws += p * x[t] - s;
      s += x[t] - x[t - p];
      o[t] = ws / den;
    }
  }
}

inline void dema(const double* x, int64_t n, int p, double* o, double* tmp) {
  ema(x, n, p, tmp);
  // tmp opens with p - 1 NaNs, which the second pass has to skip or its seed would be NaN. With p
  // = 3, tmp starts at bar 2 and o at bar 4.
  ema(tmp, n, p, o, p - 1);
  // o[t] on the right is still the EMA of the EMA; the NaNs before 2 (p - 1) stay as they are.
  for (int64_t t = 2 * (p - 1); t < n; ++t) o[t] = 2 * tmp[t] - o[t];
}

inline void tema(const double* x, int64_t n, int p, double* o, double* t1, double* t2) {
  ema(x, n, p, t1);
  ema(t1, n, p, t2, p - 1);
  // Each pass adds p - 1 bars of warm-up, so the skips are 0, p - 1 and 2 (p - 1), and the result
  // starts at 3 (p - 1).
  ema(t2, n, p, o, 2 * (p - 1));
  for (int64_t t = 3 * (p - 1); t < n; ++t) o[t] = 3 * t1[t] - 3 * t2[t] + o[t];
}

inline void trima(const double* x, int64_t n, int p, double* o, double* tmp) {
  // The two window lengths add up to p + 1, which puts the first output at bar p - 1: p = 6 gives
  // 3 and 4, p = 5 gives 3 and 3.
  const int p1 = p % 2 == 0 ? p / 2 : (p + 1) / 2, p2 = p % 2 == 0 ? p / 2 + 1 : (p + 1) / 2;
  sma(x, n, p1, tmp);
  double s = 0;
  for (int64_t t = 0; t < n; ++t) {
    // tmp is NaN up to here; one NaN added to the running sum would never leave it.
    if (t < p1 - 1) {
      o[t] = kNaN;
      continue;
    }
    s += tmp[t];
    if (t >= p1 - 1 + p2) s -= tmp[t - p2];
    o[t] = t >= p1 + p2 - 2 ? s / p2 : kNaN;
  }
}

inline void kama(const double* x, int64_t n, int p, double* o) {
  // These are the EMA factors 2 / (p + 1) for p = 2 and p = 30.
  const double fast = 2.0 / 3, slow = 2.0 / 31;
  double vol = 0, k = 0;
  for (int64_t t = 0; t < n; ++t) {
    if (t > 0) vol += std::fabs(x[t] - x[t - 1]);
    // Keeps vol the sum of the last p absolute changes; the one leaving is the change into bar t -
    // p.
    if (t > p) vol -= std::fabs(x[t - p] - x[t - p - 1]);
    if (t < p) {
      o[t] = kNaN;
      continue;
    }
    if (t == p) k = x[t - 1];
    // The ratio is 1 for a straight move and near 0 for a choppy one, so sc runs from (2/31)^2,
    // about 0.004, to (2/3)^2, about 0.444. A flat window counts as 0 instead of dividing by zero.
    const double er = vol != 0 ? std::fabs(x[t] - x[t - p]) / vol : 0;
    const double sc = (er * (fast - slow) + slow) * (er * (fast - slow) + slow);
    o[t] = k = k + sc * (x[t] - k);
  }
}

inline void rsi(const double* x, int64_t n, int p, double* o) {
  double g = 0, l = 0;
  for (int64_t t = 0; t < n; ++t) {
    if (t == 0) {
      o[t] = kNaN;
      continue;
    }
    const double d = x[t] - x[t - 1], up = d > 0 ? d : 0, dn = d < 0 ? -d : 0;
    if (t <= p) {
      g += up, l += dn;
      if (t < p) {
        o[t] = kNaN;
        continue;
      }
      // The first p changes are summed and turned into averages once, at t == p; later bars use
      // the recursive average, which gives the newest change weight 1/p.
      g /= p, l /= p;
    } else {
      g = (g * (p - 1) + up) / p;
      l = (l * (p - 1) + dn) / p;
    }
    // Equal to 100 - 100 / (1 + g / l) but without dividing by l, so a window without losses gives
    // 100. With g = 3 and l = 1 it is 75; no movement at all gives 0.
    o[t] = g + l != 0 ? 100 * g / (g + l) : 0;
  }
}

inline void macd(const double* x, int64_t n, double* m, double* sig, double* hist, double* tmp) {
  ema(x, n, 12, tmp, 14);  // the fast line seeded where the slow one is
  ema(x, n, 26, m);
  // m holds the slow EMA until this loop turns it into the difference. Both lines begin at bar 25,
  // as 14 + 12 - 1 = 26 - 1.
  for (int64_t t = 25; t < n; ++t) m[t] = tmp[t] - m[t];
  ema(m, n, 9, sig, 25);
  for (int64_t t = 0; t < n; ++t) hist[t] = t >= 33 ? m[t] - sig[t] : kNaN;
  // Must come after the signal line, whose seed averages m[25..33]; blanking m earlier would make
  // it NaN.
  fill_nan(m, 0, std::min<int64_t>(n, 33));
}

inline void bbands(const double* x, int64_t n, int p, double k, double* up, double* mid, double* lo) {
  double s = 0, q = 0;
  for (int64_t t = 0; t < n; ++t) {
    s += x[t], q += x[t] * x[t];
    if (t >= p) s -= x[t - p], q -= x[t - p] * x[t - p];
    if (t < p - 1) {
      up[t] = mid[t] = lo[t] = kNaN;
      continue;
    }
    // Rounding can make q / p - m * m slightly negative for a nearly constant window, and the
    // clamp keeps the square root from returning NaN.
    const double m = s / p, v = q / p - m * m, sd = v > 0 ? std::sqrt(v) : 0;
    mid[t] = m, up[t] = m + k * sd, lo[t] = m - k * sd;
  }
}

inline void stddev(const double* x, int64_t n, int p, double* o) {
  double s = 0, q = 0;
  for (int64_t t = 0; t < n; ++t) {
    s += x[t], q += x[t] * x[t];
    if (t >= p) s -= x[t - p], q -= x[t - p] * x[t - p];
    const double m = s / p, v = q / p - m * m;
    o[t] = t >= p - 1 ? (v > 0 ? std::sqrt(v) : 0) : kNaN;
  }
}

// Reads the previous close, so t must be at least 1.
inline double true_range(const Series& s, int64_t t) {
  const double h = s.high[t], l = s.low[t], pc = s.close[t - 1];
  return std::fmax(h - l, std::fmax(std::fabs(h - pc), std::fabs(l - pc)));
}

inline void atr(const Series& s, int p, double* o, bool normalised) {
  double a = 0;
  for (int64_t t = 0; t < s.n; ++t) {
    if (t == 0) {
      o[t] = kNaN;
      continue;
    }
    const double tr = true_range(s, t);
    if (t <= p) {
      a += tr;
      if (t < p) {
        o[t] = kNaN;
        continue;
      }
      a /= p;
    } else {
      a = (a * (p - 1) + tr) / p;
    }
    o[t] = normalised ? 100 * a / s.close[t] : a;
  }
}

// Highest high and lowest low of bars (t-p, t], rescanned only when the extreme leaves the window.
struct WindowExtremes {
  // -1 lies before any window, which forces a full scan on the first step.
  int64_t hi_at = -1, lo_at = -1;
  // Call with consecutive t, a fixed p and t >= p - 1: while the stored extreme is inside the
  // window, just bar t is compared with it. Ties go to the later bar, which stays in the window
  // longer and is the one aroon measures from.
  void step(const Series& s, int64_t t, int p) {
    const int64_t a = t - p + 1;
    if (hi_at < a) {
      hi_at = a;
      for (int64_t i = a + 1; i <= t; ++i)
        if (s.high[i] >= s.high[hi_at]) hi_at = i;
    } else if (s.high[t] >= s.high[hi_at]) {
      hi_at = t;
    }
    if (lo_at < a) {
      lo_at = a;
      for (int64_t i = a + 1; i <= t; ++i)
        if (s.low[i] <= s.low[lo_at]) lo_at = i;
    } else if (s.low[t] <= s.low[lo_at]) {
      lo_at = t;
    }
  }
};

inline void stoch(const Series& s, double* k, double* d, double* fk) {
  WindowExtremes w;
  for (int64_t t = 0; t < s.n; ++t) {
    if (t < 4) {
      fk[t] = kNaN;
      continue;
    }
    w.step(s, t, 5);
    const double hh = s.high[w.hi_at], ll = s.low[w.lo_at];
    fk[t] = hh != ll ? 100 * (s.close[t] - ll) / (hh - ll) : 0;
  }
  for (int64_t t = 0; t < s.n; ++t) k[t] = t >= 6 ? (fk[t] + fk[t - 1] + fk[t - 2]) / 3 : kNaN;
  for (int64_t t = 0; t < s.n; ++t) d[t] = t >= 8 ? (k[t] + k[t - 1] + k[t - 2]) / 3 : kNaN;
  // k is blanked after d is formed, because d[8] still needs k[6] and k[7].
  fill_nan(k, 0, std::min<int64_t>(s.n, 8));
}

inline void willr(const Series& s, int p, double* o) {
  WindowExtremes w;
  for (int64_t t = 0; t < s.n; ++t) {
    if (t < p - 1) {
      o[t] = kNaN;
      continue;
    }
    w.step(s, t, p);
    const double hh = s.high[w.hi_at], ll = s.low[w.lo_at];
    o[t] = hh != ll ? -100 * (hh - s.close[t]) / (hh - ll) : 0;
  }
}

inline void cci(const Series& s, int p, double* o, double* tp) {
  double sum = 0;
  for (int64_t t = 0; t < s.n; ++t) {
    tp[t] = (s.high[t] + s.low[t] + s.close[t]) / 3;
    sum += tp[t];
    if (t >= p) sum -= tp[t - p];
    if (t < p - 1) {
      o[t] = kNaN;
      continue;
    }
    const double m = sum / p;
    double md = 0;
    // The mean moves with each bar, so the deviations from it cannot be kept as a running sum and
    // the window is rescanned.
    for (int64_t i = t - p + 1; i <= t; ++i) md += std::fabs(tp[i] - m);
    md /= p;
    o[t] = md != 0 ? (tp[t] - m) / (0.015 * md) : 0;
  }
}

inline void adx(const Series& s, int p, double* o) {
  double tr = 0, pdm = 0, mdm = 0, ax = 0;
  for (int64_t t = 0; t < s.n; ++t) {
    o[t] = kNaN;
    if (t == 0) continue;
    const double up = s.high[t] - s.high[t - 1], dn = s.low[t - 1] - s.low[t];
    // Just the larger of the two moves counts, and equal moves count for neither: up = 3 and dn =
    // 1 give pd = 3 and md = 0.
    const double pd = up > dn && up > 0 ? up : 0, md = dn > up && dn > 0 ? dn : 0;
    const double r = true_range(s, t);
    if (t <= p) {
      tr += r, pdm += pd, mdm += md;
      if (t < p) continue;
    } else {
      // These stay on the scale of a p-bar sum, not an average; the factor p cancels in the ratios
      // below.
      tr = tr - tr / p + r, pdm = pdm - pdm / p + pd, mdm = mdm - mdm / p + md;
    }
    const double pdi = tr != 0 ? 100 * pdm / tr : 0, mdi = tr != 0 ? 100 * mdm / tr : 0;
    const double dx = pdi + mdi != 0 ? 100 * std::fabs(pdi - mdi) / (pdi + mdi) : 0;
    // dx exists from bar p, so bars p..2p-1 supply the p values of the first average. With p = 14
    // the first output is at bar 27.
    if (t < 2 * p - 1) {
      ax += dx;
    } else if (t == 2 * p - 1) {
      ax = (ax + dx) / p;
      o[t] = ax;
    } else {
      o[t] = ax = (ax * (p - 1) + dx) / p;
    }
  }
}

inline void aroon(const Series& s, int p, double* dn, double* up) {
  WindowExtremes w;
  for (int64_t t = 0; t < s.n; ++t) {
    if (t < p) {
      dn[t] = up[t] = kNaN;
      continue;
    }
    // A window of p + 1 bars lets the extreme's age run from 0 to p, so the result spans 100 down
    // to 0. With p = 4 and the high one bar ago, up is 75.
    w.step(s, t, p + 1);
    up[t] = 100.0 * (p - (t - w.hi_at)) / p;
    dn[t] = 100.0 * (p - (t - w.lo_at)) / p;
  }
}

inline void mfi(const Series& s, int p, double* o, double* flow) {
  // flow[t] > 0: positive money flow, < 0: negative, 0: neither.
  double pos = 0, neg = 0, prev = 0;
  for (int64_t t = 0; t < s.n; ++t) {
    const double tp = (s.high[t] + s.low[t] + s.close[t]) / 3, mf = tp * s.volume[t];
    flow[t] = t == 0 ? 0 : tp > prev ? mf : tp < prev ? -mf : 0;
    prev = tp;
    if (flow[t] > 0) pos += flow[t];
    if (flow[t] < 0) neg -= flow[t];
    // flow[0] is 0, so nothing has to leave at t == p; the first removal is flow[1] at t = p + 1.
    if (t > p) {
      if (flow[t - p] > 0) pos -= flow[t - p];
      if (flow[t - p] < 0) neg += flow[t - p];
    }
    o[t] = t >= p ? (pos + neg != 0 ? 100 * pos / (pos + neg) : 0) : kNaN;
  }
}

inline void obv(const Series& s, double* o) {
  double v = 0;
  for (int64_t t = 0; t < s.n; ++t) {
    if (t == 0)
      v = s.volume[0];
    else if (s.close[t] > s.close[t - 1])
      v += s.volume[t];
    else if (s.close[t] < s.close[t - 1])
      v -= s.volume[t];
    o[t] = v;
  }
}

inline void ad(const Series& s, double* o) {
  double a = 0;
  for (int64_t t = 0; t < s.n; ++t) {
    const double h = s.high[t], l = s.low[t], c = s.close[t];
    // A bar without range adds nothing, which also avoids the division by zero. With high 10, low
    // 6 and close 9 the factor is (3 - 1) / 4 = 0.5.
    if (h > l) a += ((c - l) - (h - c)) / (h - l) * s.volume[t];
    o[t] = a;
  }
}

inline void roc(const double* x, int64_t n, int p, double* o) {
  for (int64_t t = 0; t < n; ++t) o[t] = t >= p ? (x[t] / x[t - p] - 1) * 100 : kNaN;
}

inline void mom(const double* x, int64_t n, int p, double* o) {
  for (int64_t t = 0; t < n; ++t) o[t] = t >= p ? x[t] - x[t - p] : kNaN;
}

inline void linearreg(const double* x, int64_t n, int p, double* o) {
  // The positions 0..p-1 are the same in each window, so their sums are formed once: p = 4 gives
  // sx = 6, sxx = 14 and d = 20. p must be at least 2, since p = 1 makes d zero.
  const double sx = p * (p - 1) / 2.0, sxx = (p - 1.0) * p * (2 * p - 1) / 6, d = p * sxx - sx * sx;
  for (int64_t t = 0; t < n; ++t) {
    if (t < p - 1) {
      o[t] = kNaN;
      continue;
    }
    double sy = 0, sxy = 0;
    for (int i = 0; i < p; ++i) {
      const double y = x[t - p + 1 + i];
      sy += y, sxy += i * y;
    }
    const double b = (p * sxy - sx * sy) / d, a = (sy - b * sx) / p;
    // The fitted line is read at position p - 1, the newest bar.
    o[t] = a + b * (p - 1);
  }
}

}  // namespace plain
