// The all-output checks of slot_checks.h under the names the change suites call them by: run_batch
// is batch_outputs, run_stream stream_outputs, check_entry check_outputs, random_bars
// random_series. (slot_harness.h gives the first three names to its one-output checks, and the
// registry's helpers name their many-series bars random_bars: a suite includes one of them.)
#pragma once

#include <cstdint>
#include <vector>

#include "ta/common/slot_checks.h"

namespace tatest {

inline Outputs run_batch(const TaDescriptor* e, const TaParams& p, int64_t scale, const Series& s) {
  return batch_outputs(e, p, scale, s);
}
inline Outputs run_stream(const TaDescriptor* e, const TaParams& p, int64_t scale, const Series& s) {
  return stream_outputs(e, p, scale, s);
}
inline Outputs check_entry(const char* name, const std::vector<double>& params, int64_t scale, const Series& s) {
  return check_outputs(name, params, scale, s);
}

inline Series random_bars(int64_t n, uint64_t seed, int64_t base = 100000, int64_t spread = 500) {
  return random_series(n, seed, base, spread);
}

}  // namespace tatest
