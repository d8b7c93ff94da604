// Helpers of the closed-form Greek tests: batches of options, the export, the raw kernels.
#pragma once

#include <gtest/gtest.h>
#include <korvane.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "common/bits.h"
#include "common/builds.h"
#include "greeks/bs_kernels.h"

// ASSERT that two doubles have the same bit pattern.
#define ASSERT_BITEQ(a, b) ASSERT_EQ(krtest::bits(a), krtest::bits(b)) << krtest::hexbits(a) << " vs " << krtest::hexbits(b)

namespace bstest {

// Structure of arrays: index i across the six vectors is one option. add() keeps the lengths equal
// and n() reads only S, so code that edits a vector directly must not change its length.
struct Batch {
  std::vector<double> S, K, T, r, sigma;
  std::vector<int32_t> is_call;
  void add(double s, double k, double t, double rr, double sig, int32_t call) {
    S.push_back(s);
    K.push_back(k);
    T.push_back(t);
    r.push_back(rr);
    sigma.push_back(sig);
    is_call.push_back(call);
  }
  int64_t n() const { return static_cast<int64_t>(S.size()); }
};

// Planes per option; every set below 2 gives 9, negative ones included.
inline int ncoef(int set) { return set < 2 ? 9 : 35; }

// The export in the current build: ncoef planes of n values.
inline std::vector<double> run(const Batch& b, int set) {
  std::vector<double> out(static_cast<size_t>(ncoef(set) * b.n()));
  const int rc = kr_greeks_bs_simd(b.n(), b.S.data(), b.K.data(), b.T.data(), b.r.data(), b.sigma.data(),
                                   b.is_call.data(), set, out.data());
  // EXPECT rather than ASSERT, because gtest's fatal assertions need a function returning void;
  // after a failure the caller still gets a vector of full size.
  EXPECT_EQ(rc, 0) << kr_last_error();
  return out;
}

using BlockFn = void (*)(int, int64_t, int64_t, int64_t, const double*, const double*, const double*, const double*,
                         const double*, const int32_t*, double*);
using LanesFn = int (*)();
using NumericFn = void (*)(kr::BsFn, const double*, double*, double*, int64_t);

// Entry points of one build, called directly instead of through the export.
struct Build {
  BlockFn block;
  LanesFn lanes;
  NumericFn numeric;
};

// Any name not matched here gets the scalar kernels, so a new build needs its own line.
inline Build build_of(const std::string& name) {
  if (name == "avx512x8") return {kr::avx512::bs_greeks_block, kr::avx512::bs_greeks_lanes, kr::avx512::bs_numeric};
  if (name == "avx2x4") return {kr::avx2::bs_greeks_block, kr::avx2::bs_greeks_lanes, kr::avx2::bs_numeric};
  if (name == krtest::kEmulated) return {kr::emu8::bs_greeks_block, kr::emu8::bs_greeks_lanes, kr::emu8::bs_numeric};
  return {kr::scalar::bs_greeks_block, kr::scalar::bs_greeks_lanes, kr::scalar::bs_numeric};
}

// The raw Taylor coefficients (before the export's factorial scaling) from one build's kernels.
inline std::vector<double> raw(const std::string& build, const Batch& b, int set) {
  const Build k = build_of(build);
  std::vector<double> out(static_cast<size_t>(ncoef(set) * b.n()));
  // Rounds up so that a partial last block is computed: 9 options at 8 lanes give (9 + 7) / 8 = 2
  // blocks.
  const int64_t nblocks = (b.n() + k.lanes() - 1) / k.lanes();
  // The kernel takes S, sigma, r, T, K, unlike the export's S, K, T, r, sigma; all are const
  // double*, so the compiler cannot catch a swap.
  k.block(set, b.n(), 0, nblocks, b.S.data(), b.sigma.data(), b.r.data(), b.T.data(), b.K.data(), b.is_call.data(),
          out.data());
  return out;
}

// Planes lie one after another: with n = 5, plane 2 of option 3 is cell 13. Neither index is
// range-checked.
inline double at(const std::vector<double>& out, int64_t n, int plane, int64_t i) {
  return out[static_cast<size_t>(plane * n + i)];
}

}  // namespace bstest
