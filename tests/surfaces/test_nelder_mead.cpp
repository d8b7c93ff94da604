// The simplex search with an objective that may answer only "not below the cut": answering the
// cut itself wherever that is allowed (the loosest answer, on the boundary) gives the run of the
// plain objective, bit for bit, over smooth, flat-topped and partly NaN functions.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>

#include "calibration/surfaces/nelder_mead.h"
#include "calibration/surfaces/total_order.h"

namespace {

struct Rules {
  static constexpr int kMaxSteps = 150;
  static constexpr bool kLimitTakesBestStored = true;
  static bool converged(const kr::NmSimplex<2>& s) {
    return std::fabs(s.f[2] - s.f[0]) <= 1e-14 && std::fabs(s.p[2][0] - s.p[0][0]) + std::fabs(s.p[2][1] - s.p[0][1]) < 1e-10;
  }
  static kr::NmPoint<2> centroid(const kr::NmSimplex<2>& s) {
    return {(s.p[1][0] + s.p[0][0]) * 0.5, (s.p[1][1] + s.p[0][1]) * 0.5};
  }
};

using Fn = double (*)(const kr::NmPoint<2>&);

double bowl(const kr::NmPoint<2>& p) { return (p[0] - 1.0) * (p[0] - 1.0) + 3.0 * (p[1] + 2.0) * (p[1] + 2.0); }
// Flat terraces: many values equal to a vertex's, so answers land on the cut itself.
double terraces(const kr::NmPoint<2>& p) { return std::floor(8.0 * bowl(p)) / 8.0; }
double nan_beyond(const kr::NmPoint<2>& p) {
  return p[0] > 1.5 ? std::numeric_limits<double>::quiet_NaN() : bowl(p);
}
double ridge(const kr::NmPoint<2>& p) { return std::fabs(p[0] - p[1]) + 0.01 * (p[0] * p[0] + p[1] * p[1]); }

struct Case {
  const char* name;
  Fn f;
  kr::NmPoint<2> start, step;
};

const Case kCases[] = {
    {"bowl", bowl, {3.0, 1.0}, {0.5, 0.3}},       {"terraces", terraces, {3.0, 1.0}, {0.5, 0.3}},
    {"terraces far", terraces, {-7.0, 4.0}, {2.0, 1.0}}, {"nan beyond", nan_beyond, {1.4, 1.0}, {0.5, 0.3}},
    {"ridge", ridge, {2.0, -1.0}, {0.25, 0.5}},
};

}  // namespace

TEST(NelderMeadCut, LoosestAnswersGiveThePlainRun) {
  for (const Case& c : kCases) {
    int64_t ev_plain = 0, ev_cut = 0;
    const kr::NmRun<2> plain = kr::nelder_mead<2, Rules>(c.f, c.start, c.step, ev_plain);
    int at_cut = 0, below_cut = 0;
    auto loose = [&](const kr::NmPoint<2>& p, double cut) {
      const double v = c.f(p);
      if (cut != cut) return v;
      if (kr::total_less(v, cut)) {
        ++below_cut;
        return v;
      }
      ++at_cut;
      return cut;  // F(p) is not below cut: the cut itself is a permitted answer
    };
    const kr::NmRun<2> cut = kr::nelder_mead<2, Rules>(loose, c.start, c.step, ev_cut);
    EXPECT_EQ(std::bit_cast<uint64_t>(cut.point[0]), std::bit_cast<uint64_t>(plain.point[0])) << c.name;
    EXPECT_EQ(std::bit_cast<uint64_t>(cut.point[1]), std::bit_cast<uint64_t>(plain.point[1])) << c.name;
    EXPECT_EQ(std::bit_cast<uint64_t>(cut.value), std::bit_cast<uint64_t>(plain.value)) << c.name;
    EXPECT_EQ(cut.step_limit, plain.step_limit) << c.name;
    EXPECT_EQ(ev_cut, ev_plain) << c.name;
    EXPECT_GT(at_cut, 0) << c.name;
    EXPECT_GT(below_cut, 0) << c.name;
  }
}
