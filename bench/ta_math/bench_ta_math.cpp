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

namespace {

using namespace kr::ta;

struct Range {
  double lo, hi;
};

// The common range of each function's arguments.
Range range_of(int id) {
  switch (id) {
    case kTfAcos: case kTfAsin: return {-1.0, 1.0};
    case kTfExp: return {-50.0, 50.0};
    case kTfLn: case kTfLog10: return {1e-3, 1e3};
    case kTfSinh: case kTfCosh: return {-20.0, 20.0};
    case kTfTanh: return {-5.0, 5.0};
    case kTfSin: case kTfCos: case kTfTan: return {-100.0, 100.0};
    case kTfSqrt: return {0.0, 1e6};
    case kTfTodeg: case kTfTorad: return {-1000.0, 1000.0};
    default: return {-100.0, 100.0};
  }
}

constexpr int kN = 4096;

std::vector<double> args(int id) {
  std::mt19937_64 g(42 + static_cast<uint64_t>(id));
  const Range r = range_of(id);
  std::uniform_real_distribution<double> u(r.lo, r.hi);
  std::vector<double> v(kN);
  for (double& x : v) x = u(g);
  return v;
}

double libm(int id, double x) {
  switch (id) {
    case kTfAbs: return std::fabs(x);
    case kTfAcos: return std::acos(x);
    case kTfAsin: return std::asin(x);
    case kTfAtan: return std::atan(x);
    case kTfCeil: return std::ceil(x);
    case kTfCos: return std::cos(x);
    case kTfCosh: return std::cosh(x);
    case kTfExp: return std::exp(x);
    case kTfFloor: return std::floor(x);
    case kTfLn: return std::log(x);
    case kTfLog10: return std::log10(x);
    case kTfRound: return std::round(x);
    case kTfSin: return std::sin(x);
    case kTfSinh: return std::sinh(x);
    case kTfSqrt: return std::sqrt(x);
    case kTfTan: return std::tan(x);
    case kTfTanh: return std::tanh(x);
    case kTfTodeg: return x * (180.0 / M_PI);
    case kTfTorad: return x * (M_PI / 180.0);
    default: return std::trunc(x);
  }
}

// The registry entry of a function in one build, by name.
const TaDescriptor* entry_of(int32_t build, const char* name) {
  const TaRegistry* r = ta_registry(build);
  for (int32_t k = 0; k < r->count; ++k)
    if (std::strcmp(r->entries[k].name, name) == 0) return &r->entries[k];
  return nullptr;
}

// The entry's batch_fast slot over the column, as the registry's call runs it.
void run_engine(benchmark::State& st, int id, int32_t build) {
  const std::vector<double> x = args(id);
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
  const std::vector<double> x = args(id);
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
