// Replay exports: second-order attribution of a position's value change, mid and closing-side
// marks of weighted groups, and the engine's own exponential and logarithm element-wise.
#include <korvane.h>

#include <algorithm>
#include <vector>

#include "certificates/record.h"
#include "chain/common.h"
#include "numerics/checked.h"
#include "numerics/det.h"
#include "numerics/fp.h"
#include "runtime/guard.h"
#include "runtime/pool.h"
#include "runtime/status.h"

namespace kr::chain {
namespace {

// Splits a position's value change into greek terms and a residual, marks groups of weighted
// quotes, and applies the engine's exponential and logarithm to arrays. Attribution runs rows in
// parallel, each into its own seven slots of out, and then adds the finished rows into group
// totals on the calling thread, so the totals depend on out being complete. Marking treats each
// group as a task handed to run_groups. All paths check their arguments before writing results.
// ReplayRows is the set of borrowed arrays that the row tasks share: greeks and out hold seven
// doubles per row, the others one.
struct ReplayRows {
  const double *F0, *F1, *T0, *T1, *iv0, *iv1, *v0, *v1, *greeks, *scale;
  double* out;
};

// A second-order Taylor expansion in forward, volatility and time. greeks are read in the order
// delta, gamma, theta, vega, volga, vanna, charm; the outputs are delta, gamma, theta, volatility,
// vanna, charm and residual. Each output is scaled by s as it is stored.
void attribute_row(const ReplayRows& a, int64_t i) {
  const double* g = a.greeks + 7 * i;
  const double s = a.scale[i];
  const double dF = a.F1[i] - a.F0[i];
  // Negative when T1 is below T0, so theta and charm have to be derivatives with respect to this
  // same T for their terms to carry the right sign.
  const double dT = a.T1[i] - a.T0[i];
  // A missing volatility explains nothing: the change it would carry stays in the residual.
  const double dsigma = finite(a.iv0[i]) && finite(a.iv1[i]) ? a.iv1[i] - a.iv0[i] : 0.0;
  // Half of gamma times dF; the second dF is multiplied in below. With gamma 0.04 and dF 5, J is
  // 0.1 and the gamma term 0.5.
  const double J = (g[1] * 0.5) * dF;
  // Vega and volga share one output. Vega 20, volga 50 and dsigma 0.02 give 0.4 + 0.01 = 0.41.
  const double V = ((g[4] * 0.5) * dsigma) * dsigma + g[3] * dsigma;
  const double delta = g[0] * dF, gamma = J * dF, theta = g[2] * dT;
  const double vanna = (g[5] * dF) * dsigma, charm = (dF * g[6]) * dT;
  const double X = delta + gamma + theta + V + vanna + charm;
  double* o = a.out + 7 * i;
  o[0] = canonical(delta * s);
  o[1] = canonical(gamma * s);
  o[2] = canonical(s * theta);
  o[3] = canonical(V * s);
  o[4] = canonical(vanna * s);
  o[5] = canonical(s * charm);
  // The residual closes the sum: apart from rounding, the seven outputs add up to (v1 - v0) * s. A
  // value change of 3 with 2.8 explained and a scale of 10 leaves 2 here.
  o[6] = canonical(((a.v1[i] - a.v0[i]) - X) * s);
}

// group and totals are optional, but totals need group once there are rows. A group array passed
// without totals is still range-checked.
int32_t replay_attribute(int64_t n, const ReplayRows& rows, const int32_t* group, int32_t ngroups, double* totals) {
  if (n < 0 || ngroups < 0) return set_error(kErrArg, "kr_replay_attribute: negative size");
  if (n > 0 && (!rows.F0 || !rows.F1 || !rows.T0 || !rows.T1 || !rows.iv0 || !rows.iv1 || !rows.v0 || !rows.v1 ||
                !rows.greeks || !rows.scale || !rows.out))
    return set_error(kErrArg, "kr_replay_attribute: NULL argument");
  // With no rows there is nothing to group: the totals are written as zeros.
  if (totals && !group && n > 0) return set_error(kErrArg, "kr_replay_attribute: totals need group");
  if (!bytes_fit(n, 7 * 8)) return set_error(kErrArg, "kr_replay_attribute: n too large");
  // The ids index totals directly further down. Checking them before the pool starts also means
  // that a bad id leaves out untouched.
  if (n > 0 && group) {
    for (int64_t i = 0; i < n; ++i)
      if (group[i] < 0 || group[i] >= ngroups) return set_error(kErrArg, "kr_replay_attribute: group out of range");
  }
  // Rounds up so that a partial last block gets its own task; the task cuts its end at n.
  const int64_t ntasks = (n + kRowTask - 1) / kRowTask;
  pool().parallel_for(ntasks, 0, [&](int64_t t) {
    const int64_t end = std::min(n, (t + 1) * kRowTask);
    for (int64_t i = t * kRowTask; i < end; ++i) attribute_row(rows, i);
  });
  // Totals from zero, in row order on this thread: the same bits at any thread count, and a
  // recorded call can be recomputed from its inputs alone.
  if (totals) {
    std::fill(totals, totals + 7 * static_cast<int64_t>(ngroups), 0.0);
    for (int64_t i = 0; i < n; ++i) {
      // Seven slots per group: group 3 adds into totals[21] to totals[27].
      double* t = totals + 7 * static_cast<int64_t>(group[i]);
      const double* o = rows.out + 7 * i;
      // Plain sums with nothing skipped, so a NaN in one row's column makes that column NaN for
      // its whole group.
      for (int j = 0; j < 7; ++j) t[j] = t[j] + o[j];
    }
    for (int64_t k = 0; k < 7 * static_cast<int64_t>(ngroups); ++k) totals[k] = canonical(totals[k]);
  }
  if (cert_recording_on()) {
    // The null tests matter for n = 0, where the input arrays and out are allowed to be absent.
    cert_record_call("replay_attribute", n,
                     {{"F0", rows.F0, nullptr, rows.F0 ? n : 0},
                      {"F1", rows.F1, nullptr, rows.F1 ? n : 0},
                      {"T0", rows.T0, nullptr, rows.T0 ? n : 0},
                      {"T1", rows.T1, nullptr, rows.T1 ? n : 0},
                      {"iv0", rows.iv0, nullptr, rows.iv0 ? n : 0},
                      {"iv1", rows.iv1, nullptr, rows.iv1 ? n : 0},
                      {"v0", rows.v0, nullptr, rows.v0 ? n : 0},
                      {"v1", rows.v1, nullptr, rows.v1 ? n : 0},
                      {"greeks", rows.greeks, nullptr, rows.greeks ? 7 * n : 0},
                      {"scale", rows.scale, nullptr, rows.scale ? n : 0},
                      {"group", nullptr, group, group ? n : 0}},
                     "", {{"out", rows.out, nullptr, rows.out ? 7 * n : 0},
                          {"totals", totals, nullptr, totals ? 7 * static_cast<int64_t>(ngroups) : 0}},
                     "cpu");
  }
  clear_error();
  return kOk;
}

// Writes two doubles per group: the value at mid and the value at the side where the group would
// be closed. An empty group gets 0 for both.
int32_t replay_mark(int32_t ngroups, const int64_t* offsets, const double* bid, const double* ask, const double* w,
                    double* out) {
  if (!offsets || !out || ngroups < 0) return set_error(kErrArg, "kr_replay_mark: NULL argument");
  if (int32_t st = check_offsets("kr_replay_mark", ngroups, offsets); st != kOk) return st;
  const int64_t m = offsets[ngroups];
  // Quotes and weights may be null when no group has a member, which is known only once the
  // offsets are checked.
  if (m > 0 && (!bid || !ask || !w)) return set_error(kErrArg, "kr_replay_mark: NULL argument");
  auto mark = [&](int64_t g) {
    double mid = 0.0, liq = 0.0;
    for (int64_t j = offsets[g]; j < offsets[g + 1]; ++j) {
      mid = mid + ((ask[j] + bid[j]) * 0.5) * w[j];
      // A positive weight is sold at the bid, any other is bought back at the ask. With bid 1.0
      // and ask 1.2, a weight of 2 gives mid 2.2 and closing 2.0, and a weight of -2 gives -2.2
      // and -2.4.
      liq = liq + (w[j] > 0.0 ? bid[j] : ask[j]) * w[j];
    }
    out[2 * g] = canonical(mid);
    out[2 * g + 1] = canonical(liq);
  };
  auto record = [&](const double* off) {
    cert_record_call("replay_mark", m,
                     {{"offsets", off, nullptr, static_cast<int64_t>(ngroups) + 1},
                      {"bid", bid, nullptr, bid ? m : 0},
                      {"ask", ask, nullptr, ask ? m : 0},
                      {"w", w, nullptr, w ? m : 0}},
                     "", {{"out", out, nullptr, 2 * static_cast<int64_t>(ngroups)}}, "cpu");
  };
  return run_groups(ngroups, offsets, false, mark, record);
}

// out[i] = f(x[i]) on the calling thread, then the record under name.
template <class F>
int32_t elementwise(const char* name, const char* message, int64_t n, const double* x, double* out, F f) {
  // Null arrays are accepted when n is 0; a negative n is reported with the same message as a null
  // pointer.
  if (n < 0 || (n > 0 && (!x || !out))) return set_error(kErrArg, message);
  for (int64_t i = 0; i < n; ++i) out[i] = f(x[i]);
  if (cert_recording_on())
    cert_record_call(name, n, {{"x", x, nullptr, x ? n : 0}}, "", {{"out", out, nullptr, out ? n : 0}}, "cpu");
  clear_error();
  return kOk;
}

}  // namespace
}  // namespace kr::chain

extern "C" {

KR_API kr_status kr_replay_attribute(int64_t n, const double* F0, const double* F1, const double* T0, const double* T1,
                                     const double* iv0, const double* iv1, const double* v0, const double* v1,
                                     const double* greeks, const double* scale, const int32_t* group, int32_t ngroups,
                                     double* out, double* totals) {
  return kr::guarded("kr_replay_attribute", [&]() -> int32_t {
    // Filled by position and all pointers to double, so a swapped pair would compile and silently
    // change the attribution.
    const kr::chain::ReplayRows rows{F0, F1, T0, T1, iv0, iv1, v0, v1, greeks, scale, out};
    return kr::chain::replay_attribute(n, rows, group, ngroups, totals);
  });
}

KR_API kr_status kr_replay_mark(int32_t ngroups, const int64_t* offsets, const double* bid, const double* ask,
                                const double* w, double* out) {
  return kr::guarded("kr_replay_mark", [&] { return kr::chain::replay_mark(ngroups, offsets, bid, ask, w, out); });
}

KR_API kr_status kr_replay_exp(int64_t n, const double* x, double* out) {
  return kr::guarded("kr_replay_exp", [&] {
    // A NaN is answered here with kNaN and does not reach det_exp.
    return kr::chain::elementwise("replay_exp", "kr_replay_exp: NULL argument", n, x, out,
                                  [](double v) { return v != v ? kr::kNaN : kr::det_exp(v); });
  });
}

KR_API kr_status kr_replay_log(int64_t n, const double* x, double* out) {
  return kr::guarded("kr_replay_log", [&] {
    // Unlike the exponential, the argument goes to det_log as it is, NaN included.
    return kr::chain::elementwise("replay_log", "kr_replay_log: NULL argument", n, x, out,
                                  [](double v) { return kr::det_log(v); });
  });
}

}  // extern "C"
