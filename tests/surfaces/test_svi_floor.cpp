// The floor the SVI search puts under the constrained inner fit from the free solution, and the
// grid candidates it leaves out: checked against the full inner fit and the full objective at the
// search's own grid points, under every build.
#include <gtest/gtest.h>
#include <korvane.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "calibration/surfaces/svi_fit.h"
#include "common/builds.h"
#include "numerics/det.h"
#include "surfaces/svi_cases.h"

namespace {

struct Slice {
  surftest::SliceQuotes q;
  std::vector<double> v;
  kr::SviSlice sl;
  double L_lo, L_hi;
};

Slice slice_of(const surftest::SliceCase& c) {
  Slice s{surftest::slice_quotes(c), {}, {}, 0, 0};
  double vmax = 0, kmin = s.q.k[0], kmax = s.q.k[0];
  for (int i = 0; i < c.n; ++i) {
    s.v.push_back((s.q.iv[i] * s.q.iv[i]) * c.T);
    vmax = std::max(vmax, s.v.back());
    kmin = std::min(kmin, s.q.k[i]);
    kmax = std::max(kmax, s.q.k[i]);
  }
  s.sl = {s.q.k.data(), s.v.data(), c.weighted ? s.q.w.data() : nullptr, c.n, vmax, kmin, kmax};
  const double R = std::max(0.001, kmax - kmin);
  s.L_lo = kr::det_log_poly(0.02 * R);
  s.L_hi = kr::det_log_poly(1.5 * R);
  return s;
}

// The search grid's (m, log sigma), denser in log sigma than the search's own.
// With the slice's own (m, sigma) and its neighbours, where the free fit is exact.
template <class F>
void for_grid(const Slice& s, const surftest::SviParams& p, F&& f) {
  for (int i = 0; i <= 8; ++i)
    for (int j = 0; j <= 12; ++j)
      f((i * 0.125) * (s.sl.kmax - s.sl.kmin) + s.sl.kmin, ((s.L_hi - s.L_lo) * j) / 12.0 + s.L_lo);
  for (int i = -8; i <= 8; ++i)
    for (int j = -8; j <= 8; ++j) f(p.m + i * 1e-9, kr::det_log_poly(p.sigma * (1.0 + j * 1e-9)));
}

}  // namespace

// Where the free solution is the inner fit's result both give the same bits; elsewhere the
// constrained residual is never below the floor, also where the free solution breaks a bound by
// a hair and the constrained residual falls below the free one by rounding; and the floor is
// close enough to be of use; and F is never below Q (equal where no penalty point counts).
TEST(SviInnerFloor, HoldsAndIsTight) {
  // The a >= 0 bound missed by twice its tolerance: the constrained point lies next to the free one.
  const surftest::SliceCase hair{{-2.5e-12, 0.1, -0.4, 0.05, 0.15}, 0.5, 9, 0.4, 0.0, false};
  std::vector<surftest::SliceCase> cases(std::begin(surftest::kSliceTable), std::end(surftest::kSliceTable));
  cases.push_back(hair);
  krtest::for_each_build([&](const std::string& build) {
    int infeasible = 0, useful = 0, below_free = 0, penalty_free = 0, penalised = 0;
    for (const surftest::SliceCase& c : cases) {
      const Slice s = slice_of(c);
      for_grid(s, c.p, [&](double m, double ls) {
        const double sigma = kr::det_exp_poly(ls);
        double x[3] = {7, 7, 7}, y[3] = {7, 7, 7};
        const kr::SviInnerFree fr = kr::svi_inner_free(s.sl, m, sigma, x);
        const double Q = kr::svi_inner_fit(s.sl, m, sigma, y);
        // The search skips the penalty where Q alone decides a comparison: F >= Q.
        const double F = kr::svi_objective(s.sl, m, ls);
        if (Q + 1e-12 * c.n > 0) {
          ASSERT_GE(F, Q) << build << " m " << m << " log sigma " << ls;
          ++(F == Q ? penalty_free : penalised);
        }
        if (fr.free) {
          ASSERT_EQ(std::bit_cast<uint64_t>(fr.Q), std::bit_cast<uint64_t>(Q)) << build << " m " << m;
          for (int j = 0; j < 3; ++j) ASSERT_EQ(std::bit_cast<uint64_t>(x[j]), std::bit_cast<uint64_t>(y[j]));
          return;
        }
        ++infeasible;
        ASSERT_GE(Q, fr.Q - fr.gap) << build << " m " << m << " log sigma " << ls;
        if (fr.Q - fr.gap > 0.5 * Q) ++useful;
        if (Q < fr.Q) ++below_free;
      });
    }
    EXPECT_GT(infeasible, 300) << build;
    EXPECT_GT(useful, 300) << build;
    EXPECT_GT(below_free, 0) << build;  // a floor of Q alone would fail there
    EXPECT_GT(penalty_free, 0) << build;
    EXPECT_GT(penalised, 0) << build;
  });
}

// At the search's grid (its 63 points and nine starts) every candidate the floor leaves out has a
// value strictly above the second smallest value of the others, and some candidates lie on each
// side of that cut.
TEST(SviInnerFloor, LeftOutGridCandidatesNeverRankFirstOrSecond) {
  krtest::for_each_build([&](const std::string& build) {
    int left_out = 0, kept = 0;
    for (const surftest::SliceCase& c : surftest::kSliceTable) {
      const Slice s = slice_of(c);
      std::vector<double> F, floor;
      std::vector<bool> pending;
      auto add = [&](double m, double ls) {
        double x[3];
        const kr::SviInnerFree fr = kr::svi_inner_free(s.sl, m, kr::det_exp_poly(ls), x);
        F.push_back(kr::svi_objective(s.sl, m, ls));
        pending.push_back(!fr.free);
        floor.push_back(fr.Q - fr.gap);
      };
      const double span = s.sl.kmax - s.sl.kmin, R = std::max(0.001, span);
      for (int i = 0; i <= 8; ++i)
        for (int j = 0; j <= 6; ++j) add((i * 0.125) * span + s.sl.kmin, ((s.L_hi - s.L_lo) * j) / 6.0 + s.L_lo);
      // k of the first smallest volatility
      double kl = s.q.k[0], ivl = s.q.iv[0];
      for (size_t i = 0; i < s.q.k.size(); ++i)
        if (s.q.iv[i] < ivl) ivl = s.q.iv[i], kl = s.q.k[i];
      for (double m0 : {kl, 0.0, (s.sl.kmax + s.sl.kmin) * 0.5})
        for (double f : {0.05, 0.2, 0.6}) add(m0, kr::det_log_poly(f * R));
      std::vector<double> exact;
      for (size_t i = 0; i < F.size(); ++i)
        if (!pending[i]) exact.push_back(F[i]);
      if (exact.size() < 2) continue;
      std::sort(exact.begin(), exact.end());
      const double cut = exact[1];  // the free candidates' second value: the search's cut is at most this
      for (size_t i = 0; i < F.size(); ++i) {
        if (!pending[i]) continue;
        if (floor[i] > cut) {
          ++left_out;
          EXPECT_GT(F[i], cut) << build << " candidate " << i;
        } else {
          ++kept;
        }
      }
    }
    EXPECT_GT(left_out, 100) << build;
    EXPECT_GT(kept, 0) << build;
  });
}
