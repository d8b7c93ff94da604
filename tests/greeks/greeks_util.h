// Small helpers shared by the Greeks suites.
#pragma once

#include <korvane.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

namespace gt {

// binomial(a, b) in exact integer steps.
inline int64_t binom(int64_t a, int64_t b) {
  int64_t r = 1;
  for (int64_t i = 1; i <= b; ++i) r = r * (a - b + i) / i;
  return r;
}

// A batch of options as structures of arrays.
struct Batch {
  std::vector<double> S, K, T, r, q, sigma;
  std::vector<int32_t> kind;

  void add(double s, double k, double t, double rr, double qq, double sig, int32_t kd) {
    S.push_back(s);
    K.push_back(k);
    T.push_back(t);
    r.push_back(rr);
    q.push_back(qq);
    sigma.push_back(sig);
    kind.push_back(kd);
  }
  int64_t n() const { return static_cast<int64_t>(S.size()); }
};

inline std::vector<double> european(const Batch& b, int nvars, int order, int32_t* status = nullptr) {
  const int64_t nc = std::max<int64_t>(kr_greeks_ncoef(nvars, order), 0);
  std::vector<double> out(static_cast<size_t>(b.n() * nc + 1), -7.0);
  const int32_t st = kr_greeks_european(b.n(), b.S.data(), b.K.data(), b.T.data(), b.r.data(), b.q.data(),
                                        b.sigma.data(), b.kind.data(), nvars, order, out.data());
  if (status) *status = st;
  out.pop_back();
  return out;
}

inline std::array<int32_t, 6> monomial(int nvars, int order, int64_t k) {
  std::array<int32_t, 6> e{};
  kr_greeks_monomial(nvars, order, k, e.data());
  return e;
}

// Index of an exponent list in the (nvars, order) coefficient order, -1 when absent.
inline int64_t index_of(int nvars, int order, const std::array<int32_t, 6>& e) {
  const int64_t nc = kr_greeks_ncoef(nvars, order);
  for (int64_t k = 0; k < nc; ++k) {
    if (monomial(nvars, order, k) == e) return k;
  }
  return -1;
}

}  // namespace gt
