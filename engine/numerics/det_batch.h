// The deterministic elementary functions applied to arrays in one build (tests and benchmarks).
#pragma once

#include <cstdint>

namespace kr {

enum class DetFn : int { exp, exp_poly, log, log_pricing, log_poly, norm_pdf, norm_cdf };

// y[i] = f(x[i]) with the lane routines of the build named "scalar", "avx2x4" or "avx512x8"
// (the caller makes sure the processor runs it). Returns false for an unknown build name.
bool det_batch(const char* build, DetFn f, const double* x, double* y, int64_t n);

}  // namespace kr
