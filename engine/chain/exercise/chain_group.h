// The chain indicators of one group (one underlying's option chain) and their smile helpers.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

namespace kr {

inline constexpr int kChainSlots = 15;

struct ExpirySmile {
  double T;
  double F;
  double atm_vol;
  double call_wing_vol;
  double put_wing_vol;
};

using SmilePoints = std::vector<std::pair<double, double>>;

// Piecewise-linear value of the points at x0, flat beyond the ends; NaN without points. The
// points are sorted in place (by x, then y).
double smile_interp(SmilePoints& points, double x0);

// The smile at maturity x: at-the-money volatility by total variance linear in maturity, wings
// linear in maturity; the first or last record beyond the quoted maturities (flag set to 1).
void atm_vol_at(const std::vector<ExpirySmile>& records, double x, double* atm, double* call_wing, double* put_wing,
                int32_t* flag);

// Fills the 15 slots of one group's row. Returns 0, or the failing status of the European solver
// (its text then on this thread's last-error text). Throws std::bad_alloc when its work memory
// cannot be had.
int32_t chain_group_indicators(int64_t n, const double* K, const double* T, const int32_t* is_call, const double* mid,
                               const int64_t* oi, double S, double r, double q, double mult, const int64_t* volume,
                               double* row);

// The int32 pair of slot 13 or 14 (first at the lower address).
void slot_pair_set(double* slot, int32_t first, int32_t second);
void slot_pair_get(const double* slot, int32_t* first, int32_t* second);

}  // namespace kr
