// The large sweep of the correctly rounded Math Transform functions against MPFR: N random
// arguments per function (default 10^7) over every binade of its domain, on all cores, in each
// build the machine runs. Prints one line per function and build: arguments, misrounded results,
// fallback fraction. Exit status 1 when any result is misrounded.
//
//   ta_math_sweep [N] [seed] [FUNCTION [lo hi]]    (lo hi: uniform arguments in [lo, hi] instead)
//
// Built with the benchmarks (bench/ta_math); links MPFR like the oracle tests.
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
      std::atomic<int64_t> bad{0};
      std::mutex print;
      const uint64_t fb0 = fallback_count();
      std::vector<std::thread> ts;
      for (int t = 0; t < nthreads; ++t) {
        ts.emplace_back([&, t] {
          std::mt19937_64 g(seed * 1000003 + static_cast<uint64_t>(id) * 97 + static_cast<uint64_t>(t));
          std::uniform_real_distribution<double> u(lo, hi);
          for (int64_t i = t; i < n; i += nthreads) {
            const double x = ranged ? u(g) : krtest::random_arg(id, g);
            const double got = f(x), want = krtest::oracle(id, x);
            if (!krtest::same_double(got, want)) {
              if (bad.fetch_add(1) < 10) {
                std::lock_guard<std::mutex> l(print);
                std::printf("  %s(%a = %.17g): got %.17g, want %.17g\n", kTransformNames[id], x, x, got, want);
              }
            }
          }
        });
      }
      for (auto& th : ts) th.join();
      const double fb = static_cast<double>(fallback_count() - fb0) / static_cast<double>(n);
      std::printf("%-6s %-8s n=%lld misrounded=%lld fallback=%.3g\n", kTransformNames[id],
                  b == kTaBuildScalar ? "scalar" : b == kTaBuildAvx2 ? "avx2x4" : "avx512x8", static_cast<long long>(n),
                  static_cast<long long>(bad.load()), fb);
      std::fflush(stdout);
      total_bad += static_cast<int>(bad.load());
    }
  }
  return total_bad == 0 ? 0 : 1;
}
