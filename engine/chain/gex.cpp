// Dealer gamma exposure (per option, per bucket and side, in total) and max pain.
#include <korvane.h>

#include <algorithm>
#include <vector>

#include "certificates/record.h"
#include "chain/common.h"
#include "numerics/checked.h"
#include "numerics/fp.h"
#include "numerics/neumaier.h"
#include "runtime/guard.h"
#include "runtime/pool.h"
#include "runtime/status.h"

namespace kr::chain {
namespace {

// Turns option greeks and open interest into dealer exposures, and strikes with open interest into
// a pain curve. The exposure path checks its arguments, allocates its buffers, has the pool fill
// six numbers per option through gex_row, and then sums those rows on the calling thread into
// totals and into call and put sides per bucket. The pain path fills one value per candidate
// strike in parallel and then looks for the smallest serially. Both record the call when recording
// is on and clear the error state last. GexInputs borrows the caller's arrays, so they must stay
// valid until the call returns.
struct GexInputs {
  const double *gamma, *delta, *vanna, *charm, *oi;
  double S;
  const double *dealer_pos, *multiplier;
  const int32_t* is_call;
  int32_t convention;
};

// x != x holds for a NaN alone, so an infinity passes through unchanged.
inline double nan_to(double x, double v) { return x != x ? v : x; }

// Writes the six doubles of option i: signed position, gamma, delta, vanna and charm exposure,
// then gamma exposure on unsigned open interest. It writes nowhere else, so pool tasks may fill
// rows in any order. A NaN greek spoils just the columns built from it.
void gex_row(const GexInputs& a, int64_t i, double* row) {
  const double oi = nan_to(a.oi[i], 0.0);
  const bool call = a.is_call[i] != 0;
  double pos;
  // Sign of the dealer's position: 0 is long calls and short puts, 1 the reverse, 2 short both, 3
  // long both. A put with oi = 200 thus gives -200 under 0 and 200 under 1. Convention 4 reads
  // dealer_pos, and a NaN there is not replaced but carries into the row.
  switch (a.convention) {
    case 0: pos = call ? oi : -oi; break;
    case 1: pos = call ? -oi : oi; break;
    case 2: pos = -oi; break;
    case 3: pos = oi; break;
    default: pos = a.dealer_pos[i]; break;
  }
  const double m = a.multiplier ? nan_to(a.multiplier[i], 100.0) : 100.0;
  const double S = a.S;
  row[0] = canonical(pos);
  // One S turns shares into cash and S * 0.01 is a one percent move. With gamma 0.02, pos 100, m
  // 100 and S 50 the result is 5000.
  row[1] = canonical(a.gamma[i] * pos * m * S * S * 0.01);
  row[2] = canonical(a.delta[i] * pos * m * S);
  row[3] = canonical(a.vanna[i] * pos * m * S * 0.01);
  // Dividing by 365 turns a charm quoted per year into a figure per day.
  row[4] = canonical(pos * a.charm[i] * m * S / 365.0);
  // Built on oi instead of pos, so this column is the same under every convention.
  row[5] = canonical(oi * a.gamma[i] * m * S * S * 0.01);
}

// A NaN term is skipped by every exposure sum.
inline void add_skip_nan(Neumaier& s, double x) {
  if (x == x) s.add(x);
}

// series, by_bucket and totals are each optional. by_bucket takes 12 doubles per bucket, calls
// first and puts from slot 6, each side holding five exposures and then open interest; totals
// takes the five exposures.
int32_t gex_exposure(int64_t n, const GexInputs& a, const int32_t* bucket, int32_t nbuckets, double* series,
                     double* by_bucket, double* totals) {
  if (n < 0 || !a.gamma || !a.delta || !a.vanna || !a.charm || !a.oi || !a.is_call)
    return set_error(kErrArg, "kr_gex_exposure: NULL argument");
  if (a.convention < 0 || a.convention > 4) return set_error(kErrArg, "kr_gex_exposure: convention must be 0..4");
  if (a.convention == 4 && !a.dealer_pos) return set_error(kErrArg, "kr_gex_exposure: OI_SIGNED needs dealer_pos");
  // The summing loop uses each id as an index without testing it, so the whole array is checked
  // here, before anything is written. With nbuckets = 0 the first option already fails.
  if (by_bucket) {
    if (!bucket || nbuckets < 0) return set_error(kErrArg, "kr_gex_exposure: by_bucket needs bucket ids");
    for (int64_t i = 0; i < n; ++i)
      if (bucket[i] < 0 || bucket[i] >= nbuckets) return set_error(kErrArg, "kr_gex_exposure: bucket id out of range");
  }
  if (!bytes_fit(n, 6 * 8)) return set_error(kErrArg, "kr_gex_exposure: n too large");
  const int64_t nb = by_bucket ? nbuckets : 0;
  // Every buffer first, so that a failed allocation leaves the caller's arrays as they were.
  std::vector<double> own;
  // Sums need the rows even when the caller does not want them, so they then go to a private
  // buffer.
  if (!series && (by_bucket || totals)) own.assign(static_cast<size_t>(6 * n), 0.0);
  std::vector<Neumaier> side_sums(static_cast<size_t>(12 * nb));
  double* rows = series ? series : own.data();
  if (series || by_bucket || totals) {
    const int64_t ntasks = (n + kRowTask - 1) / kRowTask;
    pool().parallel_for(ntasks, 0, [&](int64_t t) {
      const int64_t end = std::min(n, (t + 1) * kRowTask);
      for (int64_t i = t * kRowTask; i < end; ++i) gex_row(a, i, rows + 6 * i);
    });
    // Serial and in option order: the same sums at any thread count.
    Neumaier tot[5];
    for (int64_t i = 0; i < n; ++i) {
      const double* row = rows + 6 * i;
      // The shift by one leaves out the position in column 0: tot[0] is gamma exposure and tot[4]
      // the unsigned one.
      for (int k = 0; k < 5; ++k) add_skip_nan(tot[k], row[k + 1]);
      if (by_bucket) {
        // Bucket 2 with a put starts at 12 * 2 + 6 = 30, so 30 to 34 take the exposures and 35 the
        // open interest.
        Neumaier* s = side_sums.data() + 12 * static_cast<int64_t>(bucket[i]) + (a.is_call[i] != 0 ? 0 : 6);
        for (int k = 0; k < 5; ++k) add_skip_nan(s[k], row[k + 1]);
        add_skip_nan(s[5], a.oi[i]);
      }
    }
    for (int64_t k = 0; k < 12 * nb; ++k) by_bucket[k] = canonical(side_sums[static_cast<size_t>(k)].value());
    if (totals)
      for (int k = 0; k < 5; ++k) totals[k] = canonical(tot[k].value());
  }
  if (cert_recording_on()) {
    const std::string params = cert_join({cert_param_int("convention", a.convention), cert_param_int("nbuckets", nbuckets)});
    // dealer_pos is recorded under convention 4 alone, the one case that reads it; an absent array
    // goes in as null with length 0.
    cert_record_call("gex_exposure", n,
                     {{"S", &a.S, nullptr, 1},
                      {"gamma", a.gamma, nullptr, n},
                      {"delta", a.delta, nullptr, n},
                      {"vanna", a.vanna, nullptr, n},
                      {"charm", a.charm, nullptr, n},
                      {"oi", a.oi, nullptr, n},
                      {"dealer_pos", a.convention == 4 ? a.dealer_pos : nullptr, nullptr, a.convention == 4 ? n : 0},
                      {"multiplier", a.multiplier, nullptr, a.multiplier ? n : 0},
                      {"is_call", nullptr, a.is_call, n},
                      {"bucket", nullptr, by_bucket ? bucket : nullptr, by_bucket ? n : 0}},
                     params,
                     {{"series", series, nullptr, series ? 6 * n : 0},
                      {"by_bucket", by_bucket, nullptr, 12 * nb},
                      {"totals", totals, nullptr, totals ? 5 : 0}},
                     "cpu");
  }
  clear_error();
  return kOk;
}

// Strikes per pool task. Each strike walks the whole chain, so a task costs about 256 * n steps.
constexpr int64_t kPainTask = 256;

// pain[i] is the intrinsic value of the open interest if settlement were at K[i]. Take strikes 90,
// 100, 110 with 10 calls at 90 and 5 puts at 110: the pains are 100, 150 and 200, and argmin is 0.
// Strikes need not be sorted, since each pair is compared by value.
int32_t gex_max_pain(int32_t n, const double* K, const double* oi_call, const double* oi_put, double* pain,
                     int32_t* argmin) {
  if (n < 0 || !K || !oi_call || !oi_put || !pain) return set_error(kErrArg, "kr_gex_max_pain: NULL argument");
  // Each pain[i] is two plain sums over j in index order; eight strikes are walked together so
  // that their sums form independent chains (the order within each sum is unchanged).
  constexpr int kLanes = 8;
  const int64_t ntasks = (static_cast<int64_t>(n) + kPainTask - 1) / kPainTask;
  pool().parallel_for(ntasks, 0, [&](int64_t t) {
    const int64_t end = std::min<int64_t>(n, (t + 1) * kPainTask);
    for (int64_t i0 = t * kPainTask; i0 < end; i0 += kLanes) {
      const int lanes = static_cast<int>(std::min<int64_t>(kLanes, end - i0));
      double Ki[kLanes], calls[kLanes], puts[kLanes];
      for (int l = 0; l < kLanes; ++l) {
        // A short last group repeats its final strike in the spare lanes, which keeps the read
        // inside K. With n = 10 the second group has two lanes and the other six reread K[9];
        // their sums are not written out.
        Ki[l] = K[i0 + std::min(l, lanes - 1)];
        calls[l] = 0.0;
        puts[l] = 0.0;
      }
      for (int64_t j = 0; j < n; ++j) {
        const double oc = nan_to(oi_call[j], 0.0), op = nan_to(oi_put[j], 0.0), Kj = K[j];
        for (int l = 0; l < kLanes; ++l) {
          // Intrinsic value max(d, 0), a NaN difference counting as 0.
          const double dc = Ki[l] - Kj, dp = Kj - Ki[l];
          calls[l] = calls[l] + oc * (dc > 0.0 ? dc : 0.0);
          puts[l] = puts[l] + op * (dp > 0.0 ? dp : 0.0);
        }
      }
      // A NaN strike is no settlement price: its pain is NaN (while, as a NaN difference, it
      // adds nothing to the others').
      for (int l = 0; l < lanes; ++l) pain[i0 + l] = Ki[l] != Ki[l] ? kNaN : canonical(calls[l] + puts[l]);
    }
  });
  if (argmin) {
    // The first smallest pain; a NaN never wins, and -1 when no strike has a pain.
    int32_t best = -1;
    // best < 0 is tested first, so pain[best] is not read at index -1, and the strict comparison
    // keeps the earlier strike on a tie.
    for (int32_t j = 0; j < n; ++j)
      if (pain[j] == pain[j] && (best < 0 || pain[best] > pain[j])) best = j;
    *argmin = best;
  }
  if (cert_recording_on()) {
    const int64_t m = n;
    cert_record_call("gex_max_pain", m, {{"K", K, nullptr, m}, {"oi_call", oi_call, nullptr, m}, {"oi_put", oi_put, nullptr, m}},
                     "", {{"pain", pain, nullptr, m}}, "cpu");
  }
  clear_error();
  return kOk;
}

}  // namespace
}  // namespace kr::chain

extern "C" {

KR_API kr_status kr_gex_exposure(int64_t n, const double* gamma, const double* delta, const double* vanna,
                                 const double* charm, const double* oi, double S, const double* dealer_pos,
                                 const double* multiplier, const int32_t* is_call, int32_t convention,
                                 const int32_t* bucket, int32_t nbuckets, double* series, double* by_bucket,
                                 double* totals) {
  return kr::guarded("kr_gex_exposure", [&] {
    // The fields are filled by position, so this list must follow the order of GexInputs; most are
    // pointers of one type and a swap would still compile.
    const kr::chain::GexInputs a{gamma, delta, vanna, charm, oi, S, dealer_pos, multiplier, is_call, convention};
    return kr::chain::gex_exposure(n, a, bucket, nbuckets, series, by_bucket, totals);
  });
}

KR_API kr_status kr_gex_max_pain(int32_t n, const double* K, const double* oi_call, const double* oi_put, double* pain,
                                 int32_t* argmin) {
  return kr::guarded("kr_gex_max_pain", [&] { return kr::chain::gex_max_pain(n, K, oi_call, oi_put, pain, argmin); });
}

}  // extern "C"
