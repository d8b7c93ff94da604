// Prints, for every build the machine has, the tile settings seen and one digest of every routed
// kind on mixed series; test_routed_env runs it under different KR_IND_* settings.
#include <korvane.h>

#include <cstdio>
#include <string>

#include "common/builds.h"
#include "indicators/kernels.h"
#include "routed_helpers.h"

int main() {
  // Three blocks of 1024 bars and a short one; 16 bars a block gives 163.
  const int64_t nsym = 9, nbar = 2600;
  const rtest::Hlc d = rtest::mixed(nsym, nbar);
  for (const std::string& b : krtest::available_builds()) {
    krtest::select_build(b);
    const krind::IndicatorKernelSet* set = krind::select_kernel_set(40);
    int32_t bt = 0, nt = 0, pf = 0;
    if (set->lanes == 1) bt = krind::scalar::block_bars(), nt = krind::scalar::nontemporal(), pf = krind::scalar::prefetch();
    if (set->lanes == 4) bt = krind::avx2::block_bars(), nt = krind::avx2::nontemporal(), pf = krind::avx2::prefetch();
    if (set == krind::indicator_kernels_avx512()) bt = krind::avx512::block_bars(), nt = krind::avx512::nontemporal(), pf = krind::avx512::prefetch();
    if (set == krind::indicator_kernels_emu8()) bt = krind::emu8::block_bars(), nt = krind::emu8::nontemporal(), pf = krind::emu8::prefetch();
    uint64_t h = UINT64_C(1469598103934665603);
    for (const rtest::Call& c : rtest::sample_calls()) {
      const rtest::Result r = rtest::run(c, d, nsym);
      if (r.status != 0) return 1;
      h = rtest::digest(r, h);
    }
    std::printf("%s bt=%d nt=%d pf=%d digest=%016llx\n", b.c_str(), bt, nt, pf, static_cast<unsigned long long>(h));
  }
  return 0;
}
