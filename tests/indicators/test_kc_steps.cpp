// The Keltner kernel's division of its average by 3 through dd_div_d_short against dd_div_d, hi and
// lo bit for bit, in every build and against the plain-double dd_div_d: over the averages the
// kernel meets (whole and fractional tick sums up to 3 x 2^46, both signs, zeros) and beyond
// (pairs fading through the subnormals, other whole divisors).
#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "indicators/dd.h"
#include "runtime/cpu.h"

#define KR_KC_STEP_PROBE(ns)                                                                                   \
  namespace krind::ns {                                                                                        \
  int kc_probe_lanes();                                                                                        \
  void kc_probe_div_whole(const double* x_hi, const double* x_lo, double d, int64_t n, double* const fast[2], \
                          double* const full[2]);                                                              \
  }
KR_KC_STEP_PROBE(scalar)
KR_KC_STEP_PROBE(avx2)
KR_KC_STEP_PROBE(avx512)
KR_KC_STEP_PROBE(emu8)

namespace {

struct Build {
  std::string name;
  int (*lanes)();
  decltype(&krind::scalar::kc_probe_div_whole) div;
};
#define KR_BUILD_OF(ns) Build{#ns, krind::ns::kc_probe_lanes, krind::ns::kc_probe_div_whole}

std::vector<Build> builds() {
  std::vector<Build> v{KR_BUILD_OF(scalar)};
  if (kr::cpu_features().avx2) v.push_back(KR_BUILD_OF(avx2));
  if (kr::cpu_features().avx512) v.push_back(KR_BUILD_OF(avx512));
  v.push_back(KR_BUILD_OF(emu8));
  return v;
}

uint64_t bits(double x) { return std::bit_cast<uint64_t>(x); }

// Normalised pairs: a value and a fraction of its last place, as the averages' steps leave them.
std::vector<krind::DoubleDouble> pairs() {
  std::vector<krind::DoubleDouble> v;
  auto add = [&](double a, double b) { v.push_back(krind::fast_two_sum(a, b)); };
  std::mt19937_64 rng(55);
  std::uniform_real_distribution<double> frac(-0.5, 0.5);
  const double top = 3 * (0x1p46 - 1);
  for (double m : {1.0, 3.0, 299999.0, 0x1p46, top, 1e-3, 0x1p-1000, 0x1p-1060, 0x1p-1074}) {
    add(m, 0.0), add(-m, 0.0);
    for (int k = 0; k < 40; ++k) {
      const double a = m * (1.0 + frac(rng)), ulp = std::bit_cast<double>(std::bit_cast<uint64_t>(a) + 1) - a;
      add(a, ulp * frac(rng)), add(-a, -ulp * frac(rng));
    }
  }
  add(0.0, 0.0), add(-0.0, 0.0), add(-0.0, -0.0);
  // An EMA of whole sums in steps of 2/21 and 19/21, as the middle line runs.
  krind::DoubleDouble e{3e5, 0.0};
  const krind::DoubleDouble alpha = krind::dd_div(krind::DoubleDouble{2.0, 0.0}, krind::DoubleDouble{21.0, 0.0});
  const krind::DoubleDouble beta = krind::dd_div(krind::DoubleDouble{19.0, 0.0}, krind::DoubleDouble{21.0, 0.0});
  std::uniform_int_distribution<int64_t> tick(-(INT64_C(3) << 46) + 3, (INT64_C(3) << 46) - 3);
  for (int k = 0; k < 300; ++k) {
    const double x = k % 50 < 25 ? 3e5 + static_cast<double>(k % 7) : static_cast<double>(tick(rng));
    e = krind::dd_add(krind::dd_mul(beta, e), krind::dd_mul(alpha, krind::DoubleDouble{x, 0.0}));
    v.push_back(e);
  }
  return v;
}

TEST(KcSteps, DivisionByAWholeDoubleIsDdDivD) {
  const std::vector<krind::DoubleDouble> p = pairs();
  const int64_t n = (static_cast<int64_t>(p.size()) + 7) / 8 * 8;
  std::vector<double> hi(n), lo(n);
  for (int64_t i = 0; i < n; ++i) {
    const krind::DoubleDouble x = p[static_cast<size_t>(i < static_cast<int64_t>(p.size()) ? i : 0)];
    hi[i] = x.hi, lo[i] = x.lo;
  }
  for (double d : {3.0, 1.0, 7.0, -3.0, 0x1p46 - 1}) {
    for (const Build& b : builds()) {
      std::vector<double> f[2] = {std::vector<double>(n), std::vector<double>(n)};
      std::vector<double> g[2] = {std::vector<double>(n), std::vector<double>(n)};
      double* const fast[2] = {f[0].data(), f[1].data()};
      double* const full[2] = {g[0].data(), g[1].data()};
      b.div(hi.data(), lo.data(), d, n, fast, full);
      for (int64_t i = 0; i < n; ++i) {
        const krind::DoubleDouble want = krind::dd_div_d(krind::DoubleDouble{hi[i], lo[i]}, d);
        SCOPED_TRACE(b.name + " d " + std::to_string(d) + " value " + std::to_string(i));
        ASSERT_EQ(bits(g[0][i]), bits(want.hi));
        ASSERT_EQ(bits(g[1][i]), bits(want.lo));
        ASSERT_EQ(bits(f[0][i]), bits(want.hi)) << hi[i] << " + " << lo[i];
        ASSERT_EQ(bits(f[1][i]), bits(want.lo)) << hi[i] << " + " << lo[i];
      }
    }
  }
}

}  // namespace
