// Synthetic raw-SVI slices shared by the surface suites.
#pragma once

#include <korvane.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace surftest {

struct SviParams {
  double a, b, rho, m, sigma;
};

inline double svi_total_variance(const SviParams& p, double k) {
  const double x = k - p.m;
  return p.a + p.b * (p.rho * x + std::sqrt(x * x + p.sigma * p.sigma));
}

// Volatilities of a slice at expiry T on the given k.
inline std::vector<double> svi_vols(const SviParams& p, const std::vector<double>& k, double T) {
  std::vector<double> iv;
  for (double x : k) iv.push_back(std::sqrt(svi_total_variance(p, x) / T));
  return iv;
}

// k = -0.5, -0.4, ..., 0.5.
inline std::vector<double> eleven_points() {
  std::vector<double> k;
  for (int i = -5; i <= 5; ++i) k.push_back(i / 10.0);
  return k;
}

// A CSR batch of nslices slices of 11 to 30 quotes with varied parameters and expiries.
struct Batch {
  std::vector<int64_t> offsets{0};
  std::vector<double> k, iv, w, T;
};

inline Batch make_batch(int nslices) {
  Batch b;
  for (int s = 0; s < nslices; ++s) {
    const int n = 11 + (s * 7) % 20;
    const double T = 0.1 + 0.05 * (s % 13);
    const SviParams p{0.01 + 0.001 * (s % 5), 0.05 + 0.01 * (s % 7), -0.6 + 0.1 * (s % 9), -0.1 + 0.02 * (s % 11),
                      0.1 + 0.02 * (s % 4)};
    for (int i = 0; i < n; ++i) {
      const double k = -0.6 + 1.2 * i / (n - 1);
      b.k.push_back(k);
      // A deterministic wiggle keeps the fit from being exact.
      b.iv.push_back(std::sqrt(svi_total_variance(p, k) / T) * (1.0 + 0.002 * std::sin(3.0 * i + s)));
      b.w.push_back(1.0 + 0.1 * (i % 3));
    }
    b.T.push_back(T);
    b.offsets.push_back(static_cast<int64_t>(b.k.size()));
  }
  return b;
}

}  // namespace surftest

namespace surftest {

// A table of slices whose quotes come from +, *, / and sqrt alone (the same doubles on every
// platform): exact and perturbed smiles, weighted and not, and slices whose best fit sits on the
// slope, level or curvature constraints.
struct SliceCase {
  SviParams p;
  double T;
  int n;          // quotes at k = -span ... span, evenly spaced
  double span;
  double noise;   // relative wiggle of the volatilities
  bool weighted;  // weights 1, 1.25, 1.5, 1, ...
};

inline constexpr SliceCase kSliceTable[] = {
    {{0.02, 0.1, -0.4, 0.05, 0.15}, 0.5, 9, 0.4, 0.0, false},
    {{0.02, 0.1, -0.4, 0.05, 0.15}, 0.5, 9, 0.4, 2e-3, false},
    {{0.02, 0.1, -0.4, 0.05, 0.15}, 0.5, 9, 0.4, 2e-3, true},
    {{0.04, 0.2, -0.7, -0.1, 0.3}, 1.0, 9, 0.5, 0.0, false},
    {{0.04, 0.2, -0.7, -0.1, 0.3}, 1.0, 9, 0.5, 5e-3, true},
    {{0.005, 0.05, 0.3, 0.02, 0.05}, 0.1, 9, 0.3, 0.0, false},
    {{0.005, 0.05, 0.3, 0.02, 0.05}, 0.1, 9, 0.3, 1e-3, false},
    {{0.01, 0.15, -0.95, 0.0, 0.1}, 0.25, 9, 0.4, 0.0, false},
    {{0.01, 0.15, -1.0, 0.0, 0.1}, 0.25, 9, 0.4, 0.0, true},
    {{0.03, 3.0, 0.5, 0.0, 0.2}, 2.0, 9, 0.6, 0.0, false},   // b (1 + rho) > 4: the wing bound binds
    {{-0.01, 0.1, 0.0, 0.0, 0.2}, 0.5, 9, 0.4, 0.0, false},  // a < 0: the level bound binds
    {{0.02, 0.0, 0.0, 0.0, 0.1}, 0.5, 9, 0.4, 0.0, false},   // flat
    {{0.02, 0.1, -0.4, 0.3, 0.01}, 0.5, 9, 0.4, 3e-3, false},
    {{0.02, 0.1, -0.4, 0.05, 0.15}, 0.5, 5, 0.4, 2e-3, false},
    {{0.02, 0.1, -0.4, 0.05, 0.15}, 0.5, 11, 0.5, 0.0, false},
    {{0.06, 0.3, -0.2, 0.1, 0.4}, 3.0, 30, 1.0, 4e-3, true},
};

struct SliceQuotes {
  std::vector<double> k, iv, w;
};

inline SliceQuotes slice_quotes(const SliceCase& c) {
  SliceQuotes q;
  for (int i = 0; i < c.n; ++i) {
    const double k = -c.span + (2.0 * c.span * i) / (c.n - 1);
    const double wiggle = ((i * 7 + 3) % 11 - 5) / 5.0;  // -1 .. 1, irregular
    q.k.push_back(k);
    q.iv.push_back(std::sqrt(svi_total_variance(c.p, k) / c.T) * (1.0 + c.noise * wiggle));
    q.w.push_back(1.0 + 0.25 * (i % 3));
  }
  return q;
}

}  // namespace surftest
