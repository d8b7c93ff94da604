// Throughput of the chain exports on one thread and on all pool threads (argument: threads,
// 1 or 0 = all): gamma exposure and replay attribution over 10^6 rows, max pain over 10^4
// strikes (quadratic), and the volatility-index strip over 8 expiries of 500 strikes.
#include <benchmark/benchmark.h>
#include <korvane.h>

#include <cmath>
#include <random>
#include <vector>

namespace {

constexpr int64_t kRows = 1000000;

// A fixed seed repeats the same column on each run, and the callers pass a different seed for each
// column so that no two are copies of each other.
std::vector<double> uniform(size_t n, double lo, double hi, uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(lo, hi);
  std::vector<double> v(n);
  for (double& x : v) x = u(rng);
  return v;
}

void set_threads(const benchmark::State& state) {
  kr_set_threads(static_cast<int32_t>(state.range(0)));
}

// The thread counter is read before the setting goes back to 0; in the other order it would not
// show the setting the run used.
void finish(benchmark::State& state, int64_t items) {
  state.SetItemsProcessed(state.iterations() * items);
  state.counters["threads"] = kr_get_threads();
  kr_set_threads(0);
}

void BM_GexExposure(benchmark::State& state) {
  set_threads(state);
  // The library may enter this function several times while it settles the iteration count, and
  // again for the other thread argument; static columns are drawn only once.
  static const std::vector<double> g = uniform(kRows, 0, 0.05, 1), d = uniform(kRows, -1, 1, 2),
                                   va = uniform(kRows, -1, 1, 3), ch = uniform(kRows, -1, 1, 4),
                                   oi = uniform(kRows, 0, 5000, 5);
  std::vector<int32_t> call(kRows), bucket(kRows);
  // Calls and puts alternate, and neighbouring rows fall in different buckets; 1,000,000 rows over
  // 64 buckets gives exactly 15,625 each.
  for (int64_t i = 0; i < kRows; ++i) {
    call[i] = static_cast<int32_t>(i & 1);
    bucket[i] = static_cast<int32_t>(i % 64);
  }
  // Room for 6 values per row, 12 per bucket and 5 totals, allocated outside the timed loop.
  std::vector<double> series(6 * kRows), byb(12 * 64), tot(5);
  for (auto _ : state) {
    kr_gex_exposure(kRows, g.data(), d.data(), va.data(), ch.data(), oi.data(), 4500.0, nullptr, nullptr, call.data(), 0,
                    bucket.data(), 64, series.data(), byb.data(), tot.data());
    benchmark::DoNotOptimize(tot.data());
  }
  finish(state, kRows);
}
BENCHMARK(BM_GexExposure)->Arg(1)->Arg(0)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ReplayAttribute(benchmark::State& state) {
  set_threads(state);
  static const std::vector<double> F0 = uniform(kRows, 90, 110, 6), F1 = uniform(kRows, 90, 110, 7),
                                   T0 = uniform(kRows, 0.1, 1, 8), T1 = uniform(kRows, 0.1, 1, 9),
                                   iv0 = uniform(kRows, 0.1, 0.5, 10), iv1 = uniform(kRows, 0.1, 0.5, 11),
                                   v0 = uniform(kRows, 0, 10, 12), v1 = uniform(kRows, 0, 10, 13),
                                   greeks = uniform(7 * kRows, -1, 1, 14), scale = uniform(kRows, 1, 2, 15);
  std::vector<int32_t> group(kRows);
  // The groups interleave as the buckets do above, but 256 does not divide the row count: groups 0
  // to 63 get 3,907 rows and the rest 3,906.
  for (int64_t i = 0; i < kRows; ++i) group[i] = static_cast<int32_t>(i % 256);
  std::vector<double> out(7 * kRows), totals(7 * 256);
  for (auto _ : state) {
    kr_replay_attribute(kRows, F0.data(), F1.data(), T0.data(), T1.data(), iv0.data(), iv1.data(), v0.data(),
                        v1.data(), greeks.data(), scale.data(), group.data(), 256, out.data(), totals.data());
    benchmark::DoNotOptimize(totals.data());
  }
  finish(state, kRows);
}
BENCHMARK(BM_ReplayAttribute)->Arg(1)->Arg(0)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GexMaxPain(benchmark::State& state) {
  set_threads(state);
  const int32_t n = 10000;
  std::vector<double> K(n);
  // Strikes ascend from 1000 to 5999.5 in steps of 0.5.
  for (int32_t i = 0; i < n; ++i) K[i] = 1000 + 0.5 * i;
  const std::vector<double> oc = uniform(n, 0, 1000, 16), op = uniform(n, 0, 1000, 17);
  std::vector<double> pain(n);
  int32_t am = 0;
  for (auto _ : state) {
    kr_gex_max_pain(n, K.data(), oc.data(), op.data(), pain.data(), &am);
    benchmark::DoNotOptimize(pain.data());
  }
  // Items are strikes while the work grows with their square, so this rate holds only for this n.
  finish(state, n);
}
BENCHMARK(BM_GexMaxPain)->Arg(1)->Arg(0)->ArgName("threads")->Unit(benchmark::kMillisecond)->UseRealTime();

// Undiscounted Black call, platform functions: only the inputs of the benchmark.
double black_call(double F, double K, double s) {
  // Here s is the volatility times the square root of time, not the annual figure, and it must be
  // above zero because it divides. Half of erfc(-d / sqrt(2)) is the normal distribution function
  // at d.
  const double d1 = std::log(F / K) / s + 0.5 * s, d2 = d1 - s;
  return F * 0.5 * std::erfc(-d1 / std::sqrt(2.0)) - K * 0.5 * std::erfc(-d2 / std::sqrt(2.0));
}

void BM_IvixStrip(benchmark::State& state) {
  set_threads(state);
  const int32_t nexp = 8, m = 500;
  std::vector<int64_t> off(nexp + 1);
  std::vector<double> K, cb, ca, pb, pa, T(nexp), R(nexp, 0.03);
  for (int32_t e = 0; e < nexp; ++e) {
    // Expiry e owns the quotes from off[e] up to off[e + 1], so the offsets run 0, 500, 1000 and
    // so on.
    off[e] = static_cast<int64_t>(K.size());
    T[e] = 0.05 + 0.15 * e;
    // The forward grows at the same 3% that fills R and sets the discount factor, which keeps the
    // quotes consistent with the rates passed in.
    const double F = 4500 * std::exp(0.03 * T[e]), s = 0.2 * std::sqrt(T[e]), D = std::exp(-0.03 * T[e]);
    for (int32_t j = 0; j < m; ++j) {
      const double x = 2000 + 10 * j;
      // The put comes from put-call parity, so both sides imply the same forward; at x = F the two
      // prices are equal.
      const double c = D * black_call(F, x, s), p = c - D * (F - x);
      K.push_back(x);
      // Bids sit 2% under the price and asks 2% over plus 0.05: a price of 10 is quoted 9.80 to
      // 10.25. The added 0.05 keeps a spread where the price is almost zero.
      cb.push_back(0.98 * c);
      ca.push_back(1.02 * c + 0.05);
      pb.push_back(0.98 * p);
      pa.push_back(1.02 * p + 0.05);
    }
  }
  // The closing offset, 4000, ends the last expiry's range.
  off[nexp] = static_cast<int64_t>(K.size());
  std::vector<double> term(7 * nexp), Q(K.size()), dK(K.size()), contrib(K.size());
  std::vector<int32_t> status(nexp), sel(K.size());
  for (auto _ : state) {
    kr_ivix_strip(nexp, off.data(), K.data(), cb.data(), ca.data(), pb.data(), pa.data(), nullptr, nullptr, T.data(),
                  R.data(), term.data(), status.data(), sel.data(), Q.data(), dK.data(), contrib.data());
    benchmark::DoNotOptimize(term.data());
  }
  finish(state, static_cast<int64_t>(K.size()));
}
BENCHMARK(BM_IvixStrip)->Arg(1)->Arg(0)->ArgName("threads")->Unit(benchmark::kMicrosecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
