// Pool loop overhead and SHA-256 throughput.
#include <benchmark/benchmark.h>

#include <atomic>
#include <vector>

#include "certificates/sha256.h"
#include "runtime/pool.h"

namespace {

// Measures what a pool loop costs when its body does no work, and how fast SHA-256 runs over bytes
// and over doubles. The loop benchmarks share the pool returned by kr::pool(). The hashing
// benchmarks each fill a 64 MiB buffer before timing; the byte version calls the block functions
// directly, while the version for doubles goes through a context and its hex digest.
void BM_ParallelForEmpty(benchmark::State& state) {
  const int64_t n = state.range(0);
  std::atomic<int64_t> sink{0};
  auto& p = kr::pool();
  for (auto _ : state) {
    p.parallel_for(n, 0, [&](int64_t i) { benchmark::DoNotOptimize(i); });
  }
  benchmark::DoNotOptimize(sink.load());
  state.counters["threads"] = p.nthreads.load();
  state.SetItemsProcessed(state.iterations() * n);
}
BENCHMARK(BM_ParallelForEmpty)->Arg(1)->Arg(15)->Arg(1000)->UseRealTime();

// Limit 1: the inline path without the lock.
void BM_ParallelForInline(benchmark::State& state) {
  auto& p = kr::pool();
  for (auto _ : state) {
    p.parallel_for(1, 0, [](int64_t i) { benchmark::DoNotOptimize(i); });
  }
}
BENCHMARK(BM_ParallelForInline);

void BM_Sha256(benchmark::State& state) {
  std::vector<uint8_t> data(static_cast<size_t>(64) << 20);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 131 + 7);
  const bool portable = state.range(0) == 1;
  for (auto _ : state) {
    // The state is set afresh in each iteration, so every pass does the same work from the same
    // start. Only whole blocks are compressed, 1048576 of 64 bytes, with no padding or final
    // digest.
    uint32_t st[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    if (portable) {
      kr::detail::sha256_blocks_portable(st, data.data(), data.size() / 64);
    } else {
      kr::detail::sha256_blocks(st, data.data(), data.size() / 64);
    }
    benchmark::DoNotOptimize(st);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size()));
  // On a machine without the SHA instructions both arguments are labelled portable.
  state.SetLabel(portable ? "portable" : (kr::detail::sha256_ni_available() ? "sha-ni" : "portable"));
}
BENCHMARK(BM_Sha256)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// Digest of doubles as the certificates take them (NaN canonicalised).
void BM_Sha256F64(benchmark::State& state) {
  std::vector<double> data(static_cast<size_t>(8) << 20);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<double>(i) * 0.25;
  for (auto _ : state) {
    // A new context per iteration keeps the digests independent, and the timing includes finishing
    // the hash and formatting it as hex.
    kr::Sha256Ctx c;
    c.update_f64(data.data(), data.size());
    benchmark::DoNotOptimize(c.hex());
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(data.size() * 8));
}
BENCHMARK(BM_Sha256F64)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
