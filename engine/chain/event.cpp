// Event implied moves: per expiry the parity forward, the at-the-money volatility between the two
// out-of-the-money options that bracket it, and the straddle; per row the split of the event
// expiry's variance into a diffusive rate and the event's own variance.
#include <korvane.h>

#include <algorithm>
#include <cmath>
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

enum : int32_t {
  kAtmOk = 0,
  kAtmTooFew = 1,
  kAtmNotBracketed = 2,
  kAtmNoTimeValue = 3,
  kAtmBadTimes = 4,
  kAtmClipped = 5,
};

// Borrowed views of the caller's arrays. K, call_mid and put_mid are indexed by row, T_disc,
// T_vol, r and status by group; out holds three values per group, and S is one spot shared by all
// groups.
struct AtmChain {
  const int64_t* offsets;
  const double *K, *call_mid, *put_mid;
  double S;
  const double *T_disc, *T_vol, *r;
  double* out;
  int32_t* status;
};

constexpr double kVolLo = 1e-4, kVolHi = 5.0;

// Black-76 volatility of the out-of-the-money price p at strike x by sixty halvings of
// [1e-4, 5]. False when the root lies at a bound (the search never moved that bound): the
// interval does not hold the quote's volatility, and the bound is not an answer.
bool bisect_vol(double p, double F, double x, double D, double T_vol, double* vol) {
  double lower = kVolLo, upper = kVolHi;
  bool moved_lower = false, moved_upper = false;
  const double L = det_log(F / x);
  const double s = std::sqrt(T_vol);
  for (int it = 0; it < 60; ++it) {
    const double m = (upper + lower) * 0.5;
    const double v = s * m;
    const double d1 = ((0.5 * v) * v + L) / v;
    const double d2 = d1 - v;
    const double V = D * (F * det_norm_cdf(d1) - x * det_norm_cdf(d2));
    // V is the call price; below the forward the put is wanted, and parity gives it as V - (F - x)
    // * D.
    const double model = x >= F ? V : V - (F - x) * D;
    // A NaN model price fails this test and raises lower. If that happens at every step,
    // moved_upper stays false and the result is refused.
    if (model > p) {
      upper = m;
      moved_upper = true;
    } else {
      lower = m;
      moved_lower = true;
    }
  }
  *vol = (lower + upper) * 0.5;
  return moved_lower && moved_upper;
}

// Works on one group: checks times and strikes, estimates the forward from parity, brackets it
// with two strikes, inverts both quotes and interpolates to the forward. Outputs are written only
// on success, so any other status leaves the NaNs that the caller has put there.
int32_t atm_group(const AtmChain& c, int64_t g) {
  const int64_t b = c.offsets[g], e = c.offsets[g + 1];
  const double Td = c.T_disc[g], Tv = c.T_vol[g];
  // The negated comparisons also reject NaN. Strikes must rise strictly over all rows, quoted or
  // not, because the bracket search below relies on their order; a violation shares the status of
  // bad times. These checks precede the empty test, so an empty group with a bad time reports
  // kAtmBadTimes.
  if (!(Td > 0.0) || !(Tv > 0.0)) return kAtmBadTimes;
  for (int64_t j = b + 1; j < e; ++j)
    if (!(c.K[j] > c.K[j - 1])) return kAtmBadTimes;
  if (b == e) return kAtmTooFew;
  auto usable = [&](int64_t j) { return finite(c.call_mid[j]) && finite(c.put_mid[j]); };
  int64_t nu = 0;
  for (int64_t j = b; j < e; ++j) nu += usable(j) ? 1 : 0;
  if (nu < 2) return kAtmTooFew;
  const double a = -c.r[g] * Td;
  // Below about -745 the exponential underflows, so D is set to 0 directly; a NaN exponent takes
  // the same branch. The parity estimates then divide by zero, and a resulting infinite or NaN F
  // finds no bracket.
  const double D = a >= -745.0 ? det_exp(a) : 0.0;

  // The (up to) four usable strikes nearest S, nearest first, equal distances in strike order:
  // the first entries of a stable sort by distance, kept in a short insertion list.
  int64_t near[4];
  int nn = 0;
  for (int64_t j = b; j < e; ++j) {
    if (!usable(j)) continue;
    const double d = std::fabs(c.K[j] - c.S);
    // With S = 100 and strikes 90, 95, 100, 105, 110, the list grows to 100, 95, 90; then 105
    // passes 90 but stops at 95, its equal in distance, giving 100, 95, 105, 90. Strike 110 ties
    // with 90, lands at position 4 and is skipped.
    int pos = nn;
    while (pos > 0 && nan_last_less(d, std::fabs(c.K[near[pos - 1]] - c.S))) --pos;
    if (pos >= 4) continue;
    // When the list is full the shift starts at index 3, so the farthest entry drops out and near
    // is not overrun.
    for (int k = std::min(nn, 3); k > pos; --k) near[k] = near[k - 1];
    near[pos] = j;
    if (nn < 4) ++nn;
  }
  double est[4];
  for (int k = 0; k < nn; ++k) {
    const int64_t j = near[k];
    // Put-call parity solved for the forward: a call at 6, a put at 4, D = 0.5 and strike 100 give
    // 2 / 0.5 + 100 = 104.
    est[k] = (c.call_mid[j] - c.put_mid[j]) / D + c.K[j];
  }
  std::stable_sort(est, est + nn, nan_last_less);
  // The median limits the pull of one bad quote. nn is at least 2 here, since fewer usable rows
  // have already returned.
  const double F = (nn & 1) ? est[nn / 2] : 0.5 * (est[nn / 2 - 1] + est[nn / 2]);

  int64_t lo = -1, hi = -1;
  // Leaves lo at the last usable strike not above F and hi at the first one above it; a strike
  // equal to F counts as lo. A NaN F leaves lo at -1, and an infinite positive one leaves hi at
  // -1.
  for (int64_t j = b; j < e; ++j) {
    if (!usable(j)) continue;
    if (F >= c.K[j]) {
      lo = j;
    } else {
      hi = j;
      break;
    }
  }
  if (lo < 0 || hi < 0) return kAtmNotBracketed;

  double vol[2];
  const int64_t br[2] = {lo, hi};
  for (int k = 0; k < 2; ++k) {
    const int64_t j = br[k];
    const double x = c.K[j];
    // The upper strike is priced by its call and the lower one by its put, or by its call when it
    // equals F. Either way the option is out of the money, so intrinsic is 0 and the price has to
    // exceed 1e-6.
    const bool call = x >= F;
    const double p = call ? c.call_mid[j] : c.put_mid[j];
    const double intrinsic = call ? std::max(F - x, 0.0) : std::max(x - F, 0.0);
    if (p <= intrinsic * D + 1e-6) return kAtmNoTimeValue;
    if (!bisect_vol(p, F, x, D, Tv, &vol[k])) return kAtmClipped;
  }
  // Variance is interpolated linearly in log-moneyness to 0, the forward itself. As x_lo <= 0 <
  // x_hi, the divisor is positive. With x of -0.02 and 0.03 and variances 0.04 and 0.05, var is
  // 0.04 + 0.01 * 0.02 / 0.05 = 0.044, a volatility of about 0.21.
  const double x_lo = det_log(c.K[lo] / F), x_hi = det_log(c.K[hi] / F);
  const double v_lo = vol[0] * vol[0], v_hi = vol[1] * vol[1];
  const double var = v_lo + ((v_hi - v_lo) * (0.0 - x_lo)) / (x_hi - x_lo);
  const double atm = var > 0.0 ? std::sqrt(var) : 0.0;

  // The straddle comes from the usable strike nearest F, not S, and the lower strike wins a tie.
  // js is always set, because at least two rows are usable.
  int64_t js = -1;
  double best = 0.0;
  for (int64_t j = b; j < e; ++j) {
    if (!usable(j)) continue;
    const double d = std::fabs(c.K[j] - F);
    if (js < 0 || nan_last_less(d, best)) {
      js = j;
      best = d;
    }
  }
  c.out[3 * g] = canonical(F);
  c.out[3 * g + 1] = canonical(atm);
  c.out[3 * g + 2] = canonical(c.call_mid[js] + c.put_mid[js]);
  return kAtmOk;
}

int32_t event_atm(int32_t ngroups, const AtmChain& c) {
  if (ngroups < 0 || !c.offsets || !c.K || !c.call_mid || !c.put_mid || !c.T_disc || !c.T_vol || !c.r || !c.out ||
      !c.status)
    return set_error(kErrArg, "kr_event_atm: NULL argument");
  if (int32_t st = check_offsets("kr_event_atm", ngroups, c.offsets); st != kOk) return st;
  const int64_t m = c.offsets[ngroups], ng = ngroups;
  // Each group writes only its own three outputs and its status, so the tasks can run in parallel
  // without locking.
  auto task = [&](int64_t g) {
    for (int k = 0; k < 3; ++k) c.out[3 * g + k] = kNaN;
    c.status[g] = atm_group(c, g);
  };
  auto record = [&](const double* off) {
    cert_record_call("event_atm", m,
                     {{"offsets", off, nullptr, ng + 1},
                      {"K", c.K, nullptr, m},
                      {"call_mid", c.call_mid, nullptr, m},
                      {"put_mid", c.put_mid, nullptr, m},
                      {"S", &c.S, nullptr, 1},
                      {"T_disc", c.T_disc, nullptr, ng},
                      {"T_vol", c.T_vol, nullptr, ng},
                      {"r", c.r, nullptr, ng}},
                     "", {{"out", c.out, nullptr, 3 * ng}, {"status", nullptr, c.status, ng}}, "cpu");
  };
  return run_groups(ngroups, c.offsets, true, task, record);
}

// kEvNoEvent still comes with all six outputs, while the other nonzero codes leave the row NaN.
// The value 5 means something else in the at-the-money export, so the two sets must not be mixed.
enum : int32_t {
  kEvOk = 0,
  kEvNoEvent = 5,
  kEvNoRate = 6,
  kEvBadTerms = 7,
};

// Mean absolute value of a standard normal, sqrt(2/pi); it turns a standard deviation into an
// expected absolute move.
constexpr double kMeanAbsNormal = 0.7978845608028654;

// Row i of kr_event_implied: status, and the six outputs when a diffusive rate exists.
int32_t implied_row(double t1, double iv1, double t2, double iv2, double t3, double iv3, double* o) {
  // The event expiry enters every form, and a rate between two expiries needs them in order;
  // otherwise the rate would be infinite or of the wrong sign.
  if (!finite(t2) || !finite(iv2)) return kEvBadTerms;
  // Total variance to an expiry is volatility squared times time; the differences below work on
  // these totals because they add up over time.
  const double w2 = (iv2 * iv2) * t2;
  const bool front = finite(t1) && finite(iv1);
  const bool later = finite(t3) && finite(iv3);
  double vd, E;
  if (front) {
    if (!(0.0 < t1 && t1 < t2) || (later && !(t2 < t3))) return kEvBadTerms;
    const double w1 = (iv1 * iv1) * t1;
    // The front expiry's own rate is the fallback. A later expiry replaces it with the forward
    // rate between t2 and t3, unless that is not positive.
    vd = w1 / t1;
    if (later) {
      const double s = ((iv3 * iv3) * t3 - w2) / (t3 - t2);
      if (s > 0.0) vd = s;
    }
    // With t1 = 0.1, iv1 = 0.2, t2 = 0.2, iv2 = 0.3 and no later expiry, w1 is 0.004, w2 is 0.018
    // and vd is 0.04, so E = 0.014 - 0.1 * 0.04 = 0.01.
    E = (w2 - w1) - (t2 - t1) * vd;
  } else {
    if (!later) return kEvNoRate;
    if (!(t2 < t3)) return kEvBadTerms;
    const double s = ((iv3 * iv3) * t3 - w2) / (t3 - t2);
    // Without a front expiry there is no other rate to fall back on, so a zero, negative or NaN
    // forward rate ends the row.
    if (!(s > 0.0)) return kEvNoRate;
    vd = s;
    E = w2 - t2 * vd;
  }
  o[0] = canonical(vd);
  o[1] = canonical(E);
  if (E > 0.0) {
    const double se = std::sqrt(E);
    // Variance of the event day: one of 252 trading days at the diffusive rate plus the event's
    // own part.
    const double day = vd / 252.0 + E;
    o[2] = canonical(se);
    o[3] = canonical(se * kMeanAbsNormal);
    o[4] = canonical(day);
    o[5] = canonical(std::sqrt(day) * kMeanAbsNormal);
    return kEvOk;
  }
  // The event variance is not positive, so its moves are 0 and the day holds diffusion alone; o[1]
  // still shows the computed E, negative or not.
  const double day = vd / 252.0;
  o[2] = 0.0;
  o[3] = 0.0;
  o[4] = canonical(day);
  o[5] = canonical(std::sqrt(day) * kMeanAbsNormal);
  return kEvNoEvent;
}

int32_t event_implied(int64_t n, const double* t1, const double* iv1, const double* t2, const double* iv2,
                      const double* t3, const double* iv3, double* out, int32_t* status) {
  if (n < 0 || !t1 || !iv1 || !t2 || !iv2 || !t3 || !iv3 || !out || !status)
    return set_error(kErrArg, "kr_event_implied: NULL argument");
  if (!bytes_fit(n, 6 * 8)) return set_error(kErrArg, "kr_event_implied: n too large");
  for (int64_t i = 0; i < n; ++i) {
    double* o = out + 6 * i;
    // Filled before the row is solved, so a refused row reads as NaN and not as the caller's old
    // contents.
    for (int k = 0; k < 6; ++k) o[k] = kNaN;
    status[i] = implied_row(t1[i], iv1[i], t2[i], iv2[i], t3[i], iv3[i], o);
  }
  if (cert_recording_on()) {
    cert_record_call("event_implied", n,
                     {{"t1", t1, nullptr, n},
                      {"iv1", iv1, nullptr, n},
                      {"t2", t2, nullptr, n},
                      {"iv2", iv2, nullptr, n},
                      {"t3", t3, nullptr, n},
                      {"iv3", iv3, nullptr, n}},
                     "", {{"out", out, nullptr, 6 * n}, {"status", nullptr, status, n}}, "cpu");
  }
  clear_error();
  return kOk;
}

}  // namespace
}  // namespace kr::chain

extern "C" {

KR_API kr_status kr_event_atm(int32_t ngroups, const int64_t* offsets, const double* K, const double* call_mid,
                              const double* put_mid, double S, const double* T_disc, const double* T_vol,
                              const double* r, double* out, int32_t* status) {
  return kr::guarded("kr_event_atm", [&] {
    const kr::chain::AtmChain c{offsets, K, call_mid, put_mid, S, T_disc, T_vol, r, out, status};
    return kr::chain::event_atm(ngroups, c);
  });
}

KR_API kr_status kr_event_implied(int64_t n, const double* t1, const double* iv1, const double* t2, const double* iv2,
                                  const double* t3, const double* iv3, double* out, int32_t* status) {
  return kr::guarded("kr_event_implied",
                     [&] { return kr::chain::event_implied(n, t1, iv1, t2, iv2, t3, iv3, out, status); });
}

}  // extern "C"
