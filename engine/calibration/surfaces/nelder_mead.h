// Nelder-Mead simplex (reflection 1, expansion 2, inside contraction 1/2, shrink 1/2) over N
// coordinates, shared by the SVI slice search (N = 2) and the SSVI surface search (N = 3).
//
// Values are compared by total_less: a NaN value ranks after every number and never wins a
// comparison, NaN vertices keep their stored order among themselves, so a NaN objective can
// neither break the ranking nor hang a run (every run ends within its step limit).
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <type_traits>

#include "calibration/surfaces/total_order.h"

namespace kr {

template <int N>
using NmPoint = std::array<double, N>;

// The vertices in rank order after each ranking (f[0] best).
template <int N>
struct NmSimplex {
  NmPoint<N> p[N + 1];
  double f[N + 1];
};

template <int N>
struct NmRun {
  NmPoint<N> point;
  double value;
  bool step_limit;  // the run stopped at its step limit without converging
};

// Rules of one use of the method:
//   static constexpr int kMaxSteps;
//   static bool converged(const NmSimplex<N>&);          on the ranked simplex, before each step
//   static NmPoint<N> centroid(const NmSimplex<N>&);     of the N best vertices
//   static constexpr bool kLimitTakesBestStored;         at the step limit the result is the best
//     vertex as stored after the last step (true) or the best vertex of the last ranking (false)
//
// The objective is F(p), or F(p, cut): a NaN cut asks for the value; otherwise it may answer
// any value that is not below cut (in total_less) where F(p) is not below cut either. Each such
// answer is compared only with cut or with values it is not below, and is never kept.
template <int N, class Rules, class Objective>
NmRun<N> nelder_mead(Objective&& Fn, const NmPoint<N>& start, const NmPoint<N>& step, int64_t& evals) {
  constexpr double kAsk = std::numeric_limits<double>::quiet_NaN();
  auto F = [&Fn](const NmPoint<N>& p, double cut) {
    if constexpr (std::is_invocable_v<Objective&, const NmPoint<N>&, double>)
      return Fn(p, cut);
    else
      return Fn(p);
  };
  NmSimplex<N> s;
  s.p[0] = start;
  for (int i = 1; i <= N; ++i) {
    s.p[i] = start;
    s.p[i][i - 1] = start[i - 1] + step[i - 1];
  }
  for (int i = 0; i <= N; ++i) s.f[i] = F(s.p[i], kAsk);
  evals += N + 1;

  auto rank = [&s] {  // stable insertion sort: equal values keep their positions
    for (int i = 1; i <= N; ++i) {
      const NmPoint<N> p = s.p[i];
      const double f = s.f[i];
      int j = i - 1;
      while (j >= 0 && total_less(f, s.f[j])) {
        s.p[j + 1] = s.p[j];
        s.f[j + 1] = s.f[j];
        --j;
      }
      s.p[j + 1] = p;
      s.f[j + 1] = f;
    }
  };
  auto eval = [&](const NmPoint<N>& p, double cut) {
    ++evals;
    return F(p, cut);
  };

  for (int stepno = 0; stepno < Rules::kMaxSteps; ++stepno) {
    rank();
    if (Rules::converged(s)) return {s.p[0], s.f[0], false};
    const NmPoint<N> c = Rules::centroid(s);
    const NmPoint<N>& W = s.p[N];
    NmPoint<N> r;
    for (int d = 0; d < N; ++d) r[d] = (c[d] + c[d]) - W[d];
    const double fr = eval(r, s.f[N - 1]);  // kept only below the middle (so below the best too)
    if (total_less(fr, s.f[0])) {
      NmPoint<N> e;
      for (int d = 0; d < N; ++d) e[d] = 3.0 * c[d] - 2.0 * W[d];
      const double fe = eval(e, fr);
      if (total_less(fe, fr)) {
        s.p[N] = e;
        s.f[N] = fe;
      } else {
        s.p[N] = r;
        s.f[N] = fr;
      }
    } else if (total_less(fr, s.f[N - 1])) {
      s.p[N] = r;
      s.f[N] = fr;
    } else {
      NmPoint<N> q;
      for (int d = 0; d < N; ++d) q[d] = (c[d] + W[d]) * 0.5;
      const double fq = eval(q, s.f[N]);
      if (total_less(fq, s.f[N])) {
        s.p[N] = q;
        s.f[N] = fq;
      } else {
        for (int i = 1; i <= N; ++i) {
          for (int d = 0; d < N; ++d) s.p[i][d] = (s.p[0][d] + s.p[i][d]) * 0.5;
          s.f[i] = eval(s.p[i], kAsk);
        }
      }
    }
  }
  int best = 0;
  if (Rules::kLimitTakesBestStored) {
    for (int i = 1; i <= N; ++i)
      if (total_less(s.f[i], s.f[best])) best = i;
  }
  return {s.p[best], s.f[best], true};
}

}  // namespace kr
