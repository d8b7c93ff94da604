// Batches of American options shared by the implied-volatility suites.
#pragma once

#include <korvane.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "common/american_batch.h"
#include "common/builds.h"

namespace ivtest {

// Under the sanitizers the heavy suites run on fewer options and on the best build only.
#ifdef KR_SANITIZED
inline constexpr bool kLight = true;
#else
inline constexpr bool kLight = false;
#endif

// Runs body under every build (only the best one under the sanitizers).
template <class F>
void for_builds(F&& body) {
  if (kLight) {
    kr_set_cpu_path("auto");
    body(std::string(kr_cpu_path()));
  } else {
    krtest::for_each_build(body);
  }
}

// American options with a quote each.
struct Batch : krtest::AmericanBatch {
  std::vector<double> price;
  void add(int32_t c, double s, double k, double t, double rr, double qq, double sig, double p = 0.0) {
    AmericanBatch::add(c, s, k, t, rr, qq, sig);
    price.push_back(p);
  }
  // Quotes = the engine's own prices at sigma.
  void price_at_sigma(const kr_american_options* o) {
    kr_price_american(n(), S.data(), K.data(), T.data(), r.data(), q.data(), sigma.data(), call.data(), price.data(),
                      nullptr, o);
  }
};

// The grid of round trips: sigma in {0.05, 0.2, 0.5, 1.5, 4}, S/K in {0.8, 1, 1.2},
// T in {0.05, 0.5, 1, 3}, (r, q) in {(0.05, 0), (0.02, 0.06), (0.06, 0.02), (0.03, 0.03)}, calls
// and puts; K = 100.
inline Batch round_trip_grid() {
  Batch b;
  const double rq[4][2] = {{0.05, 0.0}, {0.02, 0.06}, {0.06, 0.02}, {0.03, 0.03}};
  for (double sig : {0.05, 0.2, 0.5, 1.5, 4.0})
    for (double m : {0.8, 1.0, 1.2})
      for (double t : {0.05, 0.5, 1.0, 3.0})
        for (const auto& x : rq)
          for (int32_t c : {0, 1}) b.add(c, 100.0 * m, 100.0, t, x[0], x[1], sig);
  if (kLight) {  // every fifth option
    Batch c;
    for (int64_t i = 0; i < b.n(); i += 5) c.add(b.call[i], b.S[i], b.K[i], b.T[i], b.r[i], b.q[i], b.sigma[i]);
    return c;
  }
  return b;
}

inline kr_american_options options(int32_t method, int32_t accuracy, int32_t max_evals = 0, int32_t alo_start = 0,
                                   int32_t order = 2, int32_t max_threads = 0) {
  kr_american_options o{};
  o.steps = 0;
  o.richardson = 0;
  o.smoothing = 1;
  o.order = order;
  o.max_evals = max_evals;
  o.max_threads = max_threads;
  o.method = method;
  o.accuracy = accuracy;
  o.alo_start = alo_start;
  return o;
}

}  // namespace ivtest
