// Prints, for every build the machine has, the settings seen and one digest of many indicator
// results; test_env runs it under different KR_IND_* settings and compares the digests.
#include <korvane.h>

#include <cstdio>
#include <string>
#include <vector>

#include "common/builds.h"
#include "helpers.h"
#include "indicators/job.h"
#include "indicators/kernels.h"

namespace {

// Chains one running hash through all the results: each digest call takes the previous h as its
// seed, so a changed bit in an earlier result carries into the final value, and reordering the
// calls changes it too.
uint64_t run_all() {
  uint64_t h = UINT64_C(1469598103934665603);
  const int64_t nsym = 7, nbar = 3000;
  const std::vector<int64_t> x = indtest::mixed_data(nsym, nbar);
  const int64_t n = nsym * nbar;
  std::vector<double> a(static_cast<size_t>(n)), b(static_cast<size_t>(n)), c(static_cast<size_t>(n));
  for (int w : {1, 3, 20, 1500}) {
    IndicatorShape sh{nsym, nbar, 100, 0};
    kr_indicators_sma(&sh, x.data(), w, a.data()), h = indtest::digest(a, h);
    kr_indicators_ema(&sh, x.data(), w, a.data()), h = indtest::digest(a, h);
    kr_indicators_wma(&sh, x.data(), w, a.data()), h = indtest::digest(a, h);
    // The fourth argument drops to 0 for a window of one bar and is 1 otherwise.
    kr_indicators_rolling_var(&sh, x.data(), w, w > 1 ? 1 : 0, a.data(), b.data(), c.data());
    // The innermost call runs first, so the arrays are hashed in the order a, b, c.
    h = indtest::digest(c, indtest::digest(b, indtest::digest(a, h)));
    kr_indicators_bbands(&sh, x.data(), w, a.data(), b.data(), c.data(), 2.0, 1.5);
    h = indtest::digest(c, indtest::digest(b, indtest::digest(a, h)));
    kr_indicators_zscore(&sh, x.data(), w, a.data()), h = indtest::digest(a, h);
    // The comma keeps the digest under the condition; as a separate statement it would hash the
    // z-scores left in a a second time when w is 1.
    if (w > 1) kr_indicators_rsi(&sh, x.data(), w, a.data()), h = indtest::digest(a, h);
  }
  // Quotients in the near-tie band of the reciprocal division.
  const int64_t scale = 2147483647;
  // near_ties inverts the scale modulo a power of two, which needs an odd scale; 2^31 - 1
  // qualifies and puts the ticks between about 2^45 and 2^46.
  const std::vector<int64_t> t = indtest::near_ties(77, 4000, scale);
  std::vector<double> o(4000);
  IndicatorShape one{1, 4000, scale, 0};
  // A window of 1 keeps each tick on its own, so its near-tie quotient is not averaged away.
  kr_indicators_sma(&one, t.data(), 1, o.data()), h = indtest::digest(o, h);
  kr_indicators_wma(&one, t.data(), 1, o.data()), h = indtest::digest(o, h);
  kr_indicators_rolling_var(&one, t.data(), 1, 0, o.data(), nullptr, nullptr), h = indtest::digest(o, h);
  // Reads the same 4000 ticks as two series of 2000, which still fills o exactly.
  IndicatorShape two{2, 2000, scale / 2, 0};
  kr_indicators_sma(&two, t.data(), 2, o.data()), h = indtest::digest(o, h);
  return h;
}

}  // namespace

// The build must be selected before the kernel set is fetched, because the set decides which
// namespace's settings are printed beside the digest.
int main() {
  for (const std::string& b : krtest::available_builds()) {
    krtest::select_build(b);
    const krind::IndicatorKernelSet* set = krind::select_kernel_set(0);
    int32_t bt = 0, nt = 0, pf = 0;
    if (set->lanes == 1) bt = krind::scalar::block_bars(), nt = krind::scalar::nontemporal(), pf = krind::scalar::prefetch();
    if (set->lanes == 4) bt = krind::avx2::block_bars(), nt = krind::avx2::nontemporal(), pf = krind::avx2::prefetch();
    // Matched by the set's address, not by lane count, as is emu8 below.
    if (set == krind::indicator_kernels_avx512()) bt = krind::avx512::block_bars(), nt = krind::avx512::nontemporal(), pf = krind::avx512::prefetch();
    if (set == krind::indicator_kernels_emu8()) bt = krind::emu8::block_bars(), nt = krind::emu8::nontemporal(), pf = krind::emu8::prefetch();
    const uint64_t h = run_all();
    std::printf("%s fin=%d bt=%d nt=%d pf=%d digest=%016llx\n", b.c_str(), krind::final_division_setting(), bt, nt, pf,
                static_cast<unsigned long long>(h));
  }
  return 0;
}
