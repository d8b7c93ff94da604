// The routed-job entry: how the technical-analysis registry hands one of its functions to the
// indicator engine (job kinds 40 to 55).
#pragma once

#include <cstdint>

namespace kr {
struct PricingKernelSet;
}

namespace krind {

// The message of a raised tick-limit flag.
inline constexpr const char* kRoutedTickMessage =
    "ta: |ticks| must be below 2^46 (and |ticks| x window below 2^53 for this recurrence)";

// Fills a zeroed Job with the kind, the shape (nsym, nbar, scale), the tick columns (high and low
// may be null for the kinds that read only x), w[0..3] and d[0..3] (null: zeros), out[0..2] (out
// null: no column; out[3] is always null), check_product 1, product_window and a local error
// flag, and runs it with the given thread limit on the build chosen from path (null: the current
// CPU path). Returns 0 when every series passed its tick limits, leaving the last-error text as
// it was; -2 with kRoutedTickMessage when the flag was raised (the outputs are written all the
// same); -4 "ta: out of memory" when a kernel could not get its scratch. The caller has checked
// the shape (nsym, nbar >= 0, nsym * nbar * 16 bytes addressable, scale >= 1) and the
// function's parameters; nothing is checked here. A kind outside 40 to 55 writes nothing and
// returns 0.
int32_t run_routed_job(int32_t kind, int64_t nsym, int64_t nbar, int64_t scale, int32_t max_threads,
                       const int64_t* high, const int64_t* low, const int64_t* x, const int32_t w[4],
                       const double d[4], double* const out[3], int64_t product_window,
                       const kr::PricingKernelSet* path = nullptr) noexcept;

}  // namespace krind
