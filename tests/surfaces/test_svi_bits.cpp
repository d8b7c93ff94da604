// The SVI fit's bits over a table of slices: every field of every record against values recorded
// from the fit, under every build, so a change to the search or to the arithmetic of its
// objective shows here.
#include <gtest/gtest.h>
#include <korvane.h>

#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/bits.h"
#include "common/builds.h"
#include "surfaces/svi_cases.h"
#include "surfaces/svi_records.h"

namespace {

std::string record_line(const kr_svi_fit& f) {
  char b[400];
  std::snprintf(b, sizeof b,
                "{0x%016" PRIx64 ", 0x%016" PRIx64 ", 0x%016" PRIx64 ", 0x%016" PRIx64 ", 0x%016" PRIx64
                ", 0x%016" PRIx64 ", 0x%016" PRIx64 ", %d, %d},",
                krtest::bits(f.a), krtest::bits(f.b), krtest::bits(f.rho), krtest::bits(f.m), krtest::bits(f.sigma),
                krtest::bits(f.rmse), krtest::bits(f.g_min), f.evaluations, f.status);
  return b;
}

}  // namespace

TEST(SviBits, TableOfSlices) {
  constexpr size_t n = sizeof(surftest::kSliceTable) / sizeof(surftest::kSliceTable[0]);
  static_assert(n == sizeof(surfrec::kSviRecords) / sizeof(surfrec::kSviRecords[0]));
  krtest::for_each_build([&](const std::string& build) {
    for (size_t i = 0; i < n; ++i) {
      const surftest::SliceCase& c = surftest::kSliceTable[i];
      const surftest::SliceQuotes q = surftest::slice_quotes(c);
      kr_svi_fit f;
      ASSERT_EQ(kr_surface_fit_svi(c.n, q.k.data(), q.iv.data(), c.weighted ? q.w.data() : nullptr, &f, c.T), 0);
      const surfrec::SviRecord& r = surfrec::kSviRecords[i];
      const uint64_t got[7] = {krtest::bits(f.a),    krtest::bits(f.b),    krtest::bits(f.rho),  krtest::bits(f.m),
                               krtest::bits(f.sigma), krtest::bits(f.rmse), krtest::bits(f.g_min)};
      const uint64_t want[7] = {r.a, r.b, r.rho, r.m, r.sigma, r.rmse, r.g_min};
      EXPECT_EQ(std::memcmp(got, want, sizeof got), 0) << build << " slice " << i << ": " << record_line(f);
      EXPECT_EQ(f.evaluations, r.evaluations) << build << " slice " << i;
      EXPECT_EQ(f.status, r.status) << build << " slice " << i;
    }
  });
}
