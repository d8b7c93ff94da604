// kr_indicators_chain: one pool task per group, each running the European solver on its own
// thread; the first failing group's status and text are handed to the caller.
#include <korvane.h>

#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "certificates/record.h"
#include "chain/exercise/chain_group.h"
#include "numerics/checked.h"
#include "numerics/fp.h"
#include "runtime/guard.h"
#include "runtime/pool.h"
#include "runtime/status.h"

namespace kr {
namespace {

// The failure of the lowest-numbered failing group, whatever thread ran it.
struct FirstFailure {
  std::mutex mu;
  int64_t group = -1;
  char text[192] = {0};
  void offer(int64_t g, const char* msg) {
    std::lock_guard<std::mutex> lock(mu);
    if (group >= 0 && group < g) return;
    group = g;
    std::strncpy(text, msg ? msg : "", sizeof text - 1);
    text[sizeof text - 1] = '\0';
  }
};

// A failed group's row: NaN indicators and a usable count of -1 beside its option count.
void mark_failed(double* row, int64_t n) {
  for (int s = 0; s < 13; ++s) row[s] = kNaN;
  slot_pair_set(row + 13, static_cast<int32_t>(static_cast<uint32_t>(n)), -1);
  slot_pair_set(row + 14, 0, 0);
}

}  // namespace
}  // namespace kr

extern "C" {

KR_API kr_status kr_indicators_chain(int64_t ngroups, const int64_t* off, const double* K, const double* T,
                                     const int32_t* is_call, const double* mid, const int64_t* oi,
                                     const int64_t* volume, const double* S, const double* r, const double* q,
                                     double mult, double* out) {
  return kr::guarded("chain", [&]() -> int32_t {
    using namespace kr;
    if (ngroups < 0 || !off || !K || !T || !is_call || !mid || !S || !r || !q || !out)
      return set_error(kErrArg, "chain: NULL argument");
    if (!bytes_fit(ngroups, kChainSlots * 8)) return set_error(kErrArg, "chain: ngroups too large");
    // A negative first offset is refused even without groups: the record reads off[0].
    if (off[0] < 0) return set_error(kErrArg, "chain: offsets must not decrease");
    for (int64_t g = 0; g < ngroups; ++g)
      if (off[g + 1] < off[g]) return set_error(kErrArg, "chain: offsets must not decrease");

    const char* path = kr_cpu_path();  // the build named in the record, read once
    std::vector<int32_t> status(static_cast<size_t>(ngroups), 0);
    FirstFailure first;
    {
      CertNestScope nest;  // the solver calls on this thread record nothing
      pool().parallel_for(ngroups, 0, [&](int64_t g) {
        const int64_t b = off[g], n = off[g + 1] - off[g];
        double* row = out + kChainSlots * g;
        int32_t st;
        const char* msg = nullptr;
        try {
          st = chain_group_indicators(n, K + b, T + b, is_call + b, mid + b, oi ? oi + b : nullptr, S[g], r[g], q[g],
                                      mult, volume ? volume + b : nullptr, row);
          if (st != 0) msg = last_error();
        } catch (const std::bad_alloc&) {
          st = kErrNoMem;
          msg = "chain: out of memory";
        }
        if (st != 0) {
          mark_failed(row, n);
          first.offer(g, msg);
        }
        status[g] = st;
      });
    }
    for (int64_t g = 0; g < ngroups; ++g)
      if (status[g] != 0) return set_error(status[g], first.text);

    if (cert_recording_on()) {
      const int64_t N = off[ngroups];
      std::vector<CertArray> in{{"off", nullptr, reinterpret_cast<const int32_t*>(off), 2 * (ngroups + 1)},
                                {"K", K, nullptr, N},
                                {"T", T, nullptr, N},
                                {"is_call", nullptr, is_call, N},
                                {"mid", mid, nullptr, N},
                                {"S", S, nullptr, ngroups},
                                {"r", r, nullptr, ngroups},
                                {"q", q, nullptr, ngroups}};
      if (oi) in.push_back({"oi", nullptr, reinterpret_cast<const int32_t*>(oi), 2 * N});
      if (volume) in.push_back({"volume", nullptr, reinterpret_cast<const int32_t*>(volume), 2 * N});
      std::vector<double> ind(static_cast<size_t>(13 * ngroups));
      for (int64_t g = 0; g < ngroups; ++g)
        for (int s = 0; s < 13; ++s) ind[13 * g + s] = out[kChainSlots * g + s];
      cert_record_call("ind_chain", ngroups, in, cert_param_number("mult", mult),
                       {{"indicators", ind.data(), nullptr, 13 * ngroups}}, path);
    }
    clear_error();
    return kOk;
  });
}

}  // extern "C"
