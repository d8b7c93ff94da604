// Job kind 13: the Donchian channel: highest high and lowest low of the last w bars and their
// midpoint, each one correctly rounded quotient of exact integers. The block scheme serves every
// series within its bounds; the others go bar by bar with monotonic deques and exact quotients.
#include <cstdint>
#include <vector>

#include "indicators/exact.h"
#include "indicators/fin_div.h"
#include "indicators/job.h"
#include "indicators/series/kernel_common.h"
#include "indicators/series/rolling_extremes.h"

namespace krind::KR_NS {

namespace {

constexpr uint64_t kTwo52 = static_cast<uint64_t>(1) << 52;

struct DonchianArea {
  int64_t len;  // bars of one chunk and its lead-in
  int64_t chunk;
  double* hh;   // highs, then their rolling maximum
  double* ll;   // lows, then their rolling minimum
  double* prefix;
  double* suffix;
  int32_t fin;  // final-division setting
};

// One series by the block scheme, chunk by chunk; false (nothing written) when its ticks or the
// scale leave the bounds under which every numerator and 2 x scale are exact doubles.
// M: the largest magnitude of the series' highs and lows.
bool donchian_series(const int64_t* high, const int64_t* low, int64_t n, int32_t w, int64_t scale, double* upper,
                     double* middle, double* lower, const DonchianArea& a, uint64_t M) {
  if (M >= kTwo52) return false;
  const bool small = M < (static_cast<uint64_t>(1) << 51);
  if (static_cast<uint64_t>(scale) >= kTwo52) return false;
  if (n > 0 && w >= 2) {
    const int64_t warm = n < w - 1 ? n : w - 1;
    fill_nan(upper, warm);
    fill_nan(middle, warm);
    fill_nan(lower, warm);
  }
  const double sd = static_cast<double>(scale);
  const double sd2 = 2.0 * sd;
  for (int64_t c0 = 0; c0 < n; c0 += a.chunk) {
    const int64_t c1 = n - c0 < a.chunk ? n : c0 + a.chunk;
    const int64_t start = c0 - (w - 1) > 0 ? c0 - (w - 1) : 0;
    const int64_t len = c1 - start;
    const int64_t t0 = c0 > w - 1 ? c0 : w - 1;
    if (t0 >= c1) continue;
    ticks_to_doubles(high + start, len, a.hh, small);
    ticks_to_doubles(low + start, len, a.ll, small);
    rolling_extreme<true>(a.hh, len, w, a.prefix, a.suffix);
    rolling_extreme<false>(a.ll, len, w, a.prefix, a.suffix);
    const int64_t cnt = c1 - t0;
    const double* hh = a.hh + (t0 - start);
    const double* ll = a.ll + (t0 - start);
    // Every numerator and 2 x scale are exact doubles below 2^53: the final division rounds once.
    if (upper) final_divide(hh, cnt, sd, upper + t0, a.fin);
    if (lower) final_divide(ll, cnt, sd, lower + t0, a.fin);
    if (middle) {
      for (int64_t j = 0; j < cnt; ++j) a.prefix[j] = hh[j] + ll[j];
      final_divide(a.prefix, cnt, sd2, middle + t0, a.fin);
    }
  }
  return true;
}

}  // namespace

void donchian_kernel(const Job* job, int64_t first, int64_t end) {
  const int64_t n = job->nbar;
  const int32_t w = job->w[0];
  if (first >= end) return;
  DonchianArea a;
  a.chunk = chunk_bars(2 * static_cast<int64_t>(w));
  a.len = n < a.chunk + w - 1 ? n : a.chunk + w - 1;
  std::vector<double> block(static_cast<size_t>(4 * (a.len > 1 ? a.len : 1)));
  a.fin = final_division_setting();
  a.hh = block.data();
  a.ll = a.hh + a.len;
  a.prefix = a.ll + a.len;
  a.suffix = a.prefix + a.len;
  std::vector<int64_t> rings;
  const bool check = job->check_product != 0 && job->error != nullptr;
  for (int64_t s = first; s < end; ++s) {
    const int64_t base = s * n;
    const int64_t* high = job->high + base;
    const int64_t* low = job->low + base;
    const uint64_t mh = max_mag(high, n), ml = max_mag(low, n);
    if (check && n >= 1 && (mh >= kTickBound || ml >= kTickBound)) {
      *job->error = 1;
      continue;
    }
    double* up = series_out(job->out[0], s, n);
    double* mid = series_out(job->out[1], s, n);
    double* lo = series_out(job->out[2], s, n);
    if (donchian_series(high, low, n, w, job->scale, up, mid, lo, a, mh > ml ? mh : ml) || n < 1) continue;
    if (rings.empty()) rings.assign(static_cast<size_t>(4) * w, 0);
    ExtremeDeque<true> dmax{rings.data(), rings.data() + w, w};
    ExtremeDeque<false> dmin{rings.data() + 2 * static_cast<int64_t>(w), rings.data() + 3 * static_cast<int64_t>(w), w};
    const __int128 sc = job->scale, sc2 = 2 * static_cast<__int128>(job->scale);
    for (int64_t j = 0; j < n; ++j) {
      dmax.push(j, high[j]);
      dmin.push(j, low[j]);
      if (j < w - 1) {
        if (up) up[j] = kr::kNaN;
        if (mid) mid[j] = kr::kNaN;
        if (lo) lo[j] = kr::kNaN;
        continue;
      }
      const int64_t HH = dmax.front(), LL = dmin.front();
      if (up) up[j] = exact_ratio_to_double(HH, sc);
      if (mid) mid[j] = exact_ratio_to_double(static_cast<__int128>(HH) + LL, sc2);
      if (lo) lo[j] = exact_ratio_to_double(LL, sc);
    }
  }
}

}  // namespace krind::KR_NS
