// The large sweep of the correctly rounded Math Transform functions against MPFR: N random
// arguments per function (default 10^7) over every binade of its domain, on all cores, in each
// build the machine runs, through the entry's whole-column slot (the road the registry's call
// takes) and through the per-value function. Prints one line per function and build: arguments,
// misrounded results, fallback fraction. Exit status 1 when any result is misrounded.
//
//   ta_math_sweep [N] [seed] [FUNCTION [lo hi]]    (lo hi: uniform arguments in [lo, hi] instead)
//
// Built with the benchmarks (bench/ta_math); links MPFR like the oracle tests.
#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ta/include/ta.h"
#include "ta/math/transform.h"
#include "ta/numerics/bigfloat.h"
#include "ta/numerics/mpfr_oracle.h"
#include "ta/numerics/oracle_domains.h"

int main(int argc, char** argv) {
  using namespace kr::ta;
  const int64_t n = argc > 1 ? std::strtoll(argv[1], nullptr, 10) : 10000000;
  const uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : 1;
  const char* only = argc > 3 ? argv[3] : nullptr;
  const bool ranged = argc > 5;
  const double lo = ranged ? std::strtod(argv[4], nullptr) : 0.0, hi = ranged ? std::strtod(argv[5], nullptr) : 0.0;
  const int nthreads = std::max(1u, std::min(6u, std::thread::hardware_concurrency()));
  std::vector<int> builds{kTaBuildScalar};
  if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma")) builds.push_back(kTaBuildAvx2);
  if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq")) builds.push_back(kTaBuildAvx512);
  int total_bad = 0;
  for (int id = 0; id < kTransformCount; ++id) {
    if (only != nullptr && std::strcmp(only, kTransformNames[id]) != 0) continue;
    for (int b : builds) {
      const TransformFn f = transform_fns(b)[id];
      const TaDescriptor* e = nullptr;
      for (int32_t k = 0; k < ta_registry(b)->count; ++k)
        if (std::strcmp(ta_registry(b)->entries[k].name, kTransformNames[id]) == 0) e = &ta_registry(b)->entries[k];
      std::atomic<int64_t> bad{0};
      std::mutex print;
      const uint64_t fb0 = fallback_count();
      std::vector<std::thread> ts;
      for (int t = 0; t < nthreads; ++t) {
        ts.emplace_back([&, t] {
          std::mt19937_64 g(seed * 1000003 + static_cast<uint64_t>(id) * 97 + static_cast<uint64_t>(t));
          std::uniform_real_distribution<double> u(lo, hi);
          constexpr int kChunk = 4096;
          std::vector<double> x(kChunk), y(kChunk);
          TaColumns c;
          std::memset(&c, 0, sizeof c);
          c.real0 = x.data();
          c.out[0] = y.data();
          TaParams p{};
          const int64_t mine = n / nthreads + (t < n % nthreads ? 1 : 0);
          for (int64_t done = 0; done < mine; done += kChunk) {
            const int m = static_cast<int>(std::min<int64_t>(kChunk, mine - done));
            for (int i = 0; i < m; ++i) x[i] = ranged ? u(g) : krtest::random_arg(id, g);
            e->slots.batch_fast(&c, &p, 1, m);
            for (int i = 0; i < m; ++i) {
              const double want = krtest::oracle(id, x[i]), one = f(x[i]);
              if (!krtest::same_double(y[i], want) || !krtest::same_double(one, want)) {
                if (bad.fetch_add(1) < 10) {
                  std::lock_guard<std::mutex> l(print);
                  std::printf("  %s(%a = %.17g): column %.17g, value %.17g, want %.17g\n", kTransformNames[id], x[i], x[i],
                              y[i], one, want);
                }
              }
            }
          }
        });
      }
      for (auto& th : ts) th.join();
      // Both roads count their wide-float calls: per argument, half the count.
      const double fb = static_cast<double>(fallback_count() - fb0) / (2.0 * static_cast<double>(n));
      std::printf("%-6s %-8s n=%lld misrounded=%lld fallback=%.3g\n", kTransformNames[id],
                  b == kTaBuildScalar ? "scalar" : b == kTaBuildAvx2 ? "avx2x4" : "avx512x8", static_cast<long long>(n),
                  static_cast<long long>(bad.load()), fb);
      std::fflush(stdout);
      total_bad += static_cast<int>(bad.load());
    }
  }
  return total_bad == 0 ? 0 : 1;
}
