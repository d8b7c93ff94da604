// Every routed entry through kr_ta_call on the shared 1000 x 10000 bars, on its route to the
// indicator engine and on its own slots in the same run (the routes turned off in between), at
// scales 100 and 1, on one thread and on all. The table at the end gives own-slot speed / route
// speed: above 1 the route costs time.
#include <benchmark/benchmark.h>
#include <korvane.h>

#include <algorithm>
#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "common/seconds_reporter.h"
#include "common/ta_bars.h"
#include "ta/registry/routes.h"

namespace {

using krbench::kTaN, krbench::kTaNbar, krbench::kTaNsym;

struct Case {
  const char* label;
  const char* name;
  std::vector<double> params;
};

// The routed entries of bench_ta_vs_plain with its parameters, then the other routes with their
// defaults (APO and PPO default to an EMA, the routed type) and MA over each routed type.
const std::vector<Case>& cases() {
  static const std::vector<Case> v = {
      {"SMA", "SMA", {30}},
      {"EMA", "EMA", {30}},
      {"WMA", "WMA", {30}},
      {"DEMA", "DEMA", {30}},
      {"TEMA", "TEMA", {30}},
      {"RSI", "RSI", {14}},
      {"MACD", "MACD", {12, 26, 9}},
      {"STDDEV", "STDDEV", {20, 1}},
      {"VAR", "VAR", {20, 1}},
      {"ATR", "ATR", {14}},
      {"NATR", "NATR", {14}},
      {"STOCH", "STOCH", {5, 3, 0, 3, 0}},
      {"ADX", "ADX", {14}},
      {"OBV", "OBV", {}},
      {"PLUS_DI", "PLUS_DI", {}},
      {"MINUS_DI", "MINUS_DI", {}},
      {"PLUS_DM", "PLUS_DM", {}},
      {"MINUS_DM", "MINUS_DM", {}},
      {"DX", "DX", {}},
      {"ADXR", "ADXR", {}},
      {"TRIX", "TRIX", {}},
      {"CMO", "CMO", {}},
      {"RMA", "RMA", {}},
      {"T3", "T3", {}},
      {"APO", "APO", {}},
      {"PPO", "PPO", {}},
      {"MACDFIX", "MACDFIX", {}},
      {"MACDEXT", "MACDEXT", {12, 1, 26, 1, 9, 1}},
      {"KC", "KC", {}},
      {"TWAP", "TWAP", {}},
      {"CORREL", "CORREL", {}},
      {"MA/0", "MA", {30, 0}},
      {"MA/1", "MA", {30, 1}},
      {"MA/2", "MA", {30, 2}},
      {"MA/3", "MA", {30, 3}},
      {"MA/4", "MA", {30, 4}},
      {"MA/8", "MA", {30, 8}},
      {"MA/13", "MA", {30, 13}},
  };
  return v;
}

int all_threads() { return static_cast<int>(std::max(1u, std::thread::hardware_concurrency())); }

void road(benchmark::State& st, const Case& c, bool routed, int64_t scale, int threads) {
  krbench::TaBars& b = krbench::ta_bars();
  const TaInputs in = b.inputs();
  const IndicatorShape sh{kTaNsym, kTaNbar, scale, threads};
  double* outs[4] = {b.out[0].data(), b.out[1].data(), b.out[2].data(), b.out[3].data()};
  const int32_t id = kr_ta_find(c.name);
  kr::ta::ta_set_routes_enabled(routed);
  for (auto _ : st)
    if (kr_ta_call(id, &sh, &in, c.params.empty() ? nullptr : c.params.data(), static_cast<int32_t>(c.params.size()),
                   outs) != 0)
      st.SkipWithError(kr_last_error());
  kr::ta::ta_set_routes_enabled(true);
  st.SetItemsProcessed(st.iterations() * kTaN);
}

std::string key(const Case& c, const char* road, int64_t scale, int threads) {
  return std::string(c.label) + "/" + road + "/s" + std::to_string(scale) + "/" + std::to_string(threads) + "t";
}

}  // namespace

int main(int argc, char** argv) {
  const int nt = all_threads();
  const int64_t scales[] = {100, 1};
  for (const Case& c : cases())
    for (int64_t scale : scales)
      for (int threads : {1, nt})
        for (bool routed : {true, false})
          benchmark::RegisterBenchmark(key(c, routed ? "route" : "own", scale, threads).c_str(),
                                       [&c, routed, scale, threads](benchmark::State& st) {
                                         road(st, c, routed, scale, threads);
                                       })
              ->Unit(benchmark::kMillisecond)
              ->UseRealTime();
  benchmark::Initialize(&argc, argv);
  krbench::SecondsReporter rep;
  benchmark::RunSpecifiedBenchmarks(&rep);
  std::printf("\n%-10s", "entry");
  for (int64_t scale : scales)
    for (int threads : {1, nt}) std::printf(" %9s", ("s" + std::to_string(scale) + "/" + std::to_string(threads) + "t").c_str());
  std::printf("   (own-slot speed / route speed, %s)\n", kr_cpu_path());
  for (const Case& c : cases()) {
    std::printf("%-10s", c.label);
    for (int64_t scale : scales)
      for (int threads : {1, nt}) {
        auto r = rep.secs.find(key(c, "route", scale, threads)), o = rep.secs.find(key(c, "own", scale, threads));
        if (r == rep.secs.end() || o == rep.secs.end())
          std::printf(" %9s", "-");
        else
          std::printf(" %8.2fx", r->second / o->second);
      }
    std::printf("\n");
  }
  benchmark::Shutdown();
  return 0;
}
