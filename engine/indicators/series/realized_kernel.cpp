// Job kind 19: per-session realized variance, bipower variation, Parkinson and Garman-Klass
// variances. Log returns come from log_ratio; rv and bv are exact FixedSum sums rounded once;
// pk and gk are formed in double-double from log_ratio_dd and rounded once.
#include <cmath>
#include <cstdint>
#include <vector>

#include "indicators/job.h"
#include "indicators/series/exact_log.h"
#include "indicators/series/kernel_common.h"

namespace krind::KR_NS {

namespace {

// Each constant is a rounded double plus the small rest below it; the rest of kTwoLn2M1 is
// negative because its leading double lies above the true value.
constexpr LogDD kHalfPi = {1.5707963267948966, 6.123233995736766e-17};
constexpr LogDD kFourLn2 = {2.772588722239781, 9.276187255385198e-17};
constexpr LogDD kTwoLn2M1 = {0.38629436111989063, -9.130214954331836e-18};

// The session's log returns, first by the short path (one division per return and the 13-term
// series); a session with a return of |t| >= 0.1 is computed again by the full log_ratio.
void session_returns(const int64_t* x, int64_t b0, int64_t m, double* r) {
  bool wide = false;
  for (int64_t k = 0; k < m; ++k) {
    const int64_t a = x[b0 + k + 1], b = x[b0 + k];
    // ln(a / b) = 2 atanh(t) for t = (a - b) / (a + b), so one division is enough. A move from 100
    // to 120 gives t = 20 / 220 = 0.091 and stays on the short path; 100 to 125 gives 25 / 225 =
    // 0.111 and does not.
    const double t = static_cast<double>(wsub(a, b)) / static_cast<double>(wadd(a, b));
    // Negated so that a NaN t also counts as wide.
    wide |= !(std::fabs(t) < 0.1);
    r[k] = log_series13(t);
  }
  if (!wide) return;
  for (int64_t k = 0; k < m; ++k) r[k] = log_ratio(x[b0 + k + 1], x[b0 + k]);
}

}  // namespace

void realized_kernel(const Job* job, int64_t first, int64_t end) {
  const int64_t nsess = job->nsess;
  if (nsess < 1 || first >= end) return;
  const int64_t n = job->nbar;
  const int64_t* off = job->offsets;
  // Starting at 1 keeps r non-empty even when no session has a bar. r is reused by each session,
  // so only its first m entries belong to the current one.
  int64_t longest = 1;
  for (int64_t i = 0; i < nsess; ++i) longest = off[i + 1] - off[i] > longest ? off[i + 1] - off[i] : longest;
  std::vector<double> r(static_cast<size_t>(longest));
  double* const rv = job->out[0];
  double* const bv = job->out[1];
  double* const pk = job->out[2];
  double* const gk = job->out[3];
  const bool range = job->high && job->low;
  for (int64_t s = first; s < end; ++s) {
    const int64_t* x = job->x + s * n;
    const int64_t* hi = range ? job->high + s * n : nullptr;
    const int64_t* lo = range ? job->low + s * n : nullptr;
    const int64_t* op = job->open ? job->open + s * n : nullptr;
    for (int64_t i = 0; i < nsess; ++i) {
      const int64_t b0 = off[i], b1 = off[i + 1];
      const int64_t o = s * nsess + i;
      // Returns stay inside the session: the step from the previous session's last close is left
      // out. Five bars give m = 4 returns and 3 bipower products; an empty session gives m = -1.
      const int64_t m = b1 - b0 - 1;
      if ((rv || bv) && m >= 1) session_returns(x, b0, m, r.data());
      if (rv) {
        if (m >= 1) {
          FixedSum S = 0;
          for (int64_t k = 0; k < m; ++k) S = fixed_add(S, fixed_image(r[k] * r[k]));
          rv[o] = fixed_to_double(S, 1);
        } else {
          rv[o] = kr::kNaN;
        }
      }
      if (bv) {
        if (m >= 2) {
          FixedSum B = 0;
          for (int64_t k = 1; k < m; ++k) B = fixed_add(B, fixed_image(std::fabs(r[k - 1]) * std::fabs(r[k])));
          const LogDD b = fixed_to_dd(B);
          const double p = kHalfPi.hi * b.hi;
          // The innermost fma recovers the rounding error of p, the outer two add the cross terms;
          // only the product of the two low words is dropped.
          const double e = std::fma(b.lo, kHalfPi.hi, std::fma(b.hi, kHalfPi.lo, std::fma(b.hi, kHalfPi.hi, -p)));
          bv[o] = p + e;
        } else {
          bv[o] = kr::kNaN;
        }
      }
      if (!pk && !gk) continue;
      if (!range || b1 <= b0) {
        if (pk) pk[o] = kr::kNaN;
        if (gk) gk[o] = kr::kNaN;
        continue;
      }
      int64_t H = hi[b0], L = lo[b0];
      for (int64_t j = b0 + 1; j < b1; ++j) {
        H = hi[j] > H ? hi[j] : H;
        L = lo[j] < L ? lo[j] : L;
      }
      // A logarithm needs positive prices, so a low below one tick gives NaN.
      if (L < 1) {
        if (pk) pk[o] = kr::kNaN;
        if (gk) gk[o] = kr::kNaN;
        continue;
      }
      const LogDD u = H == L ? LogDD{0.0, 0.0} : log_ratio_dd(H, L);
      const LogDD q = exlog::sqr(u);
      if (pk) pk[o] = exlog::round(exlog::div(q, kFourLn2));
      if (gk) {
        if (!op) {
          gk[o] = kr::kNaN;
        } else {
          const int64_t o0 = op[b0], c1 = x[b1 - 1];
          const LogDD v = c1 == o0 ? LogDD{0.0, 0.0} : log_ratio_dd(c1, o0);
          const LogDD w2 = exlog::sqr(v);
          const LogDD P = exlog::mul(kTwoLn2M1, w2);
          const LogDD h = exlog::mul_d(q, 0.5);
          // Half the squared log range less (2 ln 2 - 1) times the squared open-to-close return.
          // With open 100, high 120, low 90, close 110: 0.5 * 0.08276 - 0.38629 * 0.00908 =
          // 0.0379.
          gk[o] = exlog::round(exlog::sub(h, P));
        }
      }
    }
  }
}

}  // namespace krind::KR_NS
