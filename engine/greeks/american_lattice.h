// The American Greek lattice: a trinomial lattice in ln S whose nodes carry the value and its
// first three volatility derivatives, with lighter re-runs at shifted rates.
#pragma once

#include <cstdint>
#include <vector>

namespace kr {

// Half-widths, in nodes, that depend on steps alone: the base B and the cap W that no pass can
// exceed (the scratch is sized by W). Shared by the lattice and the scratch sizing of its caller.
struct lattice_bounds {
  int64_t base;  // B = min(steps + 1, ceil(10 sqrt(steps / 3)) + 2)
  int64_t cap;   // W = min(steps + 1, 4 B)
};
lattice_bounds lattice_half_width_bounds(int32_t steps);

// The half-width of one pass: B widened by the drift in nodes when it is large, never above W.
// Computed in floating point and clamped before the conversion, so any sigma, r or q (tiny,
// huge, infinite or NaN) gives a half-width in [B, W].
int64_t lattice_half_width(int32_t steps, double T, double r, double q, double sigma);

// Scratch elements a lattice of these steps needs: node records and payoffs.
inline int64_t lattice_node_scratch_size(int32_t steps) { return 8 * (2 * lattice_half_width_bounds(steps).cap + 3); }
inline int64_t lattice_exercise_scratch_size(int32_t steps) { return 2 * lattice_half_width_bounds(steps).cap + 3; }

// The 17 Greeks of "american-17" for one option (S, K, T, sigma > 0, steps in 16..100000 and
// scratch of the sizes above: the caller checks). full false skips phi and leaves NaN there.
void american_greeks_lattice(int32_t is_call, int32_t steps, int32_t smoothing, std::vector<double>& node_scratch,
                             std::vector<double>& exercise_scratch, double* out, double S, double K, double T,
                             double r, double q, double sigma, bool full);

// The first-order pass alone: the root value at rates (r, q), and its vega when vega is given.
// half_width >= 0 replaces the computed half-width (clamped to [1, W]).
double american_lattice_first_order(int32_t is_call, int32_t steps, int32_t smoothing,
                                    std::vector<double>& node_scratch, std::vector<double>& exercise_scratch,
                                    double S, double K, double T, double r, double q, double sigma, double* vega,
                                    int64_t half_width = -1);

}  // namespace kr
