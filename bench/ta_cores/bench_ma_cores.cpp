// Cost of one update of each moving-average core and of the generic average per type, at
// windows 14, 200 and 65536, in each build the machine runs. The cores are warmed past their
// windows before timing and fed a cycle of pre-made ticks.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "common/select_build.h"
#include "ta/cores/core_api.h"

namespace {

using kr::DoubleDouble;
using kr::ta::TaCoreApi;

// A cycle of 4096 whole-number prices, exact in a double, so the low part is 0. The length is a
// power of two because timed() wraps its index with a mask of 4095. Even 4096 steps of -1000 from
// 5000000 end at 904000, so prices stay positive.
const std::vector<DoubleDouble>& ticks() {
  static const std::vector<DoubleDouble> v = [] {
    std::vector<DoubleDouble> out;
    uint64_t s = 12345;
    int64_t p = 5000000;
    for (int i = 0; i < 4096; ++i) {
      s = s * 6364136223846793005ULL + 1442695040888963407ULL;
      // Takes the high bits of the generator, since the low bits of a generator modulo 2^64 repeat
      // after short periods.
      p += static_cast<int64_t>((s >> 40) % 2001) - 1000;
      out.push_back(DoubleDouble{static_cast<double>(p), 0.0});
    }
    return out;
  }();
  return v;
}

// Null means the build cannot run here, and callers must return at once. The table is read after
// use_build has switched, as it belongs to the current build.
const TaCoreApi* api_of(benchmark::State& st, int b) {
  if (!krbench::use_build(st, b)) return nullptr;
  return kr::ta::ta_core_api(kr::ta::ta_current_build());
}

// Feeds warm ticks untimed, then one per iteration, going on from where the warm-up stopped.
// Taking the step as a template type lets the compiler inline the lambda around the core's call.
template <class Step>
void timed(benchmark::State& st, int64_t warm, Step step) {
  const std::vector<DoubleDouble>& x = ticks();
  size_t i = 0;
  for (int64_t k = 0; k < warm; ++k, i = (i + 1) & 4095) step(x[i]);
  for (auto _ : st) {
    step(x[i]);
    i = (i + 1) & 4095;
  }
  st.SetItemsProcessed(st.iterations());
}

// Fixed cores: 0 SMA sum ring, 1 EMA, 2 RMA, 3 WMA, 4 T3, 5 VIDYA.
void BM_Core(benchmark::State& st) {
  const int core = static_cast<int>(st.range(0));
  const int32_t n = static_cast<int32_t>(st.range(1));
  const TaCoreApi* api = api_of(st, static_cast<int>(st.range(2)));
  if (api == nullptr) return;
  static const char* names[] = {"SMA", "EMA", "RMA", "WMA", "T3", "VIDYA"};
  st.SetLabel(std::string(names[core]) + " " + krbench::kBuilds[st.range(2)]);
  DoubleDouble out{};
  // Six windows and ten more: 94 updates for n = 14 and 393226 for n = 65536, so ring buffers are
  // full before timing starts.
  const int64_t warm = 6 * static_cast<int64_t>(n) + 10;
  switch (core) {
    case 0: {
      // This core is set up by hand: the slot buffer and the capacity must both be given the same
      // n, and the buffer is freed after the run.
      kr::ta::DdSumRing r{};
      kr::dd_buffer_reset(&r.slots, n);
      r.capacity = n;
      timed(st, warm, [&](DoubleDouble x) { benchmark::DoNotOptimize(api->sma_update(&r, x)); });
      kr::dd_buffer_free(&r.slots);
      break;
    }
    case 1:
    case 2: {
      // EMA and RMA share one state type and differ only in their functions. The update is picked
      // before the loop, so the choice is not timed.
      kr::ta::EmaState e{};
      (core == 1 ? api->ema_init : api->rma_init)(&e, n);
      auto upd = core == 1 ? api->ema_update : api->rma_update;
      timed(st, warm, [&](DoubleDouble x) { benchmark::DoNotOptimize(upd(&e, &out, x)); });
      break;
    }
    case 3: {
      kr::ta::WmaState w{};
      api->wma_init(&w, n);
      timed(st, warm, [&](DoubleDouble x) { benchmark::DoNotOptimize(api->wma_update(&w, &out, x)); });
      kr::dd_buffer_free(&w.slots);
      break;
    }
    case 4: {
      kr::ta::T3State t{};
      // 7/10 is divided in double-double, which comes closer to 0.7 than a plain double can.
      api->t3_init(&t, n, kr::dd_quotient(7.0, DoubleDouble{10.0, 0.0}));
      timed(st, warm, [&](DoubleDouble x) { benchmark::DoNotOptimize(api->t3_update(&t, &out, x)); });
      break;
    }
    default: {
      kr::ta::VidyaState v{};
      api->vidya_init(&v, n);
      timed(st, warm, [&](DoubleDouble x) { benchmark::DoNotOptimize(api->vidya_update(&v, &out, x)); });
      api->vidya_free(&v);
      break;
    }
  }
  benchmark::DoNotOptimize(out);
}

void BM_Generic(benchmark::State& st) {
  const int32_t type = static_cast<int32_t>(st.range(0));
  const int32_t n = static_cast<int32_t>(st.range(1));
  const TaCoreApi* api = api_of(st, static_cast<int>(st.range(2)));
  if (api == nullptr) return;
  st.SetLabel("matype " + std::to_string(type) + " " + krbench::kBuilds[st.range(2)]);
  kr::ta::MaState s{};
  // A type the build lacks is refused here, and the run ends before ma_update or ma_free touches
  // the state.
  if (!api->ma_init(&s, type, n)) {
    st.SkipWithError("type not built");
    return;
  }
  DoubleDouble out{};
  timed(st, 6 * static_cast<int64_t>(n) + 10,
        [&](DoubleDouble x) { benchmark::DoNotOptimize(api->ma_update(&s, &out, x)); });
  api->ma_free(&s);
}

void core_args(benchmark::internal::Benchmark* b) {
  for (int build = 0; build < 3; ++build)
    for (int core = 0; core < 6; ++core)
      for (int n : {14, 200, 65536}) b->Args({core, n, build});
}
// Types 10 and 11 are not in the list; the other 14 give 14 * 3 * 3 = 126 runs.
void generic_args(benchmark::internal::Benchmark* b) {
  for (int build = 0; build < 3; ++build)
    for (int type : {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 12, 13, 14, 15})
      for (int n : {14, 200, 65536}) b->Args({type, n, build});
}

// The cycle cores have no window: the Hilbert core, its phase layer and MAMA per update.
void BM_Cycle(benchmark::State& st) {
  const int core = static_cast<int>(st.range(0));
  const TaCoreApi* api = api_of(st, static_cast<int>(st.range(1)));
  if (api == nullptr) return;
  // An empty hilbert_update stands for all the cycle cores, so this check comes before any of them
  // is called.
  if (api->hilbert_update == nullptr) {
    st.SkipWithError("cycle cores not built");
    return;
  }
  static const char* names[] = {"Hilbert", "Hilbert phase", "MAMA"};
  st.SetLabel(std::string(names[core]) + " " + krbench::kBuilds[st.range(1)]);
  kr::ta::HilbertPhaseState ph;
  kr::ta::hilbert_phase_state_init(&ph);
  // Limits 1/2 and 1/20. The state is made for each of the three cores, though only MAMA uses it,
  // so the free at the end covers every case.
  kr::ta::MamaState* m = api->mama_state_new(kr::dd_quotient(1.0, DoubleDouble{2.0, 0.0}),
                                             kr::dd_quotient(1.0, DoubleDouble{20.0, 0.0}));
  if (m == nullptr) return;
  switch (core) {
    case 0:
      // Updates just the inner core of ph; the next case drives the whole phase state.
      timed(st, 100, [&](DoubleDouble x) { benchmark::DoNotOptimize(api->hilbert_update(&ph.core, x)); });
      break;
    case 1:
      timed(st, 100, [&](DoubleDouble x) {
        api->hilbert_phase_update(&ph, x);
        benchmark::DoNotOptimize(ph.trend);
      });
      break;
    default:
      timed(st, 100, [&](DoubleDouble x) { benchmark::DoNotOptimize(api->mama_update(m, x, nullptr)); });
      break;
  }
  std::free(m);
}

BENCHMARK(BM_Core)->Apply(core_args);
BENCHMARK(BM_Cycle)->ArgsProduct({{0, 1, 2}, {0, 1, 2}});
BENCHMARK(BM_Generic)->Apply(generic_args);

}  // namespace

BENCHMARK_MAIN();
