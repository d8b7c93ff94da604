// Closed-form Black-Scholes references in the platform's double arithmetic (erfc, exp, log): a
// truth independent of the engine's own functions, for tolerances well above a few ulps.
#pragma once

#include <cmath>
#include <vector>

namespace krtest {

inline double norm_cdf(double x) { return 0.5 * std::erfc(-x / std::sqrt(2.0)); }
inline double norm_pdf(double x) { return std::exp(-0.5 * x * x) / std::sqrt(2 * M_PI); }

// Undiscounted Black call on the forward F at strike K, s = sigma sqrt(T).
inline double black_call(double F, double K, double s) {
  const double d1 = std::log(F / K) / s + 0.5 * s, d2 = d1 - s;
  return F * 0.5 * std::erfc(-d1 / std::sqrt(2.0)) - K * 0.5 * std::erfc(-d2 / std::sqrt(2.0));
}

// European value and the eight sensitivities in alo_greeks order: price, delta, gamma, vega,
// volga, ultima, dV/dT, rho, phi.
inline std::vector<double> bs_greeks(int call, double S, double K, double T, double r, double q, double s) {
  const double sq = std::sqrt(T), v = s * sq;
  const double d1 = (std::log(S / K) + (r - q + 0.5 * s * s) * T) / v, d2 = d1 - v;
  const double N1 = norm_cdf(d1), N2 = norm_cdf(d2);
  const double n1 = norm_pdf(d1);
  const double dq = std::exp(-q * T), dr = std::exp(-r * T);
  const double vega = S * dq * n1 * sq;
  const double volga = vega * d1 * d2 / s;
  const double ultima = -vega / (s * s) * (d1 * d2 * (1 - d1 * d2) + d1 * d1 + d2 * d2);
  const double gamma = dq * n1 / (S * v);
  const double tdecay = S * dq * n1 * s / (2 * sq);
  if (call)
    return {S * dq * N1 - K * dr * N2, dq * N1, gamma, vega, volga, ultima,
            -q * S * dq * N1 + r * K * dr * N2 + tdecay, K * T * dr * N2, -S * T * dq * N1};
  const double M1 = norm_cdf(-d1), M2 = norm_cdf(-d2);
  return {K * dr * M2 - S * dq * M1, -dq * M1, gamma, vega, volga, ultima,
          q * S * dq * M1 - r * K * dr * M2 + tdecay, -K * T * dr * M2, S * T * dq * M1};
}

}  // namespace krtest
