// Helpers of the American tests: option batches and closed-form Black-Scholes values.
#pragma once

#include <korvane.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace amt {

struct Batch {
  std::vector<double> S, K, T, r, q, sigma;
  std::vector<int32_t> call;
  void add(int32_t c, double s, double k, double t, double rr, double qq, double v) {
    call.push_back(c);
    S.push_back(s);
    K.push_back(k);
    T.push_back(t);
    r.push_back(rr);
    q.push_back(qq);
    sigma.push_back(v);
  }
  int64_t n() const { return static_cast<int64_t>(S.size()); }
};

inline kr_status price(const Batch& b, double* out, double* greeks, const kr_american_options* o) {
  return kr_price_american(b.n(), b.S.data(), b.K.data(), b.T.data(), b.r.data(), b.q.data(), b.sigma.data(),
                           b.call.data(), out, greeks, o);
}
inline kr_status greeks(const Batch& b, int32_t accuracy, double* out) {
  return kr_greeks_american_alo(b.n(), b.S.data(), b.K.data(), b.T.data(), b.r.data(), b.q.data(), b.sigma.data(),
                                b.call.data(), accuracy, out);
}
inline kr_american_options opts(int32_t method, int32_t accuracy, int32_t steps = 0, int32_t richardson = 0,
                                int32_t max_threads = 0) {
  return kr_american_options{steps, richardson, 1, 2, 0, max_threads, method, accuracy, 0};
}

// European value and the eight sensitivities in alo_greeks order, in closed form.
inline std::vector<double> bs_greeks(int call, double S, double K, double T, double r, double q, double s) {
  const double sq = std::sqrt(T), v = s * sq;
  const double d1 = (std::log(S / K) + (r - q + 0.5 * s * s) * T) / v, d2 = d1 - v;
  const double N1 = 0.5 * std::erfc(-d1 / std::sqrt(2.0)), N2 = 0.5 * std::erfc(-d2 / std::sqrt(2.0));
  const double n1 = std::exp(-0.5 * d1 * d1) / std::sqrt(2 * M_PI);
  const double dq = std::exp(-q * T), dr = std::exp(-r * T);
  const double vega = S * dq * n1 * sq;
  const double volga = vega * d1 * d2 / s;
  const double ultima = -vega / (s * s) * (d1 * d2 * (1 - d1 * d2) + d1 * d1 + d2 * d2);
  const double gamma = dq * n1 / (S * v);
  const double tdecay = S * dq * n1 * s / (2 * sq);
  if (call)
    return {S * dq * N1 - K * dr * N2, dq * N1, gamma, vega, volga, ultima,
            -q * S * dq * N1 + r * K * dr * N2 + tdecay, K * T * dr * N2, -S * T * dq * N1};
  const double M1 = 0.5 * std::erfc(d1 / std::sqrt(2.0)), M2 = 0.5 * std::erfc(d2 / std::sqrt(2.0));
  return {K * dr * M2 - S * dq * M1, -dq * M1, gamma, vega, volga, ultima,
          q * S * dq * M1 - r * K * dr * M2 + tdecay, -K * T * dr * M2, S * T * dq * M1};
}

}  // namespace amt
