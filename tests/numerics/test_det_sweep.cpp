// The deterministic elementary functions at 10^5 arguments each against mpmath
// (det_sweep.bin, made by tools/det_sweep.py): within the units in the last place that each
// routine promises, and the lane routines of every build with the scalar bits.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "common/bits.h"
#include "common/builds.h"
#include "numerics/det.h"
#include "numerics/det_batch.h"

namespace {

struct Truth {
  double nearest;
  double rem;  // truth - nearest, in units of the last place of nearest
};

struct Section {
  std::vector<double> x;
  std::vector<Truth> t;
};

uint64_t splitmix64(uint64_t& s) {
  s += 0x9E3779B97F4A7C15ULL;
  uint64_t z = s;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// The arguments of tools/det_sweep.py, by the same exact or singly rounded operations.
std::vector<double> arguments(int section, size_t n) {
  uint64_t st = static_cast<uint64_t>(section + 1);
  std::vector<double> out(n);
  for (size_t i = 0; i < n; ++i) {
    const uint64_t z = splitmix64(st);
    const double u = static_cast<double>(z >> 11) * 0x1p-53;
    double x;
    if (section == 0) {
      x = u * 1400.0 - 700.0;
    } else if (section == 1) {
      const double m = 1.0 + static_cast<double>(z & ((uint64_t{1} << 52) - 1)) * 0x1p-52;
      if (i % 10 < 3) {
        x = (z >> 63) ? m * 0.5 : m;
      } else {
        x = std::ldexp(m, static_cast<int>((z >> 52) % 2046) - 1022);
      }
    } else if (section == 2) {
      x = u * 74.0 - 37.0;
    } else {
      x = u * 24.0 - 12.0;
    }
    out[i] = x;
  }
  return out;
}

const std::vector<Section>& sweep() {
  static const std::vector<Section> data = [] {
    std::vector<Section> s(4);
    std::ifstream f(KR_SOURCE_DIR "/tests/numerics/det_sweep.bin", std::ios::binary);
    char magic[8];
    f.read(magic, 8);
    EXPECT_EQ(std::string(magic, 8), "KRDETSW1");
    for (int k = 0; k < 4; ++k) {
      uint32_t n = 0;
      f.read(reinterpret_cast<char*>(&n), 4);
      s[k].t.resize(n);
      for (uint32_t i = 0; i < n; ++i) {
        double d;
        int8_t r;
        f.read(reinterpret_cast<char*>(&d), 8);
        f.read(reinterpret_cast<char*>(&r), 1);
        s[k].t[i] = {d, r / 128.0};
      }
      s[k].x = arguments(k, n);
    }
    EXPECT_TRUE(f.good());
    return s;
  }();
  return data;
}

// |got - truth| in units of the last place of the truth's nearest double.
double ulp_error(double got, const Truth& t) {
  int e;
  std::frexp(t.nearest, &e);
  const double ulp = std::ldexp(1.0, e - 53);
  return std::fabs((got - t.nearest) / ulp - t.rem);
}

double rel_error(double got, const Truth& t) {
  int e;
  std::frexp(t.nearest, &e);
  const double truth = t.nearest + t.rem * std::ldexp(1.0, e - 53);
  return std::fabs(got - truth) / truth;
}

}  // namespace

TEST(DetSweep, FixtureShape) {
  const auto& s = sweep();
  for (const Section& sec : s) EXPECT_EQ(sec.t.size(), 100000u);
}

// Every routine within its bound: det_exp 2 and det_exp_poly 1 unit in the last place over
// [-700, 700]; det_log 2 and det_log_poly 1 over the positive normal doubles; det_norm_cdf
// 3e-14 relative over [-12, 12]; det_norm_pdf 2^-52 (x^2/2 + 3) relative (its argument
// x^2/2 + ln sqrt(2 pi) is rounded before the exponential).
TEST(DetSweep, WithinTheirBounds) {
  const auto& s = sweep();
  struct Fn {
    const char* name;
    int section;
    double (*f)(double);
    bool ulps;
  } fns[] = {{"det_exp", 0, kr::det_exp, true},         {"det_exp_poly", 0, kr::det_exp_poly, true},
             {"det_log", 1, kr::det_log, true},         {"det_log_poly", 1, kr::det_log_poly, true},
             {"det_norm_pdf", 2, kr::det_norm_pdf, false}, {"det_norm_cdf", 3, kr::det_norm_cdf, false}};
  for (const Fn& fn : fns) {
    const Section& sec = s[fn.section];
    double worst = 0.0;
    for (size_t i = 0; i < sec.x.size(); ++i) {
      const double x = sec.x[i], got = fn.f(x);
      double bound, err;
      if (fn.ulps) {
        err = ulp_error(got, sec.t[i]);
        bound = std::strstr(fn.name, "poly") ? 1.0 : 2.0;
      } else {
        err = rel_error(got, sec.t[i]);
        bound = fn.section == 3 ? 3e-14 : 0x1p-52 * (0.5 * x * x + 3.0);
      }
      ASSERT_LE(err, bound) << fn.name << "(" << x << ") = " << got << " truth " << sec.t[i].nearest;
      worst = std::max(worst, fn.ulps ? err : err / bound);
    }
    char buf[64];
    std::snprintf(buf, sizeof buf, "%.3g", worst);
    RecordProperty(std::string(fn.name) + (fn.ulps ? "_worst_ulps" : "_worst_over_bound"), buf);
  }
}

// The other forms give the bits of the full ones, and the lane routines of every build the
// scalar bits, at every argument of the sweep.
TEST(DetSweep, FormsAndLanesAgree) {
  const auto& s = sweep();
  for (double x : s[0].x) ASSERT_EQ(krtest::bits(kr::det_exp_ldexp(x)), krtest::bits(kr::det_exp(x))) << x;
  for (double x : s[1].x) {
    ASSERT_EQ(krtest::bits(kr::det_log_pricing(x)), krtest::bits(kr::det_log(x))) << x;
    ASSERT_EQ(krtest::bits(kr::det_log_frexp(x)), krtest::bits(kr::det_log(x))) << x;
  }
  struct L {
    kr::DetFn f;
    int section;
    double (*ref)(double);
  } ls[] = {{kr::DetFn::exp, 0, kr::det_exp},          {kr::DetFn::exp_poly, 0, kr::det_exp_poly},
            {kr::DetFn::log, 1, kr::det_log},          {kr::DetFn::log_poly, 1, kr::det_log_poly},
            {kr::DetFn::norm_pdf, 2, kr::det_norm_pdf}, {kr::DetFn::norm_cdf, 3, kr::det_norm_cdf}};
  krtest::for_each_build([&](const std::string& build) {
    for (const L& l : ls) {
      const std::vector<double>& x = s[l.section].x;
      std::vector<double> y(x.size());
      ASSERT_TRUE(kr::det_batch(build.c_str(), l.f, x.data(), y.data(), static_cast<int64_t>(x.size())));
      for (size_t i = 0; i < x.size(); ++i) ASSERT_EQ(krtest::bits(y[i]), krtest::bits(l.ref(x[i]))) << build << " " << x[i];
    }
  });
}
