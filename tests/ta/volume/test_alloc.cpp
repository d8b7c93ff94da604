// Allocation failures of the volume, quant and options slots: a state whose creation or clone
// cannot get its memory comes back null, a copy answers false, a batch declines, and nothing is
// left allocated. (Not built under the sanitizers, which own malloc.)
#include <gtest/gtest.h>

#include "ta/common/failing_alloc.h"
#include "ta/common/slot_harness.h"

namespace {

const char* const kNames[] = {"AD", "ADOSC", "CMF", "EFI", "EMV", "KVO", "MARKETFI", "NVI", "OBV", "PVI", "PVO", "PVT",
                              "RVOL", "VOSC", "VWAP", "BIPOWER", "GARMANKLASS", "HURST", "OFI", "PARKINSON",
                              "REGALPHA", "REGBETA", "REGR2", "RV", "SKEW", "TWAP", "YANGZHANG", "ZSCORE", "IVRANK"};

TEST(TaVolumeAlloc, FailuresLeaveNothingAllocated) {
  const tatest::Series s = tatest::random_series(40, 3);
  for (const char* name : kNames) {
    SCOPED_TRACE(name);
    const tatest::TaDescriptor* e = tatest::find_entry(name);
    const tatest::TaParams p = tatest::resolve(e, name[0] == 'H' ? std::vector<double>{12, 5}
                                                  : name[1] == 'V' && name[0] == 'P' ? std::vector<double>{5, 9, 2}
                                                                                     : std::vector<double>{});
    const int32_t nout = tatest::noutputs(e);
    for (long k = 1; k < 8; ++k) {
      // stream_new
      long before = g_live.load();
      g_fail_in = k;
      kr::ta::TaState st = e->slots.stream_new(&p, 10);
      bool hit = g_fail_in == 0;
      g_fail_in = 0;
      if (hit) {
        EXPECT_EQ(st, nullptr) << k;
        EXPECT_EQ(g_live.load(), before) << k;
      } else {
        ASSERT_NE(st, nullptr);
      }
      // stream_clone and stream_copy of a used state
      kr::ta::TaState src = e->slots.stream_new(&p, 10);
      ASSERT_NE(src, nullptr);
      double out[4];
      for (int64_t i = 0; i < s.bars(); ++i) {
        const kr::ta::TaBar b = s.bar(i);
        e->slots.stream_update(src, &b, out);
      }
      before = g_live.load();
      g_fail_in = k;
      kr::ta::TaState c = e->slots.stream_clone(src);
      hit = g_fail_in == 0;
      g_fail_in = 0;
      if (hit) {
        EXPECT_EQ(c, nullptr) << k;
        EXPECT_EQ(g_live.load(), before) << k;
      }
      e->slots.stream_free(c);
      if (st != nullptr) {
        g_fail_in = k;
        const bool ok = e->slots.stream_copy(st, src);
        hit = g_fail_in == 0;
        g_fail_in = 0;
        if (hit) {
          EXPECT_FALSE(ok) << k;
        }
        e->slots.stream_free(st);
      }
      e->slots.stream_free(src);
      // batch
      std::vector<double> o(4 * s.bars());
      kr::ta::TaColumns cols = s.columns();
      for (int32_t j = 0; j < nout; ++j) cols.out[j] = &o[j * s.bars()];
      before = g_live.load();
      g_fail_in = k;
      const bool done = e->slots.batch(&cols, &p, 10, s.bars());
      hit = g_fail_in == 0;
      g_fail_in = 0;
      if (hit) {
        EXPECT_FALSE(done) << k;
      }
      EXPECT_EQ(g_live.load(), before) << k;
    }
  }
}

}  // namespace
