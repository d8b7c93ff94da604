// The bits of every Heston price and jacobian entry over a table of quote layouts, parameters
// and node counts, pinned from the engine's kernels and checked under every build: the kernels
// may be rearranged for speed but must keep each output bit. A layout's one-quote maturities
// take the lanes-over-nodes paths, the larger ones the lanes over quotes; 20 nodes leave a
// part-filled batch; the one-evaluation export and a kept context (the calibration's) are both
// folded into each digest.
#include <gtest/gtest.h>
#include <korvane.h>

#include <cstdint>
#include <string>
#include <vector>

#include "calibration/heston.h"
#include "common/bits.h"
#include "common/builds.h"

namespace {

struct Layout {
  std::vector<double> T;
  std::vector<int> count;  // quotes per maturity
};
const Layout kLayouts[] = {
    {{0.5}, {1}},                // the one-quote call
    {{1.0 / 52}, {1}},           // a week: the widest range
    {{5.0}, {3}},                // fewer quotes than any vector
    {{0.25, 2.0}, {5, 9}},       // partial blocks of 4 and 8 lanes
    {{0.1, 1.0, 3.0}, {33, 2, 8}},
};
const double kParams[][5] = {
    {0.04, 1.5, 0.04, 0.3, -0.7},
    {0.09, 0.8, 0.02, 0.9, 0.3},
    {0.04, 1.0, 0.04, 0.01, -0.5},  // small vol-of-vol: the Gaussian range
    {0.04, 1.0, 0.04, 3.0, -0.5},
};
const int kNodes[] = {20, 128, 1024};

// FNV-1a over the bytes of each double's bit pattern.
struct Digest {
  uint64_t h = UINT64_C(0xcbf29ce484222325);
  void add(double x) {
    const uint64_t b = krtest::bits(x);
    for (int i = 0; i < 8; ++i) {
      h ^= (b >> (8 * i)) & 0xff;
      h *= UINT64_C(0x100000001b3);
    }
  }
};

// Every price and jacobian bit of layout L under p at `nodes`: with and without the control
// variate and the jacobian, by the export and by a kept context priced twice.
uint64_t digest_of(const Layout& L, const double* p, int nodes) {
  std::vector<double> F, D, atm, K;
  std::vector<int32_t> mat, call;
  const int32_t nmat = static_cast<int32_t>(L.T.size());
  for (int32_t j = 0; j < nmat; ++j) {
    F.push_back(100.0 + 3.0 * j);
    D.push_back(1.0 - 0.02 * j);
    atm.push_back(0.18 + 0.01 * j);
  }
  int most = 0;
  for (int c : L.count) most = c > most ? c : most;
  for (int i = 0; i < most; ++i)  // maturities interleaved
    for (int32_t j = 0; j < nmat; ++j) {
      if (i >= L.count[static_cast<size_t>(j)]) continue;
      const int n = L.count[static_cast<size_t>(j)];
      mat.push_back(j);
      K.push_back(F[static_cast<size_t>(j)] * (n == 1 ? 1.1 : 0.5 + 1.5 * i / (n - 1.0)));
      call.push_back((i + j) % 2);
    }
  const int32_t nq = static_cast<int32_t>(K.size());
  Digest d;
  std::vector<double> price(K.size()), jac(5 * K.size());
  for (bool cv : {true, false}) {
    const double* av = cv ? atm.data() : nullptr;
    for (bool with_jac : {true, false}) {
      EXPECT_EQ(kr_calib_heston_price(nmat, L.T.data(), F.data(), D.data(), av, nq, mat.data(), K.data(), call.data(),
                                      p, nodes, price.data(), with_jac ? jac.data() : nullptr),
                0);
      for (double x : price) d.add(x);
      if (with_jac)
        for (double x : jac) d.add(x);
    }
    kr::hctx* c = kr::heston_context_new(nmat, L.T.data(), F.data(), D.data(), av, nq, mat.data(), K.data(),
                                         call.data(), nullptr, nullptr, p, nodes);
    EXPECT_NE(c, nullptr);
    if (c == nullptr) return 0;
    for (int pass = 0; pass < 2; ++pass) {
      kr::hx_price(c, p, price.data(), pass == 0 ? jac.data() : nullptr);
      for (double x : price) d.add(x);
      if (pass == 0)
        for (double x : jac) d.add(x);
    }
    kr::hx_free(c);
  }
  return d.h;
}

// [layout][parameters][nodes]
const uint64_t kPinned[5][4][3] = {
#include "heston_pinned_bits.inc"
};

}  // namespace

TEST(HestonPrice, PinnedBitsInEveryBuild) {
  krtest::for_each_build([](const std::string& b) {
    for (int threads : {1, 15}) {
      kr_set_threads(threads);
      for (int l = 0; l < 5; ++l)
        for (int k = 0; k < 4; ++k)
          for (int n = 0; n < 3; ++n) {
            const uint64_t got = digest_of(kLayouts[l], kParams[k], kNodes[n]);
            EXPECT_EQ(got, kPinned[l][k][n]) << b << " layout " << l << " params " << k << " nodes " << kNodes[n]
                                             << " threads " << threads << " got " << std::hex << "0x" << got;
          }
    }
  });
  kr_set_threads(0);
}
