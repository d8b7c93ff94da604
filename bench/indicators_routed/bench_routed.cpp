// Bars per second of every routed kind (job kinds 40 to 55) at 1000 series x 10000 bars, per
// build and thread count, through the routed-job entry.
#include <benchmark/benchmark.h>
#include <korvane.h>

#include <string>
#include <vector>

#include "indicators/job.h"
#include "indicators/routed/routed_job.h"

namespace {

// Times krind::run_routed_job on one shared grid of synthetic high, low and close ticks. BM_routed
// selects the build, fetches the grid, looks up the parameters of its kind and then runs the job
// repeatedly into the same three output buffers. The grid is generated on the first run whose
// build can be selected, and later runs reuse it.
constexpr int64_t kNsym = 1000, kNbar = 10000, kN = kNsym * kNbar;
const char* kBuilds[3] = {"scalar", "avx2x4", "avx512x8"};

struct Data {
  std::vector<int64_t> high, low, close;
  std::vector<double> out[3];
};

// Builds the grid once and never frees it, so no destructor runs for it at exit. The column layout
// is series after series, with bar b of series s at index s * kNbar + b.
const Data& data() {
  static Data* d = [] {
    auto* p = new Data;
    p->high.resize(kN);
    p->low.resize(kN);
    p->close.resize(kN);
    uint64_t s = 12345;
    auto next = [&s] {
      s = s * UINT64_C(6364136223846793005) + UINT64_C(1442695040888963407);
      return s >> 33;
    };
    for (int64_t i = 0; i < kN; ++i) {
      // The close walks by -100 to 100 from the previous bar and restarts at 1500000 for each
      // series. With 9999 steps it can fall by at most 999900, so it never goes below 500100 and
      // the prices stay positive.
      const int64_t c = i % kNbar == 0 ? 1500000 : p->close[static_cast<size_t>(i - 1)] + static_cast<int64_t>(next() % 201) - 100;
      p->close[static_cast<size_t>(i)] = c;
      // The offsets are 0 to 79, which keeps low <= close <= high on every bar.
      p->high[static_cast<size_t>(i)] = c + static_cast<int64_t>(next() % 80);
      p->low[static_cast<size_t>(i)] = c - static_cast<int64_t>(next() % 80);
    }
    for (auto& o : p->out) o.resize(kN);
    return p;
  }();
  return *d;
}

// Typical parameters of each kind, and the product window the registry passes.
struct Params {
  int32_t w[4];
  double d[4];
  int64_t pw;
};
// Returns the integer parameters, the real parameters and the product window for a kind. Any kind
// without a case of its own takes the default row, so a kind added to the benchmark range needs a
// case here unless those values suit it.
Params params_of(int32_t kind) {
  switch (kind) {
    case krind::kJobDema: return {{30, 0, 0, 0}, {0, 0, 0, 0}, 0};
    case krind::kJobTema: return {{30, 0, 0, 0}, {0, 0, 0, 0}, 0};
    case krind::kJobT3: return {{5, 0, 0, 0}, {7, 10, 0, 0}, 0};
    case krind::kJobTrix: return {{30, 0, 0, 0}, {0, 0, 0, 0}, 0};
    case krind::kJobCmo: return {{14, 0, 0, 0}, {0, 0, 0, 0}, 14};
    case krind::kJobNatr: return {{14, 0, 0, 0}, {0, 0, 0, 0}, 30};
    case krind::kJobPlusDm:
    case krind::kJobMinusDm: return {{14, 0, 0, 0}, {0, 0, 0, 0}, 0};
    case krind::kJobDx:
    case krind::kJobAdxr: return {{14, 0, 0, 0}, {0, 0, 0, 0}, 30};
    case krind::kJobApo:
    case krind::kJobPpo: return {{12, 26, 0, 0}, {0, 0, 0, 0}, 0};
    case krind::kJobMacdfix: return {{9, 0, 0, 0}, {0, 0, 0, 0}, 0};
    case krind::kJobRma: return {{14, 0, 0, 0}, {0, 0, 0, 0}, 0};
    case krind::kJobMacdext: return {{12, 26, 9, 0}, {0, 0, 0, 0}, 0};
    default: return {{20, 10, 0, 0}, {2, 1, 0, 0}, 0};  // KC
  }
}

// args: kind, build, threads (0 = all)
void BM_routed(benchmark::State& st) {
  const int32_t kind = static_cast<int32_t>(st.range(0));
  const int build = static_cast<int>(st.range(1));
  const int32_t threads = static_cast<int32_t>(st.range(2));
  kr_set_cpu_path(kBuilds[build]);
  // The active path is read back because this comparison is what decides whether the build was
  // really selected.
  if (std::string(kr_cpu_path()) != kBuilds[build]) {
    st.SkipWithError("build not available on this machine");
    return;
  }
  const Data& d = data();
  const Params p = params_of(kind);
  // data() returns a const reference, but the object was created non-const, so writing through
  // these pointers is well defined. The same three buffers are passed for every kind.
  double* out[3] = {const_cast<double*>(d.out[0].data()), const_cast<double*>(d.out[1].data()),
                    const_cast<double*>(d.out[2].data())};
  for (auto _ : st) {
    const int32_t rc = krind::run_routed_job(kind, kNsym, kNbar, 100, threads, d.high.data(), d.low.data(), d.close.data(),
                                             p.w, p.d, out, p.pw);
    if (rc != 0) st.SkipWithError(kr_last_error());
    benchmark::DoNotOptimize(out[0]);
  }
  st.SetItemsProcessed(st.iterations() * kN);
  st.counters["threads"] = threads == 0 ? kr_get_threads() : threads;
  kr_set_cpu_path("auto");
}

// Sixteen kinds, three builds and two thread settings give 96 runs.
void routed_args(benchmark::internal::Benchmark* b) {
  for (int kind = 40; kind <= 55; ++kind)
    for (int build = 0; build < 3; ++build)
      for (int threads : {1, 0}) b->Args({kind, build, threads});
}

}  // namespace

BENCHMARK(BM_routed)->Apply(routed_args)->ArgNames({"kind", "build", "threads"})->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
