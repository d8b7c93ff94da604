// The block loop of the closed-form Greek kernels in one build.
#include "greeks/bs_kernels.h"
#include "greeks/bs_lanes.h"

namespace kr::KR_NS {

// Runs a range of lane blocks through one set's kernel, picked once before the loop; the lane
// count lets callers turn option counts into block numbers.
int bs_greeks_lanes() { return bs::kLanes; }

void bs_greeks_block(int set, int64_t n, int64_t block_begin, int64_t block_end, const double* S,
                     const double* sigma, const double* r, const double* T, const double* K,
                     const int32_t* is_call, double* out) {
  void (*kernel)(KR_BS_KERNEL_ARGS) = set == 0   ? bs_greeks_set0
                                      : set == 1 ? bs_greeks_set1
                                      : set == 2 ? bs_greeks_set2
                                                 : bs_greeks_set3;
  // With 4 lanes, block 3 starts at option 12. The kernel gets the full n so it can cut the last
  // block short.
  for (int64_t b = block_begin; b < block_end; ++b) kernel(n, bs::kLanes * b, S, sigma, r, T, K, is_call, out);
}

}  // namespace kr::KR_NS
