// Entries that compute several series of a call side by side: every series of a many-series call
// must hold the bits of the same series called alone, whatever the series count (groups that do
// not fill the lanes), the thread count (groups of different widths), a series with a bad tick
// among them, and the build (scalar, 4 and emulated 8 lanes, against the scalar build's
// one-series calls).
#include <gtest/gtest.h>
#include <korvane.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "common/bits.h"
#include "common/builds.h"
#include "ta/registry/ta_helpers.h"

namespace {

using tatest::Bars;

constexpr int64_t kSeries = 40;
constexpr int64_t kBadSeries = 7;  // holds one tick of 2^46 in the columns the entries read

struct Case {
  const char* name;
  std::vector<double> params;
  int64_t nbar;
  int64_t scale;
  int64_t base;        // tick magnitude of the bars
  bool swing = false;  // the middle third's closes alternate near +-2^46 (window sums of changes beyond
                       // 2^53), with a zero close every 11th bar
  bool flat = false;   // the first third's bars are one price: zero ranges, then the first nonzero one
};

const std::vector<Case>& cases() {
  static const std::vector<Case> v = {
      {"KAMA", {}, 160, 100, 100000},
      {"KAMA", {2}, 97, 1, 100000},
      {"KAMA", {30}, 160, INT64_C(1) << 52, INT64_C(1) << 44},
      {"KAMA", {30}, 25, 100, 100000},  // warm-up only
      {"KAMA", {5}, 70, 100, 100},      // small ticks: flat windows
      {"KAMA", {100}, 400, 100, INT64_C(1) << 44, true},
      {"KAMA", {64}, 300, INT64_C(1) << 52, INT64_C(1) << 44, true},
      {"AD", {}, 150, 100, 100000},
      {"AD", {}, 90, 1, INT64_C(1) << 44},
      {"AD", {}, 120, 100, 100},
      {"ADOSC", {}, 150, 100, 100000},
      {"ADOSC", {2, 5}, 90, INT64_C(1) << 33, INT64_C(1) << 44},
      {"ADOSC", {7, 3}, 60, 1, 100},
      {"PVT", {}, 150, 100, 100000},
      {"PVT", {}, 90, 1, INT64_C(1) << 44},
      {"PVT", {}, 120, INT64_C(1) << 52, 100, true},  // closes crossing 0
      {"KVO", {}, 150, 100, 100000},
      {"KVO", {5, 9, 3}, 90, 1, INT64_C(1) << 44, true},
      {"KVO", {2, 3, 2}, 80, 100, 100},  // small ticks: repeated typical prices
      // ADX's own slots: scales the indicator engine does not take
      {"ADX", {14}, 150, INT64_C(1) << 40, 100000},
      {"ADX", {5}, 130, INT64_C(1) << 52, INT64_C(1) << 44, true},
      {"ADX", {2}, 70, INT64_C(1) << 32, 100},  // small ticks: equal moves, flat bars
      {"ADX", {40}, 60, INT64_C(1) << 33, 100000},  // warm-up only
      {"SMI", {}, 150, 100, 100000},
      {"SMI", {13, 2, 25, 9}, 46, 100, 100000},  // the first bar after the warm-up
      {"SMI", {13, 2, 25, 9}, 45, 100, 100000},  // warm-up only
      {"SMI", {20, 3, 5, 2}, 12, 100, 100000},   // shorter than one window
      {"SMI", {5, 9, 3, 2}, 120, 1, INT64_C(1) << 44, true},  // terms near 2^48
      {"SMI", {2, 2, 2, 2}, 90, 100, 100, false, true},
      {"SMI", {4, 3, 6, 5}, 90, INT64_C(1) << 52, 100000, false, true},
      {"KDJ", {}, 150, 100, 100000},
      {"KDJ", {9, 3, 13, 3, 13}, 12, 100, 100000},  // the first bar after the warm-up
      {"KDJ", {9, 3, 13, 3, 13}, 11, 100, 100000},  // warm-up only
      {"KDJ", {5, 4, 1, 3, 1}, 120, 1, INT64_C(1) << 44, true},
      {"KDJ", {1, 1, 13, 2, 13}, 70, 100, 100000},  // one-bar windows, K unsmoothed
      {"KDJ", {4, 3, 10, 1, 13}, 70, 100, 100000},  // D an identity type
      {"KDJ", {3, 2, 13, 2, 1}, 90, INT64_C(1) << 52, 100, false, true},  // flat ranges
      {"KDJ", {5, 3, 0, 3, 0}, 60, 100, 100000},  // averages the lanes do not take
      {"STC", {}, 150, 100, 100000},
      {"STC", {23, 50, 10}, 68, 100, 100000},  // the first bar after the warm-up
      {"STC", {23, 50, 10}, 67, 100, 100000},  // warm-up only
      {"STC", {30, 5, 3}, 120, 1, INT64_C(1) << 44, true},
      {"STC", {2, 3, 2}, 90, 100, 100, false, true},  // flat windows
      {"STC", {4, 9, 7}, 130, INT64_C(1) << 52, 100000, false, true},
      {"MCGD", {}, 150, 100, 100000},
      {"MCGD", {1}, 90, 1, 100},                                  // small ticks
      {"MCGD", {10}, 120, INT64_C(1) << 52, INT64_C(1) << 44, true},  // zero prices: restarts
      {"MCGD", {3}, 70, 100, 100000, true},
      {"MCGD", {30}, 20, 100, 100000},  // warm-up only
      {"VIDYA", {}, 150, 100, 100000},
      {"VIDYA", {1, 1}, 90, 1, 100},  // small ticks: flat changes, one-change windows
      {"VIDYA", {12, 64}, 300, INT64_C(1) << 52, INT64_C(1) << 44, true},  // the longest windows taken
      {"VIDYA", {5, 65}, 200, 100, 100000, true},                         // and the first one declined
      {"VIDYA", {30, 40}, 30, 100, 100000},                               // warm-up only
      {"VIDYA", {2, 3}, 2, 100, 100000},
      {"TSI", {}, 150, 100, 100000},
      {"TSI", {2, 2}, 90, 1, 100},                                   // small ticks: flat averages
      {"TSI", {7, 3}, 120, INT64_C(1) << 52, INT64_C(1) << 44, true},
      {"TSI", {30, 40}, 69, 100, 100000},  // warm-up only, bar for bar
      {"TSI", {30, 40}, 70, 100, 100000},  // one output
      {"TSI", {2, 3}, 1, 100, 100000},
      {"WAVETREND", {}, 150, 100, 100000},
      {"WAVETREND", {3, 1, 1}, 90, 1, 100, false, true},  // flat bars: zero deviations, then the first move
      {"WAVETREND", {10, 21, 4}, 41, 100, 100000},      // warm-up only
      {"WAVETREND", {10, 21, 4}, 42, 100, 100000},      // one output
      {"WAVETREND", {2, 2, 64}, 200, INT64_C(1) << 52, INT64_C(1) << 44, true},  // the longest signal taken
      {"WAVETREND", {4, 3, 65}, 160, 100, 100000},                               // and the first one declined
      {"WAVETREND", {2, 1, 1}, 2, 100, 100000},
      {"FISHER", {}, 150, 100, 100000},
      {"FISHER", {2}, 90, 1, 100},                  // small ticks: equal extremes, clamps
      {"FISHER", {3}, 120, 100, 100, false, true},  // flat ranges
      {"FISHER", {70}, 300, INT64_C(1) << 52, INT64_C(1) << 44},
      {"FISHER", {30}, 29, 100, 100000},  // warm-up only
      {"FISHER", {30}, 30, 100, 100000},  // one output
      {"CRSI", {}, 150, 100, 100000},
      {"CRSI", {3, 2, 10}, 11, 100, 100000},  // warm-up only
      {"CRSI", {3, 2, 10}, 12, 100, 100000},  // one output
      {"CRSI", {2, 2, 2}, 90, 1, 100},        // small ticks: tied rates, flat averages
      {"CRSI", {4, 3, 10}, 120, INT64_C(1) << 52, INT64_C(1) << 44, true},  // zero and signed closes
      {"CRSI", {3, 5, 7}, 90, 100, 100000, false, true},  // zero sums of both averages
      {"DOSC", {}, 150, 100, 100000},
      {"DOSC", {14, 5, 3, 9}, 28, 100, 100000},  // warm-up only
      {"DOSC", {14, 5, 3, 9}, 29, 100, 100000},  // one output
      {"DOSC", {2, 2, 2, 64}, 200, 1, 100},     // small ticks, the longest signal window taken
      {"DOSC", {2, 3, 2, 65}, 200, 100, 100000},  // and the first one declined
      {"DOSC", {5, 3, 2, 4}, 120, INT64_C(1) << 52, INT64_C(1) << 44, true},
      {"DOSC", {3, 2, 4, 2}, 90, 100, 100000, false, true},  // zero sums of the averages
      {"STOCHRSI", {}, 150, 100, 100000},
      {"STOCHRSI", {14, 5, 3, 0}, 20, 100, 100000},  // warm-up only
      {"STOCHRSI", {14, 5, 3, 0}, 21, 100, 100000},  // one output
      {"STOCHRSI", {2, 3, 2, 1}, 90, 1, 100},        // small ticks, an exponential fastd
      {"STOCHRSI", {5, 4, 3, 0}, 120, INT64_C(1) << 52, INT64_C(1) << 44, true},
      {"STOCHRSI", {3, 2, 65, 0}, 200, 100, 100000},  // a simple fastd beyond 64
      {"STOCHRSI", {4, 3, 2, 0}, 90, 100, 100000, false, true},  // zero sums of the averages
      {"PSO", {}, 150, 100, 100000},
      {"PSO", {8, 5}, 15, 100, 100000},  // warm-up only
      {"PSO", {8, 5}, 16, 100, 100000},  // one output
      {"PSO", {1, 1}, 90, 1, 100},       // one-bar windows and averages
      {"PSO", {5, 2}, 120, INT64_C(1) << 52, INT64_C(1) << 44, true},  // tangents beyond 40
      {"PSO", {3, 4}, 90, 100, 100000, false, true},                  // flat ranges
      {"RVI", {}, 150, 100, 100000},
      {"RVI", {2, 2}, 90, 1, 100, false, true},  // small ticks, a flat start: deviations and averages of 0
      {"RVI", {5, 64}, 300, INT64_C(1) << 52, 100000},  // windows across blocks of bars
      {"RVI", {14, 10}, 120, 100, INT64_C(1) << 44, true},  // swings near 2^46: the group declines
      {"RVI", {30, 40}, 50, 100, 100000},  // warm-up only
      {"RVI", {1, 2}, 33, 100, 100000},  // one-bar averages, the shortest windows
      {"RVIR", {}, 150, 100, 100000},  // with the bad series: the group declines
      {"RVIR", {2, 2}, 90, 1, 100, false, true},
      {"RVIR", {5, 64}, 300, INT64_C(1) << 52, 100000},
      {"RVIR", {30, 40}, 50, 100, 100000},
      // STC's window extremes by passes over the ring: the shortest pass, long passes ending
      // part-way, flat windows of equal entries, lanes whose quotient is not needed
      {"STC", {2, 3, 2}, 90, 1, 100},
      {"STC", {3, 4, 2}, 120, 1, 100, false, true},
      {"STC", {5, 8, 37}, 301, 100, 100, false, true},
      {"STC", {2, 5, 13}, 250, INT64_C(1) << 52, INT64_C(1) << 44, true},
      {"STC", {6, 4, 64}, 400, 100, 100000},
      // MASSI's sums of ratios carried from block to block of bars
      {"MASSI", {}, 150, 100, 100000},
      {"MASSI", {9, 64}, 600, 100, 100000},    // windows across blocks
      {"MASSI", {100, 64}, 600, 100, 100000},  // a first block with fewer ratios than the window keeps
      {"MASSI", {3, 65}, 200, 100, 100000},    // past 64 ratios: the group declines
      {"MASSI", {2, 1}, 90, 1, 100, false, true},  // one-ratio sums, a flat start: both averages 0
      {"MASSI", {1, 3}, 40, 100, 100000},      // one-bar averages
      {"MASSI", {9, 25}, 40, 100, 100000},     // warm-up only
      {"MASSI", {5, 30}, 300, INT64_C(1) << 52, INT64_C(1) << 44},
      // DX's and ADXR's own slots (scales the indicator engine does not take) beside ADX's:
      // warm-ups, undefined ratios on flat bars, a rating ring longer than a block of bars, zero
      // ratings (the halving's general road) next to positive ones
      {"DX", {}, 150, INT64_C(1) << 40, 100000},
      {"DX", {2}, 90, INT64_C(1) << 32, 100, false, true},  // small ticks, flat bars: zero ranges, then the first one
      {"DX", {5}, 130, INT64_C(1) << 52, INT64_C(1) << 44, true},
      {"DX", {30}, 30, INT64_C(1) << 33, 100000},  // warm-up only
      {"DX", {30}, 31, INT64_C(1) << 33, 100000},  // one output
      {"ADXR", {}, 200, INT64_C(1) << 40, 100000},
      {"ADXR", {2}, 70, INT64_C(1) << 32, 100},  // small ticks, ratings of neighbouring bars
      {"ADXR", {3}, 150, INT64_C(1) << 32, 100, false, true},
      {"ADXR", {5}, 130, INT64_C(1) << 52, INT64_C(1) << 44, true},
      {"ADXR", {70}, 400, INT64_C(1) << 33, 100000},
      {"ADXR", {30}, 88, INT64_C(1) << 33, 100000},  // warm-up only
      {"ADXR", {30}, 89, INT64_C(1) << 33, 100000},  // one output
      // CKSP: passes of 256 bars, windows of stops scanned (up to 64) or kept in deques, the ATR's
      // warm-up ending at, before and after a pass's edge or beyond the series
      {"CKSP", {}, 600, 100, 100000},
      {"CKSP", {1, 1, 1}, 90, 1, 100},
      {"CKSP", {256, 2, 3}, 530, 100, 100000},
      {"CKSP", {300, 1, 9}, 600, 1, 100000, false, true},
      {"CKSP", {40, 1, 9}, 40, 100, 100000},  // warm-up only
      {"CKSP", {10, -2.5, 70}, 700, INT64_C(1) << 52, INT64_C(1) << 44, true},
      {"CKSP", {7, 0.75, 64}, 400, 7, 100, false, true},
      // The money-flow and price-volume groups move four series and two bars at a time between
      // their rows, cells and outputs: blocks of an odd bar count (the last of 203 holds 11).
      {"AD", {}, 203, 100, 100000},
      {"ADOSC", {3, 10}, 203, 100, 100000},
      {"PVT", {}, 203, 100, 100000},
      // KAMA's group: ratios of tiny whole changes (exact ones, zero remainders, 0 and 1), zero
      // windows in the same vectors as nonzero ones, window sums past 2^53 in some blocks only
      {"KAMA", {4}, 150, 1, 3, false, true},
      {"KAMA", {3}, 200, 100, 8, true, true},
      // The SWAK filters' group, every kind: blocks of 64 bars and one past, a one-bar series,
      // unit and fractional scales, ticks near 2^46 with zeros, flat starts
      {"SWAK_HP", {}, 150, 100, 100000},
      {"SWAK_HP", {2}, 129, 1, INT64_C(1) << 44, true},
      {"SWAK_2PHP", {7}, 65, 100, 100000},
      {"SWAK_2PHP", {}, 64, INT64_C(1) << 52, 100, false, true},
      {"SWAK_BP", {}, 150, 100, 100000},
      {"SWAK_BP", {40, 0.3}, 200, 1, 100, false, true},
      {"SWAK_BP", {9, 1.0 / 9}, 130, 7, INT64_C(1) << 44, true},
      {"SWAK_BUTTER", {13}, 1, 100, 100000},
      {"SWAK_BUTTER", {}, 90, 1, INT64_C(1) << 44, true},
      {"SWAK_GAUSS", {}, 200, INT64_C(1) << 52, INT64_C(1) << 44, true},
      {"SWAK_GAUSS", {3}, 70, 100, 100, false, true},
      // PVO's group: both averages side by side, the first percentage in the first or a later block
      {"PVO", {}, 150, 100, 100000},
      {"PVO", {70, 90, 13}, 203, 1, INT64_C(1) << 44},
      // CMF's group: its series one by one, the ticks checked by the terms' pass
      {"CMF", {}, 150, 100, 100000},
      {"CMF", {7}, 203, 1, INT64_C(1) << 44, true, true},
      {"EMV", {}, 150, 100, 100000},
      {"EMV", {5, 0.3}, 203, 1, INT64_C(1) << 44, false, true},
      // MASSI's re-sums ordered from per-block ratio extremes (the lone series' from the whole
      // series'): tiny ranges (ratios of 0 and 1, wide spreads) after a flat start, and windows
      // across blocks of steadier ratios
      {"MASSI", {2, 25}, 400, 1, 3, false, true},
      {"MASSI", {4, 40}, 700, 100, 100000},
      // SUPERTREND's group: the ATR's warm-up ending before, at and after a pass's edge of 256 bars
      // or beyond the series, flat starts (zero ranges, equal bands), closes swinging across the bands
      {"SUPERTREND", {}, 600, 100, 100000},
      {"SUPERTREND", {1, 1}, 90, 1, 100},
      {"SUPERTREND", {256, 2}, 530, 100, 100000},
      {"SUPERTREND", {300, 0.5}, 600, 1, 100000, false, true},
      {"SUPERTREND", {40, 3}, 40, 100, 100000},  // warm-up only
      {"SUPERTREND", {10, -2.5}, 700, INT64_C(1) << 52, INT64_C(1) << 44, true},
      {"SUPERTREND", {7, 0.75}, 400, 7, 100, false, true},
      // MEDIAN's and PERCENTILE's group: sorted windows up to 256 (and the first one declined),
      // quotients in the lanes except for a denominator of 2^53 (two middle ticks at scale
      // 2^52), ties on flat starts and tiny ticks, blocks of 256 bars ending part-way
      {"MEDIAN", {}, 150, 100, 100000},
      {"MEDIAN", {30}, 29, 100, 100000},  // warm-up only
      {"MEDIAN", {30}, 30, 100, 100000},  // one output
      {"MEDIAN", {4}, 290, INT64_C(1) << 52, INT64_C(1) << 44, true},
      {"MEDIAN", {5}, 290, INT64_C(1) << 52, INT64_C(1) << 44, true},
      {"MEDIAN", {2}, 90, 3, 3, false, true},
      {"MEDIAN", {256}, 603, 100, 100000},
      {"MEDIAN", {257}, 603, 100, 100000},
      {"PERCENTILE", {}, 363, 100, 100000},
      {"PERCENTILE", {1, 50}, 40, 1, 100},
      {"PERCENTILE", {7, 0}, 300, 1, 3, false, true},
      {"PERCENTILE", {64, 100}, 300, 7, 100000, false, true},
      {"PERCENTILE", {33, 50.1}, 290, INT64_C(1) << 52, INT64_C(1) << 44, true},
      {"PERCENTILE", {256, 25}, 603, 100, 100000},
      {"PERCENTILE", {257, 75}, 603, 100, 100000},
      // CVI's group: averages carried from block to block of bars, past a block's length too,
      // zero old averages after a flat start, the first change at the series' end or beyond it
      {"CVI", {}, 150, 100, 100000},
      {"CVI", {1, 1}, 90, 1, 100, false, true},
      {"CVI", {3, 130}, 270, 100, 100000},
      {"CVI", {10, 128}, 260, INT64_C(1) << 52, INT64_C(1) << 44, false, true},
      {"CVI", {10, 10}, 19, 100, 100000},  // warm-up only
      {"CVI", {10, 10}, 20, 100, 100000},  // one output
      {"CVI", {2, 4097}, 90, 100, 100000},  // long rocperiods: the group declines
      // RVI's window variances up to about 2^58 (ranges below 2^25 for 64-bar windows), past 2^53
      // where their DoubleDouble has a low part
      {"RVI", {3, 64}, 200, 100, INT64_C(1) << 24},
      // MCGD's group: prices equal to the average (flat starts: zero differences and remainders),
      // tiny whole prices with exact quotients, prices near 2^46 of both signs with zeros
      {"MCGD", {4}, 150, 1, 3, false, true},
      {"MCGD", {2}, 200, 100, 8, true, true},
      {"MCGD", {7}, 130, INT64_C(1) << 52, INT64_C(1) << 44, true, true},
  };
  return v;
}

Bars case_bars(const Case& c) {
  Bars b = tatest::random_bars(kSeries, c.nbar, 31 + static_cast<uint64_t>(c.nbar), c.base);
  if (c.swing)
    for (int64_t s = 0; s < kSeries; ++s)
      for (int64_t t = c.nbar / 3; t < 2 * c.nbar / 3; ++t) {
        const int64_t m = (INT64_C(1) << 46) - 1 - (s * 7919 + t * 104729) % 100000;
        b.close[static_cast<size_t>(s * c.nbar + t)] = t % 11 == 0 ? 0 : t % 2 == 0 ? m : -m;
      }
  if (c.flat)
    for (int64_t s = 0; s < kSeries; ++s)
      for (int64_t t = 0; t < c.nbar / 3; ++t) {
        const size_t i = static_cast<size_t>(s * c.nbar + t);
        b.open[i] = b.high[i] = b.low[i] = b.close[i] = c.base + s;
      }
  const size_t at = static_cast<size_t>(kBadSeries * c.nbar + c.nbar / 2);
  b.close[at] = b.high[at] = b.volume[at] = INT64_C(1) << 46;
  return b;
}

// Series s of b alone, as a call of one series.
tatest::CallResult alone(const Case& c, const Bars& b, int64_t s) {
  Bars one = b;
  one.nsym = 1;
  const size_t from = static_cast<size_t>(s * b.nbar), to = from + static_cast<size_t>(b.nbar);
  for (auto* col : {&one.open, &one.high, &one.low, &one.close, &one.volume, &one.bid, &one.ask, &one.bid_size,
                    &one.ask_size})
    col->assign(col->begin() + static_cast<std::ptrdiff_t>(from), col->begin() + static_cast<std::ptrdiff_t>(to));
  for (auto* col : {&one.real0, &one.real1, &one.periods})
    col->assign(col->begin() + static_cast<std::ptrdiff_t>(from), col->begin() + static_cast<std::ptrdiff_t>(to));
  return tatest::call(c.name, one, c.params, c.scale, 1);
}

// The entries of the table, in its order, once each: one test per entry, so that they run apart.
std::vector<std::string> case_entries() {
  std::vector<std::string> names;
  for (const Case& c : cases())
    if (std::find(names.begin(), names.end(), c.name) == names.end()) names.push_back(c.name);
  return names;
}

class TaBatchGroupsOf : public ::testing::TestWithParam<std::string> {};

TEST_P(TaBatchGroupsOf, EverySeriesHoldsTheBitsOfItsOneSeriesCall) {
  for (const Case& c : cases()) {
    if (GetParam() != c.name) continue;
    SCOPED_TRACE(std::string(c.name) + " nbar " + std::to_string(c.nbar) + " scale " + std::to_string(c.scale));
    const Bars b = case_bars(c);
    ASSERT_TRUE(krtest::select_build("scalar"));
    std::vector<tatest::CallResult> want;
    for (int64_t s = 0; s < kSeries; ++s) want.push_back(alone(c, b, s));
    for (int64_t s = 0; s < kSeries; ++s) ASSERT_EQ(want[s].status, s == kBadSeries ? -2 : 0) << want[s].error;
    const std::string tick_error = want[kBadSeries].error;

    const TaInputs in = b.inputs();
    krtest::for_each_build([&](const std::string& build) {
      SCOPED_TRACE(build);
      for (int64_t nsym = 1; nsym <= kSeries; ++nsym) {
        std::vector<int32_t> threads = {1, 2, 3, 4, 7, 15};
        if (nsym == 17 || nsym == kSeries)
          for (int32_t t = 5; t <= 14; ++t) threads.push_back(t);
        for (int32_t t : threads) {
          Bars part;  // the shape; the columns are b's first nsym series
          part.nsym = nsym;
          part.nbar = b.nbar;
          const tatest::CallResult got = tatest::call(c.name, part, c.params, c.scale, t, &in);
          SCOPED_TRACE("nsym " + std::to_string(nsym) + " threads " + std::to_string(t));
          if (nsym > kBadSeries) {
            ASSERT_EQ(got.status, -2);
            ASSERT_EQ(got.error, tick_error);
          } else {
            ASSERT_EQ(got.status, 0) << got.error;
          }
          for (size_t k = 0; k < got.out.size(); ++k)
            for (int64_t s = 0; s < nsym; ++s) {
              const auto from = got.out[k].begin() + s * b.nbar;
              const std::vector<double> series(from, from + b.nbar);
              ASSERT_TRUE(tatest::same_bits(series, want[s].out[k])) << "output " << k << " series " << s;
            }
        }
      }
    });
  }
}

INSTANTIATE_TEST_SUITE_P(Entries, TaBatchGroupsOf, ::testing::ValuesIn(case_entries()),
                         [](const ::testing::TestParamInfo<std::string>& i) { return i.param; });

// The groups that check their ticks in their own pass: one tick of 2^46 (or -2^46) in any one
// column the entry reads, at a block's first or last bar or the series' ends, makes that series
// NaN and the call fail with the tick error, the other series keeping their bits; the same tick
// in a column the entry does not read changes nothing.
TEST(TaBatchGroups, OwnTickChecksCoverEveryColumnTheEntryReads) {
  constexpr int64_t kNsym = 16, kNbar = 200, kSick = 5;
  const struct {
    const char* name;
    std::vector<double> params;
    int64_t scale;
    uint32_t reads;  // of high, low, close, volume, open: bits 0..4
  } entries[] = {
      {"AD", {}, 100, 0xf},      {"ADOSC", {3, 10}, 100, 0xf}, {"KVO", {5, 9, 3}, 1, 0xf},
      {"PVT", {}, 100, 0xc},     {"ADX", {14}, INT64_C(1) << 40, 0x7}, {"SMI", {}, 100, 0x7},
      {"KDJ", {}, 100, 0x7},     {"WAVETREND", {}, 100, 0x7}, {"FISHER", {}, 100, 0x3},
      {"PSO", {}, 100, 0x7},     {"RVIR", {}, 100, 0x3},
      {"MASSI", {}, 100, 0x3},
      {"DX", {14}, INT64_C(1) << 40, 0x7}, {"ADXR", {5}, INT64_C(1) << 40, 0x7},
      {"CKSP", {}, 100, 0x7},
      {"PVO", {}, 100, 0x8},     {"CMF", {}, 100, 0xf},   {"EMV", {}, 100, 0xb},
      {"SUPERTREND", {}, 100, 0x7},
      {"CVI", {}, 100, 0x3},
  };
  const Bars clean = tatest::random_bars(kNsym, kNbar, 77);
  krtest::for_each_build([&](const std::string& build) {
    for (const auto& e : entries) {
      const tatest::CallResult want = tatest::call(e.name, clean, e.params, e.scale, 1);
      ASSERT_EQ(want.status, 0) << want.error;
      for (int col = 0; col < 5; ++col)
        for (int64_t t : {int64_t{0}, int64_t{63}, int64_t{64}, kNbar - 1})
          for (int64_t tick : {INT64_C(1) << 46, -(INT64_C(1) << 46)}) {
            SCOPED_TRACE(build + " " + e.name + " column " + std::to_string(col) + " bar " + std::to_string(t));
            Bars b = clean;
            std::vector<int64_t>* const cols[] = {&b.high, &b.low, &b.close, &b.volume, &b.open};
            (*cols[col])[static_cast<size_t>(kSick * kNbar + t)] = tick;
            const tatest::CallResult got = tatest::call(e.name, b, e.params, e.scale, 1);
            const bool read = (e.reads >> col & 1) != 0;
            ASSERT_EQ(got.status, read ? -2 : 0) << got.error;
            if (read) {
              ASSERT_EQ(got.error, std::string(e.name) + ": |ticks| must be below 2^46");
            }
            for (size_t k = 0; k < got.out.size(); ++k)
              for (int64_t i = 0; i < kNsym * kNbar; ++i) {
                const double g = got.out[k][static_cast<size_t>(i)];
                if (read && i / kNbar == kSick) {
                  ASSERT_TRUE(krtest::is_canonical_nan(g)) << "output " << k << " at " << i;
                } else {
                  ASSERT_EQ(krtest::bits(g), krtest::bits(want.out[k][static_cast<size_t>(i)])) << "output " << k << " at " << i;
                }
              }
          }
    }
  });
}

}  // namespace
