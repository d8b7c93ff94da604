// Helpers shared by the options-chain exports: finiteness, the NaN-last order of the selection
// scans, the checks of CSR offsets and their recorded double copy.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "certificates/record.h"
#include "numerics/fp.h"
#include "runtime/pool.h"
#include "runtime/status.h"

namespace kr::chain {

// Finite: neither NaN nor infinite.
inline bool finite(double x) { return x - x == 0.0; }

// a before b in ascending order with every NaN after every number (NaNs equal among
// themselves), a strict weak order that keeps sorts and scans defined on NaN data.
inline bool nan_last_less(double a, double b) {
  const bool an = a != a, bn = b != b;
  if (an || bn) return !an && bn;
  return a < b;
}

// The CSR checks of the chain exports: offsets[0] must be 0 and no pair may decrease. Run
// before any array the offsets cut is read.
inline int32_t check_offsets(const char* name, int32_t ngroups, const int64_t* offsets) {
  if (offsets[0] != 0) return set_error(kErrArg, (std::string(name) + ": offsets[0] must be 0").c_str());
  for (int32_t g = 0; g < ngroups; ++g) {
    if (offsets[g + 1] < offsets[g])
      return set_error(kErrArg, (std::string(name) + ": offsets must be non-decreasing").c_str());
  }
  return kOk;
}

// The offsets as the certificate records them (doubles). Made before any output is written, so
// that an allocation failure leaves the caller's arrays untouched; empty when nothing records.
inline std::vector<double> offsets_for_record(bool recording, int32_t ngroups, const int64_t* offsets) {
  std::vector<double> v;
  if (!recording) return v;
  v.resize(static_cast<size_t>(ngroups) + 1);
  for (int32_t g = 0; g <= ngroups; ++g) v[static_cast<size_t>(g)] = static_cast<double>(offsets[g]);
  return v;
}

// The rest of a grouped export's road once its arguments and offsets passed: the recorded copy
// of the offsets (made before any output), group(g) for every group (one pool task each when
// parallel, else in order on this thread), record(offsets as doubles) when the thread records,
// and the cleared error text.
template <class Group, class Record>
int32_t run_groups(int32_t ngroups, const int64_t* offsets, bool parallel, Group&& group, Record&& record) {
  const bool rec = cert_recording_on();
  const std::vector<double> off = offsets_for_record(rec, ngroups, offsets);
  if (parallel) {
    pool().parallel_for(ngroups, 0, [&](int64_t g) { group(g); });
  } else {
    for (int64_t g = 0; g < ngroups; ++g) group(g);
  }
  if (rec) record(off.data());
  clear_error();
  return kOk;
}

// Rows per pool task of the row-wise exports.
inline constexpr int64_t kRowTask = 4096;

}  // namespace kr::chain
