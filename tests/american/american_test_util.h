// Helpers of the American tests: option batches and the exports over them.
#pragma once

#include <korvane.h>

#include <cstdint>

#include "common/american_batch.h"

namespace amt {

using Batch = krtest::AmericanBatch;

// The columns are passed by pointer and share the length b.n(), so out needs room for that many
// values. greeks and o go through as given, null included.
inline kr_status price(const Batch& b, double* out, double* greeks, const kr_american_options* o) {
  return kr_price_american(b.n(), b.S.data(), b.K.data(), b.T.data(), b.r.data(), b.q.data(), b.sigma.data(),
                           b.call.data(), out, greeks, o);
}
inline kr_status greeks(const Batch& b, int32_t accuracy, double* out) {
  return kr_greeks_american_alo(b.n(), b.S.data(), b.K.data(), b.T.data(), b.r.data(), b.q.data(), b.sigma.data(),
                                b.call.data(), accuracy, out);
}
// The structure is filled by position and in another order than the arguments: max_threads is
// sixth, method seventh and accuracy eighth. Reordering its fields would silently change these
// values.
inline kr_american_options opts(int32_t method, int32_t accuracy, int32_t steps = 0, int32_t richardson = 0,
                                int32_t max_threads = 0) {
  return kr_american_options{steps, richardson, 1, 2, 0, max_threads, method, accuracy, 0};
}

}  // namespace amt
