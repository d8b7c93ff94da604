// The lane forms against the per-value functions, bit for bit, in every build the machine runs:
// the tick-ratio logarithm (several pairs per vector, each lane with its own series length) and,
// from one table, the double-double logarithm (its column form, dd_log itself outside the lanes'
// exponent range; and the lane form across that range), exponential, arctangent (each lane's own
// number of argument halvings) and square root (its zero, negative and NaN answers chosen per
// lane; NaN for NaN, whatever its sign), with the arguments the lanes' domain tests accept and
// decline.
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
  void probe_dd_log(const double* hi, const double* lo, int64_t n, double* out_hi, double* out_lo);  \
  void probe_dd_exp(const double* hi, const double* lo, int64_t n, double* out_hi, double* out_lo);  \
  void probe_log_take(const double* hi, int64_t n, double* out);                                   \
  void probe_exp_take(const double* hi, int64_t n, double* out);                                   \
  }
KR_LANE_PROBE(scalar)
KR_LANE_PROBE(avx2)
KR_LANE_PROBE(avx512)
KR_LANE_PROBE(emu8)

namespace {

struct Build {
  std::string name;
  int (*lanes)();
  void (*log_ratios)(const int64_t*, const int64_t*, int64_t, double*, double*);
  void (*sqrt)(const double*, const double*, int64_t, double*, double*);
  void (*log_column)(const double*, const double*, int64_t, double*, double*);
  void (*atan)(const double*, const double*, int64_t, double*, double*);
  void (*log_lanes)(const double*, const double*, int64_t, double*, double*);
  void (*exp_lanes)(const double*, const double*, int64_t, double*, double*);
  void (*log_take)(const double*, int64_t, double*);
  void (*exp_take)(const double*, int64_t, double*);
};

#define KR_BUILD_OF(ns)                                                                                                 \
  Build{#ns, kr::ta::ns::probe_lanes, kr::ta::ns::probe_log_ratios, kr::ta::ns::probe_dd_sqrt, kr::ta::ns::probe_dd_logs, \
        kr::ta::ns::probe_dd_atan, kr::ta::ns::probe_dd_log, kr::ta::ns::probe_dd_exp, kr::ta::ns::probe_log_take,      \
        kr::ta::ns::probe_exp_take}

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
                          Want want, bool nan_any_sign, const std::vector<int64_t>& skips) {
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
      bld.log_ratios(a.data() + skip, b.data() + skip, n - skip, hi.data(), lo.data());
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

using Args = std::vector<double>;

// Square roots: zeros, negatives, NaNs of both signs and infinity beside positive arguments with
// trailing parts of either sign.
void sqrt_args(Args& hi, Args& lo) {
  hi = {0.0, -0.0, -1.0, NAN, -NAN, HUGE_VAL, 0x1p-1000, 0x1p-1074, 1.0, 2.0, 0x1p1000, 3.0, 4.0, 0.25, 1e-300, 1e300};
  lo.assign(hi.size(), 0.0);
  lo[8] = 0x1p-60, lo[9] = -0x1p-56, lo[11] = 0x1p-54, lo[12] = -0x1p-55, lo[2] = 0x1p-60, lo[1] = 0x1p-80;
  std::mt19937_64 rng(11);
  for (int i = 0; i < 4000; ++i) {
    const double h = std::ldexp(std::uniform_real_distribution<double>(1, 2)(rng), static_cast<int>(rng() % 200) - 100);
    hi.push_back(h);
    lo.push_back(h * std::ldexp(std::uniform_real_distribution<double>(-1, 1)(rng), -53));
  }
}

// The column logarithm: both sides of the lanes' exponent range (fields 21, 22, 2022, 2023), of
// sqrt(1/2) where the argument is doubled, and of 1 where k is 0; specials go to dd_log.
void log_column_args(Args& hi, Args& lo) {
  const auto add = [&](double h, double l) { hi.push_back(h), lo.push_back(l); };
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
}

// The lane logarithm: arguments across the whole range it takes, both sides of the 1/sqrt 2 split
// and of 1 (where ln 2 drops out), powers of two, the range's ends, and trailing parts of either
// sign.
void log_lane_args(Args& hi, Args& lo) {
  const auto add = [&](kr::DoubleDouble x) { hi.push_back(x.hi), lo.push_back(x.lo); };
  std::mt19937_64 g(83);
  std::uniform_real_distribution<double> mant(1.0, 2.0), low(-1.0, 1.0);
  for (int i = 0; i < 20000; ++i) {
    const double h = std::ldexp(mant(g), static_cast<int>(g() % 2000) - 1001);
    add(kr::ddc::fast_two_sum(h, std::ldexp(low(g) * 0.5, std::ilogb(h) - 53)));
  }
  for (const double c : {0.7071067811865476, 1.0, 1.4142135623730951, 2.0, 0.5, 1.5, 3.0})
    for (int d = -3; d <= 3; ++d) {
      double x = c;
      for (int k = 0; k < (d < 0 ? -d : d); ++k) x = std::nextafter(x, d < 0 ? 0.0 : 4.0);
      for (const int e : {0, -1, 1, 40, -40})
        for (const double l : {0.0, 1e-20, -1e-20}) add(kr::ddc::fast_two_sum(std::ldexp(x, e), std::ldexp(l, e)));
    }
  add({0x1p-1001, 0.0});
  add({std::nextafter(0x1p1000, 0.0), 0.0});
  add({1.0, 0x1p-60});
  add({1.0, -0x1p-60});
}

// The lane exponential: arguments across the range it takes, at the rounding boundaries of
// k = x / ln 2 (half integers), zeros of both signs, tiny ones and the range's ends.
void exp_lane_args(Args& hi, Args& lo) {
  const auto add = [&](kr::DoubleDouble x) { hi.push_back(x.hi), lo.push_back(x.lo); };
  std::mt19937_64 g(89);
  std::uniform_real_distribution<double> wide(-690.0, 690.0), low(-1.0, 1.0);
  for (int i = 0; i < 20000; ++i) {
    const double h = i % 4 == 0 ? std::ldexp(low(g), -static_cast<int>(g() % 60)) : wide(g);
    add(kr::ddc::fast_two_sum(h, std::ldexp(low(g) * 0.5, std::ilogb(h) - 53)));
  }
  for (int j = -995; j <= 995; j += 7) {
    const double h = (j + 0.5) * 0.6931471805599453;
    for (const double x : {h, std::nextafter(h, -1e9), std::nextafter(h, 1e9)}) add({x, 0.0});
  }
  for (const double x : {0.0, -0.0, 690.0, -690.0, 0x1p-1000, -0x1p-1000}) add({x, 0.0});
}

// The arctangent: the edges of the halvings (y = 0.1 after 0 to 4 of them), of the reciprocal
// (|x| = 1 with its low part of either sign) and the extremes of the finite range, each with
// its negation.
void atan_args(Args& hi, Args& lo) {
  const auto add = [&](double h, double l) { hi.push_back(h), lo.push_back(l), hi.push_back(-h), lo.push_back(-l); };
  for (double h : {0.1, std::nextafter(0.1, 1.0), std::nextafter(0.1, 0.0), 0.2, 0.41, 0.42, 0.9, 10.0, 9.99, 10.01})
    add(h, 0.0);
  for (double l : {0.0, 0x1p-70, -0x1p-70}) add(1.0, l);
  for (double h : {0.0, 0x1p-1074, 1e-300, 1e-20, 1e20, 1e300, 0x1.fffffffffffffp1023}) add(h, 0.0);
  std::mt19937_64 rng(3);
  for (int i = 0; i < 4000; ++i) {
    const double h = std::ldexp(std::uniform_real_distribution<double>(1, 2)(rng), static_cast<int>(rng() % 40) - 20);
    add(h, h * std::ldexp(std::uniform_real_distribution<double>(-1, 1)(rng), -53));
  }
}

using Take = void (*)(const double*, int64_t, double*);

struct FunctionForm {
  const char* what;
  Column Build::*form;
  kr::DoubleDouble (*want)(kr::DoubleDouble);
  void (*args)(Args& hi, Args& lo);
  bool nan_any_sign;
  bool whole_vectors;  // the form runs over whole vectors only: the arguments padded with `pad`
  double pad;
  std::vector<int64_t> skips;
  Take Build::*take;  // the lanes' domain test, which must accept every argument, or null
  std::vector<double> declined;  // arguments it must decline
};

const FunctionForm kForms[] = {
    {"sqrt", &Build::sqrt, [](kr::DoubleDouble x) { return kr::dd_sqrt(x); }, sqrt_args, true, true, 1.0, {0}, nullptr, {}},
    {"ln column", &Build::log_column, [](kr::DoubleDouble x) { return kr::ta::scalar::dd_log(x); }, log_column_args, false, false, 0.0,
     {0, 1, 3}, nullptr, {}},
    {"ln lanes", &Build::log_lanes, [](kr::DoubleDouble x) { return kr::ta::scalar::dd_log(x); }, log_lane_args, false, true, 1.0,
     {0}, &Build::log_take, {0x1p-1002, std::nextafter(0x1p-1001, 0.0), 0x1p1000, 0.0, -0.0, -1.0, HUGE_VAL, NAN}},
    {"exp lanes", &Build::exp_lanes, [](kr::DoubleDouble x) { return kr::ta::scalar::dd_exp(x); }, exp_lane_args, false, true, 0.0,
     {0}, &Build::exp_take, {690.5, -690.5, std::nextafter(690.0, 691.0), std::nextafter(-690.0, -691.0), HUGE_VAL, -HUGE_VAL, NAN}},
    {"atan", &Build::atan, [](kr::DoubleDouble x) { return kr::ta::scalar::dd_atan(x); }, atan_args, false, true, 0.5, {0}, nullptr, {}},
};

// Every build's take over xs (padded to whole vectors with xs' first value) equal to `want`.
void expect_takes(const char* what, Take Build::*take, std::vector<double> xs, bool want) {
  const size_t n = xs.size();
  while (xs.size() % 8 != 0) xs.push_back(xs[0]);
  for (const Build& bld : builds()) {
    std::vector<double> got(xs.size());
    (bld.*take)(xs.data(), static_cast<int64_t>(xs.size()), got.data());
    int bad = 0;
    for (size_t i = 0; i < n; ++i)
      if ((got[i] != 0.0) != want && ++bad <= 5) ADD_FAILURE() << bld.name << " " << what << (want ? " declines " : " takes ") << xs[i];
    EXPECT_EQ(bad, 0) << bld.name << " " << what;
  }
}

TEST(LaneForms, DoubleDoubleFunctionsMatchThePerValueOnes) {
  for (const FunctionForm& f : kForms) {
    SCOPED_TRACE(f.what);
    std::vector<double> hi, lo;
    f.args(hi, lo);
    if (f.take != nullptr) expect_takes(f.what, f.take, hi, true);
    if (f.whole_vectors)
      while (hi.size() % 8 != 0) hi.push_back(f.pad), lo.push_back(0.0);
    expect_columns_match(f.what, f.form, hi, lo, f.want, f.nan_any_sign, f.skips);
    if (f.take != nullptr) expect_takes(f.what, f.take, f.declined, false);
  }
}

}  // namespace
