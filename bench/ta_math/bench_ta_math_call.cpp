// The Math Transform entries through kr_ta_call on 1000 series of 10000 values (one thread),
// beside a plain loop of the platform's libm over the same doubles in the same iteration, so
// that the ratio survives a busy machine: vs_libm = libm time / engine time (1 or more: the
// engine is at least as fast). Reported time: the engine's call alone.
#include <benchmark/benchmark.h>
#include <korvane.h>

#include <chrono>
#include <string>
#include <vector>

#include "common/select_build.h"
#include "math_args.h"

namespace {

constexpr int64_t kNsym = 1000, kNbar = 10000, kN = kNsym * kNbar;

void run_call(benchmark::State& st, int id) {
  if (!krbench::use_build(st, static_cast<int>(st.range(0)))) return;
  const std::vector<double> x = krbench::args(id, kN);
  std::vector<double> y(kN), z(kN);
  TaInputs in{};
  in.real0 = x.data();
  const IndicatorShape sh{kNsym, kNbar, 100, 1};
  double* outs[1] = {y.data()};
  const int32_t entry = kr_ta_find(kr::ta::kTransformNames[id]);
  double engine = 0.0, plain = 0.0;
  using Clock = std::chrono::steady_clock;
  for (auto _ : st) {
    const auto t0 = Clock::now();
    if (kr_ta_call(entry, &sh, &in, nullptr, 0, outs) != 0) st.SkipWithError(kr_last_error());
    const auto t1 = Clock::now();
    for (int64_t i = 0; i < kN; ++i) z[i] = krbench::libm(id, x[i]);
    benchmark::DoNotOptimize(z.data());
    const auto t2 = Clock::now();
    const double e = std::chrono::duration<double>(t1 - t0).count(), p = std::chrono::duration<double>(t2 - t1).count();
    engine += e;
    plain += p;
    st.SetIterationTime(e);
  }
  const double values = static_cast<double>(st.iterations()) * static_cast<double>(kN);
  st.counters["engine_ns"] = 1e9 * engine / values;
  st.counters["libm_ns"] = 1e9 * plain / values;
  st.counters["vs_libm"] = plain / engine;
  st.SetItemsProcessed(st.iterations() * kN);
}

const bool registered = [] {
  for (int id = 0; id < kr::ta::kTransformCount; ++id) {
    const std::string name = std::string("call/") + kr::ta::kTransformNames[id];
    benchmark::RegisterBenchmark(name.c_str(), [id](benchmark::State& st) { run_call(st, id); })
        ->Arg(0)
        ->Arg(1)
        ->Arg(2)
        ->UseManualTime()
        ->Unit(benchmark::kMillisecond);
  }
  return true;
}();

}  // namespace

BENCHMARK_MAIN();
