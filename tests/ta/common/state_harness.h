// The all-output checks of slot_checks.h under the names the change suites call them by: run_batch
// is batch_outputs, run_stream stream_outputs, check_entry check_outputs. (slot_harness.h gives
// the same three names to its one-output checks; a suite includes one of the two headers.)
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

}  // namespace tatest
