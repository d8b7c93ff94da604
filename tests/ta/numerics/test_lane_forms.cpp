// The lane forms against the per-value functions, bit for bit, in every build the machine runs:
// the tick-ratio logarithm (several pairs per vector, each lane with its own series length), the
// double-double logarithm (the lanes' exponent range and dd_log itself outside it), the
// arctangent (each lane's own number of argument halvings) and the double-double square root (its zero, negative and NaN answers chosen per lane; NaN for
// NaN, whatever its sign).
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "indicators/series/exact_log.h"
#include "ta/numerics/dd_functions.h"
#include "numerics/double_double.h"
#include "runtime/cpu.h"

#define KR_LANE_PROBE(ns)                                                                          \
  namespace kr::ta::ns {                                                                           \
  int probe_lanes();                                                                               \
  void probe_log_ratios(const int64_t* a, const int64_t* b, int64_t n, double* hi, double* lo);    \
  void probe_dd_sqrt(const double* hi, const double* lo, int64_t n, double* out_hi, double* out_lo); \
  void probe_dd_logs(const double* hi, const double* lo, int64_t n, double* out_hi, double* out_lo); \
  void probe_dd_atan(const double* hi, const double* lo, int64_t n, double* out_hi, double* out_lo); \
  }
KR_LANE_PROBE(scalar)
KR_LANE_PROBE(avx2)
KR_LANE_PROBE(avx512)
KR_LANE_PROBE(emu8)

namespace {

struct Build {
  std::string name;
  int (*lanes)();
  void (*logs)(const int64_t*, const int64_t*, int64_t, double*, double*);
  void (*sqrt)(const double*, const double*, int64_t, double*, double*);
  void (*log)(const double*, const double*, int64_t, double*, double*);
  void (*atan)(const double*, const double*, int64_t, double*, double*);
};

#define KR_BUILD_OF(ns) Build{#ns, kr::ta::ns::probe_lanes, kr::ta::ns::probe_log_ratios, kr::ta::ns::probe_dd_sqrt, kr::ta::ns::probe_dd_logs, kr::ta::ns::probe_dd_atan}

std::vector<Build> builds() {
  std::vector<Build> v{KR_BUILD_OF(scalar)};
  if (kr::cpu_features().avx2) v.push_back(KR_BUILD_OF(avx2));
  if (kr::cpu_features().avx512) v.push_back(KR_BUILD_OF(avx512));
  v.push_back(KR_BUILD_OF(emu8));  // the 8-lane build, emulated
  return v;
}

bool same(double x, double y) { return std::bit_cast<uint64_t>(x) == std::bit_cast<uint64_t>(y); }
// The same bits, or both NaN (the sign of a NaN follows the compiler's operand order; every
// caller writes the canonical NaN).
bool same_value(double x, double y) { return same(x, y) || (std::isnan(x) && std::isnan(y)); }

using Column = void (*)(const double*, const double*, int64_t, double*, double*);

// Every build's column form (the member `form` of its Build) over hi + lo from each offset in
// `skips` (so values meet other lane mates) against the per-value function `want`.
template <class Want>
void expect_columns_match(const char* what, Column Build::*form, const std::vector<double>& hi, const std::vector<double>& lo,
                          Want want, bool nan_any_sign, std::initializer_list<int64_t> skips) {
  const int64_t n = static_cast<int64_t>(hi.size());
  for (const Build& bld : builds())
    for (int64_t skip : skips) {
      std::vector<double> oh(hi.size()), ol(hi.size());
      (bld.*form)(hi.data() + skip, lo.data() + skip, n - skip, oh.data(), ol.data());
      int bad = 0;
      for (int64_t i = skip; i < n; ++i) {
        const size_t v = static_cast<size_t>(i), k = static_cast<size_t>(i - skip);
        const kr::DoubleDouble w = want(kr::DoubleDouble{hi[v], lo[v]});
        const bool ok = nan_any_sign ? same_value(oh[k], w.hi) && same_value(ol[k], w.lo) : same(oh[k], w.hi) && same(ol[k], w.lo);
        if (!ok && ++bad <= 5) ADD_FAILURE() << bld.name << " " << what << "(" << hi[v] << " + " << lo[v] << ")";
      }
      EXPECT_EQ(bad, 0) << bld.name << " " << what << " from " << skip;
    }
}

// a = b (1 + t)/(1 - t) rounded, so (a - b)/(a + b) is t to within a tick.
int64_t at_t(int64_t b, double t) { return std::llround(static_cast<double>(b) * (1 + t) / (1 - t)); }

TEST(LaneForms, TickRatioLogarithmMatchesThePerPairOne) {
  std::vector<int64_t> a, b;
  const auto pair = [&](int64_t x, int64_t y) { a.push_back(x), b.push_back(y); };
  // The edges of the series lengths (|t| = 0.01, 0.1, 0.3), both signs, at two magnitudes.
  for (int64_t base : {INT64_C(1000003), INT64_C(1) << 40})
    for (double t : {0.01, 0.1, 0.3})
      for (int64_t d = -3; d <= 3; ++d) pair(at_t(base, t) + d, base), pair(base, at_t(base, t) + d);
  // Mixed series lengths inside every vector.
  for (int i = 0; i < 64; ++i) pair(at_t(5000011, (i % 5 == 0 ? 0.005 : i % 5 == 1 ? 0.05 : i % 5 == 2 ? 0.2 : i % 5 == 3 ? 0.5 : -0.02)), 5000011);
  // The edge of the near domain, equal ticks, the smallest ticks, and ticks outside the domain.
  for (int64_t d = -1; d <= 1; ++d) pair(4 * 1000003 + d, 1000003), pair(1000003, 4 * 1000003 + d);
  for (auto [x, y] : std::vector<std::pair<int64_t, int64_t>>{{7, 7}, {1, 4}, {4, 1}, {1, 3}, {3, 1}, {2, 1}, {1, 1},
                                                              {0, 5}, {5, 0}, {-3, 5}, {5, -3}, {0, 0}, {1, 1000}})
    pair(x, y);
  // Near 2^46 and at 2^52, where the lanes' exact conversions end.
  const int64_t k46 = (INT64_C(1) << 46) - 1, k52 = INT64_C(1) << 52;
  for (auto [x, y] : std::vector<std::pair<int64_t, int64_t>>{
           {k46, k46 - 1}, {k46 - 1, k46}, {k46, k46 / 3}, {k52, k52 - 1}, {k52 + 1, k52}, {k52 - 1, k52 + 1}})
    pair(x, y);
  std::mt19937_64 rng(7);
  for (int i = 0; i < 20000; ++i) {
    const int64_t y = 1 + static_cast<int64_t>(rng() % 2000000);
    const double r = std::exp(std::uniform_real_distribution<double>(-1.7, 1.7)(rng));
    pair(std::max<int64_t>(1, std::llround(static_cast<double>(y) * r)), y);
  }
  const int64_t n = static_cast<int64_t>(a.size());
  for (const Build& bld : builds()) {
    for (int64_t skip : {0, 1, 3}) {  // the groups start at other pairs, so each pair meets other lane mates
      std::vector<double> hi(a.size()), lo(a.size());
      bld.logs(a.data() + skip, b.data() + skip, n - skip, hi.data(), lo.data());
      int bad = 0;
      for (int64_t i = skip; i < n; ++i) {
        const krind::LogDD want = krind::log_ratio_dd(a[i], b[i]);
        const size_t k = static_cast<size_t>(i - skip);
        if (!same(hi[k], want.hi) || !same(lo[k], want.lo)) {
          if (++bad <= 5) ADD_FAILURE() << bld.name << " ln(" << a[i] << "/" << b[i] << ")";
        }
      }
      EXPECT_EQ(bad, 0) << bld.name << " skip " << skip;
    }
  }
}

TEST(LaneForms, DoubleDoubleSquareRootMatchesThePerValueOne) {
  std::vector<double> hi{0.0, -0.0, -1.0, NAN, -NAN, HUGE_VAL, 0x1p-1000, 0x1p-1074, 1.0, 2.0, 0x1p1000, 3.0, 4.0, 0.25, 1e-300, 1e300};
  std::vector<double> lo(hi.size(), 0.0);
  lo[8] = 0x1p-60, lo[9] = -0x1p-56, lo[11] = 0x1p-54, lo[12] = -0x1p-55, lo[2] = 0x1p-60, lo[1] = 0x1p-80;
  std::mt19937_64 rng(11);
  for (int i = 0; i < 4000; ++i) {
    const double h = std::ldexp(std::uniform_real_distribution<double>(1, 2)(rng), static_cast<int>(rng() % 200) - 100);
    hi.push_back(h);
    lo.push_back(h * std::ldexp(std::uniform_real_distribution<double>(-1, 1)(rng), -53));
  }
  while (hi.size() % 8 != 0) hi.push_back(1.0), lo.push_back(0.0);  // whole vectors
  expect_columns_match("sqrt", &Build::sqrt, hi, lo, [](kr::DoubleDouble x) { return kr::dd_sqrt(x); }, true, {0});
}

TEST(LaneForms, DoubleDoubleLogarithmMatchesThePerValueOne) {
  std::vector<double> hi, lo;
  const auto add = [&](double h, double l) { hi.push_back(h), lo.push_back(l); };
  // Both sides of the lanes' exponent range (fields 21, 22, 2022, 2023), of sqrt(1/2) where the
  // argument is doubled, and of 1 where k is 0; specials go to dd_log.
  for (int e : {-1002, -1001, -1000, 0, 998, 999, 1000, 1023})
    for (double m : {1.0, 1.5, 0.7071067811865476, 0.7071067811865475, std::nextafter(1.0, 0.0)}) add(std::ldexp(m, e), 0.0);
  for (double h : {1.0, std::nextafter(1.0, 2.0), std::nextafter(1.0, 0.0), 0.5, 2.0})
    for (double l : {0.0, 0x1p-60, -0x1p-60, -0.0}) add(h, l * h);
  for (double h : {0.0, -0.0, -1.0, HUGE_VAL, -HUGE_VAL, std::nan(""), 0x1p-1074, 0x1p-1022, 1e-310, 0x1.fffffffffffffp1023}) add(h, 0.0);
  std::mt19937_64 rng(5);
  for (int i = 0; i < 6000; ++i) {
    const double h = std::ldexp(std::uniform_real_distribution<double>(1, 2)(rng), static_cast<int>(rng() % 80) - 40);
    add(h, h * std::ldexp(std::uniform_real_distribution<double>(-1, 1)(rng), -53));
  }
  expect_columns_match("ln", &Build::log, hi, lo, [](kr::DoubleDouble x) { return kr::ta::scalar::dd_log(x); }, false, {0, 1, 3});
}

TEST(LaneForms, DoubleDoubleArctangentMatchesThePerValueOne) {
  std::vector<double> hi, lo;
  const auto add = [&](double h, double l) { hi.push_back(h), lo.push_back(l), hi.push_back(-h), lo.push_back(-l); };
  // The edges of the halvings (y = 0.1 after 0 to 4 of them), of the reciprocal (|x| = 1 with
  // its low part of either sign) and the extremes of the finite range.
  for (double h : {0.1, std::nextafter(0.1, 1.0), std::nextafter(0.1, 0.0), 0.2, 0.41, 0.42, 0.9, 10.0, 9.99, 10.01})
    add(h, 0.0);
  for (double l : {0.0, 0x1p-70, -0x1p-70}) add(1.0, l);
  for (double h : {0.0, 0x1p-1074, 1e-300, 1e-20, 1e20, 1e300, 0x1.fffffffffffffp1023}) add(h, 0.0);
  std::mt19937_64 rng(3);
  for (int i = 0; i < 4000; ++i) {
    const double h = std::ldexp(std::uniform_real_distribution<double>(1, 2)(rng), static_cast<int>(rng() % 40) - 20);
    add(h, h * std::ldexp(std::uniform_real_distribution<double>(-1, 1)(rng), -53));
  }
  while (hi.size() % 8 != 0) hi.push_back(0.5), lo.push_back(0.0);  // whole vectors
  expect_columns_match("atan", &Build::atan, hi, lo, [](kr::DoubleDouble x) { return kr::ta::scalar::dd_atan(x); }, false, {0});
}

}  // namespace
