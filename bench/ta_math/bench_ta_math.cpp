// Nanoseconds per value of the correctly rounded Math Transform functions, per build, beside the
// platform's libm (not correctly rounded) on the same uniform arguments, and the fraction of
// arguments that took the wide-float path.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "ta/include/ta.h"
#include "ta/math/transform.h"
#include "ta/numerics/bigfloat.h"
#include "math_args.h"

namespace {

using namespace kr::ta;
using krbench::args;
using krbench::libm;

constexpr int kN = 4096;

// The registry entry of a function in one build, by name.
const TaDescriptor* entry_of(int32_t build, const char* name) {
  const TaRegistry* r = ta_registry(build);
  for (int32_t k = 0; k < r->count; ++k)
    if (std::strcmp(r->entries[k].name, name) == 0) return &r->entries[k];
  return nullptr;
}

// The entry's batch_fast slot over the column, as the registry's call runs it.
void run_engine(benchmark::State& st, int id, int32_t build) {
  const std::vector<double> x = args(id, kN);
  std::vector<double> y(kN);
  const TaDescriptor* e = entry_of(build, kTransformNames[id]);
  TaColumns c;
  std::memset(&c, 0, sizeof c);
  c.real0 = x.data();
  c.out[0] = y.data();
  TaParams p{};
  const uint64_t fb0 = fallback_count();
  int64_t values = 0;
  for (auto _ : st) {
    e->slots.batch_fast(&c, &p, 1, kN);
    benchmark::DoNotOptimize(y.data());
    values += kN;
  }
  st.SetItemsProcessed(values);
  st.counters["ns_per_value"] = benchmark::Counter(static_cast<double>(values), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  st.counters["fallback"] = static_cast<double>(fallback_count() - fb0) / static_cast<double>(values);
}

void run_libm(benchmark::State& st, int id) {
  const std::vector<double> x = args(id, kN);
  std::vector<double> y(kN);
  int64_t values = 0;
  for (auto _ : st) {
    for (int i = 0; i < kN; ++i) y[i] = libm(id, x[i]);
    benchmark::DoNotOptimize(y.data());
    values += kN;
  }
  st.SetItemsProcessed(values);
  st.counters["ns_per_value"] = benchmark::Counter(static_cast<double>(values), benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

const bool registered = [] {
  for (int id = 0; id < kTransformCount; ++id) {
    const std::string name = kTransformNames[id];
    benchmark::RegisterBenchmark(("libm/" + name).c_str(), [id](benchmark::State& st) { run_libm(st, id); });
    benchmark::RegisterBenchmark(("scalar/" + name).c_str(), [id](benchmark::State& st) { run_engine(st, id, kTaBuildScalar); });
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("fma"))
      benchmark::RegisterBenchmark(("avx2x4/" + name).c_str(), [id](benchmark::State& st) { run_engine(st, id, kTaBuildAvx2); });
    if (__builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512dq"))
      benchmark::RegisterBenchmark(("avx512x8/" + name).c_str(), [id](benchmark::State& st) { run_engine(st, id, kTaBuildAvx512); });
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
