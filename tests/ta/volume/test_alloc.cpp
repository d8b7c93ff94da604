// Allocation failures of the volume, quant and options slots: a state whose creation or clone
// cannot get its memory comes back null, a copy answers false, a batch declines, and nothing is
// left allocated. (Not built under the sanitizers, which own malloc.)
#include <gtest/gtest.h>

#include "ta/common/alloc_battery.h"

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
    std::vector<double> o(4 * s.bars());
    kr::ta::TaColumns cols = s.columns();
    for (int32_t j = 0; j < nout; ++j) cols.out[j] = &o[j * s.bars()];
    alloctest::SlotBattery bat;
    bat.params = &p;
    bat.runs = 8;
    bat.feed = [&](kr::ta::TaState st) {
      double out[4];
      for (int64_t i = 0; i < s.bars(); ++i) {
        const kr::ta::TaBar b = s.bar(i);
        e->slots.stream_update(st, &b, out);
      }
    };
    bat.batch = [&] { return e->slots.batch(&cols, &p, 10, s.bars()); };
    alloctest::slot_battery(e, bat);
  }
}

}  // namespace
