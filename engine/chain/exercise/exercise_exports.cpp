// kr_exercise_value, kr_exercise_iv, kr_exercise_decision: argument checks, one pool task per row,
// certificate records.
#include <korvane.h>

#include <atomic>
#include <new>
#include <string>
#include <vector>

#include "certificates/record.h"
#include "chain/exercise/decision.h"
#include "chain/exercise/lattice.h"
#include "numerics/checked.h"
#include "numerics/fp.h"
#include "runtime/guard.h"
#include "runtime/pool.h"
#include "runtime/status.h"

namespace kr {
namespace {

// Offsets of n + 1 entries: first 0, never decreasing, dividend arrays present when used.
bool offsets_ok(int64_t n, const int64_t* off, const double* div_t, const double* div_amount) {
  // Row j owns entries off[j] up to but not including off[j + 1], so offsets {0, 2, 2, 3} give
  // three rows with 2, 0 and 1 dividends. Even with n = 0 one entry is read.
  if (off[0] != 0) return false;
  // Starting at 0 and never falling keeps every offset non-negative and makes off[n] the total, so
  // the index ranges later read by row_dividends stay within the first off[n] entries.
  for (int64_t j = 0; j < n; ++j)
    if (off[j + 1] < off[j]) return false;
  return off[n] == 0 || (div_t && div_amount);
}

// Runs row(i, work) for every row on the pool. A row whose work memory cannot be had keeps its
// NaN results (written before the row starts) and makes the call fail with -4 after every other
// row is done, so no row is left unwritten.
template <class Row>
bool run_rows(int64_t n, Row&& row) {
  // Shared by all tasks and only ever set to true, so the order in which rows fail does not
  // matter.
  std::atomic<bool> no_mem{false};
  pool().parallel_for(n, 0, [&](int64_t i) {
    // Caught inside the task so that one row's failure does not stop the others. This also covers
    // the dividend list, which the row callbacks allocate before pricing starts.
    try {
      // Each row has its own work buffers, so tasks share no mutable lattice state.
      LatticeWork w;
      row(i, w);
    } catch (const std::bad_alloc&) {
      // Relaxed order is enough because the flag publishes no other data.
      no_mem.store(true, std::memory_order_relaxed);
    }
  });
  return !no_mem.load();
}

// Null offsets mean that no row has dividends. The decision export requires offsets and calls
// row_dividends directly.
dividend_list row_list(int64_t i, const int64_t* off, const double* div_t, const double* div_amount) {
  return off ? row_dividends(i, off, div_t, div_amount) : dividend_list{};
}

// The recorded dividend arrays: the offsets as doubles, the times and amounts they cover.
struct DividendRecord {
  // A double copy of the 64-bit offsets, since the records here take double or int32 arrays; exact
  // up to 2^53.
  std::vector<double> off;
  int64_t ndiv = 0;
  DividendRecord(int64_t n, const int64_t* offsets) {
    if (!offsets) return;
    off.resize(static_cast<size_t>(n) + 1);
    for (int64_t j = 0; j <= n; ++j) off[j] = static_cast<double>(offsets[j]);
    ndiv = offsets[n];
  }
  // The entries point into off and the caller's arrays without copying them here, so this object
  // must outlive the cert_record_call that uses them. Without offsets or dividends the entries
  // stay in the list, null with length 0, which keeps the record's layout the same.
  void append(std::vector<CertArray>& in, const double* div_t, const double* div_amount) const {
    const bool has = !off.empty();
    in.push_back({"div_offsets", has ? off.data() : nullptr, nullptr, has ? static_cast<int64_t>(off.size()) : 0});
    in.push_back({"div_t", ndiv ? div_t : nullptr, nullptr, ndiv});
    in.push_back({"div_amount", ndiv ? div_amount : nullptr, nullptr, ndiv});
  }
};

std::string steps_param(int32_t steps) { return cert_param_int("steps", steps); }

constexpr const char* kPath = "cpu";

}  // namespace
}  // namespace kr

extern "C" {

KR_API kr_status kr_exercise_value(int64_t n, const double* S, const double* K, const double* sigma, const double* r,
                                   const double* T, const int32_t* is_call, const int64_t* div_offsets,
                                   const double* div_t, const double* div_amount, int32_t steps, double* value,
                                   double* delta) {
  return kr::guarded("kr_exercise_value", [&]() -> int32_t {
    using namespace kr;
    // The pointers are required even when n is 0. Only delta and the dividend arrays may be null.
    if (n < 0 || !S || !K || !sigma || !r || !T || !is_call || !value)
      return set_error(kErrArg, "kr_exercise_value: NULL argument");
    if (steps < 3) return set_error(kErrArg, "kr_exercise_value: steps must be >= 3");
    if (steps > kLatticeMaxSteps) return set_error(kErrArg, "kr_exercise_value: steps must be <= 100000");
    if (!bytes_fit(n, 16)) return set_error(kErrArg, "kr_exercise_value: n too large");
    if (div_offsets && !offsets_ok(n, div_offsets, div_t, div_amount))
      return set_error(kErrArg, "kr_exercise_value: bad dividend offsets");
    const bool ok = run_rows(n, [&](int64_t i, LatticeWork& w) {
      // Must come before row_list, whose allocation can throw before exercise_value_row has reset
      // anything.
      value[i] = kNaN;
      if (delta) delta[i] = kNaN;
      exercise_value_row(w, is_call[i] != 0, row_list(i, div_offsets, div_t, div_amount), steps, S[i], K[i],
                         sigma[i], r[i], T[i], &value[i], delta ? &delta[i] : nullptr);
    });
    if (!ok) return set_error(kErrNoMem, "kr_exercise_value: out of memory");
    // Reached only after every row succeeded in getting memory, so a failed call leaves no record.
    // Rows that stayed NaN for invalid inputs are recorded as they are.
    if (cert_recording_on()) {
      const DividendRecord dr(n, div_offsets);
      std::vector<CertArray> in{{"S", S, nullptr, n},         {"K", K, nullptr, n}, {"sigma", sigma, nullptr, n},
                                {"r", r, nullptr, n},         {"T", T, nullptr, n}, {"is_call", nullptr, is_call, n}};
      dr.append(in, div_t, div_amount);
      cert_record_call("exercise_value", n, in, steps_param(steps),
                       {{"value", value, nullptr, n}, {"delta", delta, nullptr, delta ? n : 0}}, kPath);
    }
    clear_error();
    return kOk;
  });
}

KR_API kr_status kr_exercise_iv(int64_t n, const double* price, const double* S, const double* K, const double* r,
                                const double* T, const int32_t* is_call, const int64_t* div_offsets,
                                const double* div_t, const double* div_amount, int32_t steps, int32_t iters,
                                double* sigma) {
  return kr::guarded("kr_exercise_iv", [&]() -> int32_t {
    using namespace kr;
    if (n < 0 || !price || !S || !K || !r || !T || !is_call || !sigma)
      return set_error(kErrArg, "kr_exercise_iv: NULL argument");
    // Each iteration halves the bracket from 0.01 to 3 and costs one full lattice, on top of up to
    // two at the bracket's ends. 10 iterations leave a width of 2.99 / 1024, about 0.003; 60 bring
    // it near the spacing of doubles.
    if (steps < 3 || iters < 1 || iters > 60) return set_error(kErrArg, "kr_exercise_iv: steps >= 3, iters 1..60");
    if (steps > kLatticeMaxSteps) return set_error(kErrArg, "kr_exercise_iv: steps must be <= 100000");
    if (!bytes_fit(n, 16)) return set_error(kErrArg, "kr_exercise_iv: n too large");
    if (div_offsets && !offsets_ok(n, div_offsets, div_t, div_amount))
      return set_error(kErrArg, "kr_exercise_iv: bad dividend offsets");
    const bool ok = run_rows(n, [&](int64_t i, LatticeWork& w) {
      sigma[i] = kNaN;
      sigma[i] = exercise_iv_row(w, is_call[i] != 0, row_list(i, div_offsets, div_t, div_amount), steps, iters,
                                 price[i], S[i], K[i], r[i], T[i]);
    });
    if (!ok) return set_error(kErrNoMem, "kr_exercise_iv: out of memory");
    if (cert_recording_on()) {
      const DividendRecord dr(n, div_offsets);
      std::vector<CertArray> in{{"price", price, nullptr, n}, {"S", S, nullptr, n}, {"K", K, nullptr, n},
                                {"r", r, nullptr, n},         {"T", T, nullptr, n}, {"is_call", nullptr, is_call, n}};
      dr.append(in, div_t, div_amount);
      cert_record_call("exercise_iv", n, in, steps_param(steps) + "," + cert_param_int("iters", iters),
                       {{"sigma", sigma, nullptr, n}}, kPath);
    }
    clear_error();
    return kOk;
  });
}

KR_API kr_status kr_exercise_decision(int64_t n, const double* S, const double* K, const double* sigma,
                                      const double* r, const double* T, const int32_t* is_call, const double* h,
                                      const double* d_ovn, const int64_t* div_offsets, const double* div_t,
                                      const double* div_amount, int32_t steps, double* out, int32_t* should) {
  return kr::guarded("kr_exercise_decision", [&]() -> int32_t {
    using namespace kr;
    // Unlike the other two exports, offsets are mandatory here; a call without dividends passes n
    // + 1 zeros. d_ovn is left out of the check because it may be null.
    if (n < 0 || !S || !K || !sigma || !r || !T || !is_call || !h || !div_offsets || !out || !should)
      return set_error(kErrArg, "kr_exercise_decision: NULL argument");
    if (steps < 3) return set_error(kErrArg, "kr_exercise_decision: steps must be >= 3");
    if (steps > kLatticeMaxSteps) return set_error(kErrArg, "kr_exercise_decision: steps must be <= 100000");
    // 40 bytes are the five doubles each row takes in out.
    if (!bytes_fit(n, 40)) return set_error(kErrArg, "kr_exercise_decision: n too large");
    if (!offsets_ok(n, div_offsets, div_t, div_amount))
      return set_error(kErrArg, "kr_exercise_decision: bad dividend offsets");
    const bool ok = run_rows(n, [&](int64_t i, LatticeWork& w) {
      // Rows lie one after another in out, so row 2 fills out[10] to out[14]: exercise value, hold
      // value, boundary, value now, delta.
      double* o = out + 5 * i;
      for (int k = 0; k < 5; ++k) o[k] = kNaN;
      // -1 means no decision, 0 hold, 1 exercise. exercise_decision_row sets the same defaults,
      // but row_dividends runs before it and may throw.
      should[i] = -1;
      // With a null d_ovn the NaN fails call_row's d_ovn >= 0 test, so calls keep NaN and -1 while
      // puts are computed as usual.
      const DecisionRow row{S[i], K[i], sigma[i], r[i], T[i], h[i], d_ovn ? d_ovn[i] : kNaN, is_call[i] != 0};
      exercise_decision_row(w, row, row_dividends(i, div_offsets, div_t, div_amount), steps, o, &should[i]);
    });
    if (!ok) return set_error(kErrNoMem, "kr_exercise_decision: out of memory");
    if (cert_recording_on()) {
      const DividendRecord dr(n, div_offsets);
      std::vector<CertArray> in{{"S", S, nullptr, n},         {"K", K, nullptr, n},
                                {"sigma", sigma, nullptr, n}, {"r", r, nullptr, n},
                                {"T", T, nullptr, n},         {"is_call", nullptr, is_call, n},
                                {"h", h, nullptr, n},         {"d_ovn", d_ovn, nullptr, d_ovn ? n : 0}};
      dr.append(in, div_t, div_amount);
      // out is recorded flat with 5 * n values, while should has one integer per row.
      cert_record_call("exercise_decision", n, in, steps_param(steps),
                       {{"out", out, nullptr, 5 * n}, {"should", nullptr, should, n}}, kPath);
    }
    clear_error();
    return kOk;
  });
}

}  // extern "C"
