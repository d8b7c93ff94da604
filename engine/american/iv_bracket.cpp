/*
 * Searches for the volatility at which an option's model price meets its quote, for a batch of
 * options at once. Each option has a record with a state and the next trial volatility; a sweep
 * prices the trials of all unfinished records in one call, then lets each record digest its price.
 * Records probe for one negative and one positive residual, and Brent's method narrows that pair.
 * Finished records drop out of later sweeps.
 */
#include "american/iv_bracket.h"

#include <algorithm>
#include <cmath>

#include "american/iv_status.h"
#include "numerics/fp.h"

namespace kr {
namespace {

// Search states of one option.
enum : int32_t {
  kProbeLow = 0,     // previous volatility usable: probe just below it
  kProbeHigh = 1,    // and just above it
  kProbeMin = 2,     // probe the lower limit
  kProbeMax = 3,     // probe the upper limit
  kBrent = 4,        // Brent's method
  kDone = 5,         // finished
  kSensitivity = 6,  // price too high at the lower limit: does it move at all?
};

// Bounds for a usable previous volatility: the probes beside it then reach down to about 0.999 *
// 0.001001 = 0.001 and up to about 1.001 * 4.995005 = 5.
constexpr double kStartLo = 0.001001;
constexpr double kStartHi = 4.9950049950049955;
constexpr double kSensitivityProbe = 0.001002;
// Four probes and 150 Brent points take at most 154 sweeps, so an option's own limits end it
// before this cap.
constexpr int kMaxSweeps = 200;
constexpr int32_t kMaxBrentSteps = 150;
constexpr double kTwoM51 = 4.440892098500626e-16;  // 2^-51

// In the Brent phase b is the current estimate, a the previous one and c the end with the opposite
// residual sign; d is the latest step and e the one before it. The lo and hi pairs hold the
// tightest points with negative and positive residual, NaN until one is seen.
struct ivbracket {
  double a, b, c;
  double fa, fb, fc;
  double d, e;
  int32_t state;
  double lo_x, lo_f;
  double hi_x, hi_f;
  double s0;
  double x;
  int32_t iter;
};

inline double scale_of(const double* S, const double* K, int64_t i) {
  return std::fmax(std::fabs(S[i]), std::fabs(K[i]));
}

struct Search {
  const double* price;
  const double* S;
  const double* K;
  double* sigma_out;
  int32_t* status;
  std::vector<int64_t>* solved;

  void finish(ivbracket& rec, int64_t i, double sigma, int32_t code) const {
    rec.state = kDone;
    sigma_out[i] = sigma;
    if (status) status[i] = code;
    if (code == kIvFound) solved->push_back(i);
  }

  static void brent_start(ivbracket& rec) {
    rec.a = rec.c = rec.lo_x;
    rec.b = rec.hi_x;
    rec.fa = rec.fc = rec.lo_f;
    rec.fb = rec.hi_f;
    rec.d = rec.e = rec.hi_x - rec.lo_x;
  }

  // One step of Brent's method with zero absolute tolerance; sets the next point or finishes.
  void brent_step(ivbracket& rec, int64_t i) const {
    // Keeps b as the end with the smaller residual; after the swap a equals c, so the next
    // interpolation is linear.
    if (std::fabs(rec.fc) < std::fabs(rec.fb)) {
      rec.a = rec.b;
      rec.b = rec.c;
      rec.c = rec.a;
      rec.fa = rec.fb;
      rec.fb = rec.fc;
      rec.fc = rec.fa;
    }
    const double tol1 = kTwoM51 * std::fabs(rec.b);
    const double xm = (rec.c - rec.b) / 2.0;
    bool ended = tol1 >= std::fabs(xm);
    if (!ended) {
      rec.iter += 1;
      ended = rec.iter > kMaxBrentSteps;
    }
    if (ended) {
      // The bracket is down to rounding size or the steps ran out, so a looser residual is
      // accepted: S = 100 and K = 110 allow 25 * 4.4e-10 = 1.1e-8.
      const double tol = 4e-12 * scale_of(S, K, i);
      if (std::fabs(rec.fb) <= 25.0 * tol) {
        finish(rec, i, rec.b, kIvFound);
      } else {
        finish(rec, i, kNaN, kIvNoConvergence);
      }
      return;
    }
    if (std::fabs(rec.e) >= tol1 && std::fabs(rec.fa) > std::fabs(rec.fb)) {
      const double s = rec.fb / rec.fa;
      double p, q;
      // Two distinct points give a secant step: b = 0.2, fb = -1 and c = 0.3, fc = 3 lead to p =
      // 0.0333, q = 1.333 and a step of 0.025. Three points use inverse quadratic interpolation.
      if (rec.a == rec.c) {
        p = 2.0 * xm * s;
        q = 1.0 - s;
      } else {
        const double u = rec.fa / rec.fc;
        const double w = rec.fb / rec.fc;
        p = s * (2.0 * xm * u * (u - w) - (rec.b - rec.a) * (w - 1.0));
        q = (u - 1.0) * (w - 1.0) * (s - 1.0);
      }
      if (p > 0.0) q = -q;
      p = std::fabs(p);
      // Accepts the interpolated step only within three quarters of the way to c and below half
      // the step before last. A zero q fails the test as well, so the division is never reached
      // with it.
      if (2.0 * p < std::fmin(3.0 * xm * q - std::fabs(tol1 * q), std::fabs(rec.e * q))) {
        rec.e = rec.d;
        rec.d = p / q;
      } else {
        rec.d = rec.e = xm;
      }
    } else {
      rec.d = rec.e = xm;
    }
    rec.a = rec.b;
    rec.fa = rec.fb;
    if (std::fabs(rec.d) > tol1) {
      rec.x = rec.b + rec.d;
    } else {
      rec.x = xm > 0.0 ? rec.b + tol1 : rec.b - tol1;
    }
  }

  // Advances option i's record by the price p at its trial volatility x.
  void evaluate(ivbracket& rec, int64_t i, double p) const {
    const double x = rec.x;
    const double f = p - price[i];
    if (f != f) {
      finish(rec, i, kNaN, kIvNoConvergence);
      return;
    }
    const double scale = scale_of(S, K, i);
    if (std::fabs(f) <= 4e-12 * scale) {
      finish(rec, i, x, kIvFound);
      return;
    }
    // A NaN bound is always replaced: the comparisons with it are false.
    if (f < 0.0 && !(x <= rec.lo_x)) {
      rec.lo_x = x;
      rec.lo_f = f;
    }
    if (f > 0.0 && !(x >= rec.hi_x)) {
      rec.hi_x = x;
      rec.hi_f = f;
    }
    switch (rec.state) {
      case kProbeLow:
        rec.state = kProbeHigh;
        rec.x = 1.001 * rec.s0;
        break;
      case kProbeHigh:
        if (rec.lo_x != rec.lo_x || rec.hi_x != rec.hi_x) {
          rec.state = kProbeMin;
          rec.x = kIvSigmaMin;
        } else {
          rec.state = kBrent;
          brent_start(rec);
          brent_step(rec, i);
        }
        break;
      case kProbeMin:
        // lo_f now keeps the residual at the lower limit, for comparison with the one at the
        // sensitivity probe.
        if (f > 0.0) {
          rec.state = kSensitivity;
          rec.lo_f = f;
          rec.x = kSensitivityProbe;
        } else if (rec.hi_x != rec.hi_x) {
          rec.state = kProbeMax;
          rec.x = kIvSigmaMax;
        } else {
          rec.state = kBrent;
          brent_start(rec);
          brent_step(rec, i);
        }
        break;
      case kProbeMax:
        if (f < 0.0) {
          finish(rec, i, kNaN, kIvAboveRange);
        } else {
          rec.state = kBrent;
          brent_start(rec);
          brent_step(rec, i);
        }
        break;
      case kBrent:
        rec.b = x;
        rec.fb = f;
        // The new point has the same sign as c, so the root lies between it and the previous
        // estimate a, which becomes the new c.
        if ((rec.fb > 0.0) == (rec.fc > 0.0)) {
          rec.c = rec.a;
          rec.fc = rec.fa;
          rec.d = rec.e = rec.b - rec.a;
        }
        brent_step(rec, i);
        break;
      case kSensitivity:
        // At scale 100 a price change above 2e-8 between the two lowest volatilities means below
        // range; a smaller one means flat.
        finish(rec, i, kNaN, std::fabs(f - rec.lo_f) > 2e-10 * scale ? kIvBelowRange : kIvFlat);
        break;
      default:
        break;
    }
  }
};

}  // namespace

std::vector<int64_t> iv_bracket_search(const std::vector<int64_t>& retry, int64_t n, const double* price,
                                       const double* S, const double* K, double* sigma_out, int32_t* status,
                                       const IvSubsetPricer& pricer) {
  std::vector<int64_t> solved;
  if (retry.empty()) return solved;

  std::vector<ivbracket> recs(retry.size());
  for (size_t m = 0; m < retry.size(); ++m) {
    const double v = sigma_out[retry[m]];
    ivbracket& rec = recs[m];
    rec = ivbracket{};
    if (v > kStartLo && v < kStartHi) {  // false for NaN
      rec.state = kProbeLow;
      rec.s0 = v;
      rec.x = 0.999 * v;
    } else {
      rec.state = kProbeMin;
      rec.s0 = kNaN;
      rec.x = kIvSigmaMin;
    }
    rec.lo_x = rec.lo_f = rec.hi_x = rec.hi_f = kNaN;
    rec.iter = 0;
  }

  std::vector<double> trial(static_cast<size_t>(n), 0.0);
  std::vector<double> prices(static_cast<size_t>(n), 0.0);
  std::vector<int64_t> active;
  active.reserve(retry.size());
  const Search search{price, S, K, sigma_out, status, &solved};

  for (int sweep = 0; sweep < kMaxSweeps; ++sweep) {
    active.clear();
    for (size_t m = 0; m < retry.size(); ++m) {
      if (recs[m].state == kDone) continue;
      active.push_back(retry[m]);
      trial[retry[m]] = recs[m].x;
    }
    if (active.empty()) break;
    pricer(active, trial.data(), prices.data());
    for (size_t m = 0; m < retry.size(); ++m) {
      if (recs[m].state == kDone) continue;
      search.evaluate(recs[m], retry[m], prices[retry[m]]);
    }
  }

  for (size_t m = 0; m < retry.size(); ++m) {
    if (recs[m].state == kDone) continue;
    sigma_out[retry[m]] = kNaN;
    if (status) status[retry[m]] = kIvNoConvergence;
  }
  // Options finish in different sweeps, so until here the list is in order of completion.
  std::sort(solved.begin(), solved.end());
  return solved;
}

}  // namespace kr
