// The trinomial tree pricer's shared pieces (plain code).
#pragma once

#include <cstddef>
#include <cstdint>

namespace kr {

// Half-width of the truncated lattice of `steps` steps in nodes: ten standard deviations of the
// log-price at expiry (the node spacing is sqrt(3) sigma sqrt(dt), so the count does not depend
// on sigma), at most steps.
int32_t tree_half_width(int32_t steps);

// The calling thread's tree workspace of at least `doubles` doubles (64-byte aligned), rebuilt
// when steps or the size changes. Throws std::bad_alloc when it cannot be allocated.
double* tree_workspace(int32_t steps, size_t doubles);

}  // namespace kr
