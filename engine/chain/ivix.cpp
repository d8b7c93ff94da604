// Volatility-index strip: per expiry the parity forward, K0, the out-of-the-money strip weighted
// by dK / K^2 and its variance; and the constant-maturity blend of two expiries' variances.
#include <korvane.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "certificates/record.h"
#include "chain/common.h"
#include "numerics/det.h"
#include "numerics/fp.h"
#include "numerics/neumaier.h"
#include "runtime/guard.h"
#include "runtime/pool.h"
#include "runtime/status.h"

namespace kr::chain {
namespace {

// Derives a variance from each expiry's option quotes and turns one or two such variances into an
// index. strip_expiry finds the strike where call and put values are closest, gets the forward and
// K0 from it, walks outwards for usable puts and calls, and sums them in one ascending pass.
// ivix_strip resets an expiry's outputs first, so one that fails is left with NaN terms, zeroed
// strike outputs and a status giving the reason. ivix_constant_maturity is a separate step that
// reads its variances from the caller's arrays. The codes here go to status per expiry and are
// distinct from the error code a call returns.
enum : int32_t {
  kIvOk = 0,
  kIvNoPair = 1,
  kIvNoK0 = 2,
  kIvK0Quote = 3,
  kIvEmptyWing = 4,
  kIvBadExpiry = 5,
};

// The part a strike plays in the strip, as written to sel: unused, valued as a put, valued as a
// call, or the average of both at K0.
enum : int32_t { kSelNone = 0, kSelPut = 1, kSelCall = 2, kSelK0 = 3 };

// Quotes, sel, Q, dK and contrib are indexed by strike within offsets[g] to offsets[g + 1]; T, R
// and status by expiry; term holds seven doubles per expiry. The two price arrays and the four
// per-strike outputs may be null. Expiries write separate ranges, so they can run in parallel.
struct Strip {
  const int64_t* offsets;
  const double *K, *call_bid, *call_ask, *put_bid, *put_ask, *call_price, *put_price, *T, *R;
  double* term;
  int32_t* status;
  int32_t* sel;
  double *Q, *dK, *contrib;
};

// A zero bid and a quote with bid equal to ask both pass here; the wings apply a stricter nonzero
// test of their own.
inline bool valid_quote(double bid, double ask) { return finite(bid) && finite(ask) && ask >= bid; }

// Mid of a quote, or the given price where it is finite.
inline double value_of(const double* price, int64_t j, double bid, double ask) {
  // The given price replaces just the value. Whether a strike is used is still decided by its bid
  // and ask.
  if (price && finite(price[j])) return price[j];
  return (bid + ask) * 0.5;
}

// One wing walk from start in steps of dir: returns the index where it ended (one past the last
// strike it looked at), so that the wing is exactly the strikes strictly between the end and K0
// with finite, nonzero quotes; *count receives their number.
int64_t walk_wing(const double* bid, const double* ask, int64_t start, int64_t stop, int64_t dir, int64_t* count) {
  // True after a quote with a zero side; a second one in a row ends the wing and a nonzero quote
  // resets it. Going outwards, bids 2, 0, 1, 0, 0, 3 with nonzero asks count two strikes and stop
  // at the fifth, so the 3 is not reached. A non-finite quote is skipped without a reset, so zero,
  // NaN, zero also ends the walk.
  bool zero = false;
  int64_t j = start;
  *count = 0;
  for (; j != stop; j += dir) {
    if (!(finite(bid[j]) && finite(ask[j]))) continue;
    if (bid[j] != 0.0 && ask[j] != 0.0) {
      ++*count;
      zero = false;
    } else {
      if (zero) break;
      zero = true;
    }
  }
  // After a break this is the index of the second zero quote, otherwise it is stop; either way the
  // index itself is outside the wing.
  return j;
}

// Returns the status of expiry g. Outputs are written only after the last check has passed, so an
// early return leaves the reset values in place.
int32_t strip_expiry(const Strip& s, int64_t g) {
  const int64_t b = s.offsets[g], e = s.offsets[g + 1];
  const double T = s.T[g];
  // The strip needs a finite time and rate (a NaN growth factor would read as a discount of 0)
  // and finite positive strikes (a strike of 0 weighs dK / K^2 = infinity).
  if (b == e || !(T > 0.0) || !finite(T) || !finite(s.R[g])) return kIvBadExpiry;
  // A positive first strike, a finite last one and strict ascent between them prove that all
  // strikes are finite and positive. The negated comparisons also reject a NaN.
  if (!(s.K[b] > 0.0) || !finite(s.K[e - 1])) return kIvBadExpiry;
  for (int64_t j = b + 1; j < e; ++j)
    if (!(s.K[j] > s.K[j - 1])) return kIvBadExpiry;
  const double RT = s.R[g] * T;
  // Near -745 the exponential reaches the smallest positive double, so anything lower is taken as
  // 0.
  const double G = RT >= -745.0 ? det_exp(RT) : 0.0;
  auto cm = [&](int64_t j) { return value_of(s.call_price, j, s.call_bid[j], s.call_ask[j]); };
  auto pm = [&](int64_t j) { return value_of(s.put_price, j, s.put_bid[j], s.put_ask[j]); };
  auto both_valid = [&](int64_t j) {
    return valid_quote(s.call_bid[j], s.call_ask[j]) && valid_quote(s.put_bid[j], s.put_ask[j]);
  };

  int64_t ks = -1;
  double best = 0.0;
  for (int64_t j = b; j < e; ++j) {
    if (!both_valid(j)) continue;
    const double d = std::fabs(cm(j) - pm(j));
    // best means nothing until a first pair is found, hence the test of ks before the comparison.
    if (ks < 0 || nan_last_less(d, best)) {
      ks = j;
      best = d;
    }
  }
  if (ks < 0) return kIvNoPair;
  // Put-call parity solved for the forward, with G undoing the discount. A strike of 100, call 5,
  // put 3 and G = 1.01 give F = 102.02.
  const double F = (cm(ks) - pm(ks)) * G + s.K[ks];
  int64_t k0 = -1;
  // Strikes ascend, so the last match is the highest strike not above F: with 95, 100, 105 and F =
  // 102.02 it is 100. A forward below the first strike, or a NaN, matches none.
  for (int64_t j = b; j < e; ++j)
    if (s.K[j] <= F) k0 = j;
  if (k0 < 0) return kIvNoK0;
  // K0 is valued as the average of its call and put, so both quotes have to be usable.
  if (!both_valid(k0)) return kIvK0Quote;

  int64_t nput, ncall;
  // Puts are walked downwards and calls upwards from K0. When K0 is the first or last strike,
  // start equals stop and that wing counts 0.
  const int64_t put_end = walk_wing(s.put_bid, s.put_ask, k0 - 1, b - 1, -1, &nput);
  const int64_t call_end = walk_wing(s.call_bid, s.call_ask, k0 + 1, e, +1, &ncall);
  if (nput == 0 || ncall == 0) return kIvEmptyWing;
  auto in_wing = [](const double* bid, const double* ask, int64_t j) {
    return finite(bid[j]) && finite(ask[j]) && bid[j] != 0.0 && ask[j] != 0.0;
  };
  // Meaningful just for strikes strictly between put_end and call_end. Beyond them a strike with
  // good quotes would be typed as used although the walk had stopped before it.
  auto type_of = [&](int64_t j) -> int32_t {
    if (j == k0) return kSelK0;
    if (j < k0) return in_wing(s.put_bid, s.put_ask, j) ? kSelPut : kSelNone;
    return in_wing(s.call_bid, s.call_ask, j) ? kSelCall : kSelNone;
  };

  // The strip in ascending strike order, each strike settled once its successor is known.
  Neumaier total;
  const int64_t count = nput + 1 + ncall;
  int64_t prev = -1, cur = -1;
  // Finishes strike cur; next = -1 marks the end of the strip. The end strikes take the full gap
  // to their one neighbour and inner ones half the distance between both: 90, 95, 105 get 5, 7.5
  // and 10. Both wings hold at least one strike here, so prev and next are not missing together.
  auto settle = [&](int64_t next) {
    const double X = s.K[cur];
    double dk;
    if (prev < 0) {
      dk = s.K[next] - X;
    } else if (next < 0) {
      dk = X - s.K[prev];
    } else {
      dk = (s.K[next] - s.K[prev]) * 0.5;
    }
    const int32_t type = type_of(cur);
    const double q = type == kSelPut ? pm(cur) : type == kSelCall ? cm(cur) : (cm(cur) + pm(cur)) * 0.5;
    const double c = dk / (X * X) * G * q;
    total.add(c);
    if (s.sel) s.sel[cur] = type;
    if (s.Q) s.Q[cur] = canonical(q);
    if (s.dK) s.dK[cur] = canonical(dk);
    if (s.contrib) s.contrib[cur] = canonical(c);
  };
  int64_t first = -1;
  for (int64_t j = put_end + 1; j < call_end; ++j) {
    // A skipped strike keeps its reset outputs, and the widths of its used neighbours stretch
    // across it.
    if (type_of(j) == kSelNone) continue;
    if (cur >= 0) settle(j);
    if (first < 0) first = j;
    prev = cur;
    cur = j;
  }
  // The loop settles a strike on reaching the following one, so the last is still pending here.
  settle(-1);
  const double u = F / s.K[k0] - 1.0;
  // The second term corrects for K0 lying below the forward. With T = 0.1, F = 102 and K0 = 100, u
  // is 0.02 and 0.004 is taken off.
  const double sigma2 = (2.0 / T) * total.value() - (1.0 / T) * (u * u);
  // Order in term: forward, K0, the parity strike, variance, number of strikes used, lowest and
  // highest strike used.
  double* t = s.term + 7 * g;
  t[0] = canonical(F);
  t[1] = s.K[k0];
  t[2] = s.K[ks];
  t[3] = canonical(sigma2);
  t[4] = static_cast<double>(count);
  t[5] = s.K[first];
  t[6] = s.K[cur];
  return kIvOk;
}

int32_t ivix_strip(int32_t nexp, const Strip& s) {
  if (nexp < 0 || !s.offsets || !s.K || !s.call_bid || !s.call_ask || !s.put_bid || !s.put_ask || !s.T || !s.R ||
      !s.term || !s.status)
    return set_error(kErrArg, "kr_ivix_strip: NULL argument");
  // Has to pass before offsets[nexp] is taken as the number of strikes.
  if (int32_t st = check_offsets("kr_ivix_strip", nexp, s.offsets); st != kOk) return st;
  const int64_t m = s.offsets[nexp], ne = nexp;
  auto task = [&](int64_t g) {
    for (int k = 0; k < 7; ++k) s.term[7 * g + k] = kNaN;
    for (int64_t j = s.offsets[g]; j < s.offsets[g + 1]; ++j) {
      if (s.sel) s.sel[j] = kSelNone;
      if (s.Q) s.Q[j] = 0.0;
      if (s.dK) s.dK[j] = 0.0;
      if (s.contrib) s.contrib[j] = 0.0;
    }
    s.status[g] = strip_expiry(s, g);
  };
  auto record = [&](const double* off) {
    cert_record_call("ivix_strip", m,
                     {{"offsets", off, nullptr, ne + 1},
                      {"K", s.K, nullptr, m},
                      {"call_bid", s.call_bid, nullptr, m},
                      {"call_ask", s.call_ask, nullptr, m},
                      {"put_bid", s.put_bid, nullptr, m},
                      {"put_ask", s.put_ask, nullptr, m},
                      {"call_price", s.call_price, nullptr, s.call_price ? m : 0},
                      {"put_price", s.put_price, nullptr, s.put_price ? m : 0},
                      {"T", s.T, nullptr, ne},
                      {"R", s.R, nullptr, ne}},
                     "",
                     {{"term", s.term, nullptr, 7 * ne},
                      {"status", nullptr, s.status, ne},
                      {"sel", nullptr, s.sel, s.sel ? m : 0},
                      {"Q", s.Q, nullptr, s.Q ? m : 0},
                      {"dK", s.dK, nullptr, s.dK ? m : 0},
                      {"contrib", s.contrib, nullptr, s.contrib ? m : 0}},
                     "cpu");
  };
  return run_groups(nexp, s.offsets, true, task, record);
}

// Annualised blended variance of row i, NaN where none can be formed.
double blended_variance(double T1, double s1, double M1, bool two_term, double T2, double s2, double M2, double Mcm,
                        double M_year) {
  // Total variances are interpolated linearly in M: with M1 = 20, M2 = 50 and Mcm = 30 the near
  // one weighs 2/3 and the far one 1/3. A NaN s2 or M2 drops the row to the single-term form.
  if (two_term && s2 == s2 && M2 == M2)
    return ((T1 * s1 * (M2 - Mcm)) / (M2 - M1) + (s2 * T2 * (Mcm - M1)) / (M2 - M1)) * M_year / Mcm;
  if (M1 == 0.0) return kNaN;
  // One term: the near expiry's total variance annualised over its own time.
  return T1 * s1 * M_year / M1;
}

int32_t ivix_constant_maturity(int64_t n, const double* T1, const double* sigma2_1, const double* M1, const double* T2,
                               const double* sigma2_2, double M_year, const double* M2, const double* M_cm,
                               double* index) {
  if (n < 0 || !T1 || !sigma2_1 || !M1 || !M_cm || !index)
    return set_error(kErrArg, "kr_ivix_constant_maturity: NULL argument");
  if (T2 && (!M2 || !sigma2_2)) return set_error(kErrArg, "kr_ivix_constant_maturity: T2 needs sigma2_2 and M2");
  for (int64_t i = 0; i < n; ++i) {
    // T2 is tested first because sigma2_2 and M2 may be null when it is. A null T2 puts all rows
    // on the single-term form.
    const double v = T2 ? blended_variance(T1[i], sigma2_1[i], M1[i], true, T2[i], sigma2_2[i], M2[i], M_cm[i], M_year)
                        : blended_variance(T1[i], sigma2_1[i], M1[i], false, 0.0, 0.0, 0.0, M_cm[i], M_year);
    // A negative variance has no volatility: NaN, never an index of 0.
    index[i] = v >= 0.0 ? 100.0 * std::sqrt(v) : kNaN;
  }
  if (cert_recording_on()) {
    cert_record_call("ivix_constant_maturity", n,
                     {{"T1", T1, nullptr, n},
                      {"sigma2_1", sigma2_1, nullptr, n},
                      {"M1", M1, nullptr, n},
                      {"T2", T2, nullptr, T2 ? n : 0},
                      {"sigma2_2", T2 ? sigma2_2 : nullptr, nullptr, T2 ? n : 0},
                      {"M2", T2 ? M2 : nullptr, nullptr, T2 ? n : 0},
                      {"M_cm", M_cm, nullptr, n}},
                     cert_param_number("M_year", M_year), {{"index", index, nullptr, n}}, "cpu");
  }
  clear_error();
  return kOk;
}

}  // namespace
}  // namespace kr::chain

extern "C" {

KR_API kr_status kr_ivix_strip(int32_t nexp, const int64_t* offsets, const double* K, const double* call_bid,
                               const double* call_ask, const double* put_bid, const double* put_ask,
                               const double* call_price, const double* put_price, const double* T, const double* R,
                               double* term, int32_t* status, int32_t* sel, double* Q, double* dK, double* contrib) {
  return kr::guarded("kr_ivix_strip", [&] {
    // Filled by position, so the order here must match the fields of Strip.
    const kr::chain::Strip s{offsets,   K, call_bid, call_ask, put_bid, put_ask, call_price, put_price, T,
                             R,         term, status, sel,      Q,       dK,      contrib};
    return kr::chain::ivix_strip(nexp, s);
  });
}

KR_API kr_status kr_ivix_constant_maturity(int64_t n, const double* T1, const double* sigma2_1, const double* M1,
                                           const double* T2, const double* sigma2_2, double M_year, const double* M2,
                                           const double* M_cm, double* index) {
  return kr::guarded("kr_ivix_constant_maturity", [&] {
    return kr::chain::ivix_constant_maturity(n, T1, sigma2_1, M1, T2, sigma2_2, M_year, M2, M_cm, index);
  });
}

}  // extern "C"
