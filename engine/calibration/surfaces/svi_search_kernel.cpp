// The SVI slice search, compiled once per build: the penalised objective over (m, log sigma), a
// grid and nine fixed starts, and two Nelder-Mead refinements.
//
// The butterfly penalty's 41 points are evaluated a lane at a time and their terms added in
// point order, so every build gives the same bits.
#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "calibration/surfaces/nelder_mead.h"
#include "calibration/surfaces/svi_fit.h"
#include "calibration/surfaces/svi_shape.h"
#include "calibration/surfaces/total_order.h"
#include "numerics/det_lanes.h"
#include "runtime/simd.h"

namespace kr::KR_NS {

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

struct SviRules {
  static constexpr int kMaxSteps = 400;
  static constexpr bool kLimitTakesBestStored = true;
  static bool converged(const NmSimplex<2>& s) {
    const double fb = s.f[0], fw = s.f[2];
    return (1e-300 + std::fabs(fb)) * 1e-15 >= std::fabs(fw - fb) &&
           std::fabs(s.p[2][1] - s.p[0][1]) + std::fabs(s.p[2][0] - s.p[0][0]) < 1e-11;
  }
  static NmPoint<2> centroid(const NmSimplex<2>& s) {
    return {(s.p[1][0] + s.p[0][0]) * 0.5, (s.p[1][1] + s.p[0][1]) * 0.5};
  }
};

struct Candidate {
  double F, m, s;
};

// What is known of the points evaluated so far, by the bits of (m, s): F, or only the inner fit's
// result (Q, adc) where F was not needed. Once a simplex has shrunk to neighbouring doubles its
// steps keep landing on points it has already evaluated (on exact quotes most evaluations of a
// fit are such repeats); the objective is a function of the bits of its point, so a repeat takes
// the stored value. Direct-mapped: a collision replaces.
class Memo {
 public:
  struct Slot {
    uint64_t m, s;
    double v;  // F when exact, else Q
    double adc[3];
    bool exact;
  };
  Slot* find(double m, double s) {
    const size_t i = index(m, s);
    if (!((used_[i >> 6] >> (i & 63)) & 1u)) return nullptr;
    Slot& e = slot_[i];
    return e.m == std::bit_cast<uint64_t>(m) && e.s == std::bit_cast<uint64_t>(s) ? &e : nullptr;
  }
  Slot& put(double m, double s) {
    const size_t i = index(m, s);
    used_[i >> 6] |= uint64_t{1} << (i & 63);
    Slot& e = slot_[i];
    e.m = std::bit_cast<uint64_t>(m);
    e.s = std::bit_cast<uint64_t>(s);
    return e;
  }

 private:
  static constexpr int kBits = 10;
  static size_t index(double m, double s) {
    const uint64_t bm = std::bit_cast<uint64_t>(m), bs = std::bit_cast<uint64_t>(s);
    return ((bm * UINT64_C(0x9E3779B97F4A7C15)) ^ (bs * UINT64_C(0xC2B2AE3D27D4EB4F))) >> (64 - kBits);
  }
  Slot slot_[1 << kBits];
  uint64_t used_[(1 << kBits) / 64] = {};
};

bool candidate_less(const Candidate& x, const Candidate& y) {
  if (total_less(x.F, y.F)) return true;
  if (total_less(y.F, x.F)) return false;
  if (total_less(x.m, y.m)) return true;
  if (total_less(y.m, x.m)) return false;
  return total_less(x.s, y.s);
}

}  // namespace

namespace {

// F from the inner fit's result (Q, adc) at (m, sigma).
double penalised(const SviEval& ev, double m, double sigma, double Q, const double adc[3]) {
  constexpr int kPoints = SviEval::kPenaltyPoints;
  const SviSlice& sl = ev.sl;
  const double sig2 = sigma * sigma;
  const double a = adc[0];
  const double b = adc[2] / sigma;
  const double rho = adc[2] > 0.0 ? adc[1] / adc[2] : 0.0;
  const double bss = (b * sigma) * sigma;

  // Each point adds g^2 where Durrleman's g < 0 and 1 where w <= 0 (or NaN); the other points
  // add nothing, so only the lanes with a term take part in the (ordered) sum.
  double P = 0.0;
  alignas(64) double term[kLanes];
  for (int j = 0; j < kPoints; j += kLanes) {
    const int cnt = kPoints - j < kLanes ? kPoints - j : kLanes;
    const Vd x = Vd::load(ev.kpen + j) - Vd(m);
    const Vd sj = sqrt(x * x + Vd(sig2));
    const Vd w = (Vd(rho) * x + sj) * Vd(b) + Vd(a);
    const Vd w1 = (x / sj + Vd(rho)) * Vd(b);
    const Vd g = durrleman_g_s3(Vd::load(ev.kpen + j), w, w1, Vd(bss), (sj * sj) * sj);
    const Vd t = select(w > Vd(0.0), select(g < Vd(0.0), g * g, Vd(0.0)), Vd(1.0));
    const unsigned nz = bits((t != Vd(0.0)) & mask_first(cnt));
    if (nz == 0) continue;
    t.store(term);
    for (int l = 0; l < cnt; ++l)
      if ((nz >> l) & 1u) P = P + term[l];
  }
  return Q + (1000.0 * P) * (Q + 1e-12 * static_cast<double>(sl.n));
}

double sigma_of(double s) { return det_exp_poly(Vd(s)).lane(0); }

}  // namespace

double svi_objective(const SviEval& ev, double m, double s) {
  const double sigma = sigma_of(s);
  double adc[3];
  const double Q = KR_NS::svi_inner_fit(ev.sl, m, sigma, adc);
  if (Q == kInf) return kInf;
  return penalised(ev, m, sigma, Q, adc);
}

// F >= Q when Q + 1e-12 n > 0: the penalty P is a sum of non-negative terms, so the product
// (1000 P) (Q + 1e-12 n) is 0 or above (+infinity at most, never NaN) and Q plus it rounds to Q or
// above. So where Q is not below cut neither is F, and a comparison of F with cut is decided.
bool decided_by_Q(const SviSlice& sl, double Q, double cut) {
  return Q >= cut && Q + 1e-12 * static_cast<double>(sl.n) > 0.0;
}

SviSearch svi_search(const SviEval& ev, const SviStarts& st) {
  const SviSlice& sl = ev.sl;
  int64_t evals = 0;
  Memo memo;
  // F at (m, s), or Q alone where it shows that F is not below cut (a NaN cut asks for F).
  auto value = [&](double m, double s, double cut) {
    Memo::Slot* e = memo.find(m, s);
    if (e != nullptr && (e->exact || decided_by_Q(sl, e->v, cut))) return e->v;
    const double sigma = sigma_of(s);
    if (e == nullptr) {
      double adc[3];
      const double Q = KR_NS::svi_inner_fit(sl, m, sigma, adc);
      e = &memo.put(m, s);
      e->v = Q;
      e->adc[0] = adc[0];
      e->adc[1] = adc[1];
      e->adc[2] = adc[2];
      e->exact = Q == kInf;  // F is +infinity too
      if (e->exact || decided_by_Q(sl, Q, cut)) return Q;
    }
    if (e->v != kInf) e->v = penalised(ev, m, sigma, e->v, e->adc);  // F = +infinity with Q
    e->exact = true;
    return e->v;
  };
  auto F = [&](const NmPoint<2>& p, double cut) { return value(p[0], p[1], cut); };
  Candidate cand[72];
  int nc = 0;
  for (int i = 0; i <= 8; ++i) {
    const double m = (static_cast<double>(i) * 0.125) * st.span + sl.kmin;
    for (int j = 0; j <= 6; ++j) cand[nc++] = {0.0, m, ((st.L_hi - st.L_lo) * static_cast<double>(j)) / 6.0 + st.L_lo};
  }
  for (double m0 : st.m0)
    for (double s0 : st.s0) cand[nc++] = {0.0, m0, s0};
  evals += nc;

  // Only the two first candidates in (F, m, s) order are refined, so a candidate whose F is
  // strictly above the second smallest F of two others never needs its value: it is ranked last
  // (+infinity). First the inner fits that the free solution settles, then F in ascending Q while
  // Q may still be at or below that cut; then the others, left out where their floor (every
  // residual the constrained search could return lies above Q - gap) is above the cut.
  double low[2] = {kInf, kInf};  // the two smallest F taken, in total order (NaN last)
  auto taken = [&low](double f) {
    if (total_less(f, low[0])) {
      low[1] = low[0];
      low[0] = f;
    } else if (total_less(f, low[1])) {
      low[1] = f;
    }
  };
  // cut is a number below +infinity and x > cut: so x is strictly above two values taken.
  auto above_cut = [&low](double x) { return low[1] == low[1] && low[1] < kInf && x > low[1]; };
  SviInnerFree probe[72];
  int order[72], nfree = 0;
  for (int i = 0; i < nc; ++i) {
    probe[i] = {0.0, 0.0, false};
    const Memo::Slot* e = memo.find(cand[i].m, cand[i].s);
    if (e != nullptr) {  // a start on a grid point: the same candidate twice
      probe[i] = {e->v, 0.0, !e->exact};
      if (probe[i].free) order[nfree++] = i;
      continue;
    }
    double adc[3];
    probe[i] = KR_NS::svi_inner_free(sl, cand[i].m, sigma_of(cand[i].s), adc);
    if (!probe[i].free) continue;
    Memo::Slot& f = memo.put(cand[i].m, cand[i].s);
    f.v = probe[i].Q;
    f.adc[0] = adc[0];
    f.adc[1] = adc[1];
    f.adc[2] = adc[2];
    f.exact = false;
    order[nfree++] = i;
  }
  // Ascending Q, the earlier candidate first on ties (NaN last).
  std::stable_sort(order, order + nfree, [&probe](int x, int y) { return total_less(probe[x].Q, probe[y].Q); });
  for (int r = 0; r < nfree; ++r) {
    const int i = order[r];
    const double Q = probe[i].Q;
    if (above_cut(Q) && Q + 1e-12 * static_cast<double>(sl.n) > 0.0) {
      cand[i].F = kInf;  // F >= Q > cut
      continue;
    }
    cand[i].F = value(cand[i].m, cand[i].s, kNaN);
    taken(cand[i].F);
  }
  for (int i = 0; i < nc; ++i) {
    if (probe[i].free) continue;
    const Memo::Slot* e = memo.find(cand[i].m, cand[i].s);
    if (e != nullptr && e->exact) {
      cand[i].F = e->v;
      taken(cand[i].F);
      continue;
    }
    // fl(Q - gap) > cut (1 + 2^-50) gives Q - gap > cut, and fl(Q - gap) > 0 gives Q - gap > 0
    // (each operation rounds by at most 2^-53): every residual, so F, is above the cut.
    const double cut = low[1];
    const double thr = cut > 0.0 ? cut * (1.0 + 0x1p-50) : 0.0;
    if (cut == cut && cut < kInf && probe[i].Q - probe[i].gap > thr) {
      cand[i].F = kInf;
      continue;
    }
    cand[i].F = value(cand[i].m, cand[i].s, kNaN);
    taken(cand[i].F);
  }
  std::sort(cand, cand + nc, candidate_less);

  SviSearch out{0.0, 0.0, 0, false};
  double best_F = kInf;
  for (int r = 0; r < 2; ++r) {
    const NmRun<2> run = nelder_mead<2, SviRules>(F, {cand[r].m, cand[r].s}, {0.05 * st.R, 0.3}, evals);
    if (run.value < best_F) {
      best_F = run.value;
      out.m = run.point[0];
      out.s = run.point[1];
      out.step_limit = run.step_limit;
    }
  }
  out.evaluations = evals;
  return out;
}

}  // namespace kr::KR_NS
