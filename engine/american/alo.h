// The ALO scheme rule and the one-option price-and-sensitivities entry (usable from pool tasks).
#pragma once

#include <cstdint>

namespace kr {

struct PricingKernelSet;

// Number of doubles of one alo_greeks record: price, delta, gamma, vega, volga, ultima, dV/dT,
// rho, phi.
inline constexpr int kAloGreeks = 9;

// sigma <= 0.2, |r - q| >= 0.03 and T >= 0.75 (a NaN fails every comparison).
bool alo_scheme_test(double sigma, double r, double q, double T) noexcept;

// The ALO scheme 0..6 of one option for accuracy 0, 1 or 2.
int32_t select_alo_scheme(int32_t is_call, int32_t accuracy, double sigma, double r, double q, double T) noexcept;

// The nine alo_greeks of one option through slot 4 of `set` (null: the current kernel set), on
// the calling thread (no pool loop, so it may run inside a pool task). A scheme outside 0..6 is
// read as 0.
void alo_price_greeks_one(int32_t is_call, int32_t scheme, double* out, double S, double K, double T, double r,
                          double q, double sigma, const PricingKernelSet* set = nullptr) noexcept;

}  // namespace kr
